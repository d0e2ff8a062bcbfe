// The performance panel: memory and CPU of the browser's process tree and of every tab, sampled every two
// seconds while the panel is open and the chrome visible, with a button that rests inactive tabs.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.perf) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };
  var POLL_MS = 2000, HISTORY = 60;
  var KIND_LABELS = { app: 'Quorvel', engine: 'Browser engine', renderer: 'Page renderer', gpu: 'Graphics',
                      utility: 'Engine service', helper: 'Helper process' };
  var GROUPS = [['Pages', ['renderer']], ['Quorvel', ['app']], ['Graphics', ['gpu']],
                ['Engine & services', ['engine', 'utility', 'helper']]];
  var poll = 0, open = false, last = null, memHistory = [], cpuHistory = [], announced = false;
  var view = 'overview', sortBy = 'order', openTabs = null, stripTabs = null;
  // The open tabs by id with their titles, made from the last strip when the panel draws its rows.
  function openTitles() {
    if (!openTabs && stripTabs) openTabs = new Map(stripTabs.filter(Boolean).map(function (x) { return [x.id, x.title || '']; }));
    return openTabs;
  }
  var root, views = {}, tablist;

  function bytes(n) {
    if (typeof n !== 'number' || !isFinite(n) || n < 0) return '\u2013';
    var units = ['B', 'KB', 'MB', 'GB', 'TB'], i = 0;
    while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
    if (i === 0) return Math.round(n) + ' B';
    return (n < 100 ? n.toFixed(1) : String(Math.round(n))) + ' ' + units[i];
  }
  function cpu(n) {
    if (typeof n !== 'number' || !isFinite(n)) return '\u2013';
    if (n > 0 && n < 1) return '<1%';
    return Math.round(Math.min(100, Math.max(0, n))) + '%';
  }
  function spark(values, max) {
    var w = 120, h = 28;
    var svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('width', w); svg.setAttribute('height', h); svg.setAttribute('aria-hidden', 'true');
    var line = document.createElementNS('http://www.w3.org/2000/svg', 'polyline');
    var top = max || Math.max.apply(null, values.concat([1]));
    line.setAttribute('points', values.map(function (v, i) {
      return (values.length < 2 ? 0 : (i * w) / (HISTORY - 1)) + ',' + (h - (v / top) * (h - 2) - 1);
    }).join(' '));
    line.setAttribute('fill', 'none'); line.setAttribute('stroke', 'currentColor'); line.setAttribute('stroke-width', '1.5');
    svg.append(line);
    return svg;
  }

  function sample() { Q.post({ cmd: 'perf.sample' }); }
  function startPolling() {
    stopPolling();
    if (!open || document.hidden) return;
    sample();
    poll = setInterval(sample, POLL_MS);
  }
  function stopPolling() { if (poll) clearInterval(poll); poll = 0; }

  function renderOverview(box, m) {
    box.textContent = '';
    var groups = GROUPS.map(function (g) {
      var total = 0;
      (m.processes || []).forEach(function (p) { if (g[1].indexOf(p.kind) !== -1) total += Number(p.memory) || 0; });
      return Q.el('li', {}, [Q.el('span', { textContent: t(g[0]) }), Q.el('strong', { textContent: bytes(total) })]);
    });
    box.append(
      Q.el('div', { className: 'perf-figure' }, [Q.el('span', { textContent: t('Memory') }),
        Q.el('strong', { textContent: bytes(m.memory) }), spark(memHistory),
        Q.el('small', { textContent: tf(t('of {0} installed'), bytes(m.total_memory)) })]),
      Q.el('div', { className: 'perf-figure' }, [Q.el('span', { textContent: t('CPU') }),
        Q.el('strong', { textContent: cpu(m.cpu) }), spark(cpuHistory, 100),
        Q.el('small', { textContent: tf(m.cpus === 1 ? t('of {0} logical core') : t('of {0} logical cores'), m.cpus) })]),
      Q.el('ul', { className: 'perf-groups' }, groups),
      Q.el('p', { className: 'fine', textContent: m.coverage === 'app_only_engine_excluded'
        ? t('Quorvel app process only. The engine’s renderer, networking and graphics processes are excluded because they run outside this process tree.')
        : t('Quorvel and its engine process tree, measured every 2 seconds while this panel is open.') }));
  }
  function tabRow(tab) {
    var parts = [];
    if (tab.status === 'sleeping') parts.push(t('Sleeping · frees its memory until you return'));
    else if (tab.status === 'unmeasured') parts.push(t('Not measured (start or sign-in page)'));
    else {
      // The memory of the web process that shows the page when the engine told which one it is, else the
      // page's script heap.
      var mem = typeof tab.memory === 'number' ? tab.memory : tab.heap;
      parts.push(typeof mem === 'number' ? tf(t('{0} memory'), bytes(mem)) : t('Memory not available'));
      if (typeof tab.nodes === 'number') parts.push(tf(tab.nodes === 1 ? t('{0} element') : t('{0} elements'), tab.nodes));
      if (tab.hidden) parts.push(t('In background'));
      else if (typeof tab.cpu === 'number') parts.push(cpu(tab.cpu));
      else if (typeof tab.busy === 'number') parts.push(cpu(tab.busy));
    }
    var b = Q.el('button', { type: 'button', className: 'perf-row', dataset: { tab: String(tab.id) } }, [
      Q.el('span', { textContent: (openTitles() && openTitles().get(tab.id)) || tf(t('Tab {0}'), tab.id) }), Q.el('small', { textContent: parts.join(' · ') })]);
    b.addEventListener('click', function () { Q.post({ cmd: 'tab.activate', tab: tab.id }); });
    return b;
  }
  function renderTabs(box, m) {
    box.textContent = '';
    var sorter = Q.el('select', {}, [['order', 'Tab order'], ['memory', 'Memory'], ['cpu', 'CPU']].map(function (o) {
      return Q.el('option', { value: o[0], textContent: t(o[1]), selected: o[0] === sortBy });
    }));
    sorter.addEventListener('change', function () { sortBy = sorter.value; if (last) renderTabs(box, last); });
    box.append(sorter);
    var open = openTitles();
    var list = (m.tabs || []).filter(function (x) { return !open || open.has(x.id); });
    var memOf = function (x) { return typeof x.memory === 'number' ? x.memory : (x.heap || 0); };
    var cpuOf = function (x) { return typeof x.cpu === 'number' ? x.cpu : (x.busy || 0); };
    if (sortBy === 'memory') list = list.slice().sort(function (a, b) { return memOf(b) - memOf(a); });
    if (sortBy === 'cpu') list = list.slice().sort(function (a, b) { return cpuOf(b) - cpuOf(a); });
    if (!list.length) { box.append(Q.el('p', { className: 'fine', textContent: t('No tabs open.') })); return; }
    list.forEach(function (x) { box.append(tabRow(x)); });
  }
  function renderProcesses(box, m) {
    box.textContent = '';
    (m.processes || []).forEach(function (p) {
      box.append(Q.el('div', { className: 'perf-row' }, [
        Q.el('span', { textContent: t(KIND_LABELS[p.kind] || 'Other process') }),
        Q.el('small', { textContent: tf(t('PID {0} · {1}'), p.pid, p.name) + ' · ' + bytes(p.memory) + ' · ' + cpu(p.cpu) })]));
    });
  }
  function render() {
    if (!root || !last) return;
    renderOverview(views.overview, last);
    renderTabs(views.tabs, last);
    renderProcesses(views.processes, last);
  }

  function mount(block) {
    root = block;
    tablist = Q.el('div', { className: 'perf-views', role: 'tablist' });
    ['overview', 'tabs', 'processes'].forEach(function (id) {
      var label = { overview: 'Overview', tabs: 'Tabs', processes: 'Processes' }[id];
      var tab = Q.el('button', { type: 'button', role: 'tab', id: 'perfView-' + id, textContent: t(label) });
      tab.setAttribute('aria-selected', String(id === view));
      tab.addEventListener('click', function () { select(id); });
      tablist.append(tab);
      views[id] = Q.el('div', { role: 'tabpanel', hidden: id !== view });
    });
    tablist.addEventListener('keydown', function (e) {
      var ids = ['overview', 'tabs', 'processes'], i = ids.indexOf(view);
      var to = e.key === 'ArrowRight' ? i + 1 : e.key === 'ArrowLeft' ? i - 1 : e.key === 'Home' ? 0 : e.key === 'End' ? 2 : null;
      if (to === null) return;
      e.preventDefault();
      select(ids[(to + 3) % 3]);
      Q.$('perfView-' + view).focus();
    });
    block.append(tablist, views.overview, views.tabs, views.processes);
    if (Q.settingsUi) block.append(Q.settingsUi.section(t('Performance'), resourceRows(), 'resources'));
  }
  // The resource settings, here and as the "Performance" section of the settings panel. A mode brings its
  // resting rules with it; a resting time makes the mode Balanced; the switch takes Performance (which never
  // rests tabs) back to Balanced with resting on, and otherwise turns resting on or off.
  var resourceSyncs = [], resourceSerial = 0;
  function syncResources() {
    var s = Q.state.settings || {};
    resourceSyncs.forEach(function (sync) { sync(s); });
  }
  function resourceRow(label, control) {
    var line = Q.el('div', { className: 'set-line' }, [Q.el('label', { htmlFor: control.id, textContent: label }), control]);
    var node = Q.el('div', { className: 'set-row' }, [line]);
    node.dataset.key = control.dataset.key;
    return node;
  }
  function resourceChoice(key, label, choices, change) {
    var select = Q.el('select', { id: 'perf-' + key + '-' + (++resourceSerial), className: 'set-select' }, choices.map(function (c) {
      return Q.el('option', { value: String(c[0]), textContent: c[1] });
    }));
    select.dataset.key = key;
    select.addEventListener('change', function () {
      var c = choices.find(function (x) { return String(x[0]) === select.value; });
      if (c) Q.setSettings(change(c[0], Q.state.settings || {}));
    });
    resourceSyncs.push(function (s) {
      var at = choices.find(function (x) { return x[0] === s[key]; });
      select.value = at ? String(at[0]) : '';
    });
    return resourceRow(label, select);
  }
  function resourceRows() {
    var mode = resourceChoice('performance_mode', t('Resource mode'),
      [['eco', t('Save energy')], ['balanced', t('Balanced')], ['performance', t('Performance')]],
      function (m) { return { performance_mode: m, sleep_tabs: m !== 'performance', sleep_after_minutes: m === 'eco' ? 5 : 30 }; });
    var after = resourceChoice('sleep_after_minutes', t('Rest inactive tabs after'),
      [[5, t('5 minutes')], [15, t('15 minutes')], [30, t('30 minutes')], [60, t('1 hour')]],
      function (n) { return { sleep_after_minutes: n, performance_mode: 'balanced' }; });
    var sleep = Q.el('input', { type: 'checkbox', id: 'perf-sleep_tabs-' + (++resourceSerial), className: 'set-switch' });
    sleep.setAttribute('role', 'switch');
    sleep.dataset.key = 'sleep_tabs';
    sleep.addEventListener('change', function () {
      var s = Q.state.settings || {};
      Q.setSettings(s.performance_mode === 'performance' ? { performance_mode: 'balanced', sleep_tabs: true } : { sleep_tabs: s.sleep_tabs !== true });
    });
    resourceSyncs.push(function (s) { sleep.checked = s.sleep_tabs === true && s.performance_mode !== 'performance'; });
    var rest = Q.el('button', { type: 'button', className: 'btn', textContent: t('Free inactive tab memory now') });
    rest.addEventListener('click', function () { Q.post({ cmd: 'perf.rest' }); });
    var gl = Q.el('button', { type: 'button', className: 'btn', textContent: t('Check graphics rendering') });
    var glNote = Q.el('p', { className: 'fine' });
    gl.addEventListener('click', function () { glNote.textContent = webglCheck(); });
    syncResources();
    return [mode, resourceRow(t('Sleep inactive tabs'), sleep), after,
            Q.el('div', { className: 'set-row' }, [Q.el('div', { className: 'set-line' }, [rest, gl]), glNote])];
  }
  function select(id) {
    view = id;
    Array.prototype.forEach.call(tablist.children, function (b) { b.setAttribute('aria-selected', String(b.id === 'perfView-' + id)); });
    Object.keys(views).forEach(function (k) { views[k].hidden = k !== id; });
  }
  function webglCheck() {
    try {
      var c = document.createElement('canvas');
      c.width = c.height = 1;
      var g = c.getContext('webgl');
      g.clearColor(1, 0, 0, 1);
      g.clear(g.COLOR_BUFFER_BIT);
      var px = new Uint8Array(4);
      g.readPixels(0, 0, 1, 1, g.RGBA, g.UNSIGNED_BYTE, px);
      if (px[0] === 255 && px[1] === 0 && px[2] === 0)
        return t('WebGL rendering check passed. The engine chooses GPU or software rendering; this check does not identify which is active.');
    } catch (e) { /* unavailable */ }
    return t('WebGL rendering is unavailable. Normal pages can still work; check your operating system and graphics driver updates.');
  }

  if (Q.settings) Q.settings.addSection({ id: 'resources', order: 50, title: 'Performance', build: resourceRows });
  Q.on('init', syncResources);
  Q.on('settings', syncResources);
  Q.on('settings.changed', syncResources);
  Q.on('boot', function () {
    Q.panels.register('performance', {
      title: t('Performance'), button: 'perfBtn', mount: mount,
      onOpen: function () { open = true; startPolling(); },
      onClose: function () { open = false; stopPolling(); }
    });
    var settings = Q.$('settings');
    if (settings && !Q.$('perfBtn')) {
      // Bars of a meter, drawn by its style sheet: the Library's ☰ beside it is three lines too.
      var b = Q.el('button', { id: 'perfBtn', className: 'icon-btn', type: 'button', title: t('Show memory and CPU') });
      b.setAttribute('aria-label', t('Show memory and CPU'));
      b.addEventListener('click', function () { Q.panels.toggle('performance'); });
      settings.parentNode.insertBefore(b, settings);
    }
  });
  document.addEventListener('visibilitychange', function () { if (document.hidden) stopPolling(); else if (open) startPolling(); });
  Q.on('tabs', function (m) {
    // The open tabs by id with their titles; the "perf" rows carry no title.
    if (Array.isArray(m.tabs)) { stripTabs = m.tabs; openTabs = null; }
  });
  Q.on('perf', function (m) {
    if (!Array.isArray(m.processes) || !Array.isArray(m.tabs)) return;
    last = m;
    memHistory.push(Number(m.memory) || 0);
    cpuHistory.push(Math.min(100, Number(m.cpu) || 0));
    if (memHistory.length > HISTORY) memHistory.shift();
    if (cpuHistory.length > HISTORY) cpuHistory.shift();
    if (!announced) {
      announced = true;
      Q.announce(tf(t('Quorvel is using {0} of memory and {1} CPU'), bytes(m.memory), cpu(m.cpu)));
    }
    render();
  });

  Q.perf = { bytes: bytes, cpu: cpu };
})();
