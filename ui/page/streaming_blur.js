// Streaming privacy in a page: while it is on, every form field, editable element and embedded frame is
// blurred, so nothing typed or shown in them reaches a shared screen; the page's own text and images stay
// readable. Each run takes away the previous run's style first.
(() => {
  const ACTIVE = /*@ACTIVE@*/false;
  const STYLE_ID = "quorvel-streaming-fields";
  const old = document.getElementById(STYLE_ID);
  if (old) old.remove();
  if (ACTIVE !== true) return;
  const style = document.createElement("style");
  style.id = STYLE_ID;
  style.textContent = "input,textarea,select,[contenteditable],iframe { filter: blur(12px) !important; }";
  (document.head || document.documentElement).appendChild(style);
})();
