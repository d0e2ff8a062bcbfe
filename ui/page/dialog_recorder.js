// The dialog recorder of agent mode: the page's alert, confirm and prompt never block an assistant. Each
// call is recorded ({type, message cut to 500 characters, answer}) in window.__quorvelDialogs, which keeps
// the last 20; confirm answers false and prompt null. Readers take and empty the list. It runs in the page's
// own world, whose dialogs the page calls. The agent's bridge lives in the browser's world, which shares no
// globals with this one: it takes the list by dispatching the event "__quorvelDialogs" on the window with a
// detached element as relatedTarget, into whose text the list is written as JSON. What it carries is the
// page's own words either way, so the page reaching this list changes nothing an agent could not be told by
// the page itself. Defined once per document.
(function () {
  'use strict';
  if (window.__quorvelDialogs) return;
  const MAX_ENTRIES = 20;
  const MAX_MESSAGE = 500;
  const entries = [];
  // Taken before the page's own scripts run, which may replace it.
  const stringify = JSON.stringify;
  function record(type, message, answer) {
    let text = '';
    try { text = message === undefined ? '' : String(message); } catch (e) { text = ''; }
    entries.push({ type, message: text.slice(0, MAX_MESSAGE), answer });
    while (entries.length > MAX_ENTRIES) entries.shift();
    return answer;
  }
  const list = {
    take() { return entries.splice(0, entries.length); },
    peek() { return entries.slice(); },
    get length() { return entries.length; },
  };
  Object.defineProperty(window, '__quorvelDialogs', { value: Object.freeze(list) });
  window.addEventListener('__quorvelDialogs', function (event) {
    const carrier = event.relatedTarget;
    if (!carrier || entries.length === 0) return;
    try { carrier.textContent = stringify(list.take()); } catch (e) { /* nothing to report */ }
  }, true);
  const define = (name, fn) => Object.defineProperty(window, name, { configurable: true, writable: true, value: fn });
  define('alert', function (message) { record('alert', message, null); });
  define('confirm', function (message) { return record('confirm', message, false); });
  define('prompt', function (message) { return record('prompt', message, null); });
})();
