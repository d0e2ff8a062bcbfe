// The tab script: tells the browser which icon the page names. It runs in the browser's own script world
// (the page's own window.close is watched by the close hook, in the page's world). Top frame only; skipped
// on sign-in pages.
(function () {
  'use strict';
  if (window.__quorvelTab) return;
  Object.defineProperty(window, '__quorvelTab', { value: true });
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
  const send = (record) => { try { post(JSON.stringify(record)); } catch (e) { /* the view is gone */ } };

  if (location.protocol !== 'http:' && location.protocol !== 'https:') return;
  const kMaxReports = 10;
  let reports = 0;
  let last = null;
  let timer = 0;
  const iconHref = () => {
    const links = document.head ? document.head.querySelectorAll('link[rel][href]') : [];
    let href = null;
    for (const link of links) {
      const rel = String(link.getAttribute('rel')).toLowerCase().split(/\s+/);
      if (rel.includes('icon') || rel.includes('apple-touch-icon')) href = link.href;
    }
    return href || location.origin + '/favicon.ico';
  };
  const report = () => {
    timer = 0;
    const href = iconHref();
    if (href === last || reports >= kMaxReports) return;
    last = href;
    reports += 1;
    send({ kind: 'favicon', href: href });
  };
  const schedule = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(report, 1000);
  };
  const watch = () => {
    schedule();
    if (!document.head) return;
    new MutationObserver(schedule).observe(document.head, {
      childList: true, subtree: true, attributes: true, attributeFilter: ['href', 'rel'],
    });
  };
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', watch, { once: true });
  } else {
    watch();
  }
})();
