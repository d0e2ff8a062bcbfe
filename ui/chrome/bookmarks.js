// Bookmarks in the chrome: the star in the address field and its edit pop-over (name, folder, Remove,
// Done). The page keeps a copy of the bookmark tree from each "bookmarks" message: which address is
// bookmarked (the first url node in depth-first order, compared byte for byte, as the browser names
// "current_id"), each node's parent and the folders to move into. A toggle only ever adds: a bookmarked
// page's star opens the pop-over, where Remove is the way out.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.bookmarks) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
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
    star.hidden = !webAddress(url);
    var on = starredId !== null && nodes.has(starredId);
    star.setAttribute('aria-pressed', String(on));
    var label = on ? t('Edit this bookmark') : t('Bookmark this page');
    star.setAttribute('aria-label', label);
    star.title = label;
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
