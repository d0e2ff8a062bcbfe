// What the page area shows around the active page: a loading bar while it loads, the error card when a
// navigation failed (with Reload), and the gate cards while a page is checked or held back. A held page's
// card says why (the verdict and its score, or the brand it imitates and the reasons), offers a way back
// (Back in the tab's history, else closing the tab) with the focus on it, and "See anyway". Also the rail's
// "AI filter" switch, which shows and changes the block_ai setting.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; }, tf: function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); } };
  var t = I18n.t, tf = I18n.tf;
  // A gate's reasons are findings' labels, filled in ("Sends form data to a Telegram bot"): any pattern may read them.
  var td = I18n.td || t;
  var num = I18n.number || String;
  var MAX_REASONS = 3;
  var activeTab = null, canBack = new Map(), held = null;  // held: the blocked gate message on screen

  function area() { return Q.$('viewport'); }
  function bar() {
    var a = area();
    if (!a) return null;
    var b = Q.$('loadBar');
    if (!b) { b = Q.el('div', { id: 'loadBar', className: 'load-bar', hidden: true }); a.append(b); }
    return b;
  }
  function errorCard() {
    var a = area();
    if (!a) return null;
    var c = Q.$('loadError');
    if (!c) {
      var reload = Q.el('button', { className: 'load-error-reload', type: 'button' }, [t('Reload')]);
      reload.addEventListener('click', function () { Q.post({ cmd: 'reload' }); });
      c = Q.el('div', { id: 'loadError', className: 'gate-card load-error', hidden: true }, [
        Q.el('h2', { className: 'load-error-title' }, []),
        Q.el('p', { className: 'load-error-why', hidden: true }, []),
        Q.el('p', { className: 'load-error-url' }, []),
        reload
      ]);
      a.append(c);
    }
    return c;
  }
  function active(m) { return m && m.tab === activeTab; }

  // The card for a page that could not open, or (ended: "crashed", "memory") whose page process ended.
  function endedWords(ended) {
    if (ended === 'crashed') return [t('This page stopped working'), t('Its page process ended unexpectedly or was stopped.')];
    if (ended === 'memory') return [t('This page used too much memory'), t('Its page process was stopped at its memory limit.')];
    return null;
  }
  function showError(url, ended) {
    var c = errorCard();
    if (!c) return;
    var words = endedWords(ended);
    Q.setText(c.querySelector('.load-error-title'), words ? words[0] : t('Page couldn\u2019t open'));
    var why = c.querySelector('.load-error-why');
    Q.setText(why, words ? words[1] : '');
    // Written only when they change: a write, even of the same value, makes the engine style the card again.
    if (why.hidden !== !words) why.hidden = !words;
    var endedMark = words ? ended : '';
    if ((c.dataset.ended || '') !== endedMark) c.dataset.ended = endedMark;
    Q.setText(c.querySelector('.load-error-url'), url || '');
    if (c.hidden !== !url) c.hidden = !url;
  }

  function score(value) {
    var n = Number(value);
    return isFinite(n) ? Math.max(0, Math.min(100, Math.round(n))) : 0;
  }
  function texts(list) {
    return (Array.isArray(list) ? list : []).filter(function (x) { return typeof x === 'string' && x; }).slice(0, MAX_REASONS);
  }

  // The held-back card's words for an AI gate, an impersonation gate, or a page that could not be judged.
  function gateWords(m) {
    if (m.kind === 'unread') {
      return {
        title: t('Not judged: part of this page could not be read'),
        line: t('This page may ask for a sign-in where Quorvel could not look, so it was not judged.'),
        reasons: []
      };
    }
    if (m.kind === 'spoof') {
      var spoof = m.spoof && typeof m.spoof === 'object' ? m.spoof : {};
      var brand = typeof spoof.brand === 'string' && spoof.brand ? spoof.brand : null;
      return {
        title: brand ? tf('This page may be impersonating {0}', brand) : t('This page may be impersonating another site'),
        line: tf('{0}, score {1}', t(typeof spoof.label === 'string' ? spoof.label : 'Likely impersonation'), num(score(spoof.score))),
        reasons: texts(spoof.reasons)
      };
    }
    var fuse = m.fuse && typeof m.fuse === 'object' ? m.fuse : {};
    var line = tf('AI-built score {0} of 100', num(score(fuse.score)));
    if (typeof fuse.platform === 'string' && fuse.platform) line += ' \u00b7 ' + tf('Built with {0}', fuse.platform);
    return {
      title: t(typeof fuse.verdict_label === 'string' && fuse.verdict_label ? fuse.verdict_label : 'Likely AI-built'),
      line: line,
      reasons: texts(fuse.reasons)
    };
  }

  function drawBlocked(m) {
    var card = Q.$('gateBlocked');
    if (!card) return;
    var words = gateWords(m);
    var tab = m.tab;
    var back = canBack.get(tab) === true;
    var safe = Q.el('button', { type: 'button', className: 'btn primary gate-safe' }, [back ? t('Go back') : t('Close tab')]);
    safe.addEventListener('click', function () {
      if (back) Q.post({ cmd: 'back' }); else Q.post({ cmd: 'tab.close', tab: tab });
    });
    var see = Q.el('button', { type: 'button', className: 'btn gate-see' }, [t('See anyway')]);
    see.addEventListener('click', function () { Q.post({ cmd: 'allow_once' }); });
    // What the choice covers: the site's host stays shown, in every tab, for the rest of the run.
    var scope = Q.el('p', { className: 'gate-scope fine', id: 'gateScope' }, [t('See anyway shows this site in every tab until you quit.')]);
    see.setAttribute('aria-describedby', 'gateScope');
    var reasons = words.reasons.length
      ? Q.el('ul', { className: 'gate-reasons' }, words.reasons.map(function (r) { return Q.el('li', { textContent: td(r) }); }))
      : null;
    var host = Q.el('p', { className: 'gate-url' }, [Q.displayUrl ? Q.displayUrl(m.url || '') : String(m.url || '')]);
    var heading = Q.el('h2', { className: 'gate-title', id: 'gateTitle' }, [words.title]);
    var body = Q.el('div', { className: 'gate-body' }, [
      Q.el('p', { className: 'gate-kicker' }, [t('Quorvel held this page back.')]),
      heading,
      Q.el('p', { className: 'gate-line' }, [words.line]),
      reasons,
      host,
      Q.el('div', { className: 'gate-actions' }, [safe, see]),
      scope
    ]);
    card.replaceChildren(body);
    card.dataset.kind = m.kind === 'spoof' || m.kind === 'unread' ? m.kind : 'ai';
    card.setAttribute('role', 'alertdialog');
    card.setAttribute('aria-labelledby', 'gateTitle');
    card.hidden = false;
    held = m;
    safe.focus({ preventScroll: true });
    Q.announce(words.title, true);
  }

  function hideGates() {
    ['gateChecking', 'gateBlocked'].forEach(function (id) { var n = Q.$(id); if (n && !n.hidden) n.hidden = true; });
    held = null;
  }

  // The bar grows in a few steps while the document is read and then holds: a bounded number of frames
  // for a load however long, where an endless animation drew the whole window at the display's rate.
  var STEPS = [0.1, 0.25, 0.4, 0.52, 0.62, 0.7, 0.76, 0.8], STEP_MS = 250, creep = 0, creepAt = 0;
  function stopCreep() {
    if (creep) { clearTimeout(creep); creep = 0; }
  }
  function stepBar() {
    creep = 0;
    var b = Q.$('loadBar');
    if (!b || b.hidden || b.classList.contains('ready')) return;
    creepAt = Math.min(creepAt + 1, STEPS.length - 1);
    b.style.transform = 'scaleX(' + STEPS[creepAt] + ')';
    if (creepAt < STEPS.length - 1) creep = setTimeout(stepBar, STEP_MS);
  }
  function hideBar(b) {
    stopCreep();
    if (b && !b.hidden) b.hidden = true;
  }
  Q.on('loading', function (m) {
    if (!active(m)) return;
    var b = bar();
    if (b && (b.hidden || b.classList.contains('ready'))) {
      stopCreep();
      creepAt = 0;
      b.classList.remove('ready');
      b.style.transform = 'scaleX(' + STEPS[0] + ')';
      b.hidden = false;
      creep = setTimeout(stepBar, STEP_MS);
    }
    showError(null);
  });
  // The document can be read (and is being checked); only what it loads is still to come.
  Q.on('document.ready', function (m) {
    if (!active(m)) return;
    var b = Q.$('loadBar');
    if (b && !b.hidden) {
      stopCreep();
      b.style.transform = '';
      b.classList.add('ready');
    }
  });
  Q.on('loaded', function (m) {
    if (!active(m)) return;
    hideBar(bar());
    showError(m.navigation_error && !m.error_document ? m.navigation_error : null, m.page_ended);
  });
  Q.on('nav', function (m) {
    canBack.set(m.tab, m.can_back === true);
    // The way back may have changed under a held page: its button follows.
    var card = Q.$('gateBlocked');
    if (active(m) && held && held.tab === m.tab && card && !card.hidden) drawBlocked(held);
  });
  Q.on('gate', function (m) {
    if (!active(m)) return;
    var checking = Q.$('gateChecking'), blocked = Q.$('gateBlocked');
    if (checking) checking.hidden = m.state !== 'checking';
    if (m.state === 'blocked') {
      drawBlocked(m);
    } else if (blocked) {
      blocked.hidden = true;
      held = null;
    }
  });
  function setActive(id) {
    if (id === activeTab) return;
    activeTab = id === undefined ? null : id;
    // A tab switch: the cards belong to the page shown before until its page state arrives.
    showError(null);
    hideBar(bar());
    hideGates();
  }
  Q.on('init', function (m) { if (m.tabs) setActive(m.tabs.active); });
  Q.on('tabs', function (m) {
    if (canBack.size) {
      var ids = new Set((Array.isArray(m.tabs) ? m.tabs : []).map(function (x) { return x.id; }));
      canBack.forEach(function (v, k) { if (!ids.has(k)) canBack.delete(k); });
    }
    setActive(m.active);
  });

  // The rail's AI filter: the block_ai setting, shown as it is and changed by a click.
  function filterSwitch() { return Q.$('blockToggle'); }
  function showFilter() {
    var s = filterSwitch();
    if (s) s.setAttribute('aria-checked', String(Q.state.settings.block_ai !== false));
  }
  Q.on('boot', function () {
    var s = filterSwitch();
    if (!s) return;
    s.addEventListener('click', function () { Q.setSettings({ block_ai: Q.state.settings.block_ai === false }); showFilter(); });
    showFilter();
  });
  Q.on('init', showFilter);
  Q.on('settings', showFilter);
  Q.on('settings.changed', showFilter);
})();
