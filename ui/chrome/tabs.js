// The tab rail: the tabs of the strip with their icons and titles, the active tab marked, a close button
// each and a new-tab button; groups drawn as a coloured label above their tabs, and a tab's menu (right
// click) that groups and ungroups it; the address bar, Back and Forward follow the active tab.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; }, tf: function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); } };
  var t = I18n.t, tf = I18n.tf;
  var tabs = [], byId = null, active = null, groups = [], groupOf = new Map(), closeMenu = null, menuTab = null, canReopen = false;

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

  // The page's verdict beside the title: what the read chip tells of it (the gravest finding's score on
  // that finding's colour, "!" for an impersonation, a plain mark for a site the person marked as not so),
  // with the score's name as the badge's label. Nothing before a verdict, nor for a search-results or
  // skipped page (they carry no score).
  function badge(tab) {
    if (typeof tab.verdict !== 'string' || typeof tab.score !== 'number' || !isFinite(tab.score)) return null;
    var r = Q.report.reading({
      fuse: { verdict: tab.verdict, score: tab.score },
      report: { spoof: { warn: tab.spoof_warn === true, score: tab.spoof_score }, slop: { level: tab.slop_level, score: tab.slop_score } },
      corrections: tab.corrections
    });
    var label = Q.report.readingLabel(r);
    var node = Q.el('span', { className: 'tab-badge', title: label, 'aria-label': label }, [r.short]);
    node.dataset.verdict = r.concern === 'spoof' ? 'spoof' : r.verdict;
    node.dataset.concern = r.concern;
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
        tab.pinned ? Q.el('span', { className: 'tab-pin', title: t('Pinned tab'), 'aria-label': t('Pinned tab') }) : null,
        badge(tab), close]);
    node.dataset.tab = String(tab.id);
    node.setAttribute('aria-selected', String(tab.id === active));
    node.addEventListener('click', function () { if (!dragEnded()) Q.post({ cmd: 'tab.activate', tab: id }); });
    node.addEventListener('pointerdown', function (e) { startDrag(e, id, node); });
    node.addEventListener('auxclick', function (e) { if (e.button === 1) Q.post({ cmd: 'tab.close', tab: id }); });
    node.addEventListener('contextmenu', function (e) { e.preventDefault(); openMenu(tabById(id) || tab, node); });
    if (g) node.dataset.color = g.color;
    return node;
  }

  // What a row is built from; a row whose shape is the same is kept and `paint` brings it up to date.
  function itemShape(tab) {
    return [tab.favicon || null, tab.favicon ? '' : tab.host || '', !!tab.private,
      typeof tab.verdict === 'string' ? tab.verdict : null, typeof tab.score === 'number' ? tab.score : null, tab.spoof_warn === true,
      !!tab.pinned, tab.slop_level || null, typeof tab.slop_score === 'number' ? tab.slop_score : null,
      typeof tab.spoof_score === 'number' ? tab.spoof_score : null, JSON.stringify(tab.corrections || null)];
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
    node.tabIndex = 0;
    node.addEventListener('contextmenu', function (e) {
      e.preventDefault();
      openGroupMenu(groups.find(function (x) { return x.id === id; }) || g, node);
    });
    node.addEventListener('click', function () {
      if (dragEnded()) return;
      var now = groups.find(function (x) { return x.id === id; }) || g;
      Q.post({ cmd: 'group.collapse', group: id, collapsed: !now.collapsed });
    });
    return node;
  }

  // Dragging a tab: dropped on the upper or lower part of another row it moves before or after that tab
  // (into that tab's group, or out of its own beside an ungrouped one); on a row's middle it joins that
  // tab in a group; on a group's label it moves to the front of that group. Pinned and other tabs keep
  // to their own lists, as the core keeps them.
  var DRAG_START = 6, drag = null, dropShown = null, justDragged = false;
  function dragEnded() {
    var was = justDragged;
    justDragged = false;
    return was;
  }
  function markDrop(node, where) {
    if (dropShown && (dropShown.node !== node || dropShown.where !== where)) dropShown.node.classList.remove('drop-' + dropShown.where);
    dropShown = node ? { node: node, where: where } : null;
    if (node) node.classList.add('drop-' + where);
  }
  // Where a drop at (x, y) lands: the row or label under it and before, after or into.
  function dropAt(x, y) {
    var hit = document.elementFromPoint(x, y);
    var node = hit && hit.closest ? hit.closest('#sbTabs .tab-item, #sbTabs .tab-group-label') : null;
    if (!node || node === drag.node) return null;
    if (node.classList.contains('tab-group-label')) return { node: node, where: 'into', group: Number(node.dataset.group) };
    var target = tabById(Number(node.dataset.tab));
    if (!target) return null;
    var r = node.getBoundingClientRect(), part = (y - r.top) / (r.height || 1);
    var dragged = tabById(drag.id);
    var where = part < 0.3 ? 'before' : part > 0.7 ? 'after' : 'into';
    if (where === 'into' && (target.pinned || (dragged && dragged.pinned))) where = part < 0.5 ? 'before' : 'after';
    return { node: node, where: where, tab: target.id };
  }
  function dropCommand(at) {
    var dragged = tabById(drag.id);
    if (!dragged) return null;
    var list = tabs.filter(function (x) { return !!x.pinned === !!dragged.pinned; }).map(function (x) { return x.id; });
    var from = list.indexOf(dragged.id);
    function indexBefore(id, after) {
      var i = list.indexOf(id);
      if (i < 0) return dragged.pinned ? list.length : 0;
      if (after) i += 1;
      return from >= 0 && from < i ? i - 1 : i;
    }
    if (at.group !== undefined) {
      var g = groups.find(function (x) { return x.id === at.group; });
      if (!g || dragged.pinned) return null;
      var first = (g.tabs || []).filter(function (x) { return x !== dragged.id; })[0];
      return { cmd: 'tab.move', tab: dragged.id, index: first === undefined ? Math.max(from, 0) : indexBefore(first, false), group: g.id };
    }
    if (at.where === 'into') return { cmd: 'tab.combine', tab: dragged.id, with: at.tab };
    var command = { cmd: 'tab.move', tab: dragged.id, index: indexBefore(at.tab, at.where === 'after') };
    var target = tabById(at.tab);
    if (!dragged.pinned && target && !target.pinned) {
      var tg = groupOf.get(at.tab), own = groupOf.get(dragged.id);
      if (tg) command.group = tg.id;
      else if (own) command.group = null;
    }
    return command;
  }
  function startDrag(e, id, node) {
    if (e.button !== 0 || e.target.closest('.tab-close')) return;
    // No text selection starts under a pressed row: the press may become a drag.
    e.preventDefault();
    drag = { id: id, node: node, x: e.clientX, y: e.clientY, moving: false };
  }
  document.addEventListener('pointermove', function (e) {
    if (!drag) return;
    if (!drag.moving) {
      if (Math.abs(e.clientX - drag.x) + Math.abs(e.clientY - drag.y) < DRAG_START) return;
      drag.moving = true;
      drag.node.classList.add('dragging');
      document.documentElement.classList.add('tab-dragging');
    }
    var at = dropAt(e.clientX, e.clientY);
    markDrop(at ? at.node : null, at ? at.where : null);
  }, true);
  function endDrag(e, cancelled) {
    if (!drag) return;
    var was = drag;
    if (was.moving) {
      var at = cancelled ? null : dropAt(e.clientX, e.clientY);
      var command = at ? dropCommand(at) : null;
      markDrop(null);
      was.node.classList.remove('dragging');
      document.documentElement.classList.remove('tab-dragging');
      // The click that ends a drag is not a choice of the tab under it.
      justDragged = true;
      setTimeout(function () { justDragged = false; }, 0);
      if (command) Q.post(command);
    }
    drag = null;
  }
  document.addEventListener('pointerup', function (e) { endDrag(e, false); }, true);
  document.addEventListener('pointercancel', function (e) { endDrag(e, true); }, true);
  document.addEventListener('keydown', function (e) { if (drag && e.key === 'Escape') endDrag(e, true); }, true);

  function groupKey(g) { return JSON.stringify([g.name || '', g.color]); }

  // A menu beside `anchor`, closed by a choice, Escape or a press outside it. `fill` adds its entries
  // through `entry(text, command)`, a separator through `line()`, or other controls to the menu itself.
  function showMenu(anchor, forTab, fill) {
    if (closeMenu) closeMenu();
    menuTab = forTab;
    var menu = Q.el('div', { className: 'tab-menu', role: 'menu' });
    function entry(text, command, cls) {
      var b = Q.el('button', { type: 'button', className: 'tab-menu-item' + (cls ? ' ' + cls : ''), role: 'menuitem' }, [text]);
      if (command.cmd) b.dataset.cmd = command.cmd;
      b.addEventListener('click', function () { done(); Q.post(command); });
      menu.append(b);
    }
    function line() {
      if (menu.lastChild && !menu.lastChild.classList.contains('tab-menu-line')) menu.append(Q.el('div', { className: 'tab-menu-line', role: 'separator' }));
    }
    fill(menu, entry, line, function () { done(); });
    if (menu.lastChild && menu.lastChild.classList.contains('tab-menu-line')) menu.lastChild.remove();
    var shut = Q.popover.open(menu, anchor, { side: 'right', gap: 4 });
    function away(e) { if (!menu.contains(e.target)) done(); }
    function key(e) {
      if (e.key === 'Escape') done();
      else if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && menu.contains(document.activeElement)) {
        var items = Array.prototype.slice.call(menu.querySelectorAll('button,input'));
        var at = items.indexOf(document.activeElement);
        if (at < 0 || items[at].tagName === 'INPUT') return;
        e.preventDefault();
        var next = items[(at + (e.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length];
        if (next) next.focus();
      }
    }
    function done() {
      if (closeMenu !== done) return;
      document.removeEventListener('pointerdown', away, true);
      document.removeEventListener('keydown', key, true);
      shut();
      menu.remove();
      closeMenu = null;
    }
    document.addEventListener('pointerdown', away, true);
    document.addEventListener('keydown', key, true);
    closeMenu = done;
    var first = menu.querySelector('input,button');
    if (first) first.focus();
  }

  // The tab's menu: duplicating, grouping (into a new group or one that exists, or out of its group),
  // pinning, the pinned tab's own page, the page tools of the shown tab, and closing it or many at once.
  function openMenu(tab, anchor) {
    showMenu(anchor, tab.id, function (menu, entry, line) {
      var own = groupOf.get(tab.id);
      entry(t('Duplicate tab'), { cmd: 'tab.duplicate', tab: tab.id });
      line();
      if (!tab.pinned) {
        if (!own) entry(t('Add to new group'), { cmd: 'tab.group', tab: tab.id });
        groups.forEach(function (g) {
          if (!own || own.id !== g.id) entry(t('Add to group') + ' \u201c' + (g.name || t('Group')) + '\u201d', { cmd: 'tab.group', tab: tab.id, group: g.id });
        });
        if (own) entry(t('Remove from group'), { cmd: 'tab.ungroup', tab: tab.id });
      }
      line();
      entry(tab.pinned ? t('Unpin tab') : t('Pin tab'), { cmd: 'tab.pin', tab: tab.id, pinned: !tab.pinned });
      if (tab.pinned) {
        if (tab.off_pin) entry(t('Back to pinned page'), { cmd: 'tab.reset_pinned', tab: tab.id });
        entry(t('Remove pinned tab'), { cmd: 'tab.remove_pinned', tab: tab.id });
      }
      // The page tools act on the shown tab only.
      if (tab.id === active) {
        line();
        entry(t('Clean up page'), { cmd: 'page.clean' });
        entry(t('Restore page cleanup'), { cmd: 'page.restore' });
        entry(t('Mute or unmute tab'), { cmd: 'page.mute' });
      }
      line();
      entry(t('Close tab'), { cmd: 'tab.close', tab: tab.id });
      if (tabs.some(function (x) { return x.private; })) entry(t('Close private tabs'), { cmd: 'tab.close_private' });
      entry(t('Close all tabs'), { cmd: 'tab.close_all' });
      if (canReopen) entry(t('Reopen closed tab'), { cmd: 'tab.reopen_closed' });
    });
  }

  var COLOURS = [['grey', 'Grey'], ['blue', 'Blue'], ['red', 'Red'], ['yellow', 'Yellow'], ['green', 'Green'],
    ['pink', 'Pink'], ['purple', 'Purple'], ['cyan', 'Cyan'], ['orange', 'Orange']];

  // The group's menu: its name and colour, a new tab inside it, merging it into another group, ungrouping
  // its tabs and closing them.
  function openGroupMenu(g, anchor) {
    var id = g.id;
    showMenu(anchor, null, function (menu, entry, line, done) {
      var name = Q.el('input', { type: 'text', className: 'tab-group-name', value: g.name || '', maxLength: 60, spellcheck: false,
        placeholder: t('Group name'), 'aria-label': t('Group name') });
      var sent = g.name || '';
      function rename() {
        if (name.value === sent) return;
        sent = name.value;
        Q.post({ cmd: 'group.edit', group: id, name: name.value });
      }
      name.addEventListener('keydown', function (e) {
        if (e.key === 'Enter') { e.preventDefault(); rename(); done(); }
      });
      name.addEventListener('change', rename);
      menu.append(name);
      var swatches = Q.el('div', { className: 'tab-group-colours', role: 'group', 'aria-label': t('Group colour') });
      COLOURS.forEach(function (c) {
        var b = Q.el('button', { type: 'button', className: 'tab-group-colour', title: t(c[1]), 'aria-label': t(c[1]) });
        b.dataset.color = c[0];
        b.setAttribute('aria-pressed', String(g.color === c[0]));
        b.addEventListener('click', function () { rename(); done(); Q.post({ cmd: 'group.edit', group: id, color: c[0] }); });
        swatches.append(b);
      });
      menu.append(swatches);
      line();
      entry(t('New tab in group'), { cmd: 'group.new_tab', group: id });
      groups.forEach(function (other) {
        if (other.id !== id) entry(t('Merge into') + ' \u201c' + (other.name || t('Group')) + '\u201d', { cmd: 'group.merge', group: id, into: other.id });
      });
      line();
      entry(t('Ungroup'), { cmd: 'group.ungroup', group: id });
      entry(t('Close group'), { cmd: 'group.close', group: id });
    });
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
    // The page area's "type an address" card is for a new tab alone: a restored or resting tab's page is
    // about to be drawn there, and the card would flash under it.
    var area = Q.$('viewport');
    if (area) area.classList.toggle('shows-start', !!current && !current.url);
  }

  function setGroups(list) {
    groups = Array.isArray(list) ? list : [];
    groupOf = new Map();
    groups.forEach(function (g) { (g.tabs || []).forEach(function (id) { groupOf.set(id, g); }); });
  }

  function setTabs(list, activeId) {
    tabs = Array.isArray(list) ? list : [];
    byId = null;
    if (closeMenu && menuTab !== null && !tabById(menuTab)) closeMenu();
    active = activeId === undefined ? null : activeId;
    Q.state.activeTab = active;
    render();
  }

  Q.on('init', function (m) { if (m.tabs) { canReopen = m.tabs.can_reopen === true; setGroups(m.tabs.groups); setTabs(m.tabs.tabs, m.tabs.active); } });
  Q.on('tabs', function (m) { canReopen = m.can_reopen === true; setGroups(m.groups); setTabs(m.tabs, m.active); });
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
