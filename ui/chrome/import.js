// Library, Import: the other browsers' profiles found on this computer and the bookmark files picked here,
// what to bring over (bookmarks, history and how far back), a preview of the counts, and the import with its
// progress, Cancel and outcome. Each show scans again; a scan that names a running import shows its
// progress, so the pane picks up an import started before it was opened.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.importer) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t, td = I18n.td || t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };
  // The browser's answer to a second import while one runs: shown, but the running one goes on.
  var BUSY = 'Another import is running. Wait for it to finish or cancel it.';
  var RANGES = [['', 'All history'], ['30', 'Last 30 days'], ['90', 'Last 90 days'], ['365', 'Last 365 days']];

  var sources = [], chosen = null, running = null, scanned = false;
  var ui = null;

  function usable(s) { return s && (s.has_bookmarks === true || s.has_history === true); }
  function find(id) { return sources.find(function (s) { return s.id === id; }) || null; }
  function source() { return find(chosen); }

  function request() {
    var s = source();
    if (!s) return null;
    var r = { source: s.id, bookmarks: ui.bookmarks.checked && !ui.bookmarks.disabled,
              history: ui.history.checked && !ui.history.disabled };
    r.history_days = ui.range.value ? Number(ui.range.value) : null;
    return r;
  }

  // ---- the view ----
  function sourceRow(s, i) {
    var name = s.browser_label + (s.profile_label && s.profile_label !== s.browser_label ? ' · ' + s.profile_label : '');
    var notes = [];
    if (s.needs_access === true) notes.push(Q.el('span', { className: 'imp-badge', textContent: t('Needs permission') }));
    if (s.running === true) notes.push(Q.el('span', { className: 'imp-badge', textContent: t('Running'),
      title: tf(t('{0} is open. Quit it to import everything it has saved.'), s.browser_label) }));
    var kinds = [];
    if (s.has_bookmarks === true) kinds.push(t('Bookmarks'));
    if (s.has_history === true) kinds.push(t('History'));
    var line = kinds.length ? kinds.join(' · ') : (s.hint ? td(s.hint) : t('Nothing to import'));
    var node = Q.el('div', { id: 'importSource-' + i, className: 'imp-source', role: 'option' }, [
      Q.el('span', { className: 'imp-name', textContent: name }), Q.el('span', { className: 'imp-notes' }, notes),
      Q.el('span', { className: 'imp-kinds', textContent: line })]);
    if (kinds.length && s.hint) node.append(Q.el('span', { className: 'imp-hint', textContent: td(s.hint) }));
    node.dataset.id = s.id;
    node.setAttribute('aria-selected', String(s.id === chosen));
    if (!usable(s)) node.setAttribute('aria-disabled', 'true');
    node.addEventListener('click', function () { if (usable(s)) choose(s.id, true); });
    return node;
  }
  function choose(id, focus) {
    if (chosen !== id) { chosen = id; ui.preview.textContent = ''; ui.preview.hidden = true; }
    var s = source();
    Array.from(ui.list.children).forEach(function (n) {
      var on = n.dataset.id === id;
      n.setAttribute('aria-selected', String(on));
      if (on) { ui.list.setAttribute('aria-activedescendant', n.id); n.scrollIntoView({ block: 'nearest' }); }
    });
    ui.bookmarks.disabled = !(s && s.has_bookmarks === true);
    ui.history.disabled = !(s && s.has_history === true);
    ui.bookmarks.checked = !ui.bookmarks.disabled;
    ui.history.checked = !ui.history.disabled;
    buttons();
    if (focus) ui.list.focus({ preventScroll: true });
  }
  function buttons() {
    if (!ui) return;
    var s = source();
    ui.range.disabled = !s || ui.history.disabled || !ui.history.checked;
    var some = !!s && ((ui.bookmarks.checked && !ui.bookmarks.disabled) || (ui.history.checked && !ui.history.disabled));
    ui.previewBtn.disabled = !s;
    ui.run.disabled = !some || running !== null;
    ui.progress.hidden = running === null;
  }
  function renderSources() {
    if (!ui) return;
    ui.pickSafari.hidden = !sources.some(function (s) { return s.browser === 'safari' && s.needs_access === true; });
    ui.safariNote.hidden = ui.pickSafari.hidden;
    ui.list.replaceChildren.apply(ui.list, sources.map(sourceRow));
    ui.list.hidden = sources.length === 0;
    ui.none.hidden = sources.length !== 0;
    ui.list.removeAttribute('aria-activedescendant');
    if (chosen !== null && find(chosen)) choose(chosen, false);
    else { chosen = null; buttons(); }
  }
  function status(text, error) {
    ui.status.textContent = text;
    ui.status.classList.toggle('error', !!error);
    ui.status.hidden = !text;
    if (text) Q.announce(text, !!error);
  }
  function keys(e) {
    var live = sources.filter(usable);
    if (!live.length) return;
    var at = Math.max(0, live.findIndex(function (s) { return s.id === chosen; }));
    var next = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: live.length - 1 }[e.key];
    if (next !== undefined) { e.preventDefault(); choose(live[Math.max(0, Math.min(live.length - 1, next))].id, false); }
    else if (e.key === 'Enter') { e.preventDefault(); if (!ui.run.disabled) start(); }
  }
  function start() {
    var r = request();
    if (!r || (!r.bookmarks && !r.history) || running !== null) return;
    status('');
    Q.post(Object.assign({ cmd: 'import.run' }, r));
  }
  function showProgress(m) {
    running = m.source;
    var s = find(m.source);
    var label = s ? s.browser_label : '';
    var done = +m.done || 0, total = +m.total || 0;
    if (m.phase === 'history' && total > 0) {
      ui.bar.max = total; ui.bar.value = Math.min(done, total);
      ui.progressText.textContent = tf(t('Saving history: {0} of {1}'), done.toLocaleString(), total.toLocaleString());
    } else {
      ui.bar.removeAttribute('value');
      ui.progressText.textContent = m.phase === 'bookmarks' ? t('Saving bookmarks…') : tf(t('Reading {0}…'), label);
    }
    ui.cancel.disabled = false;
    buttons();
  }
  function ended() { running = null; if (ui) { ui.bar.removeAttribute('value'); buttons(); } }

  function check(label, id) {
    var box = Q.el('input', { type: 'checkbox', id: id });
    box.addEventListener('change', buttons);
    return [box, Q.el('label', { className: 'imp-check' }, [box, Q.el('span', { textContent: label })])];
  }
  function mount(pane) {
    pane.classList.add('imp-pane');
    var list = Q.el('div', { id: 'importSources', className: 'imp-list', role: 'listbox', tabIndex: 0 });
    list.setAttribute('aria-label', t('Import from'));
    list.addEventListener('keydown', keys);
    var none = Q.el('p', { className: 'lib-empty', textContent: t('No other browsers were found on this computer. Choose a bookmarks file instead.'), hidden: true });
    var scanning = Q.el('p', { className: 'lib-empty', textContent: t('Looking for other browsers…') });
    var pickHtml = Q.el('button', { type: 'button', className: 'btn', id: 'importPickHtml', textContent: t('Choose a bookmarks file…') });
    pickHtml.addEventListener('click', function () { Q.post({ cmd: 'import.pick_html' }); });
    // Offered only beside a Safari profile that the system keeps locked, as the way to reach it.
    var pickSafari = Q.el('button', { type: 'button', className: 'btn', id: 'importPickSafari', textContent: t('Choose a Safari folder…'), hidden: true });
    pickSafari.addEventListener('click', function () { Q.post({ cmd: 'import.pick_safari_folder' }); });
    // Safari's folder needs no system permission pane here: picking it is the permission.
    var safariNote = Q.el('p', { id: 'importSafariNote', className: 'imp-hint', hidden: true,
      textContent: t("There are no privacy settings to open on this system: choose Safari's folder instead.") });
    var b = check(t('Bookmarks'), 'importBookmarks'), h = check(t('History'), 'importHistory');
    var range = Q.el('select', { id: 'importRange' }, RANGES.map(function (r) { return Q.el('option', { value: r[0], textContent: t(r[1]) }); }));
    range.setAttribute('aria-label', t('How much history'));
    var previewBtn = Q.el('button', { type: 'button', className: 'btn', id: 'importPreview', textContent: t('Preview') });
    previewBtn.addEventListener('click', function () {
      var r = request();
      if (!r) return;
      ui.preview.hidden = false;
      ui.preview.textContent = t('Counting…');
      Q.post(Object.assign({ cmd: 'import.preview' }, r));
    });
    var run = Q.el('button', { type: 'button', className: 'btn primary', id: 'importRun', textContent: t('Import') });
    run.addEventListener('click', start);
    var preview = Q.el('div', { id: 'importPreviewText', className: 'imp-preview', hidden: true });
    preview.setAttribute('role', 'status');
    var bar = Q.el('progress', { id: 'importBar', className: 'imp-bar' });
    var progressText = Q.el('span', { className: 'imp-progress-text' });
    var cancel = Q.el('button', { type: 'button', className: 'btn', id: 'importCancel', textContent: t('Cancel') });
    cancel.addEventListener('click', function () { cancel.disabled = true; Q.post({ cmd: 'import.cancel' }); });
    var progress = Q.el('div', { className: 'imp-progress', id: 'importProgress', hidden: true }, [progressText, bar, cancel]);
    progress.setAttribute('role', 'status');
    var stat = Q.el('div', { id: 'importStatus', className: 'imp-status', hidden: true });
    stat.setAttribute('role', 'status');
    pane.append(Q.el('h3', { className: 'imp-heading', textContent: t('Import from') }), scanning, list, none,
      Q.el('div', { className: 'imp-picks' }, [pickHtml, pickSafari]),
      safariNote,
      Q.el('div', { className: 'imp-what' }, [b[1], h[1], range]),
      Q.el('div', { className: 'imp-actions' }, [previewBtn, run]), preview, progress, stat);
    ui = { list: list, none: none, scanning: scanning, pickSafari: pickSafari, safariNote: safariNote, bookmarks: b[0], history: h[0], range: range, previewBtn: previewBtn,
           run: run, preview: preview, bar: bar, progressText: progressText, cancel: cancel, progress: progress, status: stat };
    renderSources();
  }

  // ---- messages ----
  Q.on('import.sources', function (m) {
    if (!Array.isArray(m.sources)) return;
    scanned = true;
    sources = m.sources.filter(function (s) { return s && typeof s.id === 'string' && typeof s.browser_label === 'string'; });
    if (typeof m.selected === 'string' && find(m.selected)) chosen = m.selected;
    else if (!find(chosen)) { var first = sources.find(usable); chosen = first ? first.id : null; }
    if (!ui) return;
    ui.scanning.hidden = true;
    if (typeof m.running === 'string') { if (running === null) showProgress({ source: m.running, phase: 'reading' }); }
    else if (running !== null) ended();
    renderSources();
  });
  Q.on('import.preview', function (m) {
    if (!ui || m.source !== chosen) return;
    ui.preview.hidden = false;
    if (typeof m.error === 'string') { ui.preview.textContent = td(m.error); ui.preview.classList.add('error'); return; }
    ui.preview.classList.remove('error');
    var lines = [Q.el('p', { textContent: tf(t('{0} bookmarks and {1} history visits to import.'),
      (+m.bookmarks || 0).toLocaleString(), (+m.history || 0).toLocaleString()) })];
    (Array.isArray(m.warnings) ? m.warnings : []).forEach(function (w) { lines.push(Q.el('p', { className: 'imp-warning', textContent: td(String(w)) })); });
    ui.preview.replaceChildren.apply(ui.preview, lines);
  });
  // Only a run's first report clears the status line: a refusal said while it runs stays to be read.
  Q.on('import.progress', function (m) {
    if (!ui || typeof m.source !== 'string') return;
    if (running !== m.source) status('');
    showProgress(m);
  });
  Q.on('import.done', function (m) {
    ended();
    if (!ui) return;
    // Counts, not sentences with a plural: the duplicates are bookmarks and visits together, including
    // those repeated within the source itself.
    var text = tf(t('Import finished. Bookmarks added: {0}. History visits added: {1}.'), (+m.bookmarks_added || 0).toLocaleString(),
      (+m.history_added || 0).toLocaleString());
    if (+m.skipped_duplicates > 0) text += ' ' + tf(t('Duplicates skipped: {0}.'), (+m.skipped_duplicates).toLocaleString());
    if (+m.skipped_over_limit > 0) text += ' ' + tf(t('{0} didn’t fit: bookmarks are full.'), (+m.skipped_over_limit).toLocaleString());
    if (typeof m.folder === 'string' && m.folder) text += ' ' + tf(t('The bookmarks are in the folder “{0}”.'), m.folder);
    (Array.isArray(m.warnings) ? m.warnings : []).forEach(function (w) { text += ' ' + td(String(w)); });
    status(text, false);
  });
  Q.on('import.error', function (m) {
    if (!ui) return;
    var text = typeof m.message === 'string' ? m.message : '';
    if (text !== BUSY && (running === null || m.source === running)) ended();
    status(td(text), true);
  });
  Q.on('import.cancelled', function () { ended(); if (ui) status(t('Import cancelled. Nothing was added.'), false); });

  Q.library.addTab({ id: 'import', label: t('Import'), order: 50, mount: mount, onShow: function () { Q.post({ cmd: 'import.scan' }); } });

  Q.importer = { sources: function () { return sources.slice(); }, chosen: function () { return chosen; },
                 scanned: function () { return scanned; } };
})();
