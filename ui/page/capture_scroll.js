// Full-page capture, before each tile: checks that the page is the same document at the same size, hides
// fixed and sticky elements once (before the second tile, so they show only in the first), scrolls to the
// tile and lets the page settle for 80 ms.
async (key, row, column, x, y) => {
  const state = window[key];
  const same = () => !!state && state.url === location.href && state.time === performance.timeOrigin;
  if (!same()) throw new Error("Page navigated during capture.");
  const view = state.viewport();
  if (view.width !== state.vw || view.height !== state.vh) throw new Error("Viewport changed during capture. Retry.");
  if (row + column > 0 && !state.hidden) {
    state.hidden = true;
    for (const el of document.querySelectorAll("*")) {
      const position = getComputedStyle(el).position;
      if (position !== "fixed" && position !== "sticky") continue;
      state.marked.push([el, el.style.getPropertyValue("visibility"), el.style.getPropertyPriority("visibility"), el.hasAttribute("style")]);
      el.style.setProperty("visibility", "hidden", "important");
    }
    state.style.textContent += "[" + key + "]{visibility:hidden!important}";
  }
  window.scrollTo({ left: x, top: y, behavior: "instant" });
  await new Promise((resolve) => setTimeout(resolve, 80));
  if (!same()) throw new Error("Page navigated during capture.");
  const size = state.pageSize();
  if (size.width !== state.width || size.height !== state.height) {
    throw new Error("Page size changed while capturing lazy content. Retry after the page settles.");
  }
  if (state.hasPassword()) throw new Error("Page became a sign-in page. Capture refused.");
  return { x: window.scrollX, y: window.scrollY };
}
