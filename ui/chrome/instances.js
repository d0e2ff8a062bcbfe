// The instance bar at the top of the tab rail: one button per open browser instance (its first letter, a
// mark when its logins are separate, the assistant controlling it), a button for a new instance and a menu
// to rename, close, reopen and delete instances. The core sends the whole list as "instances" after every
// change; the bar stays busy from a command that changes the list until that message arrives.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.instances) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };

  var bar = null, last = null, busy = false, keepFocus = null;

  function post(cmd, extra, waits) {
    if (waits) { busy = true; render(); }
    Q.post(Object.assign({ cmd: cmd }, extra || {}));
  }
  function list(v) { return Array.isArray(v) ? v.filter(function (x) { return x && typeof x === 'object' && typeof x.id === 'number'; }) : []; }
  function nameOf(x) { return typeof x.name === 'string' ? x.name : ''; }
  function letter(name) { var c = Array.from(name.trim())[0]; return c ? c.toLocaleUpperCase() : '?'; }
  function button(id, text, label, run, cls) {
    var b = Q.el('button', { type: 'button', className: cls || 'btn soft', textContent: text });
    if (id) b.id = id;
    if (label) { b.title = label; b.setAttribute('aria-label', label); }
    b.addEventListener('click', function (e) { if (id && bar && bar.contains(b)) keepFocus = id; run(e); });
    return b;
  }

  function controller(item) {
    var c = item.controller;
    if (!item.controlled || !c || typeof c !== 'object') return '';
    return typeof c.client === 'string' ? c.client : '';
  }

  // The bar's buttons live as long as what they stand for and are updated in place from each list: a click
  // whose press and release fall on either side of a new list still reaches its button.
  var kept = {};
  function keptButton(id, make) {
    var b = kept[id];
    if (!b) { b = make(); kept[id] = b; }
    return b;
  }
  function setLabel(b, label) {
    if (b.title !== label) { b.title = label; b.setAttribute('aria-label', label); }
  }

  function instanceButton(item, s) {
    var name = nameOf(item), selected = item.id === s.active;
    var label = name;
    if (item.separate_logins === true) label = tf(t('{0}, separate logins'), label);
    var ctl = controller(item);
    if (ctl) label = tf(t('{0}, controlled by {1}'), label, ctl);
    var b = keptButton('instance-' + item.id, function () {
      var made = button('instance-' + item.id, '', '', function () {
        var now = last || {};
        if (Number(made.dataset.instance) !== now.active) post('instance.select', { id: Number(made.dataset.instance) }, true);
      }, 'inst-btn');
      made.dataset.instance = String(item.id);
      return made;
    });
    setLabel(b, label);
    b.className = 'inst-btn' + (selected ? ' selected' : '');
    b.setAttribute('aria-pressed', selected ? 'true' : 'false');
    var face = JSON.stringify([letter(name), item.separate_logins === true, !!ctl]);
    if (b.dataset.face !== face) {
      b.dataset.face = face;
      var parts = [document.createTextNode(letter(name))];
      if (item.separate_logins === true) parts.push(Q.el('span', { className: 'inst-sep', 'aria-hidden': 'true' }));
      if (ctl) parts.push(Q.el('span', { className: 'inst-ctl', 'aria-hidden': 'true', textContent: '\u25cf' }));
      b.replaceChildren.apply(b, parts);
    }
    return b;
  }

  function render() {
    if (!bar) return;
    var s = last || { items: [], closed: [], deleting: [], active: 0, limit: 8, supported: true };
    var items = list(s.items);
    var rows = items.map(function (item) { return instanceButton(item, s); });
    var ids = {};
    items.forEach(function (item) { ids['instance-' + item.id] = true; });
    Object.keys(kept).forEach(function (id) { if (/^instance-\d+$/.test(id) && !ids[id]) delete kept[id]; });
    var full = s.supported === false || items.length >= (typeof s.limit === 'number' ? s.limit : 8);
    var add = keptButton('instanceNew', function () {
      return button('instanceNew', '+', t('New browser instance'), function () { post('instance.new', null, true); }, 'inst-btn inst-new');
    });
    add.disabled = busy || full;
    var menu = keptButton('instanceMenu', function () {
      return button('instanceMenu', '\u22ef', t('Manage browser instances'), openMenu, 'inst-btn inst-menu');
    });
    var pending = list(s.deleting).length;
    var badge = menu.querySelector('.inst-pending');
    if (pending && !badge) menu.append(badge = Q.el('span', { className: 'inst-pending' }));
    if (badge && !pending) badge.remove();
    if (badge && pending && badge.textContent !== String(pending)) badge.textContent = String(pending);
    // Nodes move only when the order changed, so the focused button keeps the keyboard focus; the one the
    // user pressed gets it back once the bar is usable again (busy disables it meanwhile).
    var order = rows.concat([add, menu]);
    var same = bar.children.length === order.length && order.every(function (b, i) { return bar.children[i] === b; });
    var focused = document.activeElement && bar.contains(document.activeElement) ? document.activeElement.id : '';
    if (!same) bar.replaceChildren.apply(bar, order);
    bar.setAttribute('aria-busy', busy ? 'true' : 'false');
    rows.forEach(function (b) { b.disabled = busy; });
    var want = busy ? focused : (keepFocus || focused);
    if (!busy) keepFocus = null;
    var again = want ? document.getElementById(want) : null;
    if (again && bar.contains(again) && !again.disabled && document.activeElement !== again) again.focus({ preventScroll: true });
  }

  function renameDialog(item) {
    var input = Q.el('input', { type: 'text', id: 'instanceRenameInput', className: 'inst-input', maxLength: 60,
                                value: nameOf(item), 'aria-label': t('Instance name') });
    var send = function () {
      var name = input.value.trim().slice(0, 60);
      if (name) post('instance.rename', { id: item.id, name: name });
    };
    input.addEventListener('keydown', function (e) {
      if (e.key === 'Enter') { e.preventDefault(); Q.layout.closeModal(); send(); }
    });
    Q.modal.open({ title: t('Rename browser instance'), body: input,
                   actions: [{ label: t('Cancel') }, { label: t('Rename'), kind: 'primary', run: send }] });
    setTimeout(function () { input.focus(); input.select(); }, 0);
  }

  function confirm(title, body, label, run) {
    Q.modal.open({ title: title, body: body, actions: [{ label: t('Cancel') }, { label: label, kind: 'danger', run: run }] });
  }

  function openMenu() {
    var s = last || {};
    var active = list(s.items).filter(function (x) { return x.id === s.active; })[0] || { id: 0, name: 'Personal' };
    var others = list(s.items).filter(function (x) { return x.id !== 0; });
    var closed = list(s.closed), deleting = list(s.deleting);
    var body = Q.el('div', { className: 'inst-menu-body' });
    var later = function (fn) { return function () { Q.layout.closeModal(); setTimeout(fn, 0); }; };
    body.append(button('instanceRename', tf(t('Rename {0}'), nameOf(active)), '', later(function () { renameDialog(active); })));
    if (active.id !== 0) {
      body.append(button('instanceClose', tf(t('Close {0}'), nameOf(active)), '', later(function () {
        confirm(t('Close this browser instance?'), t('Its logins, history and saved tabs are kept, and you can reopen it later.'),
                t('Close'), function () { post('instance.close', { id: active.id }); });
      })));
    }
    if (closed.length) {
      body.append(Q.el('h3', { textContent: t('Reopen') }));
      closed.forEach(function (x) {
        body.append(button('instanceReopen-' + x.id, nameOf(x), tf(t('Reopen {0}'), nameOf(x)),
                           later(function () { post('instance.reopen', { id: x.id }, true); }), 'btn soft inst-reopen'));
      });
    }
    var ids = others.concat(closed).map(function (x) { return x.id; });
    if (others.length) {
      body.append(button('instanceCloseAll', t('Close all separate instances'), '', later(function () {
        confirm(t('Close all separate instances?'), t('Their data is kept. Personal stays open.'), t('Close all'),
                function () { post('instance.close_all', { ids: others.map(function (x) { return x.id; }) }, true); });
      })));
    }
    if (ids.length) {
      body.append(button('instanceDeleteAll', t('Delete separate instances\u2019 data'), '', later(function () {
        confirm(t('Delete the data of every separate instance?'),
                t('Their logins, history, bookmarks and saved tabs are removed for good. Personal is kept.'),
                t('Delete'), function () { post('instance.delete_all', { ids: ids }, true); });
      }), 'btn danger'));
    }
    if (deleting.length) {
      body.append(Q.el('p', { className: 'inst-note', textContent: tf(t('Deletions pending: {0}'), deleting.length) }));
      body.append(button('instanceRetry', t('Retry instance deletion'), '', later(function () { post('instance.retry_deletion', null, true); })));
    }
    Q.modal.open({ title: t('Browser instances'), body: body, actions: [{ label: t('Done') }] });
  }

  function mount() {
    var rail = Q.$('rail');
    if (!rail || bar) return;
    bar = Q.el('div', { id: 'instanceBar', className: 'instance-bar', role: 'toolbar', 'aria-label': t('Browser instances') });
    rail.prepend(bar);
    render();
  }

  Q.on('boot', mount);
  // The core answers every instance command with "instances"; an "init" on the way (a switch re-sends it)
  // brings the list but leaves the bar busy until that answer, so nobody acts on a bar about to be redrawn.
  Q.on('init', function (m) {
    mount();
    if (m.instances && typeof m.instances === 'object' && Array.isArray(m.instances.items)) { last = m.instances; render(); }
  });
  Q.on('instances', function (m) {
    mount();
    if (m.instances && typeof m.instances === 'object') last = m.instances;
    busy = false;
    render();
  });
  Q.instances = { state: function () { return last; }, busy: function () { return busy; } };
})();
