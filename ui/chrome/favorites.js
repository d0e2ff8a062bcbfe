// Favorites tiles at the top of the tab rail: the url bookmarks directly in the Favorites folder, in their
// order, each with the site's icon from the tree (else the host's initial) and its title as tooltip. A click
// opens it here, Ctrl or the middle button in a background tab; arrows move between tiles. The rail section
// stays hidden while the folder holds no url bookmark. The tree is asked for once the browser is up.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.favorites) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  var asked = false, shown = [];

  function hostOf(url) {
    try { return new URL(url).hostname; } catch (e) { return ''; }
  }
  function open(url, background) {
    var c = { cmd: 'navigate', url: url, transition: 'bookmark' };
    if (background) c.where = 'new_background_tab';
    Q.post(c);
  }
  function tile(node, i) {
    var host = hostOf(node.url);
    var label = node.title || Q.displayUrl(node.url);
    var icon = typeof node.favicon === 'string' && node.favicon.indexOf('data:image/') === 0
      ? Q.el('img', { className: 'fav-icon', src: node.favicon, alt: '' })
      : Q.el('span', { className: 'fav-icon fav-initial', 'aria-hidden': 'true' }, [Q.hostInitial(host) || '\u2022']);
    var b = Q.el('button', { type: 'button', className: 'fav-tile', title: label, tabIndex: i === 0 ? 0 : -1 }, [icon]);
    b.setAttribute('aria-label', label);
    b.dataset.id = node.id;
    b.addEventListener('click', function (e) { open(node.url, e.ctrlKey || e.metaKey); });
    b.addEventListener('auxclick', function (e) { if (e.button === 1) { e.preventDefault(); open(node.url, true); } });
    b.addEventListener('mousedown', function (e) { if (e.button === 1) e.preventDefault(); });
    return b;
  }
  function render(root) {
    var box = Q.$('sbFavorites');
    if (!box) return;
    var fav = null;
    (root && Array.isArray(root.children) ? root.children : []).forEach(function (n) { if (n && n.id === 'favorites') fav = n; });
    var list = (fav && Array.isArray(fav.children) ? fav.children : []).filter(function (n) {
      return n && n.kind === 'url' && typeof n.url === 'string' && n.url;
    });
    var key = JSON.stringify(list.map(function (n) { return [n.id, n.url, n.title, n.favicon || '']; }));
    if (key === render.last) return;
    render.last = key;
    shown = list;
    box.replaceChildren.apply(box, list.map(tile));
    box.hidden = list.length === 0;
  }
  function keys(e) {
    var tiles = Array.from(e.currentTarget.querySelectorAll('.fav-tile'));
    var at = tiles.indexOf(document.activeElement);
    if (at === -1) return;
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); open(shown[at].url, true); return; }
    var rtl = getComputedStyle(e.currentTarget).direction === 'rtl';
    var next = { ArrowRight: rtl ? at - 1 : at + 1, ArrowLeft: rtl ? at + 1 : at - 1, ArrowDown: at + 1, ArrowUp: at - 1,
      Home: 0, End: tiles.length - 1 }[e.key];
    if (next === undefined) return;
    e.preventDefault();
    next = Math.max(0, Math.min(tiles.length - 1, next));
    tiles.forEach(function (x, i) { x.tabIndex = i === next ? 0 : -1; });
    tiles[next].focus();
  }

  Q.on('bookmarks', function (m) { if (m.tree && typeof m.tree === 'object') render(m.tree); else if (m.tree === null) render(null); });
  Q.on('init', function () {
    if (asked) return;
    asked = true;
    // Asked with a request id like every other tree request (any answer replaces what is shown).
    Q.post({ cmd: 'bookmarks.tree', req: 1 });
  });
  Q.on('boot', function () {
    var box = Q.$('sbFavorites');
    if (!box) return;
    box.setAttribute('role', 'toolbar');
    box.setAttribute('aria-label', t('Favorites'));
    box.addEventListener('keydown', keys);
  });

  Q.favorites = { shown: function () { return shown.slice(); } };
})();
