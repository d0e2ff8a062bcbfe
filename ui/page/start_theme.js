// The start page takes the user's theme: its root names the theme and one style element holds the palette
// rules, written under the start page's own colour names. Any other page is left alone. The start page is
// known by the marker its template carries, not by its title, which is translated.
((theme, palette) => {
  const STYLE_ID = "quorvel-start-theme";
  if (/^https?:$/.test(location.protocol) || !document.querySelector('meta[name="quorvel-start-page"]')) return;
  if (typeof theme !== "string" || typeof palette !== "string") return;
  document.documentElement.setAttribute("data-theme", theme);
  let style = document.getElementById(STYLE_ID);
  if (!style) {
    style = document.createElement("style");
    style.id = STYLE_ID;
    (document.head || document.documentElement).appendChild(style);
  }
  style.textContent = palette;
})(/*@THEME@*/null, /*@PALETTE@*/null);
