// The dialog recorder of agent mode: the page's alert, confirm and prompt never block an assistant. Each
// call is recorded ({type, message cut to 500 characters, answer}) in window.__quorvelDialogs, which keeps
// the last 20; confirm answers false and prompt null. Readers take and empty the list. It runs in the page's
// own world, whose dialogs the page calls. Defined once per document.
(function () {
  'use strict';
  if (window.__quorvelDialogs) return;
  const MAX_ENTRIES = 20;
  const MAX_MESSAGE = 500;
  const entries = [];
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
  const define = (name, fn) => Object.defineProperty(window, name, { configurable: true, writable: true, value: fn });
  define('alert', function (message) { record('alert', message, null); });
  define('confirm', function (message) { return record('confirm', message, false); });
  define('prompt', function (message) { return record('prompt', message, null); });
})();
