// The page report in the read pane: the verdict card (meter, verdict, score, builder), the three judgements
// the report carries (AI-built, impersonation, mass-produced content), the engine rows, the evidence lists
// and the read chip in the address bar. The pane always shows the tab on screen: a "report" message is drawn
// only for the active tab, and a switch, a new tab or a new navigation first shows that tab's own state
// (checking, not judged, or the new-tab card) until its report arrives. Page texts are set as text, never as
// markup.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.report) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; }, tf: function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); } };
  var t = I18n.t, tf = I18n.tf;
  var num = I18n.number || String;
  // Evidence comes filled ("Hosted on Macaly"). A label is the analysis's own text, so any pattern may read
  // it; a detail quotes the page, so only the evidence patterns may.
  var tl = I18n.td || t;
  var te = I18n.td ? function (s) { return I18n.td(s, true); } : t;
  var $ = Q.$, el = Q.el;
  var MAX_SIGNALS = 12;
  var current = null;     // the report message on the card, always the active tab's
  var activeTab = null;   // the tab the pane speaks for

  var SKIP_TEXTS = {
    sensitive: 'Sign-in pages are not judged, so nothing from them leaves this computer.',
    password: 'Pages with a password field are not judged.',
    by_you: 'You turned off checks for this site.',
    unreadable: 'This page could not be read.'
  };
  var ENGINES = [
    ['local', 'Local model'], ['ormik', 'Ormik'], ['claude', 'Cloud assistant'], ['openai', 'OpenAI']
  ];

  function score(value) {
    var n = Number(value);
    return isFinite(n) ? Math.max(0, Math.min(100, Math.round(n))) : 0;
  }
  function text(value) { return typeof value === 'string' ? value : ''; }
  function levelOf(record) {
    var level = record && record.level;
    return level === 'high' || level === 'some' ? level : 'none';
  }

  // The person's own word on the page's site, as the report carries it: head -> true or false.
  function corrected(m) {
    var c = m && m.corrections;
    return c && typeof c === 'object' ? c : {};
  }
  // What matters most about the page, for the colour of its card, chip and badge: an impersonation warning,
  // then the AI-built verdict, then mass-produced content. The person's word on a head decides that head.
  function concern(m) {
    var r = m.report || {}, fuse = m.fuse || {}, c = corrected(m);
    if (c.spoof === true || (c.spoof !== false && r.spoof && r.spoof.warn === true)) return 'spoof';
    if (c.ai_built === true) return 'likely_ai';
    if (c.ai_built !== false && (fuse.verdict === 'likely_ai' || fuse.verdict === 'possibly_ai')) return fuse.verdict;
    if (c.slop === true || (c.slop !== false && levelOf(r.slop) === 'high')) return 'slop';
    if (c.ai_built === false) return 'unlikely_ai';
    return typeof fuse.verdict === 'string' ? fuse.verdict : '';
  }
  // The head the person marked that decides the reading, or null: the card and chip then say so.
  // For the card (`taken`), a No that took away a graver reading than what is left heads it too; the chip
  // and the tab's badge tell the gravest finding left instead.
  function markedHead(m, worst, taken) {
    var c = corrected(m), r = m.report || {};
    var head = worst === 'spoof' ? 'spoof' : worst === 'slop' ? 'slop' : 'ai_built';
    if (typeof c[head] === 'boolean') return head;
    if (!taken) return null;
    // Nothing grave is left because the person said so of a graver reading: their word heads the card.
    if (worst === 'spoof' || worst === 'slop' || worst === 'likely_ai' || worst === 'possibly_ai') return null;
    if (c.spoof === false && r.spoof && r.spoof.warn === true) return 'spoof';
    if (c.slop === false && levelOf(r.slop) === 'high') return 'slop';
    return null;
  }
  // A judgement's row for a head the person marked: their word, the automatic score beside it.
  function markedRow(m, head, automatic) {
    var said = corrected(m)[head];
    return t(MARKED_TITLES[head][said ? 1 : 0]) + ' \u00b7 ' + tf('Automatic score {0} of 100', num(automatic)) +
      ' \u00b7 ' + t('Marked by you');
  }
  var uiText = I18n.uiText || function (x) { return x; };
  // The card's headline for a site the person marked: [marked as not so, marked as so].
  var MARKED_TITLES = {
    ai_built: [uiText('Not AI-built (you marked this site)'), uiText('AI-built (you marked this site)')],
    slop: [uiText('No slop signs'), uiText('Likely mass-produced')],
    spoof: [uiText('No impersonation signs'), uiText('Likely impersonation')]
  };
  // The name of each reading's score, so that two different numbers are never both just "Score".
  var SCORE_NAMES = {
    spoof: [uiText('Impersonation score {0} of 100'), uiText('Impersonation')],
    slop: [uiText('Mass-produced score {0} of 100'), uiText('Mass-produced {0}')],
    ai: [uiText('AI-built score {0} of 100'), uiText('AI-built {0}')]
  };
  function scoreNames(worst) { return SCORE_NAMES[worst === 'spoof' || worst === 'slop' ? worst : 'ai']; }

  // The card's fields are written only where they change: a tab switch between two pages that have no
  // report yet then leaves the card alone.
  function setData(node, key, value) { if (node.dataset[key] !== value) node.dataset[key] = value; }
  function setText(node, value) { if (node) Q.setText(node, value); }
  function setLabel(node, text) {
    if (node.hasAttribute('data-i18n')) node.removeAttribute('data-i18n');
    setText(node, text);
  }
  function setCard(title, body, verdict, meter) {
    var block = $('meterBlock');
    if (!block) return;
    var fill = block.querySelector('.meter-fill');
    var width = (meter === null || meter === undefined ? 0 : meter) + '%';
    if (fill && fill.style.width !== width) fill.style.width = width;
    var head = block.querySelector('.verdict-title');
    if (head) setLabel(head, title);
    var line = block.querySelector('.verdict-text');
    if (line) setLabel(line, body);
    var card = $('verdictCard');
    if (card) setData(card, 'verdict', verdict || '');
  }

  // The card's headline and score: those of the gravest judgement (the order of `concern`), so that an
  // impersonation or mass-produced page never reads as a mild AI verdict above rows that say otherwise.
  function headline(m, worst, taken) {
    var r = m.report || {}, fuse = m.fuse || {};
    var lead, marked = markedHead(m, worst, taken);
    // A reading the person marked as not so heads the card with its own automatic score.
    if (marked === 'spoof' || marked === 'slop') worst = marked;
    if (worst === 'spoof') {
      var spoof = r.spoof || {};
      var brand = typeof spoof.brand === 'string' && spoof.brand ? spoof.brand : null;
      lead = { title: brand ? tf('This page may be impersonating {0}', brand) : t('This page may be impersonating another site'),
               score: score(spoof.score), platform: null };
    } else if (worst === 'slop') {
      var slop = r.slop || {};
      lead = { title: t(text(slop.label)), score: score(slop.score), platform: null };
    } else {
      lead = { title: fuse.verdict_label ? t(String(fuse.verdict_label)) : t('No verdict'), score: score(fuse.score),
               platform: typeof fuse.platform === 'string' && fuse.platform ? fuse.platform : null };
    }
    // A site the person marked: their word heads the card, the automatic score stays beside it.
    lead.marked = marked;
    if (lead.marked) {
      lead.title = t(MARKED_TITLES[lead.marked][corrected(m)[lead.marked] ? 1 : 0]);
      if (corrected(m)[lead.marked] === false) lead.platform = null;
    }
    return lead;
  }

  // The host of the frame of another site whose page the report judged, the page being little more than it.
  function framedHost(r) {
    if (!r || r.framed !== true || typeof r.url !== 'string') return '';
    try { return new URL(r.url).hostname; } catch (e) { return ''; }
  }

  function drawCard(m) {
    var fuse = m.fuse || {};
    var worst = concern(m);
    var lead = headline(m, worst, true);
    var parts = lead.marked ? [tf('Automatic score {0} of 100', num(lead.score)), t('Marked by you')]
                            : [tf(scoreNames(worst)[0], num(lead.score))];
    if (lead.platform) parts.push(tf('Built with {0}', lead.platform));
    if (m.sign_in === true) parts.push(t('Sign-in page'));
    var frameHost = framedHost(m.report);
    if (frameHost) parts.push(tf('Found in a frame from {0}', frameHost));
    if (m.private === true) parts.push(t('Private tab'));
    setCard(lead.title, parts.join(' \u00b7 '), typeof fuse.verdict === 'string' ? fuse.verdict : '', lead.score);
    var card = $('verdictCard');
    if (card) { card.dataset.concern = worst; setData(card, 'marked', lead.marked ? String(corrected(m)[lead.marked]) : ''); }
    drawJudgements(m);
  }

  // One row per judgement: what it found, its level and score.
  function judgementRow(name, label, detail, level) {
    var row = el('div', { className: 'judgement' }, [
      el('dt', { className: 'judgement-name', textContent: label }),
      el('dd', { className: 'judgement-value', textContent: detail })
    ]);
    row.dataset.judgement = name;
    row.dataset.level = level;
    return row;
  }
  function judgements() {
    var block = $('judgements');
    if (block) return block;
    var card = $('verdictCard');
    if (!card) return null;
    block = el('dl', { id: 'judgements', className: 'judgements', hidden: true });
    card.append(block);
    return block;
  }
  function drawJudgements(m) {
    var block = judgements();
    if (!block) return;
    var r = m.report || {}, fuse = m.fuse || {};
    var ai = tf('{0}, score {1}', fuse.verdict_label ? t(String(fuse.verdict_label)) : t('No verdict'), num(score(fuse.score)));
    if (typeof fuse.platform === 'string' && fuse.platform) ai += ' \u00b7 ' + tf('Built with {0}', fuse.platform);
    var aiLevel = fuse.verdict === 'likely_ai' ? 'high' : fuse.verdict === 'possibly_ai' ? 'some' : 'none';
    var spoof = r.spoof || {}, slop = r.slop || {};
    var spoofLevel = levelOf(spoof), slopLevel = levelOf(slop);
    var spoofText = spoofLevel === 'none' ? t('No signs of impersonation')
      : (typeof spoof.brand === 'string' && spoof.brand
        ? tf('{0}: {1}, score {2}', t(text(spoof.label)), spoof.brand, num(score(spoof.score)))
        : tf('{0}, score {1}', t(text(spoof.label)), num(score(spoof.score))));
    var slopText = slopLevel === 'none' ? t('No signs of mass-produced content')
      : tf('{0}, score {1}', t(text(slop.label)), num(score(slop.score)));
    // The person's word on a head replaces what the analysis found there, and the row says it is theirs.
    var c = corrected(m);
    if (typeof c.ai_built === 'boolean') { ai = markedRow(m, 'ai_built', score(fuse.score)); aiLevel = c.ai_built ? 'high' : 'none'; }
    if (typeof c.spoof === 'boolean') { spoofText = markedRow(m, 'spoof', score(spoof.score)); spoofLevel = c.spoof ? 'high' : 'none'; }
    if (typeof c.slop === 'boolean') { slopText = markedRow(m, 'slop', score(slop.score)); slopLevel = c.slop ? 'high' : 'none'; }
    patchChildren(block, [
      judgementRow('ai', t('AI-built'), ai, aiLevel),
      judgementRow('spoof', t('Impersonation'), spoofText, spoofLevel),
      judgementRow('slop', t('Mass-produced content'), slopText, slopLevel)]);
    block.hidden = false;
  }

  // Under the judgements: Rescan, which reads the page again, and the person's own word on each judgement
  // for the page's site ("correct"): Yes or No, pressed again to take it back. The browser keeps it and
  // judges the site by it; the next report shows what it kept. A private tab's site is never corrected.
  var HEADS = [['ai_built', t('AI-built')], ['spoof', t('Impersonation')], ['slop', t('Mass-produced content')]];
  var given = {};  // the corrections the card shows: head -> true or false
  function drawCorrections() {
    HEADS.forEach(function (h) {
      var row = $('correct-' + h[0]);
      if (!row) return;
      row.querySelectorAll('button').forEach(function (b) {
        var pressed = String(given[h[0]] === (b.dataset.label === 'true'));
        if (!Object.prototype.hasOwnProperty.call(given, h[0])) pressed = 'false';
        if (b.getAttribute('aria-pressed') !== pressed) b.setAttribute('aria-pressed', pressed);
      });
    });
  }
  function correctionRow(head, label) {
    var name = el('span', { id: 'correct-' + head + '-name', className: 'correct-name', textContent: label });
    var row = el('div', { id: 'correct-' + head, className: 'correct-row', role: 'group' }, [name]);
    row.setAttribute('aria-labelledby', name.id);
    [[true, t('Yes')], [false, t('No')]].forEach(function (choice) {
      var b = el('button', { type: 'button', className: 'btn soft', textContent: choice[1] });
      b.dataset.label = String(choice[0]);
      b.setAttribute('aria-pressed', 'false');
      b.addEventListener('click', function () {
        var label = given[head] === choice[0] ? null : choice[0];
        Q.post({ cmd: 'correct', head: head, label: label });
        if (label === null) delete given[head]; else given[head] = label;
        drawCorrections();
      });
      row.append(b);
    });
    return row;
  }
  function reportActions() {
    var block = $('reportActions');
    if (block) return block;
    var card = $('verdictCard');
    if (!card) return null;
    var rescan = el('button', { type: 'button', id: 'rescanBtn', className: 'btn soft', textContent: t('Rescan') });
    rescan.addEventListener('click', function () { Q.post({ cmd: 'rescan' }); });
    var correct = el('details', { id: 'correctVerdict', className: 'correct-verdict' },
                     [el('summary', { textContent: t('Correct this verdict') })].concat(HEADS.map(function (h) { return correctionRow(h[0], h[1]); })));
    block = el('div', { id: 'reportActions', className: 'report-actions', hidden: true }, [rescan, correct]);
    card.append(block);
    return block;
  }
  function drawActions(m) {
    var block = reportActions();
    if (!block) return;
    given = {};
    var c = m && m.corrections && typeof m.corrections === 'object' ? m.corrections : {};
    HEADS.forEach(function (h) { if (typeof c[h[0]] === 'boolean') given[h[0]] = c[h[0]]; });
    var correct = $('correctVerdict');
    var hide = m.private === true;
    if (correct && correct.hidden !== hide) correct.hidden = hide;
    drawCorrections();
    if (block.hidden) block.hidden = false;
  }
  function hideActions() {
    var block = $('reportActions');
    if (block && !block.hidden) block.hidden = true;
  }

  // Puts `nodes` into `parent` in their order. A child already there that differs from the node for its
  // place only in its texts keeps its elements and takes the new texts, so a finding or row is neither
  // built again on screen nor styled again, and one that did not change is not laid out again either.
  function patchChildren(parent, nodes) {
    var at = parent.firstChild;
    nodes.forEach(function (node) {
      var next = at ? at.nextSibling : null;
      if (!at) parent.append(node);
      else if (at === node || at.isEqualNode(node)) { /* unchanged */ }
      else if (sameShape(at, node)) { takeTexts(at, node); takeRecords(at, node); }
      else parent.replaceChild(node, at);
      at = next;
    });
    while (at) { var after = at.nextSibling; at.remove(); at = after; }
  }
  // Whether `a` and `b` are the same elements with the same attributes, in the same order, all the way
  // down, so that they can differ only in their texts. A button with a state of its own (saving, saved,
  // an error) has attributes the new one lacks, so it is replaced, never reused.
  function sameShape(a, b) {
    if (a.nodeType !== b.nodeType) return false;
    if (a.nodeType === Node.TEXT_NODE) return true;
    if (a.nodeType !== Node.ELEMENT_NODE || a.tagName !== b.tagName || a.attributes.length !== b.attributes.length ||
        a.childNodes.length !== b.childNodes.length) return false;
    for (var i = 0; i < a.attributes.length; ++i) {
      if (b.getAttribute(a.attributes[i].name) !== a.attributes[i].value) return false;
    }
    for (var c = a.firstChild, d = b.firstChild; c; c = c.nextSibling, d = d.nextSibling) {
      if (!sameShape(c, d)) return false;
    }
    return true;
  }
  // A node that took another's texts now shows what that one was drawn from.
  function takeRecords(a, b) {
    [drawnFrom, rowsFrom].forEach(function (records) {
      if (records.has(b)) records.set(a, records.get(b)); else records.delete(a);
    });
  }
  function takeTexts(a, b) {
    if (a.nodeType === Node.TEXT_NODE) {
      if (a.data !== b.data) a.data = b.data;
      return;
    }
    for (var c = a.firstChild, d = b.firstChild; c; c = c.nextSibling, d = d.nextSibling) takeTexts(c, d);
  }

  // A finding as drawn; other modules add their controls to it on "report.finding" before it is put in
  // place. What it was drawn from is kept with it (see keptSignal).
  var drawnFrom = new WeakMap();
  function weightText(weight) { return (weight > 0 ? '+' : '') + weight; }
  // A finding's evidence quotes the page with its white space kept. Only a text that has white space the
  // usual wrapping would fold (a line break, a tab, spaces side by side or at an end) is laid out keeping it:
  // every other text looks the same either way, and is laid out faster without.
  var FOLDED_SPACE = /[\t\n\r\f]| {2}|^ | $/;
  function setDetail(node, value) {
    node.textContent = value;
    if (FOLDED_SPACE.test(value)) node.dataset.spaces = ''; else delete node.dataset.spaces;
  }
  function detailLine(value) {
    var node = el('span', { className: 'signal-detail' });
    setDetail(node, value);
    return node;
  }
  function signalItem(s, finding) {
    var weight = Number(s.weight) || 0;
    var category = String(s.category || ''), label = String(s.label || '');
    var evidence = s.evidence ? String(s.evidence) : null;
    var item = el('li', { className: 'signal', dataset: { category: category, finding: String(finding) } }, [
      el('span', { className: 'signal-label', textContent: tl(label) }),
      el('span', { className: 'signal-weight', textContent: weightText(weight) }),
      evidence !== null ? detailLine(te(evidence)) : null
    ]);
    var own = item.childNodes.length;
    Q.emit('report.finding', item);
    var added = [];
    for (var c = item.childNodes[own]; c; c = c.nextSibling) added.push(c.cloneNode(true));
    drawnFrom.set(item, { category: category, finding: finding, label: label, evidence: evidence, weight: weight,
                          own: own, added: added });
    return item;
  }
  // The finding already in place for `s`, given its new weight and evidence, when it was drawn for the same
  // label, category and position and what other modules added to it is as they left it (a Save finding
  // button not saving, saved or showing an error); otherwise null. The report's data is compared, so a
  // finding that stays is neither built again nor compared element by element, and only a changed text is
  // written.
  function keptSignal(node, s, finding) {
    var was = node && drawnFrom.get(node);
    if (!was || was.finding !== finding || was.category !== String(s.category || '') || was.label !== String(s.label || '')) return null;
    var evidence = s.evidence ? String(s.evidence) : null;
    if ((evidence === null) !== (was.evidence === null) || node.childNodes.length !== was.own + was.added.length) return null;
    for (var i = 0, c = node.childNodes[was.own]; c; ++i, c = c.nextSibling) {
      if (!c.isEqualNode(was.added[i])) return null;
    }
    var weight = Number(s.weight) || 0;
    if (weight !== was.weight) { node.childNodes[1].textContent = weightText(weight); was.weight = weight; }
    if (evidence !== was.evidence) { setDetail(node.childNodes[2], te(evidence)); was.evidence = evidence; }
    return node;
  }
  // A plain line of the list (a group's name, the empty line): the one in place when it reads the same.
  function keptLine(node, className, textContent) {
    if (node && node.className === className && node.childNodes.length === 1 && node.textContent === textContent &&
        node.attributes.length === 1) return node;
    return el('li', { className: className, textContent: textContent });
  }
  function listOf(record) { return record && Array.isArray(record.signals) ? record.signals : []; }
  // Where each list of findings starts in the browser's own count of the page's findings (declared AI
  // content, impersonation unless its level is none, the evidence, mass production likewise): a finding is
  // named to the browser by that position.
  function findingOffsets(r) {
    var at = listOf(r.ai_content).length;
    var spoof = levelOf(r.spoof) !== 'none' ? at : -1;
    if (spoof !== -1) at += listOf(r.spoof).length;
    var signals = at;
    at += listOf(r.signals).length;
    var slop = levelOf(r.slop) !== 'none' ? at : -1;
    return { spoof: spoof, signals: signals, slop: slop };
  }
  // The evidence of each judgement that found something, the AI-built findings first, then the page's own
  // declaration of AI-generated content. Each finding carries its position in the browser's count
  // (data-finding).
  function drawSignals(m) {
    var list = $('signals');
    if (!list) return;
    var r = m.report || {};
    var offsets = findingOffsets(r);
    var groups = [[t('AI-built'), listOf(r), offsets.signals]];
    [[r.ai_content, t('Declared AI content'), 0], [r.spoof, t('Impersonation'), offsets.spoof],
     [r.slop, t('Mass-produced content'), offsets.slop]].forEach(function (j) {
      if (j[0] && levelOf(j[0]) !== 'none' && listOf(j[0]).length) groups.push([j[1], j[0].signals, j[2]]);
    });
    var hidden = 0, items = [], at = list.firstChild;
    // Each place of the list takes the line already there when that one can stay.
    function put(node) { items.push(node); if (at) at = at.nextSibling; }
    groups.forEach(function (g, i) {
      var signals = [];
      g[1].forEach(function (s, n) { if (s && typeof s === 'object') signals.push([s, g[2] + n]); });
      if (i > 0 || groups.length > 1) put(keptLine(at, 'signal-group', g[0]));
      signals.slice(0, MAX_SIGNALS).forEach(function (p) { put(keptSignal(at, p[0], p[1]) || signalItem(p[0], p[1])); });
      hidden += Math.max(0, signals.length - MAX_SIGNALS);
      if (!signals.length && i === 0) put(keptLine(at, 'signal empty', t('No signs of an AI builder found.')));
    });
    patchChildren(list, items);
    setText($('reportFine'), hidden > 0 ? tf('{0} more findings', num(hidden)) : '');
  }

  function engineText(state, name) {
    var s = state && typeof state === 'object' ? state : { state: 'off' };
    switch (s.state) {
      case 'no_key': return name === 'local' ? t('No model chosen') : t('Needs your key');
      case 'skipped': return s.reason ? t(String(s.reason)) : t('Skipped');
      case 'pending': return t('Checking\u2026');
      case 'error': return s.message ? t(String(s.message)) : t('Failed');
      case 'ready': {
        var r = s.result || {};
        var p = Number(r.probability !== undefined ? r.probability : r.ai_built);
        var label = r.verdict === 'likely_ai' ? t('Likely AI-built') : r.verdict === 'possibly_ai' ? t('Possibly AI-built')
          : r.verdict === 'unlikely_ai' ? t('No strong AI signs') : t('Answered');
        return isFinite(p) ? tf('{0}, {1}%', label, Math.round(Math.max(0, Math.min(1, p)) * 100)) : label;
      }
      default: return t('Off');
    }
  }
  // What the local model said beyond its verdict: the builder it names, its reasons and how much of the
  // page's text it takes for AI-written. Model texts are set as text.
  function localDetails(state) {
    if (!state || state.state !== 'ready' || !state.result || typeof state.result !== 'object') return null;
    var r = state.result, lines = [];
    var builder = text(r.builder).trim();
    if (builder && builder.toLowerCase() !== 'none') lines.push(el('p', { className: 'engine-builder', textContent: tf('Builder: {0}', builder) }));
    var evidence = (Array.isArray(r.evidence) ? r.evidence : []).filter(function (x) { return typeof x === 'string' && x; });
    if (evidence.length) {
      lines.push(el('ul', { className: 'engine-evidence' }, evidence.slice(0, MAX_SIGNALS).map(function (x) {
        return el('li', { textContent: x });
      })));
    }
    var share = r.ai_content && typeof r.ai_content === 'object' ? Number(r.ai_content.probability) : NaN;
    if (isFinite(share)) {
      lines.push(el('p', { className: 'engine-share', textContent: tf('AI-written share: {0}%', Math.round(Math.max(0, Math.min(1, share)) * 100)) }));
    }
    return lines.length ? el('div', { className: 'engine-detail' }, lines) : null;
  }
  // The local model is asked on request: Explain while it has not answered (or has, to ask again), Try again
  // after a failure; nothing while a request runs.
  function localAction(state) {
    var name = state && state.state;
    if (name === 'pending') return null;
    // Without a model the row says so and leads to where one is chosen, instead of an Explain that can't run.
    if (name === 'no_key') {
      var choose = el('button', { type: 'button', className: 'engine-action', textContent: t('Choose a model…') });
      choose.dataset.action = 'choose-model';
      choose.addEventListener('click', function () { if (Q.settings && Q.settings.show) Q.settings.show('local'); });
      return choose;
    }
    var label = name === 'error' ? t('Try again') : t('Explain');
    var button = el('button', { type: 'button', className: 'engine-action', textContent: label });
    button.dataset.action = name === 'error' ? 'retry' : 'explain';
    button.addEventListener('click', function () {
      button.disabled = true;
      explainAsked = 'asked';
      Q.post({ cmd: 'explain', engine: 'local' });
    });
    return button;
  }
  // The row in place when it was drawn from the same engine state and is as it was left (its button not
  // pressed); otherwise a new one from `build`. A kept row is not built again.
  var rowsFrom = new WeakMap();
  function keptRow(node, key, build) {
    var was = node && rowsFrom.get(node);
    if (was && was.key === key && node.isEqualNode(was.drawn)) return node;
    var row = build();
    rowsFrom.set(row, { key: key, drawn: row.cloneNode(true) });
    return row;
  }
  function engineRow(name, label, state) {
    var row = el('li', { className: 'engine', dataset: { engine: name, state: String(state.state || 'off') } }, [
      el('span', { className: 'engine-name', textContent: label }),
      el('span', { className: 'engine-state', textContent: engineText(state, name) })
    ]);
    if (name === 'local') {
      var detail = localDetails(state), action = localAction(state);
      if (detail) row.append(detail);
      if (action) row.append(el('div', { className: 'engine-actions' }, [action]));
    }
    Q.emit('report.engine', row);
    return row;
  }
  // The engines that judged the page: its own analysis, then the local model and the other AI checks.
  function drawEngines(m) {
    var block = $('enginesBlock');
    if (!block) return;
    var list = block.querySelector(':scope > .engines') || el('ul', { className: 'engines' });
    var at = list.firstChild;
    var pageScore = score(m.report && m.report.score);
    var rows = [keptRow(at, 'page ' + pageScore, function () {
      return el('li', { className: 'engine', dataset: { engine: 'page', state: 'ready' } }, [
        el('span', { className: 'engine-name', textContent: t('This page\u2019s analysis') }),
        el('span', { className: 'engine-state', textContent: tf('AI-built score {0} of 100', num(pageScore)) })
      ]);
    })];
    ENGINES.forEach(function (e) {
      var state = m[e[0]] && typeof m[e[0]] === 'object' ? m[e[0]] : { state: 'off' };
      // The engines that would send the page elsewhere have a row only when they have something to say:
      // switched off, they would stand there unexplained.
      if (e[0] !== 'local' && (state.state || 'off') === 'off') return;
      at = at ? at.nextSibling : null;
      rows.push(keptRow(at, e[0] + ' ' + JSON.stringify(state), function () { return engineRow(e[0], t(e[1]), state); }));
    });
    patchChildren(list, rows);
    patchChildren(block, [el('h3', { textContent: t('Engines') }), list]);
    block.hidden = false;
    showExplanation();
  }
  // An explanation the person asked for is brought into view where it comes, at the foot of a long card:
  // while it is written and once it is there.
  // The local row's answer counts once the row has said it is being written ('asked', then 'pending').
  var explainAsked = null;
  function awaitExplanation() { explainAsked = 'asked'; }
  function showExplanation() {
    if (!explainAsked) return;
    var row = Q.report && Q.report.engineRow('local');
    if (!row || row.getClientRects().length === 0) return;
    var pending = row.dataset.state === 'pending';
    if (!pending && explainAsked !== 'pending') return;
    row.scrollIntoView({ block: 'nearest' });
    explainAsked = pending ? 'pending' : null;
  }

  function setChip(label, verdict, concernName, short) {
    // The folded pane's rail carries the same reading in short, its full words as its name.
    var rail = $('railScore');
    if (rail) {
      setText(rail, short || '\u25cf');
      if (rail.title !== label) { rail.title = label; rail.setAttribute('aria-label', label); }
      setData(rail, 'verdict', verdict || '');
      setData(rail, 'concern', concernName || '');
    }
    var chip = $('readChip');
    if (!chip) return;
    var span = chip.querySelector('.chip-text');
    if (!span) { span = el('span', { className: 'chip-text' }); chip.append(span); }
    setLabel(span, label);
    setData(chip, 'verdict', verdict || '');
    setData(chip, 'concern', concernName || '');
  }
  // The chip tells what the card's headline tells: the gravest finding's name and score, or that the
  // person marked the site (a site marked as not so reads plainly, without a warning's colour).
  function drawChip(m) {
    var r = reading(m);
    if (r.marked !== null) {
      setChip(t('Marked by you'), r.verdict, r.concern, r.short);
      return;
    }
    setChip(tf(scoreNames(r.concern)[1], num(r.score)), r.verdict, r.concern, r.short);
  }
  // What the chip and a tab's badge show of a page: the gravest finding (or "marked" for a site the person
  // marked as not so, which reads plainly), its score, the short text and the person's word, if any.
  function reading(m) {
    var fuse = m.fuse || {};
    var c = concern(m), lead = headline(m, c);
    var verdict = typeof fuse.verdict === 'string' ? fuse.verdict : '';
    var marked = lead.marked ? corrected(m)[lead.marked] === true : null;
    if (marked === false) return { concern: 'marked', verdict: '', score: lead.score, short: '\u2713', marked: false };
    return { concern: c, verdict: verdict, score: lead.score, short: c === 'spoof' && !marked ? '!' : String(lead.score), marked: marked };
  }
  // The name of the reading's score ("Mass-produced score 78 of 100"), or the person's mark beside the
  // automatic score.
  function readingLabel(r) {
    if (r.marked !== null) return t('Marked by you') + ' \u00b7 ' + tf('Automatic score {0} of 100', num(r.score));
    var named = tf(scoreNames(r.concern)[0], num(r.score));
    return r.concern === 'spoof' ? t('Likely impersonation') + ' \u00b7 ' + named : named;
  }
  function setMini(url) {
    setText($('readMini'), url ? (Q.displayUrl ? Q.displayUrl(url) : url) : '');
  }

  // A page the card has a verdict for is checked again (Recheck, or the page changed much): the card keeps
  // its verdict but says it checks, and keeps saying so for a moment when the new report comes at once, so
  // that the check can be seen at all.
  var RECHECK_SHOWN_MS = 800;
  var recheck = null;   // {since, timer} while the card says so
  function sayChecking() {
    var line = $('meterBlock') && $('meterBlock').querySelector('.verdict-text');
    if (line) setLabel(line, t('Checking this page\u2026'));
  }
  function startRecheck() {
    endRecheck();
    recheck = { since: Date.now(), timer: null };
    sayChecking();
  }
  function endRecheck() {
    if (!recheck) return;
    clearTimeout(recheck.timer);
    recheck = null;
    var view = $('reportView');
    if (view) delete view.dataset.scanning;
  }
  // The new report is drawn; only its line waits out the moment.
  function holdRecheck() {
    var left = RECHECK_SHOWN_MS - (Date.now() - recheck.since);
    if (left <= 0) return endRecheck();
    sayChecking();
    clearTimeout(recheck.timer);
    recheck.timer = setTimeout(function () {
      endRecheck();
      if (current) drawCard(current);
    }, left);
  }

  // The card of a tab that has no report (yet): the new-tab card, checking, or why it is not judged.
  function showState(kind, detail) {
    endRecheck();
    explainAsked = null;
    current = null;
    var titles = {
      start: ['No page yet', 'Open a page and Quorvel reads how it was made.'],
      checking: ['Checking this page\u2026', 'Quorvel reads the page as it loads.'],
      skipped: ['Not judged', detail || ''],
      waiting: ['Not judged yet', 'The page has not been read yet.']
    };
    var pair = titles[kind] || titles.waiting;
    setCard(t(pair[0]), pair[1] ? t(pair[1]) : '', '', null);
    var card = $('verdictCard');
    if (card) setData(card, 'concern', '');
    var block = $('judgements');
    if (block) { if (!block.hidden) block.hidden = true; setText(block, ''); }
    hideActions();
    setText($('signals'), '');
    var engines = $('enginesBlock');
    if (engines) { if (!engines.hidden) engines.hidden = true; setText(engines, ''); }
    setText($('reportFine'), '');
    setChip(kind === 'checking' ? t('Checking\u2026') : kind === 'start' ? t('No score yet') : t('Not judged'), '', '');
    var view = $('reportView');
    if (view) setData(view, 'state', kind);
  }
  function isWebAddress(url) { return typeof url === 'string' && /^https?:\/\//i.test(url); }
  function showTabState(tab) {
    setMini(tab && isWebAddress(tab.url) ? tab.url : '');
    if (!tab || !isWebAddress(tab.url)) return showState('start');
    if (tab.verdict === 'skipped') return showState('skipped', '');
    if (tab.loading) return showState('checking');
    showState('waiting');
  }

  function showReport(m) {
    if (!m || typeof m !== 'object' || !m.report || typeof m.report !== 'object') return;
    if (activeTab === null || m.tab !== activeTab) return;
    // A report for another page than the one being checked again ends the check at once.
    if (recheck && !(current && current.report && current.report.url === m.report.url)) endRecheck();
    current = m;
    forgetRemembered();
    drawCard(m);
    drawActions(m);
    drawSignals(m);
    drawEngines(m);
    drawChip(m);
    if (recheck) holdRecheck();
    setMini(typeof m.report.url === 'string' ? m.report.url : '');
    var view = $('reportView');
    if (view) view.dataset.state = 'report';
    Q.emit('report.shown', m);
  }

  // A verdict the browser remembered for the page as its load started: shown, marked as remembered, until
  // the page's own report replaces it.
  var remembered = null;
  function showRemembered(m) {
    if (!m || typeof m !== 'object' || !m.verdict || typeof m.verdict !== 'object') return;
    if (activeTab === null || m.tab !== activeTab) return;
    if (current && current.report && current.report.url === m.url) return;
    remembered = m;
    hideActions();
    var v = m.verdict, s = score(v.score);
    var parts = [t('Remembered from an earlier visit'), tf('AI-built score {0} of 100', num(s))];
    if (typeof v.platform === 'string' && v.platform) parts.push(tf('Built with {0}', v.platform));
    setCard(v.verdict_label ? t(String(v.verdict_label)) : t('No verdict'), parts.join(' \u00b7 '),
            typeof v.verdict === 'string' ? v.verdict : '', s);
    var card = $('verdictCard');
    if (card) { card.dataset.concern = typeof v.verdict === 'string' ? v.verdict : ''; card.dataset.remembered = 'true'; }
    setMini(typeof m.url === 'string' ? m.url : '');
    var view = $('reportView');
    if (view) view.dataset.state = 'remembered';
  }
  function forgetRemembered() {
    remembered = null;
    var card = $('verdictCard');
    if (card) delete card.dataset.remembered;
  }

  // Only the tab shown matters here, and only when another one is shown.
  function setTabs(list, active) {
    var next = active === undefined ? null : active;
    if (next === activeTab) return;
    activeTab = next;
    forgetRemembered();
    showSerp(null);
    var tab = next === null || !Array.isArray(list) ? null : list.find(function (x) { return x && x.id === next; });
    showTabState(tab || null);
  }

  Q.on('init', function (m) { if (m.tabs) setTabs(m.tabs.tabs, m.tabs.active); });
  Q.on('tabs', function (m) { setTabs(m.tabs, m.active); });
  Q.on('report', showReport);
  Q.on('remembered', showRemembered);
  // A new navigation of the tab on screen: its earlier verdict no longer speaks for it.
  Q.on('loading', function (m) {
    if (m.tab !== activeTab) return;
    if (current && current.report && current.report.url === m.url) return;
    forgetRemembered();
    setMini(isWebAddress(m.url) ? m.url : '');
    showState(isWebAddress(m.url) ? 'checking' : 'start');
  });
  Q.on('loaded', function (m) {
    if (m.tab !== activeTab || current) return;
    if (!isWebAddress(m.url)) showState('start');
  });
  Q.on('gate', function (m) {
    if (m.tab !== activeTab || current || remembered) return;
    if (m.state === 'checking') showState('checking');
  });
  // A check of the page on screen has begun (a new page, or Recheck): the card says so until its report.
  Q.on('scanning', function (m) {
    if (m.tab !== activeTab) return;
    var view = $('reportView');
    if (view) view.dataset.scanning = 'true';
    if (current) startRecheck();
    else if (!remembered) showState('checking');
  });
  Q.on('report', function () {
    if (recheck) return;
    var view = $('reportView');
    if (view) delete view.dataset.scanning;
  });
  // A search-results page: what the labels did with the sites the browser already has a verdict for. The
  // block lists the hidden sites, each with a Show button that brings its results back on the page; the fine
  // print says how many results were hidden and which flagged sites were kept visible, and why.
  function serpEntries(list) {
    return Array.isArray(list) ? list.filter(function (e) { return e && typeof e.host === 'string' && e.host; }) : [];
  }
  function serpRow(entry) {
    var label = text(entry.verdict_label) ? tl(String(entry.verdict_label)) : t('No verdict');
    if (text(entry.platform)) label += ' \u00b7 ' + entry.platform;
    var show = el('button', { type: 'button', className: 'btn serp-show', textContent: t('Show') });
    show.setAttribute('aria-label', tf('Show results from {0}', entry.host));
    show.addEventListener('click', function () { Q.post({ cmd: 'serp_show', host: entry.host }); });
    return el('li', { className: 'serp-site', dataset: { host: entry.host, verdict: text(entry.verdict) } }, [
      el('span', { className: 'serp-host', textContent: entry.host }),
      el('span', { className: 'serp-verdict', textContent: label }),
      show
    ]);
  }
  function showSerp(m) {
    var block = $('serpBlock'), fine = $('serpFine'), labeled = $('serpLabeled');
    if (!block || !fine || !labeled) return;
    var hidden = m ? serpEntries(m.hidden) : [], kept = m ? serpEntries(m.labeled) : [];
    var total = m && isFinite(Number(m.total)) ? Number(m.total) : 0;
    var checked = m && isFinite(Number(m.checked)) ? Number(m.checked) : 0;
    // Only what changed is written: a tab switch must not lay out the card again.
    var showBlock = !!m && total > 0;
    if (block.hidden !== !showBlock) block.hidden = !showBlock;
    var shape = showBlock ? JSON.stringify([total, checked, hidden, kept]) : '';
    if (block.dataset.shape !== shape) {
      block.dataset.shape = shape;
      patchChildren(block, showBlock ? [
        el('h3', { textContent: t('Search results') }),
        el('p', { className: 'serp-checked', textContent: tf('{0} of {1} sites on this page have a verdict', num(checked), num(total)) }),
        hidden.length ? el('ul', { className: 'serp-sites' }, hidden.map(serpRow)) : null
      ].filter(Boolean) : []);
    }
    var count = hidden.length;
    if (fine.hidden !== (count === 0)) fine.hidden = count === 0;
    setText(fine, count ? num(count) + ' ' + t(count === 1 ? 'search result hidden' : 'search results hidden') : '');
    if (labeled.hidden !== (kept.length === 0)) labeled.hidden = kept.length === 0;
    setText(labeled, kept.map(function (e) {
      return e.reason === 'searched_for' ? tf('{0}: kept visible because you searched for it', e.host)
        : tf('{0}: kept visible because the evidence is not strong enough to hide it', e.host);
    }).join(' '));
  }
  Q.on('serp', function (m) { if (m.tab === activeTab) showSerp(m); });
  Q.on('loading', function (m) { if (m.tab === activeTab) showSerp(null); });
  Q.on('skipped', function (m) {
    if (m.tab !== activeTab) return;
    showState('skipped', SKIP_TEXTS[m.reason] || '');
  });
  Q.report = {
    current: function () { return current; },
    remembered: function () { return remembered; },
    concern: concern,
    reading: reading,
    readingLabel: readingLabel,
    // The drawn row of an engine ("page", "local", "ormik", "claude", "openai"), or null.
    engineRow: function (name) {
      var block = $('enginesBlock');
      return block ? block.querySelector('.engine[data-engine="' + String(name).replace(/[^a-z_]/g, '') + '"]') : null;
    },
    // Where the findings of a report start in the browser's count of them (see findingOffsets).
    findingOffsets: findingOffsets,
    // The explain key was pressed: the answer's row is shown when it comes.
    awaitExplanation: awaitExplanation
  };
})();
