// The tab rail: the tabs of the strip with their icons and titles, the active tab marked, a close button
// each and a new-tab button; groups drawn as a coloured label above their tabs, and a tab's menu (right
// click) that groups and ungroups it; the address bar, Back and Forward follow the active tab.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; }, tf: function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); } };
  var t = I18n.t, tf = I18n.tf;
  var tabs = [], byId = null, active = null, groups = [], groupOf = new Map(), closeMenu = null, menuTab = null;

  // The strip's tabs by id, made when first asked for after a new strip: most strips never need it.
  function tabById(id) {
    if (!byId) byId = new Map(tabs.map(function (x) { return [x.id, x]; }));
    return byId.get(id);
  }

  function root() { return Q.$('sbTabs'); }

  function label(tab) {
    if (tab.title) return tab.title;
    if (tab.host) return tab.host;
    return t('New tab');
  }

  // The page's verdict beside the title: its score on the verdict's colour. Nothing before a verdict, nor
  // for a search-results or skipped page (they carry no score).
  // A page that impersonates a brand warns of that first, whatever its AI-built score.
  function badge(tab) {
    if (typeof tab.verdict !== 'string' || typeof tab.score !== 'number' || !isFinite(tab.score)) return null;
    var spoof = tab.spoof_warn === true;
    var node = Q.el('span', { className: 'tab-badge' }, [spoof ? '!' : String(Math.round(tab.score))]);
    node.dataset.verdict = spoof ? 'spoof' : tab.verdict;
    node.title = spoof ? t('Likely impersonation') : tf('Score {0} of 100', Math.round(tab.score));
    return node;
  }

  function rowClass(tab, g) {
    return 'tab-item' + (tab.id === active ? ' active' : '') + (tab.loading ? ' loading' : '') +
      (tab.discarded ? ' discarded' : '') + (tab.private ? ' private' : '') + (g ? ' grouped' : '');
  }

  // A row's listeners look its tab up when they fire: a row is kept while its tab's other fields change.
  function item(tab) {
    var id = tab.id;
    var icon = tab.favicon
      ? Q.el('img', { className: 'tab-icon', src: tab.favicon, alt: '' })
      : Q.el('span', { className: 'tab-icon tab-initial' }, [Q.hostInitial ? Q.hostInitial(tab.host || '') : '']);
    var close = Q.el('button', { className: 'tab-close', type: 'button', title: t('Close tab'), 'aria-label': t('Close tab') }, ['\u00d7']);
    close.addEventListener('click', function (e) { e.stopPropagation(); Q.post({ cmd: 'tab.close', tab: id }); });
    var g = groupOf.get(tab.id);
    var node = Q.el('div', { className: rowClass(tab, g), role: 'tab', title: label(tab), tabIndex: 0 },
      // dir auto: a title in another script than the interface is cut at its own end, not its start.
      [icon, Q.el('span', { className: 'tab-title', dir: 'auto' }, [label(tab)]),
        tab.private ? Q.el('span', { className: 'tab-private', title: t('Private tab'), 'aria-label': t('Private tab') }, ['\u25d1']) : null,
        badge(tab), close]);
    node.dataset.tab = String(tab.id);
    node.setAttribute('aria-selected', String(tab.id === active));
    node.addEventListener('click', function () { Q.post({ cmd: 'tab.activate', tab: id }); });
    node.addEventListener('auxclick', function (e) { if (e.button === 1) Q.post({ cmd: 'tab.close', tab: id }); });
    node.addEventListener('contextmenu', function (e) { e.preventDefault(); openMenu(tabById(id) || tab, node); });
    if (g) node.dataset.color = g.color;
    return node;
  }

  // What a row is built from; a row whose shape is the same is kept and `paint` brings it up to date.
  function itemShape(tab) {
    return [tab.favicon || null, tab.favicon ? '' : tab.host || '', !!tab.private,
      typeof tab.verdict === 'string' ? tab.verdict : null, typeof tab.score === 'number' ? tab.score : null, tab.spoof_warn === true];
  }
  function sameShape(a, b) {
    for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  // The fields a kept row changes in place: its classes, selection, title and group colour. They are
  // compared with what was last written, not read back from the row, and only a changed one is written:
  // a strip of hundreds of tabs then costs the rows that changed, not a look at every row.
  function painted(tab) {
    var g = groupOf.get(tab.id);
    return { cls: rowClass(tab, g), selected: String(tab.id === active), text: label(tab), color: g ? g.color : undefined };
  }
  function paint(row, tab) {
    var node = row.node, was = row.painted, now = painted(tab);
    if (was.cls !== now.cls) node.className = now.cls;
    if (was.selected !== now.selected) node.setAttribute('aria-selected', now.selected);
    if (was.text !== now.text) {
      node.title = now.text;
      var title = node.querySelector('.tab-title');
      if (title) title.textContent = now.text;
    }
    if (was.color !== now.color) {
      if (now.color === undefined) delete node.dataset.color;
      else node.dataset.color = now.color;
    }
    row.painted = now;
  }

  function groupLabel(g) {
    var id = g.id;
    var node = Q.el('div', { className: 'tab-group-label', title: g.name || t('Group') }, [g.name || t('Group')]);
    node.dataset.group = String(g.id);
    node.dataset.color = g.color;
    node.addEventListener('click', function () {
      var now = groups.find(function (x) { return x.id === id; }) || g;
      Q.post({ cmd: 'group.collapse', group: id, collapsed: !now.collapsed });
    });
    return node;
  }

  function groupKey(g) { return JSON.stringify([g.name || '', g.color]); }

  // The tab's menu: into a new group or one that exists, or out of its group. Pinned tabs stay ungrouped.
  function openMenu(tab, anchor) {
    if (closeMenu) closeMenu();
    menuTab = tab.id;
    var own = groupOf.get(tab.id);
    var menu = Q.el('div', { className: 'tab-menu', role: 'menu' });
    function entry(text, command) {
      var b = Q.el('button', { type: 'button', className: 'tab-menu-item', role: 'menuitem' }, [text]);
      b.addEventListener('click', function () { done(); Q.post(command); });
      menu.append(b);
    }
    if (!tab.pinned) {
      if (!own) entry(t('Add to new group'), { cmd: 'tab.group', tab: tab.id });
      groups.forEach(function (g) {
        if (!own || own.id !== g.id) entry(t('Add to group') + ' \u201c' + (g.name || t('Group')) + '\u201d', { cmd: 'tab.group', tab: tab.id, group: g.id });
      });
      if (own) entry(t('Remove from group'), { cmd: 'tab.ungroup', tab: tab.id });
    }
    entry(tab.pinned ? t('Unpin tab') : t('Pin tab'), { cmd: 'tab.pin', tab: tab.id, pinned: !tab.pinned });
    entry(t('Close tab'), { cmd: 'tab.close', tab: tab.id });
    var shut = Q.popover.open(menu, anchor, { side: 'right', gap: 4 });
    function away(e) { if (!menu.contains(e.target)) done(); }
    function key(e) { if (e.key === 'Escape') done(); }
    function done() {
      document.removeEventListener('pointerdown', away, true);
      document.removeEventListener('keydown', key, true);
      shut();
      menu.remove();
      closeMenu = null;
    }
    document.addEventListener('pointerdown', away, true);
    document.addEventListener('keydown', key, true);
    closeMenu = done;
    var first = menu.querySelector('button');
    if (first) first.focus();
  }

  // The rail's rows by tab and its group labels by group, each with the key it was built from: a new strip
  // changes kept rows in place, builds only those whose shape changed and moves the rest, so a strip of
  // hundreds of tabs costs a few changed nodes.
  var rows = new Map(), labels = new Map(), addButton = null, placed = [];

  function kept(cache, id, key, build) {
    var had = cache.get(id);
    if (had && had.key === key) return had.node;
    var node = build();
    cache.set(id, { key: key, node: node });
    return node;
  }

  function newTabButton() {
    if (addButton) return addButton;
    addButton = Q.el('button', { className: 'tab-new', type: 'button', title: t('New tab'), 'aria-label': t('New tab') }, ['+']);
    addButton.addEventListener('click', function () { Q.post({ cmd: 'tab.new' }); });
    return addButton;
  }

  // Puts `nodes` in `r` in their order, leaving in place those already there; the same nodes in the same
  // order as last time (a strip whose order did not change) touch nothing.
  function place(r, nodes) {
    if (nodes.length === placed.length && nodes.every(function (n, i) { return n === placed[i]; })) return;
    placed = nodes;
    var wanted = new Set(nodes);
    Array.prototype.slice.call(r.childNodes).forEach(function (n) { if (!wanted.has(n)) r.removeChild(n); });
    var at = r.firstChild;
    nodes.forEach(function (n) {
      if (at === n) at = at.nextSibling;
      else r.insertBefore(n, at);
    });
  }

  function render() {
    var r = root();
    if (!r) return;
    if (r.hidden) r.hidden = false;
    var nodes = [], labelled = new Set(), shownTabs = new Set(), current = null;
    tabs.forEach(function (tab) {
      if (tab.id === active) current = tab;
      var g = groupOf.get(tab.id);
      if (g && !labelled.has(g.id)) {
        labelled.add(g.id);
        nodes.push(kept(labels, g.id, groupKey(g), function () { return groupLabel(g); }));
      }
      if (!g || !g.collapsed || tab.id === active) {
        shownTabs.add(tab.id);
        var had = rows.get(tab.id), shape = itemShape(tab);
        if (had && sameShape(had.key, shape)) {
          paint(had, tab);
          nodes.push(had.node);
        } else {
          var row = { key: shape, node: item(tab), painted: painted(tab) };
          rows.set(tab.id, row);
          nodes.push(row.node);
        }
      }
    });
    rows.forEach(function (v, id) { if (!shownTabs.has(id)) rows.delete(id); });
    labels.forEach(function (v, id) { if (!labelled.has(id)) labels.delete(id); });
    nodes.push(newTabButton());
    place(r, nodes);
    Q.sidebar.showUrl(current && current.url ? current.url : null);
  }

  function setGroups(list) {
    groups = Array.isArray(list) ? list : [];
    groupOf = new Map();
    groups.forEach(function (g) { (g.tabs || []).forEach(function (id) { groupOf.set(id, g); }); });
  }

  function setTabs(list, activeId) {
    tabs = Array.isArray(list) ? list : [];
    byId = null;
    if (closeMenu && !tabById(menuTab)) closeMenu();
    active = activeId === undefined ? null : activeId;
    Q.state.activeTab = active;
    render();
  }

  Q.on('init', function (m) { if (m.tabs) { setGroups(m.tabs.groups); setTabs(m.tabs.tabs, m.tabs.active); } });
  Q.on('tabs', function (m) { setGroups(m.groups); setTabs(m.tabs, m.active); });
  Q.on('tab', function (m) {
    if (!m.tab || !tabById(m.tab.id)) return;
    var i = tabs.findIndex(function (x) { return x.id === m.tab.id; });
    tabs[i] = m.tab;
    byId.set(m.tab.id, m.tab);
    render();
  });
  Q.on('nav', function (m) {
    if (m.tab !== active) return;
    var b = Q.$('back'), f = Q.$('forward');
    if (b) b.disabled = !m.can_back;
    if (f) f.disabled = !m.can_forward;
  });
  Q.on('loading', function (m) { if (m.tab === active && m.url) Q.sidebar.showUrl(m.url); });
  Q.on('loaded', function (m) { if (m.tab === active && m.url) Q.sidebar.showUrl(m.url); });

  // The tab style chosen by hand: titles beside the icons, or the icons alone. While a canvas appearance
  // sets the style it wins; a choice made here gives that field back to the user ("canvas.tabs.manual").
  var STYLES = [['labels', 'With titles'], ['compact', 'Compact']];
  function styleInEffect() {
    var root = document.documentElement;
    return root.dataset.canvasTabs || root.dataset.tabStyle || 'labels';
  }
  function styleRows() {
    var group = Q.el('div', { className: 'tab-style-choices', role: 'radiogroup' });
    group.setAttribute('aria-label', t('Tabs'));
    var inputs = STYLES.map(function (st) {
      var input = Q.el('input', { type: 'radio', name: 'quorvel-tab-style', id: 'tab-style-' + st[0], value: st[0] });
      input.addEventListener('change', function () {
        if (!input.checked) return;
        if (st[0] === 'labels') delete document.documentElement.dataset.tabStyle;
        else document.documentElement.dataset.tabStyle = st[0];
        Q.emit('canvas.tabs.manual', st[0]);
      });
      group.append(Q.el('label', { className: 'tab-style-choice' }, [input, Q.el('span', { textContent: t(st[1]) })]));
      return input;
    });
    function sync() {
      var v = styleInEffect();
      inputs.forEach(function (i) { i.checked = i.value === v; });
    }
    Q.on('canvas.tabs', sync);
    sync();
    return [Q.el('div', { className: 'set-row' }, [group])];
  }
  Q.settings.addSection({ id: 'tabs', order: 13, title: 'Tabs', build: styleRows });
})();
