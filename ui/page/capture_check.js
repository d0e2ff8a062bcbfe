// Full-page capture, after each tile: the tile shows what was measured, or the capture stops.
(key, x, y) => {
  const state = window[key];
  const view = state && state.viewport();
  if (!state || state.url !== location.href || state.time !== performance.timeOrigin || view.width !== state.vw ||
      view.height !== state.vh || window.scrollX !== x || window.scrollY !== y || state.hasPassword()) {
    throw new Error("Page moved during capture. Retry.");
  }
  return true;
}
