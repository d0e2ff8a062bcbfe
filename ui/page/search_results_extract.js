// The extracting half of the search-results script: on a Google, Bing or DuckDuckGo results page it finds
// the results (organic ones, and ads unless switched off), resolves each to the result's own public
// address, marks its container with data-quorvel-host and posts the new ones as one "serp" message per
// pass. Passes run when the document is ready, 150 ms after the first element change of a burst, when ads
// are switched on and on resend.
//
// It shares one function body with the labelling half, which follows it, and with `ENGINES` (the engine
// host table) before both, through `serp` (null off results pages): serp.engine; serp.marked() (the
// marked containers in document order); serp.info(container) {anchor, address, exact, extra (further rows
// of the text-only layout), sponsored}; serp.labelSponsored(); serp.post(message); serp.scan(). The
// labelling half sets serp.labels = {apply, reveal, enginePanels, afterScan, render}; every pass ends with
// serp.labels.afterScan(whether it marked anything). The page global window.__quorvelSerp (frozen, not
// enumerable) offers resend, sponsored, apply, reveal and enginePanels.
var serp = null;
(function () {
  try {
    if (window !== window.top || window.__quorvelSerp) return;
  } catch (e) {
    return;
  }

  const host = String(location.hostname).toLowerCase();
  const path = location.pathname;
  const quote = (name) => String(name).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  // Google's search domain under a country top-level domain: two or three letters, then optionally a dot
  // and two more.
  const GOOGLE_DOMAIN = quote(ENGINES.google) + '\\.[a-z]{2,3}(\\.[a-z]{2})?';
  const GOOGLE_SEARCH_HOST = new RegExp('^(www\\.)?' + GOOGLE_DOMAIN + '$');
  const BING_HOST = new RegExp('^(www\\.)?' + quote(ENGINES.bing) + '$');
  const DUCKDUCKGO_HOST = new RegExp('^((' + ENGINES.ddgSubdomains.map(quote).join('|') + ')\\.)?' +
    quote(ENGINES.duckduckgo) + '$');
  // Engine and ad-service hosts, each with any subdomain.
  const ENGINE_HOST = new RegExp('(^|\\.)(' + [GOOGLE_DOMAIN].concat(
    ENGINES.adHosts.concat([ENGINES.bing, ENGINES.duckduckgo]).map(quote)).join('|') + ')$');
  let engine = '';
  if (GOOGLE_SEARCH_HOST.test(host) && path === '/search') engine = 'google';
  else if (BING_HOST.test(host) && (path === '/search' || path === '/images/search')) engine = 'bing';
  else if (DUCKDUCKGO_HOST.test(host)) engine = 'duckduckgo';
  if (!engine) return;

  const MAX_TITLE_UNITS = 120;
  const MAX_SNIPPET_UNITS = 600;
  const BATCH_MS = 150;
  const AD_CONTAINERS = '#tads, #tadsb, #bottomads, [data-text-ad], .commercial-unit-desktop-top, .cu-container, ' +
    '.b_ad, .b_adTop, .b_adBottom, [data-layout="ad"], [data-testid="ad"], .result--ad, .result-sponsored';
  const ADS = {
    google: '#tads [data-text-ad], #tadsb [data-text-ad], #bottomads [data-text-ad]',
    bing: '.b_ad ul > li, .b_adTop ul > li, .b_adBottom ul > li',
    duckduckgo: 'article.result--ad, [data-testid="ad"], .result--ad, .result-sponsored',
  };
  const GROUPED = '[data-initq], g-scrolling-carousel, g-section-with-header, .ULSxyf';
  const SNIPPET = '.VwiC3b, .b_caption p, .result__snippet, .result-snippet, [data-testid="result-snippet"], [data-sncf]';
  const DDG_TITLE = 'a[data-testid="result-title-a"], a.result__a';
  const CITE_LIKE = 'cite, .b_adurl, .result__url, [data-testid="result-extras-url-link"], [role="text"]';
  // A shown host is written in any script: letters (with their marks), digits and hyphens.
  const DISPLAYED = /^(https?:\/\/)?([\p{L}\p{M}\p{N}-]+(?:\.[\p{L}\p{M}\p{N}-]+)+)(?=\s|\/|\u203a|$)/iu;

  const setTimer = window.setTimeout.bind(window);
  const channel = window.ipc || (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc);
  const params = new URLSearchParams(location.search);
  const images = engine === 'google'
    ? params.getAll('tbm').includes('isch') || params.getAll('udm').includes('2')
    : engine === 'bing'
      ? path === '/images/search'
      : params.getAll('ia').includes('images') || params.getAll('iax').includes('images');

  let includeAds = true;
  let passTimer = null;
  const posted = new Set();
  const queued = [];
  const marked = [];  // [container, result] of every accepted result, for resend
  const infos = new Map();  // container -> what the labelling half reads of it

  function isEngineHost(h) {
    return ENGINE_HOST.test(String(h).toLowerCase());
  }

  function publicForm(u) {
    return (u.protocol === 'http:' || u.protocol === 'https:') && u.hostname.includes('.') && !isEngineHost(u.hostname)
      ? u.href : null;
  }

  function absolute(text, base) {
    try {
      return base ? new URL(text, base) : new URL(text);
    } catch (e) {
      return null;
    }
  }

  function base64url(text) {
    try {
      let s = text.replace(/-/g, '+').replace(/_/g, '/');
      while (s.length % 4) s += '=';
      const bytes = Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
      return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch (e) {
      return null;
    }
  }

  function cutUnits(s, units) {
    if (s.length <= units) return s;
    let end = units;
    const c = s.charCodeAt(end - 1);
    if (c >= 0xd800 && c <= 0xdbff) end -= 1;
    return s.slice(0, end);
  }

  function clean(text, units) {
    return cutUnits(String(text || '').replace(/\s+/g, ' ').trim(), units);
  }

  // The address a cite-like element shows: its scheme (or https), host and "/".
  function displayedAddress(el) {
    if (!el) return null;
    const m = DISPLAYED.exec(String(el.textContent || '').trim());
    if (!m) return null;
    const u = absolute((m[1] || 'https://') + m[2] + '/');
    return u ? publicForm(u) : null;
  }

  const DROP = null;

  function resolveOrganic(raw, link, container) {
    const u = absolute(raw, location.href);
    if (!u) return DROP;
    if (!isEngineHost(u.hostname)) {
      const p = publicForm(u);
      return p ? { url: p, exact: true } : DROP;
    }
    let value = null;
    const p = u.pathname;
    if (p === '/ck/a') {
      value = u.searchParams.get('u');
      if (value && value.startsWith('a1')) value = base64url(value.slice(2));
    } else if (p === '/url' || p === '/l/' || p.startsWith('/rebates/')) {
      value = u.searchParams.get('uddg') ?? u.searchParams.get('url') ?? u.searchParams.get('q');
    } else if (p !== '/goto') {
      return DROP;  // a page of the engine itself
    }
    if (value) {
      const target = absolute(value);
      const pub = target && publicForm(target);
      if (pub) return { url: pub, exact: true };
      if (/^https?:/i.test(value)) return DROP;
    }
    if (engine === 'duckduckgo') return DROP;
    const shown = displayedAddress(link.querySelector('cite') || (container && container.querySelector('cite')));
    return shown ? { url: shown, exact: false } : DROP;
  }

  function resolveAdAddress(raw, depth) {
    const u = absolute(raw, location.href);
    if (!u) return null;
    if (!isEngineHost(u.hostname)) return publicForm(u);
    if (depth < 3) {
      for (const key of ['adurl', 'u3', 'u', 'url', 'q']) {
        let value = u.searchParams.get(key);
        if (!value) continue;
        if (value.startsWith('a1')) {
          value = base64url(value.slice(2));
          if (value === null) continue;
        }
        const found = resolveAdAddress(value, depth + 1);
        if (found) return found;
      }
    }
    const domain = u.searchParams.get('ad_domain');
    if (domain) {
      const d = absolute('https://' + domain + '/');
      return d ? publicForm(d) : null;
    }
    return null;
  }

  function adLink(ad) {
    for (const a of ad.querySelectorAll('a[data-rw]')) if (a.querySelector('h3')) return a;
    for (const a of ad.querySelectorAll('a')) if (a.querySelector('h3')) return a;
    return ad.querySelector('h2 a') || ad.querySelector(DDG_TITLE) || ad.querySelector('a.result-link');
  }

  function resolveAd(ad, link) {
    for (const raw of [link && link.getAttribute('href'), link && link.getAttribute('data-rw')]) {
      if (!raw) continue;
      const found = resolveAdAddress(raw, 0);
      if (found) return found;
    }
    const tagged = ad.hasAttribute('data-dtld') ? ad : ad.querySelector('[data-dtld]');
    if (tagged) {
      const u = absolute('https://' + tagged.getAttribute('data-dtld') + '/');
      const pub = u && publicForm(u);
      if (pub) return pub;
    }
    return displayedAddress(ad.querySelector(CITE_LIKE));
  }

  // The title's text as the page has it: the link's first h3 or h2, or the link itself.
  function titleText(link) {
    return link ? String((link.querySelector('h3, h2') || link).textContent || '') : '';
  }

  // `rawTitle` is removed from the container's text before its white space is collapsed, so a heading
  // written over several lines or longer than a title's cut is still left out of the snippet.
  function snippetOf(container, extra, rawTitle) {
    const scopes = [container].concat(extra || []);
    for (const scope of scopes) {
      const el = scope.querySelector(SNIPPET);
      if (el) return clean(el.textContent, MAX_SNIPPET_UNITS);
    }
    let text = scopes.map((s) => s.textContent || '').join(' ');
    if (rawTitle) text = text.replace(rawTitle, '');
    return clean(text, MAX_SNIPPET_UNITS);
  }

  // The rows after a lite page's result link up to an empty row or the next result.
  function liteRows(row) {
    const rows = [];
    for (let r = row && row.nextElementSibling; r; r = r.nextElementSibling) {
      if (!r.textContent.trim() || r.querySelector('a.result-link')) break;
      rows.push(r);
    }
    return rows;
  }

  function organicCandidates() {
    const out = [];
    if (images) {
      if (engine === 'google') {
        for (const a of document.querySelectorAll('a')) {
          if (!a.querySelector('img')) continue;
          out.push({ link: a, container: a.closest('[data-lpage], .MjjYud') || a.parentElement, raw: a.getAttribute('href') });
        }
      } else if (engine === 'bing') {
        for (const a of document.querySelectorAll('a.iusc')) {
          let raw = null;
          try {
            const m = JSON.parse(a.getAttribute('data-m') || '{}');
            raw = m.purl || m.murl || null;
          } catch (e) {}
          out.push({ link: a, container: a.closest('li') || a, raw });
        }
      } else {
        for (const a of document.querySelectorAll('a.tile--img__link, a[data-testid="result-image"]')) {
          out.push({ link: a, container: a.closest('.tile--img, .result') || a, raw: a.getAttribute('href') });
        }
      }
      return out;
    }
    if (engine === 'google') {
      const root = document.getElementById('rso') || document.getElementById('search') || document.getElementById('main');
      if (!root) return out;
      const links = [];
      for (const a of root.querySelectorAll('a')) {
        if (a.querySelector('h3') && !a.closest(AD_CONTAINERS) && !links.includes(a)) links.push(a);
      }
      const linksIn = (el) => links.filter((a) => el.contains(a)).length;
      for (const a of links) {
        let el = a;
        while (!el.classList.contains('MjjYud') && el.parentElement && el.parentElement !== root &&
               linksIn(el.parentElement) === 1 && !el.parentElement.querySelector(GROUPED))
          el = el.parentElement;
        out.push({ link: a, container: el, raw: a.getAttribute('href') });
      }
    } else if (engine === 'bing') {
      for (const li of document.querySelectorAll('#b_results > li.b_algo')) {
        const a = li.querySelector('h2 a');
        if (a) out.push({ link: a, container: li, raw: a.getAttribute('href') });
      }
    } else {
      for (const article of document.querySelectorAll('article[data-testid="result"], .result.results_links_deep')) {
        const a = article.querySelector(DDG_TITLE);
        if (a) out.push({ link: a, container: article, raw: a.getAttribute('href') });
      }
      for (const a of document.querySelectorAll('a.result-link')) {
        const row = a.closest('tr');
        out.push({ link: a, container: row || a, extra: liteRows(row), raw: a.getAttribute('href') });
      }
    }
    return out;
  }

  function queue(result) {
    const key = result.sponsored ? 'ad:' + result.url : (result.exact ? 'true:' : 'false:') + result.url;
    if (posted.has(key)) return;
    posted.add(key);
    queued.push(result);
  }

  function accept(container, result, link, extra) {
    container.setAttribute('data-quorvel-host', new URL(result.url).hostname);
    if (result.sponsored) container.setAttribute('data-quorvel-sponsored', '');
    marked.push([container, result]);
    infos.set(container, { anchor: link || null, address: result.url, exact: result.exact, extra: extra || [],
                           sponsored: !!result.sponsored });
    queue(result);
  }

  function pass() {
    const before = marked.length;
    try {
      for (const c of organicCandidates()) {
        if (!c.container || c.container.hasAttribute('data-quorvel-host')) continue;
        if (c.container.closest(AD_CONTAINERS)) continue;
        const resolved = c.raw ? resolveOrganic(c.raw, c.link, c.container) : null;
        if (!resolved) continue;
        const rawTitle = titleText(c.link);
        accept(c.container, { url: resolved.url, exact: resolved.exact, title: clean(rawTitle, MAX_TITLE_UNITS),
                              snippet: snippetOf(c.container, c.extra, rawTitle) },
               c.link, c.extra);
      }
      if (includeAds) {
        const selector = ADS[engine];
        for (const ad of document.querySelectorAll(selector)) {
          if (ad.hasAttribute('data-quorvel-host')) continue;
          if (ad.parentElement && ad.parentElement.closest(selector)) continue;  // nested in another ad
          const link = adLink(ad);
          const url = resolveAd(ad, link);
          if (!url) continue;
          const rawTitle = titleText(link);
          accept(ad, { url, exact: false, sponsored: true, title: clean(rawTitle, MAX_TITLE_UNITS),
                       snippet: snippetOf(ad, null, rawTitle) }, link, null);
        }
      }
      if (queued.length) {
        const results = queued.splice(0, queued.length);
        post({ kind: 'serp', engine, query: params.get('q') || '', images, results });
      }
    } catch (e) {}
    try {
      if (serp.labels && typeof serp.labels.afterScan === 'function') serp.labels.afterScan(marked.length > before);
    } catch (e) {}
  }

  function post(message) {
    try {
      channel.postMessage(JSON.stringify(message));
    } catch (e) {}
  }

  function schedulePass() {
    if (passTimer !== null) return;  // the running timer covers this change too
    passTimer = setTimer(() => {
      passTimer = null;
      pass();
    }, BATCH_MS);
  }

  // The labelling half's placeholders and notes.
  function isOwnNote(node) {
    return node.nodeType === 1 && !!node.closest('[data-quorvel-ph],[data-quorvel-flag]');
  }

  function watch() {
    if (!document.body) return;
    new MutationObserver((records) => {
      for (const r of records) {
        if (isOwnNote(r.target)) continue;
        for (const list of [r.addedNodes, r.removedNodes]) {
          for (const node of list) {
            if (node.nodeType === 1 && !isOwnNote(node)) {
              schedulePass();
              return;
            }
          }
        }
      }
    }).observe(document.body, { childList: true, subtree: true });
  }

  function resend() {
    posted.clear();
    for (const [container, result] of marked) if (container.isConnected) queue(result);
    pass();
  }

  const labels = (name) => function () {
    try {
      if (serp.labels && typeof serp.labels[name] === 'function') serp.labels[name].apply(null, arguments);
    } catch (e) {}
  };
  serp = {
    engine,
    marked: () => Array.from(document.querySelectorAll('[data-quorvel-host]')).filter((el) => infos.has(el)),
    info: (el) => infos.get(el) || { anchor: null, address: '', exact: false, extra: [], sponsored: false },
    labelSponsored: () => includeAds,
    post,
    scan: pass,
  };

  try {
    Object.defineProperty(window, '__quorvelSerp', {
      value: Object.freeze({
        resend() {
          try { resend(); } catch (e) {}
        },
        sponsored(on) {
          try {
            includeAds = on !== false;
            if (includeAds) pass();
            if (serp.labels && typeof serp.labels.render === 'function') serp.labels.render();
          } catch (e) {}
        },
        apply: labels('apply'),
        reveal: labels('reveal'),
        enginePanels: labels('enginePanels'),
      }),
      enumerable: false,
    });
    window.addEventListener('pageshow', (event) => {
      if (event.persisted) resend();
    });
    // After the labelling half has set itself up, which comes later in the same script.
    const ready = () => {
      pass();
      watch();
    };
    if (document.readyState !== 'loading') setTimer(ready, 0);
    else document.addEventListener('DOMContentLoaded', ready, { once: true });
  } catch (e) {}
})();
