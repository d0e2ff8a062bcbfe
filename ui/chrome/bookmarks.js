// Bookmarks in the chrome: the star in the address field with its edit pop-over (name, folder, Remove,
// Done), and the Library's Bookmarks tab: the whole tree as one virtualised list with a filter, new
// folders, renaming, moving (drag or Move to…), deleting and Export…. The page keeps a copy of the tree
// from each "bookmarks" message: which address is bookmarked (the first url node in depth-first order,
// compared byte for byte, as the browser names "current_id"), each node's parent and the folders to move
// into. A toggle only ever adds: a bookmarked page's star opens the pop-over, where Remove is the way out.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.bookmarks) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t, td = I18n.td || t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };
  var TITLE_MAX = 512;     // characters the browser accepts in a bookmark or folder name
  var LAST = 4294967295;   // an index past every folder's end: the browser places the bookmark last
  var ROOTS = { favorites: 'Favorites', other: 'Bookmarks' };

  // ---- the page's copy of the tree ----
  var tree = null, unavailable = null;
  var nodes = new Map(), parents = new Map(), byUrl = new Map();
  var listeners = [];

  // Indexes the tree without recursion (a deep folder chain stays on the heap): ids to nodes and parents,
  // and each url to its first node in depth-first pre-order.
  function index(root) {
    nodes = new Map(); parents = new Map(); byUrl = new Map();
    if (!root || typeof root !== 'object') return;
    var stack = [root];
    while (stack.length) {
      var n = stack.pop();
      if (!n || typeof n.id !== 'string') continue;
      nodes.set(n.id, n);
      if (n.kind === 'url' && typeof n.url === 'string' && !byUrl.has(n.url)) byUrl.set(n.url, n.id);
      var kids = Array.isArray(n.children) ? n.children : [];
      for (var i = kids.length - 1; i >= 0; i--) {
        if (kids[i] && typeof kids[i].id === 'string') parents.set(kids[i].id, n.id);
        stack.push(kids[i]);
      }
    }
  }
  function titleOf(node) {
    if (!node) return '';
    if (ROOTS[node.id] && parents.get(node.id) === 'root') return t(ROOTS[node.id]);
    return node.title || '';
  }
  function isRoot(id) { return id === 'root' || ((id === 'favorites' || id === 'other') && parents.get(id) === 'root'); }
  // Every folder under the two top-level ones, in tree order, with its depth (1 for those two).
  function folders() {
    var out = [], root = nodes.get('root');
    if (!root) return out;
    var stack = (root.children || []).slice().reverse().map(function (n) { return [n, 1]; });
    while (stack.length) {
      var top = stack.pop(), n = top[0];
      if (!n || n.kind !== 'folder') continue;
      out.push({ node: n, depth: top[1] });
      var kids = Array.isArray(n.children) ? n.children : [];
      for (var i = kids.length - 1; i >= 0; i--) stack.push([kids[i], top[1] + 1]);
    }
    return out;
  }
  function childCount(id) {
    var n = nodes.get(id);
    return n && Array.isArray(n.children) ? n.children.length : 0;
  }

  // ---- the star ----
  var star = null, starredId = null, editClose = null;

  function currentUrl() { return typeof Q.state.url === 'string' ? Q.state.url : null; }
  function webAddress(url) { return typeof url === 'string' && /^https?:\/\//i.test(url); }
  function drawStar() {
    if (!star) return;
    var url = currentUrl();
    var hidden = !webAddress(url);
    if (star.hidden !== hidden) star.hidden = hidden;
    var on = starredId !== null && nodes.has(starredId);
    if (star.getAttribute('aria-pressed') !== String(on)) star.setAttribute('aria-pressed', String(on));
    var label = on ? t('Edit this bookmark') : t('Bookmark this page');
    if (star.getAttribute('aria-label') !== label) star.setAttribute('aria-label', label);
    if (star.title !== label) star.title = label;
  }
  function followPage() {
    var url = currentUrl();
    var id = url !== null && byUrl.has(url) ? byUrl.get(url) : null;
    if (id !== starredId && editClose) editClose(false);
    starredId = id;
    drawStar();
  }

  function starGlyph() {
    var ns = 'http://www.w3.org/2000/svg';
    var svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('width', '16'); svg.setAttribute('height', '16'); svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    var p = document.createElementNS(ns, 'path');
    p.setAttribute('d', 'M12 2.8l2.8 5.9 6.4.8-4.7 4.5 1.2 6.4L12 17.3l-5.7 3.1 1.2-6.4-4.7-4.5 6.4-.8z');
    p.setAttribute('stroke-linejoin', 'round');
    svg.append(p);
    return svg;
  }

  // The edit pop-over under the star: name, folder, Remove and Done. Done (Enter, or a click outside)
  // sends what changed; Escape closes without sending.
  function openEditor(id, created) {
    if (editClose) editClose(false);
    var node = nodes.get(id);
    if (!node || !star || star.hidden) return;
    var box = Q.el('div', { className: 'bm-edit', id: 'bookmarkEditor', role: 'dialog' });
    var heading = Q.el('h2', { id: 'bookmarkEditorTitle', className: 'bm-edit-title', tabIndex: -1,
      textContent: created ? t('Bookmark added') : t('Edit bookmark') });
    box.setAttribute('aria-labelledby', heading.id);
    var name = Q.el('input', { id: 'bookmarkName', type: 'text', value: node.title || '', maxLength: TITLE_MAX,
      autocomplete: 'off', spellcheck: false });
    var folder = Q.el('select', { id: 'bookmarkFolder' });
    var parent = parents.get(id);
    folders().forEach(function (f) {
      var o = Q.el('option', { value: f.node.id, textContent: '\u2003'.repeat(f.depth - 1) + titleOf(f.node) });
      if (f.node.id === parent) o.selected = true;
      folder.append(o);
    });
    var remove = Q.el('button', { type: 'button', className: 'btn', id: 'bookmarkRemove', textContent: t('Remove') });
    var done = Q.el('button', { type: 'button', className: 'btn primary', id: 'bookmarkDone', textContent: t('Done') });
    box.append(heading,
      Q.el('label', { className: 'bm-edit-field', htmlFor: name.id }, [Q.el('span', { textContent: t('Name') })]), name,
      Q.el('label', { className: 'bm-edit-field', htmlFor: folder.id }, [Q.el('span', { textContent: t('Folder') })]), folder,
      Q.el('div', { className: 'bm-edit-actions' }, [remove, done]));

    var shut = Q.popover.open(box, star, { align: 'end' });
    var finished = false;
    function apply() {
      if (!nodes.has(id)) return;
      var title = name.value.trim();
      if (title !== (node.title || '')) Q.post({ cmd: 'bookmarks.rename', id: id, title: title });
      if (folder.value && folder.value !== parents.get(id))
        Q.post({ cmd: 'bookmarks.move', id: id, parent: folder.value, index: Math.min(LAST, childCount(folder.value)) });
    }
    function close(send, refocus) {
      if (finished) return;
      finished = true;
      editClose = null;
      if (send) apply();
      document.removeEventListener('pointerdown', outside, true);
      shut();
      box.remove();
      star.setAttribute('aria-expanded', 'false');
      if (refocus) (star.hidden ? Q.$('address') : star).focus({ preventScroll: true });
    }
    function outside(e) { if (!box.contains(e.target) && !star.contains(e.target)) close(true, false); }
    box.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); close(false, true); }
      else if (e.key === 'Enter' && e.target === name) { e.preventDefault(); close(true, true); }
    });
    done.addEventListener('click', function () { close(true, true); });
    remove.addEventListener('click', function () {
      close(false, false);
      Q.post({ cmd: 'bookmarks.remove', id: id });
      // Shown at once; the browser's answer carries the tree that holds.
      if (starredId === id) { starredId = null; drawStar(); }
      star.focus({ preventScroll: true });
      Q.announce(t('Bookmark removed'));
    });
    document.addEventListener('pointerdown', outside, true);
    star.setAttribute('aria-expanded', 'true');
    editClose = function (send) { close(send, false); };
    name.focus();
    name.select();
  }

  function starClicked() {
    if (editClose) { editClose(true); return; }
    if (starredId !== null && nodes.has(starredId)) openEditor(starredId, false);
    else Q.post({ cmd: 'bookmarks.toggle_current' });
  }

  // ---- messages ----
  Q.on('bookmarks', function (m) {
    if (m.tree && typeof m.tree === 'object') {
      tree = m.tree;
      unavailable = null;
    } else {
      tree = null;
      unavailable = typeof m.unavailable === 'string' ? m.unavailable : t("Couldn't read your bookmarks.");
    }
    index(tree);
    var url = currentUrl();
    if (url !== null && m.current_url === url) starredId = typeof m.current_id === 'string' ? m.current_id : null;
    else starredId = url !== null && byUrl.has(url) ? byUrl.get(url) : null;
    if (editClose && (starredId === null || !nodes.has(starredId))) editClose(false);
    drawStar();
    listeners.forEach(function (fn) { try { fn(m); } catch (e) { console.error(e); } });
  });
  Q.on('bookmarks.saved', function (m) {
    if (typeof m.id !== 'string') return;
    if (m.url === currentUrl() || m.url === undefined) starredId = m.id;
    drawStar();
    if (starredId === m.id) openEditor(m.id, m.created === true);
  });
  ['init', 'tabs', 'tab', 'loading', 'loaded'].forEach(function (type) { Q.on(type, followPage); });

  Q.on('boot', function () {
    var form = Q.$('addressForm');
    if (!form || Q.$('bookmarkStar')) return;
    star = Q.el('button', { id: 'bookmarkStar', type: 'button', className: 'star-btn', hidden: true }, [starGlyph()]);
    star.setAttribute('aria-haspopup', 'dialog');
    star.setAttribute('aria-expanded', 'false');
    star.addEventListener('click', starClicked);
    form.insertBefore(star, Q.$('readChip'));
    drawStar();
  });

  // ---- Library, Bookmarks: the whole tree as one virtualised list of rows ----
  // Rows are filled in the frame of each scroll, so a few past each edge are enough to cover what the
  // engine shows before the script has run.
  var ROW = 28, OVERSCAN = 3, REQ_MAX = 4294967295;
  var lib = null;            // the pane's parts once mounted
  var expanded = new Set(['favorites', 'other']);
  var rows = [], rowAt = new Map(), cursor = null, cursorIndex = 0;
  var renaming = null;       // {id, input}
  var folderReq = 0, pendingFolder = null, treeAsked = false, drag = null;

  function isFolder(n) { return n && n.kind === 'folder'; }
  function kidsOf(n) { return n && Array.isArray(n.children) ? n.children : []; }
  // The rows on screen: the tree in depth-first order through the open folders, or with filter words every
  // bookmark and folder whose name or address holds them, in tree order.
  function flatten() {
    rows = [];
    rowAt = new Map();
    var root = nodes.get('root');
    if (!root) return;
    var words = lib ? lib.filter.value.trim().toLowerCase() : '';
    var stack = [], i;
    var top = kidsOf(root);
    for (i = top.length - 1; i >= 0; i--) stack.push([top[i], 1, i + 1, top.length]);
    while (stack.length) {
      var e = stack.pop(), n = e[0];
      if (!n || typeof n.id !== 'string') continue;
      var kids = kidsOf(n);
      if (words) {
        var text = ((n.title || '') + ' ' + (n.url || '')).toLowerCase();
        if (!isRoot(n.id) && n.kind !== 'separator' && text.indexOf(words) !== -1) rows.push({ node: n, depth: 1 });
        for (i = kids.length - 1; i >= 0; i--) stack.push([kids[i], 1, 0, 0]);
        continue;
      }
      rows.push({ node: n, depth: e[1], pos: e[2], size: e[3] });
      if (isFolder(n) && expanded.has(n.id))
        for (i = kids.length - 1; i >= 0; i--) stack.push([kids[i], e[1] + 1, i + 1, kids.length]);
    }
    if (words) rows.forEach(function (r, k) { r.pos = k + 1; r.size = rows.length; });
    rows.forEach(function (r, k) { rowAt.set(r.node.id, k); });
  }
  function rowId(id) { return 'bm-row-' + id; }
  // What a url row shows that takes parsing: its address for display and its host's initial, worked out
  // once per node of the tree in hand (a scroll shows each row many times).
  var shown = new WeakMap();
  function urlParts(n) {
    var p = shown.get(n);
    if (!p) {
      var host = '';
      try { host = new URL(n.url).hostname; } catch (e) { host = ''; }
      p = { display: n.url ? Q.displayUrl(n.url) : '', initial: Q.hostInitial(host) || '\u2022' };
      shown.set(n, p);
    }
    return p;
  }

  // The rows in the document are a fixed set of slots, each filled with the row at its place: a scroll
  // changes their texts and attributes and makes no new elements, so the engine styles nothing anew and
  // lays out only the texts that changed. Each slot keeps what it shows, and a value is written only when
  // it differs.
  function slot() {
    var el = document.createElement('div');
    el.className = 'bm-row';
    el.setAttribute('role', 'treeitem');
    var twisty = document.createElement('span');
    twisty.className = 'bm-twisty';
    twisty.setAttribute('aria-hidden', 'true');
    var title = document.createElement('span');
    var url = document.createElement('span');
    url.className = 'bm-url';
    url.append('');
    el.append(twisty, document.createElement('span'), title, url);
    return { el: el, twisty: twisty, icon: el.children[1], title: title, url: url, text: document.createTextNode(''), v: {} };
  }
  function put(s, key, value, write) {
    if (s.v[key] === value) return;
    s.v[key] = value;
    write(value);
  }
  function attr(s, name, value) {
    put(s, name, value, function (v) { if (v === null) s.el.removeAttribute(name); else s.el.setAttribute(name, v); });
  }
  function iconFor(s, n) {
    var want, cls, text = '', src = '';
    if (isFolder(n)) { want = 'SPAN'; cls = 'bm-icon bm-folder'; }
    else if (n.kind === 'separator') { want = 'SPAN'; cls = 'bm-icon'; }
    else if (typeof n.favicon === 'string' && n.favicon.indexOf('data:image/') === 0) { want = 'IMG'; cls = 'bm-icon'; src = n.favicon; }
    else { want = 'SPAN'; cls = 'bm-icon bm-initial'; text = urlParts(n).initial; }
    if (s.icon.tagName !== want) {
      var icon = document.createElement(want);
      if (want === 'IMG') icon.alt = ''; else icon.setAttribute('aria-hidden', 'true');
      s.icon.replaceWith(icon);
      s.icon = icon;
      s.v.iconClass = s.v.iconText = s.v.iconSrc = undefined;
    }
    put(s, 'iconClass', cls, function (v) { s.icon.className = v; });
    if (want === 'IMG') put(s, 'iconSrc', src, function (v) { s.icon.src = v; });
    else put(s, 'iconText', text, function (v) { s.icon.textContent = v; });
  }
  function fill(s, r, index, filtering) {
    var n = r.node;
    if (s.v.node !== n) {
      s.v.node = n;
      s.el.classList.remove('drop-into', 'drop-before', 'drop-after');
    }
    attr(s, 'id', rowId(n.id));
    put(s, 'dataId', n.id, function (v) { s.el.dataset.id = v; });
    put(s, 'dataIndex', String(index), function (v) { s.el.dataset.index = v; });
    put(s, 'dataKind', n.kind, function (v) { s.el.dataset.kind = v; });
    put(s, 'indent', (6 + (r.depth - 1) * 16) + 'px', function (v) { s.el.style.paddingInlineStart = v; });
    attr(s, 'aria-level', String(r.depth));
    attr(s, 'aria-setsize', String(r.size));
    attr(s, 'aria-posinset', String(r.pos));
    attr(s, 'aria-selected', String(n.id === cursor));
    var folder = isFolder(n) && !filtering;
    attr(s, 'aria-expanded', folder ? String(expanded.has(n.id)) : null);
    put(s, 'twisty', folder && kidsOf(n).length ? '\u203a' : '', function (v) { s.twisty.textContent = v; });
    iconFor(s, n);
    var display = n.url ? urlParts(n).display : '';
    var editing = renaming && renaming.id === n.id;
    var title = editing ? renaming.input : s.title;
    if (s.el.children[2] !== title) s.el.children[2].replaceWith(title);
    if (!editing) {
      put(s, 'titleClass', n.kind === 'separator' ? 'bm-title bm-sep' : 'bm-title', function (v) { s.title.className = v; });
      put(s, 'titleText', n.kind === 'separator' ? '' : titleOf(n) || display, function (v) {
        s.text.data = v;
        if (v && s.text.parentNode !== s.title) s.title.append(s.text);
        else if (!v && s.text.parentNode) s.text.remove();
      });
    }
    put(s, 'url', display, function (v) { s.url.firstChild.data = v; s.url.hidden = !v; });
    attr(s, 'title', display || null);
  }
  var slots = [];
  function paint() {
    if (!lib) return;
    var box = lib.tree, height = box.clientHeight || 400, top = box.scrollTop;
    var first = Math.max(0, Math.floor(top / ROW) - OVERSCAN);
    var last = Math.min(rows.length, Math.ceil((top + height) / ROW) + OVERSCAN);
    var at = rowAt.has(cursor) ? rowAt.get(cursor) : -1;
    var filtering = !!lib.filter.value.trim();
    var count = Math.max(0, last - first);
    put(lib, 'spacer', rows.length * ROW + 'px', function (v) { lib.spacer.style.height = v; });
    put(lib, 'shift', 'translateY(' + first * ROW + 'px)', function (v) { lib.body.style.transform = v; });
    while (slots.length > count) slots.pop().el.remove();
    while (slots.length < count) { var s = slot(); slots.push(s); lib.body.append(s.el); }
    for (var i = 0; i < count; i++) fill(slots[i], rows[first + i], first + i, filtering);
    if (at >= first && at < last) box.setAttribute('aria-activedescendant', rowId(cursor));
    else box.removeAttribute('aria-activedescendant');
    if (renaming && document.activeElement !== renaming.input && renaming.input.isConnected) renaming.input.focus({ preventScroll: true });
  }
  function reveal(index) {
    var box = lib.tree, y = index * ROW;
    if (y < box.scrollTop) box.scrollTop = y;
    else if (y + ROW > box.scrollTop + box.clientHeight) box.scrollTop = y + ROW - box.clientHeight;
  }
  function setCursor(index, focus) {
    if (!rows.length) { cursor = null; paint(); return; }
    index = Math.max(0, Math.min(rows.length - 1, index));
    cursor = rows[index].node.id;
    cursorIndex = index;
    reveal(index);
    paint();
    tools();
    if (focus) lib.tree.focus({ preventScroll: true });
  }
  function refresh() {
    if (!lib) return;
    var un = unavailable !== null;
    lib.status.hidden = !un;
    lib.status.textContent = un ? td(unavailable) : '';
    lib.tree.hidden = un;
    flatten();
    if (cursor !== null && !rowAt.has(cursor)) cursor = null;
    if (cursor === null && rows.length) cursor = rows[Math.min(cursorIndex, rows.length - 1)].node.id;
    if (cursor !== null) cursorIndex = rowAt.get(cursor);
    var words = lib.filter.value.trim();
    lib.empty.hidden = un || (words ? rows.length !== 0 : nodes.size > 3);
    lib.empty.textContent = words ? t('No bookmarks match.') : t('No bookmarks yet. Press Ctrl+D on a page to bookmark it.');
    paint();
    tools();
  }
  function current() { return cursor !== null ? nodes.get(cursor) || null : null; }
  function tools() {
    if (!lib) return;
    var n = current();
    lib.move.disabled = !n || isRoot(n.id);
    lib.newFolder.disabled = unavailable !== null;
    lib.exportBtn.disabled = unavailable !== null;
  }
  function openUrl(n, background) {
    if (!n || !n.url) return;
    var c = { cmd: 'navigate', url: n.url, transition: 'bookmark' };
    if (background) c.where = 'new_background_tab';
    Q.post(c);
  }
  function toggle(n, open) {
    if (!isFolder(n)) return;
    var want = open === undefined ? !expanded.has(n.id) : open;
    if (want) expanded.add(n.id); else expanded.delete(n.id);
    refresh();
  }
  function newFolder() {
    if (unavailable !== null) return;
    var n = current();
    var parent = n && isFolder(n) ? n.id : n ? parents.get(n.id) : 'other';
    if (!parent || parent === 'root') parent = 'other';
    folderReq = folderReq >= REQ_MAX ? 1 : folderReq + 1;
    pendingFolder = folderReq;
    expanded.add(parent);
    Q.post({ cmd: 'bookmarks.new_folder', parent: parent, title: t('New folder'), req: folderReq });
  }
  function startRename(id, selectAll) {
    var n = nodes.get(id);
    if (!n || isRoot(id) || n.kind === 'separator') return;
    if (!rowAt.has(id)) return;
    var input = Q.el('input', { type: 'text', className: 'bm-rename', value: n.title || '', maxLength: TITLE_MAX });
    input.setAttribute('aria-label', t('Name'));
    var done = false;
    function finish(send) {
      if (done) return;
      done = true;
      renaming = null;
      var title = input.value.trim();
      if (send && title !== (n.title || '')) Q.post({ cmd: 'bookmarks.rename', id: id, title: title });
      paint();
      lib.tree.focus({ preventScroll: true });
    }
    input.addEventListener('keydown', function (e) {
      e.stopPropagation();
      if (e.key === 'Enter') { e.preventDefault(); finish(true); }
      else if (e.key === 'Escape') { e.preventDefault(); finish(false); }
    });
    input.addEventListener('blur', function () { if (!done && renaming && renaming.input === input) setTimeout(function () { if (document.activeElement !== input) finish(true); }, 0); });
    input.addEventListener('pointerdown', function (e) { e.stopPropagation(); });
    renaming = { id: id, input: input, finish: finish };
    setCursor(rowAt.get(id), false);
    input.focus();
    if (selectAll) input.select();
  }
  function removeNode(n) {
    if (!n || isRoot(n.id)) return;
    var go = function () { Q.post({ cmd: 'bookmarks.remove', id: n.id }); };
    if (!isFolder(n)) { go(); return; }
    Q.modal.open({
      title: t('Delete this folder?'),
      body: tf(t('“{0}” and everything in it will be deleted.'), n.title || ''),
      actions: [{ label: t('Cancel') }, { label: t('Delete'), kind: 'danger', run: go }]
    });
  }
  function within(id, ancestor) {
    for (var p = id; p; p = parents.get(p)) if (p === ancestor) return true;
    return false;
  }
  function moveTo(n, parent, index) { Q.post({ cmd: 'bookmarks.move', id: n.id, parent: parent, index: Math.min(REQ_MAX, index) }); expanded.add(parent); }
  function moveDialog() {
    var n = current();
    if (!n || isRoot(n.id)) return;
    var select = Q.el('select', { id: 'bookmarkMoveTarget', className: 'bm-move-select' });
    folders().forEach(function (f) {
      if (within(f.node.id, n.id)) return;
      var o = Q.el('option', { value: f.node.id, textContent: '\u2003'.repeat(f.depth - 1) + titleOf(f.node) });
      if (f.node.id === parents.get(n.id)) o.selected = true;
      select.append(o);
    });
    var body = Q.el('label', { className: 'bm-move' }, [Q.el('span', { textContent: t('Folder') }), select]);
    Q.modal.open({
      title: t('Move to…'), body: body,
      actions: [{ label: t('Cancel') }, { label: t('Move'), kind: 'primary', run: function () {
        if (select.value) moveTo(n, select.value, childCount(select.value));
      } }]
    });
    select.focus();
  }

  // Dragging a row (pointer pressed, moved, released): onto a folder's middle puts it last in that folder,
  // onto the upper or lower part of a row puts it before or after that row.
  function dropAt(x, y) {
    var hit = document.elementFromPoint(x, y);
    var row = hit && hit.closest ? hit.closest('.bm-row') : null;
    if (!row || !lib.body.contains(row)) return null;
    var target = nodes.get(row.dataset.id);
    if (!target) return null;
    var r = row.getBoundingClientRect(), f = (y - r.top) / r.height;
    var zone = isFolder(target) && (isRoot(target.id) || (f > 0.25 && f < 0.75)) ? 'into' : f < 0.5 ? 'before' : 'after';
    return { row: row, target: target, zone: zone };
  }
  function markDrop(at) {
    Array.from(lib.body.querySelectorAll('.drop-into, .drop-before, .drop-after')).forEach(function (x) {
      x.classList.remove('drop-into', 'drop-before', 'drop-after');
    });
    if (at) at.row.classList.add('drop-' + at.zone);
  }
  function drop(moved, at) {
    if (!at) return;
    if (at.zone === 'into') { moveTo(moved, at.target.id, childCount(at.target.id)); return; }
    if (at.target.id === moved.id) return;
    var parent = parents.get(at.target.id);
    if (!parent || parent === 'root') return;
    var siblings = kidsOf(nodes.get(parent)).filter(function (k) { return k.id !== moved.id; });
    var i = siblings.findIndex(function (k) { return k.id === at.target.id; });
    moveTo(moved, parent, i + (at.zone === 'after' ? 1 : 0));
  }
  function pointerDown(e) {
    var row = e.target.closest ? e.target.closest('.bm-row') : null;
    if (!row || e.button !== 0) return;
    var n = nodes.get(row.dataset.id);
    if (!n) return;
    if (e.target.classList.contains('bm-twisty')) { toggle(n); e.preventDefault(); return; }
    setCursor(Number(row.dataset.index), true);
    e.preventDefault();
    if (isRoot(n.id)) return;
    drag = { node: n, x: e.clientX, y: e.clientY, on: false };
    document.addEventListener('pointermove', pointerMove, true);
    document.addEventListener('pointerup', pointerUp, true);
  }
  function pointerMove(e) {
    if (!drag) return;
    if (!drag.on && Math.abs(e.clientX - drag.x) + Math.abs(e.clientY - drag.y) < 6) return;
    drag.on = true;
    lib.tree.classList.add('dragging');
    markDrop(dropAt(e.clientX, e.clientY));
  }
  function pointerUp(e) {
    document.removeEventListener('pointermove', pointerMove, true);
    document.removeEventListener('pointerup', pointerUp, true);
    var d = drag;
    drag = null;
    if (!lib) return;
    lib.tree.classList.remove('dragging');
    markDrop(null);
    if (d && d.on) drop(d.node, dropAt(e.clientX, e.clientY));
  }
  function treeKeys(e) {
    if (renaming || !rows.length) return;
    var n = current(), at = rowAt.has(cursor) ? rowAt.get(cursor) : 0;
    var rtl = getComputedStyle(lib.tree).direction === 'rtl';
    var key = e.key;
    if (rtl && (key === 'ArrowLeft' || key === 'ArrowRight')) key = key === 'ArrowLeft' ? 'ArrowRight' : 'ArrowLeft';
    var page = Math.max(1, Math.floor(lib.tree.clientHeight / ROW) - 1);
    var step = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: rows.length - 1, PageDown: at + page, PageUp: at - page }[key];
    if (step !== undefined) { e.preventDefault(); setCursor(step, false); return; }
    if (!n) return;
    var filtering = !!lib.filter.value.trim();
    if (key === 'ArrowRight' && isFolder(n) && !filtering) {
      e.preventDefault();
      if (!expanded.has(n.id)) toggle(n, true); else if (kidsOf(n).length) setCursor(at + 1, false);
    } else if (key === 'ArrowLeft' && !filtering) {
      e.preventDefault();
      if (isFolder(n) && expanded.has(n.id)) toggle(n, false);
      else { var p = parents.get(n.id); if (p && rowAt.has(p)) setCursor(rowAt.get(p), false); }
    } else if (key === 'Enter') {
      e.preventDefault();
      if (isFolder(n)) toggle(n); else openUrl(n, e.ctrlKey || e.metaKey);
    } else if (key === 'F2') {
      e.preventDefault();
      startRename(n.id, true);
    } else if (Q.deleteKey(e)) {
      e.preventDefault();
      removeNode(n);
    }
  }
  function mount(pane) {
    pane.classList.add('bm-pane');
    var filter = Q.el('input', { type: 'search', id: 'bookmarksFilter', className: 'bm-filter', autocomplete: 'off', spellcheck: false,
      placeholder: t('Filter bookmarks') });
    filter.setAttribute('aria-label', t('Filter bookmarks'));
    filter.setAttribute('aria-controls', 'bookmarksTree');
    filter.addEventListener('input', function () { cursorIndex = 0; cursor = null; lib.tree.scrollTop = 0; refresh(); });
    filter.addEventListener('keydown', function (e) {
      if (e.key === 'ArrowDown' && rows.length) { e.preventDefault(); setCursor(0, true); }
      else if (e.key === 'Escape' && filter.value) { e.preventDefault(); e.stopPropagation(); filter.value = ''; refresh(); }
    });
    var btn = function (id, label, run) {
      var b = Q.el('button', { type: 'button', className: 'btn', id: id, textContent: label });
      b.addEventListener('click', run);
      return b;
    };
    var newFolderBtn = btn('bookmarksNewFolder', t('New folder'), newFolder);
    var move = btn('bookmarksMove', t('Move to…'), moveDialog);
    var exportBtn = btn('bookmarksExport', t('Export…'), function () { Q.post({ cmd: 'bookmarks.export' }); });
    var tree = Q.el('div', { id: 'bookmarksTree', className: 'bm-tree', role: 'tree', tabIndex: 0 });
    tree.setAttribute('aria-label', t('Bookmarks'));
    var spacer = Q.el('div', { className: 'bm-spacer' });
    var body = Q.el('div', { className: 'bm-body', role: 'presentation' });
    spacer.append(body);
    tree.append(spacer);
    tree.addEventListener('scroll', function () { if (!paint.frame) paint.frame = requestAnimationFrame(function () { paint.frame = 0; paint(); }); });
    tree.addEventListener('keydown', treeKeys);
    tree.addEventListener('pointerdown', pointerDown);
    tree.addEventListener('dblclick', function (e) {
      var row = e.target.closest ? e.target.closest('.bm-row') : null;
      var n = row ? nodes.get(row.dataset.id) : null;
      if (n && !e.target.classList.contains('bm-twisty')) { if (isFolder(n)) toggle(n); else openUrl(n, false); }
    });
    tree.addEventListener('auxclick', function (e) {
      var row = e.target.closest ? e.target.closest('.bm-row') : null;
      if (row && e.button === 1) { e.preventDefault(); openUrl(nodes.get(row.dataset.id), true); }
    });
    var status = Q.el('p', { className: 'lib-empty bm-status', hidden: true });
    status.setAttribute('role', 'status');
    var empty = Q.el('p', { className: 'lib-empty', hidden: true });
    pane.append(Q.el('div', { className: 'bm-toolbar' }, [filter, newFolderBtn, move, exportBtn]), tree, empty, status);
    lib = { pane: pane, filter: filter, tree: tree, spacer: spacer, body: body, status: status, empty: empty,
            newFolder: newFolderBtn, move: move, exportBtn: exportBtn, v: {} };
    if ('ResizeObserver' in window) new ResizeObserver(function () { paint(); }).observe(tree);
    refresh();
  }
  listeners.push(function (m) {
    if (renaming && !nodes.has(renaming.id)) renaming = null;
    refresh();
    if (pendingFolder !== null && m.req === pendingFolder) {
      pendingFolder = null;
      if (typeof m.created === 'string' && nodes.has(m.created)) startRename(m.created, true);
    }
  });
  Q.library.addTab({ id: 'bookmarks', label: t('Bookmarks'), order: 20, mount: mount, onShow: function () {
    if (!treeAsked) { treeAsked = true; Q.post({ cmd: 'bookmarks.tree', req: 2 }); }
    refresh();
    if (lib) lib.tree.focus({ preventScroll: true });
    return true;
  } });

  Q.bookmarks = {
    tree: function () { return tree; },
    unavailable: function () { return unavailable; },
    node: function (id) { return nodes.get(id) || null; },
    parent: function (id) { return parents.get(id) || null; },
    titleOf: titleOf, isRoot: isRoot, folders: folders, childCount: childCount,
    idForUrl: function (url) { return byUrl.has(url) ? byUrl.get(url) : null; },
    starred: function () { return starredId; },
    edit: function () { if (starredId !== null) openEditor(starredId, false); },
    onTree: function (fn) { listeners.push(fn); }
  };
})();
