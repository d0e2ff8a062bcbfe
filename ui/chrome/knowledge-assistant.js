// The Map's assistant: one to four saved pages are chosen in the list (Space on a row, or its box), reviewed
// ("knowledge.assistant.prepare"), and the review is shown as exactly what the model will read, cut texts
// marked. One question of up to 1,000 characters goes with the review's token; the answer and the pages it
// read come back as "knowledge.assistant.result". Any change of the map, a revocation or a time-out ends the
// review ("knowledge.assistant.reset", whose reason is shown); Stop revokes access and keeps the choice.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || !Q.knowledge || Q.knowledgeAssistant) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };
  function td(text) { return I18n.td ? I18n.td(text) : t(text); }
  var K = Q.knowledge;
  var MAX_PAGES = 4, QUESTION_MAX = 1000;
  // What the model reads of each page: longer texts are cut to these many characters.
  var CUT = { title: 160, excerpt: 1200, note: 600 };

  var picks = [];          // [{id, revision, title}] in the order chosen
  var review = null;       // the review object while it is good for a question
  var running = null;      // the token of the question being answered
  var ui = null;

  function picked(id) { return picks.some(function (p) { return p.id === id; }); }
  function toggle(page) {
    if (running) return;
    if (picked(page.id)) picks = picks.filter(function (p) { return p.id !== page.id; });
    else if (picks.length < MAX_PAGES) picks.push({ id: page.id, revision: page.revision, title: page.title });
    else { say(tf(t('Choose up to {0} pages.'), MAX_PAGES), true); return; }
    // A changed choice is not what was reviewed.
    if (review) dropReview();
    K.showList();
    render();
  }
  function say(text, error) {
    if (!ui) return;
    ui.status.textContent = text || '';
    ui.status.classList.toggle('error', !!error);
    if (text) Q.announce(text, !!error);
  }
  function dropReview() { review = null; }

  // Each drawn row gets its box, drawn by the style sheet (a form control per row would cost more to lay out
  // than the rest of the row), and says whether it is chosen; a click on the box or Space on the row toggles it.
  K.decorateRows(function (node, page) {
    var on = picked(page.id);
    var box = Q.el('span', { className: 'kmap-pick', 'aria-hidden': 'true' });
    box.addEventListener('click', function (e) { e.stopPropagation(); toggle(page); });
    node.prepend(box);
    node.dataset.picked = String(on);
    node.setAttribute('aria-checked', String(on));
  });
  K.onList(function (pages) {
    // The latest revision of every chosen page that is still listed; a removed one leaves the choice.
    picks.forEach(function (p) {
      var now = pages.find(function (x) { return x.id === p.id; });
      if (now) { p.revision = now.revision; p.title = now.title; }
    });
    render();
  });
  K.onRemove(function (id) {
    if (!picked(id)) return;
    picks = picks.filter(function (p) { return p.id !== id; });
    render();
  });
  function listSpace(e) {
    if (e.key !== ' ' || e.ctrlKey || e.altKey) return;
    var id = K.selected();
    var page = K.pages().find(function (x) { return x.id === id; });
    if (!page) return;
    e.preventDefault();
    toggle(page);
  }

  // ---- the steps ----
  function prepare() {
    if (!picks.length || running) return;
    say(t('Reviewing…'));
    K.request('knowledge.assistant.prepare', { pages: picks.map(function (p) { return { id: p.id, revision: p.revision }; }) }, function (r) {
      if (r.error) { review = null; render(); say(td(r.error), true); return; }
      var d = r.data || {};
      if (typeof d.token !== 'string' || !Array.isArray(d.pages)) return;
      review = d;
      ui.answer.hidden = true;
      render();
      say(tf(t('This is what {0} will read. Ask one question about it.'), d.model || ''));
      ui.question.focus();
    });
  }
  function ask(e) {
    if (e) e.preventDefault();
    if (!review || running) return;
    var question = ui.question.value;
    if (!question.trim()) { say(t('Enter a question of up to 1,000 characters.'), true); ui.question.focus(); return; }
    var token = review.token;
    if (ask.busy) return;
    ask.busy = true;
    K.request('knowledge.assistant.ask', { question: question, token: token }, function (r) {
      ask.busy = false;
      if (r.error) { say(td(r.error), true); render(); return; }
      // The review is used up by this question.
      review = null;
      running = token;
      ui.answer.hidden = true;
      render();
      say(t('Answering from the chosen pages…'));
      ui.stop.focus();
    });
  }
  function stop() {
    K.request('knowledge.assistant.revoke', { retain_selection: true }, function (r) {
      if (r.error) say(td(r.error), true);
    });
  }
  Q.on('knowledge.assistant.result', function (m) {
    if (!running || m.token !== running) return;
    running = null;
    if (typeof m.error === 'string') { say(td(m.error), true); render(); K.showList(); keepFocus(ui.review); return; }
    var result = m.result || {};
    ui.answerText.textContent = typeof result.answer === 'string' ? result.answer : '';
    var sources = Array.isArray(result.sources) ? result.sources : [];
    ui.sources.replaceChildren.apply(ui.sources, sources.map(function (s) {
      var li = Q.el('li', { className: 'kmap-source', textContent: '[' + s.number + '] ' + (s.title || '') });
      li.dataset.id = String(s.id);
      return li;
    }));
    ui.sourcesHead.hidden = sources.length === 0;
    ui.answer.hidden = false;
    say(t('Answered. Review the pages again to ask another question.'));
    render();
    K.showList();
    keepFocus(ui.answer);
  });
  Q.on('knowledge.assistant.reset', function (m) {
    running = null;
    review = null;
    if (m.retain_selection !== true) picks = [];
    render();
    K.showList();
    say(typeof m.reason === 'string' ? td(m.reason) : '', true);
    keepFocus(ui && ui.review);
  });
  // A control that hides with the focus in it leaves the focus nowhere: it moves to `to` instead.
  function keepFocus(to) {
    var at = document.activeElement;
    if (to && (!at || at === document.body || !Q.visible(at))) to.focus({ preventScroll: false });
  }
  Q.on('knowledge.reset', function () { picks = []; review = null; running = null; if (ui) ui.answer.hidden = true; render(); });

  // ---- the view ----
  function chars(text) { return Array.from(String(text || '')).length; }
  // Whether a text of the review was cut: the page is marked, and the text reached its limit.
  function cut(page, key) { return page.truncated === true && chars(page[key]) >= CUT[key]; }
  function reviewText(page, key, heading) {
    var text = page[key] || '';
    if (!text) return null;
    var nodes = [Q.el('h5', { textContent: heading }), Q.el('p', { className: 'kmap-review-text', textContent: text })];
    if (cut(page, key)) nodes.push(Q.el('p', { className: 'kmap-cut', textContent: t('Cut here: the model reads no further.') }));
    return Q.el('div', { className: 'kmap-review-part', dataset: { part: key, cut: String(cut(page, key)) } }, nodes);
  }
  function reviewPage(page) {
    var title = Q.el('h4', { className: 'kmap-review-title', textContent: '[' + page.number + '] ' + page.title + (cut(page, 'title') ? '…' : '') });
    var parts = [title, Q.el('p', { className: 'fine kmap-url', textContent: Q.displayUrl(page.url) + ' ' + t('(not given to the model)') }),
      reviewText(page, 'excerpt', t('Excerpt')), reviewText(page, 'note', t('Your note'))];
    if (Array.isArray(page.tags) && page.tags.length)
      parts.push(Q.el('p', { className: 'fine', textContent: tf(t('Tags: {0}'), page.tags.join(', ')) }));
    return Q.el('li', { className: 'kmap-review-page', dataset: { id: String(page.id) } }, parts);
  }
  function render() {
    if (!ui) return;
    ui.count.textContent = picks.length ? tf(t('{0} of {1} pages chosen'), picks.length, MAX_PAGES) : t('Choose one to four pages in the list to ask about them (Space).');
    ui.review.disabled = !picks.length || !!running;
    ui.clear.disabled = !picks.length || !!running;
    ui.reviewed.hidden = !review;
    if (review) ui.pages.replaceChildren.apply(ui.pages, review.pages.map(reviewPage));
    ui.form.hidden = !review;
    ui.stop.hidden = !running;
    ui.box.setAttribute('aria-busy', String(!!running));
  }
  function mount(root) {
    var heading = Q.el('h3', { className: 'kmap-assistant-title', textContent: t('Ask about saved pages') });
    var count = Q.el('p', { className: 'fine kmap-pick-count' });
    var reviewBtn = Q.el('button', { type: 'button', id: 'mapReview', className: 'btn', textContent: t('Review selection') });
    reviewBtn.addEventListener('click', prepare);
    var clear = Q.el('button', { type: 'button', id: 'mapClearPicks', className: 'btn', textContent: t('Clear choice') });
    clear.addEventListener('click', function () { picks = []; review = null; render(); K.showList(); });
    var statusLine = Q.el('p', { id: 'mapAssistantStatus', className: 'fine kmap-status', role: 'status' });
    var pagesList = Q.el('ol', { id: 'mapReviewPages', className: 'kmap-review-pages' });
    var reviewed = Q.el('section', { className: 'kmap-reviewed', hidden: true }, [
      Q.el('h4', { textContent: t('What the model reads') }), pagesList]);
    var question = Q.el('textarea', { id: 'mapQuestion', maxLength: QUESTION_MAX, rows: 3 });
    question.setAttribute('aria-label', t('Your question'));
    var left = Q.el('span', { className: 'fine kmap-left' });
    question.addEventListener('input', function () { left.textContent = tf(t('{0} characters left'), QUESTION_MAX - question.value.length); });
    question.addEventListener('keydown', function (e) { if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) ask(e); });
    var askBtn = Q.el('button', { type: 'submit', id: 'mapAsk', className: 'btn primary', textContent: t('Ask') });
    var form = Q.el('form', { className: 'kmap-ask', hidden: true }, [question, Q.el('div', { className: 'kmap-ask-bar' }, [left, askBtn])]);
    form.addEventListener('submit', ask);
    var stopBtn = Q.el('button', { type: 'button', id: 'mapStop', className: 'btn danger', textContent: t('Stop'), hidden: true });
    stopBtn.addEventListener('click', stop);
    var answerText = Q.el('p', { id: 'mapAnswer', className: 'kmap-answer-text' });
    var sourcesHead = Q.el('h5', { textContent: t('Pages it read') });
    var sources = Q.el('ul', { id: 'mapSources', className: 'kmap-sources' });
    var answer = Q.el('section', { className: 'kmap-answer', hidden: true, tabIndex: -1 }, [Q.el('h4', { textContent: t('Answer') }), answerText, sourcesHead, sources]);
    var box = Q.el('section', { className: 'kmap-assistant-box' }, [heading, count,
      Q.el('div', { className: 'kmap-pick-bar' }, [reviewBtn, clear, stopBtn]), statusLine, reviewed, form, answer]);
    box.setAttribute('aria-label', t('Ask about saved pages'));
    root.append(box);
    ui = { box: box, count: count, review: reviewBtn, clear: clear, status: statusLine, reviewed: reviewed, pages: pagesList,
      form: form, question: question, ask: askBtn, stop: stopBtn, answer: answer, answerText: answerText, sources: sources,
      sourcesHead: sourcesHead };
    var listNode = document.getElementById('mapList');
    if (listNode) listNode.addEventListener('keydown', listSpace);
    render();
  }
  K.onMount(mount);

  Q.knowledgeAssistant = { picks: function () { return picks.map(function (p) { return p.id; }); }, token: function () { return review && review.token; } };
})();
