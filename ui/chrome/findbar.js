// The find strip above the page: the query goes to the core 150 ms after the last keystroke, Enter and
// Shift+Enter step through the matches, and the count shows only for the active tab's latest query. Also
// the zoom chip and the developer-tools button, both beside the address.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.findbar) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };
  var DEBOUNCE_MS = 150;
  var strip, input, count, prev, next, matchCase, timer = 0, waiting = false, activeTab = null;

  function caseOn() { return matchCase.getAttribute('aria-pressed') === 'true'; }
  function send(forward) {
    clearTimeout(timer);
    waiting = false;
    if (!input.value) return;
    Q.post({ cmd: 'find.query', text: input.value, forward: forward, case_sensitive: caseOn() });
  }
  function setCount(text, none) {
    count.textContent = text;
    input.classList.toggle('no-result', !!none);
    if (text) Q.announce(text);
  }
  function reset() {
    setCount('', false);
    prev.disabled = next.disabled = true;
  }
  function relayout() { requestAnimationFrame(function () { Q.sidebar.reportViewport(); }); }
  function close() {
    if (strip.hidden) return;
    var inside = strip.contains(document.activeElement);
    clearTimeout(timer);
    waiting = false;
    strip.hidden = true;
    reset();
    Q.post({ cmd: 'find.close' });
    if (inside) Q.post({ cmd: 'focus_page' });
    relayout();
    Q.emit('findbar.changed', false);
  }
  function open() {
    var wasHidden = strip.hidden;
    strip.hidden = false;
    input.focus();
    input.select();
    if (wasHidden) {
      relayout();
      Q.emit('findbar.changed', true);
      if (input.value) send(true);
    }
  }
  function button(label, text, onClick) {
    var b = Q.el('button', { type: 'button', className: 'icon-btn', textContent: text, title: t(label) });
    b.setAttribute('aria-label', t(label));
    b.addEventListener('click', onClick);
    return b;
  }

  function build() {
    strip = Q.$('findStrip');
    if (!strip) return false;
    strip.setAttribute('role', 'search');
    strip.setAttribute('aria-label', t('Find in page'));
    input = Q.el('input', { id: 'findInput', type: 'text', autocomplete: 'off', spellcheck: false, placeholder: t('Find in page') });
    input.setAttribute('aria-label', t('Find in page'));
    count = Q.el('span', { id: 'findCount', className: 'find-count' });
    count.setAttribute('aria-live', 'off');
    prev = button('Previous match (Shift+Enter)', '\u2191', function () { if (input.value) send(false); });
    next = button('Next match (Enter)', '\u2193', function () { if (input.value) send(true); });
    matchCase = button('Match case', 'Aa', function () {
      matchCase.setAttribute('aria-pressed', String(!caseOn()));
      if (input.value) send(true);
    });
    matchCase.setAttribute('aria-pressed', 'false');
    var closeB = button('Close find (Esc)', '\u00d7', close);
    strip.append(input, count, prev, next, matchCase, closeB);
    reset();
    input.addEventListener('input', function () {
      clearTimeout(timer);
      if (!input.value) {
        waiting = false;
        reset();
        Q.post({ cmd: 'find.query', text: '', forward: true, case_sensitive: caseOn() });
        return;
      }
      waiting = true;
      timer = setTimeout(function () { send(true); }, DEBOUNCE_MS);
    });
    input.addEventListener('keydown', function (e) {
      if (e.key === 'Enter') {
        e.preventDefault();
        if (!input.value) return;
        send(waiting ? true : !e.shiftKey);
      }
    });
    strip.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); close(); }
    });
    return true;
  }

  function render(m) {
    var current = Number(m.current) || 0, total = Number(m.total) || 0;
    if (typeof m.message === 'string' && m.message) setCount((I18n.td || t)(m.message), true);
    else if (m.fallback === true) setCount(m.found ? t('Found') : t('No matches'), !m.found);
    else if (!input.value) setCount('', false);
    else if (total === 0) setCount(t('No matches'), true);
    else setCount(tf(m.capped ? t('{0} of {1}+') : t('{0} of {1}'), current, total), false);
    prev.disabled = next.disabled = !(total > 0 || (m.fallback === true && m.found === true));
  }

  Q.on('boot', function () { build(); });
  Q.on('find.open', function () { if (strip || build()) open(); });
  Q.on('find.result', function (m) {
    if (!strip || strip.hidden) return;
    if (m.tab !== undefined && m.tab !== null && activeTab !== null && m.tab !== activeTab) return;
    if (m.query !== input.value) return;
    render(m);
  });
  function activate(id) {
    if (id === undefined || id === activeTab) return;
    activeTab = id;
    if (!strip || strip.hidden) return;
    reset();
    if (input.value) send(true);
  }
  Q.on('init', function (m) { activeTab = m.tabs && m.tabs.active !== undefined ? m.tabs.active : null; });
  Q.on('tabs', function (m) { activate(m.active); });
  Q.on('loading', function (m) {
    if (strip && !strip.hidden && (m.tab === undefined || m.tab === activeTab)) reset();
  });
  Q.on('loaded', function (m) {
    if (strip && !strip.hidden && (m.tab === undefined || m.tab === activeTab) && input.value) send(true);
  });

  // The zoom chip beside the address: the active tab's zoom when it is not 100 %; a click resets it and
  // gives the page the keys again. This module is its only owner: it is made once, at start, so no other
  // module makes a second one.
  var zoomChip = null;
  function makeZoomChip() {
    if (zoomChip) return true;
    var settings = Q.$('settings');
    if (!settings) return false;
    zoomChip = Q.el('button', { id: 'zoomChip', type: 'button', className: 'zoom-chip', hidden: true });
    zoomChip.addEventListener('click', function () {
      Q.post({ cmd: 'zoom.step', op: 'reset' });
      Q.post({ cmd: 'focus_page' });
    });
    settings.parentNode.insertBefore(zoomChip, settings);
    return true;
  }
  function showZoom(level) {
    if (!makeZoomChip()) return;
    document.querySelectorAll('#zoomChip').forEach(function (other) { if (other !== zoomChip) other.remove(); });
    // Shown as a whole percentage, hidden whenever that reads 100.
    var percent = typeof level === 'number' && isFinite(level) ? Math.round(level * 100) : 100;
    zoomChip.hidden = percent === 100;
    if (percent === 100) return;
    zoomChip.textContent = percent + '%';
    zoomChip.title = t('Reset zoom');
    zoomChip.setAttribute('aria-label', tf(t('Zoom {0}. Reset zoom'), zoomChip.textContent));
  }
  Q.on('zoom', function (m) {
    if (m.tab !== undefined && m.tab !== null && activeTab !== null && m.tab !== activeTab) return;
    showZoom(m.level);
  });

  // The developer-tools setting: while it is on, two buttons beside the zoom chip open the page ruler and
  // the page's inspector.
  var devtoolsButton = null, rulerButton = null;
  function toolButton(id, glyph, label, cmd, before) {
    var b = Q.el('button', { id: id, type: 'button', className: 'icon-btn devtools-btn', hidden: true, textContent: glyph, title: label });
    b.setAttribute('aria-label', label);
    b.addEventListener('click', function () { Q.post({ cmd: cmd }); });
    before.parentNode.insertBefore(b, before);
    return b;
  }
  function showDevtools(on) {
    if (!devtoolsButton) {
      var settings = Q.$('settings');
      if (!settings) return;
      rulerButton = toolButton('rulerButton', '\u229e', t('Page ruler'), 'page.ruler', settings);
      devtoolsButton = toolButton('devtoolsButton', '</>', t('Developer tools'), 'page.devtools', settings);
    }
    devtoolsButton.hidden = rulerButton.hidden = on !== true;
  }
  Q.on('init', function (m) { makeZoomChip(); showDevtools(!!(m.features && m.features.devtools)); });
  Q.on('settings', function (m) { if (m.settings) showDevtools(m.settings.developer_tools === true); });

  Q.findbar = { open: function () { if (strip || build()) open(); }, close: function () { if (strip) close(); },
                isOpen: function () { return !!strip && !strip.hidden; } };
})();
