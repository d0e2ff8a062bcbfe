// Keyboard link hints: labels the first 81 visible, topmost targets of the viewport with two letters; typing
// a label focuses and clicks its element. Running it again, Escape, scrolling or 30 seconds close it.
(() => {
  const ID = "__quorvelLinkHints";
  const ALPHABET = "asdfghjkl";
  const existing = document.getElementById(ID);
  if (existing) {
    if (existing.__close) existing.__close();
    else existing.remove();
    return;
  }
  const SELECTOR = "a[href],button,input:not([type=hidden]),textarea,select,[role=button],[tabindex]";
  const vw = window.innerWidth, vh = window.innerHeight;
  const found = [];
  const collect = (root) => {
    for (const el of root.querySelectorAll(SELECTOR)) {
      if (el.disabled || el.tabIndex < 0) continue;
      const r = el.getBoundingClientRect();
      if (r.width <= 0 || r.height <= 0 || r.right <= 0 || r.bottom <= 0 || r.left >= vw || r.top >= vh) continue;
      const cx = Math.min(Math.max(r.left + r.width / 2, 0), vw - 1), cy = Math.min(Math.max(r.top + r.height / 2, 0), vh - 1);
      const hit = (root.elementFromPoint ? root : document).elementFromPoint(cx, cy);
      if (!hit || (hit !== el && !el.contains(hit))) continue;
      found.push({ el, r });
    }
    for (const el of root.querySelectorAll("*")) if (el.shadowRoot) collect(el.shadowRoot);
  };
  collect(document);
  if (!found.length) return;
  const ordered = found.sort((a, b) => {
    const p = a.el.compareDocumentPosition(b.el);
    return p & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : p & Node.DOCUMENT_POSITION_PRECEDING ? 1 : 0;
  }).slice(0, 81);

  const layer = document.createElement("div");
  layer.id = ID;
  layer.style.cssText = "all:initial;position:fixed;inset:0;z-index:2147483647;pointer-events:none;";
  const shadow = layer.attachShadow({ mode: "open" });
  const style = document.createElement("style");
  style.textContent = ".hint{position:fixed;font:bold 14px monospace;background:#fff3d6;color:#211c19;" +
    "border:2px solid #b94722;border-radius:4px;padding:2px 4px;pointer-events:none;line-height:1.2}";
  shadow.appendChild(style);
  const hints = ordered.map(({ el, r }, i) => {
    const label = ALPHABET[Math.floor(i / 9)] + ALPHABET[i % 9];
    const span = document.createElement("span");
    span.className = "hint";
    span.textContent = label;
    span.style.left = Math.min(Math.max(r.left, 0), vw - 30) + "px";
    span.style.top = Math.min(Math.max(r.top, 0), vh - 20) + "px";
    shadow.appendChild(span);
    return { el, label, span };
  });
  let typed = "";
  let timer = 0;
  const close = () => {
    clearTimeout(timer);
    document.removeEventListener("keydown", onKey, true);
    window.removeEventListener("scroll", close, true);
    layer.remove();
  };
  const onKey = (e) => {
    if (!layer.isConnected) return close();
    if (!e.isTrusted || e.isComposing || e.metaKey || e.ctrlKey || e.altKey) return;
    const key = e.key;
    if (key === "Escape") {
      close();
    } else if (key === "Backspace") {
      typed = typed.slice(0, -1);
    } else if (key.length === 1 && ALPHABET.includes(key.toLowerCase())) {
      typed += key.toLowerCase();
      const hit = hints.find((h) => h.label === typed);
      if (hit) {
        close();
        hit.el.focus();
        hit.el.click();
      } else if (!hints.some((h) => h.label.startsWith(typed))) {
        typed = "";
      }
    } else {
      return;
    }
    e.preventDefault();
    e.stopPropagation();
    for (const h of hints) h.span.style.display = h.label.startsWith(typed) ? "" : "none";
  };
  layer.__close = close;
  document.addEventListener("keydown", onKey, true);
  window.addEventListener("scroll", close, true);
  timer = setTimeout(close, 30000);
  document.documentElement.appendChild(layer);
})()
