// The page-globals probe of the page scan. The scan runs in the browser's own script world, which sees
// the page's DOM but not its script globals; the few globals that builders leave on window are answered
// from here, in the page's world, through events on window whose names carry this run's random prefix:
// "__quorvelGlobalAsk:<name>" is answered at once by "__quorvelGlobalHas:<name>" when window has it. It
// answers nothing else and sends nothing to the browser. Top frame only.
(function () {
  'use strict';
  if (window.__quorvelGlobalProbe || window.top !== window) return;
  Object.defineProperty(window, '__quorvelGlobalProbe', { value: true });
  const ask = '__quorvelGlobalAsk:';
  const has = '__quorvelGlobalHas:';
  const names = ['LOV_SELECTOR_SCRIPT_VERSION', 'gammaSiteAnimationsInitialized'];
  const listen = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const EventType = Event;
  for (const name of names) {
    listen.call(window, ask + name, () => {
      try {
        if (name in window) dispatch.call(window, new EventType(has + name));
      } catch (e) { /* a getter of the page threw */ }
    });
  }
})();
