// Page ruler: select an element with the pointer or the keyboard, read its box and computed CSS, measure
// the gap between two elements, copy its CSS, and try CSS or text changes as local previews that can be
// undone. Each run performs one operation of its argument object and answers one JSON object; the ruler
// and its changes live in the page until it is replaced. Refuses sign-in hosts, frames, non-web pages and
// pages with password, one-time-code or card fields (whose previews it reverts).
(() => {
  const ARGS = /*@ARGS@*/null;
  const SIGN_IN = /*@SENSITIVE@*/[];
  const SENSITIVE = 'input[type="password" i],input[autocomplete="one-time-code" i],input[autocomplete^="cc-" i]';

  const host = String(location.hostname || "").toLowerCase().replace(/\.$/, "");
  const hosts = (SIGN_IN && SIGN_IN.hosts) || [];
  const suffixes = (SIGN_IN && SIGN_IN.suffixes) || [];
  const signIn = hosts.includes(host) || suffixes.some((s) => host.length > s.length && host.endsWith(s));
  let top = false;
  try { top = window.top === window; } catch (e) { top = false; }
  if (!/^https?:$/.test(location.protocol) || !top || signIn) return { unavailable: true };

  const existing = window.__quorvelRuler;
  if (document.querySelector(SENSITIVE)) {
    if (existing) {
      existing.revertAll();
      existing.close();
    }
    return { unavailable: true };
  }
  const R = existing || makeRuler();
  if (!existing) Object.defineProperty(window, "__quorvelRuler", { value: R, enumerable: false, configurable: true });
  if (!ARGS || typeof ARGS !== "object" || Array.isArray(ARGS)) return R.run({ op: "open" });
  // A member given as null is one not given: callers pass every argument they know of, null when unset.
  const given = {};
  for (const key of Object.keys(ARGS)) if (ARGS[key] !== null) given[key] = ARGS[key];
  return R.run(given);

  function makeRuler() {
    const REPORTED = ["display", "position", "width", "height", "box-sizing", "margin", "padding", "border",
      "border-radius", "gap", "flex-direction", "justify-content", "align-items", "grid-template-columns", "color",
      "background-color", "font-family", "font-size", "font-weight", "line-height", "letter-spacing", "text-align",
      "box-shadow", "opacity"];
    const COMPACT = ["display", "padding", "margin", "gap", "font-family", "font-size", "font-weight", "color",
      "background-color"];
    const EDITABLE = REPORTED.concat(["min-width", "max-width", "min-height", "max-height", "margin-top",
      "margin-right", "margin-bottom", "margin-left", "padding-top", "padding-right", "padding-bottom", "padding-left"]);
    const MAX_CHANGES = 100, MAX_SELECTOR = 1000;
    const DEFAULT_HINT = "Check browser_design help for the supported operation and arguments.";
    const UNPICKABLE = new Set(["HTML", "HEAD", "SCRIPT", "STYLE", "LINK", "META", "TEMPLATE", "NOSCRIPT", "TITLE"]);

    const R = {
      selected: null, anchor: null, hovered: null, picking: false, keyboard: false, changes: [],
      host: null, shadow: null, frame: 0, observer: null, listeners: [], status: "",
    };

    const fail = (code, message, hint) => { throw { ruler: true, code, message, hint }; };
    const r2 = (v) => Math.round(v * 100) / 100;
    const isOurs = (el) => !!R.host && (el === R.host || R.host.contains(el));

    const fullBox = (el) => {
      const b = el.getBoundingClientRect();
      return { x: r2(b.x), y: r2(b.y), width: r2(b.width), height: r2(b.height), top: r2(b.top), right: r2(b.right),
               bottom: r2(b.bottom), left: r2(b.left) };
    };
    const compactBox = (el) => {
      const b = el.getBoundingClientRect();
      return { x: r2(b.x), y: r2(b.y), width: r2(b.width), height: r2(b.height) };
    };

    const selectorFor = (el) => {
      const path = [];
      for (let n = el; n && n.nodeType === 1; n = n.parentElement) {
        if (n.id) {
          const candidate = ["#" + CSS.escape(n.id)].concat(path).join(" > ");
          try {
            if (document.querySelectorAll(candidate).length === 1) {
              path.unshift("#" + CSS.escape(n.id));
              break;
            }
          } catch (e) { /* keep the tag path */ }
        }
        let step = n.tagName.toLowerCase();
        const parent = n.parentElement;
        if (parent) {
          const same = Array.from(parent.children).filter((c) => c.tagName === n.tagName);
          if (same.length > 1) step += ":nth-of-type(" + (same.indexOf(n) + 1) + ")";
        }
        path.unshift(step);
      }
      const s = path.join(" > ");
      if (s.length > MAX_SELECTOR)
        fail("SELECTOR_TOO_LONG", "This element needs a selector longer than 1000 characters.",
             "Use a nearer ancestor with an id or a unique class.");
      return s;
    };

    const formish = (el) => el.isContentEditable ||
      !!el.closest('input,textarea,select,option,[role="textbox"],[role="searchbox"],[role="combobox"]');
    const ownText = (el, max) => {
      if (formish(el)) return "";
      let t = "";
      for (const n of el.childNodes) if (n.nodeType === 3) t += n.data;
      return t.trim().slice(0, max).trim();
    };

    const cssOf = (el, compact) => {
      const cs = getComputedStyle(el);
      const css = {}, cut = [];
      for (const p of compact ? COMPACT : REPORTED) {
        let v = cs.getPropertyValue(p);
        if (compact && v.length > 160) {
          v = v.slice(0, 160);
          cut.push(p);
        }
        css[p] = v;
      }
      return { css, cut };
    };
    const elementRecord = (el, compact) => {
      const { css, cut } = cssOf(el, compact);
      const rec = { selector: selectorFor(el), tag: el.tagName.toLowerCase(), rect: compact ? compactBox(el) : fullBox(el), css };
      if (cut.length) rec.truncated_properties = cut;
      rec.text = ownText(el, compact ? 160 : 500);
      return rec;
    };
    const visible = (el) => {
      const cs = getComputedStyle(el);
      return el.getClientRects().length > 0 && cs.visibility !== "hidden" && cs.display !== "none";
    };
    const targetRecord = (el) => {
      const label = formish(el) ? "" :
        (el.getAttribute("aria-label") || el.getAttribute("alt") || ownText(el, 100)).slice(0, 100);
      return { selector: selectorFor(el), tag: el.tagName.toLowerCase(), role: el.getAttribute("role"), label,
               rect: fullBox(el), visible: visible(el) };
    };
    const cssText = (el) => {
      const cs = getComputedStyle(el);
      return selectorFor(el) + " {\n" + REPORTED.map((p) => "  " + p + ": " + cs.getPropertyValue(p) + ";").join("\n") + "\n}";
    };

    const resolve = (args, selKey, refKey) => {
      const hasSel = args[selKey] !== undefined && args[selKey] !== null;
      const hasRef = args[refKey] !== undefined && args[refKey] !== null;
      if (hasRef && typeof args[refKey] !== "string")
        fail("INVALID_TARGET", "ref must be a snapshot ref string.", "Use a ref such as e12 from browser_snapshot.");
      if (hasRef && hasSel)
        fail("INVALID_TARGET", "Pass selector or ref, not both.", "Use a ref from the latest browser_snapshot.");
      if (hasRef) {
        const bridge = window.__quorvelAgent;
        if (!bridge || typeof bridge.designElement !== "function")
          fail("SNAPSHOT_REQUIRED", "Snapshot refs are not available in this document.",
               "Call browser_snapshot, then reuse a fresh ref or use a unique CSS selector.");
        let el = null;
        try { el = bridge.designElement(args[refKey]); } catch (e) { el = null; }
        if (!el) fail("STALE_REF", "The snapshot ref is no longer available.", "Call browser_snapshot again and use the new ref.");
        if (el.nodeType !== 1 || el.getRootNode() !== document || isOurs(el))
          fail("UNSUPPORTED_TARGET", "Page ruler targets must be in the top-level light DOM.",
               "Use browser_run_script for frame or shadow-root content.");
        return el;
      }
      if (hasSel) {
        const s = args[selKey];
        if (typeof s !== "string" || s.length > MAX_SELECTOR)
          fail("INVALID_SELECTOR", "Use a CSS selector of at most 1000 characters.", "Use query to find a shorter, unique target.");
        let list;
        try { list = document.querySelectorAll(s); } catch (e) {
          fail("INVALID_SELECTOR", "Invalid CSS selector.", "Use query with valid CSS, then reuse one returned selector.");
        }
        if (list.length === 0)
          fail("NOT_FOUND", "Use a selector matching exactly one page element.",
               "Use query to list matching targets, then inspect one returned selector.");
        if (list.length > 1 || isOurs(list[0]))
          fail("AMBIGUOUS_SELECTOR", "Use a selector matching exactly one page element.",
               "Use query to list matching targets, then inspect one returned selector.");
        return list[0];
      }
      if (R.selected && R.selected.isConnected) return R.selected;
      fail("NO_SELECTION", "No element is selected.",
           "Pass selector/ref, use query to find a target, or select an element in Page ruler.");
    };

    const measure = (a, b) => {
      const x = a.getBoundingClientRect(), y = b.getBoundingClientRect();
      return { first: fullBox(a), second: fullBox(b),
               horizontal: r2(Math.max(0, y.left - x.right, x.left - y.right)),
               vertical: r2(Math.max(0, y.top - x.bottom, x.top - y.bottom)),
               deltaX: r2(y.left - x.left), deltaY: r2(y.top - x.top), units: "CSS px" };
    };

    const changeJson = (c) => ({ selector: c.selector, property: c.property, before: c.before, after: c.value });
    const checkRoom = (code) => {
      if (R.changes.length >= MAX_CHANGES)
        fail(code, "Undo changes before adding more (100 change limit).",
             code === "CHANGE_LIMIT" ? "Read changes, then undo/revert previews before adding another change." : DEFAULT_HINT);
    };
    const applyStyle = (el, property, value) => {
      const bad = typeof value !== "string" || value.length > 500 || !EDITABLE.includes(property) ||
        /url\s*\(/i.test(value) || /expression\s*\(/i.test(value) || /[@{};]/.test(value) ||
        (value !== "" && !CSS.supports(property, value));
      if (bad)
        fail("INVALID_STYLE", "Use a supported visual CSS property and value (no URLs).",
             "Inspect the current CSS and pass one visual property with a valid CSS value.");
      checkRoom("CHANGE_LIMIT");
      const change = { el, property, before: el.style.getPropertyValue(property),
                       beforePriority: el.style.getPropertyPriority(property), value,
                       priority: value ? "important" : "", selector: selectorFor(el) };
      if (value) el.style.setProperty(property, value, "important");
      else el.style.removeProperty(property);
      R.changes.push(change);
    };
    const applyText = (el, value) => {
      const ok = typeof value === "string" && value.length <= 2000 && el.children.length === 0 &&
        !el.closest("form,input,textarea,select,script,style") && !el.isContentEditable && el.textContent.trim() !== "";
      if (!ok)
        fail("INVALID_OPERATION", "Text edits require a text-only element outside forms (2000 characters maximum).", DEFAULT_HINT);
      checkRoom("INVALID_OPERATION");
      R.changes.push({ el, property: "text", before: el.textContent, value, selector: selectorFor(el) });
      el.textContent = value;
    };
    const undoOne = (c) => {
      if (c.property === "text") {
        if (c.el.children.length !== 0 || c.el.textContent !== c.value) return false;
        c.el.textContent = c.before;
        return true;
      }
      const s = c.el.style;
      if (s.getPropertyValue(c.property) !== c.value || s.getPropertyPriority(c.property) !== c.priority) return false;
      if (c.before) s.setProperty(c.property, c.before, c.beforePriority);
      else s.removeProperty(c.property);
      return true;
    };
    const undo = (all) => {
      let restored = 0, conflicts = 0;
      while (R.changes.length) {
        if (undoOne(R.changes.pop())) restored++;
        else conflicts++;
        if (!all) break;
      }
      schedule();
      return { restored, conflicts };
    };
    R.revertAll = () => undo(true);

    // ---- overlay ----
    const PANEL_CSS = `
      :host{all:initial}
      *{box-sizing:border-box}
      .tick{position:fixed;background:rgba(210,63,26,.08)}
      .tick.top{left:0;right:0;top:0;height:5px;
        background-image:repeating-linear-gradient(to right,#d23f1a 0 1px,transparent 1px 10px)}
      .tick.left{top:0;bottom:0;left:0;width:5px;
        background-image:repeating-linear-gradient(to bottom,#d23f1a 0 1px,transparent 1px 10px)}
      .box{position:fixed;border:1px solid #d23f1a;background:rgba(210,63,26,.08);display:none}
      .box.kbd{border-width:3px}
      .anchor{position:fixed;border:1px dashed #d23f1a;display:none}
      .label{position:fixed;font:12px/1.4 system-ui,sans-serif;background:#d23f1a;color:#fff;padding:1px 6px;
        border-radius:3px;display:none;white-space:nowrap}
      .gap{position:fixed;background:#d23f1a;display:none}
      .panel{position:fixed;top:16px;right:16px;width:304px;max-height:calc(100vh - 32px);overflow:auto;
        pointer-events:auto;background:#fffdf8;color:#1c1a17;font:13px/1.45 system-ui,sans-serif;
        border:1px solid rgba(0,0,0,.18);border-radius:10px;box-shadow:0 8px 24px rgba(0,0,0,.18);padding:12px}
      @media (max-width:600px){.panel{top:auto;bottom:12px;right:12px;width:280px;max-height:42vh}}
      @media (prefers-color-scheme:dark){.panel{background:#1e1b26;color:#f1ece4}
        .box,.anchor{border-color:#ff7a45}.label,.gap{background:#ff7a45}}
      @media (forced-colors:active){.panel{background:Canvas;color:CanvasText;border-color:CanvasText}
        .box,.anchor{border-color:Highlight}.label,.gap{background:Highlight;color:HighlightText}}
      @media print{:host{display:none}}
      h2{font-size:14px;margin:0;flex:1}
      .head{display:flex;align-items:center;gap:8px;margin-bottom:6px}
      button,select,input{font:inherit}
      .row{display:flex;flex-wrap:wrap;gap:6px;margin:6px 0}
      .mono{font-family:ui-monospace,monospace;word-break:break-all}
      pre{white-space:pre-wrap;font:12px/1.4 ui-monospace,monospace;margin:4px 0}
      .status{margin-top:8px;opacity:.8}`;
    const el = (tag, cls, text) => {
      const e = document.createElement(tag);
      if (cls) e.className = cls;
      if (text !== undefined) e.textContent = text;
      return e;
    };
    const on = (target, type, fn, opts) => {
      target.addEventListener(type, fn, opts);
      R.listeners.push([target, type, fn, opts]);
    };

    const buildOverlay = () => {
      const h = document.createElement("div");
      h.style.cssText = "all:initial;position:fixed;inset:0;z-index:2147483647;pointer-events:none;";
      const shadow = h.attachShadow({ mode: "open" });
      const style = el("style");
      style.textContent = PANEL_CSS;
      shadow.append(style, el("div", "tick top"), el("div", "tick left"));
      R.parts = { box: el("div", "box"), anchor: el("div", "anchor"), label: el("div", "label"),
                  gapH: el("div", "gap"), gapV: el("div", "gap"), panel: el("div", "panel") };
      const p = R.parts;
      p.panel.setAttribute("role", "dialog");
      p.panel.setAttribute("aria-label", "Quorvel Page ruler");
      shadow.append(p.box, p.anchor, p.label, p.gapH, p.gapV, p.panel);
      R.host = h;
      R.shadow = shadow;
      document.documentElement.appendChild(h);
      on(shadow, "click", onPanelClick);
      on(window, "scroll", schedule, true);
      on(window, "resize", schedule);
      if (window.visualViewport) {
        on(window.visualViewport, "scroll", schedule);
        on(window.visualViewport, "resize", schedule);
      }
      on(window, "mousemove", onMove, true);
      on(window, "click", onClick, true);
      on(window, "keydown", onKey, true);
      R.observer = new MutationObserver(() => {
        if (document.querySelector(SENSITIVE)) {
          R.revertAll();
          R.close();
        }
      });
      R.observer.observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ["type", "autocomplete"] });
      R.status = "CSS pixels · Esc closes · edits stay until reverted or reloaded";
    };

    const place = (node, b, dashed) => {
      if (!b) { node.style.display = "none"; return; }
      Object.assign(node.style, { display: "block", left: b.left + "px", top: b.top + "px",
                                  width: Math.max(0, b.width) + "px", height: Math.max(0, b.height) + "px" });
      if (dashed) node.style.borderStyle = "dashed";
    };

    // Rebuilt only when what it shows changes, keeping open folds and typed values, so a scroll or a
    // redraw never throws away what the user was typing.
    const renderPanel = () => {
      const p = R.parts.panel;
      const key = [R.picking, R.anchor ? 1 : 0, R.changes.length, R.status].join("|");
      if (R.panelKey === key && R.panelFor === R.selected) return;
      R.panelKey = key;
      R.panelFor = R.selected;
      const kept = {};
      for (const f of p.querySelectorAll("[data-field]")) kept[f.dataset.field] = f.value;
      const folds = Array.from(p.querySelectorAll("details")).map((d) => d.open);
      p.textContent = "";
      const head = el("div", "head");
      head.append(el("h2", "", "Page ruler"));
      const closeB = el("button", "", "✕");
      closeB.dataset.act = "close";
      closeB.setAttribute("aria-label", "Close page ruler");
      head.append(closeB);
      p.append(head);
      const hint = R.picking ? (R.anchor ? "Select a second element to measure the gap." : "Select an element on the page.")
                             : "Selection pinned. Scroll to follow it.";
      p.append(el("div", "", hint));
      if (R.picking) p.append(el("div", "", "Arrow keys move the outline, Enter selects it, Esc cancels."));
      const row = el("div", "row");
      const pick = el("button", "", "Select element");
      pick.dataset.act = "pick";
      const from = el("button", "", "Measure from here");
      from.dataset.act = "anchor";
      from.disabled = !R.selected;
      row.append(pick, from);
      p.append(row);
      const s = R.selected && R.selected.isConnected ? R.selected : null;
      if (s) {
        const b = s.getBoundingClientRect();
        const cs = getComputedStyle(s);
        let sel = "";
        try { sel = selectorFor(s); } catch (e) { sel = s.tagName.toLowerCase(); }
        p.append(el("div", "", "Element"), el("div", "mono", sel), el("div", "", r2(b.width) + " × " + r2(b.height)));
        p.append(el("div", "", "Padding {0} · Margin {1}".replace("{0}", cs.padding).replace("{1}", cs.margin)));
        if (R.anchor && R.anchor.isConnected) {
          const m = measure(R.anchor, s);
          p.append(el("div", "", "Gap: {0}px horizontal · {1}px vertical".replace("{0}", m.horizontal).replace("{1}", m.vertical)));
        }
        const r = el("div", "row");
        const copy = el("button", "", "Copy CSS");
        copy.dataset.act = "copy";
        const parent = el("button", "", "Select parent");
        parent.dataset.act = "parent";
        r.append(copy, parent);
        p.append(r);
        const comp = el("details");
        comp.append(el("summary", "", "Computed CSS"), el("pre", "", cssText(s)));
        p.append(comp);
        const tryIt = el("details");
        tryIt.append(el("summary", "", "Try a change"), el("div", "", "Local preview. Reload discards changes."));
        const prop = el("select");
        prop.dataset.field = "property";
        for (const name of EDITABLE) prop.append(el("option", "", name));
        const value = el("input");
        value.dataset.field = "value";
        value.placeholder = "e.g. 24px";
        value.maxLength = 500;
        const apply = el("button", "", "Apply CSS");
        apply.dataset.act = "style";
        const text = el("input");
        text.dataset.field = "text";
        text.maxLength = 2000;
        const applyText = el("button", "", "Apply text");
        applyText.dataset.act = "text";
        tryIt.append(prop, value, apply, text, applyText);
        p.append(tryIt);
      }
      const ch = el("details");
      ch.append(el("summary", "", "Changes · {0}".replace("{0}", R.changes.length)));
      const list = el("pre");
      list.textContent = R.changes.length ? R.changes.map((c) => c.selector + "\n" + c.property + ": " +
        (c.before || "(unset)") + " → " + (c.value || "(unset)")).join("\n\n") : "No changes yet.";
      const ur = el("div", "row");
      const u = el("button", "", "Undo last");
      u.dataset.act = "undo";
      const rv = el("button", "", "Revert all");
      rv.dataset.act = "revert";
      u.disabled = rv.disabled = !R.changes.length;
      ur.append(u, rv);
      ch.append(list, ur);
      p.append(ch);
      const st = el("div", "status", R.status);
      st.setAttribute("role", "status");
      p.append(st);
      for (const f of p.querySelectorAll("[data-field]")) if (kept[f.dataset.field] !== undefined) f.value = kept[f.dataset.field];
      const details = p.querySelectorAll("details");
      if (details.length === folds.length) details.forEach((d, i) => { d.open = folds[i]; });
    };

    const draw = () => {
      R.frame = 0;
      if (!R.host) return;
      const p = R.parts;
      const target = (R.hovered && R.hovered.isConnected ? R.hovered : null) || (R.selected && R.selected.isConnected ? R.selected : null);
      const b = target ? target.getBoundingClientRect() : null;
      place(p.box, b);
      p.box.classList.toggle("kbd", R.keyboard);
      const a = R.anchor && R.anchor.isConnected ? R.anchor.getBoundingClientRect() : null;
      place(p.anchor, a, true);
      p.gapH.style.display = p.gapV.style.display = "none";
      if (b) {
        let text = target.tagName.toLowerCase() + " · " + r2(b.width) + " × " + r2(b.height);
        if (a && target !== R.anchor) {
          const m = measure(R.anchor, target);
          text += " · " + m.horizontal + " × " + m.vertical;
          if (m.horizontal > 0) {
            const left = Math.min(a.right, b.right), y = (Math.max(a.top, b.top) + Math.min(a.bottom, b.bottom)) / 2;
            Object.assign(p.gapH.style, { display: "block", left: (a.right < b.left ? a.right : b.right) + "px",
                                          top: y + "px", width: m.horizontal + "px", height: "1px" });
            void left;
          }
          if (m.vertical > 0) {
            const x = (Math.max(a.left, b.left) + Math.min(a.right, b.right)) / 2;
            Object.assign(p.gapV.style, { display: "block", top: (a.bottom < b.top ? a.bottom : b.bottom) + "px",
                                          left: x + "px", height: m.vertical + "px", width: "1px" });
          }
        }
        Object.assign(p.label.style, { display: "block", left: Math.max(0, b.left) + "px",
                                       top: Math.min(window.innerHeight - 20, b.bottom + 4) + "px" });
        p.label.textContent = text;
      } else {
        p.label.style.display = "none";
      }
      renderPanel();
    };
    function schedule() {
      if (R.host && !R.frame) R.frame = requestAnimationFrame(draw);
    }

    const open = (picking) => {
      if (!R.host) buildOverlay();
      R.picking = picking;
      schedule();
    };
    R.close = () => {
      if (R.frame) cancelAnimationFrame(R.frame);
      R.frame = 0;
      for (const [t, type, fn, opts] of R.listeners) t.removeEventListener(type, fn, opts);
      R.listeners = [];
      if (R.observer) R.observer.disconnect();
      R.observer = null;
      if (R.host) R.host.remove();
      R.host = R.shadow = null;
      R.panelKey = null;
      R.picking = R.keyboard = false;
      R.hovered = null;
    };

    const pickable = (n) => n && n.nodeType === 1 && !isOurs(n) && !UNPICKABLE.has(n.tagName.toUpperCase()) &&
      n.getClientRects().length > 0;
    const select = (n) => {
      R.selected = n;
      R.hovered = null;
      R.keyboard = false;
      if (R.picking && R.anchor) { /* measuring: the anchor stays */ } else if (!R.picking) R.anchor = null;
      R.picking = false;
      schedule();
    };
    function onMove(e) {
      if (!R.picking) return;
      const t = e.target;
      if (isOurs(t) || !pickable(t)) return;
      R.hovered = t;
      R.keyboard = false;
      schedule();
    }
    function onClick(e) {
      if (!R.picking || isOurs(e.target) || e.composedPath().includes(R.host)) return;
      e.preventDefault();
      e.stopPropagation();
      if (pickable(e.target)) select(e.target);
    }
    const startElement = () => {
      const f = document.activeElement;
      if (pickable(f) && f !== document.body) return f;
      const main = document.querySelector("main");
      if (pickable(main)) return main;
      return Array.from(document.body.children).find(pickable) || document.body;
    };
    function onKey(e) {
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      if (e.composedPath().includes(R.host)) return;
      const t = e.target;
      if (t && t.nodeType === 1 && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;
      let handled = true;
      if (R.picking && e.key.startsWith("Arrow")) {
        const from = R.hovered || R.selected;
        let next = null;
        if (!from) next = startElement();
        else if (e.key === "ArrowUp") next = from.parentElement !== document.documentElement ? from.parentElement : null;
        else if (e.key === "ArrowDown") next = Array.from(from.children).find(pickable) || null;
        else if (e.key === "ArrowLeft") { for (let s = from.previousElementSibling; s; s = s.previousElementSibling) if (pickable(s)) { next = s; break; } }
        else if (e.key === "ArrowRight") { for (let s = from.nextElementSibling; s; s = s.nextElementSibling) if (pickable(s)) { next = s; break; } }
        if (next) {
          R.hovered = next;
          R.keyboard = true;
          const b = next.getBoundingClientRect();
          R.status = next.tagName.toLowerCase() + " · " + r2(b.width) + " × " + r2(b.height);
          next.scrollIntoView({ block: "nearest", inline: "nearest" });
          schedule();
        }
      } else if (R.picking && e.key === "Enter" && R.hovered && !(t && t.closest && t.closest("button,a,summary"))) {
        select(R.hovered);
      } else if (e.key === "Escape") {
        if (R.keyboard) {
          R.keyboard = false;
          R.hovered = null;
          schedule();
        } else {
          R.close();
        }
      } else {
        handled = false;
      }
      if (handled) {
        e.preventDefault();
        e.stopPropagation();
      }
    }
    function onPanelClick(e) {
      const b = e.target.closest && e.target.closest("[data-act]");
      if (!b) return;
      const field = (name) => R.shadow.querySelector('[data-field="' + name + '"]');
      try {
        switch (b.dataset.act) {
          case "close": R.close(); return;
          case "pick": R.picking = true; break;
          case "anchor": if (R.selected) { R.anchor = R.selected; R.picking = true; } break;
          case "parent":
            if (R.selected && R.selected.parentElement && R.selected.parentElement !== document.documentElement) R.selected = R.selected.parentElement;
            break;
          case "copy": {
            const text = cssText(R.selected);
            if (navigator.clipboard && navigator.clipboard.writeText) {
              navigator.clipboard.writeText(text).then(() => { R.status = "CSS copied."; schedule(); },
                () => { R.status = "Copy unavailable. Select the CSS under Computed CSS to copy it."; schedule(); });
            } else {
              R.status = "Select the CSS under Computed CSS to copy it.";
            }
            break;
          }
          case "style": applyStyle(R.selected, field("property").value, field("value").value); break;
          case "text": applyText(R.selected, field("text").value); break;
          case "undo": case "revert": {
            const r = undo(b.dataset.act === "revert");
            R.status = "Restored: {0}. Newer page changes kept: {1}.".replace("{0}", r.restored).replace("{1}", r.conflicts);
            break;
          }
        }
      } catch (err) {
        R.status = err && err.ruler ? err.message : String(err && err.message || err);
      }
      schedule();
    }

    // ---- operations ----
    const detailOf = (args) => {
      if (args.detail === undefined || args.detail === null) return false;
      if (args.detail !== "compact" && args.detail !== "full")
        fail("INVALID_DETAIL", "detail must be compact or full.", "Use compact for fast reads; full for the complete computed CSS subset.");
      return args.detail === "compact";
    };
    const intIn = (v, lo, hi) => Number.isInteger(v) && v >= lo && v <= hi;
    const ops = {
      summary: () => ({ open: !!R.host, picking: R.picking,
                        selected: R.selected && R.selected.isConnected ? targetRecord(R.selected) : null,
                        changes: R.changes.length }),
      query: (args) => {
        const s = args.selector;
        if (typeof s !== "string" || s.length < 1 || s.length > MAX_SELECTOR)
          fail("INVALID_SELECTOR", "query requires a CSS selector of 1 to 1000 characters.", "Start with main, article, button, h1, or a class.");
        const limit = args.limit === undefined || args.limit === null ? 10 : args.limit;
        if (!intIn(limit, 1, 20)) fail("INVALID_LIMIT", "limit must be 1 to 20.", "Use a narrower selector for more precise results.");
        let list;
        try { list = Array.from(document.querySelectorAll(s)); } catch (e) {
          fail("INVALID_SELECTOR", "Invalid CSS selector.", "Use a valid CSS selector.");
        }
        list = list.filter((n) => !isOurs(n));
        return { elements: list.slice(0, limit).map(targetRecord), total: list.length, truncated: list.length > limit };
      },
      open: () => { open(true); return { open: true }; },
      close: () => { R.close(); return { open: false, changes: R.changes.length }; },
      inspect: (args, compact) => {
        if (args.selectors !== undefined) {
          const list = args.selectors;
          if (!Array.isArray(list) || list.length < 1 || list.length > 20 || args.selector !== undefined || args.ref !== undefined)
            fail("INVALID_TARGET", "Batch inspect takes 1 to 20 selectors, without selector/ref.",
                 'Pass "selectors": ["#first", "#second"].');
          return { elements: list.map((s) => elementRecord(resolve({ selector: s }, "selector", "ref"), compact)) };
        }
        return elementRecord(resolve(args, "selector", "ref"), compact);
      },
      select: (args, compact) => {
        const t = resolve(args, "selector", "ref");
        R.selected = t;
        R.anchor = R.hovered = null;
        open(false);
        return elementRecord(t, compact);
      },
      measure: (args) => {
        const a = resolve(args, "selector", "ref");
        if ((args.other === undefined || args.other === null) && (args.other_ref === undefined || args.other_ref === null))
          fail("INVALID_TARGET", "Provide a second target in other or other_ref.", "Use two unique selectors, or two refs from the latest snapshot.");
        const b = resolve(args, "other", "other_ref");
        return Object.assign(measure(a, b), { measurement: "edge_gap", first_selector: selectorFor(a), second_selector: selectorFor(b) });
      },
      css: (args) => ({ css: cssText(resolve(args, "selector", "ref")) }),
      style: (args, compact) => {
        const t = resolve(args, "selector", "ref");
        applyStyle(t, args.property, args.value);
        schedule();
        return { element: elementRecord(t, compact), changes: (compact ? R.changes.slice(-1) : R.changes).map(changeJson),
                 change_count: R.changes.length };
      },
      text: (args, compact) => {
        const t = resolve(args, "selector", "ref");
        applyText(t, args.value);
        schedule();
        return { element: elementRecord(t, compact), changes: (compact ? R.changes.slice(-1) : R.changes).map(changeJson),
                 change_count: R.changes.length };
      },
      changes: (args, compact) => {
        const paged = compact || args.limit !== undefined || args.offset !== undefined;
        if (!paged) return { changes: R.changes.map(changeJson) };
        const limit = args.limit === undefined ? 10 : args.limit, offset = args.offset === undefined ? 0 : args.offset;
        if (!intIn(limit, 1, 20) || !intIn(offset, 0, 100))
          fail("INVALID_LIMIT", "Use limit 1-20 and offset 0-100.", "Read successive changes pages with offset + limit.");
        return { changes: R.changes.slice(offset, offset + limit).map(changeJson), total: R.changes.length, offset,
                 truncated: offset + limit < R.changes.length };
      },
      undo: () => undo(false),
      revert: () => undo(true),
    };

    R.run = (args) => {
      try {
        const compact = detailOf(args);
        const op = args.op;
        if (typeof op !== "string" || !Object.prototype.hasOwnProperty.call(ops, op))
          fail("INVALID_OPERATION", "Unknown page ruler operation.", "Call browser_design with op:help for supported operations.");
        const answer = ops[op](args, compact);
        const out = { schema_version: 1, op, units: "CSS px", coordinate_space: "viewport" };
        const bridge = window.__quorvelAgent;
        if (bridge && typeof bridge.documentId === "function") out.document_id = bridge.documentId();
        out.viewport = { width: window.innerWidth, height: window.innerHeight, scroll_x: window.scrollX,
                         scroll_y: window.scrollY, device_pixel_ratio: window.devicePixelRatio };
        return Object.assign(out, answer);
      } catch (e) {
        const message = e && e.ruler ? e.message : String((e && e.message) || e);
        return { error: message.slice(0, 300), code: (e && e.code) || "INVALID_OPERATION", hint: (e && e.hint) || DEFAULT_HINT };
      }
    };
    return R;
  }
})()
