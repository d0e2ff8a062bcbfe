// The agent's page bridge: window.__quorvelAgent builds the text snapshot that assistants read (one line per
// element, interactive ones with refs "e1", "e2", ...), resolves refs back to live elements, checks that an
// element can be acted on and performs the page half of click, hover, select, focus, typing, key presses,
// waits and text extraction. Every method is synchronous and reports a refusal by throwing an Error whose
// message the browser passes to the assistant. Installed once per document (a second run does nothing);
// refs hold their elements weakly and die with the document.
(() => {
  "use strict";
  if (window.__quorvelAgent) return;

  const refOf = new WeakMap();
  const registry = new Map();
  const controllers = new Map();
  let nextRef = 1;
  const documentId = String(Date.now()) + "-" + String(Math.random());

  const INTERACTIVE = new Set(["link", "button", "textbox", "searchbox", "combobox", "listbox", "checkbox", "radio",
    "slider", "spinbutton", "switch", "tab", "menuitem", "menuitemcheckbox", "menuitemradio", "option", "treeitem"]);
  const STRUCTURAL = new Set(["navigation", "main", "banner", "contentinfo", "complementary", "form", "list", "table",
    "row", "dialog", "region", "menu", "menubar", "tablist", "tabpanel", "listbox", "radiogroup", "group", "iframe",
    "alertdialog", "search"]);
  const LISTED = new Set(["heading", "img", "listitem", "cell", "columnheader", "paragraph", "alert", "status"]);
  const NAMED_BY_TEXT = new Set(["heading", "listitem", "cell", "columnheader", "option"]);
  const NAMED_BY_HINT = new Set(["textbox", "searchbox", "combobox", "spinbutton"]);
  const VALUE_ROLES = new Set(["textbox", "searchbox", "combobox", "spinbutton", "slider"]);
  const CHECKABLE = new Set(["checkbox", "radio", "switch", "menuitemcheckbox"]);
  const HEADING_LEVELS = new Map([["H1", "1"], ["H2", "2"], ["H3", "3"], ["H4", "4"], ["H5", "5"], ["H6", "6"]]);
  // Boxes and visibility in one call; what it cannot vouch for goes the long way through the computed style.
  // (`checkVisibilityCSS` is the older name of the same option; each option given costs a lookup per call.)
  const SHOWN = { visibilityProperty: true };
  const NEVER_WALKED = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE", "SVG", "HEAD", "META", "LINK"]);
  const EDITABLE_TYPES = new Set(["text", "search", "email", "url", "tel", "password", "number"]);
  const INPUT_ROLES = { button: "button", submit: "button", reset: "button", image: "button", file: "button",
    checkbox: "checkbox", radio: "radio", range: "slider", search: "searchbox", email: "textbox", tel: "textbox",
    url: "textbox", text: "textbox", password: "textbox", number: "spinbutton" };
  const TAG_ROLES = { BUTTON: "button", SUMMARY: "button", TEXTAREA: "textbox", NAV: "navigation", MAIN: "main",
    HEADER: "banner", FOOTER: "contentinfo", ASIDE: "complementary", FORM: "form", UL: "list", OL: "list",
    LI: "listitem", TABLE: "table", TR: "row", TD: "cell", TH: "columnheader", DIALOG: "dialog", IFRAME: "iframe",
    OPTION: "option", P: "paragraph" };

  // The closed shadow roots that the page's scripts attached, which the browser's wrappers kept for this
  // world (ipc.shadowRoots), by host: read once per call of the bridge, as open roots are.
  const rootReader = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  let closedCache = null;
  const closedRoots = () => {
    if (!closedCache) {
      closedCache = new Map();
      queueMicrotask(() => { closedCache = null; });
      try {
        const list = rootReader && typeof rootReader.shadowRoots === "function" ? rootReader.shadowRoots() : [];
        for (const root of list) if (root && root.host) closedCache.set(root.host, root);
      } catch (e) { /* none given */ }
    }
    return closedCache;
  };
  // An element's shadow root, open or kept closed; null without one.
  const rootOf = (el) => el.shadowRoot || closedRoots().get(el) || null;

  // White space runs made one space and trimmed; most texts are already so and are kept as they are.
  const squeeze = (text) => {
    const s = text == null ? "" : String(text);
    return /[^\S ]|  |^ | $/.test(s) ? s.replace(/\s+/g, " ").trim() : s;
  };
  const cut = (s, n) => (s.length > n ? s.slice(0, n - 1) + "…" : s);
  const clip = (text, n) => cut(squeeze(text), n);
  const quote = (text) => {
    const s = String(text);
    return '"' + (/["\\]/.test(s) ? s.replace(/\\/g, "\\\\").replace(/"/g, '\\"') : s) + '"';
  };
  // Inside a snapshot the layout does not change, so the box check and the computed style of an element are
  // taken once (a name may look at an element before the walk reaches it).
  let shownCache = null, styleCache = null, plainStyleCache = null, labelCache = null, censusCache = null;
  const styleOf = (el) => {
    if (!styleCache) return el.ownerDocument.defaultView.getComputedStyle(el);
    let s = styleCache.get(el);
    if (!s) styleCache.set(el, (s = el.ownerDocument.defaultView.getComputedStyle(el)));
    return s;
  };
  // A census of a document's styles, taken once per snapshot: whether any of them could set the text
  // transform or masking (`transforms`), a clipping overflow (`overflows`) or the visibility (`hides`) of
  // some element. Where none could, no element's computed style is read for them. It reads every sheet of
  // the document and of each open shadow root in it (rules nested at any depth, imported and adopted
  // sheets) and every style attribute there, through the engine's own parse, so `all`, escapes and letter
  // case count. A sheet whose rules cannot be read (another origin's), a kind of rule not known here or a
  // document in full screen counts as could. The engine's own sheet masks password fields and whatever is
  // put inside one, gives popovers a clipping overflow and hides nothing by visibility (WebKitGTK 2.50);
  // the other elements it clips (hr, textarea, marquee, date and time fields) are no plain tags. Closed
  // shadow roots are read where the browser kept them; one it was not given cannot be: a custom element with
  // content and no root counts as could (a built-in element's unkept closed root stays unseen, here as
  // everywhere else in the walk).
  const TRANSFORMING = ["text-transform", "-webkit-text-security"];
  const CLIPPING = ["overflow-x", "overflow-y", "overflow-block", "overflow-inline"];
  const HIDING = ["visibility"];
  const RULES_WITHOUT_STYLE = new Set(["CSSLayerStatementRule", "CSSNamespaceRule", "CSSPropertyRule", "CSSCounterStyleRule",
    "CSSFontPaletteValuesRule", "CSSFontFeatureValuesRule", "CSSViewTransitionRule", "CSSCharsetRule"]);
  const UNKNOWN_STYLES = Object.freeze({ transforms: true, overflows: true, hides: true });
  function takeCensus(doc) {
    const found = { transforms: false, overflows: false, hides: false };
    const could = () => { found.transforms = found.overflows = found.hides = true; };
    const settled = () => found.transforms && found.overflows && found.hides;
    // Past a bound on the rules read, the census costs more than the reads it saves: could.
    let budget = 50000;
    const sets = (style, names) => names.some((name) => style.getPropertyValue(name) !== "");
    const declarations = (style) => {
      if (!style || typeof style.getPropertyValue !== "function") { could(); return; }
      if (!style.length) return;
      if (!found.transforms && sets(style, TRANSFORMING)) found.transforms = true;
      if (!found.overflows && sets(style, CLIPPING)) found.overflows = true;
      if (!found.hides && sets(style, HIDING)) found.hides = true;
    };
    const sheet = (s, depth) => {
      let rules = null;
      try { rules = s && s.cssRules; } catch (e) { rules = null; }
      if (!rules || depth > 32) { could(); return; }
      for (let i = 0; i < rules.length && !settled(); i++) rule(rules[i], depth);
    };
    const rule = (r, depth) => {
      if (depth > 32 || --budget < 0) { could(); return; }
      const style = r.style, nested = r.cssRules;
      if (style) declarations(style);
      if (nested) for (let i = 0; i < nested.length && !settled(); i++) rule(nested[i], depth + 1);
      if (r.type === 3) sheet(r.styleSheet, depth + 1);
      else if (!style && !nested && !RULES_WITHOUT_STYLE.has(r.constructor && r.constructor.name)) could();
    };
    if (doc.fullscreenElement) could();
    const roots = [doc];
    for (let i = 0; i < roots.length && !settled(); i++) {
      const root = roots[i];
      for (const s of root.styleSheets || []) sheet(s, 0);
      for (const s of root.adoptedStyleSheets || []) sheet(s, 0);
      for (const el of root.querySelectorAll("[style]")) declarations(el.style);
      if (root.querySelector("input *")) found.transforms = true;
      if (root.querySelector("[popover]")) found.overflows = true;
      for (const el of root.querySelectorAll("*")) {
        const shadow = rootOf(el);
        if (shadow) roots.push(shadow);
        // A custom element may keep a closed shadow root whose sheet styles it and what it slots.
        else if (el.localName.includes("-") && el.hasChildNodes()) could();
      }
    }
    return found;
  }
  let lastCensus = null;
  const censusOf = (doc) => {
    if (!censusCache || !doc) return UNKNOWN_STYLES;
    if (lastCensus && lastCensus.doc === doc) return lastCensus.found;
    let found = censusCache.get(doc);
    if (!found) censusCache.set(doc, (found = takeCensus(doc)));
    lastCensus = { doc, found };
    return found;
  };
  // Whether the element's text is laid out as it stands: not transformed, not masked (the element's own
  // masking included, which is then read the engine's way, masked). Each read of a computed style property
  // serialises the value anew, and an element is asked both by its parent's name and by its own.
  const plainStyle = (el, style) => {
    if (el.tagName !== "INPUT" && !censusOf(el.ownerDocument).transforms) return true;
    let v = plainStyleCache && plainStyleCache.get(el);
    if (v === undefined) {
      const s = style || styleOf(el);
      const security = s.textTransform === "none" ? s.webkitTextSecurity : "transformed";
      v = !security || security === "none";
      if (plainStyleCache) plainStyleCache.set(el, v);
    }
    return v;
  };
  // An element's form labels: the labels of its tree whose control it is, in tree order, as `labels` gives
  // them. Inside a snapshot each tree's labels are looked up once, instead of a search of the whole tree for
  // every control.
  const NO_LABELS = Object.freeze([]);
  const labelsOf = (el) => {
    if (!labelCache) return el.labels;
    if (!("labels" in el)) return undefined;
    const root = el.getRootNode();
    let controls = labelCache.get(root);
    if (!controls) {
      controls = new Map();
      for (const label of root.querySelectorAll("label")) {
        const control = label.control;
        if (!control) continue;
        const list = controls.get(control);
        if (list) list.push(label);
        else controls.set(control, [label]);
      }
      labelCache.set(root, controls);
    }
    return controls.get(el) || NO_LABELS;
  };
  const frameOf = (win) => { try { return win.frameElement; } catch (e) { return null; } };
  const readableDocument = (frame) => { try { return frame.contentDocument; } catch (e) { return null; } };
  // What a page shows beyond its light tree's rendered text: text drawn by style sheets before or after an
  // element (`selectors` match the elements that may carry it, per tree) and the content of open shadow
  // roots (`hosts`, and `holding`: the hosts and every element and root above one). Found once per call of the bridge, for each document and the shadow
  // roots in it, open or kept closed.
  const PSEUDO_PART = /::?(?:before|after)\b/gi;
  const PRIVATE_USE = /[\uE000-\uF8FF]/g;
  const NO_EXTRAS = Object.freeze({ selectors: new Map(), any: false, hosts: [], holding: new Set() });
  let extrasCache = null;
  const drawnContent = (value) => !!value && value !== "none" && value !== "normal" &&
    (/attr\(|counter/.test(value) || /"[^"]*[^\s"\uE000-\uF8FF][^"]*"/.test(value));
  // `selectors`: for each tree (the document, each open shadow root), what its own sheets may draw on.
  function takeExtras(doc) {
    const selectors = new Map(), hosts = [];
    let budget = 50000, found = null;
    const rule = (r, depth) => {
      if (depth > 32 || --budget < 0) return;
      const text = r.selectorText;
      if (text && r.style && !text.includes("&") && /::?(?:before|after)\b/i.test(text) &&
          drawnContent(r.style.getPropertyValue("content"))) {
        found.push(text.split(",").map((part) => part.replace(PSEUDO_PART, "").trim() || "*").join(","));
      }
      if (r.cssRules) for (let i = 0; i < r.cssRules.length; i++) rule(r.cssRules[i], depth + 1);
      if (r.type === 3) sheet(r.styleSheet, depth + 1);
    };
    const sheet = (s, depth) => {
      let rules = null;
      try { rules = s && s.cssRules; } catch (e) { rules = null; }
      if (rules) for (let i = 0; i < rules.length; i++) rule(rules[i], depth);
    };
    const roots = [doc];
    let any = false;
    for (let i = 0; i < roots.length && i < 10000; i++) {
      const root = roots[i];
      found = [];
      for (const s of root.styleSheets || []) sheet(s, 0);
      for (const s of root.adoptedStyleSheets || []) sheet(s, 0);
      if (found.length) {
        let selector = found.join(",");
        try { doc.createDocumentFragment().querySelector(selector); } catch (e) { selector = "*"; }
        selectors.set(root, selector);
        any = true;
      }
      for (const el of root.querySelectorAll("*")) { const shadow = rootOf(el); if (shadow) { roots.push(shadow); hosts.push(el); } }
    }
    const holding = new Set();
    for (const host of hosts) {
      for (let n = host; n && !holding.has(n); n = n.parentNode || (n.nodeType === 11 ? n.host : null)) holding.add(n);
    }
    return { selectors, any, hosts, holding };
  }
  // The selector of what the sheets of the element's own tree may draw on, or null.
  const drawnSelector = (el) => {
    const { selectors, any } = extrasOf(el.ownerDocument);
    return any ? selectors.get(el.getRootNode()) || null : null;
  };
  // Kept for one call of the bridge: every method is synchronous, so the cache goes in the next microtask.
  const extrasOf = (doc) => {
    if (!doc) return NO_EXTRAS;
    if (!extrasCache) {
      extrasCache = new Map();
      queueMicrotask(() => { extrasCache = null; });
    }
    let found = extrasCache.get(doc);
    if (!found) extrasCache.set(doc, (found = takeExtras(doc)));
    return found;
  };
  const generates = (el) => {
    const selector = drawnSelector(el);
    try { return !!selector && el.matches(selector); } catch (e) { return false; }
  };
  // The text a style sheet draws in the element's ::before or ::after box: its strings and attributes.
  function generatedText(el, which) {
    let cs = null;
    try { cs = el.ownerDocument.defaultView.getComputedStyle(el, which); } catch (e) { return ""; }
    const value = cs && cs.content;
    if (!drawnContent(value) || cs.display === "none" || cs.visibility === "hidden") return "";
    let out = "";
    const token = /"((?:[^"\\]|\\.)*)"|attr\(\s*([^\s)]+)\s*\)/g;
    for (let m; (m = token.exec(value));) {
      if (m[1] !== undefined) {
        out += m[1].replace(/\\([0-9a-fA-F]{1,6}) ?|\\(.)/g, (all, hex, ch) => hex ? String.fromCodePoint(parseInt(hex, 16)) : ch);
      } else out += el.getAttribute(m[2]) || "";
    }
    return out.replace(PRIVATE_USE, "");
  }
  const BLOCKISH = /^(block|flex|grid|list-item|table|table-row|flow-root)/;
  // The element's text as it is shown: its rendered text where that is all of it, else the text of its
  // flat tree (open shadow roots in place of their hosts' children, slots filled) with the drawn texts.
  function renderedText(el) {
    const { any, holding } = extrasOf(el.ownerDocument);
    // Rendered text is all of a subtree's text where no shadow root lies in it and nothing is drawn in it.
    const plain = (node) => {
      if (holding.has(node)) return false;
      const selector = drawnSelector(node);
      try { return !selector || !(node.matches(selector) || node.querySelector(selector)); } catch (e) { return false; }
    };
    if (plain(el)) return el.innerText;
    const out = [];
    // A text node as its parent lays it out: transformed and masked as the parent's style says.
    const MASKS = { disc: "\u2022", circle: "\u25e6", square: "\u25a0" };
    const shown = (node) => {
      const parent = node.parentElement;
      if (!parent) return node.data;
      const cs = styleOf(parent);
      let text = node.data;
      const mask = MASKS[cs.webkitTextSecurity || cs.getPropertyValue("-webkit-text-security")];
      if (mask) return text.replace(/[^\n]/gu, mask);
      if (cs.textTransform === "uppercase") text = text.toUpperCase();
      else if (cs.textTransform === "lowercase") text = text.toLowerCase();
      else if (cs.textTransform === "capitalize") text = text.replace(/(^|\s)(\S)/g, (all, space, ch) => space + ch.toUpperCase());
      return text;
    };
    const visit = (node) => {
      if (node.nodeType === 3) { out.push(shown(node)); return; }
      if (node.nodeType !== 1) return;
      const tag = node.tagName.toUpperCase();
      if (NEVER_WALKED.has(tag) || isHidden(node)) return;
      if (tag === "BR") { out.push("\n"); return; }
      const block = BLOCKISH.test(styleOf(node).display);
      if (block) out.push("\n");
      if (tag !== "SLOT" && plain(node)) {
        out.push(node.innerText);
        if (block) out.push("\n");
        return;
      }
      const drawn = any && generates(node);
      if (drawn) out.push(generatedText(node, "::before"));
      if (tag === "SLOT") {
        const assigned = node.assignedNodes({ flatten: true });
        for (const n of assigned.length ? assigned : node.childNodes) visit(n);
      } else {
        for (const n of (rootOf(node) || node).childNodes) visit(n);
      }
      if (drawn) out.push(generatedText(node, "::after"));
      if (block) out.push("\n");
    };
    visit(el);
    return out.join("").replace(/[^\S\n]+/g, " ").replace(/ *\n[\s]*/g, "\n").trim();
  }
  const bodyText = () => (document.body ? renderedText(document.body) : "");

  // `bare`, when true, says the element has no attributes at all, so none of them is looked up (the snapshot
  // asks once per element; most elements of a page carry none).
  function roleOf(el, cs, bare) {
    const attr = bare ? "" : (el.getAttribute("role") || "").trim();
    if (attr) return attr.split(/\s+/)[0];
    const tag = el.tagName;
    if (tag === "INPUT") {
      const type = bare ? "text" : (el.getAttribute("type") || "text").toLowerCase();
      if (type === "hidden") return "";
      if (!bare && el.hasAttribute("list")) return "combobox";
      return INPUT_ROLES[type] || "textbox";
    }
    if (el.isContentEditable && !(el.parentElement && el.parentElement.isContentEditable)) return "textbox";
    if (tag === "A") return !bare && el.hasAttribute("href") ? "link" : "";
    if (tag === "SELECT") return el.multiple || el.size > 1 ? "listbox" : "combobox";
    if (HEADING_LEVELS.has(tag)) return "heading";
    if (tag === "IMG") return !bare && el.getAttribute("alt") === "" ? "" : "img";
    if (tag === "LABEL") return "";
    if (TAG_ROLES[tag]) return TAG_ROLES[tag];
    if (!bare && (el.hasAttribute("onclick") || el.getAttribute("tabindex") === "0")) {
      if ((cs || styleOf(el)).cursor === "pointer") return "button";
    }
    return "";
  }

  // A password field: a password input, a field that asks for the current password, or a text field that
  // a style masks as one. A field once seen as one stays one, whatever its type becomes (a "show
  // password" switch turns it into a text field with the secret in it).
  const wasPassword = new WeakSet();
  const isPassword = (el) => {
    if (!el || (el.tagName !== "INPUT" && el.tagName !== "TEXTAREA")) return false;
    if (wasPassword.has(el)) return true;
    let security = "";
    try { security = styleOf(el).webkitTextSecurity || styleOf(el).getPropertyValue("-webkit-text-security"); } catch (e) { security = ""; }
    const secret = (el.tagName === "INPUT" && (el.getAttribute("type") || "").toLowerCase() === "password") ||
      /(^|\s)current-password(\s|$)/i.test(el.getAttribute("autocomplete") || "") || (!!security && security !== "none");
    if (secret) wasPassword.add(el);
    return secret;
  };
  // `inert`, when given, says whether the element or an ancestor in its tree has the inert attribute (the
  // snapshot carries that down its walk instead of looking up the ancestors of every line).
  // Of the HTML elements only form controls, options, option groups, field sets and custom elements can match
  // `:disabled`, so the selector is not run on the others.
  const DISABLEABLE = new Set(["button", "input", "select", "textarea", "option", "optgroup", "fieldset"]);
  const isDisabled = (el, inert, bare) => {
    const name = el.localName;
    if (typeof name !== "string" || DISABLEABLE.has(name) || name.includes("-") || el.namespaceURI !== "http://www.w3.org/1999/xhtml") {
      try { if (el.matches(":disabled")) return true; } catch (e) { /* not an element */ }
    }
    return (!bare && el.getAttribute("aria-disabled") === "true") || (inert === undefined ? !!el.closest("[inert]") : inert);
  };
  const isEditable = (el) => el.isContentEditable || el.tagName === "TEXTAREA" ||
    (el.tagName === "INPUT" && EDITABLE_TYPES.has((el.type || "").toLowerCase()));
  const isReadOnly = (el, bare) => el.readOnly === true || (!bare && el.getAttribute("aria-readonly") === "true");

  // A <wbr> has a box but no client rectangles, so it goes the long way too. Where no style of the
  // document sets the visibility, the check need not look at it.
  const boxShown = (el) => el.tagName !== "WBR" && typeof el.checkVisibility === "function" &&
    (censusOf(el.ownerDocument).hides ? el.checkVisibility(SHOWN) : el.checkVisibility());
  const shownWithBox = (el) => {
    if (!shownCache) return boxShown(el);
    let v = shownCache.get(el);
    if (v === undefined) shownCache.set(el, (v = boxShown(el)));
    return v;
  };
  // The walk reaches every element once, after any name that looked into it, so it keeps no answer itself.
  const shownOnce = (el) => {
    const v = shownCache.get(el);
    return v === undefined ? boxShown(el) : v;
  };

  // Plain flow containers whose rendered text is their children's: no replaced content, no own layout of text.
  const PLAIN_TAGS = new Set(["A", "SPAN", "EM", "STRONG", "B", "I", "U", "S", "SMALL", "CODE", "MARK", "ABBR", "CITE",
    "TIME", "SUB", "SUP", "KBD", "VAR", "SAMP", "DFN", "BDI", "INS", "DEL", "DIV", "P", "H1", "H2", "H3", "H4", "H5",
    "H6", "LABEL", "LI"]);
  const blank = (node) => node.nodeType === 3 ? !/\S/.test(node.data) : node.nodeType === 8;
  // The element's own text as the engine lays it out, without asking it to lay the text out again: the
  // element holds one text node, or (white space and comments aside) one child element that does, through
  // a chain of such children. Every element below the first is shown with a box, not a shadow host, not
  // clipping, in a plain tag; the text is not transformed or masked. Null where that does not hold.
  function plainText(el, cs) {
    let node = el, style = cs === true ? null : cs;
    for (let depth = 0; depth < 32; depth++) {
      const only = node.firstChild;
      if (only && !only.nextSibling && only.nodeType === 3) {
        return plainStyle(node, style) ? only.data : null;
      }
      let child = null;
      for (let n = node.firstChild; n; n = n.nextSibling) {
        if (n.nodeType === 1) {
          if (child) return null;
          child = n;
        } else if (!blank(n)) return null;
      }
      if (!child || !PLAIN_TAGS.has(child.tagName) || child.namespaceURI !== "http://www.w3.org/1999/xhtml" ||
          rootOf(child) || !shownWithBox(child) || child.hasAttribute("hidden") || generates(child)) return null;
      // The shorthand is "visible" only when both directions are. The engine's own sheet clips none of
      // the plain tags.
      if (censusOf(child.ownerDocument).overflows) {
        style = styleOf(child);
        if (style.overflow !== "visible") return null;
      } else style = null;
      node = child;
    }
    return null;
  }

  // Whether a closed <details> holds the element outside its summary, which is all it shows.
  function inClosedDetails(el) {
    for (let d = el.closest("details:not([open])"); d; d = d.parentElement && d.parentElement.closest("details:not([open])")) {
      const summary = d.querySelector(":scope > summary");
      if (!summary || !summary.contains(el)) return true;
    }
    return false;
  }

  function isHidden(el, cs) {
    if (el.hasAttribute("hidden") || el.getAttribute("aria-hidden") === "true") return true;
    if (inClosedDetails(el)) return true;
    // An element with a box and visible has client rectangles, so only a closed dialog is left to rule out.
    if (!cs && shownWithBox(el)) return el.tagName === "DIALOG" && !el.open;
    const s = cs || styleOf(el);
    if (s.display === "none" || s.visibility === "hidden" || s.visibility === "collapse") return true;
    if (el.tagName === "DIALOG" && !el.open) return true;
    // Options of a drop-down list have no boxes of their own while it is closed.
    if ((el.tagName === "OPTION" || el.tagName === "OPTGROUP") && el.closest("select")) return false;
    return el.getClientRects().length === 0 && s.display !== "contents";
  }

  // A point of a frame's viewport in its parent's viewport.
  function mapOut(frame, x, y) {
    const r = frame.getBoundingClientRect();
    const sx = frame.offsetWidth ? r.width / frame.offsetWidth : 1;
    const sy = frame.offsetHeight ? r.height / frame.offsetHeight : 1;
    return [r.left + (frame.clientLeft + x) * sx, r.top + (frame.clientTop + y) * sy];
  }

  function inViewport(el) {
    const r = el.getBoundingClientRect();
    let left = r.left, top = r.top, right = r.right, bottom = r.bottom;
    let win = el.ownerDocument.defaultView;
    for (;;) {
      if (bottom <= 0 || right <= 0 || top >= win.innerHeight || left >= win.innerWidth) return false;
      const frame = frameOf(win);
      if (!frame) return true;
      [left, top] = mapOut(frame, left, top);
      [right, bottom] = mapOut(frame, right, bottom);
      win = frame.ownerDocument.defaultView;
    }
  }

  function focusedElement() {
    let el = document.activeElement;
    for (let i = 0; i < 32 && el; i++) {
      const shadow = rootOf(el);
      if (shadow && shadow.activeElement) { el = shadow.activeElement; continue; }
      if (el.tagName === "IFRAME" || el.tagName === "FRAME") {
        const doc = readableDocument(el);
        if (doc && doc.activeElement) { el = doc.activeElement; continue; }
      }
      break;
    }
    return el;
  }

  function textsOf(el, attr) {
    const value = el.getAttribute(attr);
    if (!value) return "";
    const ids = value.trim().split(/\s+/).filter(Boolean);
    if (!ids.length) return "";
    const root = el.getRootNode();
    return ids.map((id) => {
      const node = (root.getElementById && root.getElementById(id)) || el.ownerDocument.getElementById(id);
      return node ? node.innerText || node.textContent || "" : "";
    }).join(" ");
  }

  function nameOf(el, role, cs, bare) {
    let v;
    if (!bare) {
      if ((v = clip(el.getAttribute("aria-label"), 100))) return v;
      if ((v = clip(textsOf(el, "aria-labelledby"), 100))) return v;
    }
    const labels = labelsOf(el);
    if (labels && labels.length) {
      v = clip(Array.from(labels, (l) => l.innerText || l.textContent || "").join(" "), 100);
      if (v) return v;
    }
    const tag = el.tagName;
    if (tag === "IMG" && !bare && (v = clip(el.getAttribute("alt") || el.getAttribute("title"), 100))) return v;
    if (tag === "INPUT" && ["button", "submit", "reset"].includes((el.type || "").toLowerCase()) &&
        (v = clip(el.value, 100))) return v;
    // An image button is named by its alternative text, else its title; a submit without any is "Submit".
    if (tag === "INPUT" && (el.type || "").toLowerCase() === "image") {
      if (!bare && (v = clip(el.getAttribute("alt") || el.getAttribute("title"), 100))) return v;
      return "Submit";
    }
    if (tag === "IFRAME" && !bare && (v = clip(el.getAttribute("title") || el.getAttribute("name"), 100))) return v;
    if (NAMED_BY_HINT.has(role) && !bare &&
        (v = clip(el.getAttribute("placeholder") || el.getAttribute("title") || el.getAttribute("name"), 100))) return v;
    if (INTERACTIVE.has(role) || NAMED_BY_TEXT.has(role)) {
      // `cs` is the computed style, or true inside a snapshot that takes it only when needed here.
      const raw = cs && !rootOf(el) && !generates(el) ? plainText(el, cs) : null;
      let text = squeeze(raw !== null ? raw : renderedText(el));
      if (!text) text = squeeze(el.textContent);
      if (!text && !bare) text = squeeze(el.getAttribute("title"));
      return cut(text, role === "listitem" || role === "cell" ? 160 : 100);
    }
    return "";
  }

  function describe(el) {
    if (!el || el.nodeType !== 1) return "element";
    const role = roleOf(el);
    const name = nameOf(el, role);
    return (role || el.tagName.toLowerCase()) + (name ? " " + quote(name) : "");
  }

  function statesOf(el, role, focused, inert, bare) {
    const tag = el.tagName;
    let s = "";
    if (role === "heading") s += " [level=" + ((!bare && el.getAttribute("aria-level")) || HEADING_LEVELS.get(tag) || "2") + "]";
    if (CHECKABLE.has(role)) {
      const aria = bare ? null : el.getAttribute("aria-checked");
      if (aria !== null ? aria === "true" : el.checked === true) s += " [checked]";
    }
    if (isDisabled(el, inert, bare)) s += " [disabled]";
    if (isReadOnly(el, bare)) s += " [readonly]";
    const expanded = bare ? null : el.getAttribute("aria-expanded");
    if (expanded) s += expanded === "true" ? " [expanded]" : " [collapsed]";
    else if (tag === "SUMMARY" && el.parentElement && el.parentElement.tagName === "DETAILS") s += el.parentElement.open ? " [expanded]" : " [collapsed]";
    if ((!bare && el.getAttribute("aria-selected") === "true") || (tag === "OPTION" && el.selected)) s += " [selected]";
    if (el.required === true || (!bare && el.getAttribute("aria-required") === "true")) s += " [required]";
    if (el === focused) s += " [focused]";
    if (tag === "INPUT") s += " [type=" + el.type + "]";
    return s;
  }

  function valueSuffix(el, role) {
    if (isPassword(el)) return el.value ? ": [password]" : "";
    if (el.tagName === "SELECT") {
      let s = "";
      const selected = Array.from(el.selectedOptions || [], (o) => o.text.trim());
      if (selected.length) s += ": " + quote(clip(selected.join(", "), 80));
      const options = Array.from(el.options);
      let list = options.slice(0, 25).map((o) => clip(o.text, 40)).join(", ");
      if (options.length > 25) list += ", …" + (options.length - 25) + " more";
      return s + " options=[" + list + "]";
    }
    if (VALUE_ROLES.has(role) && "value" in el && typeof el.value === "string" && el.value !== "") {
      return ": " + quote(clip(el.value, 200));
    }
    if (role === "textbox" && el.isContentEditable) {
      const text = clip(el.innerText, 200);
      if (text) return ": " + quote(text);
    }
    return "";
  }

  function assignRef(el) {
    let ref = refOf.get(el);
    if (!ref) {
      ref = "e" + nextRef++;
      refOf.set(el, ref);
    }
    // A ref names one element for good, so an entry that is there holds this element; the entry goes when
    // the element leaves the document and comes back with it.
    if (!registry.has(ref)) registry.set(ref, new WeakRef(el));
    return ref;
  }

  function resolve(ref) {
    const key = String(ref);
    const held = registry.get(key);
    const el = held && held.deref();
    if (!el || !el.isConnected) throw new Error("No element with ref " + key + ". Take a new snapshot; the page may have changed.");
    return el;
  }

  function prune() {
    for (const [ref, held] of registry) {
      const el = held.deref();
      if (!el || !el.isConnected) registry.delete(ref);
    }
  }

  function lineOf(el, role, cs, focused, inert, bare) {
    const name = nameOf(el, role, cs, bare);
    let s = role + (name ? " " + quote(name) : "");
    if (INTERACTIVE.has(role) || role === "iframe") s += " [ref=" + assignRef(el) + "]";
    s += statesOf(el, role, focused, inert, bare);
    const href = role === "link" ? el.href : "";
    if (href && typeof href === "string" && !/^javascript:/i.test(href)) {
      s += " /url=" + clip(el.getAttribute("href"), 120);
      if (el.target === "_blank") s += " [opens new tab]";
    }
    s += valueSuffix(el, role);
    const description = bare ? "" : clip(textsOf(el, "aria-describedby"), 160);
    if (description) s += " /description=" + quote(description);
    return s;
  }

  // The dialog recorder lives in the page's world (it stands in for the page's own alert, confirm and
  // prompt): asked through the window for its list, which it writes into a detached element's text.
  const DIALOG_TYPES = new Set(["alert", "confirm", "prompt"]);
  function takeDialogs() {
    const carrier = document.createElement("span");
    let list = null;
    try {
      window.dispatchEvent(new MouseEvent("__quorvelDialogs", { relatedTarget: carrier }));
      list = JSON.parse(carrier.textContent || "[]");
    } catch (e) { return []; }
    if (!Array.isArray(list)) return [];
    return list.slice(0, 20).filter((d) => d && DIALOG_TYPES.has(d.type))
      .map((d) => ({ answer: d.type === "confirm" ? false : null, message: String(d.message || "").slice(0, 500), type: d.type }));
  }

  function designSummary() {
    const ruler = window.__quorvelRuler;
    if (!ruler || typeof ruler.run !== "function") return null;
    try {
      const s = ruler.run({ op: "summary" });
      if (!s || !(s.open || s.changes > 0)) return null;
      return { tool: "browser_design", units: "CSS px", coordinate_space: "viewport",
               open: s.open, picking: s.picking, selected: s.selected, changes: s.changes };
    } catch (e) { return null; }
  }

  function snapshot(options) {
    shownCache = new Map();
    styleCache = new Map();
    plainStyleCache = new Map();
    labelCache = new Map();
    censusCache = new Map();
    try { return takeSnapshot(options); } finally {
      shownCache = styleCache = plainStyleCache = labelCache = censusCache = lastCensus = null;
    }
  }

  function takeSnapshot(options) {
    const started = performance.now();
    const focused = focusedElement();
    prune();
    const asked = Number(options && options.maxChars);
    const limit = Math.min(400000, Math.max(2000, !asked || Number.isNaN(asked) ? 30000 : asked));
    const viewportOnly = !!(options && options.viewport);
    const seen = new Map();
    const visible = (el) => {
      let v = seen.get(el);
      if (v === undefined) seen.set(el, (v = inViewport(el)));
      return v;
    };
    const lines = [], depths = [], indents = [], containers = [];
    let chars = 0, truncated = false, visited = 0, interactive = 0, accessible = 0, unavailable = 0;
    const write = (depth, text, container) => {
      if (truncated) return;
      const line = (indents[depth] ??= "  ".repeat(depth) + "- ") + text;
      if (chars + line.length + 1 > limit) { truncated = true; return; }
      lines.push(line);
      depths.push(depth);
      containers.push(!!container);
      chars += line.length + 1;
    };
    // `inert`: the element or an ancestor in its own tree has the inert attribute; a shadow root or a frame's
    // document starts a tree of its own.
    // `controls`: only the controls of the subtree are written (the text of a paragraph or a heading is
    // already on its own line above them).
    const content = (el, depth, inert, controls) => {
      const shadow = rootOf(el);
      if (shadow) walk(shadow, depth, false, controls);
      if (el.tagName === "IFRAME") {
        const doc = readableDocument(el);
        if (doc && doc.body) { accessible++; walk(doc.body, depth, !!doc.body.closest("[inert]"), controls); } else unavailable++;
        return;
      }
      walk(el, depth, inert, controls);
    };
    // Text that a style sheet draws before or after the element's content.
    const generated = (el, which, depth) => {
      const text = clip(generatedText(el, which), 300);
      if (text && !(viewportOnly && !visible(el))) write(depth, "text: " + text);
    };
    const walk = (parent, depth, parentInert, controls) => {
      for (let node = parent.firstChild; node && !truncated; node = node.nextSibling) {
        if (node.nodeType === 3) {
          if (controls) continue;
          const text = clip(node.data, 300);
          if (text && !(viewportOnly && node.parentElement && !visible(node.parentElement))) write(depth, "text: " + text);
          continue;
        }
        if (node.nodeType !== 1 || NEVER_WALKED.has(node.tagName.toUpperCase())) continue;
        const el = node;
        visited++;
        const bare = !el.hasAttributes();
        if (!bare && (el.hasAttribute("hidden") || el.getAttribute("aria-hidden") === "true")) continue;
        // The computed style is taken only where a box and its visibility do not settle what is needed.
        const shown = shownOnce(el);
        const cs = shown ? true : styleOf(el);
        if (shown ? el.tagName === "DIALOG" && !el.open : isHidden(el, cs)) continue;
        const role = roleOf(el, shown ? null : cs, bare);
        const inert = parentInert || (!bare && el.hasAttribute("inert"));
        if (INTERACTIVE.has(role)) interactive++;
        if (controls && !INTERACTIVE.has(role)) {
          content(el, depth, inert, true);
          continue;
        }
        const pseudo = generates(el);
        if (role && (INTERACTIVE.has(role) || STRUCTURAL.has(role) || LISTED.has(role))) {
          if (viewportOnly && !STRUCTURAL.has(role) && !visible(el)) {
            if (!INTERACTIVE.has(role)) content(el, depth, inert, role === "paragraph" || role === "heading");
            continue;
          }
          // A paragraph is its text; the controls inside it follow one level deeper, with their refs.
          if (role === "paragraph") {
            const text = clip(renderedText(el), 400);
            if (text) write(depth, "text: " + text);
            content(el, text ? depth + 1 : depth, inert, true);
            continue;
          }
          const line = lineOf(el, role, cs, focused, inert, bare);
          // Controls, headings and images are one line each: their text is their name. A heading's
          // controls follow under it.
          if ((INTERACTIVE.has(role) && role !== "listbox") || role === "heading" || role === "img") {
            write(depth, line);
            if (role === "combobox") content(el, depth + 1, inert);
            else if (role === "heading") content(el, depth + 1, inert, true);
            continue;
          }
          write(depth, line + ":", true);
          if (pseudo) generated(el, "::before", depth + 1);
          content(el, depth + 1, inert);
          if (pseudo) generated(el, "::after", depth + 1);
          continue;
        }
        if (pseudo) generated(el, "::before", depth);
        content(el, depth, inert);
        if (pseudo) generated(el, "::after", depth);
      }
    };
    if (document.body) walk(document.body, 0, !!document.body.closest("[inert]"));
    // Containers with nothing written under them go.
    // Only containers go, and only those left empty; a container of empty containers is empty too.
    const keep = new Array(lines.length);
    for (let i = lines.length - 1, next = -1; i >= 0; i--) {
      keep[i] = !containers[i] || (next >= 0 && depths[next] > depths[i]);
      if (keep[i]) next = i;
    }
    const kept = lines.filter((line, i) => keep[i]);
    const f = focused && focused !== document.body && focused !== document.documentElement ? focused : null;
    let focusedInfo = null;
    if (f) {
      const role = roleOf(f);
      const password = isPassword(f);
      const offset = (key) => { try { return typeof f[key] === "number" ? f[key] : null; } catch (e) { return null; } };
      focusedInfo = { ref: refOf.get(f) || null, role: role || null, name: nameOf(f, role), input_type: f.tagName === "INPUT" ? f.type : null,
                      editable: isEditable(f), readonly: isReadOnly(f), disabled: isDisabled(f), password,
                      selection_start: password ? null : offset("selectionStart"), selection_end: password ? null : offset("selectionEnd") };
    }
    const context = {
      viewport: { width: window.innerWidth, height: window.innerHeight, scroll_x: window.scrollX, scroll_y: window.scrollY,
                  device_pixel_ratio: window.devicePixelRatio },
      ready_state: document.readyState,
      language: document.documentElement && document.documentElement.lang ? document.documentElement.lang : null,
      frames: { accessible, unavailable },
      focused: focusedInfo,
      stats: { elements_visited: visited, interactive_elements: interactive, chars,
               elapsed_ms: Math.round((performance.now() - started) * 100) / 100 },
    };
    const design = designSummary();
    if (design) context.design = design;
    return { document_id: documentId, url: location.href, title: document.title,
             snapshot: kept.join("\n"), context, truncated, dialogs: takeDialogs() };
  }

  // Whether the thing at the point is the target, inside it, or the host of a shadow root it lies in.
  const within = (node, target) => {
    for (let n = node; n; n = n.parentNode || (n.nodeType === 11 ? n.host : null)) if (n === target) return true;
    return false;
  };
  function coveredBy(target, doc, x, y) {
    const top = doc.elementFromPoint(x, y);
    if (!top) return "outside the viewport";
    const shadow = rootOf(top);
    if (!within(top, target) && !(shadow && within(target, shadow))) return describe(top);
    const root = target.getRootNode();
    if (root.nodeType === 11 && typeof root.elementFromPoint === "function") {
      const inner = root.elementFromPoint(x, y);
      if (inner && !within(inner, target) && !within(target, inner)) return describe(inner);
    }
    return null;
  }

  function prepare(ref, hitTest, typing) {
    const el = resolve(ref);
    const label = () => describe(el) + " [ref=" + String(ref) + "]";
    if (isHidden(el)) throw new Error(label() + " is not visible.");
    if (isDisabled(el)) throw new Error(label() + " is disabled.");
    if (typing && !isEditable(el)) throw new Error(label() + " is not a text field.");
    if (typing && isReadOnly(el)) throw new Error(label() + " is read-only.");
    const frames = [];
    for (let win = el.ownerDocument.defaultView, frame; (frame = frameOf(win)); win = frame.ownerDocument.defaultView) frames.push(frame);
    const centre = { block: "center", inline: "center", behavior: "instant" };
    for (const frame of frames) frame.scrollIntoView(centre);
    el.scrollIntoView(centre);
    const win = el.ownerDocument.defaultView;
    let rect = null;
    for (const r of el.getClientRects()) {
      if (r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < win.innerHeight && r.left < win.innerWidth) { rect = r; break; }
    }
    // No part of it in the viewport, even after the scroll, or a pixel at most: it is kept off the screen
    // (a skip link is, until it has the focus).
    const offscreen = !rect || (rect.width <= 1 && rect.height <= 1);
    if (!rect) rect = el.getBoundingClientRect();
    const lx = (Math.max(0, rect.left) + Math.min(win.innerWidth, rect.right)) / 2;
    const ly = (Math.max(0, rect.top) + Math.min(win.innerHeight, rect.bottom)) / 2;
    let covered = hitTest && !offscreen ? coveredBy(el, el.ownerDocument, lx, ly) : null;
    let x = lx, y = ly;
    for (const frame of frames) {
      [x, y] = mapOut(frame, x, y);
      if (hitTest && !offscreen && covered === null) covered = coveredBy(frame, frame.ownerDocument, x, y);
    }
    return { el, x, y, lx, ly, frames, covered, offscreen: hitTest && offscreen, password: isPassword(el) };
  }

  function fire(el, type, fields) {
    const w = el.ownerDocument.defaultView;
    const init = Object.assign({ bubbles: true, cancelable: true, composed: true }, fields || {});
    let Kind = w.Event;
    if (type.startsWith("key")) Kind = w.KeyboardEvent;
    else if (type.startsWith("pointer")) Kind = w.PointerEvent || w.MouseEvent;
    else if (type.startsWith("mouse") || type === "click") Kind = w.MouseEvent;
    return el.dispatchEvent(new Kind(type, init));
  }

  function setValue(el, value) {
    const w = el.ownerDocument.defaultView;
    const proto = el.tagName === "TEXTAREA" ? w.HTMLTextAreaElement.prototype
      : el.tagName === "SELECT" ? w.HTMLSelectElement.prototype : w.HTMLInputElement.prototype;
    const property = Object.getOwnPropertyDescriptor(proto, "value");
    if (property && property.set) property.set.call(el, value);
    else el.value = value;
    fire(el, "input");
    fire(el, "change");
  }

  // Key names the press understands: named keys, one character, and either with modifiers ("Control+a",
  // "Shift+Tab"). Anything else is refused before any event is fired.
  const NAMED_KEYS = new Set(["Enter", "Tab", "Escape", "Backspace", "Delete", "Space", "ArrowUp", "ArrowDown",
    "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown", "Insert", "F1", "F2", "F3", "F4", "F5", "F6",
    "F7", "F8", "F9", "F10", "F11", "F12"]);
  const MODIFIERS = { Control: "ctrlKey", Shift: "shiftKey", Alt: "altKey", Meta: "metaKey" };
  function parseKey(given) {
    const text = String(given);
    const refuse = () => new Error("Unknown key " + quote(text) + ". Use a key name (Enter, Tab, Escape, Backspace, Delete, " +
      "Space, ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Home, End, PageUp, PageDown, Insert, F1 to F12), one character, " +
      "or either after modifiers such as Control+a or Shift+Tab (Control, Shift, Alt, Meta).");
    const parts = text.length > 1 && text.endsWith("++") ? text.slice(0, -2).split("+").concat("+")
      : text === "+" ? ["+"] : text.split("+");
    const last = parts.pop();
    const modifiers = { ctrlKey: false, shiftKey: false, altKey: false, metaKey: false };
    for (const part of parts) {
      const flag = MODIFIERS[part];
      if (!flag || modifiers[flag]) throw refuse();
      modifiers[flag] = true;
    }
    if (NAMED_KEYS.has(last)) {
      if (last === "Space") return { key: " ", code: "Space", printable: true, modifiers };
      return { key: last, code: last, printable: false, modifiers };
    }
    if (last && [...last].length === 1 && !/[\u0000-\u001f\u007f]/.test(last)) {
      const key = modifiers.shiftKey && last.toUpperCase() !== last ? last.toUpperCase() : last;
      return { key, code: last === " " ? "Space" : "Key" + last.toUpperCase(), printable: true, modifiers };
    }
    throw refuse();
  }
  // Whether a submit that `act` caused went on, or a link it clicked was followed; false when a handler
  // cancelled it or nothing was submitted. `act` answers whether it started a navigation of its own.
  function watchSubmit(act) {
    let submit = null;
    const seen = (event) => { if (submit === null) submit = event; };
    window.addEventListener("submit", seen, true);
    let started = false;
    try { started = act(); } finally { window.removeEventListener("submit", seen, true); }
    if (submit !== null) return !submit.defaultPrevented && submit.target && submit.target.ownerDocument === document;
    return started === true;
  }
  // The element's activation: its click, which runs the default action; true when a link was followed.
  function clickDefault(el) {
    let click = null;
    const seen = (event) => { if (event.type === "click" && click === null) click = event; };
    window.addEventListener("click", seen, true);
    const follows = mayNavigate(el) && !el.form;
    try { el.click(); } finally { window.removeEventListener("click", seen, true); }
    return follows && !(click && click.defaultPrevented);
  }
  const activatesOnSpace = (el) => {
    const tag = el.tagName, type = (el.type || "").toLowerCase();
    return tag === "BUTTON" || tag === "SUMMARY" ||
      (tag === "INPUT" && ["checkbox", "radio", "button", "submit", "reset", "image", "file"].includes(type)) ||
      ["button", "checkbox", "switch", "radio", "menuitem", "tab", "option"].includes((el.getAttribute && el.getAttribute("role")) || "");
  };
  const typesText = (el) => (isEditable(el) || (el.tagName === "INPUT" && EDITABLE_TYPES.has((el.type || "").toLowerCase()))) &&
    !isReadOnly(el) && !isDisabled(el);
  function tabbables() {
    const list = [];
    const FOCUSABLE = "a[href],area[href],button,input,select,textarea,iframe,summary,[tabindex],[contenteditable]";
    for (const el of document.querySelectorAll(FOCUSABLE)) {
      if (el.tabIndex < 0 || isDisabled(el) || isHidden(el) || (el.tagName === "INPUT" && el.type === "hidden")) continue;
      if (el.getAttribute("contenteditable") === "false") continue;
      list.push(el);
    }
    // Positive tab indexes first, in their order; then the rest in document order.
    return list.map((el, i) => [el, i]).sort((a, b) => {
      const ta = a[0].tabIndex, tb = b[0].tabIndex;
      if (ta > 0 && tb > 0 && ta !== tb) return ta - tb;
      if ((ta > 0) !== (tb > 0)) return ta > 0 ? -1 : 1;
      return a[1] - b[1];
    }).map((p) => p[0]);
  }
  function moveFocus(from, back) {
    const list = tabbables();
    if (!list.length) return;
    const at = list.indexOf(from);
    const next = at < 0 ? (back ? list[list.length - 1] : list[0]) : list[(at + (back ? -1 : 1) + list.length) % list.length];
    next.focus();
    if (typeof next.select === "function" && next.tagName === "INPUT" && EDITABLE_TYPES.has((next.type || "").toLowerCase())) {
      try { next.select(); } catch (e) { /* a field without selection */ }
    }
  }
  function stepSelect(el, by) {
    const options = Array.from(el.options).filter((o) => !o.disabled && !(o.parentElement && o.parentElement.tagName === "OPTGROUP" && o.parentElement.disabled));
    if (!options.length) return;
    const at = options.indexOf(el.options[el.selectedIndex]);
    const next = options[Math.max(0, Math.min(options.length - 1, at < 0 ? 0 : at + by))];
    if (next === el.options[el.selectedIndex]) return;
    next.selected = true;
    fire(el, "input");
    fire(el, "change");
  }
  function stepRadio(el, by) {
    const group = el.name ? Array.from((el.form || el.ownerDocument).querySelectorAll("input[type=radio]"))
      .filter((r) => r.name === el.name && !r.disabled && !isHidden(r)) : [el];
    const at = group.indexOf(el);
    const next = group[(at + by + group.length) % group.length];
    if (!next) return;
    next.focus();
    if (!next.checked) next.click();
  }
  const scrollPage = (dx, dy) => { (document.scrollingElement || document.documentElement).scrollBy({ left: dx, top: dy, behavior: "instant" }); };
  function caretTo(el, where) {
    try {
      const n = el.value.length;
      const start = el.selectionStart, end = el.selectionEnd;
      const to = where === "home" ? 0 : where === "end" ? n : where === "left" ? (start !== end ? start : Math.max(0, start - 1))
        : (start !== end ? end : Math.min(n, end + 1));
      el.setSelectionRange(to, to);
    } catch (e) { /* a field without a caret of its own */ }
  }
  // The browser's own action for a key that reached the page uncancelled; true when it submitted a form
  // or followed a link by itself (a submit goes through `watchSubmit`).
  function keyDefault(target, parsed, plain, typed) {
    const { key, modifiers } = parsed;
    const doc = target.ownerDocument;
    const tag = target.tagName;
    const field = target !== doc.body && typesText(target);
    const textField = tag === "INPUT" || tag === "TEXTAREA";
    if ((modifiers.ctrlKey || modifiers.metaKey) && !modifiers.altKey && (key === "a" || key === "A")) {
      if (field) selectAllIn(target);
      else doc.defaultView.getSelection().selectAllChildren(doc.body || doc.documentElement);
      return false;
    }
    if (!plain) return false;
    switch (key) {
      case "Tab": moveFocus(target === doc.body ? null : target, modifiers.shiftKey); return false;
      case "Enter":
        if (tag === "INPUT" && target.form) {
          if (typeof target.form.requestSubmit === "function") target.form.requestSubmit();
          else { target.form.submit(); return true; }
          return false;
        }
        if (tag === "TEXTAREA" || (target.isContentEditable && field)) {
          if (field) doc.execCommand(tag === "TEXTAREA" ? "insertText" : "insertLineBreak", false, "\n");
          return false;
        }
        if (target.closest && (target.closest("a[href]") || tag === "BUTTON" || tag === "SUMMARY" ||
            (tag === "INPUT" && ["button", "submit", "reset", "image"].includes((target.type || "").toLowerCase())))) {
          return clickDefault(target);
        }
        return false;
      case "Backspace": if (field) doc.execCommand("delete", false); return false;
      case "Delete": if (field) doc.execCommand("forwardDelete", false); return false;
      case "Escape": {
        const dialog = target.closest && target.closest("dialog[open]");
        if (dialog && fire(dialog, "cancel")) dialog.close();
        return false;
      }
      case "ArrowDown": case "ArrowUp": case "ArrowLeft": case "ArrowRight": {
        const by = key === "ArrowDown" || key === "ArrowRight" ? 1 : -1;
        if (tag === "SELECT" && !target.multiple) stepSelect(target, by);
        else if (tag === "INPUT" && target.type === "radio") stepRadio(target, by);
        else if (textField && field && (key === "ArrowLeft" || key === "ArrowRight")) caretTo(target, key === "ArrowLeft" ? "left" : "right");
        else if (!field) scrollPage(key === "ArrowLeft" || key === "ArrowRight" ? by * 40 : 0, key === "ArrowUp" || key === "ArrowDown" ? by * 40 : 0);
        return false;
      }
      case "Home": case "End":
        if (textField && field) caretTo(target, key === "Home" ? "home" : "end");
        else if (!field) scrollPage(0, key === "Home" ? -1e9 : 1e9);
        return false;
      case "PageUp": case "PageDown":
        if (!field) scrollPage(0, (key === "PageUp" ? -1 : 1) * window.innerHeight * 0.875);
        return false;
      default: break;
    }
    if (parsed.printable && typed) {
      if (field) doc.execCommand("insertText", false, key);
      else if (key === " " && !activatesOnSpace(target)) scrollPage(0, (modifiers.shiftKey ? -1 : 1) * window.innerHeight * 0.875);
    }
    return false;
  }

  function mayNavigate(el) {
    if (el.ownerDocument !== document) return false;
    const link = el.closest("a[href]");
    if (link && !link.hasAttribute("download") && link.target !== "_blank") {
      try {
        const to = new URL(link.href, location.href);
        if (to.protocol !== "http:" && to.protocol !== "https:") return false;
        const here = new URL(location.href);
        return to.origin !== here.origin || to.pathname !== here.pathname || to.search !== here.search;
      } catch (e) { return false; }
    }
    if (!el.form) return false;
    const type = (el.getAttribute("type") || "").toLowerCase();
    return (el.tagName === "BUTTON" && el.type === "submit") || (el.tagName === "INPUT" && (type === "submit" || type === "image"));
  }
  const mayOpenTab = (el) => {
    const link = el.closest("a[href]");
    return !!link && link.target === "_blank" && !link.hasAttribute("download");
  };
  const maySubmit = (el) => el.ownerDocument === document && el.tagName === "INPUT" && !!el.form;

  // Where the agent acted, for the cursor the window draws over the page (the page holds none of it):
  // the answer's "cursor" record, which the browser takes out before the answer goes on.
  function withCursor(answer, p, pulse, kind) {
    answer.cursor = { x: p.x, y: p.y, viewport_width: window.innerWidth, viewport_height: window.innerHeight,
                      pulse: !!pulse, text: kind === "text" };
    return answer;
  }

  // Why a press at the element's point would not reach it, or null.
  function pressRefusal(p) {
    if (p.offscreen) {
      return "The element lies outside the page's visible area, where no press reaches it (a link shown only while it " +
        "has the focus, as a skip link is, lies there). Reach it with Tab, or take a new snapshot.";
    }
    if (p.covered === "outside the viewport") {
      return "The element's point lies outside the viewport, where no press reaches it. Scroll it into view, then take a new snapshot.";
    }
    if (p.covered !== null) return "The element is covered by " + p.covered + ". Close or scroll past it, then take a new snapshot.";
    return null;
  }

  function selectAllIn(el) {
    if (typeof el.select === "function") { el.select(); return; }
    const doc = el.ownerDocument;
    const range = doc.createRange();
    range.selectNodeContents(el);
    const selection = doc.defaultView.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }

  const hasRef = (ref) => { try { return !isHidden(resolve(ref)); } catch (e) { return false; } };

  // What a real click did: the first trusted release and click after `armClick`, the element under the
  // pointer at the release, and whether the click's link or form went on. Read once with `takeClick`.
  // Armed for a ref, it also keeps the element's point, so that `pressCheck` can tell, once the pointer
  // has arrived there, whether the element is still what lies under it; and it judges the press itself:
  // a trusted press, release or click whose target is not the element (the page put another one there
  // after the check) is stopped before the page's own handlers see it, with all that follows it, and
  // `takeClick` names what was there.
  let armed = null;
  const PRESS_EVENTS = ["pointerdown", "mousedown", "pointerup", "mouseup", "click", "auxclick", "dblclick", "contextmenu"];
  // The element a pointer event hit, looked for into the shadow roots that its path hides from this world.
  const hitOf = (event) => {
    let hit = event.composedPath()[0] || event.target;
    for (let i = 0; i < 32 && hit && hit.nodeType === 1; i++) {
      const shadow = rootOf(hit);
      const inner = shadow && typeof shadow.elementFromPoint === "function" ? shadow.elementFromPoint(event.clientX, event.clientY) : null;
      if (!inner || inner === hit || !within(inner, hit)) break;
      hit = inner;
    }
    return hit;
  };
  let refusedPress = null;
  const PRESS_DRAIN_MS = 5000;
  function armClick(ref) {
    if (armed) armed.stop();
    if (refusedPress) refusedPress.stop();
    refusedPress = null;
    const at = ref === undefined ? null : prepare(ref, true, false);
    const record = { up: null, click: null, submit: null, at, arrived: false, waiter: null, refused: null };
    const onUp = (event) => { if (event.isTrusted && record.up === null) record.up = event.composedPath()[0] || event.target; };
    const onClick = (event) => { if (event.isTrusted && record.click === null) record.click = event; };
    const onSubmit = (event) => { if (record.click !== null && record.submit === null) record.submit = event; };
    const onMove = (event) => {
      if (!event.isTrusted || record.arrived) return;
      record.arrived = true;
      if (record.waiter) record.waiter();
    };
    // Until the click has gone to the element: after it, what its default action fires (a label's click
    // on its control) is the page's.
    const guard = (event) => {
      if (!event.isTrusted || !record.at || record.click !== null) return;
      if (record.refused === null) {
        const hit = hitOf(event);
        if (hit && within(hit, record.at.el)) return;
        record.refused = hit && hit.nodeType === 1 ? describe(controlOf(hit)) : "nothing";
      }
      if (event.type === "mouseup" && record.up === null) record.up = event.composedPath()[0] || event.target;
      event.preventDefault();
      event.stopImmediatePropagation();
      // The click comes in the release's task, right after it: the press is over.
      if (event.type === "click" && refusedPress === record) { record.stop(); refusedPress = null; }
    };
    const wins = new Set([window]);
    if (at && at.el.ownerDocument.defaultView) wins.add(at.el.ownerDocument.defaultView);
    for (const frame of at ? at.frames : []) if (frame.ownerDocument.defaultView) wins.add(frame.ownerDocument.defaultView);
    const moves = ["pointerover", "mouseover", "pointermove", "mousemove"];
    for (const w of wins) for (const type of PRESS_EVENTS) w.addEventListener(type, guard, true);
    window.addEventListener("mouseup", onUp, true);
    window.addEventListener("click", onClick, true);
    window.addEventListener("submit", onSubmit, true);
    for (const w of wins) for (const type of moves) w.addEventListener(type, onMove, true);
    record.stop = () => {
      for (const w of wins) for (const type of PRESS_EVENTS) w.removeEventListener(type, guard, true);
      window.removeEventListener("mouseup", onUp, true);
      window.removeEventListener("click", onClick, true);
      window.removeEventListener("submit", onSubmit, true);
      for (const w of wins) for (const type of moves) w.removeEventListener(type, onMove, true);
    };
    armed = record;
  }
  // What lies at the armed element's point now, once the pointer has arrived (`moved`: it came from
  // elsewhere, so the page sees it come, at most `limit` ms after the call) and the page's own handlers of
  // its arrival have run: {ok: true} for the element or a part of it, else {ok: false, there}.
  function pressCheck(moved, limit) {
    const record = armed;
    // No watch: the tab holds another document than the one the point was taken in.
    if (!record) return { ok: false, there: "another page" };
    if (!record.at) return { ok: true };
    const judge = () => {
      const { el, frames, lx, ly } = record.at;
      let covered = isHidden(el) ? "nothing of it" : coveredBy(el, el.ownerDocument, lx, ly);
      let x = lx, y = ly;
      for (const frame of frames) {
        [x, y] = mapOut(frame, x, y);
        if (covered === null) covered = coveredBy(frame, frame.ownerDocument, x, y);
      }
      return covered === null ? { ok: true } : { ok: false, there: covered };
    };
    return new Promise((resolve) => {
      let timer = 0;
      // After the handlers of the arrival's events, which run after this world's capturing listener.
      const done = () => { clearTimeout(timer); record.waiter = null; setTimeout(() => resolve(judge()), 0); };
      if (!moved || record.arrived) return done();
      record.waiter = done;
      timer = setTimeout(done, Math.max(0, Number(limit) || 0));
    });
  }
  // The control that holds a node: the nearest ancestor, across shadow roots, with an interactive role.
  function controlOf(node) {
    for (let n = node; n; n = n.parentNode || (n.nodeType === 11 ? n.host : null)) {
      if (n.nodeType === 1 && INTERACTIVE.has(roleOf(n))) return n;
    }
    return node && node.nodeType === 1 ? node : null;
  }
  function takeClick() {
    const record = armed;
    // No watch here: the click took the tab to another document, which was never armed.
    if (!record) return { released: false, armed: false };
    if (record.refused !== null) {
      // The rest of a refused press is stopped too, until its release has come or surely never will.
      armed = null;
      if (record.up === null) {
        refusedPress = record;
        setTimeout(() => { record.stop(); if (refusedPress === record) refusedPress = null; }, PRESS_DRAIN_MS);
      } else {
        record.stop();
      }
      return { released: true, refused: record.refused };
    }
    if (record.up === null) return { released: false };
    const clicked = record.click;
    // The click event's task has run by now: its default action, a submit among it, is done.
    record.stop();
    armed = null;
    const target = controlOf(record.up);
    const on = clicked ? controlOf(clicked.composedPath()[0] || clicked.target) : null;
    const prevented = !clicked || clicked.defaultPrevented;
    let navigates = false, opens = false;
    if (on && !prevented) {
      opens = mayOpenTab(on);
      navigates = on.form && !on.closest("a[href]") ? (record.submit !== null && !record.submit.defaultPrevented && mayNavigate(on))
        : mayNavigate(on);
    }
    return { released: true, clicked: clicked !== null, target: target ? describe(target) : "element",
             may_navigate: navigates, may_open_tab: opens };
  }

  // What trusted keys did: the key releases seen after `armKeys` (in the page and in every frame of it this
  // world can reach), and whether a submit or a link they set off went on. `awaitKeys` answers once the page
  // has seen `releases` of them and has run its handlers of the last one (or when none came for `limit` ms);
  // `last` ends the watch. `armKeys` with a key name also reads it as the press does, refusing what the
  // press refuses. Armed for a `field`, keys type only there: once the focus has left it (a handler moved
  // it, within the document, into a frame or a shadow root) or it has become a password field that may not
  // be typed into, no key of ours types anywhere and the watch answers where the focus went.
  let keysArmed = null;
  const KEYS_DRAIN_MS = 5000;
  // The windows of a document's frames that this world can reach, the document's own first.
  const reachableWindows = (win, into) => {
    if (!win || into.has(win) || into.size >= 64) return into;
    into.add(win);
    try {
      for (const frame of win.document.querySelectorAll("iframe,frame")) {
        if (readableDocument(frame)) reachableWindows(frame.contentWindow, into);
      }
    } catch (e) { /* a window gone */ }
    return into;
  };
  function armKeys(key, field, sensitive) {
    const parsed = key === undefined || key === null ? null : parseKey(key);
    if (keysArmed) keysArmed.stop();
    const record = { ups: 0, click: null, submit: null, waiter: null, field: field || null, moved: null, password: false,
                     sensitive: sensitive !== false };
    // Whether the field still takes the keys: the focus in it, and no password field it may not type into.
    record.check = () => {
      if (record.field === null || record.moved !== null || record.password) return !record.password && record.moved === null;
      if (!record.sensitive && isPassword(record.field)) { record.password = true; return false; }
      const now = focusedElement();
      if (now === record.field) return true;
      record.moved = describe(now || document.body);
      return false;
    };
    const onUp = (event) => {
      if (!event.isTrusted) return;
      record.ups++;
      if (record.waiter) record.waiter();
    };
    const guard = (event) => {
      if (!event.isTrusted) return;
      if (record.blocked) return event.preventDefault();
      if (record.field === null) return;
      const was = record.moved === null && !record.password;
      if (record.check()) return;
      if (was && record.waiter) record.waiter();
      event.preventDefault();
    };
    // A field that loses the focus to a frame this world cannot reach sees it go, though no key of
    // that frame's comes here.
    const onBlur = () => { if (record.field !== null && record.waiter) queueMicrotask(() => { if (!record.check() && record.waiter) record.waiter(); }); };
    const onClick = (event) => { if (event.isTrusted && record.click === null) record.click = event; };
    const onSubmit = (event) => { if (record.submit === null) record.submit = event; };
    const focused = focusedElement();
    const wins = reachableWindows(window, new Set());
    if (focused && focused.ownerDocument.defaultView) wins.add(focused.ownerDocument.defaultView);
    const guarded = ["keydown", "keypress", "beforeinput"];
    for (const w of wins) {
      w.addEventListener("keyup", onUp, true);
      w.addEventListener("click", onClick, true);
      w.addEventListener("submit", onSubmit, true);
      for (const type of guarded) w.addEventListener(type, guard, true);
    }
    if (record.field) record.field.addEventListener("blur", onBlur);
    record.stop = () => {
      for (const w of wins) {
        w.removeEventListener("keyup", onUp, true);
        w.removeEventListener("click", onClick, true);
        w.removeEventListener("submit", onSubmit, true);
        for (const type of guarded) w.removeEventListener(type, guard, true);
      }
      if (record.field) record.field.removeEventListener("blur", onBlur);
    };
    keysArmed = record;
    if (!parsed) return {};
    const m = parsed.modifiers;
    const named = parsed.printable && parsed.key !== " " ? null : parsed.code;
    return { named, char: named ? null : parsed.key, ctrl: m.ctrlKey, shift: m.shiftKey, alt: m.altKey, meta: m.metaKey };
  }
  // `checkFocus` false: the focus may leave the field with these keys (an Enter that submits).
  function awaitKeys(releases, limit, last, checkFocus) {
    const record = keysArmed;
    // No watch: the keys took the tab to another document, which was never armed.
    if (!record) return { unarmed: true, ups: 0, complete: false, may_navigate: true };
    const check = () => (checkFocus === false && record.moved === null && !record.password) || record.check();
    if (record.ups >= releases || record.moved !== null || record.password) {
      // Judged after the page's handlers of the release, which may move the focus.
      return new Promise((resolve) => setTimeout(() => resolve(takeKeys(last, record.ups >= releases && check())), 0));
    }
    return new Promise((resolve) => {
      let timer = 0;
      const done = () => {
        clearTimeout(timer);
        record.waiter = null;
        // After the release's own handlers and default action (an Enter's submit among them).
        setTimeout(() => resolve(takeKeys(last, record.ups >= releases && check())), 0);
      };
      // A busy machine takes long over many keys: the wait ends when they stop coming, not at a total.
      const wait = () => { clearTimeout(timer); timer = setTimeout(done, Math.max(0, Number(limit) || 0)); };
      wait();
      record.waiter = () => { if (record.moved !== null || record.password || record.ups >= releases) done(); else wait(); };
    });
  }
  function takeKeys(last, complete) {
    const record = keysArmed;
    if (!record) return { ups: 0, may_navigate: false, complete: !!complete };
    let navigates = false;
    if (record.submit !== null) {
      navigates = !record.submit.defaultPrevented && record.submit.target && record.submit.target.ownerDocument === document;
    } else if (record.click !== null && !record.click.defaultPrevented) {
      const on = controlOf(record.click.composedPath()[0] || record.click.target);
      navigates = !!on && !on.form && mayNavigate(on);
    }
    const moved = record.moved;
    if (last && complete) {
      record.stop();
      keysArmed = null;
    } else if (!complete) {
      // The call ends here: keys of it still on their way type nothing, until surely none is left.
      record.blocked = true;
      setTimeout(() => { if (keysArmed === record) { record.stop(); keysArmed = null; } }, KEYS_DRAIN_MS);
    }
    const out = { ups: record.ups, complete: !!complete, may_navigate: navigates, target: describe(focusedElement() || document.body) };
    if (record.password) Object.assign(out, { password: true, field: describe(record.field) });
    else if (moved !== null) Object.assign(out, { moved, field: record.field ? describe(record.field) : null });
    return out;
  }

  const api = {
    snapshot,
    text(max) {
      const asked = Number(max);
      const limit = Math.min(400000, Math.max(1000, !asked || Number.isNaN(asked) ? 40000 : asked));
      const text = bodyText();
      if (text.length > limit) return { url: location.href, title: document.title, text: text.slice(0, limit) + "\n…[truncated]", truncated: true };
      return { url: location.href, title: document.title, text, truncated: false };
    },
    locate(ref) {
      const p = prepare(ref, true, false);
      return { x: p.x, y: p.y, viewport_width: window.innerWidth, viewport_height: window.innerHeight, refusal: pressRefusal(p),
               password: p.password, target: describe(p.el), may_navigate: mayNavigate(p.el), may_open_tab: mayOpenTab(p.el) };
    },
    click(ref) {
      const p = prepare(ref, true, false);
      if (pressRefusal(p) !== null) throw new Error(pressRefusal(p));
      const navigates = mayNavigate(p.el), opens = mayOpenTab(p.el);
      const at = { clientX: p.lx, clientY: p.ly, button: 0 };
      for (const type of ["pointerover", "mouseover", "pointerdown", "mousedown"]) fire(p.el, type, at);
      if (typeof p.el.focus === "function") p.el.focus();
      for (const type of ["pointerup", "mouseup"]) fire(p.el, type, at);
      // A handler that cancels the click keeps the link or the form where it is: nothing may navigate then.
      // A submit counts only when its own handlers let it go on.
      let click = null;
      const seen = (event) => { if (event.type === "click" && click === null) click = event; };
      window.addEventListener("click", seen, true);
      let submitted = false;
      try {
        submitted = watchSubmit(() => {
          if (typeof p.el.click === "function") p.el.click();
          else fire(p.el, "click", at);
          return navigates && !p.el.form;
        });
      } finally { window.removeEventListener("click", seen, true); }
      const cancelled = click !== null && click.defaultPrevented;
      return withCursor({ target: describe(p.el), may_navigate: navigates && !cancelled && submitted, may_open_tab: opens && !cancelled }, p, true);
    },
    hover(ref) {
      const p = prepare(ref, true, false);
      if (pressRefusal(p) !== null) throw new Error(pressRefusal(p));
      const at = { clientX: p.lx, clientY: p.ly };
      for (const type of ["pointerover", "mouseover", "pointerenter", "mouseenter", "pointermove", "mousemove"]) fire(p.el, type, at);
      return withCursor({ x: p.x, y: p.y, target: describe(p.el) }, p, false);
    },
    select(ref, values) {
      const p = prepare(ref, false, false);
      const el = p.el;
      if (el.tagName !== "SELECT") throw new Error(describe(el) + " [ref=" + String(ref) + "] is not a <select>.");
      const wanted = (Array.isArray(values) ? values : [values]).map((v) => String(v));
      const options = Array.from(el.options);
      const matching = (v) => options.filter((o) => o.value === v || o.text.trim() === v);
      if (!wanted.length || wanted.some((v) => !matching(v).length)) {
        throw new Error("No option matches " + wanted.join(", ") + ". Options: " +
                        options.slice(0, 20).map((o) => quote(o.text.trim())).join(", "));
      }
      const chosen = new Set();
      for (const v of wanted) for (const o of matching(v)) chosen.add(o);
      if (!el.multiple && chosen.size !== 1) throw new Error("This select allows only one option. Choose one value or label.");
      for (const o of chosen) {
        if (o.disabled || (o.parentElement && o.parentElement.tagName === "OPTGROUP" && o.parentElement.disabled)) {
          throw new Error("That option is disabled. Choose an enabled option.");
        }
      }
      for (const o of options) o.selected = chosen.has(o);
      fire(el, "input");
      fire(el, "change");
      return withCursor({ target: describe(el), selected: Array.from(el.selectedOptions, (o) => o.text.trim()) }, p, true);
    },
    focus(ref, selectAll, sensitive, arm) {
      const p = prepare(ref, false, true);
      if (sensitive === false && p.password) throw new Error("Password fields are off limits unless --allow-sensitive is enabled.");
      p.el.focus();
      if (focusedElement() !== p.el) throw new Error("The field could not receive focus. Take a new snapshot and try again.");
      if (selectAll) selectAllIn(p.el);
      if (arm) armKeys(undefined, p.el, sensitive);
      return withCursor({ x: p.x, y: p.y, password: p.password, target: describe(p.el), may_submit: maySubmit(p.el),
                          multiline: p.el.tagName === "TEXTAREA" || !!p.el.isContentEditable }, p, false, "text");
    },
    type(ref, text, clear, sensitive) {
      const p = prepare(ref, false, true);
      if (p.password && !sensitive) throw new Error("Password fields are off limits unless --allow-sensitive is enabled.");
      p.el.focus();
      const value = String(text);
      if (p.el.isContentEditable) {
        if (clear) selectAllIn(p.el);
        // Nothing to insert: only a cleared field loses its selected content; a plain delete would take
        // the character before the caret.
        if (value !== "") p.el.ownerDocument.execCommand("insertText", false, value);
        else if (clear) p.el.ownerDocument.execCommand("delete", false);
      } else {
        setValue(p.el, clear ? value : p.el.value + value);
      }
      return withCursor({ target: describe(p.el), password: p.password, may_submit: maySubmit(p.el) }, p, false, "text");
    },
    press(key) {
      const parsed = parseKey(key);
      const target = focusedElement() || document.body;
      const fields = Object.assign({ key: parsed.key, code: parsed.code }, parsed.modifiers);
      const { modifiers } = parsed;
      const plain = !modifiers.ctrlKey && !modifiers.altKey && !modifiers.metaKey;
      const proceed = fire(target, "keydown", fields);
      let typed = proceed;
      if (parsed.printable && plain) typed = fire(target, "keypress", fields) && proceed;
      const outcome = watchSubmit(() => (proceed ? keyDefault(target, parsed, plain, typed) : false));
      fire(target, "keyup", fields);
      // A space activates a control when the key comes up.
      let activated = false;
      if (proceed && plain && parsed.key === " " && activatesOnSpace(target)) activated = watchSubmit(() => clickDefault(target));
      return { target: describe(target), may_navigate: (outcome || activated) === true };
    },
    hasText: (text) => bodyText().includes(String(text)),
    hasRef,
    matchesWait(condition) {
      const c = condition || {};
      const wantText = typeof c.text === "string", wantGone = typeof c.text_gone === "string";
      const body = wantText || wantGone ? bodyText() : "";
      if (wantText && !body.includes(c.text)) return false;
      if (wantGone && body.includes(c.text_gone)) return false;
      return typeof c.ref === "string" ? hasRef(c.ref) : true;
    },
    armClick,
    pressCheck,
    takeClick,
    armKeys,
    awaitKeys,
    focusedIsPassword: () => isPassword(focusedElement()),
    focusedMayNavigate() {
      const f = focusedElement();
      return !!f && f.ownerDocument === document && ((f.tagName === "INPUT" && !!f.form) || mayNavigate(f));
    },
    scriptRef(selector) {
      if (typeof selector !== "string" || !selector.trim()) throw new Error("A CSS selector is required.");
      const roots = [document], found = [];
      let examined = 0;
      while (roots.length) {
        const root = roots.pop();
        for (const match of root.querySelectorAll(selector)) if (!isHidden(match)) found.push(match);
        for (const el of root.querySelectorAll("*")) {
          if (++examined > 50000) throw new Error("Selector search exceeded 50000 elements. Use browser_snapshot or browser_evaluate with a narrower root.");
          const shadow = rootOf(el);
          if (shadow) roots.push(shadow);
          if (el.tagName === "IFRAME") { const doc = readableDocument(el); if (doc) roots.push(doc); }
        }
      }
      if (found.length > 1) throw new Error("Selector matches " + found.length + " visible elements. Use a unique selector.");
      return found.length ? assignRef(found[0]) : null;
    },
    scriptStart(id) {
      const controller = new AbortController();
      controllers.set(String(id), controller);
      return controller;
    },
    scriptAbort(id) {
      const controller = controllers.get(String(id));
      if (controller) controller.abort();
    },
    scriptEnd(id) { controllers.delete(String(id)); },
    documentId: () => documentId,
    designElement: (ref) => resolve(ref),
  };
  Object.defineProperty(window, "__quorvelAgent", { value: Object.freeze(api), writable: false, enumerable: false, configurable: false });
})();
