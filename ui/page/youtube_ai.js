// The AI-label filter on the video site: videos that the site itself labels as altered, synthetic or made
// with AI are hidden behind one summary box with the evidence, and a labelled video's own page shows a
// notice until the user continues. Only the site's own label counts; nothing here estimates anything. A run
// first stops the previous run's filter (which shows its cards again); what the user chose in this
// document (shown once, continued, allowed here, the layout notice dismissed) is kept until it ends.
(() => {
  const PARAMS = /*@YOUTUBE_AI@*/null;
  const SITES = /*@SITES@*/null;
  const SIGN_IN = /*@SENSITIVE@*/[];
  const PASSWORD = 'input[type="password" i]';
  const CARD = "ytd-rich-item-renderer,ytd-video-renderer,ytd-compact-video-renderer,ytd-grid-video-renderer," +
    "ytd-reel-item-renderer,ytm-shorts-lockup-view-model,ytm-video-with-context-renderer,ytm-compact-video-renderer," +
    "yt-lockup-view-model";
  const BADGE = 'ytd-badge-supported-renderer,badge-shape,[class*="badge" i]';
  const DISCLOSURE_PARTS = ["ytd-how-this-was-made-section-view-model", "yt-how-this-was-made-section-view-model",
    '[class*="how-this-was-made" i]'];
  const DISCLOSURE = DISCLOSURE_PARTS.join(",");
  const HOLDERS = [BADGE, DISCLOSURE].concat(DISCLOSURE_PARTS.map((p) => p + " *")).join(",");
  const WATCH = "ytd-watch-metadata,ytd-reel-player-overlay-renderer,ytm-reel-player-overlay-renderer," + DISCLOSURE;
  const NOT_LABELS = "#video-title,#video-title-link,ytd-comments";
  const LABEL = /^(?:altered or synthetic(?: content)?|made with ai|ai[- ]generated(?: content)?|synthetic content)$/i;
  const MAX_LABEL = 48, MAX_HIDDEN = 500, DELAY_MS = 200;
  const BOX = "[data-quorvel-yt-ai]";
  const VIDEO_LINK = 'a[href*="/watch?v="],a[href^="/shorts/"]';
  const BOX_STYLE = "padding:8px 12px;margin:8px 0;border:1px solid currentColor;border-radius:8px;font:13px/1.5 system-ui;color:inherit";
  const FLOAT_STYLE = ";position:fixed;top:64px;left:50%;transform:translateX(-50%);z-index:2147483647;" +
    "max-width:min(640px,90vw);background:#fff;color:#111";
  const BUTTON_STYLE = "margin-inline-start:8px;font:inherit";

  const earlier = window.__quorvelYoutubeAi;
  if (earlier && typeof earlier.stop === "function") {
    try { earlier.stop(); } catch (e) { /* a filter of an earlier run */ }
  }
  delete window.__quorvelYoutubeAi;

  const host = String(location.hostname || "").toLowerCase().replace(/\.$/, "");
  const hosts = (SIGN_IN && SIGN_IN.hosts) || [];
  const suffixes = (SIGN_IN && SIGN_IN.suffixes) || [];
  const signIn = hosts.includes(host) || suffixes.some((s) => host.length > s.length && host.endsWith(s));
  const VIDEO = SITES && typeof SITES.video === "string" ? SITES.video : "";
  let top = false;
  try { top = window.top === window; } catch (e) { top = false; }
  if (!PARAMS || PARAMS.enabled !== true || VIDEO === "" || !/^https?:$/.test(location.protocol) || !top || signIn ||
      !(host === VIDEO || host.endsWith("." + VIDEO)) || document.querySelector(PASSWORD)) return;

  let memory = window.__quorvelYoutubeAiMemory;
  if (!memory) {
    memory = { shown: new Set(), continued: new Set(), allowedHere: new Set(), layoutDismissed: false };
    Object.defineProperty(window, "__quorvelYoutubeAiMemory", { value: memory, configurable: true, writable: true });
  }
  const allowed = new Set(Array.isArray(PARAMS.allowed_channels)
    ? PARAMS.allowed_channels.filter((c) => typeof c === "string").map((c) => c.toLowerCase()) : []);
  memory.allowedHere.forEach((c) => allowed.add(c));

  const normalise = (text) => String(text || "").replace(/\s+/g, " ").trim();
  const ownBox = (el) => el.closest(BOX) !== null;

  const holderLabel = (holder) => {
    if (ownBox(holder) || holder.closest(NOT_LABELS)) return null;
    const text = normalise(holder.textContent);
    return text.length <= MAX_LABEL && LABEL.test(text) ? text : null;
  };
  // During a render the cards' labels come from one pass over the document's label holders (in document
  // order, so each card keeps its first), instead of one query per card.
  let cardLabels = null;
  function labelsOfCards() {
    const found = new Map();
    for (const holder of document.querySelectorAll(HOLDERS)) {
      const label = holderLabel(holder);
      if (!label) continue;
      for (let c = holder.parentElement && holder.parentElement.closest(CARD); c; c = c.parentElement && c.parentElement.closest(CARD)) {
        if (!found.has(c)) found.set(c, label);
      }
    }
    return found;
  }
  function labelOf(el) {
    if (cardLabels && el.matches(CARD)) return cardLabels.get(el) || null;
    for (const holder of el.querySelectorAll(HOLDERS)) {
      const label = holderLabel(holder);
      if (label) return label;
    }
    return null;
  }
  function channelOf(el) {
    for (const a of el.querySelectorAll("a[href]")) {
      const href = a.getAttribute("href") || "";
      if (!(href.startsWith("/@") || href.startsWith("/channel/") || href.includes(VIDEO + "/@") ||
            href.includes(VIDEO + "/channel/"))) continue;
      let parts;
      try { parts = new URL(href, location.href).pathname.split("/").filter((s) => s !== ""); } catch (e) { return null; }
      const ref = parts[0] && parts[0].startsWith("@") ? parts[0] : parts[0] === "channel" ? parts[1] : undefined;
      return typeof ref === "string" && /^(?:@[\w.-]{1,100}|UC[\w-]{10,40})$/.test(ref) ? ref.toLowerCase() : null;
    }
    return null;
  }
  function keyOf(el) {
    for (const a of el.querySelectorAll("a[href]")) {
      const href = a.getAttribute("href") || "";
      if (href.includes("/watch?v=") || href.startsWith("/shorts/")) return href;
    }
    return normalise(el.textContent).slice(0, 200);
  }
  function titleOf(el) {
    const t = el.querySelector("#video-title,h3,a[title]");
    return t ? normalise(t.textContent).slice(0, 120) : "";
  }
  function pageVideo() {
    if (location.pathname === "/watch") return new URLSearchParams(location.search).get("v");
    const m = /^\/shorts\/([\w-]{6,20})/.exec(location.pathname);
    return m ? m[1] : null;
  }

  let stopped = false, timer = 0, summary = null, summaryKeys = "", watch = null, layout = null;
  const hidden = [];          // {card, key, channel, label, title}, in hiding order
  const hiddenCards = new Map();

  function hide(record) {
    const s = record.card.style;
    record.display = s.getPropertyValue("display");
    record.priority = s.getPropertyPriority("display");
    s.setProperty("display", "none", "important");
    hidden.push(record);
    hiddenCards.set(record.card, record);
  }
  function unhide(record) {
    const s = record.card.style;
    if (record.display) s.setProperty("display", record.display, record.priority);
    else s.removeProperty("display");
    hiddenCards.delete(record.card);
  }
  function showWhere(test) {
    for (let i = hidden.length - 1; i >= 0; i--) {
      if (!test(hidden[i])) continue;
      unhide(hidden[i]);
      hidden.splice(i, 1);
    }
  }
  function button(text, run) {
    const b = document.createElement("button");
    b.type = "button";
    b.style.cssText = BUTTON_STYLE;
    b.textContent = text;
    b.addEventListener("click", (e) => { e.preventDefault(); e.stopPropagation(); run(); });
    return b;
  }
  function box(kind, floating) {
    const d = document.createElement("div");
    d.setAttribute("data-quorvel-yt-ai", kind);
    d.style.cssText = BOX_STYLE + (floating ? FLOAT_STYLE : "");
    return d;
  }
  function remove(node) { if (node) node.remove(); return null; }

  function allow(channel) {
    memory.allowedHere.add(channel);
    allowed.add(channel);
    try {
      const ipc = window.ipc || (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc);
      if (ipc) ipc.postMessage(JSON.stringify({ kind: "youtube_ai_allow", channel: channel }));
    } catch (e) { /* the report is a courtesy; the page keeps the choice either way */ }
    showWhere((r) => r.channel === channel);
    render();
  }
  function showOnce(record) {
    memory.shown.add(record.key);
    showWhere((r) => r === record);
    render();
  }
  function showAllOnce() {
    hidden.forEach((r) => memory.shown.add(r.key));
    showWhere(() => true);
    render();
  }

  function drawSummary() {
    if (hidden.length === 0) { summary = remove(summary); summaryKeys = ""; return; }
    const keys = JSON.stringify(hidden.map((r) => r.key));
    if (!summary || keys !== summaryKeys) {
      const open = summary ? summary.querySelector("details")?.open === true : false;
      summary = summary || box("summary", false);
      const n = hidden.length;
      const line = document.createElement("div");
      line.append(n + " AI-labeled video" + (n === 1 ? "" : "s") + " hidden \u00b7 YouTube\u2019s own label",
        button("Show all once", showAllOnce));
      const details = document.createElement("details");
      details.open = open;
      const head = document.createElement("summary");
      head.textContent = "Evidence";
      details.append(head);
      hidden.forEach((r) => {
        const item = document.createElement("div");
        item.setAttribute("data-quorvel-yt-ai-item", "");
        item.append((r.title || "Untitled video") + " \u2014 YouTube label: \u201c" + r.label + "\u201d",
          button("Show once", () => showOnce(r)));
        if (r.channel) item.append(button("Allow " + r.channel, () => allow(r.channel)));
        details.append(item);
      });
      summary.replaceChildren(line, details);
      summaryKeys = keys;
    }
    const first = hidden[0].card;
    if (first.parentNode && summary.nextSibling !== first) first.parentNode.insertBefore(summary, first);
  }
  function drawWatch() {
    const video = pageVideo();
    if (!video || memory.continued.has(video)) { watch = remove(watch); return; }
    let label = null, channel = null;
    for (const c of document.querySelectorAll(WATCH)) {
      if (ownBox(c)) continue;
      label = labelOf(c);
      if (label) {
        channel = channelOf(c);
        if (!channel) {
          const owner = document.querySelector("ytd-watch-metadata,#owner");
          channel = owner ? channelOf(owner) : null;
        }
        break;
      }
    }
    if (!label || (channel && allowed.has(channel))) { watch = remove(watch); return; }
    if (watch && watch.isConnected && watch.dataset.video === video) return;
    remove(watch);
    watch = box("watch", true);
    watch.dataset.video = video;
    watch.append("YouTube labels this video \u201c" + label + "\u201d. This is YouTube\u2019s own disclosure, not a Quorvel estimate.",
      button("Continue", () => { memory.continued.add(video); render(); }));
    if (channel) watch.append(button("Allow " + channel, () => allow(channel)));
    (document.body || document.documentElement).appendChild(watch);
  }
  function drawLayout(unrecognised) {
    if (!unrecognised || memory.layoutDismissed) { layout = remove(layout); return; }
    if (layout && layout.isConnected) return;
    layout = box("layout", true);
    layout.append("YouTube layout changed. Quorvel\u2019s AI-label filter is paused on this page and hides nothing.",
      button("Dismiss", () => { memory.layoutDismissed = true; render(); }));
    (document.body || document.documentElement).appendChild(layout);
  }

  function render() {
    if (stopped) return;
    cardLabels = labelsOfCards();
    try { renderCards(); } finally { cardLabels = null; }
  }
  function renderCards() {
    const cards = Array.from(document.querySelectorAll(CARD)).filter((c) => !ownBox(c) && !c.parentElement?.closest(CARD));
    showWhere((r) => !r.card.isConnected || keyOf(r.card) !== r.key || !labelOf(r.card));
    const unrecognised = !pageVideo() && cards.length === 0 && document.querySelector(VIDEO_LINK) !== null;
    if (unrecognised) {
      showWhere(() => true);
    } else {
      for (const card of cards) {
        if (hidden.length >= MAX_HIDDEN) break;
        if (hiddenCards.has(card)) continue;
        const label = labelOf(card);
        if (!label) continue;
        const key = keyOf(card);
        if (memory.shown.has(key)) continue;
        const channel = channelOf(card);
        if (channel && allowed.has(channel)) continue;
        hide({ card: card, key: key, channel: channel, label: label, title: titleOf(card) });
      }
    }
    drawSummary();
    drawWatch();
    drawLayout(unrecognised);
  }

  const watcher = new MutationObserver(() => {
    if (stopped || timer) return;
    timer = setTimeout(() => {
      timer = 0;
      if (stopped) return;
      if (document.querySelector(PASSWORD)) {
        stop();
        if (window.__quorvelYoutubeAi === api) delete window.__quorvelYoutubeAi;
        return;
      }
      render();
    }, DELAY_MS);
  });
  function stop() {
    if (stopped) return;
    stopped = true;
    watcher.disconnect();
    if (timer) clearTimeout(timer);
    timer = 0;
    showWhere(() => true);
    summary = remove(summary);
    watch = remove(watch);
    layout = remove(layout);
    document.querySelectorAll(BOX).forEach((b) => b.remove());
  }
  const api = { stop: stop, render: render, hidden: () => hidden.length };
  watcher.observe(document, { childList: true, subtree: true, characterData: true });
  Object.defineProperty(window, "__quorvelYoutubeAi", { value: api, configurable: true, writable: true });
  render();
})();
