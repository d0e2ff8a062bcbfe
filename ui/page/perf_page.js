// The page half of a performance sample: element count, heap (when the engine tells), the share of time
// long tasks kept the main thread busy since the previous sample, and whether the page is hidden.
// Monitoring stops 10 seconds after the last sample.
(() => {
  try {
    const t = performance.now();
    let s = window.__quorvelPerf;
    if (!s) {
      s = { busy: 0, since: t, lt: false, wasHidden: document.hidden, monitoring: false,
            observer: null, listener: null, timer: 0 };
      Object.defineProperty(window, "__quorvelPerf", { value: s, enumerable: false, configurable: true });
    }
    if (!s.monitoring) {
      s.monitoring = true;
      s.busy = 0;
      s.since = t;
      s.wasHidden = document.hidden;
      s.lt = false;
      const types = (typeof PerformanceObserver === "function" && PerformanceObserver.supportedEntryTypes) || [];
      if (types.includes("longtask")) {
        try {
          s.observer = new PerformanceObserver((list) => {
            if (s.monitoring) for (const e of list.getEntries()) s.busy += e.duration;
          });
          s.observer.observe({ entryTypes: ["longtask"] });
          s.lt = true;
        } catch (e) {
          s.observer = null;
        }
      }
      s.listener = () => { if (document.hidden) s.wasHidden = true; };
      document.addEventListener("visibilitychange", s.listener);
    }
    clearTimeout(s.timer);
    s.timer = setTimeout(() => {
      s.monitoring = false;
      if (s.observer) s.observer.disconnect();
      s.observer = null;
      document.removeEventListener("visibilitychange", s.listener);
      s.busy = 0;
      s.lt = false;
    }, 10000);
    const elapsed = t - s.since;
    const out = { heap: null, nodes: document.getElementsByTagName("*").length, busy: null, hidden: document.hidden };
    if (elapsed >= 500) {
      if (s.lt && !document.hidden && !s.wasHidden) out.busy = Math.min(100, (s.busy / elapsed) * 100);
      s.busy = 0;
      s.since = t;
      s.wasHidden = document.hidden;
    }
    const memory = performance.memory;
    if (memory && typeof memory.usedJSHeapSize === "number") out.heap = memory.usedJSHeapSize;
    return out;
  } catch (e) {
    return null;
  }
})()
