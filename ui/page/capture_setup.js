// Full-page capture, first step: refuses sign-in pages and empty or overly complex pages, then keeps the
// page's scroll position and identity under window[key] and turns smooth scrolling and scroll snapping off.
(key) => {
  const hasPassword = () => !!document.querySelector('input[type="password" i]');
  // The part of the window the page is drawn in, without the scroll bars drawn beside it (a capture of the
  // window leaves them out); the whole window where scroll bars lie over the page.
  const viewport = () => {
    const element = document.compatMode === "BackCompat" ? document.body : document.documentElement;
    return { width: (element && element.clientWidth) || window.innerWidth,
             height: (element && element.clientHeight) || window.innerHeight };
  };
  const pageSize = () => {
    const root = document.documentElement, body = document.body, view = viewport();
    return { width: Math.max(root ? root.scrollWidth : 0, body ? body.scrollWidth : 0, view.width),
             height: Math.max(root ? root.scrollHeight : 0, body ? body.scrollHeight : 0, view.height) };
  };
  if (hasPassword()) throw new Error("This is a sign-in page. Capture refused.");
  const { width, height } = pageSize();
  const { width: vw, height: vh } = viewport(), ratio = window.devicePixelRatio || 1;
  if (width < 1 || height < 1) throw new Error("Full page exceeds the capture budget; use a viewport screenshot.");
  if (document.getElementsByTagName("*").length > 50000) throw new Error("Page is too complex for full-page capture.");
  const style = document.createElement("style");
  style.textContent = "html,body{scroll-behavior:auto!important;scroll-snap-type:none!important}";
  (document.head || document.documentElement).appendChild(style);
  window[key] = { x: window.scrollX, y: window.scrollY, url: location.href, time: performance.timeOrigin, width, height,
                  vw, vh, marked: [], style, hidden: false, viewport, pageSize, hasPassword };
  return { width, height, vw, vh, ratio };
}
