// The command bar: while the address field is edited, each input asks the core for places to go and a
// dropdown under the address form lists them: the typed text first, then open tabs, bookmarks and history,
// and the bookmark export when the words name it. Up and Down move through the rows (the field keeps the
// focus and points at the row with aria-activedescendant); Enter takes the row; the first Escape closes the
// dropdown and the second gives the page its address back. Ctrl+T ("command.open" mode "new") opens a new
// tab at once, as the "+" button does, and the field then takes what is typed for it.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.command) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  var el = Q.el;

  var REQ_LIMIT = 268435455, QUERY_BYTES = 256;
  var form, field, drop, rows = [], active = 0, req = 0, closePop = null, lastText = null;
  var encoder = new TextEncoder();

  function nextReq() { req = req >= REQ_LIMIT ? 1 : req + 1; return req; }
  function words(text) { return text.toLowerCase().split(/\s+/u).filter(Boolean); }
  function exportMatches(text) {
    var w = words(text);
    if (!w.length) return false;
    var label = (t('Export bookmarks…') + ' ' + 'export bookmarks').toLowerCase();
    return w.every(function (x) { return label.indexOf(x) !== -1; });
  }

  function isOpen() { return !!closePop; }
  function close() {
    if (closePop) { closePop(); closePop = null; }
    found = [];
    field.setAttribute('aria-expanded', 'false');
    field.removeAttribute('aria-activedescendant');
  }
  function place() {
    if (!closePop) {
      // As wide as the address form, but never too narrow for a row's title and its tag when the form is
      // squeezed in a small window (the pop-over keeps it on screen).
      drop.style.width = Math.max(form.getBoundingClientRect().width, Math.min(360, window.innerWidth - 16)) + 'px';
      closePop = Q.popover.open(drop, form, { gap: 4 });
      field.setAttribute('aria-expanded', 'true');
    }
  }

  // The rows: the typed text, then what the core found (`items`, kept until the next answer), then the
  // bookmark export when the words name it.
  var found = [];
  function build(text, items) {
    if (items) {
      found = [];
      items.forEach(function (it) {
        if (!it || typeof it !== 'object') return;
        if (it.kind === 'tab' && typeof it.tab === 'number') found.push({ kind: 'tab', tab: it.tab, title: String(it.title || ''), url: String(it.url || ''), private: it.private === true });
        else if ((it.kind === 'bookmark' || it.kind === 'history') && typeof it.url === 'string')
          found.push({ kind: it.kind, title: String(it.title || ''), url: it.url });
      });
    }
    rows = [{ kind: 'typed', text: text }].concat(found);
    if (exportMatches(text)) rows.push({ kind: 'export' });
    active = 0;
    draw();
  }
  var GLYPH = { typed: '\u2315', tab: '\u25a2', bookmark: '\u2605', history: '\u25f7', export: '\u21e9' };
  // The dropdown's rows are kept from one answer to the next and filled anew, each value written only when
  // it changed: a key typed restyles nothing and lays out only the texts that differ.
  var slots = [];
  function slot(i) {
    if (slots[i]) return slots[i];
    var icon = el('span', { className: 'cmd-icon' });
    icon.setAttribute('aria-hidden', 'true');
    var main = el('span', { className: 'cmd-title' }), sub = el('span', { className: 'cmd-url' });
    sub.dir = 'ltr';
    var tag = el('span', { className: 'cmd-tag' });
    var row = el('div', { id: 'cmd-' + i, role: 'option' }, [icon, el('span', { className: 'cmd-text' }, [main, sub]), tag]);
    row.addEventListener('mousedown', function (e) { e.preventDefault(); });
    row.addEventListener('click', function () { active = i; take(); });
    slots[i] = { row: row, icon: icon, main: main, sub: sub, tag: tag, v: {} };
    return slots[i];
  }
  function put(s, key, value, write) {
    if (s.v[key] === value) return;
    s.v[key] = value;
    write(value);
  }
  function text(node) { return function (v) { node.textContent = v || ''; node.hidden = v === null; }; }
  function draw() {
    rows.forEach(function (r, i) {
      var s = slot(i), main, sub = null, tag = null;
      if (r.kind === 'typed') {
        main = r.text;
        tag = t('Search or go to');
      } else if (r.kind === 'export') {
        main = t('Export bookmarks…');
      } else {
        main = r.title || Q.displayUrl(r.url);
        if (r.url) sub = Q.displayUrl(r.url);
        if (r.kind === 'tab') tag = r.private ? t('Private tab') : t('Switch to tab');
      }
      put(s, 'class', 'cmd-row cmd-' + r.kind + (r.private ? ' cmd-private' : ''), function (v) { s.row.className = v; });
      put(s, 'glyph', GLYPH[r.kind], function (v) { s.icon.textContent = v; });
      put(s, 'dir', r.kind === 'export' ? '' : 'auto', function (v) { s.main.dir = v; });
      put(s, 'main', main, text(s.main));
      put(s, 'sub', sub, text(s.sub));
      put(s, 'tag', tag, text(s.tag));
      put(s, 'selected', String(i === active), function (v) { s.row.setAttribute('aria-selected', v); });
      if (drop.children[i] !== s.row) drop.insertBefore(s.row, drop.children[i] || null);
    });
    while (drop.children.length > rows.length) drop.lastChild.remove();
    field.setAttribute('aria-activedescendant', 'cmd-' + active);
  }
  function move(by) {
    if (!rows.length) return;
    active = (active + by + rows.length) % rows.length;
    rows.forEach(function (r, i) { var x = slots[i]; put(x, 'selected', String(i === active), function (v) { x.row.setAttribute('aria-selected', v); }); });
    field.setAttribute('aria-activedescendant', 'cmd-' + active);
    var n = drop.children[active];
    if (n && n.scrollIntoView) n.scrollIntoView({ block: 'nearest' });
  }

  function finish() {
    close();
    rows = [];
    active = 0;
    lastText = null;
    field.blur();
  }
  // Carries out the active row. Returns false when the form's own submit should run (the typed text in
  // the current tab).
  function take() {
    // A row is taken only from the dropdown on screen: once it is closed, Enter means the text in the field.
    var r = (isOpen() && rows[active]) || { kind: 'typed', text: field.value.trim() };
    var c = null;
    if (r.kind === 'typed') { close(); return false; }
    else if (r.kind === 'tab') c = { cmd: 'tab.activate', tab: r.tab };
    else if (r.kind === 'export') c = { cmd: 'bookmarks.export' };
    else {
      c = { cmd: 'navigate', url: r.url, transition: r.kind };
    }
    finish();
    Q.post(c);
    return true;
  }

  function query() {
    var text = field.value;
    if (text === lastText) return;
    lastText = text;
    var trimmed = text.trim();
    if (!trimmed) { nextReq(); close(); rows = []; found = []; return; }
    var id = nextReq();
    // The rows found for the text before stay until the answer for this one replaces them. A text the
    // core would refuse gets no query: only the typed row stands. The query goes first, so the browser
    // answers it while this task draws the typed row, and before it takes the still of the page that the
    // dropdown's first opening over the page asks for.
    var asked = encoder.encode(trimmed).length <= QUERY_BYTES;
    if (asked) Q.post({ cmd: 'command.query', q: text, req: id });
    build(trimmed, asked ? null : []);
    place();
  }

  Q.on('command.results', function (m) {
    if (m.req !== req || document.activeElement !== field || !field.value.trim()) return;
    var keep = rows[active];
    build(field.value.trim(), Array.isArray(m.items) ? m.items : []);
    // The row the user had moved to stays chosen when it is still listed.
    if (keep && keep.kind !== 'typed') {
      var again = rows.findIndex(function (r) { return r.kind === keep.kind && r.url === keep.url && r.tab === keep.tab; });
      if (again > 0) { active = again; draw(); }
    }
    place();
  });

  // The field is emptied for a new tab as its key is pressed: what the person types from then on is
  // theirs, and the browser's answer, which comes later on a busy machine, leaves it in place.
  var typedForNewTab = false;
  function startNewTabTyping() {
    close();
    field.value = '';
    lastText = '';
    field.focus();
    typedForNewTab = true;
  }
  // A new-tab or address key pressed in a page: the browser has already given the chrome the keyboard.
  Q.on('address.early', function (m) {
    if (m && m.clear) startNewTabTyping();
    else Q.sidebar.focusAddress(null, true);
  });
  Q.on('command.open', function (m) {
    // The new tab's own "init" of its page state then gives the field its focus.
    if (m && m.mode === 'new') {
      if (!(typedForNewTab && document.activeElement === field)) startNewTabTyping();
      typedForNewTab = false;
      Q.post({ cmd: 'tab.new' });
    } else Q.sidebar.focusAddress();
  });

  function wire() {
    form = Q.$('addressForm');
    field = Q.$('address');
    if (!form || !field) return;
    drop = el('div', { className: 'cmd-drop', id: 'commandBar', role: 'listbox', hidden: true });
    drop.setAttribute('aria-label', t('Suggestions'));
    Q.$('popLayer').append(drop);
    field.setAttribute('role', 'combobox');
    field.setAttribute('aria-autocomplete', 'list');
    field.setAttribute('aria-controls', 'commandBar');
    field.setAttribute('aria-expanded', 'false');
    field.addEventListener('input', query);
    field.addEventListener('blur', function () {
      close();
      lastText = null;
      typedForNewTab = false;
    });
    // Capture on the form: these run before the field's own handlers (Escape restoring the address, submit).
    form.addEventListener('keydown', function (e) {
      if (e.target !== field || e.isComposing || e.altKey || e.metaKey) return;
      if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && !e.ctrlKey) {
        if (!isOpen()) { if (!field.value.trim()) return; lastText = null; query(); }
        else move(e.key === 'ArrowDown' ? 1 : -1);
        e.preventDefault();
      } else if (e.key === 'Escape') {
        if (isOpen()) { e.preventDefault(); e.stopPropagation(); close(); }
        else lastText = null;
      } else if (e.key === 'Enter' && !e.ctrlKey && !e.shiftKey) {
        if (take()) e.preventDefault();
      }
    }, true);
    window.addEventListener('resize', function () { if (isOpen()) { close(); place(); } });
  }

  Q.on('boot', wire);
  Q.command = { open: function (m) { Q.emit('command.open', m || {}); }, isOpen: function () { return !!closePop; },
                startNewTab: function () { if (field) startNewTabTyping(); } };
})();
