// The recent-tabs switcher (panel "recent-tabs", Shift+Ctrl+A): the open tabs most recently used first,
// the previous tab chosen. Typing filters; Down goes from the field into the list, which keeps its choice;
// Enter in either switches to the chosen tab.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.recentTabs) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  var el = Q.el;

  var tabs = new Map(), strip = [], given = null, recent = [], activeTab = null;
  var field, list, status, shown = [], chosen = -1;

  // The strip is read into `tabs` and `strip` when the switcher needs them, not with every strip.
  function known() {
    if (!given) return tabs;
    tabs = new Map();
    strip = [];
    given.forEach(function (x) { if (x && typeof x.id === 'number') { tabs.set(x.id, x); strip.push(x.id); } });
    given = null;
    return tabs;
  }
  function take(m) {
    if (!m || !Array.isArray(m.tabs)) return;
    given = m.tabs;
    if (Array.isArray(m.recent)) recent = m.recent.filter(function (id) { return typeof id === 'number'; });
    activeTab = typeof m.active === 'number' ? m.active : null;
    if (Q.panels.current() === 'recent-tabs') render(false);
  }
  Q.on('init', function (m) { if (m.tabs) take(m.tabs); });
  Q.on('tabs', take);
  Q.on('tab', function (m) {
    if (m.tab && typeof m.tab.id === 'number' && known().has(m.tab.id)) tabs.set(m.tab.id, Object.assign({}, tabs.get(m.tab.id), m.tab));
  });

  // Every open tab once: those in "recent" in its order, then any other in strip order.
  function ordered() {
    known();
    var seen = new Set(), out = [];
    recent.concat(strip).forEach(function (id) { if (tabs.has(id) && !seen.has(id)) { seen.add(id); out.push(tabs.get(id)); } });
    return out;
  }
  function hostOf(url) { try { return new URL(url).hostname; } catch (e) { return ''; } }
  function label(tab) { return tab.title || (tab.url ? Q.displayUrl(tab.url) : t('New tab')); }

  function render(keepChoice) {
    var before = shown[chosen];
    var w = field.value.toLowerCase().split(/\s+/u).filter(Boolean);
    shown = ordered().filter(function (x) {
      var text = (String(x.title || '') + ' ' + String(x.url || '')).toLowerCase();
      return w.every(function (word) { return text.indexOf(word) !== -1; });
    });
    chosen = keepChoice && before ? shown.indexOf(before) : -1;
    if (chosen === -1) {
      chosen = shown.findIndex(function (x) { return x.id !== activeTab; });
      if (chosen === -1) chosen = shown.length ? 0 : -1;
    }
    list.replaceChildren();
    shown.forEach(function (x, i) {
      var host = hostOf(x.url || '');
      var icon = x.favicon ? el('img', { className: 'rt-icon', src: x.favicon, alt: '' })
        : el('span', { className: 'rt-icon rt-initial', textContent: Q.hostInitial(host) });
      icon.setAttribute('aria-hidden', 'true');
      var title = el('span', { className: 'rt-title', textContent: label(x) });
      title.dir = 'auto';
      var sub = el('span', { className: 'rt-host', textContent: host ? Q.displayHost(host) : '' });
      sub.dir = 'ltr';
      var row = el('div', { className: 'rt-row', role: 'option', id: 'rt-' + x.id },
        [icon, el('span', { className: 'rt-text' }, [title, sub]),
          x.private ? el('span', { className: 'rt-private', textContent: t('Private') }) : null,
          x.id === activeTab ? el('span', { className: 'rt-current', textContent: t('Current tab') }) : null]);
      row.setAttribute('aria-selected', String(i === chosen));
      row.addEventListener('click', function () { chosen = i; go(); });
      list.append(row);
    });
    status.hidden = shown.length > 0;
    status.textContent = tabs.size ? t('No open tab matches.') : t('No tabs are open.');
    mark();
  }
  function mark() {
    Array.prototype.forEach.call(list.children, function (n, i) { n.setAttribute('aria-selected', String(i === chosen)); });
    var n = list.children[chosen];
    if (n) { list.setAttribute('aria-activedescendant', n.id); n.scrollIntoView({ block: 'nearest' }); }
    else list.removeAttribute('aria-activedescendant');
  }
  function go() {
    var x = shown[chosen];
    if (!x) return;
    Q.panels.close();
    Q.post({ cmd: 'tab.activate', tab: x.id });
  }
  function keys(e) {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    var inList = e.currentTarget === list;
    if (e.key === 'Enter') { e.preventDefault(); go(); return; }
    if (e.key === 'ArrowDown' && !inList) { e.preventDefault(); if (shown.length) list.focus(); return; }
    var to = -1;
    if (inList && e.key === 'ArrowDown') to = Math.min(shown.length - 1, chosen + 1);
    else if (inList && e.key === 'ArrowUp') { if (chosen <= 0) { e.preventDefault(); field.focus(); return; } to = chosen - 1; }
    else if (inList && e.key === 'Home') to = 0;
    else if (inList && e.key === 'End') to = shown.length - 1;
    if (to === -1) return;
    e.preventDefault();
    chosen = to;
    mark();
  }

  function mount(block) {
    field = el('input', { type: 'search', className: 'lib-search', id: 'recentTabsFilter', placeholder: t('Filter tabs'), autocomplete: 'off', spellcheck: false });
    field.setAttribute('aria-label', t('Filter tabs'));
    field.setAttribute('aria-controls', 'recentTabsList');
    field.addEventListener('input', function () { render(false); });
    field.addEventListener('keydown', keys);
    list = el('div', { className: 'rt-list', id: 'recentTabsList', role: 'listbox', tabIndex: 0 });
    list.setAttribute('aria-label', t('Recent tabs'));
    list.addEventListener('keydown', keys);
    status = el('p', { className: 'fine', hidden: true });
    status.setAttribute('role', 'status');
    block.className = 'recent-tabs';
    block.append(field, status, list);
  }

  Q.on('boot', function () {
    Q.panels.register('recent-tabs', { title: t('Recent tabs'), mount: mount,
      onOpen: function () { field.value = ''; render(false); field.focus({ preventScroll: true }); return true; } });
  });
  Q.recentTabs = { ordered: function () { return ordered().map(function (x) { return x.id; }); } };
})();
