// The site menu under the site button at the start of the address bar: the site of the page on screen, its
// two site rules (always show it, never score it) and its permissions and data. The browser names the site
// with a "site" message; each time the menu opens it asks for the site's permissions again and shows what
// the web engine supports. Everything the page or the browser names is shown as text.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.site) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t, td = I18n.td || t;
  var RULES = [['always_show', 'Always show this site', 'Its pages are never held back.'],
               ['no_score', 'Don’t score this site', 'Quorvel doesn’t judge its pages.']];
  var KINDS = [['camera', 'Camera'], ['microphone', 'Microphone'], ['location', 'Location'],
               ['notifications', 'Notifications'], ['clipboard_read', 'Clipboard reading']];
  var STATES = [['ask', 'Default'], ['allow', 'Allow'], ['block', 'Block']];
  var ANSWER_MS = 15000;

  var site = null;          // {host, private, tab, rules: {always_show, no_score}}
  var req = 0, asked = null, answerTimer = 0, closeMenu = null;
  var parts = {};

  function isRule(r) { return r === 'always_show' || r === 'no_score'; }
  // The "site" message: "rule" is an object of one boolean per rule, or names the one rule in force (null
  // for none); "tab" and "origin" may be left out (then the active tab and its address count).
  function readSite(m) {
    var host = typeof m.host === 'string' && m.host ? m.host : null;
    var rules = { always_show: false, no_score: false };
    var given = m.rule !== undefined ? m.rule : m.rules;
    if (isRule(given)) rules[given] = true;
    else if (Array.isArray(given)) given.forEach(function (r) { if (isRule(r)) rules[r] = true; });
    else if (given && typeof given === 'object') RULES.forEach(function (r) { rules[r[0]] = given[r[0]] === true; });
    var tab = typeof m.tab === 'number' ? m.tab : Q.state.activeTab;
    var origin = m.origin === undefined ? undefined : typeof m.origin === 'string' && m.origin ? m.origin : null;
    return { host: host, private: m.private === true, tab: tab, origin: origin, rules: rules };
  }
  function originOf(url) {
    try {
      var u = new URL(String(url || ''));
      return (u.protocol === 'http:' || u.protocol === 'https:') && u.hostname ? u.origin : null;
    } catch (e) { return null; }
  }
  function bareHost(h) { return String(h || '').toLowerCase().replace(/\.+$/, ''); }

  function button() { return Q.$('siteBtn'); }
  function showButton() {
    var b = button();
    if (!b) return;
    b.hidden = !(site && site.host);
    b.classList.toggle('private', !!(site && site.private));
    b.setAttribute('aria-expanded', String(!!closeMenu));
  }

  // ---- the menu ----
  function ruleSwitch(rule) {
    var b = Q.el('button', { type: 'button', className: 'site-rule', id: 'siteRule-' + rule[0] }, [
      Q.el('span', { className: 'site-rule-text' }, [Q.el('strong', { textContent: t(rule[1]) }), Q.el('small', { textContent: t(rule[2]) })]),
      Q.el('span', { className: 'switch', 'aria-hidden': 'true' })]);
    b.setAttribute('role', 'switch');
    b.addEventListener('click', function () {
      if (!site || !site.host || site.private) return;
      var on = !site.rules[rule[0]];
      site.rules[rule[0]] = on;
      Q.post({ cmd: 'site_rule', rule: rule[0], on: on });
      drawRules();
    });
    return b;
  }
  function drawRules() {
    if (!parts.title || !site) return;
    parts.title.textContent = site.host ? Q.displayHost(site.host) : '';
    parts.privateNote.hidden = !site.private;
    RULES.forEach(function (r) {
      var b = parts.rules[r[0]];
      b.setAttribute('aria-checked', String(site.rules[r[0]] === true));
      b.disabled = !site.host || site.private;
    });
  }
  function build(menu) {
    menu.textContent = '';
    parts = { rules: {}, selects: {} };
    parts.title = Q.el('h2', { id: 'siteMenuTitle', className: 'site-title', tabIndex: -1 });
    parts.privateNote = Q.el('p', { className: 'fine', textContent: t('Private tab: site rules are not changed from here.'), hidden: true });
    var rules = Q.el('div', { className: 'site-rules' }, RULES.map(function (r) { return (parts.rules[r[0]] = ruleSwitch(r)); }));
    var rows = KINDS.map(function (k) {
      var select = Q.el('select', { id: 'sitePerm-' + k[0], disabled: true }, STATES.map(function (s) {
        return Q.el('option', { value: s[0], textContent: t(s[1]) });
      }));
      select.addEventListener('change', function () {
        if (!asked) return;
        Q.post({ cmd: 'site_permission', tab: asked.tab, origin: asked.origin, kind: k[0], state: select.value, req: asked.req });
      });
      parts.selects[k[0]] = select;
      return Q.el('div', { className: 'site-perm' }, [Q.el('label', { htmlFor: select.id, textContent: t(k[1]) }), select]);
    });
    parts.permNote = Q.el('p', { className: 'fine site-perm-note' });
    parts.clear = Q.el('button', { type: 'button', className: 'btn', textContent: t('Clear site data'), disabled: true });
    parts.clear.addEventListener('click', function () {
      if (asked) Q.post({ cmd: 'site_clear_data', tab: asked.tab, origin: asked.origin, req: asked.req });
    });
    parts.clearNote = Q.el('p', { className: 'fine site-clear-note' });
    parts.status = Q.el('p', { className: 'fine site-status' });
    parts.status.setAttribute('role', 'status');
    // The page in the person's default browser; for a private page the browser asks for a second press.
    var external = Q.el('button', { type: 'button', className: 'btn', id: 'siteOpenExternal', textContent: t('Open in default browser') });
    external.addEventListener('click', function () { Q.post({ cmd: 'open_external', target: 'page_in_default_browser' }); });
    menu.setAttribute('aria-labelledby', parts.title.id);
    menu.append(parts.title, parts.privateNote, rules, external,
                Q.el('h3', { textContent: t('Site permissions and data') }),
                Q.el('div', { className: 'site-perms' }, rows), parts.permNote, parts.clear, parts.clearNote, parts.status);
    drawRules();
  }

  function askPermissions() {
    clearTimeout(answerTimer);
    var origin = site.origin !== undefined ? site.origin : originOf(Q.state.url);
    req = (req + 1) >>> 0;
    asked = null;
    Object.keys(parts.selects).forEach(function (k) { parts.selects[k].disabled = true; parts.selects[k].value = 'ask'; });
    parts.clear.disabled = true;
    parts.permNote.textContent = parts.clearNote.textContent = '';
    if (!origin || site.private || typeof site.tab !== 'number') {
      parts.status.textContent = t('Permissions can be managed only for web pages in regular tabs.');
      return;
    }
    asked = { tab: site.tab, origin: origin, req: req };
    parts.status.textContent = t('Checking…');
    Q.post({ cmd: 'site_permissions', tab: asked.tab, origin: origin, req: req });
    answerTimer = setTimeout(function () {
      parts.status.textContent = t('No response. Reopen site controls to check the result.');
    }, ANSWER_MS);
  }
  function answers(m) { return asked && m && m.req === asked.req && m.origin === asked.origin && m.tab === asked.tab; }

  function openMenu() {
    var menu = Q.$('siteMenu'), b = button();
    if (!menu || !b || !site || !site.host) return;
    if (closeMenu) return close();
    build(menu);
    var closePop = Q.popover.open(menu, b, {});
    var outside = function (e) { if (!menu.contains(e.target) && !b.contains(e.target)) close(); };
    var keys = function (e) { if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); close(true); } };
    document.addEventListener('pointerdown', outside, true);
    menu.addEventListener('keydown', keys);
    closeMenu = function (refocus) {
      closeMenu = null;
      clearTimeout(answerTimer);
      asked = null;
      document.removeEventListener('pointerdown', outside, true);
      menu.removeEventListener('keydown', keys);
      closePop();
      showButton();
      if (refocus) b.focus({ preventScroll: true });
    };
    showButton();
    askPermissions();
    parts.title.focus({ preventScroll: true });
  }
  function close(refocus) { if (closeMenu) closeMenu(refocus); }

  // ---- messages ----
  Q.on('site', function (m) {
    site = readSite(m);
    showButton();
    if (!closeMenu) return;
    if (!site.host) close();
    else drawRules();
  });
  Q.on('tabs', function (m) {
    // Another page on screen: the site shown no longer applies until the browser names the new one.
    var active = Array.isArray(m.tabs) ? m.tabs.find(function (x) { return x && x.id === m.active; }) : null;
    if (site && (!active || bareHost(active.host) !== bareHost(site.host))) { close(); site = null; showButton(); }
  });
  Q.on('site_permissions', function (m) {
    if (!closeMenu || !answers(m)) return;
    clearTimeout(answerTimer);
    var supported = m.supported === true, clear = m.clear_supported === true;
    var given = m.permissions && typeof m.permissions === 'object' ? m.permissions : {};
    KINDS.forEach(function (k) {
      var s = parts.selects[k[0]];
      s.disabled = !supported;
      s.value = STATES.some(function (x) { return x[0] === given[k[0]]; }) ? given[k[0]] : 'ask';
    });
    parts.clear.disabled = !clear;
    parts.permNote.textContent = supported ? '' : t('Permission management is unavailable in this web engine.');
    parts.clearNote.textContent = clear ? '' : t('Per-site data clearing is unavailable in this web engine.');
    parts.status.textContent = '';
  });
  Q.on('site_operation', function (m) {
    if (!closeMenu || !answers(m)) return;
    parts.status.textContent = typeof m.message === 'string' ? td(m.message) : '';
  });

  // An "i" in a circle, drawn (not every system font has the character).
  function glyph() {
    var ns = 'http://www.w3.org/2000/svg';
    var svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('width', '14'); svg.setAttribute('height', '14'); svg.setAttribute('viewBox', '0 0 16 16');
    svg.setAttribute('aria-hidden', 'true');
    var ring = document.createElementNS(ns, 'circle');
    ring.setAttribute('cx', '8'); ring.setAttribute('cy', '8'); ring.setAttribute('r', '6.5');
    ring.setAttribute('fill', 'none'); ring.setAttribute('stroke', 'currentColor'); ring.setAttribute('stroke-width', '1.5');
    var stem = document.createElementNS(ns, 'path');
    stem.setAttribute('d', 'M8 7v4.5M8 4.6v.1');
    stem.setAttribute('stroke', 'currentColor'); stem.setAttribute('stroke-width', '1.7'); stem.setAttribute('stroke-linecap', 'round');
    svg.append(ring, stem);
    return svg;
  }
  Q.on('boot', function () {
    var b = button();
    if (!b) return;
    if (!b.firstChild) b.append(glyph());
    b.title = t('Site controls');
    b.setAttribute('aria-haspopup', 'dialog');
    b.setAttribute('aria-controls', 'siteMenu');
    b.addEventListener('click', function () { openMenu(); });
  });

  Q.site = { open: openMenu, close: close, current: function () { return site; } };
})();
