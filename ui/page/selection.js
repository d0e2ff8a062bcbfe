// The page's text selection for copying its link: trimmed, cut to its first 20,000 characters, returned
// as JSON text.
(() => {
  let text = "";
  try {
    text = String(window.getSelection() || "").trim();
  } catch (e) {
    text = "";
  }
  if (text.length > 20000) text = Array.from(text.slice(0, 40000)).slice(0, 20000).join("");
  return JSON.stringify({ selection: text });
})()
