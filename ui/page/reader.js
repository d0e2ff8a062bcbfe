// Reader mode: shows the page's article text in a full-page reading view, or closes an open one. The
// text is taken from the article's headings, paragraphs, list items, quotations and code blocks, without
// navigation, forms, dialogs or hidden parts; at most 100,000 characters in 400 blocks.
(() => {
  const SIGN_IN = /*@SENSITIVE@*/[];
  const MAX_CANDIDATES = 2000, MAX_BLOCK = 12000, MAX_TOTAL = 100000, MAX_BLOCKS = 400, MIN_TOTAL = 80;
  const PASSWORD = 'input[type="password" i]';

  const host = String(location.hostname || "").toLowerCase().replace(/\.$/, "");
  const hosts = (SIGN_IN && SIGN_IN.hosts) || [];
  const suffixes = (SIGN_IN && SIGN_IN.suffixes) || [];
  const signIn = hosts.includes(host) || suffixes.some((s) => host.length > s.length && host.endsWith(s));
  let top = false;
  try { top = window.top === window; } catch (e) { top = false; }
  if (!/^https?:$/.test(location.protocol) || !top || signIn) return { unavailable: true };

  if (window.__quorvelReader) {
    window.__quorvelReader.close();
    return { open: false };
  }
  if (document.querySelector(PASSWORD)) return { unavailable: true };

  const root = document.querySelector('[itemprop="articleBody"]') || document.querySelector("article") ||
    document.querySelector(".mw-parser-output") || document.querySelector('main,[role="main"]') || document.body;
  if (!root) return { empty: true };

  const EXCLUDED = 'nav,header,footer,aside,form,[role="navigation"],[role="banner"],[role="complementary"],' +
    '[role="dialog"],[aria-modal="true"],[hidden],[aria-hidden="true"]';
  const excluded = (el) => {
    if (el.closest(EXCLUDED)) return true;
    const editable = el.closest("[contenteditable]");
    return !!editable && editable.getAttribute("contenteditable") !== "false";
  };
  const blocks = [];
  let total = 0;
  const candidates = Array.from(root.querySelectorAll("h1,h2,h3,h4,p,li,blockquote,pre")).slice(0, MAX_CANDIDATES);
  for (const el of candidates) {
    if (blocks.length >= MAX_BLOCKS || total >= MAX_TOTAL) break;
    if (excluded(el) || el.getClientRects().length === 0) continue;
    const tag = el.tagName.toLowerCase();
    if (tag === "p" && el.closest("li,blockquote")) continue;
    let text = String(el.innerText || "").trim();
    if (text.length > MAX_BLOCK) text = text.slice(0, MAX_BLOCK);
    if (!text) continue;
    if (total + text.length > MAX_TOTAL) text = text.slice(0, MAX_TOTAL - total);
    total += text.length;
    blocks.push({ tag, text });
  }
  if (total < MIN_TOTAL) return { empty: true };

  const browserLang = navigator.language || "en";
  const langOf = () => {
    const near = root.closest("[lang]");
    let tag = (near && near.getAttribute("lang")) || document.documentElement.getAttribute("lang") || browserLang;
    tag = String(tag).replace(/_/g, "-");
    try { return Intl.getCanonicalLocales(tag)[0] || browserLang; } catch (e) { return browserLang || "en"; }
  };
  const lang = langOf();
  const nearDir = root.closest("[dir]");
  const dir = (nearDir && nearDir.getAttribute("dir")) || document.documentElement.getAttribute("dir") || "auto";

  const previousFocus = document.activeElement;
  const hostEl = document.createElement("div");
  hostEl.style.cssText = "all:initial;position:fixed;inset:0;z-index:2147483647;";
  const shadow = hostEl.attachShadow({ mode: "open" });
  let dark = !!(window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches);
  let size = 18;
  let family = "sans-serif";
  shadow.innerHTML = `<style>
    :host{all:initial}
    section{position:fixed;inset:0;overflow:auto;background:#f7f5ef;color:#242129;font:18px/1.7 sans-serif}
    section.dark{background:#19171c;color:#eee9f1}
    .bar{position:sticky;top:0;display:flex;flex-wrap:wrap;gap:8px;align-items:center;padding:10px 16px;
      background:inherit;border-bottom:1px solid rgba(127,127,127,.35);font-size:14px}
    .bar button,.bar select{font:inherit;padding:4px 10px}
    .status{margin-inline-start:auto;opacity:.8}
    article{max-width:70ch;margin:0 auto;padding:24px 16px 64px;overflow-wrap:anywhere}
    pre{white-space:pre-wrap}
  </style>
  <section role="dialog" aria-modal="true" aria-label="Reader mode">
    <div class="bar" role="toolbar">
      <button data-act="close">Close reader</button>
      <label>Reader typeface <select data-act="face"><option value="sans-serif">Sans serif</option>
        <option value="serif">Serif</option><option value="monospace">Monospace</option></select></label>
      <button data-act="smaller">Smaller text</button><button data-act="larger">Larger text</button>
      <button data-act="theme"></button><button data-act="speak">Read aloud</button>
      <span class="status" role="status"></span>
    </div>
    <article></article>
  </section>`;
  const section = shadow.querySelector("section");
  const article = shadow.querySelector("article");
  const status = shadow.querySelector(".status");
  const themeButton = shadow.querySelector('[data-act="theme"]');
  const speakButton = shadow.querySelector('[data-act="speak"]');
  article.lang = lang;
  article.dir = dir;
  const heading = document.createElement("h1");
  heading.textContent = document.title || "Article";
  article.appendChild(heading);
  // The page's own first heading often repeats its title: shown once, as the view's heading.
  const same = (a, b) => a.replace(/\s+/g, " ").trim().toLowerCase() === b.replace(/\s+/g, " ").trim().toLowerCase();
  if (blocks.length && /^h[1-4]$/.test(blocks[0].tag) && same(blocks[0].text, heading.textContent)) blocks.shift();
  for (const b of blocks) {
    const el = document.createElement(b.tag);
    el.textContent = b.text;
    article.appendChild(el);
  }
  const paint = () => {
    section.classList.toggle("dark", dark);
    section.style.fontSize = size + "px";
    section.style.fontFamily = family;
    themeButton.textContent = dark ? "Light background" : "Dark background";
  };
  paint();

  let speaking = false;
  const stopSpeech = () => {
    if (speaking && window.speechSynthesis) window.speechSynthesis.cancel();
    speaking = false;
    speakButton.textContent = "Read aloud";
  };
  const speak = () => {
    if (speaking) return stopSpeech();
    const synth = window.speechSynthesis;
    if (!synth || typeof SpeechSynthesisUtterance !== "function") {
      status.textContent = "Read aloud is unavailable.";
      return;
    }
    const voices = synth.getVoices().filter((v) => v.localService !== false);
    if (!voices.length) {
      status.textContent = "No local voice is available on this computer.";
      return;
    }
    const primary = lang.split("-")[0].toLowerCase();
    const voice = voices.find((v) => v.lang === lang) ||
      voices.find((v) => String(v.lang).split(/[-_]/)[0].toLowerCase() === primary);
    if (!voice) {
      status.textContent = "No local voice for {0}.".replace("{0}", lang);
      return;
    }
    const u = new SpeechSynthesisUtterance(blocks.map((b) => b.text).join("\n\n"));
    u.voice = voice;
    u.lang = voice.lang;
    u.onend = () => stopSpeech();
    speaking = true;
    speakButton.textContent = "Stop reading";
    synth.speak(u);
  };

  let observer = null;
  const close = () => {
    stopSpeech();
    if (observer) observer.disconnect();
    hostEl.remove();
    delete window.__quorvelReader;
    document.removeEventListener("keydown", onKey, true);
    if (previousFocus && previousFocus.isConnected && previousFocus.focus) previousFocus.focus();
  };
  const controls = () => Array.from(shadow.querySelectorAll(".bar button,.bar select"));
  const onKey = (e) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close();
    } else if (e.key === "Tab") {
      const list = controls();
      const at = list.indexOf(shadow.activeElement);
      const next = (at + (e.shiftKey ? -1 : 1) + list.length) % list.length;
      e.preventDefault();
      e.stopPropagation();
      list[at < 0 ? 0 : next].focus();
    }
  };
  document.addEventListener("keydown", onKey, true);
  shadow.addEventListener("click", (e) => {
    const act = e.target && e.target.getAttribute && e.target.getAttribute("data-act");
    if (act === "close") close();
    else if (act === "smaller") { size = Math.max(14, size - 2); paint(); }
    else if (act === "larger") { size = Math.min(36, size + 2); paint(); }
    else if (act === "theme") { dark = !dark; paint(); }
    else if (act === "speak") speak();
  });
  shadow.querySelector('[data-act="face"]').addEventListener("change", (e) => { family = e.target.value; paint(); });
  observer = new MutationObserver(() => {
    if (!hostEl.isConnected || document.querySelector(PASSWORD)) close();
  });
  observer.observe(document.documentElement, { childList: true, subtree: true, attributes: true,
                                               attributeFilter: ["type"] });
  Object.defineProperty(window, "__quorvelReader", { value: { close }, enumerable: false, configurable: true });
  document.documentElement.appendChild(hostEl);
  shadow.querySelector('[data-act="close"]').focus();
  return { open: true, characters: total };
})()
