// Page clean-up: hides ads, ad frames and newsletter pop-ups (at most 500 elements) and keeps doing so as
// the page changes, and undoes it on request. Never hides the page's structure or forms that hold secrets;
// a password field in the page undoes everything. A value the page itself set since is never overwritten.
(() => {
  const ARGS = /*@ARGS@*/null;
  const SIGN_IN = /*@SENSITIVE@*/[];
  const MAX_HIDDEN = 500;
  const RESCAN_MS = 150;
  const ADS = 'ins.adsbygoogle,[id^="div-gpt-ad"],[data-ad-slot],[id^="taboola-"],.OUTBRAIN';
  const AD_DOMAINS = ["doubleclick.net", "googlesyndication.com", "taboola.com", "outbrain.com", "mgid.com"];
  const POPUPS = ".newsletter-popup,#newsletter-popup,.newsletter-modal,.subscribe-popup,#subscribe-popup," +
    "[data-newsletter-popup]";
  const PROTECTED = 'main,article,nav,header,footer,[role="main"],[role="navigation"],input[type="password" i],' +
    'input[autocomplete="one-time-code" i],input[autocomplete^="cc-" i]';
  const PASSWORD = 'input[type="password" i]';

  const host = String(location.hostname || "").toLowerCase().replace(/\.$/, "");
  const hosts = (SIGN_IN && SIGN_IN.hosts) || [];
  const suffixes = (SIGN_IN && SIGN_IN.suffixes) || [];
  const signIn = hosts.includes(host) || suffixes.some((s) => host.length > s.length && host.endsWith(s));
  let top = false;
  try { top = window.top === window; } catch (e) { top = false; }
  if (!/^https?:$/.test(location.protocol) || !top || signIn) return { unavailable: true };
  if (!ARGS || typeof ARGS !== "object" || (ARGS.op !== "clean" && ARGS.op !== "restore")) return { error: true };

  try {
    let J = window.__quorvelJunk;
    if (!J) {
      J = { hidden: new Map(), scroll: new Map(), observer: null, timer: 0, capped: false };
      Object.defineProperty(window, "__quorvelJunk", { value: J, writable: false, enumerable: false, configurable: false });
    }
    const isProtected = (el) => el.matches(PROTECTED) || !!el.querySelector(PROTECTED);
    const positioned = (el) => {
      const p = getComputedStyle(el).position;
      return p === "fixed" || p === "absolute";
    };
    const isAdFrame = (el) => {
      if (el.tagName !== "IFRAME" || !el.getAttribute("src")) return false;
      let u;
      try { u = new URL(el.getAttribute("src"), document.baseURI); } catch (e) { return false; }
      if (u.protocol !== "http:" && u.protocol !== "https:") return false;
      const h = u.hostname.toLowerCase().replace(/\.$/, "");
      return AD_DOMAINS.some((d) => h === d || h.endsWith("." + d));
    };
    const isPopup = (el) => el.matches(POPUPS) && positioned(el);
    const isClutter = (el) => el.matches(ADS) || isAdFrame(el) || isPopup(el);
    const ours = { display: "none", overflow: "auto" };
    const putBack = (el, prop, prev) => {
      if (el.style.getPropertyValue(prop) !== ours[prop] || el.style.getPropertyPriority(prop) !== "important") return;
      if (prev.value) el.style.setProperty(prop, prev.value, prev.priority);
      else el.style.removeProperty(prop);
    };
    const remember = (el, prop) => ({ value: el.style.getPropertyValue(prop), priority: el.style.getPropertyPriority(prop) });
    const stop = () => {
      if (J.observer) J.observer.disconnect();
      J.observer = null;
      clearTimeout(J.timer);
      J.timer = 0;
    };
    const restoreAll = () => {
      stop();
      const restored = J.hidden.size;
      for (const [el, prev] of J.hidden) putBack(el, "display", prev);
      for (const [el, prev] of J.scroll) putBack(el, "overflow", prev);
      J.hidden.clear();
      J.scroll.clear();
      J.capped = false;
      return restored;
    };
    // True when the element was newly hidden.
    const hide = (el) => {
      if (!el.style || isProtected(el)) return false;
      const known = J.hidden.get(el);
      if (known) {
        if (el.style.getPropertyValue("display") !== "none" || el.style.getPropertyPriority("display") !== "important") {
          Object.assign(known, remember(el, "display"));
          el.style.setProperty("display", "none", "important");
        }
        return false;
      }
      if (getComputedStyle(el).display === "none") return false;
      if (J.hidden.size >= MAX_HIDDEN) {
        J.capped = true;
        return false;
      }
      J.hidden.set(el, remember(el, "display"));
      el.style.setProperty("display", "none", "important");
      return true;
    };
    const modalShown = () => Array.from(document.querySelectorAll('dialog[open],[aria-modal="true"]'))
      .some((el) => getComputedStyle(el).display !== "none");
    const scan = () => {
      if (J.observer) J.observer.disconnect();
      if (document.querySelector(PASSWORD)) {
        restoreAll();
        return;
      }
      for (const [el, prev] of Array.from(J.hidden)) {
        if (!el.isConnected || !isClutter(el) || isProtected(el)) {
          putBack(el, "display", prev);
          J.hidden.delete(el);
        }
      }
      J.capped = false;
      let popups = 0;
      for (const el of document.querySelectorAll(ADS)) hide(el);
      for (const el of document.querySelectorAll("iframe[src]")) if (isAdFrame(el)) hide(el);
      for (const el of document.querySelectorAll(POPUPS)) if (positioned(el) && hide(el)) popups++;
      if (popups > 0 && !modalShown()) {
        for (const el of [document.documentElement, document.body]) {
          if (!el || J.scroll.has(el)) continue;
          const cs = getComputedStyle(el);
          if (cs.overflow !== "hidden" && cs.overflowY !== "hidden") continue;
          J.scroll.set(el, remember(el, "overflow"));
          el.style.setProperty("overflow", "auto", "important");
        }
      }
      if (J.observer)
        J.observer.observe(document.documentElement, {
          childList: true, subtree: true, attributes: true,
          attributeFilter: ["class", "id", "src", "type", "style", "data-ad-slot", "data-newsletter-popup"],
        });
    };

    if (ARGS.op === "restore") {
      const restored = restoreAll();
      return { hidden: 0, active: false, capped: false, restored };
    }
    if (document.querySelector(PASSWORD)) {
      restoreAll();
      return { unavailable: true };
    }
    if (!J.observer) {
      J.observer = new MutationObserver(() => {
        if (J.timer) return;
        J.timer = setTimeout(() => {
          J.timer = 0;
          try { scan(); } catch (e) { /* the next change tries again */ }
        }, RESCAN_MS);
      });
    }
    scan();
    return { hidden: J.hidden.size, active: !!J.observer, capped: J.capped };
  } catch (e) {
    return { error: true };
  }
})()
