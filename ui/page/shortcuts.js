// The shortcut script: reports the browser's keyboard shortcuts pressed while a page has the focus, with
// the view's key token, so the browser can tell them from messages that page scripts make up. Reserved
// shortcuts are taken in the capture phase before the page; the others only when the page did not handle
// the key. Ctrl with the wheel zooms. Top frame only; skipped on sign-in pages.
(function () {
  'use strict';
  if (window.__quorvelKeys) return;
  Object.defineProperty(window, '__quorvelKeys', { value: true });
  const token = /*@KEYTOKEN@*/null;
  if (typeof token !== 'string' || !/^[0-9a-f]{32}$/.test(token)) return;
  if (window.top !== window) return;
  const signIn = /*@SENSITIVE@*/[];
  const host = String(location.hostname || '').toLowerCase().replace(/\.+$/, '');
  if (signIn && Array.isArray(signIn.hosts)) {
    if (signIn.hosts.includes(host)) return;
    if ((signIn.suffixes || []).some((s) => host.length > s.length && host.endsWith(s))) return;
  }
  const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!ipc) return;
  const post = ipc.postMessage.bind(ipc);
  const keymap = /*@KEYMAP@*/[];

  const send = (row) => {
    const record = { kind: 'shortcut', token: token, action: row.action };
    if (row.action === 'select_tab') record.index = row.index;
    try { post(JSON.stringify(record)); } catch (e) { /* the view is gone */ }
  };
  const keyMatches = (combo, e) => {
    const key = String(e.key || '').toLowerCase();
    if (combo.key === '') return e.code === combo.code;
    if (key === combo.key) return true;
    // A named key the engine could not name (Shift+Tab arrives as "Unidentified"): its physical key.
    if (key === 'unidentified' && combo.code === null && String(e.code || '').toLowerCase() === combo.key) return true;
    // A letter on a layout without Latin letters: the physical key.
    return combo.code !== null && /^Key[A-Z]$/.test(combo.code) && !/^[a-z]$/.test(key) && e.code === combo.code;
  };
  const matches = (combo, e) =>
    combo.ctrl === e.ctrlKey && combo.alt === e.altKey && combo.meta === e.metaKey &&
    (combo.shift === null || combo.shift === e.shiftKey) && keyMatches(combo, e);
  const find = (e, reserved) => {
    for (const row of keymap) {
      if (Boolean(row.reserved) !== reserved) continue;
      if (row.combos.some((c) => matches(c, e))) return row;
    }
    return null;
  };
  window.addEventListener('keydown', (e) => {
    if (!e.isTrusted) return;
    const row = find(e, true);
    if (!row || (e.repeat && !row.repeat)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    send(row);
  }, true);
  // The others once the event has been through every listener of the page (those it adds to window later
  // than this one included): only when none of them prevented the default. A key taken so does not also
  // do the engine's own work (Ctrl+/ would select the whole page): the last listener of the event's way
  // back up, added while it is under way, takes its default when the page left it.
  window.addEventListener('keydown', (e) => {
    if (!e.isTrusted) return;
    const row = find(e, false);
    if (!row || (e.repeat && !row.repeat)) return;
    let sent = false;
    const last = (up) => {
      if (up !== e || sent || e.defaultPrevented) return;
      sent = true;
      e.preventDefault();
      send(row);
    };
    window.addEventListener('keydown', last, { once: true });
    setTimeout(() => {
      window.removeEventListener('keydown', last);
      if (!sent && !e.defaultPrevented) send(row);
    }, 0);
  }, true);

  // The zoom modifier: Cmd where the table uses it for new_tab, else Ctrl.
  const newTab = keymap.find((row) => row.action === 'new_tab');
  const useMeta = Boolean(newTab && newTab.combos.some((c) => c.meta));
  const kWheelGapMs = 120;
  let lastWheel = -Infinity;
  window.addEventListener('wheel', (e) => {
    if (!e.isTrusted || !(useMeta ? e.metaKey : e.ctrlKey) || e.deltaY === 0) return;
    e.preventDefault();
    const now = performance.now();
    if (now - lastWheel < kWheelGapMs) return;
    lastWheel = now;
    send({ action: e.deltaY < 0 ? 'zoom_in' : 'zoom_out' });
  }, { capture: true, passive: false });
})();
