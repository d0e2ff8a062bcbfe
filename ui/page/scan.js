// The page scan script: in the top frame of an http or https page (or of a document such a page made for
// itself, judged as the page of its origin) it reports "document_ready" and then
// "snapshot" messages (address, HTML without form values, visible text, sign-in state, loaded resources)
// on the "ipc" channel, whenever the page is worth sending again. It runs in the browser's own script
// world: it reads the page's DOM through that world's own objects and prototypes, so nothing the page's
// scripts define or replace (JSON, getters, querySelectorAll, this script's globals) reaches it; the few
// page globals it looks for are answered by the page-globals probe. Globals carry the "__quorvel" prefix,
// which the program replaces by a per-run random name. The script never throws into the page.
(function () {
  const SIGN_IN = /*@SENSITIVE@*/[];
  const ENGINES = /*@ENGINES@*/;

  const MAX_MESSAGE_BYTES = 4000000;
  const MAX_HTML_UNITS = 3000000;
  const MAX_TEXT_UNITS = 300000;
  const MAX_RESOURCES = 380;
  const MAX_RESOURCE_UNITS = 300;
  const MAX_BUILDER_RESCANS = 3;
  // After the first snapshot a change of the document asks for a size-checked scan this long after it,
  // and such scans are this far apart at least.
  const CHANGE_CHECK_DELAY_MS = 1000;
  const CHANGE_CHECK_GAP_MS = 4000;
  const FORM_SELECTOR = 'input, textarea, select, [contenteditable]:not([contenteditable=false])';
  // What a sign-in page shows: the fields it asks for and where its forms send them. A change of these
  // sends a new snapshot at once, whenever it comes.
  const SENSITIVE_FIELDS =
    'input[type=password], input[autocomplete*=current-password], input[autocomplete*=one-time-code], input[autocomplete^=cc-]';
  const SIGN_IN_ATTRIBUTES = ['type', 'autocomplete', 'action', 'hidden', 'style', 'class'];
  const MAX_SENSITIVE_FIELDS = 200;
  // A field takes a secret by what it draws and says, not only by its type: an input, a text area or an
  // editable box drawn with text security (its letters as discs), an editable box that says it takes a
  // password, a one-time code or card details. At most this many such boxes are looked at per document.
  const SECRET_CANDIDATES =
    'input:not([type=password]):not([type=hidden]):not([type=checkbox]):not([type=radio]):not([type=submit])' +
    ':not([type=button]):not([type=image]):not([type=file]):not([type=reset]):not([type=range]):not([type=color]),' +
    ' textarea, [contenteditable]:not([contenteditable=false]), [role=textbox]';
  const MAX_SECRET_CANDIDATES = 1000;
  const PASSWORD_WORDS = /\b(password|passcode|passphrase|pass phrase)\b/i;
  const CODE_WORDS = /\b(one[\s-]?time (pass)?code|otp|verification code|security code|authentication code|2fa)\b/i;
  const CARD_WORDS = /\b(card number|cvv|cvc|cv2|expiry|expiration date)\b/i;
  const MAX_LABEL_UNITS = 200;
  const MAX_FORM_ACTIONS = 50;
  // Sign-in checks after changes of the document are at least this far apart.
  const SIGN_IN_CHECK_GAP_MS = 100;
  // Open shadow roots and same-site frame documents read with the page, and the most HTML and text one
  // of them adds.
  const MAX_SCOPES = 64;
  // Frames looked for under this page, and how deep.
  const MAX_FRAME_WINDOWS = 256;
  const MAX_FRAME_DEPTH = 8;
  // A frame of another site that covers at least this share of the page's view shows the person that
  // site's page: it is judged under its own address.
  const COVERING_SHARE = 0.5;
  const MAX_FRAME_URL_UNITS = 2000;
  // A closed shadow root that no script attached (the parser's, from a closed declarative template) is
  // looked for on at most this many empty custom elements drawn at least as big as one line of a form
  // (px): an icon is narrower.
  const MAX_UNREAD_HOSTS = 8;
  // What names signing in where a page says what it asks for (its title, headings, labels): on a page with
  // a part that cannot be read, such words mean that part may hold the sign-in form. A button or a link
  // that says "Sign in" (a header's) leads to a sign-in elsewhere and asks for nothing here.
  const SIGN_IN_WORDS =
    /\b(sign[\s-]?in|log[\s-]?in|login|log[\s-]?on|password|passcode|one[\s-]time code|verification code|verify your|seed phrase|recovery phrase|card number)\b/i;
  const NAMING_SELECTOR = 'title, h1, h2, h3, label, legend';
  const MAX_NAMING_ELEMENTS = 400;
  // On a page that draws a sensitive field, what names the page as the brand reader reads it (its title,
  // headings of every level, logos, pictures by their alt text and address, its icons, form labels and
  // buttons, the text a style sheet puts before or after any element in them, and the drawn name nearest
  // the field) is looked at again at about this interval (jittered, so a page cannot time its swaps
  // between two looks), at the end of its animations and transitions and when a frame is resized, however
  // it changed, and a change sends a snapshot. Digits are left out: a countdown is no new name.
  const NAMING_DIGEST_SELECTOR =
    'h1, h2, h3, h4, h5, h6, label, legend, button, [class*=logo i], [id*=logo i], img, link[rel~=icon]';
  const NAMING_CHECK_MS = 1500;
  // Elements inside each naming element whose generated text is read.
  const GENERATED_INSIDE = 12;
  // The drawn name nearest a field: among the texts at most this far from it (px), above or beside it, of
  // at least this font size, the one of the largest size (bold counting half as much again), from at
  // most this many elements.
  const NAME_NEAR_FIELD_PX = 600;
  const MIN_NAME_FONT_PX = 20;
  const MAX_NAME_CANDIDATES = 400;
  const MAX_NAME_TEXTS = 20000;
  const MIN_UNREAD_WIDTH = 100;
  const MIN_UNREAD_HEIGHT = 16;
  const MAX_SCOPE_UNITS = 200000;
  // A page bigger than the snapshot: the elements that say what the page is and what it asks for are kept
  // wherever they stand (at most this many, each at most this long), the rest fills what room is left.
  const KEPT_SELECTOR =
    'title, meta, link[rel~=icon], form, input, textarea, select, button, label, h1, h2, h3, img, svg, [aria-label], iframe';
  const MAX_KEPT = 4000;
  const MAX_KEPT_UNITS = 100000;
  const MAX_TITLE_UNITS = 2000;
  // Text longer than this is read node by node up to the cut instead of laid out whole by innerText.
  const LAID_OUT_TEXT_UNITS = 4 * 300000;
  const SKIPPED_TEXT = { SCRIPT: 1, STYLE: 1, NOSCRIPT: 1, TEMPLATE: 1 };
  // Elements of a big page's rest at least this long are looked at for being drawn before they are kept.
  const LARGE_ELEMENT_UNITS = 65536;
  // A builder's runtime, upload folder and asset locations: the same hosts as the fingerprint table's
  // GPT Engineer script, Base44 runtime, Bolt badge, Emergent asset and Google AI Studio rows.
  const BUILDER_RESOURCE =
    /\/~flock\.js([?#]|$)|\/lovable-uploads\/|gptengineer\.js|cdn\.gpteng\.co|bolt\.new\/badge\.js|base44\.app|customer-assets\.emergentagent\.com|aistudiocdn\.com/i;
  // The builders' page globals and default-theme custom properties the analysis reads (the fingerprint
  // table's marker rows, and its page-global and theme-property tables); the globals probe knows the same
  // globals.
  const MARKER_GLOBALS = ['LOV_SELECTOR_SCRIPT_VERSION', 'gammaSiteAnimationsInitialized', '__MANUS_HOST_DEV__'];
  const THEME_PROPERTIES = ['--destructive-foreground', '--switch-background', '--input-background'];
  // An app's shell (an empty mount point that its scripts fill) is scanned when its document is parsed and
  // again once the app has rendered: the mount point got content and the document then stayed still this
  // long, or at the latest this long after the document was ready.
  const RENDER_QUIET_MS = 150;
  // A document still being read is looked at this often once its body has a node; it is judged as drawn
  // when it draws a sensitive field, after this many looks with nothing added, or at the latest after this
  // many looks.
  const READING_LOOK_MS = 250;
  const READING_QUIET_LOOKS = 4;
  const READING_MOST_LOOKS = 12;
  const RENDER_WAIT_MS = 1000;
  // A held page's first scan waits for its first frame and its load event, at the latest this long after
  // its document was parsed.
  const HELD_SCAN_WAIT_MS = 500;
  const MOUNT_POINTS = 'div#root, div#app, div#__next, div#__nuxt, div#svelte';
  // A shell shows next to nothing before its scripts ran: at most this much text outside its scripts.
  const SHELL_TEXT_UNITS = 200;
  // Headings and logos whose drawn text is sent beside the markup when the two read differently: text a
  // style sheet puts in (generated content, attr()), SVG text, letters laid out in another order than the
  // markup's (a bidi override, a reversed row, reordered items). At most this many of each, each read to
  // this many characters over at most this many elements.
  const RENDERED_HEADINGS = 3;
  const RENDERED_LOGOS = 12;
  const RENDERED_CHARS = 200;
  const RENDERED_ELEMENTS = 60;
  // A gap between two drawn letters wider than this share of their height is a space.
  const WORD_GAP = 0.3;
  // Files the page's elements asked for and never got (a host that did not answer, a refused connection):
  // the engine keeps no timing entry for most of them, yet the address says as much about who made the
  // page as a loaded one. At most this many are kept, the first ones.
  const MAX_FAILED_RESOURCES = 100;
  // Each walk over the page's elements reads at most this many of them and stops once it has run this
  // long: millions of empty elements, or elements nested hundreds of thousands deep, would otherwise hold
  // the page's own thread for seconds at every scan. A walk cut short makes the snapshot partial, as a
  // snapshot cut to its size is.
  const MAX_WALK_ELEMENTS = 200000;
  const MAX_WALK_MS = 250;
  // All the walks of one scan, sign-in check or look at the parsed document together read at most this
  // many elements and run at most this long: a snapshot of a big page takes several walks (roots, its HTML,
  // its text, its headings), and each one's own bound alone would let them hold the page's thread for
  // seconds.
  const MAX_SCAN_WALK_ELEMENTS = 600000;
  const MAX_SCAN_WALK_MS = 400;
  // A walk for shadow roots cut short leaves part of the page unread: the roots drawn in the view are
  // then found where they are drawn, by hit testing a grid of this many points over it, for at most this
  // long.
  const HIT_COLUMNS = 16;
  const HIT_ROWS = 12;
  const MAX_HIT_MS = 50;

  // The address this document is judged under: its own for a web page; for a document a web page made for
  // itself (a blob: copy, a written about:blank or about:srcdoc), the page of its origin, as the browser
  // shows it. Nothing for any other document.
  function pageAddress() {
    const scheme = location.protocol;
    if (scheme === 'http:' || scheme === 'https:') return location.href;
    if (scheme !== 'blob:' && scheme !== 'about:') return null;
    const from = String(origin);
    return /^https?:\/\/[^/]+$/.test(from) ? from + '/' : null;
  }

  try {
    const address = pageAddress();
    if (address === null) return;
    const host = new URL(address).hostname.toLowerCase();
    // The identity services' own sign-in hosts are left alone. Their tenants (the hosts under the list's
    // suffixes) are pages anyone may write, so they are read and judged like any page; the browser keeps
    // what it reads there on this computer.
    const hosts = (SIGN_IN && SIGN_IN.hosts) || [];
    if (hosts.indexOf(host) >= 0) return;
    if (window !== window.top || window.__quorvelInstalled) return;
    Object.defineProperty(window, '__quorvelInstalled', { value: true, enumerable: false });
  } catch (e) {
    return;
  }

  // Taken at installation, so a page that replaces them later changes nothing here.
  const setTimer = window.setTimeout.bind(window);
  const clearTimer = window.clearTimeout.bind(window);
  const frameRequest = window.requestAnimationFrame.bind(window);
  const Channel = window.MessageChannel;
  const channel = window.ipc || (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc);
  const frameReader = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;

  let dirty = true;
  let lastUrl = '';
  let lastSize = null;
  let lastResourceKey = '';
  let lastSignIn = null;
  let lastHolding = false;
  let lastSignInKey = null;
  let builderRescans = 0;
  const failedResources = [];
  let snapshotSent = false;
  let pendingTimer = null;
  let pendingForce = false;
  let pendingHardForce = false;
  let deferred = false;
  let deferredSizeCheck = true;
  let observer = null;
  let changeCheckTimer = null;
  // The browser told of a move of the address: the next scan sends even when this script already sent the
  // new address (the browser may have dropped it, not yet at that address itself).
  let addressMoved = false;
  let lastChangeCheck = -Infinity;

  function isSearchPage() {
    let q = '';
    try {
      q = (new URLSearchParams(location.search).get('q') || '').trim();
    } catch (e) {}
    if (!q) return false;
    const host = String(location.hostname).toLowerCase();
    const path = location.pathname;
    const quote = (name) => String(name).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    if (new RegExp('^(www\\.)?' + quote(ENGINES.google) + '\\.[a-z]{2,3}(\\.[a-z]{2})?$').test(host) &&
        path === '/search')
      return true;
    if (new RegExp('^(www\\.)?' + quote(ENGINES.bing) + '$').test(host) && path === '/search') return true;
    return new RegExp('^((' + ENGINES.ddgSubdomains.map(quote).join('|') + ')\\.)?' + quote(ENGINES.duckduckgo) +
      '$').test(host);
  }

  // The first `units` UTF-16 units, one fewer when the cut would split a surrogate pair.
  function cutUnits(s, units) {
    if (s.length <= units) return s;
    let end = units;
    if (end > 0) {
      const c = s.charCodeAt(end - 1);
      if (c >= 0xd800 && c <= 0xdbff) end -= 1;
    }
    return s.slice(0, end);
  }

  function post(message) {
    // A document that showed a sign-in form stays one for the browser's agent guard, in this world, even
    // when it comes back from the back-forward cache after the tab has been elsewhere.
    if (message.kind === 'snapshot' && message.sign_in === true && window.__quorvelSignInShown !== true)
      Object.defineProperty(window, '__quorvelSignInShown', { value: true, enumerable: false });
    try {
      let text = JSON.stringify(message);
      while (text.length * 3 > MAX_MESSAGE_BYTES && new TextEncoder().encode(text).length > MAX_MESSAGE_BYTES) {
        const frame = message.frame;
        if (!message.html && !message.text && !(frame && (frame.html || frame.text))) return;
        if (message.kind === 'snapshot') message.partial = true;
        message.html = cutUnits(message.html || '', Math.floor((message.html || '').length / 2));
        message.text = cutUnits(message.text || '', Math.floor((message.text || '').length / 2));
        if (frame) {
          frame.partial = true;
          frame.html = cutUnits(frame.html, Math.floor(frame.html.length / 2));
          frame.text = cutUnits(frame.text, Math.floor(frame.text.length / 2));
        }
        text = JSON.stringify(message);
      }
      channel.postMessage(text);
    } catch (e) {}
  }

  function resourceList() {
    let names = [];
    try {
      const seen = new Set();
      for (const entry of performance.getEntriesByType('resource')) {
        let name = String(entry.name);
        const cut = name.search(/[?#]/);
        if (cut >= 0) name = name.slice(0, cut);
        if (!(name.startsWith('http:') || name.startsWith('https:')) || name.length > MAX_RESOURCE_UNITS) continue;
        if (seen.has(name)) continue;
        seen.add(name);
        names.push(name);
      }
      for (const name of failedResources) {
        if (seen.has(name)) continue;
        seen.add(name);
        names.push(name);
      }
      if (names.length > MAX_RESOURCES) names = names.slice(names.length - MAX_RESOURCES);
    } catch (e) {}
    for (const name of MARKER_GLOBALS) {
      try {
        if (pageHasGlobal(name)) names.push('js:' + name);
      } catch (e) {}
    }
    let rootStyle = null;
    try {
      rootStyle = getComputedStyle(document.documentElement);
    } catch (e) {}
    for (const property of THEME_PROPERTIES) {
      try {
        const value = rootStyle && rootStyle.getPropertyValue(property);
        if (value && value.trim()) names.push('css:' + property);
      } catch (e) {}
    }
    return names;
  }

  // Asks the page-globals probe, in the page's own world, whether window there has `name`; it answers at
  // once, during the dispatch.
  function pageHasGlobal(name) {
    let has = false;
    const answer = () => { has = true; };
    window.addEventListener('__quorvelGlobalHas:' + name, answer);
    try {
      window.dispatchEvent(new Event('__quorvelGlobalAsk:' + name));
    } finally {
      window.removeEventListener('__quorvelGlobalHas:' + name, answer);
    }
    return has;
  }

  function resourceKey(list) {
    return list.slice().sort().join('\n');
  }

  // A page with more text than is laid out in good time is read without asking for its layout, which
  // would lay all of it out first; what its markup hides counts as hidden.
  let layoutless = false;

  // Set when a walk of this scan stopped before its end.
  let walkCut = false;

  // What is left of the running scan's allowance for its walks (null outside a scan).
  let scanAllowance = null;

  // Runs `work` with one allowance for all of its walks; work inside other work takes from the outer one.
  function withScanAllowance(work) {
    if (scanAllowance) return work();
    scanAllowance = { left: MAX_SCAN_WALK_ELEMENTS, until: performance.now() + MAX_SCAN_WALK_MS };
    try {
      return work();
    } finally {
      scanAllowance = null;
    }
  }

  // A walk's allowance: step() says whether one more node may be read, and once it says no (`done`), it
  // says so for the rest of the walk. Within a scan it takes from the scan's allowance, at most half of
  // what is left, so that the walks after it (the HTML after the roots, the text after the HTML) still read
  // a part of a page too big for them all.
  function walkBudget() {
    const shared = scanAllowance;
    const now = performance.now();
    let left = shared ? Math.min(MAX_WALK_ELEMENTS, Math.ceil(shared.left / 2)) : MAX_WALK_ELEMENTS;
    const until = shared ? Math.min(now + MAX_WALK_MS, now + (shared.until - now) / 2) : now + MAX_WALK_MS;
    let stopped = false;
    return {
      get done() {
        return stopped;
      },
      step() {
        if (stopped) return false;
        left -= 1;
        if (shared) shared.left -= 1;
        if (left < 0 || ((left & 1023) === 0 && performance.now() > until)) {
          stopped = true;
          walkCut = true;
          return false;
        }
        return true;
      },
    };
  }

  // Whether an element is drawn: its own layout box or a client rectangle; on a page read without layout,
  // whether nothing in its markup (type, hidden, an inline display:none up its ancestors) hides it.
  function drawn(el) {
    // A frame of no origin that runs no script is read from its markup, which nothing lays out: what it
    // holds is drawn where its frame is, but for what its markup hides.
    const frame = markupFrames.get(el.ownerDocument);
    if (frame) return drawnInMarkup(el) && drawn(frame);
    if (!layoutless) return el.offsetParent !== null || el.getClientRects().length > 0;
    return drawnInMarkup(el);
  }

  function drawnInMarkup(el) {
    if (el.type === 'hidden') return false;
    for (let n = el; n && n.nodeType === 1; n = n.parentNode) {
      if (n.hasAttribute('hidden') || (n.style && n.style.display === 'none')) return false;
    }
    return true;
  }

  // The strings of a generated content value ("PayPal", attr(data-b), several of them), read.
  function generatedText(el, pseudo) {
    let value = '';
    try {
      value = getComputedStyle(el, pseudo).content || '';
    } catch (e) {
      return '';
    }
    if (!value || value === 'none' || value === 'normal') return '';
    let out = '';
    const token = /"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|attr\(\s*([^)\s]+)\s*\)/g;
    for (let m = token.exec(value); m; m = token.exec(value)) {
      if (m[3] !== undefined) {
        out += el.getAttribute(m[3]) || '';
        continue;
      }
      out += (m[1] !== undefined ? m[1] : m[2]).replace(/\\([0-9a-fA-F]{1,6})\s?|\\(.)/g, (all, hex, ch) =>
        hex ? String.fromCodePoint(Math.min(parseInt(hex, 16), 0x10ffff)) : ch);
    }
    return out;
  }

  // Whether an element or one of its four nearest ancestors is a payment-method badge.
  function nearPaymentBadge(el) {
    for (let n = el, level = 0; n && n.nodeType === 1 && level <= 4; n = n.parentNode, ++level) {
      const id = String(n.getAttribute('id') || '').toLowerCase();
      const cls = String(n.getAttribute('class') || '').toLowerCase();
      if (id.startsWith('pi-') || id.indexOf('payment') >= 0 || cls.indexOf('payment') >= 0) return true;
    }
    return false;
  }

  // An element's text as it is drawn: each letter where the layout put it, lines top to bottom and each
  // line left to right, a space where letters stand apart; generated content at the start or end of its
  // element's box, SVG text as written. `markup` gets the element's text as the markup is read (its text
  // nodes outside SVG).
  function drawnText(el, markup) {
    const pieces = [];
    const range = document.createRange();
    let letters = 0;
    let elements = 0;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    // The walk goes on after the last node inside `node`.
    const skipSubtree = (node) => {
      let last = node;
      while (last.lastChild) last = last.lastChild;
      walker.currentNode = last;
    };
    const generated = (node) => {
      if (++elements > RENDERED_ELEMENTS) return;
      const box = node.getBoundingClientRect();
      const mid = box.top + box.height / 2;
      const before = generatedText(node, '::before');
      const after = generatedText(node, '::after');
      if (before) pieces.push({ c: ' ' + before + ' ', x: box.left - 0.5, w: 0, y: mid, h: box.height || 1 });
      if (after) pieces.push({ c: ' ' + after + ' ', x: box.right + 0.5, w: 0, y: mid, h: box.height || 1 });
    };
    generated(el);
    const walk = walkBudget();
    for (let n = walker.nextNode(); n && letters < RENDERED_CHARS && walk.step(); n = walker.nextNode()) {
      if (n.nodeType === 1) {
        if (SKIPPED_TEXT[n.tagName]) {
          skipSubtree(n);
          continue;
        }
        if (n.namespaceURI === 'http://www.w3.org/2000/svg') {
          if (n.localName === 'text') {
            const box = n.getBoundingClientRect();
            // Not in `markup`: the markup's own reading leaves SVG text out.
            const t = n.textContent;
            pieces.push({ c: ' ' + t + ' ', x: box.left, w: box.width, y: box.top + box.height / 2, h: box.height || 1 });
            letters += t.length;
            skipSubtree(n);
          } else if (n.localName === 'title' || n.localName === 'desc' || n.localName === 'style') {
            skipSubtree(n);
          }
          continue;
        }
        generated(n);
        continue;
      }
      const data = n.data;
      markup.push(data);
      for (let i = 0; i < data.length && letters < RENDERED_CHARS;) {
        const len = data.codePointAt(i) > 0xffff ? 2 : 1;
        range.setStart(n, i);
        range.setEnd(n, i + len);
        const r = range.getBoundingClientRect();
        if (r.width > 0 || r.height > 0)
          pieces.push({ c: data.slice(i, i + len), x: r.left, w: r.width, y: r.top + r.height / 2, h: r.height });
        i += len;
        letters += 1;
      }
    }
    pieces.sort((a, b) => a.y - b.y);
    const lines = [];
    for (const p of pieces) {
      const line = lines.length ? lines[lines.length - 1] : null;
      if (line && Math.abs(p.y - line.y) <= Math.max(line.h, p.h) / 2) line.items.push(p);
      else lines.push({ y: p.y, h: p.h, items: [p] });
    }
    return lines.map((line) => {
      line.items.sort((a, b) => a.x - b.x);
      let out = '';
      let prev = null;
      for (const p of line.items) {
        if (prev && p.x - (prev.x + prev.w) > WORD_GAP * Math.max(p.h, prev.h)) out += ' ';
        out += p.c;
        prev = p;
      }
      return out;
    }).join('\n');
  }

  // The first headings and the logos whose drawn text reads otherwise than their markup, each with the
  // address of the link around it.
  function renderedTexts() {
    const out = [];
    if (layoutless) return out;
    const squash = (t) => t.replace(/\s+/g, '');
    const take = (list, most, logo) => {
      let n = 0;
      for (const el of list) {
        if (n >= most) break;
        if (logo && nearPaymentBadge(el)) continue;
        n += 1;
        if (!drawn(el)) continue;
        const markup = [];
        const text = drawnText(el, markup);
        if (!text.trim() || squash(text) === squash(markup.join(''))) continue;
        const link = el.closest('a[href]');
        out.push({ text: cutUnits(text, RENDERED_CHARS * 2), logo, link: link ? cutUnits(String(link.href), 2000) : '' });
      }
    };
    try {
      take(document.querySelectorAll('h1'), RENDERED_HEADINGS, false);
      const logos = [];
      for (const el of document.querySelectorAll('[class*=logo i], [id*=logo i]')) {
        // The outermost logo-marked element speaks for those inside it.
        if (logos.length && logos[logos.length - 1].contains(el)) continue;
        logos.push(el);
        if (logos.length >= RENDERED_LOGOS) break;
      }
      take(logos, RENDERED_LOGOS, true);
    } catch (e) {}
    return out;
  }

  // The documents of frames of no origin that run no script (a sandboxed srcdoc or data: frame without
  // allow-scripts), which no script of ours reaches: their markup, parsed where nothing loads or runs, is
  // what they draw. Document to frame element.
  const markupFrames = new WeakMap();
  const markupOfFrame = new WeakMap();

  function frameMarkup(frame) {
    if (frame.localName !== 'iframe' && frame.localName !== 'frame') return null;
    if (frame.hasAttribute('srcdoc')) return frame.getAttribute('srcdoc');
    const src = String(frame.getAttribute('src') || '').trim();
    const data = /^data:text\/html(;[^,]*)?,/i.exec(src);
    if (!data) return null;
    const body = src.slice(data[0].length);
    try {
      return /;base64/i.test(data[1] || '') ? atob(decodeURIComponent(body)) : decodeURIComponent(body);
    } catch (e) {
      return null;
    }
  }

  // The document `frame` draws from its markup, when this world can reach it no other way.
  function markupDocument(frame) {
    const markup = frameMarkup(frame);
    if (markup === null || markup.length > MAX_HTML_UNITS) return null;
    const kept = markupOfFrame.get(frame);
    if (kept && kept.markup === markup) return kept.doc;
    const doc = new DOMParser().parseFromString(markup, 'text/html');
    markupFrames.set(doc, frame);
    markupOfFrame.set(frame, { markup, doc });
    return doc;
  }

  // Whether a document is of no origin of its own (a data: or sandboxed frame): what it shows is what
  // the page put there.
  function ofNoOrigin(doc) {
    if (markupFrames.has(doc)) return true;
    let shown = null;
    try {
      shown = String(doc.defaultView.origin);
    } catch (e) {}
    if (shown !== null) return shown === 'null';
    // A window of another origin than the page's does not say its origin here: one of no web address, or
    // of the page's own, is then of none.
    try {
      return !/^https?:/i.test(doc.URL) || new URL(doc.URL).origin === location.origin;
    } catch (e) {
      return false;
    }
  }

  // The documents of the page's frames of its own site, those of other origins too (login.example.com in
  // www.example.com), which no frame element here gives this world: the browser's web-process side hands
  // them over. Only those shown in this page's frames now are taken (not those of a page kept for going
  // back to).
  function sameSiteFrames() {
    const out = [];
    try {
      if (!frameReader || typeof frameReader.frameDocuments !== 'function') return out;
      const docs = frameReader.frameDocuments() || [];
      if (!docs.length) return out;
      const shown = shownFrameWindows();
      for (const doc of docs) if (shown.has(doc.defaultView)) out.push(doc);
    } catch (e) {}
    return out;
  }

  // The windows of the frames this page shows now, however deep (those of its iframes, objects and
  // embeds, wherever their elements stand, closed roots included).
  function shownFrameWindows() {
    const shown = new Set();
    const walk = (w, depth) => {
      const n = w.length;
      for (let i = 0; i < n && shown.size < MAX_FRAME_WINDOWS; ++i) {
        const child = w[i];
        shown.add(child);
        if (depth < MAX_FRAME_DEPTH) walk(child, depth + 1);
      }
    };
    walk(window, 1);
    return shown;
  }

  // The words an editable box says of itself: its accessible name, placeholders and title.
  function ownWords(el) {
    let words = '';
    for (const name of ['aria-label', 'aria-placeholder', 'placeholder', 'data-placeholder', 'title', 'name']) {
      const v = el.getAttribute(name);
      if (v) words += ' ' + v;
    }
    const by = el.getAttribute('aria-labelledby');
    if (by) {
      const root = el.getRootNode();
      for (const id of by.split(/\s+/).slice(0, 4)) {
        const named = id && root.getElementById ? root.getElementById(id) : null;
        if (named) words += ' ' + named.textContent;
      }
    }
    return cutUnits(words, MAX_LABEL_UNITS);
  }

  // What secret an element takes, by its type or by what it draws and says: 'password', 'code', 'card',
  // or '' for none.
  function secretKind(el) {
    try {
      if (el.localName === 'input') {
        const type = String(el.type).toLowerCase();
        const auto = String(el.getAttribute('autocomplete') || '').toLowerCase();
        if (type === 'password' || auto.indexOf('current-password') >= 0) return 'password';
        if (auto.indexOf('one-time-code') >= 0) return 'code';
        if (auto.startsWith('cc-')) return 'card';
      }
      if (!el.matches(SECRET_CANDIDATES)) return '';
      const security = getComputedStyle(el).getPropertyValue('-webkit-text-security');
      if (security && security !== 'none') return 'password';
      // An input or text area names its purpose in the markup the analysis reads; an editable box of divs
      // only in its words.
      if (el.localName === 'input' || el.localName === 'textarea') return '';
      const words = ownWords(el);
      if (PASSWORD_WORDS.test(words)) return 'password';
      if (CODE_WORDS.test(words)) return 'code';
      if (CARD_WORDS.test(words)) return 'card';
    } catch (e) {}
    return '';
  }

  // Calls `visit(field, kind)` for each field of `scope` that takes a secret (see secretKind), drawn or
  // not, at most MAX_SENSITIVE_FIELDS of its typed ones and MAX_SECRET_CANDIDATES other boxes; stops
  // when `visit` says true. Gives the number of fields found.
  function secretFields(scope, visit) {
    let found = 0;
    for (const el of scope.querySelectorAll(SENSITIVE_FIELDS)) {
      if (found >= MAX_SENSITIVE_FIELDS) break;
      found += 1;
      if (visit(el, secretKind(el))) return found;
    }
    let looked = 0;
    for (const el of scope.querySelectorAll(SECRET_CANDIDATES)) {
      if (++looked > MAX_SECRET_CANDIDATES || found >= 2 * MAX_SENSITIVE_FIELDS) break;
      if (el.matches(SENSITIVE_FIELDS)) continue;
      const kind = secretKind(el);
      if (!kind) continue;
      found += 1;
      if (visit(el, kind)) return found;
    }
    return found;
  }

  // Whether a document draws a sensitive field (a password, one-time code or card field, however made).
  function drawsSensitiveField(doc) {
    let yes = false;
    secretFields(doc, (el) => (yes = drawn(el)));
    return yes;
  }

  // A stand-in of each field that takes a secret without saying so in its markup (text security, an
  // editable box), written where the analysis reads fields: an input of the same purpose.
  function standIns(fields) {
    let html = '';
    for (const { el, kind } of fields) {
      if (el.matches(SENSITIVE_FIELDS)) continue;
      const label = ownWords(el).replace(/[&<>"]/g, (c) => ATTRIBUTE_ESCAPES[c]);
      html += kind === 'password' ? '<input type=password aria-label="' + label + '">'
        : kind === 'code' ? '<input autocomplete=one-time-code aria-label="' + label + '">'
        : '<input autocomplete=cc-number aria-label="' + label + '">';
    }
    return html ? '<div data-drawn-fields>' + html + '</div>' : '';
  }
  const ATTRIBUTE_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

  // A document of another site shown in one of this page's frames that draws a sensitive field, whatever
  // share of the view its frame covers (one frame at 45 %, an object, a frame a style sheet grows later):
  // what it asks for is asked of the person on this page. `others`: window to document.
  function signInFrame(others, fieldDocs, inRoots) {
    const shown = shownFrameWindows();
    for (const [win, doc] of others) {
      if (!(shown.has(win) || inRoots.has(win))) continue;
      // Watched from before it has an element: a document still being read fills in later.
      watchScope(doc);
      if (!doc.documentElement) continue;
      if ((fieldDocs && fieldDocs.has(doc)) || drawsSensitiveField(doc)) return doc;
    }
    return null;
  }

  // The closed shadow roots of the page and of its same-site frames that their scripts attached, which
  // the page-world wrappers kept for this world (ipc.shadowRoots); `overflow`: the page attached more than
  // were kept; `open`: the open roots their scripts attached, kept the same way.
  function closedRoots() {
    try {
      if (!frameReader || typeof frameReader.shadowRoots !== 'function') return { roots: [], open: [], overflow: false };
      const list = frameReader.shadowRoots() || [];
      return { roots: list, open: list.open || [], overflow: !!list.overflow };
    } catch (e) {
      return { roots: [], open: [], overflow: false };
    }
  }

  // The form controls the engine itself associated with the page's document or any of its frames' (in any
  // shadow root, however made, of any origin): known however the page hid them from a walk.
  function engineControls() {
    try {
      if (!frameReader || typeof frameReader.formFields !== 'function') return [];
      return frameReader.formFields() || [];
    } catch (e) {
      return [];
    }
  }

  // The sensitive fields drawn among them.
  function engineFields(controls) {
    const out = [];
    try {
      for (const el of controls || engineControls()) {
        if (out.length >= MAX_SENSITIVE_FIELDS) break;
        if (el && secretKind(el) && drawn(el)) out.push(el);
      }
    } catch (e) {}
    return out;
  }

  // The share of a view (`width` by `height`, from its top left corner) that a frame element draws over.
  function viewShare(frame, width, height) {
    if (!(width > 0 && height > 0) || !drawn(frame)) return 0;
    const box = frame.getBoundingClientRect();
    const w = Math.min(box.right, width) - Math.max(box.left, 0);
    const h = Math.min(box.bottom, height) - Math.max(box.top, 0);
    return w > 0 && h > 0 ? (w * h) / (width * height) : 0;
  }

  // The document of a frame of another site that the page shows in its place, or null: one that draws a
  // sensitive field, whatever share it covers, or else one that covers most of the page's view. Covering
  // frames are looked for from the page down, frame in covering frame: the innermost such document of
  // another site is the one seen. The documents come from the browser's web-process side, which no frame
  // element gives this world; a frame's view is its element's inner box. A sign-in host's own page is never
  // taken.
  function coveringFrame(scopes, ownDocs) {
    try {
      if (!frameReader || typeof frameReader.otherSiteDocuments !== 'function') return null;
      const others = new Map();
      for (const doc of frameReader.otherSiteDocuments() || []) if (doc && doc.defaultView) others.set(doc.defaultView, doc);
      // A field's document is weighed also when the frame list no longer gives it (a document still being read).
      for (const doc of scopes.fieldDocs || []) if (doc.defaultView && !others.has(doc.defaultView)) others.set(doc.defaultView, doc);
      if (!others.size) return null;
      const own = new Map();
      for (const doc of ownDocs) if (doc && doc.defaultView) own.set(doc.defaultView, doc);
      let found = null;
      let places = scopes.filter((s) => s === document || (s.nodeType === 11 && s.host.ownerDocument === document));
      let width = window.innerWidth;
      let height = window.innerHeight;
      let share = 1;
      for (let depth = 0; depth < MAX_FRAME_DEPTH && places.length; ++depth) {
        let next = null;
        for (const place of places) {
          for (const frame of place.querySelectorAll('iframe, frame, object, embed')) {
            watchFrame(frame);
            const s = share * viewShare(frame, width, height);
            if (s >= COVERING_SHARE && !(next && next.share >= s)) next = { frame, share: s };
          }
        }
        if (!next) break;
        const win = next.frame.contentWindow;
        let doc = others.get(win) || own.get(win) || null;
        if (!doc) {
          try {
            doc = next.frame.contentDocument;
          } catch (e) {}
        }
        if (!doc || !doc.documentElement) break;
        if (others.has(win)) found = doc;
        places = [doc];
        width = next.frame.clientWidth;
        height = next.frame.clientHeight;
        share = next.share;
      }
      // The identity services' own sign-in hosts are never read; their tenants are pages anyone writes.
      const hosts = (SIGN_IN && SIGN_IN.hosts) || [];
      const judged = (doc) => {
        if (!doc || !/^https?:/.test(doc.URL)) return false;
        const host = new URL(doc.URL).hostname.toLowerCase();
        return !!host && hosts.indexOf(host) < 0;
      };
      if (judged(found) && drawsSensitiveField(found)) return found;
      for (const [win, doc] of others) if (!judged(doc)) others.delete(win);
      // A frame in a shadow root is not among the window's frames: its window comes from its element.
      const inRoots = new Set();
      for (const scope of scopes) {
        if (scope.nodeType !== 11) continue;
        for (const frame of scope.querySelectorAll('iframe, frame, object, embed')) {
          if (frame.contentWindow) inRoots.add(frame.contentWindow);
        }
      }
      return signInFrame(others, scopes.fieldDocs, inRoots) || (judged(found) ? found : null);
    } catch (e) {
      return null;
    }
  }

  // The documents read with the page: the page itself, its open and kept closed shadow roots and the
  // documents of its same-site frames (and theirs), at most MAX_SCOPES besides the page; the kept closed
  // roots past those (`more`) are read for what they ask, not copied. `unread` counts what is drawn and
  // none of them holds: closed roots beyond those kept, and drawn empty custom elements with no root this
  // world was given (the parser's closed root, which no script of ours saw attached).
  function readableScopes() {
    const scopes = [document];
    scopes.unread = 0;
    scopes.more = [];
    const seen = new Set(scopes);
    const add = (scope) => {
      if (scopes.length > MAX_SCOPES || seen.has(scope)) return;
      seen.add(scope);
      scopes.push(scope);
    };
    const ownFrames = sameSiteFrames();
    const ownWindows = new Set();
    for (const doc of ownFrames) {
      if (doc && doc.defaultView) ownWindows.add(doc.defaultView);
      if (doc && doc.documentElement) add(doc);
    }
    const closed = closedRoots();
    const closedHosts = new Set();
    for (const root of closed.roots) {
      closedHosts.add(root.host);
      if (!seen.has(root) && scopes.length > MAX_SCOPES) {
        seen.add(root);
        scopes.more.push(root);
      }
      add(root);
    }
    if (closed.overflow) scopes.unread += 1;
    // The open roots scripts attached are known wherever they stand; the walk finds those of the parser.
    for (const root of closed.open) add(root);
    // Where the engine's own form controls stand: a root no script of ours was given is read through any
    // control in it (a closed root of the parser, of setHTMLUnsafe, of a clone: a search box's as well as a
    // sign-in form's); a document of another site that draws a sensitive field is weighed as a frame of its
    // own (`fieldDocs`).
    scopes.fieldDocs = new Set();
    const ownDocs = new Set(ownFrames);
    const controls = engineControls();
    const sensitive = new Set(engineFields(controls));
    for (const field of controls) {
      if (!field) continue;
      const doc = field.ownerDocument;
      const root = field.getRootNode();
      if (doc !== document && !ownDocs.has(doc)) {
        if (sensitive.has(field)) scopes.fieldDocs.add(doc);
        continue;
      }
      if (!root || root.nodeType !== 11 || seen.has(root)) continue;
      closedHosts.add(root.host);
      if (scopes.length > MAX_SCOPES) {
        seen.add(root);
        scopes.more.push(root);
      } else {
        add(root);
      }
    }
    const walk = walkBudget();
    for (let i = 0; i < scopes.length && scopes.length <= MAX_SCOPES; ++i) {
      const base = scopes[i];
      // Every element is asked for an open root: nothing else finds one. The loop reads that alone, and a
      // tree walker hands the elements over faster than a collection of them.
      // Drawn empty custom elements with no root this world was given are counted on the same walk.
      const walker = document.createTreeWalker(base, NodeFilter.SHOW_ELEMENT);
      for (let el = walker.nextNode(); el && walk.step(); el = walker.nextNode()) {
        const root = el.shadowRoot;
        if (root) add(root);
        else if (!layoutless && scopes.unread < MAX_UNREAD_HOSTS && unreadHost(el, closedHosts)) scopes.unread += 1;
      }
      for (const frame of base.querySelectorAll('iframe, frame, object, embed')) {
        watchFrame(frame);
        let doc = null;
        try {
          doc = frame.contentDocument;
        } catch (e) {}
        if (!doc && !ownWindows.has(frame.contentWindow)) doc = markupDocument(frame);
        if (doc && doc.documentElement) add(doc);
      }
    }
    // A page too big to walk: what its view draws is read where it is hit, and the rest counts as a part
    // not read (which holds the page only where what was read asks for a sign-in or names a brand).
    if (walk.done) {
      for (const root of drawnRoots()) add(root);
      scopes.unread += 1;
    }
    // Asked on a page read without layout too: a page must not hide its covering frame behind padding.
    scopes.cover = coveringFrame(scopes, ownFrames);
    // A frame of no origin that draws a sensitive field is a page the person is shown here: it is judged
    // as a page of this address of its own, beside the page.
    if (!scopes.cover || !drawsSensitiveField(scopes.cover)) {
      for (const scope of scopes) {
        if (scope.nodeType !== 9 || scope === document || !ofNoOrigin(scope) || !drawsSensitiveField(scope)) continue;
        scopes.cover = scope;
        break;
      }
    }
    return scopes;
  }

  // The open shadow roots drawn in the page's view, as hit testing at a grid of points over it finds them
  // (a point in a root hits its host), roots in roots included.
  function drawnRoots() {
    const found = new Set();
    if (layoutless) return found;
    const until = performance.now() + MAX_HIT_MS;
    const width = window.innerWidth;
    const height = window.innerHeight;
    for (let i = 0; i < HIT_COLUMNS * HIT_ROWS && performance.now() <= until; ++i) {
      const x = ((i % HIT_COLUMNS) + 0.5) * width / HIT_COLUMNS;
      const y = (Math.floor(i / HIT_COLUMNS) + 0.5) * height / HIT_ROWS;
      let scope = document;
      for (let depth = 0; depth < MAX_FRAME_DEPTH; ++depth) {
        const el = scope.elementFromPoint(x, y);
        const root = el && el.shadowRoot;
        if (!root || root === scope) break;
        found.add(root);
        scope = root;
      }
    }
    return found;
  }

  // Whether `el` is an empty custom element (no element or text in it) with no open root and none kept
  // closed (`closedHosts`) that is drawn as big as a line of a form: what it shows lies in a root this world
  // was not given.
  function unreadHost(el, closedHosts) {
    if (el.localName.indexOf('-') < 0 || el.shadowRoot || closedHosts.has(el)) return false;
    for (let c = el.firstChild; c; c = c.nextSibling) {
      const type = c.nodeType;
      if (type === 1 || type === 3 || type === 4) return false;
    }
    const box = el.getBoundingClientRect();
    return box.width >= MIN_UNREAD_WIDTH && box.height >= MIN_UNREAD_HEIGHT;
  }

  // The unread hosts (see unreadHost) of `base`, at most `most`, within a walk's allowance.
  function unreadHosts(base, closedHosts, most, walk) {
    let n = 0;
    const walker = document.createTreeWalker(base, NodeFilter.SHOW_ELEMENT);
    for (let el = walker.nextNode(); el && n < most && walk.step(); el = walker.nextNode()) {
      if (unreadHost(el, closedHosts)) n += 1;
    }
    return n;
  }

  // Sign-in state over the page and its readable scopes: whether a password field is drawn (sign_in),
  // and a key of the sensitive fields and form actions, which changes whenever a field appears, goes,
  // is shown or hidden, or a form's action moves.
  function signInFacts(scopes) {
    let signIn = false;
    let fields = 0;
    let shown = 0;
    const actions = [];
    // The drawn fields that take a secret, with their kind.
    const drawnFields = [];
    for (const scope of scopes.concat(scopes.more || [])) {
      fields += secretFields(scope, (el, kind) => {
        if (!drawn(el)) return false;
        shown += 1;
        if (kind === 'password') signIn = true;
        if (drawnFields.length < MAX_SENSITIVE_FIELDS) drawnFields.push({ el, kind });
        return false;
      });
      for (const form of scope.querySelectorAll('form[action]')) {
        if (actions.length >= MAX_FORM_ACTIONS) break;
        actions.push(form.getAttribute('action'));
      }
      if (scope !== document) watchScope(scope);
    }
    // Only a page with a part that cannot be read needs its words weighed.
    const words = scopes.unread > 0 && namesSignIn(scopes);
    const near = drawnFields.length ? namesNearField(drawnFields[0].el) : [];
    const naming = shown > 0 || scopes.cover ? namingDigest(scopes, near) : '';
    // The covering frame's fields are the page's as the person sees it; a frame that comes or goes, or
    // shows another document, changes the key too.
    const cover = scopes.cover ? coverSignIn(scopes.cover) : { signIn: false, key: '' };
    if (cover.signIn) signIn = true;
    // Full screen is the page's to keep unless a field for a secret is inside, or drawn over, the element
    // that went full screen (a frame's fields, another site's too, through their frame).
    const screenFields = drawnFields.map((f) => f.el).concat(engineFields());
    if (scopes.cover) secretFields(scopes.cover, (el) => { if (drawn(el)) screenFields.push(el); return false; });
    const fullscreenField = inFullscreen(screenFields);
    return {
      signIn,
      fields,
      unread: scopes.unread,
      words,
      shown,
      cover: cover.signIn,
      drawnFields,
      near,
      fullscreenField,
      key: [signIn, fields, shown, scopes.unread, cover.key, naming, fullscreenField].concat(actions).join('\n'),
    };
  }

  // The element of a frame's document in the page (null where this world is not given it).
  function frameElementOf(doc) {
    try {
      const own = doc.defaultView && doc.defaultView.frameElement;
      if (own) return own;
    } catch (e) {}
    // A frame of another origin does not say its element: it is found among the page's frames.
    const win = doc.defaultView;
    for (const frame of document.querySelectorAll('iframe, frame, object, embed')) {
      if (frame.contentWindow === win) return frame;
    }
    for (const root of closedRoots().roots.concat(closedRoots().open)) {
      for (const frame of root.querySelectorAll('iframe, frame, object, embed')) {
        if (frame.contentWindow === win) return frame;
      }
    }
    return null;
  }

  // Whether `node` lies inside `container` across shadow roots and frames.
  function composedInside(container, node) {
    for (let n = node, steps = 0; n && steps < 100000; ++steps) {
      if (n === container) return true;
      if (n.parentNode) n = n.parentNode;
      else if (n.nodeType === 11 && n.host) n = n.host;
      else if (n.nodeType === 9 && n !== document) n = frameElementOf(n);
      else return false;
    }
    return false;
  }

  // Whether one of `fields` is inside the page's full-screen element, or drawn over it (a field of the
  // page's own documents that hit testing at its middle finds on top); false out of full screen.
  function inFullscreen(fields) {
    let screen = null;
    try {
      screen = document.fullscreenElement || document.webkitFullscreenElement || null;
    } catch (e) {}
    if (!screen) return false;
    for (const field of fields) {
      if (composedInside(screen, field)) return true;
      if (field.ownerDocument !== document) continue;
      const box = field.getBoundingClientRect();
      if (!(box.width > 0 && box.height > 0)) continue;
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      if (hit && composedInside(hit, field)) return true;
    }
    return false;
  }

  // The names the page draws beside the frame element of `doc` (see frameSnapshot): those near it as near a
  // field, and the alt text or text of the logos drawn near it. None for a frame this page does not draw.
  function namesBesideFrame(doc) {
    const frame = frameElementOf(doc);
    if (!frame || frame.ownerDocument !== document || !drawn(frame)) return [];
    const out = namesNearField(frame);
    try {
      const near = frame.getBoundingClientRect();
      let logos = 0;
      for (const el of document.querySelectorAll('[class*=logo i], [id*=logo i]')) {
        if (++logos > RENDERED_LOGOS || out.length >= RENDERED_LOGOS) break;
        if (nearPaymentBadge(el) || !drawn(el)) continue;
        const box = el.getBoundingClientRect();
        const dy = Math.max(0, near.top - box.bottom, box.top - near.bottom);
        const dx = Math.max(0, box.left - near.right, near.left - box.right);
        if (dy > NAME_NEAR_FIELD_PX || dx > NAME_NEAR_FIELD_PX) continue;
        const text = String(el.localName === 'img' ? el.alt : el.getAttribute('aria-label') || el.textContent)
          .replace(/\s+/g, ' ').trim();
        if (text) out.push(cutUnits(text, RENDERED_CHARS));
      }
    } catch (e) {}
    return out;
  }

  // A short digest of what names the page, over every scope read, and of the drawn names near its field
  // (`near`, as the snapshot sends them).
  function namingDigest(scopes, near) {
    let h = 0x811c9dc5;
    const mix = (text) => {
      const t = cutUnits(String(text || ''), MAX_TITLE_UNITS).replace(/[0-9]/g, '');
      for (let i = 0; i < t.length; ++i) h = Math.imul(h ^ t.charCodeAt(i), 0x01000193);
      h = Math.imul(h ^ 0x1f, 0x01000193);
    };
    const mixGenerated = (el) => {
      mix(generatedText(el, '::before'));
      mix(generatedText(el, '::after'));
    };
    mix(document.title);
    for (const name of near || []) mix(name);
    let n = 0;
    for (const scope of scopes.concat(scopes.more || [])) {
      for (const el of scope.querySelectorAll(NAMING_DIGEST_SELECTOR)) {
        if (++n > MAX_NAMING_ELEMENTS) return (h >>> 0).toString(16);
        const tag = el.localName;
        if (tag === 'img') {
          mix(el.alt);
          mix(el.getAttribute('src'));
          continue;
        }
        if (tag === 'link') {
          mix(el.getAttribute('href'));
          continue;
        }
        mix(el.textContent);
        mixGenerated(el);
        let inside = 0;
        for (const child of el.querySelectorAll('*')) {
          if (++inside > GENERATED_INSIDE) break;
          mixGenerated(child);
        }
      }
    }
    return (h >>> 0).toString(16);
  }

  // What a person reads as the page's name beside `field` (a field for a secret): the nearest heading of
  // any level before it, as drawn, and the most prominent text drawn near it (by font size and weight),
  // each above or beside the field and near it, as a heading of the page. Nothing on a page read without
  // layout.
  function namesNearField(field) {
    const out = [];
    if (layoutless || !field) return out;
    try {
      const near = field.getBoundingClientRect();
      const close = (box) => {
        if (!(box.width > 0 && box.height > 0) || box.top > near.bottom) return false;
        const dy = Math.max(0, near.top - box.bottom);
        const dx = Math.max(0, box.left - near.right, near.left - box.right);
        return dy <= NAME_NEAR_FIELD_PX && dx <= NAME_NEAR_FIELD_PX;
      };
      const root = field.getRootNode();
      let heading = null;
      let headings = 0;
      for (const h of root.querySelectorAll('h1, h2, h3, h4, h5, h6')) {
        if (++headings > MAX_NAMING_ELEMENTS) break;
        if (!(h.compareDocumentPosition(field) & Node.DOCUMENT_POSITION_FOLLOWING)) break;
        if (close(h.getBoundingClientRect())) heading = h;
      }
      if (heading) {
        const text = drawnText(heading, []).trim();
        if (text) out.push(cutUnits(text, RENDERED_CHARS * 2));
      }
      const top = root.nodeType === 9 ? root.body : root;
      if (!top) return out;
      const seen = new Set();
      let best = null;
      let bestScore = 0;
      // Bounded on its own: a look for a name that stops early leaves nothing of the page unread.
      let texts = 0;
      const walker = document.createTreeWalker(top, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n && seen.size < MAX_NAME_CANDIDATES && ++texts <= MAX_NAME_TEXTS;
           n = walker.nextNode()) {
        const el = n.parentElement;
        if (!el || seen.has(el) || !n.data.trim() || SKIPPED_TEXT[el.tagName] || el.closest('button, label')) continue;
        seen.add(el);
        if (!close(el.getBoundingClientRect())) continue;
        const style = getComputedStyle(el);
        const size = parseFloat(style.fontSize) || 0;
        if (size < MIN_NAME_FONT_PX) continue;
        const score = size * ((parseInt(style.fontWeight, 10) || 400) >= 600 ? 1.5 : 1);
        if (score > bestScore) {
          best = el;
          bestScore = score;
        }
      }
      if (best && best !== heading && !(heading && heading.contains(best))) {
        const text = String(best.textContent).replace(/\s+/g, ' ').trim();
        if (text) out.push(cutUnits(text, RENDERED_CHARS * 2));
      }
    } catch (e) {}
    return out;
  }

  // Whether the page's title, headings or labels (in any scope read), outside links and buttons, name
  // signing in.
  function namesSignIn(scopes) {
    let n = 0;
    for (const scope of scopes.concat(scopes.more || [])) {
      for (const el of scope.querySelectorAll(NAMING_SELECTOR)) {
        if (++n > MAX_NAMING_ELEMENTS) return false;
        if (el.closest('a[href], button, [role=button], [role=link]')) continue;
        if (SIGN_IN_WORDS.test(cutUnits(String(el.textContent || ''), MAX_TITLE_UNITS))) return true;
      }
    }
    return false;
  }

  function coverSignIn(doc) {
    let signIn = false;
    let fields = secretFields(doc, (el, kind) => {
      if (kind === 'password' && drawn(el)) signIn = true;
      return false;
    });
    // Its fields in roots no walk of the frame finds, as the engine knows them.
    for (const input of engineFields()) {
      if (input.ownerDocument !== doc || input.getRootNode() === doc) continue;
      fields += 1;
      if (secretKind(input) === 'password') signIn = true;
    }
    const actions = [];
    for (const form of doc.querySelectorAll('form[action]')) {
      if (actions.length >= MAX_FORM_ACTIONS) break;
      actions.push(form.getAttribute('action'));
    }
    watchScope(doc);
    return { signIn, key: [doc.URL, signIn, fields].concat(actions).join('\n') };
  }

  // The covering frame's document as a page of its own: its HTML without field contents (a copy in an
  // inert document, in which nothing loads or runs), its visible text, its sign-in state and the files its
  // elements name (its own window's resource list is out of this world's reach).
  function frameSnapshot(doc) {
    const inert = document.implementation.createHTMLDocument('');
    const root = inert.importNode(doc.documentElement, true);
    // The shadow roots of its fields that the engine knows are copied at the end of its body.
    const body = root.querySelector('body') || root;
    // The page around the frame is part of what the person sees: the names the page draws beside the
    // frame (its nearest heading, its most prominent text, its logos there) are read as the frame's own
    // first headings, so a brand shown by the page and a form shown by the frame are judged together.
    const names = namesBesideFrame(doc);
    if (names.length) {
      const holder = inert.createElement('div');
      holder.setAttribute('data-page-names', '');
      for (const name of names) {
        const h = inert.createElement('h1');
        h.textContent = name;
        holder.appendChild(h);
      }
      body.insertBefore(holder, body.firstChild);
    }
    const copied = new Set();
    for (const input of engineFields()) {
      const shadow = input.getRootNode();
      if (input.ownerDocument !== doc || shadow.nodeType !== 11 || copied.has(shadow) || copied.size >= MAX_SCOPES) continue;
      copied.add(shadow);
      const holder = inert.createElement('div');
      holder.setAttribute('data-shadow-root', '');
      for (let c = shadow.firstChild; c; c = c.nextSibling) holder.appendChild(inert.importNode(c, true));
      body.appendChild(holder);
    }
    for (const el of outermost(root.querySelectorAll(FORM_SELECTOR))) clearField(el);
    const secrets = [];
    secretFields(doc, (el, kind) => {
      if (drawn(el)) secrets.push({ el, kind });
      return false;
    });
    const html = beforeBodyEnd(root.outerHTML, standIns(secrets));
    const text = doc.body ? doc.body.innerText : '';
    const resources = [];
    const seen = new Set();
    for (const el of doc.querySelectorAll('script[src], link[href], img[src], iframe[src], source[src]')) {
      if (resources.length >= MAX_RESOURCES) break;
      let name = String(el.src || el.href || '');
      const cut = name.search(/[?#]/);
      if (cut >= 0) name = name.slice(0, cut);
      if (!(name.startsWith('http:') || name.startsWith('https:')) || name.length > MAX_RESOURCE_UNITS) continue;
      if (seen.has(name)) continue;
      seen.add(name);
      resources.push(name);
    }
    // A frame's address past what the browser takes is sent as far as its path: its host is what counts.
    const opaque = ofNoOrigin(doc);
    let url = opaque ? pageAddress() : doc.URL;
    if (url.length > MAX_FRAME_URL_UNITS) url = cutUnits(url.replace(/[?#].*$/, ''), MAX_FRAME_URL_UNITS);
    const out = {
      url,
      html: cutUnits(html, MAX_HTML_UNITS),
      text: cutUnits(text, MAX_TEXT_UNITS),
      sign_in: coverSignIn(doc).signIn,
      resources,
    };
    if (html.length > MAX_HTML_UNITS || text.length > MAX_TEXT_UNITS) out.partial = true;
    if (opaque) out.opaque = true;
    return out;
  }

  function hasFormState() {
    for (const el of document.querySelectorAll(FORM_SELECTOR)) {
      if (el.hasAttribute('value') || el.hasAttribute('checked') || el.hasAttribute('contenteditable') ||
          el.tagName === 'SELECT' || (el.tagName === 'TEXTAREA' && el.hasChildNodes()))
        return true;
    }
    return false;
  }

  // HTML and text with no typed or pre-filled field contents in either, with the open shadow roots and
  // same-site frames read into the HTML at the end of the body. The page itself is never changed, and on
  // a page with form fields only those fields are copied: a copy of a big document would cost more than
  // reading it. `partial`: some of the page's HTML had to be left out.
  function capture(scopes, size) {
    const root = document.documentElement;
    const extra = scopeCapture(scopes);
    const formState = hasFormState();
    // Every element takes four units at least ("<br>"): a page with more elements than that room is
    // written within its room at once, never serialised whole first.
    const room = MAX_HTML_UNITS - extra.html.length;
    const tooBig = size.nodes * 4 > room;
    let page;
    if (!formState) {
      page = { html: tooBig ? '' : root.outerHTML, text: document.body ? visibleText(document.body, size) : '' };
    } else {
      const fields = outermost(root.querySelectorAll(FORM_SELECTOR));
      const body = root.querySelector('body');
      page = { html: tooBig ? '' : htmlWithoutFields(root, fields), text: body ? textWithout(body, fields) : '' };
    }
    let partial = extra.partial;
    if (tooBig || page.html.length > room) {
      const bounded = boundedHtml(root, room);
      page.html = bounded.html;
      partial = partial || bounded.partial;
    }
    return { html: beforeBodyEnd(page.html, extra.html), text: page.text + extra.text, partial };
  }

  function beforeBodyEnd(html, extra) {
    if (!extra) return html;
    const at = html.lastIndexOf('</body>');
    return at >= 0 ? html.slice(0, at) + extra + html.slice(at) : html + extra;
  }

  // The body's visible text; a body with more text than innerText lays out in good time, or more elements
  // than a walk reads, is read node by node, up to the cut, leaving out scripts, style sheets and hidden
  // elements.
  function visibleText(body, size) {
    if (size.text <= LAID_OUT_TEXT_UNITS && size.nodes <= MAX_WALK_ELEMENTS) return body.innerText;
    const parts = [];
    let units = 0;
    const walk = walkBudget();
    const walker = document.createTreeWalker(body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
      acceptNode(n) {
        // Out of its allowance the walk takes the next node, whatever it is, and ends there.
        if (!walk.step() || n.nodeType !== 1) return NodeFilter.FILTER_ACCEPT;
        return SKIPPED_TEXT[n.tagName] || n.hasAttribute('hidden') || (n.style && n.style.display === 'none')
          ? NodeFilter.FILTER_REJECT
          : NodeFilter.FILTER_SKIP;
      },
    });
    for (let n = walker.nextNode(); n && units < MAX_TEXT_UNITS && !walk.done; n = walker.nextNode()) {
      const piece = n.data.length > MAX_TEXT_UNITS - units ? cutUnits(n.data, MAX_TEXT_UNITS - units) : n.data;
      parts.push(piece);
      units += piece.length;
    }
    return parts.join('');
  }

  // The open shadow roots and same-site frame documents, each as a block of its own: copied into an
  // inert document (nothing in it loads or runs), fields cleared, scripts and style sheets left out. A
  // scope too big for its room gives only its forms.
  function scopeCapture(scopes) {
    let html = '';
    let text = '';
    let partial = false;
    let inert = null;
    for (const scope of scopes) {
      if (scope === document) continue;
      const top = scope.nodeType === 9 ? scope.body : scope;
      if (!top) continue;
      if (html.length >= MAX_SCOPE_UNITS * 4) {
        partial = true;
        break;
      }
      if (!inert) inert = document.implementation.createHTMLDocument('');
      const holder = inert.createElement('div');
      if (top.innerHTML.length <= MAX_SCOPE_UNITS) {
        for (let c = top.firstChild; c; c = c.nextSibling) holder.appendChild(inert.importNode(c, true));
      } else {
        partial = true;
        let forms = 0;
        for (const form of top.querySelectorAll('form')) {
          if (++forms > MAX_FORM_ACTIONS) break;
          holder.appendChild(inert.importNode(form, true));
        }
      }
      for (const el of holder.querySelectorAll(FORM_SELECTOR)) clearField(el);
      for (const el of holder.querySelectorAll('script, style, template, noscript')) el.remove();
      const piece = holder.innerHTML;
      if (piece.length > MAX_SCOPE_UNITS) {
        partial = true;
        continue;
      }
      html += (scope.nodeType === 9 ? '<div data-frame-document>' : '<div data-shadow-root>') + piece + '</div>';
      text += '\n' + cutUnits(holder.textContent, MAX_SCOPE_UNITS);
    }
    return { html, text, partial };
  }

  // The document as HTML within `budget` units for a page bigger than that: comments, script bodies, big
  // style sheets and hidden subtrees are left out first; the kept elements (title cut short, meta, forms
  // and their fields, headings, images, labelled and icon elements) are written wherever they stand,
  // with the elements on the way to them; the rest of the page fills the room that is left, in order.
  function boundedHtml(root, budget) {
    const keptList = [];
    for (const el of root.querySelectorAll(KEPT_SELECTOR)) {
      if (keptList.length >= MAX_KEPT) break;
      keptList.push(el);
    }
    const someLeftOut = keptList.length >= MAX_KEPT;
    const onPath = new Map();
    for (const el of keptList) {
      for (let n = el.parentNode; n && n !== root.parentNode && !onPath.has(n); n = n.parentNode) onPath.set(n, null);
    }
    let used = 0;
    for (const n of onPath.keys()) {
      const shell = n.cloneNode(false).outerHTML;
      const end = shell.lastIndexOf('</');
      const pair = end >= 0 ? [shell.slice(0, end), shell.slice(end)] : [shell, ''];
      onPath.set(n, pair);
      used += shell.length;
    }
    const leaves = new Map();
    for (const el of keptList) {
      if (onPath.has(el)) continue;
      const h = keptHtml(el);
      leaves.set(el, h);
      used += h.length;
    }
    let room = budget - used;
    let partial = someLeftOut || room < 0;
    // The rest of the page is written while the walk's allowance lasts; the kept elements and the way to
    // them, always.
    const walk = walkBudget();
    const parts = [];
    const write = (node) => {
      if (node.nodeType === 1) {
        if (leaves.has(node)) {
          parts.push(leaves.get(node));
        } else if (mayBeField(node) && node.matches(FORM_SELECTOR)) {
          const copy = node.cloneNode(false);
          clearField(copy);
          parts.push(copy.outerHTML);
        } else if (onPath.has(node)) {
          const [open, close] = onPath.get(node);
          parts.push(open);
          return close;
        } else if (!walk.step()) {
          partial = true;
        } else {
          const h = paddingFree(node, room);
          if (h !== null && h.length <= room && !(someLeftOut && node.querySelector(FORM_SELECTOR))) {
            parts.push(h);
            room -= h.length;
          } else {
            partial = true;
          }
        }
      } else if (node.nodeType === 3 && walk.done) {
        partial = true;
      } else if (node.nodeType === 3) {
        let t = node.data.replace(/[&<>\u00a0]/g, (c) => TEXT_ESCAPES[c]);
        if (t.length > room) {
          t = room > 0 ? cutUnits(t, room) : '';
          partial = true;
        }
        parts.push(t);
        room -= t.length;
      }
      return null;
    };
    walkTree(root, write, parts);
    return { html: cutUnits(parts.join(''), budget), partial };
  }

  // Whether an element other than an input may match FORM_SELECTOR: the test asked of every element of a
  // big page, cheaper than matching the selector.
  function mayBeField(el) {
    const tag = el.tagName;
    return tag === 'TEXTAREA' || tag === 'SELECT' || el.hasAttribute('contenteditable');
  }

  // Writes `root` and what lies under it in document order without a call per level, however deep the
  // page nests: `write(node)` writes a node and gives the text that closes it when its children are to
  // be written inside it, or null when it wrote the node whole.
  function walkTree(root, write, parts) {
    const closing = [];
    let node = root;
    while (node) {
      const close = write(node);
      if (close !== null && node.firstChild) {
        closing.push(close);
        node = node.firstChild;
        continue;
      }
      if (close !== null) parts.push(close);
      while (node !== root && !node.nextSibling) {
        node = node.parentNode;
        parts.push(closing.pop());
      }
      node = node === root ? null : node.nextSibling;
    }
  }

  // How one kept element is written: a field without its contents, the title cut short, an element too
  // long for the room as its tag around its text cut short.
  function keptHtml(el) {
    const tag = el.tagName;
    if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') {
      const copy = el.cloneNode(false);
      clearField(copy);
      return copy.outerHTML;
    }
    if (tag === 'TITLE') {
      return '<title>' + cutUnits(el.textContent, MAX_TITLE_UNITS).replace(/[&<>\u00a0]/g, (c) => TEXT_ESCAPES[c]) +
        '</title>';
    }
    const h = el.outerHTML;
    if (h.length <= MAX_KEPT_UNITS) return h;
    const shell = el.cloneNode(false).outerHTML;
    const end = shell.lastIndexOf('</');
    const text = cutUnits(el.textContent, MAX_TITLE_UNITS).replace(/[&<>\u00a0]/g, (c) => TEXT_ESCAPES[c]);
    return end >= 0 ? shell.slice(0, end) + text + shell.slice(end) : shell;
  }

  // An element of the rest of a big page: nothing of a hidden subtree; a long one only when it is drawn,
  // and a long script without its body; null when it is too long for the room left.
  function paddingFree(el, room) {
    if (el.hasAttribute('hidden') || (el.style && el.style.display === 'none')) return '';
    const h = el.outerHTML;
    if (h.length <= LARGE_ELEMENT_UNITS) return h;
    const tag = el.tagName;
    if (tag === 'SCRIPT') return el.cloneNode(false).outerHTML;
    if (h.length > room) return null;
    if (tag === 'STYLE' || tag === 'NOSCRIPT' || tag === 'TEMPLATE' || !drawn(el)) return '';
    return h;
  }

  function clearField(el) {
    el.removeAttribute('value');
    el.removeAttribute('checked');
    if (el.tagName !== 'INPUT') el.textContent = '';
  }

  // The elements of a document-ordered list that lie inside no other element of it: clearing one empties
  // every field inside it (only an INPUT keeps its content, and an INPUT has none).
  function outermost(list) {
    const out = [];
    for (const el of list) {
      const last = out.length ? out[out.length - 1] : null;
      if (last && last.tagName !== 'INPUT' && last.contains(el)) continue;
      out.push(el);
    }
    return out;
  }

  // Serialises `root` as its outerHTML would read with each field cleared: subtrees without a field come
  // from the engine's own serialiser; only the elements on the way to a field are written here.
  function htmlWithoutFields(root, fields) {
    const cleared = new Set(fields);
    const onPath = new Set();
    for (const el of fields) {
      for (let n = el.parentNode; n && n !== root.parentNode && !onPath.has(n); n = n.parentNode) onPath.add(n);
    }
    const parts = [];
    const write = (node) => {
      if (node.nodeType === 1) {
        if (cleared.has(node)) {
          const copy = node.cloneNode(false);
          clearField(copy);
          parts.push(copy.outerHTML);
        } else if (onPath.has(node)) {
          const shell = node.cloneNode(false).outerHTML;
          const end = shell.lastIndexOf('</');
          parts.push(shell.slice(0, end));
          return shell.slice(end);
        } else {
          parts.push(node.outerHTML);
        }
      } else if (node.nodeType === 3) {
        // Its parent is on the way to a field, so never an element of raw text (those hold text only).
        parts.push(node.data.replace(/[&<>\u00a0]/g, (c) => TEXT_ESCAPES[c]));
      } else if (node.nodeType === 8) {
        parts.push('<!--' + node.data + '-->');
      } else if (node.nodeType === 7) {
        parts.push('<?' + node.target + ' ' + node.data + '>');
      }
      return null;
    };
    walkTree(root, write, parts);
    return parts.join('');
  }
  const TEXT_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '\u00a0': '&nbsp;' };

  // The body's text content without scripts, style sheets, templates, noscript content and the fields'
  // contents: the text between those pieces, read by the engine in one go each.
  function textWithout(body, fields) {
    const skipped = outermost(Array.from(body.querySelectorAll('script, style, template, noscript'))
      .concat(fields.filter((el) => el.tagName !== 'INPUT' && body.contains(el)))
      .sort((a, b) => (a === b ? 0 : a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1)));
    const range = document.createRange();
    const parts = [];
    range.setStart(body, 0);
    for (const el of skipped) {
      range.setEndBefore(el);
      parts.push(range.toString());
      range.setStartAfter(el);
    }
    range.setEnd(body, body.childNodes.length);
    parts.push(range.toString());
    return parts.join('');
  }

  // The sign-in watch: every change that can make or unmake a sign-in page (an element added or removed
  // anywhere in the page, its open shadow roots or its same-site frames; a field's type or autocomplete
  // changed; a form's action moved; a sensitive field shown or hidden) asks for a sign-in check, and a
  // check that finds the sign-in state moved sends a snapshot at once. Kept for the document's life; a
  // callback only looks at its records, and checks are spaced by what they cost.
  let signInObserver = null;
  let signInTimer = null;
  let lastSignInCheck = -Infinity;
  let signInCheckGap = SIGN_IN_CHECK_GAP_MS;
  // The page has sensitive fields, whose showing and hiding (by class, style or hidden) counts.
  let sensitiveSeen = false;
  const watchedScopes = new WeakSet();
  const watchedFrames = new WeakSet();

  function startSignInWatch() {
    if (signInObserver) return;
    signInObserver = new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'attributes') {
          const name = r.attributeName;
          if (name === 'type' || name === 'autocomplete' || name === 'action' || sensitiveSeen) return checkSignInSoon();
          continue;
        }
        for (const list of [r.addedNodes, r.removedNodes]) {
          for (let i = 0; i < list.length; ++i) if (list[i].nodeType === 1) return checkSignInSoon();
        }
      }
    });
    watchScope(document);
  }

  function watchScope(scope) {
    if (!signInObserver || watchedScopes.has(scope)) return;
    watchedScopes.add(scope);
    try {
      signInObserver.observe(scope, { subtree: true, childList: true, attributes: true, attributeFilter: SIGN_IN_ATTRIBUTES });
    } catch (e) {}
  }

  // A frame's next document is read when it has loaded.
  let frameSizes = null;
  function watchFrame(frame) {
    if (watchedFrames.has(frame)) return;
    watchedFrames.add(frame);
    frame.addEventListener('load', () => checkSignInSoon());
    // A frame a style sheet grows (a 1 % frame animated to the whole view) is weighed again at its size.
    try {
      if (!frameSizes) frameSizes = new ResizeObserver(() => checkSignInSoon());
      frameSizes.observe(frame);
    } catch (e) {}
  }

  // On a page that draws a sensitive field, its names are checked again about every NAMING_CHECK_MS, and
  // at the end of any animation or transition of the page.
  let namingTimer = null;
  let namingEvents = false;
  function watchNaming() {
    if (namingTimer !== null || !sensitiveSeen) return;
    if (!namingEvents) {
      namingEvents = true;
      const look = () => {
        if (sensitiveSeen) checkSignInSoon();
      };
      for (const type of ['animationend', 'transitionend']) document.addEventListener(type, look, true);
    }
    namingTimer = setTimer(() => {
      namingTimer = null;
      if (!document.hidden || held) checkSignInSoon();
      watchNaming();
    }, NAMING_CHECK_MS * (0.5 + Math.random()));
  }

  function checkSignInSoon() {
    if (signInTimer !== null || !snapshotSent) return;
    const wait = Math.max(0, lastSignInCheck + signInCheckGap - performance.now());
    signInTimer = setTimer(() => {
      signInTimer = null;
      if (window.__quorvelPaused) return;
      const start = performance.now();
      let checked = start;
      let sent = start;
      try {
        layoutless = !!lastSize && lastSize.text > LAID_OUT_TEXT_UNITS;
        const facts = withScanAllowance(() => signInFacts(readableScopes()));
        sensitiveSeen = facts.fields > 0 || facts.cover;
        watchNaming();
        checked = performance.now();
        if (facts.key !== lastSignInKey || facts.signIn !== lastSignIn) {
          request(0, true, false);
          firePending();
        }
        sent = performance.now();
      } catch (e) {}
      lastSignInCheck = performance.now();
      // A page that keeps changing its fields is checked at most a tenth of the time, and sent at most
      // half of it.
      signInCheckGap = Math.max(SIGN_IN_CHECK_GAP_MS, 10 * (checked - start), 2 * (sent - checked));
    }, wait);
  }

  function moved(now, last) {
    return Math.abs(now - last) > Math.max(50, 0.02 * last);
  }

  // The first change after a snapshot marks the page dirty and asks for a size-checked scan; the observer
  // then rests until that scan has run, so a busy page costs one callback per check.
  function watchMutations() {
    if (observer) observer.disconnect();
    observer = new MutationObserver(() => {
      dirty = true;
      observer.disconnect();
      observer = null;
      checkChangeSoon();
    });
    observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  }

  // A page may change long after load (a body swapped in at a late moment): each change is weighed by the
  // size-checked scan, which sends only when the text or the element count moved enough.
  function checkChangeSoon() {
    if (changeCheckTimer !== null) return;
    const wait = Math.max(CHANGE_CHECK_DELAY_MS, lastChangeCheck + CHANGE_CHECK_GAP_MS - performance.now());
    changeCheckTimer = setTimer(() => {
      changeCheckTimer = null;
      lastChangeCheck = performance.now();
      scan(false, true, false, true);
      if (observer === null && snapshotSent) watchMutations();
    }, wait);
  }

  // `changeOnly`: a check after a change of the document, which sends only for a new address or a size
  // that moved (new resources have their own, bounded trigger).
  // The engine tells of the form fields it associated with what was parsed or inserted from a task of
  // its own: a document's first snapshot is taken a task behind it, so that the first verdict has the
  // fields no walk finds (a closed root of the parser, of setHTMLUnsafe). The task is a zero timer or a
  // message to ourselves, whichever runs first.
  let engineTurnPassed = false;

  function afterEngineTurn(then) {
    let ran = false;
    const once = () => {
      if (ran) return;
      ran = true;
      then();
    };
    setTimer(once, 0);
    try {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        once();
      };
      channel.port2.postMessage(null);
    } catch (e) {}
  }

  function scan(forced, sizeChecked, soft, changeOnly) {
    withScanAllowance(() => scanWithin(forced, sizeChecked, soft, changeOnly));
  }

  function scanWithin(forced, sizeChecked, soft, changeOnly) {
    if (window.__quorvelPaused) return;
    if (!snapshotSent && !engineTurnPassed) {
      afterEngineTurn(() => {
        engineTurnPassed = true;
        scan(forced, sizeChecked, soft, changeOnly);
      });
      return;
    }
    try {
      const href = pageAddress();
      if (href === null || !document.documentElement) return;
      if (isSearchPage()) return;
      if (document.hidden && !forced && !held) {
        deferred = true;
        deferredSizeCheck = deferredSizeCheck && sizeChecked;
        return;
      }
      deferred = false;
      deferredSizeCheck = true;
      walkCut = false;
      const resources = resourceList();
      const key = resourceKey(resources);
      const resourcesChanged = key !== lastResourceKey;
      const sameUrl = href === lastUrl && !addressMoved;
      if (!forced && !dirty && !resourcesChanged && sameUrl) return;
      startSignInWatch();
      const size = {
        text: document.body ? document.body.textContent.length : 0,
        nodes: document.getElementsByTagName('*').length,
      };
      layoutless = size.text > LAID_OUT_TEXT_UNITS;
      const scopes = readableScopes();
      const facts = signInFacts(scopes);
      const signIn = facts.signIn;
      const signInSame = signIn === lastSignIn && facts.key === lastSignInKey;
      if (soft && !dirty && !resourcesChanged && sameUrl && signInSame) return;
      // A sign-in form found, or a part of the page this world cannot read beside a sensitive field or
      // words that ask for a sign-in (that part may hold the form): the browser holds the page while it is
      // captured and judged, however long a big page makes that. An unread part alone (an empty widget, a
      // page past the walk's reach) is judged as any page is.
      const holding = signIn || (facts.unread > 0 && (facts.shown > 0 || facts.words));
      if (holding && !(lastHolding && sameUrl)) {
        post({ kind: 'document_ready', url: href, snapshot_follows: true, sign_in: true });
      }
      if (sizeChecked && !forced && (!resourcesChanged || changeOnly) && sameUrl && lastSize && signInSame &&
          !moved(size.text, lastSize.text) && !moved(size.nodes, lastSize.nodes))
        return;
      if (!sameUrl) builderRescans = 0;
      const captured = capture(scopes, size);
      const message = {
        kind: 'snapshot',
        url: href,
        html: cutUnits(captured.html, MAX_HTML_UNITS),
        text: cutUnits(captured.text, MAX_TEXT_UNITS),
        sign_in: signIn,
        resources,
      };
      const stood = standIns(facts.drawnFields);
      if (stood) message.html = cutUnits(beforeBodyEnd(message.html, stood), MAX_HTML_UNITS);
      if (captured.partial || captured.html.length > MAX_HTML_UNITS || walkCut) message.partial = true;
      if (scopes.cover) {
        // A covering frame that cannot be copied is drawn and unread: the page is not judged without it.
        try {
          message.frame = frameSnapshot(scopes.cover);
        } catch (e) {
          message.unread = true;
        }
      }
      // The names drawn nearest the field come first: the browser keeps the first few drawn texts only.
      const rendered = facts.near.map((text) => ({ text, logo: false, link: '' })).concat(renderedTexts());
      if (rendered.length) message.rendered = rendered;
      // Something is drawn that this world cannot read (a closed shadow root): the rest is judged, and the
      // page is held as not judged where what was read asks for a sign-in (its words said here).
      if (facts.unread > 0) message.unread = true;
      if (facts.words) message.sign_in_words = true;
      // A field for any secret; one inside or over the element in full screen ends it.
      if (facts.shown > 0) message.secret_field = true;
      if (facts.fullscreenField) message.fullscreen_field = true;
      post(message);
      snapshotSent = true;
      lastSignIn = signIn;
      lastHolding = holding;
      lastSignInKey = facts.key;
      sensitiveSeen = facts.fields > 0 || facts.cover;
      watchNaming();
      lastResourceKey = key;
      lastUrl = href;
      addressMoved = false;
      lastSize = size;
      dirty = false;
      watchMutations();
    } catch (e) {}
  }

  // The browser holds this page back until it is judged: the first scan runs unasked once the document is
  // parsed and its first frame drawn, not at the next timer of a page that is still busy.
  let judgedFirst = false;
  // A held page is hidden only because it waits for its verdict: it is the user's own page, not a tab in
  // the background, so its scans run while hidden until it is first shown.
  let held = false;

  // One pending scan: a later request replaces an earlier one's delay; a pending forced one runs at once.
  function request(delay, force, soft) {
    if (pendingTimer !== null) clearTimer(pendingTimer);
    pendingForce = pendingForce || force;
    pendingHardForce = pendingHardForce || (force && !soft);
    pendingTimer = setTimer(firePending, pendingForce ? 0 : delay);
  }

  function firePending() {
    if (pendingTimer !== null) clearTimer(pendingTimer);
    pendingTimer = null;
    const forced = pendingForce;
    const hard = pendingHardForce;
    pendingForce = false;
    pendingHardForce = false;
    scan(forced, false, forced && !hard);
  }

  // The app's shell waits for its first render: an empty mount point beside a script of the page.
  let awaitingRender = false;

  function isAppShell() {
    if (!document.body || !document.querySelector('script[src], script[type=module]')) return false;
    let empty = false;
    for (const el of document.querySelectorAll(MOUNT_POINTS)) {
      if (!el.firstElementChild && !el.textContent.trim()) empty = true;
    }
    if (!empty) return false;
    let units = 0;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
      acceptNode: (n) => (n.nodeType === 1 && SKIPPED_TEXT[n.tagName] ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
    });
    // A shell is small: one too big to walk is none.
    const walk = walkBudget();
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!walk.step()) return false;
      if (n.nodeType === 3) units += n.data.trim().length;
      if (units > SHELL_TEXT_UNITS) return false;
    }
    return true;
  }

  // Runs `then` in a task of its own once the document's first frame is drawn and its load event has run, or
  // HELD_SCAN_WAIT_MS after it was asked where those do not come; at once in a hidden document, which draws
  // no frame. The page's own work up to its load is then never waiting behind a scan.
  function offLoadPath(then) {
    let done = false;
    let deadline = null;
    const run = () => {
      if (done) return;
      done = true;
      if (deadline !== null) clearTimer(deadline);
      then();
    };
    if (document.hidden) return run();
    deadline = setTimer(run, HELD_SCAN_WAIT_MS);
    const inTask = () => {
      const channel = new Channel();
      channel.port1.onmessage = run;
      channel.port2.postMessage(0);
    };
    try {
      frameRequest(() => {
        if (document.readyState === 'complete') inTask();
        else window.addEventListener('load', inTask, { once: true });
      });
    } catch (e) {
      run();
    }
  }

  // Runs `then` once the shell's mount point got content and the document stayed still RENDER_QUIET_MS, or
  // RENDER_WAIT_MS after the document was ready.
  function whenRendered(then) {
    awaitingRender = true;
    let quietTimer = null;
    let watcher = null;
    let rendered = false;
    const finish = () => {
      if (!awaitingRender) return;
      awaitingRender = false;
      if (watcher) watcher.disconnect();
      if (quietTimer !== null) clearTimer(quietTimer);
      clearTimer(deadline);
      then();
    };
    const deadline = setTimer(finish, RENDER_WAIT_MS);
    const changed = () => {
      rendered = rendered || !isAppShell();
      if (!rendered) return;
      if (quietTimer !== null) clearTimer(quietTimer);
      quietTimer = setTimer(finish, RENDER_QUIET_MS);
    };
    try {
      watcher = new MutationObserver(changed);
      watcher.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    } catch (e) {
      finish();
    }
  }

  // The look at the parsed document and the scan it may run at once share one allowance.
  function documentReady() {
    withScanAllowance(documentReadyWithin);
  }

  function documentReadyWithin() {
    const search = isSearchPage();
    // Held for its verdict, the page is scanned right here: the browser need not ask for a scan.
    const scanNow = judgedFirst && !snapshotSent && !search;
    let shell = false;
    try {
      shell = !search && !snapshotSent && isAppShell();
    } catch (e) {}
    // A page that already has a password field (in its closed shadow roots, or where the engine knows it),
    // or a part this world cannot read beside a sensitive field or words that ask for a sign-in, is scanned
    // shortly by its own timer, and held till then. An unread part alone is judged as any page is.
    let signIn = false;
    try {
      let drawnPassword = false;
      if (!search) secretFields(document, (el, kind) => (drawnPassword = kind === 'password' && drawn(el)));
      if (!search && !drawnPassword) {
        const closed = closedRoots();
        const hosts = new Set();
        for (const root of closed.roots) {
          hosts.add(root.host);
          if (root.querySelector('input[type=password]')) signIn = true;
        }
        for (const field of engineControls()) {
          const root = field && field.getRootNode();
          if (root && root.nodeType === 11) hosts.add(root.host);
        }
        signIn = signIn || engineFields().some((f) => secretKind(f) === 'password') ||
          ((closed.overflow || unreadHosts(document, hosts, 1, walkBudget()) > 0) &&
           (drawsSensitiveField(document) || namesSignIn([document])));
      } else {
        signIn = !search;
      }
    } catch (e) {}
    // An app's shell sends its own first snapshot: the browser need not ask for one either.
    post({ kind: 'document_ready', url: pageAddress(), snapshot_follows: scanNow || signIn || shell, sign_in: signIn });
    if (search) return;
    const first = () => {
      if (judgedFirst && !snapshotSent) {
        scan(false, false, false);
        if (!snapshotSent) request(100, false, false);
      } else {
        request(shell ? 0 : 100, false, false);
      }
    };
    // A page's own DOMContentLoaded work, first frame and load come before its scan, held or shown: the scan
    // ran in their midst and held back the page's load. A page that shows a sign-in field is read at once,
    // as it is held until then however long its load takes. An app's shell is reported from the parsed
    // document at once and again once it has rendered, so the rendered app's marks raise its first verdict;
    // one on screen is read at once.
    if (!awaitingRender) {
      // A document still being read is judged as drawn now: its load event is still to come.
      if (!signIn && (judgedFirst || !shell) && document.readyState !== 'loading') offLoadPath(first);
      else first();
      if (shell) whenRendered(() => request(0, false, false));
    }
    setTimer(() => scan(false, true, false), 1500);
    setTimer(() => scan(false, true, false), 6000);
  }

  try {
    Object.defineProperty(window, '__quorvelScan', {
      value: function (force) {
        try {
          // An app's shell sends its first snapshot itself: a soft request before that only asks for
          // what is on its way.
          if (force === true && awaitingRender && !snapshotSent) return;
          // Due at once: run now rather than after a timer, which on a big page that is still being laid
          // out and painted would wait behind that work while the page's gate waits for the verdict.
          request(0, true, force === true);
          firePending();
        } catch (e) {}
      },
      enumerable: false,
    });

    // The page's own history.pushState and replaceState are out of this world's reach: the browser calls
    // this when the view's address changed, and takes the answer (this document's address) as the proof
    // that the document itself moved. Its answer reaches the browser before the scan it asks for.
    Object.defineProperty(window, '__quorvelAddressChanged', {
      value: function () {
        try {
          addressMoved = true;
          // A page held for its verdict is scanned at once at its new address (a blank page its opener
          // wrote takes the opener's); one on screen a moment later.
          if (held) request(0, false, false);
          else if (snapshotSent) request(1500, false, false);
          return pageAddress();
        } catch (e) {
          return null;
        }
      },
      enumerable: false,
    });
    // The engine associated form fields with a document of the page, or a frame got a new document (the
    // browser's web-process side says so): they are looked at at once, wherever they stand.
    if (frameReader && typeof frameReader.lookAgainWith === 'function') {
      frameReader.lookAgainWith(() => {
        try {
          checkSignInSoon();
        } catch (e) {}
      });
    }
    Object.defineProperty(window, '__quorvelHeld', {
      value: function () {
        judgedFirst = true;
        held = true;
        if (deferred && document.readyState !== 'loading') scan(false, deferredSizeCheck, false);
      },
      enumerable: false,
    });
    window.addEventListener('popstate', () => request(1500, false, false));
    // Back from the back-forward cache the document is the same, but for the browser it is a new visit
    // that waits for its verdict: its snapshot is sent again even though nothing in it changed.
    window.addEventListener('pageshow', (event) => {
      if (!event.persisted) return;
      dirty = true;
      documentReady();
    });
    window.addEventListener('load', () => {
      // The shell's next scan waits for its render.
      if (!awaitingRender) request(snapshotSent ? 1200 : 100, false, false);
      setTimer(() => scan(false, true, false), 6000);
    });
    // The page went into or out of full screen: whether a field for a secret is inside or over the element
    // now in full screen is checked at once.
    const screenChanged = () => {
      try {
        lastSignInCheck = -Infinity;
        if (signInTimer !== null) {
          clearTimer(signInTimer);
          signInTimer = null;
        }
        checkSignInSoon();
      } catch (e) {}
    };
    document.addEventListener('fullscreenchange', screenChanged, true);
    document.addEventListener('webkitfullscreenchange', screenChanged, true);
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden) held = false;
      if (!document.hidden && deferred) scan(false, deferredSizeCheck, false);
    });
    // A builder's file that appeared, loaded or failed, asks for a scan while the page's URL has not had
    // its share of them.
    // One list of resources asks once: a file that loaded but would not decode is reported both ways.
    let lastBuilderKey = '';
    function builderResourcesAppeared(names) {
      if (!snapshotSent || (document.hidden && !held) || builderRescans >= MAX_BUILDER_RESCANS || isSearchPage()) return;
      if (!names.some((name) => BUILDER_RESOURCE.test(name))) return;
      const key = resourceKey(resourceList());
      if (key === lastResourceKey || key === lastBuilderKey) return;
      lastBuilderKey = key;
      builderRescans += 1;
      request(300, false, false);
    }
    try {
      new PerformanceObserver((list) => {
        try {
          builderResourcesAppeared(list.getEntries().map((entry) => String(entry.name)));
        } catch (e) {}
      }).observe({ type: 'resource' });
    } catch (e) {}
    // Load errors do not bubble: they are caught on their way down to the element.
    window.addEventListener('error', (event) => {
      try {
        const el = event.target;
        if (!el || el.nodeType !== 1 || failedResources.length >= MAX_FAILED_RESOURCES) return;
        const tag = el.localName;
        let address = '';
        if (tag === 'img' || tag === 'script' || tag === 'source' || tag === 'video' || tag === 'audio' ||
            tag === 'iframe' || tag === 'embed' || tag === 'input') address = el.currentSrc || el.src || '';
        else if (tag === 'link') address = el.href || '';
        else return;
        address = String(address);
        const full = address;
        const cut = address.search(/[?#]/);
        if (cut >= 0) address = address.slice(0, cut);
        if (!(address.startsWith('http:') || address.startsWith('https:')) || address.length > MAX_RESOURCE_UNITS) return;
        if (failedResources.indexOf(address) >= 0) return;
        failedResources.push(address);
        builderResourcesAppeared([full]);
      } catch (e) {}
    }, true);

    // A document still being read is judged as it is drawn: at its first paint of something in its body
    // (the first frame drawn once the body holds an element or text), and where no frame is drawn (a
    // hidden view) at once when it draws a sensitive field, once the parser has added nothing for a while
    // or once the body has been read for long enough (a response that never ends). It is then read as if
    // ready (its first snapshot, then the sign-in watch and the change check keep up with what the parser
    // adds, and a field that comes later is judged as any field a script adds), and once parsed it is
    // read again whole. Nothing watches the parser before that: the looks wait for the body and tell a
    // quiet parser by the document's element count, so what the parser adds costs no mutation record (an
    // observer of the whole document while it is parsed slows the parse itself).
    function whileReading() {
      const all = document.getElementsByTagName('*');
      let count = -1;
      let still = 0;
      let looks = 0;
      let ready = false;
      const readyNow = () => {
        if (ready || document.readyState !== 'loading') return;
        ready = true;
        documentReady();
      };
      const bodyHolds = () => {
        const body = document.body;
        if (!body) return false;
        for (let c = body.firstChild; c; c = c.nextSibling) {
          if (c.nodeType === 1 && !SKIPPED_TEXT[c.tagName]) return true;
          if (c.nodeType === 3 && c.data.trim()) return true;
        }
        return false;
      };
      const painted = () => {
        if (ready || document.readyState !== 'loading') return;
        if (bodyHolds()) return readyNow();
        try {
          frameRequest(painted);
        } catch (e) {}
      };
      try {
        frameRequest(painted);
      } catch (e) {}
      const look = () => {
        if (ready || document.readyState !== 'loading') return;
        if (!document.body) return setTimer(look, READING_LOOK_MS);
        looks += 1;
        const now = all.length;
        still = now === count ? still + 1 : 0;
        count = now;
        if (!drawsSensitiveField(document) && !engineFields().length && still < READING_QUIET_LOOKS &&
            looks < READING_MOST_LOOKS)
          return setTimer(look, READING_LOOK_MS);
        readyNow();
      };
      setTimer(look, READING_LOOK_MS);
    }

    if (document.readyState !== 'loading') {
      documentReady();
    } else {
      document.addEventListener('DOMContentLoaded', documentReady, { once: true });
      whileReading();
    }
  } catch (e) {}
})();
