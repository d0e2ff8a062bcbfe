// The close hook: tells the browser when a page opened by another calls window.close, so the tab closes
// with the window. It runs in the page's own world, the one whose window.close the page calls; all it can
// say is "close_self", which the browser honours only for a tab that has an opener. Top frame only;
// skipped on sign-in pages. It leaves no property of its own on window: the engine injects it once per
// document.
(function () {
  'use strict';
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
  const close = window.close;
  Object.defineProperty(window, 'close', {
    configurable: true,
    writable: true,
    value: function () {
      if (window.opener) {
        try { post('{"kind":"close_self"}'); } catch (e) { /* the view is gone */ }
      }
      return close.apply(window, arguments);
    },
  });
})();
