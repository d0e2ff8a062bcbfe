// The Library's History tab: visits newest first under day headings, a page at a time as the list scrolls.
// The list is virtualised (rows of one height, only those in sight are in the document), so a long history
// stays a few hundred nodes. Searching is debounced; the latest request wins. Enter or a click opens a visit,
// Ctrl or the middle button in a background tab; Delete forgets the address; "Clear recent history…" asks.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.history) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };
  var el = Q.el;

  var PAGE = 100, REQ_LIMIT = 1000000000, DEBOUNCE_MS = 200, ROW = 40, OVERSCAN = 8, LOAD_AHEAD = 30;
  var DAY_MS = 86400000;

  var pane, field, status, scroller, spacer, list;
  var entries = [];        // {day: label} or {visit: item}
  var lastDay = null, icons = Object.create(null);
  var req = 0, query = '', next = null, loading = false, done = false, unavailable = false;
  var active = -1, shown = false, stale = true, timer = 0, frame = 0;
  var pool = [];           // row nodes by entry index currently drawn

  function nextReq() { req = req + 1 >= REQ_LIMIT ? 1 : req + 1; return req; }
  function send(more) {
    var c = { cmd: 'history.search', q: query, limit: PAGE, req: nextReq() };
    if (more && next) { c.before_ms = next.ms; if (next.id !== null) c.before_id = next.id; }
    loading = true;
    Q.post(c);
  }
  function reload() {
    clearTimeout(timer);
    entries = []; lastDay = null; next = null; done = false; unavailable = false; active = -1;
    scroller.scrollTop = 0;
    render();
    send(false);
  }

  function dayKey(ms) { var d = new Date(ms); return d.getFullYear() * 10000 + d.getMonth() * 100 + d.getDate(); }
  // Date formatters are made once per interface language: making one is costly (toLocale…String makes
  // one each call), formatting with one is not.
  var formats = { lang: null };
  function format(kind, ms) {
    var lang = document.documentElement.lang || undefined;
    if (formats.lang !== lang) formats = { lang: lang };
    if (!formats[kind]) {
      var opts = kind === 'time' ? { hour: '2-digit', minute: '2-digit' }
        : { weekday: 'long', day: 'numeric', month: 'long', year: kind === 'dayYear' ? 'numeric' : undefined };
      try { formats[kind] = new Intl.DateTimeFormat(lang, opts); } catch (e) { formats[kind] = new Intl.DateTimeFormat(undefined, opts); }
    }
    return formats[kind].format(ms);
  }
  function dayLabel(ms) {
    var now = new Date(), key = dayKey(ms);
    if (key === dayKey(now.getTime())) return t('Today');
    if (key === dayKey(now.getTime() - DAY_MS)) return t('Yesterday');
    try { return format(new Date(ms).getFullYear() !== now.getFullYear() ? 'dayYear' : 'day', ms); }
    catch (e) { return new Date(ms).toDateString(); }
  }
  function timeLabel(ms) {
    try { return format('time', ms); } catch (e) { return ''; }
  }
  function append(items) {
    items.forEach(function (it) {
      if (!it || typeof it.url !== 'string' || typeof it.visited_ms !== 'number') return;
      var key = dayKey(it.visited_ms);
      if (key !== lastDay) { lastDay = key; entries.push({ day: dayLabel(it.visited_ms) }); }
      entries.push({ visit: { url: it.url, title: typeof it.title === 'string' ? it.title : '',
        host: typeof it.host === 'string' ? it.host : '', ms: it.visited_ms, time: timeLabel(it.visited_ms) } });
    });
  }

  Q.on('history.results', function (m) {
    if (m.req !== req) return;
    loading = false;
    if (m.unavailable === true) { unavailable = true; done = true; render(); return; }
    if (m.icons && typeof m.icons === 'object') Object.keys(m.icons).forEach(function (h) {
      if (typeof m.icons[h] === 'string' && m.icons[h].startsWith('data:image/')) icons[h] = m.icons[h];
    });
    append(Array.isArray(m.items) ? m.items : []);
    var ms = typeof m.next_before_ms === 'number' ? m.next_before_ms : null;
    next = ms === null ? null : { ms: ms, id: typeof m.next_before_id === 'number' ? m.next_before_id : null };
    done = next === null;
    if (active === -1) active = firstVisit(0, 1);
    render();
  });
  Q.on('history.cleared', function () { if (shown) reload(); else stale = true; });

  function firstVisit(from, step) {
    for (var i = from; i >= 0 && i < entries.length; i += step) if (entries[i].visit) return i;
    return -1;
  }

  // ---- drawing: only the rows in sight ----
  function schedule() { if (!frame) frame = requestAnimationFrame(function () { frame = 0; draw(); }); }
  function render() {
    spacer.style.height = entries.length * ROW + 'px';
    var empty = !entries.length && !loading;
    status.hidden = !empty;
    if (empty) status.textContent = unavailable ? t('History is unavailable right now.')
      : query ? t('No visits match your search.') : t('Your browsing history is empty.');
    list.setAttribute('aria-busy', String(loading));
    draw();
  }
  function rowNode(i) {
    var e = entries[i];
    if (e.day) {
      var h = el('div', { className: 'hist-day', textContent: e.day });
      h.setAttribute('aria-hidden', 'true');
      return h;
    }
    var v = e.visit;
    var icon = icons[v.host]
      ? el('img', { className: 'hist-icon', src: icons[v.host], alt: '' })
      : el('span', { className: 'hist-icon hist-initial', textContent: Q.hostInitial(v.host) });
    icon.setAttribute('aria-hidden', 'true');
    var title = el('span', { className: 'hist-title', textContent: v.title || Q.displayUrl(v.url) });
    title.dir = 'auto';
    var host = el('span', { className: 'hist-host', textContent: Q.displayHost(v.host) });
    host.dir = 'ltr';
    var time = el('span', { className: 'hist-time', textContent: v.time });
    var row = el('div', { className: 'hist-row', role: 'option', id: 'hist-' + i }, [icon, el('span', { className: 'hist-text' }, [title, host]), time]);
    row.setAttribute('aria-selected', String(i === active));
    row.setAttribute('aria-label', (v.title || v.url) + ', ' + Q.displayHost(v.host) + ', ' + v.time);
    row.title = Q.displayUrl(v.url);
    row.dataset.index = String(i);
    return row;
  }
  function draw() {
    if (!scroller || pane.hidden) return;
    var h = scroller.clientHeight || ROW * 10;
    var from = Math.max(0, Math.floor(scroller.scrollTop / ROW) - OVERSCAN);
    var to = Math.min(entries.length, Math.ceil((scroller.scrollTop + h) / ROW) + OVERSCAN);
    var keep = Object.create(null);
    pool = pool.filter(function (p) {
      if (p.i >= from && p.i < to && p.entry === entries[p.i] && p.sel === (p.i === active)) { keep[p.i] = p; return true; }
      p.node.remove();
      return false;
    });
    for (var i = from; i < to; i++) {
      if (keep[i]) continue;
      var node = rowNode(i);
      node.style.transform = 'translateY(' + i * ROW + 'px)';
      list.append(node);
      pool.push({ i: i, node: node, entry: entries[i], sel: i === active });
    }
    var a = $id('hist-' + active);
    if (a) list.setAttribute('aria-activedescendant', a.id); else list.removeAttribute('aria-activedescendant');
    if (!done && !loading && to + LOAD_AHEAD >= entries.length) send(true);
  }
  function $id(id) { return list.querySelector('[id="' + id + '"]'); }

  // ---- acting on a visit ----
  function open(i, background) {
    var e = entries[i];
    if (!e || !e.visit) return;
    Q.post({ cmd: 'navigate', url: e.visit.url, transition: 'history', where: background ? 'new_background_tab' : 'current' });
    if (!background) Q.panels.close();
  }
  function remove(i) {
    var e = entries[i];
    if (!e || !e.visit) return;
    var url = e.visit.url;
    Q.post({ cmd: 'history.delete_url', url: url });
    var kept = [];
    entries.forEach(function (x, j) {
      if (x.visit && x.visit.url === url) { if (j < i) active--; return; }
      kept.push(x);
    });
    // A day left without visits loses its heading.
    entries = kept.filter(function (x, j) { return !x.day || (kept[j + 1] && kept[j + 1].visit); });
    lastDay = null;
    for (var k = entries.length - 1; k >= 0; k--) if (entries[k].visit) { lastDay = dayKey(entries[k].visit.ms); break; }
    active = Math.min(Math.max(active, 0), entries.length - 1);
    if (active >= 0 && !entries[active].visit) active = firstVisit(active, 1) !== -1 ? firstVisit(active, 1) : firstVisit(active, -1);
    render();
    Q.announce(t('Removed from history.'));
  }
  function moveTo(i) {
    if (i < 0 || i >= entries.length || !entries[i].visit) return;
    active = i;
    var top = i * ROW, bottom = top + ROW;
    if (top < scroller.scrollTop + ROW && i === firstVisit(0, 1)) scroller.scrollTop = 0;
    else if (top < scroller.scrollTop) scroller.scrollTop = top;
    else if (bottom > scroller.scrollTop + scroller.clientHeight) scroller.scrollTop = bottom - scroller.clientHeight;
    draw();
  }
  function keys(e) {
    if (e.altKey || e.metaKey) return;
    var page = Math.max(1, Math.floor(scroller.clientHeight / ROW) - 1), to = -1;
    if (e.key === 'ArrowDown') to = firstVisit(active + 1, 1);
    else if (e.key === 'ArrowUp') to = firstVisit(active - 1, -1);
    else if (e.key === 'Home') to = firstVisit(0, 1);
    else if (e.key === 'End') to = firstVisit(entries.length - 1, -1);
    else if (e.key === 'PageDown') to = firstVisit(Math.min(entries.length - 1, active + page), 1);
    else if (e.key === 'PageUp') to = firstVisit(Math.max(0, active - page), -1);
    else if (e.key === 'Enter') { e.preventDefault(); open(active, e.ctrlKey); return; }
    else if (Q.deleteKey(e)) { e.preventDefault(); remove(active); return; }
    else return;
    e.preventDefault();
    if (to !== -1) moveTo(to);
  }

  // ---- the clear dialog ----
  function clearDialog() {
    var ranges = [['hour', t('The last hour')], ['day', t('The last day')], ['week', t('The last week')], ['all', t('All time')]];
    var select = el('select', { id: 'histClearRange' }, ranges.map(function (r) { return el('option', { value: r[0], textContent: r[1] }); }));
    var hist = el('input', { type: 'checkbox', id: 'histClearHistory', checked: true });
    var site = el('input', { type: 'checkbox', id: 'histClearSite', checked: false });
    var body = el('div', { className: 'hist-clear' }, [
      el('label', { className: 'hist-clear-range' }, [el('span', { textContent: t('Time range') }), select]),
      el('label', {}, [hist, el('span', { textContent: t('Browsing history') })]),
      el('label', {}, [site, el('span', { textContent: t('All cookies and site data') })]),
      el('p', { className: 'fine', textContent: t('Cookies and site data are cleared for all time, whatever the range.') })
    ]);
    Q.modal.open({ title: t('Clear recent history'), body: body, actions: [
      { label: t('Cancel') },
      { label: t('Clear'), kind: 'danger', run: function () {
        if (!hist.checked && !site.checked) return;
        Q.post({ cmd: 'history.clear', range: select.value, history: hist.checked, site_data: site.checked });
        // The downloads list is history of its own kind, kept whatever the span: only clearing all history empties it.
        if (hist.checked && select.value === 'all') Q.post({ cmd: 'downloads.clear' });
      } }
    ] });
  }

  function mount(p) {
    pane = p;
    pane.classList.add('history-pane');
    field = el('input', { type: 'search', id: 'historySearch', className: 'lib-search', placeholder: t('Search history'), autocomplete: 'off', spellcheck: false });
    field.setAttribute('aria-label', t('Search history'));
    field.setAttribute('aria-controls', 'historyList');
    field.addEventListener('input', function () {
      clearTimeout(timer);
      timer = setTimeout(function () { query = field.value.trim(); reload(); }, DEBOUNCE_MS);
    });
    field.addEventListener('keydown', function (e) {
      if (e.key === 'ArrowDown') {
        // Words typed since the last search are searched now: a search still waiting to run would otherwise
        // empty the list, and the row chosen, under the arrow. The first visit is chosen when it comes.
        var pending = field.value.trim() !== query;
        if (pending) { query = field.value.trim(); reload(); }
        if (!entries.length && !pending) return;
        e.preventDefault(); list.focus(); if (active === -1) moveTo(firstVisit(0, 1));
      }
      else if (e.key === 'Enter') { e.preventDefault(); clearTimeout(timer); query = field.value.trim(); reload(); }
    });
    var clear = el('button', { type: 'button', className: 'btn', id: 'historyClear', textContent: t('Clear recent history…') });
    clear.addEventListener('click', clearDialog);
    status = el('p', { className: 'fine lib-status', id: 'historyStatus', hidden: true });
    status.setAttribute('role', 'status');
    list = el('div', { className: 'hist-list', id: 'historyList', role: 'listbox', tabIndex: 0 });
    list.setAttribute('aria-label', t('History'));
    spacer = el('div', { className: 'hist-spacer' });
    scroller = el('div', { className: 'hist-scroller' }, [spacer, list]);
    list.addEventListener('keydown', keys);
    list.addEventListener('focus', function () { if (active === -1) moveTo(firstVisit(0, 1)); });
    list.addEventListener('click', function (e) {
      var row = e.target.closest('.hist-row');
      if (!row) return;
      var i = Number(row.dataset.index);
      active = i;
      open(i, e.ctrlKey);
      if (e.ctrlKey) draw();
    });
    list.addEventListener('auxclick', function (e) {
      var row = e.button === 1 && e.target.closest('.hist-row');
      if (row) { e.preventDefault(); open(Number(row.dataset.index), true); }
    });
    list.addEventListener('mousedown', function (e) { if (e.button === 1) e.preventDefault(); });
    scroller.addEventListener('scroll', schedule, { passive: true });
    window.addEventListener('resize', schedule);
    pane.append(el('div', { className: 'lib-toolbar' }, [field, clear]), status, scroller);
  }

  Q.on('boot', function () {
    Q.library.addTab({ id: 'history', label: t('History'), order: 10, mount: mount,
      onShow: function () {
        shown = true;
        if (stale) { stale = false; reload(); } else requestAnimationFrame(draw);
        field.focus({ preventScroll: true });
        return true;
      },
      onHide: function () { shown = false; stale = true; } });
  });

  Q.history = { reload: function () { if (pane) reload(); },
    state: function () { return { done: done, loading: loading, rows: entries.length }; } };
})();
