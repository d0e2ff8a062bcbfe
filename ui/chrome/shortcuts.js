// The keyboard shortcut sheet (every row of the browser's shortcut table, by group, with a filter), its
// entry in the settings, and the shortcuts pressed while the chrome has the focus: a reserved shortcut is
// taken at once, any other only when nothing in the chrome handled the key; both go to the browser as a
// "shortcut" command.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.shortcuts) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };
  var GROUPS = [['tabs', 'Tabs'], ['navigation', 'Navigation'], ['page', 'Page'], ['panels', 'Panels'], ['quorvel', 'Quorvel']];

  function rows() { return Array.isArray(Q.state.shortcuts) ? Q.state.shortcuts.filter(function (r) { return r && typeof r.action === 'string'; }) : []; }
  // Shortcuts that open a screen of their own are listed once that screen is there; until then they do nothing.
  var SCREENS = {
    history_panel: function () { return Q.library.has('history'); },
    downloads_panel: function () { return Q.library.has('downloads'); },
    bookmarks_panel: function () { return Q.library.has('bookmarks'); },
    knowledge_panel: function () { return Q.library.has('knowledge') || Q.panels.has('knowledge'); },
    recent_tabs: function () { return Q.panels.has('recent-tabs'); },
    chat_panel: function () { return Q.panels.has('chat'); },
    integrations_panel: function () { return Q.panels.has('integrations'); },
    continuity_panel: function () { return Q.panels.has('continuity'); },
    session_pane: function () { return !!Q.session; }
  };
  function listed(row) { var has = SCREENS[row.action]; return !has || has(); }
  function label(row) {
    if (row.action === 'select_tab') return row.index === 9 ? t('Go to last tab') : tf(t('Go to tab {0}'), row.index);
    return t(String(row.label || row.action));
  }

  // ---- the sheet ----
  var list = null, filter = null;
  function keysOf(row) {
    var keys = Array.isArray(row.keys) ? row.keys : [];
    var box = Q.el('span', { className: 'sc-keys' });
    keys.forEach(function (k, i) {
      if (i) box.append(Q.el('span', { className: 'sc-or', textContent: t('or') }));
      box.append(Q.el('kbd', { textContent: String(k) }));
    });
    return box;
  }
  function render() {
    if (!list) return;
    var words = filter.value.trim().toLowerCase();
    list.textContent = '';
    var shown = 0;
    GROUPS.forEach(function (g) {
      var items = rows().filter(function (r) {
        if ((r.group || 'quorvel') !== g[0] || !listed(r)) return false;
        if (!words) return true;
        var text = (label(r) + ' ' + (r.keys || []).join(' ')).toLowerCase();
        return text.indexOf(words) !== -1;
      });
      if (!items.length) return;
      shown += items.length;
      list.append(Q.el('h3', { textContent: t(g[1]) }), Q.el('ul', { className: 'sc-list' }, items.map(function (r) {
        var li = Q.el('li', { className: 'sc-row' }, [Q.el('span', { className: 'sc-label', textContent: label(r) }), keysOf(r)]);
        li.dataset.action = r.action;
        return li;
      })));
    });
    if (!shown) list.append(Q.el('p', { className: 'fine', textContent: words ? t('No shortcut matches.') : t('No shortcuts yet.') }));
  }
  function mount(block) {
    filter = Q.el('input', { type: 'search', className: 'sc-filter', placeholder: t('Filter shortcuts'), autocomplete: 'off', spellcheck: false });
    filter.setAttribute('aria-label', t('Filter shortcuts'));
    filter.addEventListener('input', render);
    list = Q.el('div', { className: 'sc-sheet' });
    block.append(filter, list);
    render();
  }

  // ---- keys pressed in the chrome ----
  function keyMatches(combo, e) {
    var key = String(e.key || '').toLowerCase();
    if (combo.key === '') return e.code === combo.code;
    if (key === combo.key) return true;
    // A named key the engine could not name (Shift+Tab arrives as "Unidentified"): its physical key.
    if (key === 'unidentified' && combo.code === null && String(e.code || '').toLowerCase() === combo.key) return true;
    // A letter on a layout without Latin letters: the physical key.
    return typeof combo.code === 'string' && /^Key[A-Z]$/.test(combo.code) && !/^[a-z]$/.test(key) && e.code === combo.code;
  }
  function matches(combo, e) {
    return !!combo && combo.ctrl === e.ctrlKey && combo.alt === e.altKey && combo.meta === e.metaKey &&
      (combo.shift === null || combo.shift === undefined || combo.shift === e.shiftKey) && keyMatches(combo, e);
  }
  function find(e, reserved) {
    return rows().find(function (r) {
      return Boolean(r.reserved) === reserved && Array.isArray(r.combos) && r.combos.some(function (c) { return matches(c, e); });
    }) || null;
  }
  function send(row) {
    var command = { cmd: 'shortcut', action: row.action };
    if (row.action === 'select_tab') command.index = row.index;
    // The answer comes at the foot of the card: the card brings it into view when it does.
    if (row.action === 'explain' && Q.report && Q.report.awaitExplanation) Q.report.awaitExplanation();
    Q.post(command);
  }
  function pressed(e, reserved) {
    if (!e.isTrusted || e.defaultPrevented) return;
    var row = find(e, reserved);
    if (!row || (e.repeat && !row.repeat)) return;
    e.preventDefault();
    if (reserved) e.stopPropagation();
    // The address field is the chrome's own: no round trip through the browser.
    if (row.action === 'focus_address') return Q.sidebar.focusAddress(null, true);
    // A new tab's field takes the keys typed after its key at once, not when the browser answers.
    if ((row.action === 'new_tab' || row.action === 'new_private_tab') && Q.command && Q.command.startNewTab) Q.command.startNewTab();
    send(row);
  }
  // Reserved ones before any control sees the key; the others after every handler of the chrome had it.
  window.addEventListener('keydown', function (e) { pressed(e, true); }, true);
  window.addEventListener('keydown', function (e) { pressed(e, false); });

  // The browser's answers to the two address shortcuts, while no command bar takes them.
  Q.on('command.open', function (m) {
    if (Q.command) return;
    if (m.mode === 'new') Q.post({ cmd: 'tab.new' });
    Q.sidebar.focusAddress();
  });

  Q.on('boot', function () {
    Q.panels.register('shortcuts', { title: t('Keyboard shortcuts'), mount: mount, onOpen: function () { render(); } });
    Q.settings.addSection({ id: 'shortcuts', order: 70, title: 'Keyboard shortcuts', build: function () {
      var open = Q.el('button', { type: 'button', className: 'btn', textContent: t('Show all keyboard shortcuts') });
      open.addEventListener('click', function () { Q.panels.open('shortcuts'); });
      var hint = Q.el('p', { className: 'fine' });
      var say = function () {
        var key = Q.keys.label('shortcuts_sheet');
        hint.textContent = key ? tf(t('The sheet also opens with {0}.'), key) : '';
      };
      say();
      Q.on('init', say);
      return [open, hint];
    } });
  });
  Q.on('init', function () { render(); });

  Q.shortcuts = { render: render, find: find, listed: listed };
})();
