// Responsive mode: shows the page in a frame of a chosen device or size inside the page area, so the
// page web view takes the frame's size, and asks the core for a mobile user agent. The core's
// "responsive.set" (from an agent) is answered with the frame's laid-out size.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.responsive) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };
  var TOP = 48, MARGINS = 60, BOTTOM = 42, GRIP = 14;
  var BREAKPOINTS = [320, 375, 414, 768, 1024, 1280, 1440];
  var cfg = { devices: [], min: 200, max: 3840, emulate: false, user_agent: false };
  var st = { on: false, device: null, w: 390, h: 844, mobile: true };
  var sentAgent, bar, frame, note, select, wIn, hIn, mobileIn, reloadB, lastFamily = null;

  function clamp(v) {
    v = Math.round(Number(v));
    if (!isFinite(v)) v = cfg.min;
    return Math.min(cfg.max, Math.max(cfg.min, v));
  }
  function device(id) { return cfg.devices.find(function (d) { return d.id === id; }) || null; }
  // The last frame of an earlier run comes with "init" and goes back to the core after every change: the
  // chrome page (about:blank) has no storage of its own.
  function load(s) {
    if (!s || typeof s !== 'object') return;
    if (typeof s.w === 'number') st.w = clamp(s.w);
    if (typeof s.h === 'number') st.h = clamp(s.h);
    if (typeof s.touch === 'boolean') st.mobile = s.touch;
    st.device = typeof s.device === 'string' ? s.device : null;
  }
  function save() {
    Q.post({ cmd: 'responsive.remember', device: st.device, w: st.w, h: st.h, touch: st.mobile });
  }
  function family() {
    var d = device(st.device);
    if (d) return d.agent || null;
    return st.w < 768 ? 'android' : 'android-tablet';
  }
  function sendAgent(force) {
    var want = st.on && (cfg.user_agent || cfg.emulate) && st.mobile ? family() : null;
    if (!force && want === sentAgent) return;
    var changed = sentAgent !== undefined && want !== sentAgent;
    sentAgent = want;
    Q.post({ cmd: 'responsive.emulate', agent: want });
    if (changed && st.on) { reloadB.hidden = false; lastFamily = want; }
  }

  // The frame's box inside the page area, in the chrome's CSS pixels.
  function frameBox() {
    var area = Q.$('viewport');
    if (!area) return null;
    var r = area.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return null;
    var top = Math.max(TOP, Math.ceil(bar.getBoundingClientRect().height));
    var w = Math.max(1, Math.min(st.w, r.width - MARGINS));
    var h = Math.max(1, Math.min(st.h, r.height - top - BOTTOM));
    return { left: (r.width - w) / 2, top: top, width: w, height: h, capped: w < st.w || h < st.h };
  }
  function layout() {
    if (!bar) return;
    bar.hidden = frame.hidden = !st.on;
    Q.$('viewport').classList.toggle('responsive-on', st.on);
    if (!st.on) { Q.sidebar.setViewportSource(null); return; }
    var b = frameBox();
    if (b) {
      note.textContent = b.capped ? tf(t('Showing {0}×{1}. Make the window larger for the full size.'), Math.round(b.width), Math.round(b.height)) : '';
      // The note can take the bar to another line: the frame goes under the bar as it now is.
      b = frameBox() || b;
      Object.assign(frame.style, { left: b.left + 'px', top: b.top + 'px', width: b.width + 'px', height: b.height + 'px' });
    }
    select.value = st.device || '';
    wIn.value = st.w;
    hIn.value = st.h;
    mobileIn.checked = st.mobile;
    Q.sidebar.setViewportSource(function () { return frame.querySelector('.resp-screen'); });
    Q.sidebar.reportViewport();
  }
  function change(fn) {
    fn();
    save();
    layout();
    sendAgent(false);
  }
  function turn(on) {
    if (on && Q.layout.role() === 'sidebar') return;
    change(function () { st.on = on; if (!on) reloadB.hidden = true; });
  }

  function build() {
    var area = Q.$('viewport');
    if (!area || bar) return;
    bar = Q.el('div', { className: 'resp-bar', hidden: true });
    select = Q.el('select', { id: 'respDevice' });
    select.setAttribute('aria-label', t('Device'));
    select.append(Q.el('option', { value: '', textContent: t('Responsive') }));
    [['phone', 'Phones'], ['tablet', 'Tablets'], ['desktop', 'Desktop']].forEach(function (g) {
      var group = Q.el('optgroup', { label: t(g[1]) });
      cfg.devices.filter(function (d) { return d.kind === g[0]; }).forEach(function (d) {
        group.append(Q.el('option', { value: d.id, textContent: d.label + ' · ' + d.width + ' × ' + d.height }));
      });
      select.append(group);
    });
    select.addEventListener('change', function () {
      change(function () {
        var d = device(select.value);
        st.device = d ? d.id : null;
        if (!d) return;
        var landscape = st.w > st.h;
        st.w = clamp(landscape ? d.height : d.width);
        st.h = clamp(landscape ? d.width : d.height);
      });
    });
    wIn = Q.el('input', { type: 'number', min: cfg.min, max: cfg.max, className: 'resp-size' });
    hIn = Q.el('input', { type: 'number', min: cfg.min, max: cfg.max, className: 'resp-size' });
    wIn.setAttribute('aria-label', t('Width'));
    hIn.setAttribute('aria-label', t('Height'));
    wIn.addEventListener('change', function () { change(function () { st.w = clamp(wIn.value); st.device = null; }); });
    hIn.addEventListener('change', function () { change(function () { st.h = clamp(hIn.value); st.device = null; }); });
    var points = BREAKPOINTS.map(function (w) {
      var b = Q.el('button', { type: 'button', className: 'btn', textContent: String(w) });
      b.addEventListener('click', function () { change(function () { st.w = clamp(w); st.device = null; }); });
      return b;
    });
    var rotate = Q.el('button', { type: 'button', className: 'btn', textContent: t('Rotate') });
    rotate.addEventListener('click', function () { change(function () { var w = st.w; st.w = st.h; st.h = w; }); });
    mobileIn = Q.el('input', { type: 'checkbox', id: 'respMobile' });
    mobileIn.addEventListener('change', function () { change(function () { st.mobile = mobileIn.checked; }); });
    var mobileLabel = Q.el('label', {}, [mobileIn, Q.el('span', { textContent: t('Mobile') })]);
    reloadB = Q.el('button', { type: 'button', className: 'btn', textContent: t('Reload'), hidden: true });
    reloadB.addEventListener('click', function () { reloadB.hidden = true; Q.post({ cmd: 'reload' }); });
    var closeB = Q.el('button', { type: 'button', className: 'icon-btn', textContent: '\u00d7', title: t('Close responsive mode') });
    closeB.addEventListener('click', function () { turn(false); });
    note = Q.el('span', { className: 'resp-note' });
    var reloadNote = Q.el('span', { className: 'resp-note' }, [document.createTextNode(t('Sites that check the device see it after a reload.') + ' '), reloadB]);
    bar.append(select, wIn, Q.el('span', { textContent: '×' }), hIn, Q.el('span', { className: 'resp-points' }, points),
               rotate, mobileLabel, note, reloadNote, closeB);
    frame = Q.el('div', { className: 'resp-frame', hidden: true }, [Q.el('div', { className: 'resp-screen' })]);
    [['right', 2, 0], ['bottom', 0, 1], ['corner', 2, 1]].forEach(function (g) {
      var grip = Q.el('div', { className: 'resp-grip ' + g[0], tabIndex: 0 });
      grip.setAttribute('role', 'separator');
      grip.setAttribute('aria-label', t('Resize'));
      grip.addEventListener('pointerdown', function (e) {
        grip.setPointerCapture(e.pointerId);
        var x0 = e.clientX, y0 = e.clientY, w0 = st.w, h0 = st.h;
        var move = function (ev) {
          change(function () {
            if (g[1]) st.w = clamp(w0 + g[1] * (ev.clientX - x0));
            if (g[2]) st.h = clamp(h0 + g[2] * (ev.clientY - y0));
            st.device = null;
          });
        };
        var up = function () { grip.removeEventListener('pointermove', move); grip.removeEventListener('pointerup', up); };
        grip.addEventListener('pointermove', move);
        grip.addEventListener('pointerup', up);
      });
      grip.addEventListener('keydown', function (e) {
        var step = e.shiftKey ? 10 : 1, dw = 0, dh = 0;
        if (e.key === 'ArrowRight' && g[1]) dw = step;
        else if (e.key === 'ArrowLeft' && g[1]) dw = -step;
        else if (e.key === 'ArrowDown' && g[2]) dh = step;
        else if (e.key === 'ArrowUp' && g[2]) dh = -step;
        else return;
        e.preventDefault();
        change(function () { st.w = clamp(st.w + dw); st.h = clamp(st.h + dh); st.device = null; });
      });
      frame.append(grip);
    });
    area.append(bar, frame);
  }

  // Waits for the next animation frame or 100 ms, whichever comes first.
  function soon(fn) {
    var done = false;
    var go = function () { if (!done) { done = true; fn(); } };
    requestAnimationFrame(go);
    setTimeout(go, 100);
  }

  Q.on('boot', function () {
    var settings = Q.$('settings');
    if (!settings || Q.$('respBtn')) return;
    var b = Q.el('button', { id: 'respBtn', className: 'icon-btn', type: 'button', textContent: '\u25af', title: t('Responsive mode') });
    b.setAttribute('aria-label', t('Responsive mode'));
    b.addEventListener('click', function () { turn(!st.on); });
    settings.parentNode.insertBefore(b, settings);
  });
  Q.on('init', function (m) {
    var r = m.responsive;
    if (r && Array.isArray(r.devices)) {
      cfg = { devices: r.devices, min: Number(r.min) || 200, max: Number(r.max) || 3840, emulate: r.emulate === true,
              user_agent: r.user_agent === true };
    }
    load(r && r.saved);
    if (!device(st.device)) st.device = null;
    var first = !bar;
    build();
    if (first) watchSizes();
    layout();
    sendAgent(true);
  });
  Q.on('responsive.set', function (m) {
    if (!bar) return;
    if (m.on !== true) {
      turn(false);
    } else if (Q.layout.role() !== 'sidebar') {
      change(function () {
        if (typeof m.mobile === 'boolean') st.mobile = m.mobile;
        if (m.width !== undefined) st.w = clamp(m.width);
        if (m.height !== undefined) st.h = clamp(m.height);
        st.device = device(m.device) ? m.device : null;
        st.on = true;
      });
    }
    if (!Number.isSafeInteger(m.request_id)) return;
    soon(function () {
      layout();
      soon(function () {
        var b = st.on ? frameBox() : null;
        var area = Q.$('viewport').getBoundingClientRect();
        Q.post({ cmd: 'responsive.applied', request_id: m.request_id,
                 width: b ? b.width : area.width, height: b ? b.height : area.height });
      });
    });
  });
  Q.on('responsive.toggle', function () { if (bar) turn(!st.on); });
  Q.on('layout.changed', function (r) { if (r === 'sidebar' && st.on) turn(false); });
  window.addEventListener('resize', function () { if (st.on) layout(); });
  // The bar takes another line when its note or Reload appears after the frame was placed, and the page
  // area changes size without the window (the read pane folding, a narrower tab rail): the frame follows.
  function watchSizes() {
    if (!window.ResizeObserver || !bar) return;
    var seen = new ResizeObserver(function () { if (st.on) layout(); });
    seen.observe(bar);
    seen.observe(Q.$('viewport'));
  }

  Q.responsive = { toggle: function () { turn(!st.on); }, state: function () { return Object.assign({}, st); }, frame: frameBox };
})();
