// The page-globals probe of the page scan. The scan runs in the browser's own script world, which sees
// the page's DOM but not its script globals; the few globals that builders leave on window are answered
// from here, in the page's world, through events on window whose names carry this run's random prefix:
// "__quorvelGlobalAsk:<name>" is answered at once by "__quorvelGlobalHas:<name>" when window has it. It
// answers nothing else and sends nothing to the browser. Top frame only.
//
// Nothing of it can be seen from the page: it leaves no property on window (its guard is this closure: the
// engine injects it once per document), and it takes what it calls before any script of the page runs. It
// asks window for an own property, so no getter, proxy or prototype of the page runs while it answers and
// no page code sees the event that asked.
(function () {
  'use strict';
  if (window.top !== window) return;
  const ask = '__quorvelGlobalAsk:';
  const has = '__quorvelGlobalHas:';
  const names = ['LOV_SELECTOR_SCRIPT_VERSION', 'gammaSiteAnimationsInitialized', '__MANUS_HOST_DEV__'];
  const listen = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const hasOwn = Object.prototype.hasOwnProperty;
  const call = Function.prototype.call;
  const EventType = Event;
  const page = window;
  for (const name of names) {
    call.call(listen, page, ask + name, () => {
      try {
        if (call.call(hasOwn, page, name)) call.call(dispatch, page, new EventType(has + name));
      } catch (e) { /* nothing to answer */ }
    });
  }
})();
