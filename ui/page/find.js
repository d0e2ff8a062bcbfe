// Find in page: marks every match of the query with the CSS Custom Highlight API (the page's elements are
// never changed), in the page and its same-origin frames, and answers the position of the current match
// and the count. Falls back to the engine's window.find where highlights are missing. Refuses sign-in
// hosts.
(() => {
  const ARGS = /*@ARGS@*/null;
  const SIGN_IN = /*@SENSITIVE@*/[];
  const MAX_MARKS = 1000;
  const MAX_DOCS = 50;
  const ALL = "quorvel-find";
  const CURRENT = "quorvel-find-current";
  const SKIP = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE", "TEXTAREA", "SELECT", "OPTION", "IFRAME",
                        "FRAME", "OBJECT", "HEAD", "TITLE"]);
  const SHEET = "::highlight(quorvel-find){background-color:#FFE164;color:#16181D}" +
    "::highlight(quorvel-find-current){background-color:#FF9A3D;color:#16181D}" +
    "@media (forced-colors: active){::highlight(quorvel-find){background-color:Mark;color:MarkText}" +
    "::highlight(quorvel-find-current){background-color:Highlight;color:HighlightText}}";
  const zero = (extra) => Object.assign({ current: 0, total: 0, capped: false, fallback: false, found: false }, extra);

  const signIn = (host) => {
    const hosts = (SIGN_IN && SIGN_IN.hosts) || [];
    const suffixes = (SIGN_IN && SIGN_IN.suffixes) || [];
    return hosts.includes(host) || suffixes.some((s) => host.length > s.length && host.endsWith(s));
  };
  const supports = (doc) => {
    const w = doc && doc.defaultView;
    return !!(w && w.CSS && w.CSS.highlights && typeof w.Highlight === "function");
  };

  try {
    const host = String(location.hostname || "").toLowerCase().replace(/\.$/, "");
    if (signIn(host)) return zero({ unavailable: true });
    if (!ARGS || typeof ARGS !== "object") return zero();

    let state = window.__quorvelFind;
    if (!state) {
      state = { key: "", index: -1, sheets: new WeakMap() };
      Object.defineProperty(window, "__quorvelFind", { value: state, enumerable: false, configurable: true });
    }

    const docs = [document];
    for (let i = 0; i < docs.length && docs.length < MAX_DOCS; i++) {
      for (const frame of docs[i].querySelectorAll("iframe,frame")) {
        try {
          const d = frame.contentDocument;
          if (d && !docs.includes(d)) docs.push(d);
        } catch (e) { /* another origin */ }
      }
    }

    const clear = () => {
      for (const d of docs) {
        if (!supports(d)) continue;
        d.defaultView.CSS.highlights.delete(ALL);
        d.defaultView.CSS.highlights.delete(CURRENT);
      }
      state.key = "";
      state.index = -1;
      if (!supports(document)) {
        try { window.getSelection().removeAllRanges(); } catch (e) { /* nothing selected */ }
      }
    };

    const q = typeof ARGS.q === "string" ? ARGS.q : "";
    if (ARGS.op === "clear" || q === "") {
      clear();
      return zero();
    }
    const cs = ARGS.cs === true;
    const forward = ARGS.forward !== false;

    if (!supports(document)) {
      const found = window.find(q, cs, !forward, true, false, false, false);
      return zero({ fallback: true, found: !!found });
    }

    const qLower = q.toLowerCase();
    const matches = [];  // [doc, range]
    let capped = false;
    for (const d of docs) {
      if (capped) break;
      if (!d.body || !supports(d)) continue;
      const view = d.defaultView;
      const walker = d.createTreeWalker(d.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
        acceptNode(node) {
          if (node.nodeType === 3) return node.data.length < q.length ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT;
          if (SKIP.has(node.nodeName.toUpperCase()) || node.hasAttribute("hidden")) return NodeFilter.FILTER_REJECT;
          if (view.getComputedStyle(node).display === "none") return NodeFilter.FILTER_REJECT;
          return NodeFilter.FILTER_SKIP;
        },
      });
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node.data;
        let hay = text, needle = q;
        if (!cs) {
          const lower = text.toLowerCase();
          if (lower.length === text.length) {
            hay = lower;
            needle = qLower;
          }
        }
        for (let at = hay.indexOf(needle); at !== -1; at = hay.indexOf(needle, at + needle.length)) {
          if (matches.length === MAX_MARKS) {
            capped = true;
            break;
          }
          const r = d.createRange();
          r.setStart(node, at);
          r.setEnd(node, at + needle.length);
          matches.push([d, r]);
        }
        if (capped) break;
      }
    }

    const total = matches.length;
    const key = (cs ? "1" : "0") + ":" + q;
    let index = -1;
    if (total > 0) {
      if (ARGS.step === true && state.key === key && state.index >= 0) {
        index = (Math.min(state.index, total - 1) + (forward ? 1 : -1) + total) % total;
      } else {
        index = matches.findIndex(([d, r]) => d === document && r.getBoundingClientRect().bottom >= 0);
        if (index < 0) index = 0;
      }
    }
    state.key = key;
    state.index = index;

    for (const d of docs) {
      if (!d.body || !supports(d)) continue;
      const view = d.defaultView;
      if (!state.sheets.has(d)) {
        try {
          const sheet = new view.CSSStyleSheet();
          sheet.replaceSync(SHEET);
          d.adoptedStyleSheets = [...d.adoptedStyleSheets, sheet];
          state.sheets.set(d, sheet);
        } catch (e) { /* no constructable sheets: the engine's highlight colours */ }
      }
      const all = new view.Highlight();
      const current = new view.Highlight();
      all.priority = 1;
      current.priority = 1;
      matches.forEach(([md, r], i) => {
        if (md !== d) return;
        (i === index ? current : all).add(r);
      });
      view.CSS.highlights.set(ALL, all);
      view.CSS.highlights.set(CURRENT, current);
    }

    if (index >= 0) {
      const [d, r] = matches[index];
      let rect = r.getBoundingClientRect();
      let box = { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
      let win = d.defaultView, inside = true;
      while (win) {
        if (box.left < 0 || box.top < 0 || box.right > win.innerWidth || box.bottom > win.innerHeight) {
          inside = false;
          break;
        }
        const frame = win.frameElement;
        if (!frame || win === window) break;
        const fr = frame.getBoundingClientRect();
        const dx = fr.left + frame.clientLeft, dy = fr.top + frame.clientTop;
        box = { left: box.left + dx, top: box.top + dy, right: box.right + dx, bottom: box.bottom + dy };
        win = frame.ownerDocument.defaultView;
      }
      const target = r.startContainer.parentElement;
      if (!inside && target) target.scrollIntoView({ block: "center", inline: "nearest" });
    }
    return { current: index + 1, total, capped, fallback: false, found: total > 0 };
  } catch (e) {
    return zero({ error: true });
  }
})()
