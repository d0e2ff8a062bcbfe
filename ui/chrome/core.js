// The chrome core: the event bus and the message entry, command posting and the page's copy of the
// settings, and the shared interface services (sidebar, panels, dialogs, pop-overs, notices, address
// display, clipboard, keys). Every later module builds on window.Quorvel.
(function () {
  'use strict';
  if (window.Quorvel) return;
  var I18n = globalThis.QuorvelI18n || {
    t: function (s) { return s; }, td: function (s) { return s; },
    tf: function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); }
  };
  var t = I18n.t, tf = I18n.tf, td = I18n.td;

  var URL_LIMIT = 4096;
  var TOAST_LIMIT = 3, TOAST_MS = 4000, TOAST_MIN_REST_MS = 800, TOAST_LEAVE_MS = 160;
  var POP_MARGIN = 8, POP_GAP = 4;
  var EASE = 'cubic-bezier(.23, 1, .32, 1)';

  var $ = function (id) { return document.getElementById(id); };
  function el(tag, props, children) {
    var node = document.createElement(tag);
    if (props) Object.keys(props).forEach(function (k) {
      if (k === 'dataset' || k === 'style') Object.assign(node[k], props[k]);
      else if (k in node) node[k] = props[k];
      else node.setAttribute(k, props[k]);
    });
    (children || []).forEach(function (c) { if (c !== null && c !== undefined) node.append(c); });
    return node;
  }
  function visible(node) {
    if (!node || !node.getClientRects().length) return false;
    for (var d = node.parentElement; d; d = d.parentElement) {
      if (d.tagName === 'DETAILS' && !d.open) {
        var summary = d.querySelector(':scope > summary');
        if (!(summary && summary.contains(node))) return false;
      }
    }
    return true;
  }
  var media = {
    narrow: window.matchMedia('(max-width: 760px)'),
    // Below this the page beside the tab rail and an open read would be cramped (about 680 px at its edge).
    tight: window.matchMedia('(max-width: 1199px)'),
    reduce: window.matchMedia('(prefers-reduced-motion: reduce)')
  };

  // ---- event bus and messages ----
  var handlers = Object.create(null);
  function on(type, fn) {
    (handlers[type] = handlers[type] || []).push(fn);
    return function () { var l = handlers[type] || []; var i = l.indexOf(fn); if (i !== -1) l.splice(i, 1); };
  }
  function emit(type, payload) {
    (handlers[type] || []).slice().forEach(function (fn) {
      try { fn(payload); } catch (e) { console.error(tf('Quorvel: {0} handler failed', type), e); }
    });
  }
  var icons = new Map();
  function withIcon(tab) { if (tab && typeof tab === 'object') tab.favicon = icons.get(tab.icon) || null; }
  function receive(m) {
    if (!m || typeof m !== 'object' || typeof m.type !== 'string') return;
    if (m.type === 'icons') {
      if (m.reset === true) icons.clear();
      var list = m.icons && typeof m.icons === 'object' ? m.icons : {};
      Object.keys(list).forEach(function (k) {
        if (typeof list[k] === 'string' && list[k].startsWith('data:image/')) icons.set(k, list[k]);
      });
      return;
    }
    if (m.type === 'tab') withIcon(m.tab);
    if (m.type === 'tabs' && Array.isArray(m.tabs)) m.tabs.forEach(withIcon);
    if (m.type === 'init' && m.tabs && Array.isArray(m.tabs.tabs)) m.tabs.tabs.forEach(withIcon);
    emit(m.type, m);
  }

  function post(command) {
    try { window.ipc.postMessage(JSON.stringify(command)); } catch (e) { /* lost */ }
  }

  var state = {
    platform: /Mac/.test(navigator.platform) ? 'macos' : 'windows',
    features: {}, settings: {
      assistant_access: true, block_ai: true, ai_filter_level: 'likely', serp_snippet_filter: false,
      block_ai_content: true, block_ai_media: true, local_auto: true, ormik_auto: false, claude_auto: false,
      read_auto: true
    },
    activeTab: null, accounts: {}, url: null, shortcuts: []
  };
  // A record of the browser's: a plain object, never a list or a bare value.
  function record(v) { return !!v && typeof v === 'object' && !Array.isArray(v); }
  var pendingSettings = 0;
  function setSettings(changes) {
    var changed = Object.keys(changes).filter(function (k) {
      return JSON.stringify(state.settings[k]) !== JSON.stringify(changes[k]);
    });
    Object.assign(state.settings, changes);
    emit('settings.changed', changed);
    pendingSettings++;
    var command = Object.assign({ cmd: 'settings' }, changes);
    // A new language draws the chrome anew: an open settings panel asks to be shown again at its choice.
    if (Object.prototype.hasOwnProperty.call(changes, 'interface_language') && openId === 'settings') command.reopen = 'settings';
    post(command);
  }
  on('settings', function (m) {
    if (pendingSettings > 0) pendingSettings--;
    if (pendingSettings === 0 && record(m.settings)) state.settings = m.settings;
  });

  function role() {
    var r = document.documentElement.getAttribute('data-role');
    return r === 'sidebar' || r === 'frame' ? r : 'full';
  }

  // ---- announcements ----
  function announce(text, alert) {
    var region = $(alert ? 'liveAlert' : 'live');
    if (!region) return;
    if (region.textContent === text) {
      region.textContent = '';
      requestAnimationFrame(function () { region.textContent = text; });
    } else region.textContent = text;
  }

  // ---- overlays: dialogs and pop-overs that cover the page area ----
  var overlays = 0;
  function overlay(delta) {
    if (role() === 'sidebar') return;
    var before = overlays;
    overlays = Math.max(0, overlays + delta);
    if (before === 0 && overlays > 0) { underOverlay(true); post({ cmd: 'overlay', open: true }); }
    else if (before > 0 && overlays === 0) { post({ cmd: 'overlay', open: false }); underOverlay(false); }
  }
  // The browser hides the page's view under an overlay and sends a still of it ("page.still"): the page
  // area shows that picture, so an overlay covers only its own box. The start card stays out of the way
  // meanwhile rather than flash in the page's place.
  function underOverlay(on) {
    var area = $('viewport');
    if (!area) return;
    area.classList.toggle('under-overlay', on);
    var still = $('pageStill');
    if (!on && still) still.remove();
  }
  on('page.still', function (m) {
    var area = $('viewport');
    if (!area || overlays === 0 || typeof m.data !== 'string' || m.data.indexOf('data:image/png;base64,') !== 0) return;
    var still = $('pageStill') || el('img', { id: 'pageStill', className: 'page-still', alt: '' });
    still.src = m.data;
    if (still.parentNode !== area) area.append(still);
  });

  // ---- address display ----
  var LOOKALIKE = /^[-0-9аьсԁеһіјӏорԛѕԝхуъҽпгѵѡɡαικνορτυχϲϳ]+$/u;
  var SCRIPTS = ['Latin', 'Cyrillic', 'Greek', 'Armenian', 'Georgian', 'Hebrew', 'Arabic', 'Thaana', 'Devanagari',
    'Bengali', 'Gurmukhi', 'Gujarati', 'Oriya', 'Tamil', 'Telugu', 'Kannada', 'Malayalam', 'Sinhala', 'Thai', 'Lao',
    'Tibetan', 'Myanmar', 'Khmer', 'Ethiopic', 'Hangul', 'Han', 'Hiragana', 'Katakana', 'Bopomofo'];
  var SCRIPT_RES = SCRIPTS.map(function (s) { return [s, new RegExp('^\\p{Script=' + s + '}$', 'u')]; });
  var MIXES = [['Latin', 'Han', 'Hiragana', 'Katakana'], ['Latin', 'Han', 'Bopomofo'], ['Latin', 'Han', 'Hangul']];
  function scriptOk(label) {
    if (/[\p{Default_Ignorable_Code_Point}\p{Cc}\p{Cf}\p{White_Space}]/u.test(label)) return false;
    if (/^\p{M}/u.test(label)) return false;
    var seen = new Set();
    for (var ch of label) {
      if (ch === '-' || /^[0-9]$/.test(ch) || ch === '\u30fc' || ch === '\u3005' || /^\p{M}$/u.test(ch)) continue;
      var found = null;
      for (var i = 0; i < SCRIPT_RES.length; i++) if (SCRIPT_RES[i][1].test(ch)) { found = SCRIPT_RES[i][0]; break; }
      if (!found) return false;
      seen.add(found);
    }
    if (seen.size === 0) return false;
    if (seen.size > 1 && !MIXES.some(function (mix) { return Array.from(seen).every(function (s) { return mix.indexOf(s) !== -1; }); }))
      return false;
    if ((seen.has('Cyrillic') || seen.has('Greek')) && LOOKALIKE.test(label.toLowerCase())) return false;
    return true;
  }
  // RFC 3492 decoding of the part after "xn--"; null when it is not valid Punycode.
  function punycodeDecode(input) {
    var base = 36, tMin = 1, tMax = 26, skew = 38, damp = 700, n = 128, i = 0, bias = 72, out = [];
    var basic = input.lastIndexOf('-');
    if (basic > 0) {
      for (var j = 0; j < basic; j++) { var c = input.charCodeAt(j); if (c >= 0x80) return null; out.push(c); }
    }
    for (var idx = basic > 0 ? basic + 1 : 0; idx < input.length;) {
      var oldi = i, w = 1;
      for (var k = base; ; k += base) {
        if (idx >= input.length) return null;
        var cp = input.charCodeAt(idx++);
        var digit = cp >= 48 && cp <= 57 ? cp - 22 : cp >= 65 && cp <= 90 ? cp - 65 : cp >= 97 && cp <= 122 ? cp - 97 : base;
        if (digit >= base) return null;
        i += digit * w;
        if (i > 0x7fffffff) return null;
        var tt = k <= bias ? tMin : k >= bias + tMax ? tMax : k - bias;
        if (digit < tt) break;
        w *= base - tt;
      }
      var len = out.length + 1, delta = i - oldi;
      delta = oldi === 0 ? Math.floor(delta / damp) : delta >> 1;
      delta += Math.floor(delta / len);
      var kk = 0;
      for (; delta > ((base - tMin) * tMax) >> 1; kk += base) delta = Math.floor(delta / (base - tMin));
      bias = Math.floor(kk + ((base - tMin + 1) * delta) / (delta + skew));
      n += Math.floor(i / len);
      if (n > 0x10ffff) return null;
      i %= len;
      out.splice(i++, 0, n);
    }
    try { return String.fromCodePoint.apply(null, out); } catch (e) { return null; }
  }
  function decodeLabel(label) {
    if (!/^xn--/i.test(label)) return label;
    var decoded = punycodeDecode(label.slice(4).toLowerCase());
    if (decoded === null) return label;
    return scriptOk(decoded) ? decoded : label.toLowerCase();
  }
  function displayHost(host) { return String(host).split('.').map(decodeLabel).join('.'); }
  function cut(text) {
    return text.length > URL_LIMIT ? text.slice(0, URL_LIMIT - 1) + '\u2026' : text;
  }
  function displayUrl(url) {
    var s = String(url == null ? '' : url);
    var m = /^(https?:\/\/)([^/?#@]*@)?([^/?#:]*)([\s\S]*)$/i.exec(s);
    if (m) s = m[1] + (m[2] || '') + displayHost(m[3]) + m[4];
    return cut(s);
  }
  function hostInitial(host) {
    var first = String(host || '').replace(/^www\./i, '').split('.')[0] || '';
    if (/^xn--/i.test(first)) { first = punycodeDecode(first.slice(4).toLowerCase()); if (first === null) return ''; }
    var ch = Array.from(first)[0];
    return ch ? ch.toUpperCase() : '';
  }
  function midTrunc(text, n) {
    var chars = Array.from(String(text));
    var tail = Math.min(Math.max(0, n | 0), chars.length);
    return { head: chars.slice(0, chars.length - tail).join(''), tail: chars.slice(chars.length - tail).join('') };
  }
  function midHost(host) {
    var labels = String(host).split('.');
    var tail = labels.slice(-2).join('.');
    var head = labels.length > 2 ? labels.slice(0, -2).join('.') + '.' : '';
    return { head: head, tail: tail };
  }

  // ---- notices ----
  var toasts = [];
  function placeToasts(root) {
    var side = $('sidebar');
    // Folded to its rail the pane has no room for them.
    var beside = !!(side && visible(side)) && !collapsed;
    root.classList.toggle('compact', !beside);
    // Beside the sidebar the notices stay within its height, less their margins; compact ones take the top
    // bar's width less theirs, and the style's share of the window's height.
    root.style.maxHeight = beside ? Math.max(0, side.clientHeight - 24) + 'px' : '';
    var top = $('topbar');
    root.style.width = !beside && top ? Math.max(0, top.clientWidth - 24) + 'px' : '';
  }
  function removeToast(entry, instant) {
    var i = toasts.indexOf(entry);
    if (i === -1) return;
    toasts.splice(i, 1);
    clearTimeout(entry.timer);
    var root = $('toastRoot');
    var done = function () { entry.node.remove(); if (root && !root.children.length) root.hidden = true; };
    if (instant || media.reduce.matches) done();
    else { entry.node.classList.add('leaving'); setTimeout(done, TOAST_LEAVE_MS); }
  }
  function toast(text, level) {
    var root = $('toastRoot');
    if (!root) return;
    var error = level === 'error';
    var shown = td(String(text == null ? '' : text));
    var dismiss = el('button', { className: 'icon-btn', type: 'button', textContent: '\u00d7' });
    dismiss.setAttribute('aria-label', t('Dismiss'));
    var node = el('div', { className: 'toast' + (error ? ' error' : '') }, [el('span', { className: 'toast-text', textContent: shown }), dismiss]);
    var entry = { node: node, error: error, timer: 0, left: TOAST_MS, started: 0 };
    dismiss.addEventListener('click', function () { removeToast(entry, false); });
    while (toasts.length >= TOAST_LIMIT) removeToast(toasts[0], true);
    toasts.push(entry);
    root.hidden = false;
    root.append(node);
    placeToasts(root);
    root.scrollTop = root.scrollHeight;
    if (!error) {
      var run = function (ms) { entry.started = Date.now(); entry.left = ms; entry.timer = setTimeout(function () { removeToast(entry, false); }, ms); };
      var pause = function () { if (!entry.timer) return; clearTimeout(entry.timer); entry.timer = 0; entry.left -= Date.now() - entry.started; };
      var resume = function () { if (entry.timer || toasts.indexOf(entry) === -1) return; if (node.matches(':hover') || node.contains(document.activeElement)) return; run(Math.max(TOAST_MIN_REST_MS, entry.left)); };
      node.addEventListener('pointerenter', pause);
      node.addEventListener('focusin', pause);
      node.addEventListener('pointerleave', resume);
      node.addEventListener('focusout', function () { setTimeout(resume, 0); });
      run(TOAST_MS);
    }
    announce(shown, error);
  }
  on('toast', function (m) { toast(m.text, m.level); });

  // ---- modal dialogs: one at a time ----
  var modalClose = null;
  function openModal(opts) {
    if (modalClose) modalClose();
    // In a narrow window, or over the settings, the dialog goes to the pop-over layer: above everything
    // rather than in the page area that the open sidebar or settings take.
    var inPop = role() === 'full' && (media.narrow.matches || openId === 'settings') && !!$('popLayer');
    var root = inPop ? el('div', { className: 'modal-root pop-modal' }) : $('modalRoot');
    if (inPop) $('popLayer').append(root);
    var before = document.activeElement;
    var id = 'modal-' + Date.now().toString(36);
    var title = el('h2', { id: id + '-title', textContent: opts.title || '', tabIndex: -1 });
    var bodyText = typeof opts.body === 'string' ? opts.body : '';
    var body = el('div', { id: id + '-body' }, typeof opts.body === 'string'
      ? bodyText.split(/\n\s*\n/).map(function (p) { return el('p', { textContent: p }); })
      : [opts.body || null]);
    var closed = false;
    var close = function () {
      if (closed) return;
      closed = true;
      modalClose = null;
      dialog.remove();
      document.removeEventListener('keydown', keys, true);
      if (inPop) root.remove();
      else if (!root.children.length) root.hidden = true;
      if (role() === 'full') overlay(-1);
      if (opts.onClose) try { opts.onClose(); } catch (e) { console.error(e); }
      var back = before && document.contains(before) && visible(before) ? before : $('address');
      if (back) back.focus({ preventScroll: true });
    };
    var buttons = (opts.actions || []).map(function (a) {
      var kind = a.kind === 'primary' || a.kind === 'danger' ? a.kind : 'soft';
      var b = el('button', { type: 'button', className: 'btn ' + kind, textContent: a.label || '' });
      b.dataset.kind = kind;
      b.addEventListener('click', function () { close(); if (a.run) a.run(); });
      return b;
    });
    var dialog = el('div', { className: 'modal', role: 'dialog' }, [title, body, el('div', { className: 'modal-actions' }, buttons)]);
    dialog.setAttribute('aria-modal', 'true');
    dialog.setAttribute('aria-labelledby', title.id);
    dialog.setAttribute('aria-describedby', body.id);
    var keys = function (e) {
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); close(); return; }
      if (e.key !== 'Tab') return;
      var items = Array.from(dialog.querySelectorAll('button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])'));
      if (!items.length) return;
      var at = items.indexOf(document.activeElement);
      var next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : (at === -1 || at === items.length - 1 ? 0 : at + 1);
      e.preventDefault();
      items[next].focus();
    };
    document.addEventListener('keydown', keys, true);
    root.hidden = false;
    root.append(dialog);
    if (role() === 'full') overlay(1);
    var first = buttons.find(function (b) { return b.dataset.kind === 'soft'; }) || buttons[0] || title;
    first.focus();
    announce(opts.title || '', false);
    modalClose = close;
    return close;
  }

  // ---- pop-overs ----
  function openPopover(node, anchor, opts) {
    opts = opts || {};
    var layer = $('popLayer');
    var gap = opts.gap === undefined ? POP_GAP : opts.gap;
    var r = anchor.getBoundingClientRect ? anchor.getBoundingClientRect()
      : { left: anchor.x, right: anchor.x + (anchor.width || 0), top: anchor.y, bottom: anchor.y + (anchor.height || 0) };
    layer.append(node);
    node.hidden = false;
    node.style.position = 'absolute';
    var w = node.offsetWidth, h = node.offsetHeight, W = window.innerWidth, H = window.innerHeight;
    var left, top;
    if (opts.side === 'right') {
      left = r.right + gap;
      top = Math.min(r.top, H - POP_MARGIN - h);
    } else {
      left = opts.align === 'end' ? r.right - w : r.left;
      top = r.bottom + gap;
      if (top + h > H - POP_MARGIN) top = r.top - gap - h;
    }
    node.style.left = Math.max(POP_MARGIN, Math.min(left, W - POP_MARGIN - w)) + 'px';
    node.style.top = Math.max(POP_MARGIN, top) + 'px';
    var counts = false;
    var area = $('viewport');
    if (area) {
      var a = area.getBoundingClientRect(), b = node.getBoundingClientRect();
      counts = b.left < a.right && b.right > a.left && b.top < a.bottom && b.bottom > a.top;
    }
    if (counts) overlay(1);
    var closed = false;
    return function () { if (closed) return; closed = true; node.hidden = true; if (counts) overlay(-1); };
  }

  // ---- sidebar ----
  var collapsed = false;
  // The element the page web view follows: the page area, or a frame a module lays out inside it.
  var viewportSource = null;
  function reportViewport() {
    if (role() === 'sidebar') return;
    var area = (viewportSource && viewportSource()) || $('viewport');
    if (!area) return;
    var r = area.getBoundingClientRect();
    var rect = { x: r.left, y: r.top, width: r.width, height: r.height };
    var key = [rect.x, rect.y, rect.width, rect.height].join(',');
    if (key === reportViewport.last) return;
    reportViewport.last = key;
    post({ cmd: 'viewport', x: rect.x, y: rect.y, width: rect.width, height: rect.height });
  }
  var viewportFrame = 0;
  function scheduleViewport() {
    if (viewportFrame) return;
    viewportFrame = requestAnimationFrame(function () { viewportFrame = 0; reportViewport(); });
  }
  // `byWidth`: the window became too narrow for the read beside the page. A read folded so unfolds when the
  // window is wide again; one the person folded, or that they opened since, stays as they left it.
  var foldedByWidth = false;
  function setCollapsed(value, user, byWidth) {
    if (role() === 'sidebar') value = false;
    if (value && panels.current()) panels.close();
    var was = collapsed;
    collapsed = !!value;
    if (collapsed !== was || user) foldedByWidth = collapsed && !!byWidth;
    var app = $('app');
    if (app) app.classList.toggle('collapsed', collapsed);
    var label = collapsed ? t('Show Quorvel’s read') : t('Hide Quorvel’s read');
    ['collapse', 'readChip'].forEach(function (id) { var b = $(id); if (b) b.setAttribute('aria-expanded', String(!collapsed)); });
    var c = $('collapse');
    if (c) { c.setAttribute('aria-label', label); c.title = label; }
    scheduleViewport();
    emit('sidebar.collapsed', collapsed);
    if (user) emit('read.user', collapsed);
  }
  // Focuses the address field with its text selected, or, with `text` (typed into the new-tab page's field),
  // with that text in it and the caret after it, so the typing goes on here. `byKey`: the person pressed the
  // address key in the chrome, which selects the address whatever they typed before.
  function focusAddress(text, byKey) {
    var a = $('address');
    if (!a) return;
    // The user already types there (a new tab's field, before the browser's answer came): left alone.
    if (!text && !byKey && editing && document.activeElement === a) return;
    a.focus();
    if (typeof text === 'string' && text) {
      a.value = text;
      editing = true;
      a.setSelectionRange(text.length, text.length);
    } else a.select();
  }
  var editing = false;
  function showUrl(url) {
    state.url = typeof url === 'string' && url ? url : null;
    var a = $('address');
    if (!a || editing) return;
    var text = url ? displayUrl(url) : '';
    if (a.value !== text) a.value = text;
  }

  // Makes `text` a node's only content unless it already is: the same text written again still has the
  // engine lay the node out and paint it again.
  function setText(node, text) {
    var only = node.firstChild;
    if (text === '' ? !only : only && !only.nextSibling && only.nodeType === 3 && only.data === text) return;
    node.textContent = text;
  }

  // ---- panels ----
  var registry = Object.create(null), sectionsFor = Object.create(null), openId = null, focusBefore = null, recollapse = false;
  // Scroll edges: while the open panel's end marker is out of sight, the sidebar carries "edge", which
  // shades its bottom to say that more follows.
  var endsInSight = new WeakMap();
  var endWatcher = typeof IntersectionObserver === 'function' ? new IntersectionObserver(function (entries) {
    entries.forEach(function (e) { endsInSight.set(e.target, e.isIntersecting); });
    markEdge();
  }, { root: document.getElementById('sidebar') }) : null;
  function watchEnd(end) { if (endWatcher) endWatcher.observe(end); }
  function markEdge() {
    var side = $('sidebar');
    if (!side) return;
    var p = openId && registry[openId];
    var end = p && p.element.querySelector(':scope > .panel-end');
    side.classList.toggle('edge', !!end && endsInSight.get(end) === false);
  }
  var panels = {
    register: function (id, opts) {
      if (registry[id]) return registry[id].element;
      opts = opts || {};
      var element = opts.element;
      if (!element) {
        element = el('div', { id: 'panel-' + id, className: 'panel', hidden: true });
        var title = el('h2', { id: 'panel-' + id + '-title', textContent: opts.title || '', tabIndex: -1 });
        var done = el('button', { type: 'button', className: 'btn', textContent: t('Done') });
        done.addEventListener('click', function () { panels.close(); });
        var header = el('div', { className: 'panel-header' }, [title, done]);
        header.dataset.order = '0';
        var end = el('div', { className: 'panel-end' });
        element.append(header, end);
        watchEnd(end);
        if (opts.mount) { var block = el('div'); block.dataset.order = '1'; insertOrdered(element, block); opts.mount(block); }
        var host = $('panelHost');
        if (host) host.append(element);
      }
      registry[id] = { element: element, opts: opts };
      (sectionsFor[id] || []).forEach(function (s) { insertOrdered(element, s); });
      return element;
    },
    addSection: function (id, section, order) {
      section.dataset.order = String(order === undefined ? 100 : order);
      (sectionsFor[id] = sectionsFor[id] || []).push(section);
      if (registry[id]) insertOrdered(registry[id].element, section);
    },
    open: function (id, opts) {
      var p = registry[id];
      if (!p) return;
      opts = opts || {};
      if (p.opts.closeModal && modalClose) modalClose();
      if (openId && openId !== id) closePanel(false);
      if (!openId) focusBefore = document.activeElement;
      var fresh = openId !== id;
      openId = id;
      ['reportView', 'verdictCard'].forEach(function (x) { var n = $(x); if (n) n.hidden = true; });
      if (p.opts.hideBlock && $('blockToggle')) $('blockToggle').hidden = true;
      if (p.opts.button && $(p.opts.button)) $(p.opts.button).setAttribute('aria-expanded', 'true');
      // In a narrow window the open sidebar takes the page's place: closing the panel gives the page back.
      if (collapsed) { recollapse = media.narrow.matches; setCollapsed(false); }
      p.element.hidden = false;
      p.element.classList.toggle('instant', !!opts.instant);
      // A panel opens at its top, not where the card or the panel before it was scrolled to.
      var side = $('sidebar');
      if (fresh && side) side.scrollTop = 0;
      var handled = p.opts.onOpen ? p.opts.onOpen(opts) === true : false;
      if (!handled) { var title = $('panel-' + id + '-title'); if (title) title.focus({ preventScroll: true }); }
      markEdge();
      emit('panel.opened', id);
    },
    close: function () { closePanel(true); },
    toggle: function (id) { if (openId === id) panels.close(); else panels.open(id); },
    has: function (id) { return !!registry[id]; },
    current: function () { return openId; }
  };
  function insertOrdered(container, node) {
    var order = Number(node.dataset.order || 100);
    var end = container.querySelector(':scope > .panel-end');
    var before = Array.from(container.children).find(function (c) { return c !== node && c.dataset.order !== undefined && Number(c.dataset.order) > order; });
    container.insertBefore(node, before || end);
  }
  function closePanel(moveFocus) {
    var id = openId;
    if (!id) return;
    var p = registry[id];
    openId = null;
    p.element.hidden = true;
    ['reportView', 'verdictCard', 'blockToggle'].forEach(function (x) { var n = $(x); if (n) n.hidden = false; });
    if (p.opts.button && $(p.opts.button)) $(p.opts.button).setAttribute('aria-expanded', 'false');
    if (p.opts.onClose) try { p.opts.onClose(); } catch (e) { console.error(e); }
    if (recollapse) { recollapse = false; setCollapsed(true, false, true); }
    markEdge();
    emit('panel.closed', id);
    if (!moveFocus) return;
    var targets = [focusBefore, p.opts.button && $(p.opts.button), $('browserTools'), $('settings'), $('panel-' + id + '-title')];
    var target = targets.find(function (x) { return x && document.contains(x) && visible(x); });
    if (target) target.focus({ preventScroll: true });
  }

  // ---- library ----
  // The Library panel: one segmented tab list ("tablist") over one pane per tab. A module adds its tab with
  //   Quorvel.library.addTab({id, label, order, mount(pane), onShow(pane), onHide(pane)})
  // mount runs once, when the tab first comes into view, with the tab's empty pane (a flex column that fills
  // the panel): a window that never shows the tab never builds it. onShow runs each time the tab comes into
  // view (after mount the first time) and may return true when it moved the focus itself; onHide when it
  // leaves. Quorvel.library.open(id) opens the panel on that tab ("panel.open" for "history", "downloads",
  // "bookmarks" and "knowledge" comes here), .selected() names the tab in view.
  var libTabs = [], libSelected = null, lastPress = 0, libList = null, libPanes = null;
  document.addEventListener('pointerdown', function () { lastPress = Date.now(); }, true);
  function segmentedPill(list, selected) {
    var pill = list.querySelector('.pill') || list.appendChild(el('span', { className: 'pill', 'aria-hidden': 'true' }));
    var animate = Date.now() - lastPress < 600 && !media.reduce.matches;
    pill.style.transition = animate ? 'transform 200ms ' + EASE + ', width 200ms ' + EASE : 'none';
    // offsetLeft is physical in either direction, so the pill sits at the physical left edge and moves right.
    if (selected) {
      pill.style.width = selected.offsetWidth + 'px';
      pill.style.height = selected.offsetHeight + 'px';
      pill.style.transform = 'translate(' + selected.offsetLeft + 'px, ' + selected.offsetTop + 'px)';
    }
  }
  function libOrder(x) { return x.order === undefined ? 100 : Number(x.order); }
  function libSelect(tab, focus) {
    var before = libTabs.find(function (x) { return x.id === libSelected; });
    libSelected = tab.id;
    libTabs.forEach(function (x) {
      var on = x === tab;
      x.button.setAttribute('aria-selected', String(on));
      x.button.tabIndex = on ? 0 : -1;
      x.pane.hidden = !on;
    });
    if (!tab.mounted) {
      tab.mounted = true;
      if (tab.mount) try { tab.mount(tab.pane); } catch (e) { console.error(e); }
    }
    requestAnimationFrame(function () { if (libList) segmentedPill(libList, tab.button); });
    var took = false;
    // A tab chosen again in the open panel is already in view.
    if (before !== tab || !focus) {
      if (before && before !== tab && before.onHide) try { before.onHide(before.pane); } catch (e) { console.error(e); }
      if (tab.onShow) try { took = tab.onShow(tab.pane) === true; } catch (e) { console.error(e); }
    }
    // Chosen in the tab list, the focus stays there whatever the pane would focus.
    if (focus) tab.button.focus({ preventScroll: true });
    return took;
  }
  function libKeys(e) {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    var at = libTabs.findIndex(function (x) { return x.button === document.activeElement; });
    if (at === -1) return;
    var n = libTabs.length, to = -1;
    // The arrows follow the reading direction: in a right-to-left page the next tab is on the left.
    var rtl = getComputedStyle(libList).direction === 'rtl';
    if (e.key === 'ArrowRight') to = rtl ? (at - 1 + n) % n : (at + 1) % n;
    else if (e.key === 'ArrowLeft') to = rtl ? (at + 1) % n : (at - 1 + n) % n;
    else if (e.key === 'Home') to = 0;
    else if (e.key === 'End') to = n - 1;
    if (to === -1) return;
    e.preventDefault();
    libSelect(libTabs[to], true);
  }
  function libMount(block) {
    block.className = 'library';
    libList = el('div', { className: 'segmented library-tabs', role: 'tablist' });
    libList.setAttribute('aria-label', t('Library'));
    libList.addEventListener('keydown', libKeys);
    libPanes = el('div', { className: 'library-panes' });
    block.append(libList, libPanes);
  }
  var library = {
    has: function (id) { return libTabs.some(function (x) { return x.id === id; }); },
    addTab: function (tab) {
      if (!tab || !tab.id || library.has(tab.id)) return null;
      if (!libTabs.length) {
        var panel = panels.register('library', { title: t('Library'), button: 'libraryBtn', mount: libMount,
          onOpen: function (opts) {
            var pick = libTabs.find(function (x) { return x.id === (opts && opts.tab); }) ||
              libTabs.find(function (x) { return x.id === libSelected; }) || libTabs[0];
            return pick ? libSelect(pick, false) : false;
          },
          onClose: function () {
            var cur = libTabs.find(function (x) { return x.id === libSelected; });
            if (cur && cur.onHide) try { cur.onHide(cur.pane); } catch (e) { console.error(e); }
          } });
        panel.classList.add('library-panel');
        var btn = $('libraryBtn');
        if (btn) {
          btn.hidden = false;
          btn.setAttribute('aria-label', t('Library'));
          btn.setAttribute('aria-expanded', 'false');
          btn.addEventListener('click', function () { panels.toggle('library'); });
        }
      }
      var entry = Object.assign({}, tab);
      entry.button = el('button', { type: 'button', role: 'tab', id: 'libtab-' + tab.id, className: 'segment',
        textContent: tab.label || tab.id, tabIndex: -1 });
      entry.button.setAttribute('aria-selected', 'false');
      entry.button.setAttribute('aria-controls', 'libpane-' + tab.id);
      entry.button.addEventListener('click', function () { libSelect(entry, true); });
      entry.pane = el('div', { id: 'libpane-' + tab.id, className: 'library-pane', role: 'tabpanel', hidden: true });
      entry.pane.setAttribute('aria-labelledby', entry.button.id);
      libTabs.push(entry);
      libTabs.sort(function (a, b) { return libOrder(a) - libOrder(b); });
      var i = libTabs.indexOf(entry), next = libTabs[i + 1];
      libList.insertBefore(entry.button, next ? next.button : libList.querySelector('.pill'));
      libPanes.insertBefore(entry.pane, next ? next.pane : null);
      if (!libSelected) libTabs.forEach(function (x) { x.button.tabIndex = x === libTabs[0] ? 0 : -1; });
      entry.mounted = false;
      return entry.pane;
    },
    open: function (id, opts) { panels.open('library', Object.assign({}, opts || {}, { tab: id })); },
    selected: function () { return openId === 'library' ? libSelected : null; }
  };

  // ---- clipboard ----
  function copyText(text) {
    var fallback = function () {
      var active = document.activeElement;
      var sel = window.getSelection();
      var ranges = [];
      for (var i = 0; sel && i < sel.rangeCount; i++) ranges.push(sel.getRangeAt(i));
      var field = active && typeof active.selectionStart === 'number' ? [active.selectionStart, active.selectionEnd] : null;
      var area = el('textarea', { value: String(text), readOnly: true });
      area.style.position = 'fixed'; area.style.opacity = '0'; area.style.top = '0';
      document.body.append(area);
      area.select();
      var ok = false;
      try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
      area.remove();
      if (active && active.focus) active.focus({ preventScroll: true });
      if (sel) {
        sel.removeAllRanges();
        ranges.forEach(function (r) { if (document.contains(r.startContainer)) sel.addRange(r); });
      }
      if (field && active.setSelectionRange) try { active.setSelectionRange(field[0], field[1]); } catch (e) { /* gone */ }
      return ok;
    };
    if (navigator.clipboard && navigator.clipboard.writeText)
      return navigator.clipboard.writeText(String(text)).then(function () { return true; }, fallback);
    return Promise.resolve(fallback());
  }

  // ---- keys ----
  // Delete only: Backspace deletes text on this platform and must not remove list items.
  function deleteKey(e) { return e.key === 'Delete'; }
  var keysApi = {
    label: function (action) {
      var s = (state.shortcuts || []).find(function (x) { return x.action === action; });
      return s && s.keys && s.keys.length ? s.keys[0] : '';
    }
  };
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape' && e.target && e.target.tagName === 'SELECT') { e.stopPropagation(); return; }
    var addrKey = (e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey && (e.key === 'l' || e.key === 'L')) ||
      (e.altKey && !e.ctrlKey && !e.metaKey && (e.key === 'd' || e.key === 'D'));
    if (addrKey) { e.preventDefault(); focusAddress(null, true); return; }
    if (e.key === 'Escape' && !e.defaultPrevented && openId && !modalClose && !(tour.active && tour.active())) panels.close();
  });

  var settingsRegistry = { sections: [], keyFields: [],
    addSection: function (s) { settingsRegistry.sections.push(s); }, addKeyField: function (f) { settingsRegistry.keyFields.push(f); } };
  // The feature tour's registry. Modules add steps to the intro with addSteps ({target: a data-tour name,
  // title, text, order, side}); tour.js draws them and names the tour on screen in `running` meanwhile.
  var tour = { steps: [], running: null, active: function () { return tour.running !== null; },
    addSteps: function (list) { Array.prototype.push.apply(tour.steps, list); } };

  // ---- messages the core handles ----
  on('init', function (m) {
    if (record(m.features)) state.features = m.features;
    if (typeof m.platform === 'string') state.platform = m.platform;
    if (Array.isArray(m.shortcuts)) state.shortcuts = m.shortcuts.filter(record);
    if (record(m.accounts)) state.accounts = m.accounts;
    state.activeTab = m.tabs && m.tabs.active !== undefined ? m.tabs.active : null;
    pendingSettings = 0;
    if (record(m.settings)) state.settings = m.settings;
    if (typeof m.url === 'string' && m.url) showUrl(m.url); else focusAddress();
    measureGutter();
    reportViewport.last = null;
    scheduleViewport();
    // A new "init" may come from another browser instance shown in this same chrome, which starts with the
    // pages uncovered: a dialog or tour still open here must keep them put away.
    if (overlays > 0 && role() !== 'sidebar') post({ cmd: 'overlay', open: true });
  });
  on('focus_address', function (m) { focusAddress(m && m.text); });
  var LIBRARY_PANELS = ['history', 'downloads', 'bookmarks', 'knowledge'];
  on('panel.open', function (m) {
    if (LIBRARY_PANELS.indexOf(m.panel) !== -1 && library.has(m.panel)) library.open(m.panel, { instant: true });
    else if (m.panel === 'settings' && typeof m.section === 'string' && settingsRegistry.show) settingsRegistry.show(m.section);
    else panels.open(m.panel, { instant: true });
  });
  on('sidebar.toggle', function () {
    var plugins = window.Quorvel && window.Quorvel.plugins;
    if (plugins && plugins.streamingShortcut && plugins.streamingShortcut()) return;
    setCollapsed(!collapsed);
  });
  on('page.focus', function () { post({ cmd: 'focus_page' }); });

  function measureGutter() {
    var probe = el('div');
    probe.style.cssText = 'position:absolute;top:-200px;width:100px;height:100px;overflow:scroll';
    document.body.append(probe);
    var g = Math.max(0, probe.offsetWidth - probe.clientWidth);
    probe.remove();
    // The style sheet's own value is 0px (scroll bars drawn over the content): set, even to the same value,
    // the property would have the whole chrome's style worked out again before its first frame.
    if (g !== 0) document.documentElement.style.setProperty('--gutter', g + 'px');
    else document.documentElement.style.removeProperty('--gutter');
  }

  function wire() {
    var form = $('addressForm'), address = $('address');
    if (address) {
      // Typing or a click in the field tells the browser the user is here: a held page that opens later
      // leaves the keyboard in the field.
      address.addEventListener('input', function () {
        if (!editing) post({ cmd: 'address.engaged' });
        editing = true;
      });
      address.addEventListener('blur', function () { editing = false; });
      address.addEventListener('focus', function () { address.select(); });
      // A click into the field selects the whole address, as a focus from the keyboard does; a click in a
      // field that already has the focus places the caret.
      address.addEventListener('mousedown', function (e) {
        if (e.button === 0) post({ cmd: 'address.engaged' });
        if (e.button !== 0 || document.activeElement === address) return;
        e.preventDefault();
        address.focus();
      });
      // Escape gives the page its address back and the focus back to the page.
      address.addEventListener('keydown', function (e) {
        if (e.key !== 'Escape' || e.defaultPrevented || e.isComposing) return;
        e.preventDefault();
        editing = false;
        address.value = state.url ? displayUrl(state.url) : '';
        if (state.url) { address.blur(); post({ cmd: 'focus_page' }); } else address.select();
      });
    }
    if (form) form.addEventListener('submit', function (e) {
      e.preventDefault();
      editing = false;
      var text = address.value.trim();
      if (text) post({ cmd: 'navigate', url: text });
    });
    [['back', 'back'], ['forward', 'forward'], ['reload', 'reload'], ['reportBug', 'report_bug']].forEach(function (p) {
      var b = $(p[0]);
      if (b) b.addEventListener('click', function () { post({ cmd: p[1] }); });
    });
    ['collapse', 'readChip'].forEach(function (id) {
      var b = $(id);
      if (b) b.addEventListener('click', function () { setCollapsed(!collapsed, true); });
    });
    // The folded pane's rail: its score brings the read back; the others do what their namesakes in the
    // top bar and the tab rail do.
    var railScore = $('railScore');
    if (railScore) railScore.addEventListener('click', function () { setCollapsed(false, true); });
    [['railBack', 'back'], ['railForward', 'forward'], ['railReload', 'reload'], ['railBlock', 'blockToggle']].forEach(function (p) {
      var b = $(p[0]);
      if (b) b.addEventListener('click', function () { var to = $(p[1]); if (to) to.click(); });
    });
    var railSearch = $('railSearch');
    if (railSearch) railSearch.addEventListener('click', function () { focusAddress(); });
    [['railScore', 'Show Quorvel’s read'], ['railBack', 'Back'], ['railForward', 'Forward'], ['railReload', 'Reload'],
      ['railSearch', 'Search or enter address'], ['railBlock', 'AI filter']].forEach(function (p) {
      var b = $(p[0]);
      if (!b) return;
      b.hidden = false;
      if (p[0] !== 'railScore') { b.title = t(p[1]); b.setAttribute('aria-label', t(p[1])); }
    });
    var top = $('topbar');
    if (top) top.addEventListener('pointerdown', function (e) {
      if (e.button === 0 && role() !== 'sidebar' && (e.target === top || e.target.closest('.brand'))) post({ cmd: 'window_drag' });
    });
    window.addEventListener('resize', scheduleViewport);
    // The page area also moves and grows without the window changing size (a narrower tab rail, a pane
    // folding): the page follows it.
    var area = $('viewport');
    if (area && window.ResizeObserver) new ResizeObserver(scheduleViewport).observe(area);
    // Becoming narrow, the read steps aside (open, it would take the page's place); an open panel stays.
    media.narrow.addEventListener('change', function () {
      setCollapsed(media.narrow.matches && role() === 'full' && !openId ? true : collapsed, false, true);
      emit('layout.changed', role());
    });
    media.tight.addEventListener('change', function () {
      if (role() !== 'full') return;
      if (media.tight.matches) setCollapsed(true, false, true);
      else if (collapsed && foldedByWidth) setCollapsed(false);
    });
  }

  function start() {
    wire();
    if (media.narrow.matches || media.tight.matches) setCollapsed(true, false, true);
    emit('boot');
    measureGutter();
    post({ cmd: 'clock', offset_min: -new Date().getTimezoneOffset() });
    post({ cmd: 'ready' });
    scheduleViewport();
  }

  window.quorvel = Object.freeze({ receive: receive });
  window.Quorvel = {
    post: post, hostInitial: hostInitial, displayHost: displayHost, displayUrl: displayUrl, midTrunc: midTrunc,
    midHost: midHost, segmentedPill: segmentedPill, on: on, emit: emit, state: state, setSettings: setSettings,
    panels: panels, library: library, modal: { open: openModal }, toast: toast, copyText: copyText,
    announce: announce, deleteKey: deleteKey, el: el, $: $, setText: setText, visible: visible, keys: keysApi, media: media, EASE: EASE,
    sidebar: { isCollapsed: function () { return collapsed; }, setCollapsed: setCollapsed, focusAddress: focusAddress,
      showUrl: showUrl, reportViewport: reportViewport,
      setViewportSource: function (fn) { viewportSource = fn; reportViewport.last = null; scheduleViewport(); }, panelOpen: function () { return openId !== null; } },
    popover: { open: openPopover, hold: function (on) { overlay(on ? 1 : -1); } },
    layout: { role: role, closeModal: function () { if (modalClose) modalClose(); } },
    settings: settingsRegistry, tour: tour, start: start,
    overlayCount: function () { return overlays; }
  };
})();
