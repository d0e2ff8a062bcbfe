// Library, Downloads: the downloads of this profile and of this session's private tabs, newest first, with
// their state, a running one's bar, Open (a finished file; a risky one only after the "Open this file?"
// dialog), Show in folder, Remove and Clear list. The list is asked for at start-up and on each show; a
// "downloads.item" message updates one row, or swaps a provisional id for the stored one ("replaces").
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.downloads) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };
  var REQ_MAX = 4294967295, LIMIT = 200;
  var STATES = { in_progress: 'Downloading…', completed: 'Finished', failed: 'Failed', cancelled: 'Cancelled' };

  var items = [], req = 0, latest = null, selected = null;
  var ui = null;

  function valid(item) {
    return item && typeof item === 'object' && typeof item.id === 'number' && isFinite(item.id) &&
      typeof item.file_name === 'string' && typeof item.state === 'string';
  }
  function order(a, b) {
    var sa = +a.started_ms || 0, sb = +b.started_ms || 0;
    return sb - sa || b.id - a.id;
  }
  function ask() {
    req = req >= REQ_MAX ? 1 : req + 1;
    latest = req;
    Q.post({ cmd: 'downloads.list', req: req });
  }

  // ---- the view ----
  function stateText(item) {
    if (item.state === 'completed' && item.exists === false) return t('File moved or deleted');
    return t(STATES[item.state] || item.state);
  }
  function canOpen(item) { return item.state === 'completed' && item.exists !== false; }
  function open(item) {
    if (!canOpen(item)) return;
    if (item.risky !== true) { Q.post({ cmd: 'downloads.open', id: item.id }); return; }
    Q.modal.open({
      title: t('Open this file?'),
      body: tf(t('“{0}” can run programs on this computer. Open it only if you trust where it came from.'), item.file_name),
      actions: [{ label: t('Cancel') },
                { label: t('Open'), kind: 'danger', run: function () { Q.post({ cmd: 'downloads.open', id: item.id, confirm_risky: true }); } }]
    });
  }
  function reveal(item) { Q.post({ cmd: 'downloads.reveal', id: item.id }); }
  function remove(item) {
    Q.post({ cmd: 'downloads.remove', id: item.id });
    var at = items.indexOf(item);
    items = items.filter(function (x) { return x.id !== item.id; });
    if (selected === item.id) selected = items.length ? items[Math.min(at, items.length - 1)].id : null;
    render();
    Q.announce(tf(t('Removed {0} from the list'), item.file_name));
  }
  function clearList() {
    Q.post({ cmd: 'downloads.clear' });
    items = items.filter(function (x) { return x.state === 'in_progress'; });
    render();
  }

  function action(label, run, enabled, cls) {
    var b = Q.el('button', { type: 'button', className: 'dl-action ' + cls, textContent: label, tabIndex: -1, disabled: !enabled });
    b.addEventListener('click', function (e) { e.stopPropagation(); run(); });
    return b;
  }
  function row(item) {
    var id = 'download-' + String(item.id).replace('-', 'n');
    var meta = [Q.el('span', { className: 'dl-host', textContent: item.host ? Q.displayHost(item.host) : '' }),
                Q.el('span', { className: 'dl-state', textContent: stateText(item) })];
    if (item.private === true) meta.push(Q.el('span', { className: 'dl-private', textContent: t('Private') }));
    var body = Q.el('div', { className: 'dl-body' }, [
      Q.el('span', { className: 'dl-name', textContent: item.file_name, title: item.file_name }),
      Q.el('span', { className: 'dl-meta' }, meta),
      item.state === 'in_progress' ? Q.el('span', { className: 'dl-bar', 'aria-hidden': 'true' }, [Q.el('span')]) : null]);
    var node = Q.el('div', { id: id, className: 'dl-row', role: 'option' }, [body,
      Q.el('span', { className: 'dl-actions' }, [
        action(t('Open'), function () { open(item); }, canOpen(item), 'dl-open'),
        action(t('Show in folder'), function () { reveal(item); }, item.exists === true, 'dl-reveal'),
        action(t('Remove'), function () { remove(item); }, true, 'dl-remove')])]);
    node.dataset.id = String(item.id);
    node.dataset.state = item.state;
    node.setAttribute('aria-selected', String(item.id === selected));
    if (item.state === 'in_progress') node.setAttribute('aria-busy', 'true');
    node.addEventListener('click', function () { select(item.id, true); });
    node.addEventListener('dblclick', function () { open(item); });
    return node;
  }
  function select(id, focus) {
    selected = id;
    if (!ui) return;
    Array.from(ui.list.children).forEach(function (n) {
      var on = n.dataset.id === String(id);
      n.setAttribute('aria-selected', String(on));
      if (on) { ui.list.setAttribute('aria-activedescendant', n.id); n.scrollIntoView({ block: 'nearest' }); }
    });
    if (focus) ui.list.focus({ preventScroll: true });
  }
  function render() {
    if (!ui) return;
    if (selected !== null && !items.some(function (x) { return x.id === selected; })) selected = null;
    if (selected === null && items.length) selected = items[0].id;
    ui.list.replaceChildren.apply(ui.list, items.map(row));
    ui.list.hidden = items.length === 0;
    ui.empty.hidden = items.length !== 0;
    ui.clear.disabled = !items.some(function (x) { return x.state !== 'in_progress'; });
    ui.list.removeAttribute('aria-activedescendant');
    if (selected !== null) select(selected, false);
  }
  function keys(e) {
    if (!items.length) return;
    var at = Math.max(0, items.findIndex(function (x) { return x.id === selected; }));
    var item = items[at];
    var next = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1, PageDown: at + 10, PageUp: at - 10 }[e.key];
    if (next !== undefined) {
      e.preventDefault();
      select(items[Math.max(0, Math.min(items.length - 1, next))].id, false);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (e.shiftKey) { if (item.exists === true) reveal(item); } else open(item);
    } else if (Q.deleteKey(e)) {
      e.preventDefault();
      remove(item);
    }
  }
  function mount(pane) {
    var list = Q.el('div', { id: 'downloadsList', className: 'dl-list', role: 'listbox', tabIndex: 0 });
    list.setAttribute('aria-label', t('Downloads'));
    list.addEventListener('keydown', keys);
    var empty = Q.el('p', { className: 'dl-empty lib-empty', textContent: t('No downloads yet.') });
    var clear = Q.el('button', { type: 'button', id: 'downloadsClear', className: 'btn', textContent: t('Clear list') });
    clear.addEventListener('click', clearList);
    var hint = Q.el('p', { className: 'fine dl-hint', textContent: t('Enter opens a file, Shift+Enter shows it in its folder, Delete removes it from the list.') });
    pane.classList.add('dl-pane');
    pane.append(Q.el('div', { className: 'dl-toolbar' }, [clear]), list, empty, hint);
    ui = { list: list, empty: empty, clear: clear };
    render();
  }

  // ---- messages ----
  // A list with a "req" answers one request: only the latest is shown. A list without one (after a remove,
  // a clear or an erase) is the browser's current state and always replaces the view.
  Q.on('downloads', function (m) {
    if (!Array.isArray(m.items)) return;
    if (m.req !== null && m.req !== undefined && m.req !== latest) return;
    items = m.items.filter(valid).slice(0, LIMIT);
    render();
  });
  Q.on('downloads.item', function (m) {
    if (!valid(m.item)) return;
    var gone = typeof m.replaces === 'number' ? m.replaces : m.item.id;
    var had = items.some(function (x) { return x.id === gone || x.id === m.item.id; });
    items = items.filter(function (x) { return x.id !== gone && x.id !== m.item.id; });
    items.push(m.item);
    items.sort(order);
    items = items.slice(0, LIMIT);
    if (selected === gone) selected = m.item.id;
    if (!had && !selected) selected = m.item.id;
    render();
  });
  Q.on('init', function () { ask(); });

  Q.library.addTab({ id: 'downloads', label: t('Downloads'), order: 30, mount: mount, onShow: function () {
    ask();
    if (!ui || !items.length) return false;
    ui.list.focus({ preventScroll: true });
    return true;
  } });

  Q.downloads = { items: function () { return items.slice(); }, refresh: ask };
})();
