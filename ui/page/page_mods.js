// The page changes of the personal settings: one style element that quiets the video site (related videos,
// Shorts shelves, comments) and the forum (sidebars, promoted posts) and widens article text on any page.
// Each run first takes away what the previous run added, so a run with other settings is always safe; it
// stays off sign-in pages and frames, and steps back for good once the page holds a password field.
(() => {
  const MODS = /*@MODS@*/null;
  const SITES = /*@SITES@*/null;
  const SIGN_IN = /*@SENSITIVE@*/[];
  const STYLE_ID = "quorvel-browsing-mods";
  const PASSWORD = 'input[type="password" i]';

  const previous = window.__quorvelModsObserver;
  if (previous) {
    try { previous.disconnect(); } catch (e) { /* a watcher of an earlier run */ }
  }
  delete window.__quorvelModsObserver;
  const old = document.getElementById(STYLE_ID);
  if (old) old.remove();

  const host = String(location.hostname || "").toLowerCase().replace(/\.$/, "");
  const hosts = (SIGN_IN && SIGN_IN.hosts) || [];
  const suffixes = (SIGN_IN && SIGN_IN.suffixes) || [];
  const signIn = hosts.includes(host) || suffixes.some((s) => host.length > s.length && host.endsWith(s));
  let top = false;
  try { top = window.top === window; } catch (e) { top = false; }
  if (!MODS || !SITES || !/^https?:$/.test(location.protocol) || !top || signIn) return;

  const on = (domain) => typeof domain === "string" && domain !== "" && (host === domain || host.endsWith("." + domain));
  let css = "";
  if (MODS.quiet_youtube === true && on(SITES.video)) {
    css += "ytd-watch-next-secondary-results-renderer,ytm-watch-next-secondary-results-renderer,ytd-comments," +
      "ytm-comment-section-renderer,#related,ytd-reel-shelf-renderer,ytm-reel-shelf-renderer," +
      "ytd-rich-section-renderer:has(ytd-rich-shelf-renderer[is-shorts]){display:none!important}";
  }
  if (MODS.quiet_reddit === true && on(SITES.forum)) {
    css += "shreddit-sidebar,reddit-sidebar,#right-sidebar-container,.side,.promotedlink,shreddit-ad-post{display:none!important}";
  }
  if (MODS.reader_style === true) {
    css += "article{line-height:1.75!important}article p,article li{font-size:18px!important;max-width:72ch!important}" +
      "article img{max-width:100%!important;height:auto!important}";
  }
  if (css === "" || document.querySelector(PASSWORD)) return;

  const style = document.createElement("style");
  style.id = STYLE_ID;
  style.textContent = css;
  (document.head || document.documentElement).appendChild(style);

  const watcher = new MutationObserver(() => {
    if (!document.querySelector(PASSWORD)) return;
    style.remove();
    watcher.disconnect();
    if (window.__quorvelModsObserver === watcher) delete window.__quorvelModsObserver;
  });
  watcher.observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ["type"] });
  Object.defineProperty(window, "__quorvelModsObserver", { value: watcher, configurable: true, writable: true });
})();
