// The page's highlight bar: a small toolbar beside a text selection with Explain, Save and Copy. Nothing
// leaves the page on selection alone; a trusted click on an action posts one "highlight" report with the
// page address, the trimmed selection and the action. Top-level http and https pages only.
(() => {
  if (window.top !== window || !/^https?:$/.test(location.protocol)) return;
  const MAX_CHARS = 4000;
  const SETTLE_MS = 180;
  let host = null;
  let bar = null;
  let timer = 0;
  let chosen = "";

  const editable = (node) => {
    const el = node && (node.nodeType === 1 ? node : node.parentElement);
    if (!el) return false;
    if (el.closest("input, textarea, select")) return true;
    return !!el.closest("[contenteditable]:not([contenteditable='false'])") || el.isContentEditable;
  };

  const hide = () => {
    if (host) host.style.display = "none";
    chosen = "";
  };

  const post = (action) => {
    const record = { kind: "highlight", url: location.href, text: chosen, action };
    hide();
    try {
      /*@SEND@*/
    } catch (e) {}
  };

  const build = () => {
    host = document.createElement("div");
    host.style.cssText = "all: initial; position: fixed; z-index: 2147483647; display: none;";
    const root = host.attachShadow({ mode: "closed" });
    bar = document.createElement("div");
    bar.setAttribute("role", "toolbar");
    bar.setAttribute("aria-label", "Quorvel highlight actions");
    bar.style.cssText =
      "display: flex; gap: 2px; padding: 3px; border-radius: 6px; background: #1f2328; " +
      "box-shadow: 0 2px 8px rgba(0,0,0,.3); font: 13px system-ui, sans-serif;";
    const button = (label, onClick, aria) => {
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = label;
      if (aria) b.setAttribute("aria-label", aria);
      b.style.cssText =
        "all: unset; cursor: pointer; color: #fff; padding: 3px 8px; border-radius: 4px; font: inherit;";
      b.addEventListener("mousedown", (e) => e.preventDefault());  // keep the selection
      b.addEventListener("click", (e) => {
        e.preventDefault();
        e.stopPropagation();
        if (!e.isTrusted) return;
        onClick();
      });
      bar.appendChild(b);
      return b;
    };
    button("Explain", () => post("explain"));
    button("Save", () => post("save"));
    button("Copy", () => post("copy"));
    button("\u00d7", hide, "Close highlight actions");
    root.appendChild(bar);
    (document.body || document.documentElement).appendChild(host);
  };

  // The selection's text and its box, or nothing when it may not be offered.
  const current = () => {
    const sel = window.getSelection();
    if (!sel || sel.isCollapsed || sel.rangeCount === 0) return null;
    if (editable(sel.anchorNode) || editable(sel.focusNode)) return null;
    const active = document.activeElement;
    if (active && active !== document.body && editable(active)) return null;
    const box = sel.getRangeAt(0).getBoundingClientRect();
    if (!box || (box.width === 0 && box.height === 0)) return null;
    const text = sel.toString().trim();
    if (!text || Array.from(text).length > MAX_CHARS) return null;
    return { text, box };
  };

  const show = (focus) => {
    const found = current();
    if (!found) {
      hide();
      return;
    }
    if (!host || !host.isConnected) build();
    chosen = found.text;
    host.style.display = "block";
    const top = found.box.top >= 44 ? found.box.top - 40 : found.box.bottom + 8;
    const left = Math.max(4, Math.min(found.box.left, window.innerWidth - 220));
    host.style.top = `${Math.round(top)}px`;
    host.style.left = `${Math.round(left)}px`;
    if (focus) bar.querySelector("button").focus();
  };

  document.addEventListener("selectionchange", () => {
    // Focusing the bar from the keyboard moves the selection away; the bar keeps the text it took.
    if (host && host.style.display !== "none" && document.activeElement === host) return;
    clearTimeout(timer);
    timer = setTimeout(() => show(false), SETTLE_MS);
  });
  document.addEventListener(
    "keydown",
    (e) => {
      if (e.key === "Escape") {
        hide();
        return;
      }
      if (e.altKey && e.shiftKey && !e.ctrlKey && !e.metaKey && e.code === "KeyH") {
        e.preventDefault();
        // The settle timer of the selection would otherwise run after this and, with the selection gone
        // to the focused bar, hide it again.
        clearTimeout(timer);
        show(true);
      }
    },
    true
  );
  window.addEventListener("scroll", hide, { passive: true, capture: true });
  window.addEventListener("pagehide", hide);
})();
