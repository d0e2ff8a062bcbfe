// The page scan script: in the top frame of an http or https page it reports "document_ready" and then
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
  const BUILDER_RESOURCE =
    /\/~flock\.js([?#]|$)|\/lovable-uploads\/|gptengineer\.js|cdn\.gpteng\.co|bolt\.new\/badge\.js|base44\.app|assets\.emergent\.sh|aistudiocdn\.com/i;
  const MARKER_GLOBALS = ['LOV_SELECTOR_SCRIPT_VERSION', 'gammaSiteAnimationsInitialized'];

  try {
    const host = String(location.hostname).toLowerCase();
    const hosts = (SIGN_IN && SIGN_IN.hosts) || [];
    const suffixes = (SIGN_IN && SIGN_IN.suffixes) || [];
    if (hosts.indexOf(host) >= 0 || suffixes.some((s) => host.endsWith(s))) return;
    if (window !== window.top || window.__quorvelInstalled) return;
    Object.defineProperty(window, '__quorvelInstalled', { value: true, enumerable: false });
  } catch (e) {
    return;
  }

  // Taken at installation, so a page that replaces them later changes nothing here.
  const setTimer = window.setTimeout.bind(window);
  const clearTimer = window.clearTimeout.bind(window);
  const channel = window.ipc || (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc);

  let dirty = true;
  let lastUrl = '';
  let lastSize = null;
  let lastResourceKey = '';
  let lastSignIn = null;
  let builderRescans = 0;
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
    try {
      let text = JSON.stringify(message);
      while (text.length * 3 > MAX_MESSAGE_BYTES && new TextEncoder().encode(text).length > MAX_MESSAGE_BYTES) {
        if (!message.html && !message.text) return;
        message.html = cutUnits(message.html || '', Math.floor((message.html || '').length / 2));
        message.text = cutUnits(message.text || '', Math.floor((message.text || '').length / 2));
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
      if (names.length > MAX_RESOURCES) names = names.slice(names.length - MAX_RESOURCES);
    } catch (e) {}
    for (const name of MARKER_GLOBALS) {
      try {
        if (pageHasGlobal(name)) names.push('js:' + name);
      } catch (e) {}
    }
    try {
      const value = getComputedStyle(document.documentElement).getPropertyValue('--destructive-foreground');
      if (value && value.trim()) names.push('css:--destructive-foreground');
    } catch (e) {}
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

  function signInState() {
    for (const input of document.querySelectorAll('input[type=password]')) {
      if (input.offsetParent !== null || input.getClientRects().length > 0) return true;
    }
    return false;
  }

  function hasFormState() {
    for (const el of document.querySelectorAll(FORM_SELECTOR)) {
      if (el.hasAttribute('value') || el.hasAttribute('checked') || el.hasAttribute('contenteditable') ||
          el.tagName === 'SELECT' || (el.tagName === 'TEXTAREA' && el.hasChildNodes()))
        return true;
    }
    return false;
  }

  // HTML and text with no typed or pre-filled field contents in either. The page itself is never
  // changed, and on a page with form fields only those fields are copied: a copy of a big document would
  // cost more than reading it.
  function capture() {
    const root = document.documentElement;
    const formState = hasFormState();
    const cursor = window.__quorvelCursor;
    const overlay = !!(cursor && typeof cursor.hasOverlay === 'function' && cursor.hasOverlay());
    if (!formState && !overlay) return { html: root.outerHTML, text: document.body ? document.body.innerText : '' };
    if (overlay) return captureFromClone(root, cursor, formState);
    const fields = outermost(root.querySelectorAll(FORM_SELECTOR));
    const body = root.querySelector('body');
    return { html: htmlWithoutFields(root, fields), text: body ? textWithout(body, fields) : '' };
  }

  // The agent's overlay is taken out of a copy of the document, and the fields with it.
  function captureFromClone(root, cursor, formState) {
    const clone = root.cloneNode(true);
    if (typeof cursor.stripFromSnapshot === 'function') cursor.stripFromSnapshot(clone);
    for (const el of clone.querySelectorAll(FORM_SELECTOR)) clearField(el);
    const html = clone.outerHTML;
    if (!formState) return { html, text: document.body ? document.body.innerText : '' };
    for (const el of clone.querySelectorAll('script, style, template, noscript')) el.remove();
    const body = clone.querySelector('body');
    return { html, text: body ? body.textContent : '' };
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
          for (let c = node.firstChild; c; c = c.nextSibling) write(c);
          parts.push(shell.slice(end));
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
    };
    write(root);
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
  function scan(forced, sizeChecked, soft, changeOnly) {
    if (window.__quorvelPaused) return;
    try {
      if ((location.protocol !== 'http:' && location.protocol !== 'https:') || !document.documentElement) return;
      if (isSearchPage()) return;
      if (document.hidden && !forced && !held) {
        deferred = true;
        deferredSizeCheck = deferredSizeCheck && sizeChecked;
        return;
      }
      deferred = false;
      deferredSizeCheck = true;
      const resources = resourceList();
      const key = resourceKey(resources);
      const resourcesChanged = key !== lastResourceKey;
      const href = location.href;
      const sameUrl = href === lastUrl && !addressMoved;
      if (!forced && !dirty && !resourcesChanged && sameUrl) return;
      const signIn = signInState();
      if (soft && !dirty && !resourcesChanged && sameUrl && signIn === lastSignIn) return;
      const size = {
        text: document.body ? document.body.textContent.length : 0,
        nodes: document.getElementsByTagName('*').length,
      };
      if (sizeChecked && !forced && (!resourcesChanged || changeOnly) && sameUrl && lastSize &&
          !moved(size.text, lastSize.text) && !moved(size.nodes, lastSize.nodes))
        return;
      if (!sameUrl) builderRescans = 0;
      const captured = capture();
      post({
        kind: 'snapshot',
        url: href,
        html: cutUnits(captured.html, MAX_HTML_UNITS),
        text: cutUnits(captured.text, MAX_TEXT_UNITS),
        sign_in: signIn,
        resources,
      });
      snapshotSent = true;
      lastSignIn = signIn;
      lastResourceKey = key;
      lastUrl = href;
      addressMoved = false;
      lastSize = size;
      dirty = false;
      watchMutations();
    } catch (e) {}
  }

  // The browser holds this page back until it is judged: the first scan runs as soon as the document is
  // parsed, not a scheduled moment later, behind the first layout and paint of a big page.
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

  function documentReady() {
    const search = isSearchPage();
    // Held for its verdict, the page is scanned right here: the browser need not ask for a scan.
    const scanNow = judgedFirst && !snapshotSent && !search;
    post({ kind: 'document_ready', url: location.href, snapshot_follows: scanNow });
    if (search) return;
    if (scanNow) {
      scan(false, false, false);
      if (!snapshotSent) request(100, false, false);
    } else {
      request(100, false, false);
    }
    setTimer(() => scan(false, true, false), 1500);
    setTimer(() => scan(false, true, false), 6000);
  }

  try {
    Object.defineProperty(window, '__quorvelScan', {
      value: function (force) {
        try {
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
          if (snapshotSent) request(1500, false, false);
          return location.href;
        } catch (e) {
          return null;
        }
      },
      enumerable: false,
    });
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
      request(snapshotSent ? 1200 : 100, false, false);
      setTimer(() => scan(false, true, false), 6000);
    });
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden) held = false;
      if (!document.hidden && deferred) scan(false, deferredSizeCheck, false);
    });
    try {
      new PerformanceObserver((list) => {
        try {
          if (!snapshotSent || (document.hidden && !held) || builderRescans >= MAX_BUILDER_RESCANS || isSearchPage()) return;
          if (!list.getEntries().some((entry) => BUILDER_RESOURCE.test(String(entry.name)))) return;
          if (resourceKey(resourceList()) === lastResourceKey) return;
          builderRescans += 1;
          request(300, false, false);
        } catch (e) {}
      }).observe({ type: 'resource' });
    } catch (e) {}

    if (document.readyState !== 'loading') documentReady();
    else document.addEventListener('DOMContentLoaded', documentReady, { once: true });
  } catch (e) {}
})();
