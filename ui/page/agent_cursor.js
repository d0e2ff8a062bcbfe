// The agent cursor overlay: a pointer (or a text caret) drawn over the page where an assistant acts, so the
// person watching sees it. start() switches it on and shows the pointer where it was last (the first time
// near the top left corner); stop() switches it off and hides it; show(x, y, pulse, mode) moves it to a
// point of the viewport in CSS pixels, with an expanding ring when pulse is true. It never takes pointer
// events, and page snapshots leave it out (hasOverlay, stripFromSnapshot). Defined once per document.
(function () {
  'use strict';
  if (window.__quorvelCursor) return;
  const ATTR = 'data-quorvel-agent-cursor';
  let on = false;
  let at = null;
  let mode = 'pointer';
  let host = null;
  let pointer = null;
  let ring = null;

  function reducedMotion() {
    try { return window.matchMedia('(prefers-reduced-motion: reduce)').matches; } catch (e) { return false; }
  }
  function build() {
    if (host && host.isConnected) return;
    host = document.createElement('div');
    host.setAttribute(ATTR, '');
    host.setAttribute('aria-hidden', 'true');
    host.style.cssText = 'position:fixed;left:0;top:0;width:0;height:0;z-index:2147483647;pointer-events:none;' +
      'contain:layout style;';
    const root = host.attachShadow({ mode: 'closed' });
    const style = document.createElement('style');
    style.textContent =
      '.p{position:fixed;width:18px;height:22px;pointer-events:none;transform:translate(-2px,-2px);' +
      'transition:left .12s ease-out,top .12s ease-out;filter:drop-shadow(0 1px 2px rgba(0,0,0,.45));}' +
      '.p.text{width:2px;height:20px;background:#7c4dff;transform:translate(-1px,-10px);filter:none;}' +
      '.r{position:fixed;width:28px;height:28px;margin:-14px 0 0 -14px;border:2px solid #7c4dff;border-radius:50%;' +
      'pointer-events:none;opacity:0;}' +
      '.r.go{animation:q .5s ease-out;}.r.go.short{animation-duration:.15s;}' +
      '@keyframes q{from{opacity:.9;transform:scale(.4);}to{opacity:0;transform:scale(1.6);}}';
    pointer = document.createElement('div');
    pointer.className = 'p';
    pointer.innerHTML = '<svg width="18" height="22" viewBox="0 0 18 22"><path d="M1 1 L1 17 L5.5 13 L8.5 20.5 ' +
      'L11.5 19.2 L8.6 12 L15 12 Z" fill="#7c4dff" stroke="#fff" stroke-width="1.4" stroke-linejoin="round"/></svg>';
    ring = document.createElement('div');
    ring.className = 'r';
    root.append(style, ring, pointer);
    (document.body || document.documentElement).appendChild(host);
  }
  function draw(pulse) {
    if (!on || !at) return;
    build();
    host.style.display = '';
    pointer.classList.toggle('text', mode === 'text');
    if (mode === 'text') pointer.innerHTML = '';
    pointer.style.left = at.x + 'px';
    pointer.style.top = at.y + 'px';
    if (pulse) {
      ring.style.left = at.x + 'px';
      ring.style.top = at.y + 'px';
      ring.classList.remove('go');
      void ring.offsetWidth;
      ring.classList.toggle('short', reducedMotion());
      ring.classList.add('go');
    }
  }
  const api = {
    show(x, y, pulse, kind) {
      if (!on || !Number.isFinite(x) || !Number.isFinite(y)) return;
      if (kind === 'text' && mode !== 'text') { mode = 'text'; if (host) { host.remove(); host = null; } }
      if (kind !== 'text' && mode !== 'pointer') { mode = 'pointer'; if (host) { host.remove(); host = null; } }
      at = { x, y };
      draw(!!pulse);
    },
    start() {
      on = true;
      if (!at) at = { x: Math.min(32, window.innerWidth / 2), y: Math.min(32, window.innerHeight / 2) };
      draw(false);
    },
    stop() {
      on = false;
      if (host) host.style.display = 'none';
    },
    active() { return on; },
    hasOverlay() { return !!(host && host.isConnected); },
    stripFromSnapshot(clone) {
      for (const node of clone.querySelectorAll('[' + ATTR + ']')) node.remove();
    },
  };
  Object.defineProperty(window, '__quorvelCursor', { value: Object.freeze(api) });
})();
