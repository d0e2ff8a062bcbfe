// Settings, "Model on this computer": the model the local engine uses (local_model) and the one that checks
// images (local_vision_model), chosen from what "local.models" lists, with the server's error and address
// when it can't list them; and the built-in model's Install with its download progress. Also shows a local
// image check's failure ("local.vision") as a notice.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.localModels) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t, td = I18n.td || t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };
  var BUILT_IN = 'quorvel-qwen:0.8b';
  var MB = 1000 * 1000;

  // The listing last asked for; an older answer is dropped.
  var req = 0, listing = null;   // {models, url, error} of the awaited answer
  var download = null;           // the last "local.qwen": {state, completed, total, error}
  var ui = null;

  function stored(key) {
    var v = Q.state.settings ? Q.state.settings[key] : null;
    return typeof v === 'string' && v ? v : null;
  }
  function ask() {
    req += 1;
    Q.post({ cmd: 'local.models', req: req });
    if (ui) { ui.status.textContent = t('Looking for models…'); ui.status.classList.remove('set-error'); }
  }

  // A select whose options are "None" and the listed models; the stored tag is kept as an option while the
  // listing lacks it (a server that is down), so the select never shows another model than the one in use.
  function fill(select, key, models) {
    var current = stored(key);
    var tags = models.slice();
    if (current && tags.indexOf(current) === -1) tags.unshift(current);
    select.textContent = '';
    select.append(Q.el('option', { value: '', textContent: t('No model') }));
    tags.forEach(function (tag) {
      select.append(Q.el('option', { value: tag, textContent: tag === BUILT_IN ? t('Built-in model (Qwen 0.8B)') : tag }));
    });
    select.value = current || '';
  }
  function listed() { return listing && Array.isArray(listing.models) ? listing.models.filter(function (m) { return typeof m === 'string'; }) : []; }
  function drawModels() {
    if (!ui) return;
    var models = listed();
    fill(ui.model, 'local_model', models);
    // Images are checked by the model server's vision models only.
    fill(ui.vision, 'local_vision_model', models.filter(function (m) { return m !== BUILT_IN; }));
    if (!listing) return;
    var error = typeof listing.error === 'string' && listing.error;
    // A server that does not answer is an error only for someone who chose one of its models; to anyone
    // else (a new user, the built-in model) it is how things are.
    var served = [stored('local_model'), stored('local_vision_model')].some(function (m) { return m && m !== BUILT_IN; });
    ui.status.classList.toggle('set-error', !!error && served);
    if (error) ui.status.textContent = td(error);
    else if (!models.length) ui.status.textContent = t('No models are installed yet.');
    else ui.status.textContent = models.length === 1 ? t('One model found.') : tf(t('{0} models found.'), models.length);
    ui.where.hidden = typeof listing.url !== 'string';
    // The address reads left to right in any language.
    ui.where.textContent = t('Model server:') + ' ';
    ui.where.append(Q.el('bdi', { dir: 'ltr', textContent: typeof listing.url === 'string' ? listing.url : '' }));
  }
  // The download's own failures are sentences of the browser; any other text (the network's or the
  // system's, such as "CONNECT tunnel failed, response 501") is not for a person to read: a sentence says
  // what failed, and the network's words are kept for the pointer's tooltip.
  var DOWNLOAD_ERRORS = [/^Qwen download failed: \d+$/, /^Qwen download exceeded its size limit$/,
    /^Model download has no redirect destination$/, /^Too many model download redirects$/,
    /^The download could not start\.$/, /^Embedded model checksum does not match$/, /^Incomplete or unsupported embedded model$/];
  function downloadError(text) {
    if (DOWNLOAD_ERRORS.some(function (p) { return p.test(text); })) return { text: td(text), detail: '' };
    return { text: tf(t("Couldn't download {0}"), 'Qwen'), detail: text };
  }
  function drawDownload() {
    if (!ui) return;
    var installed = listed().indexOf(BUILT_IN) !== -1 || (download && download.state === 'ready');
    var running = download && download.state === 'downloading';
    ui.install.hidden = installed || running;
    ui.install.textContent = download && download.state === 'error' ? t('Download again') : t('Install');
    ui.bar.hidden = !running;
    var failed = download && download.state === 'error';
    ui.qwenError.hidden = !failed;
    var said = failed ? downloadError(String(download.error || '')) : { text: '', detail: '' };
    ui.qwenError.textContent = said.text;
    if (said.detail) ui.qwenError.title = said.detail;
    else ui.qwenError.removeAttribute('title');
    if (running) {
      var total = Number(download.total) || 0, done = Number(download.completed) || 0;
      ui.bar.max = total || 1;
      ui.bar.value = Math.min(done, total || done);
      ui.qwenState.textContent = tf(t('Downloading… {0} of {1} MB'), Math.floor(done / MB), Math.round(total / MB));
    } else if (installed) {
      ui.qwenState.textContent = t('Installed. It runs on this computer and needs no model server.');
    } else {
      ui.qwenState.textContent = t('A small model that runs inside Quorvel, downloaded once (563 MB).');
    }
  }

  function selectRow(key, label, note) {
    var select = Q.el('select', { id: 'set-' + key + '-pick', className: 'set-select' });
    select.dataset.key = key;
    select.addEventListener('change', function () {
      var c = {};
      c[key] = select.value || null;
      Q.setSettings(c);
    });
    var p = Q.el('p', { className: 'fine set-note', id: select.id + '-note', textContent: t(note) });
    select.setAttribute('aria-describedby', p.id);
    return { select: select, row: Q.el('div', { className: 'set-row' }, [
      Q.el('div', { className: 'set-line' }, [Q.el('label', { htmlFor: select.id, textContent: t(label) }), select]), p]) };
  }

  function build() {
    var model = selectRow('local_model', 'Model', 'Explains pages and answers your questions, on this computer.');
    var vision = selectRow('local_vision_model', 'Image checks', 'A vision model that judges the images in pages.');
    var status = Q.el('p', { id: 'localModelsStatus', className: 'fine set-note', textContent: t('Looking for models…') });
    status.setAttribute('role', 'status');
    var where = Q.el('p', { id: 'localModelsServer', className: 'fine set-note', hidden: true });
    var again = Q.el('button', { type: 'button', className: 'btn', id: 'localModelsAgain', textContent: t('Check again') });
    again.addEventListener('click', ask);
    var install = Q.el('button', { type: 'button', className: 'btn primary', id: 'qwenInstall', textContent: t('Install') });
    install.addEventListener('click', function () { Q.post({ cmd: 'local.qwen.install' }); });
    var bar = Q.el('progress', { className: 'imp-bar', id: 'qwenProgress', hidden: true });
    bar.setAttribute('aria-label', t('Download progress'));
    var qwenState = Q.el('p', { className: 'fine set-note', id: 'qwenState' });
    qwenState.setAttribute('role', 'status');
    var qwenError = Q.el('p', { className: 'fine set-error', id: 'qwenError', hidden: true });
    qwenError.setAttribute('role', 'alert');
    ui = { model: model.select, vision: vision.select, status: status, where: where, install: install, bar: bar, qwenState: qwenState, qwenError: qwenError };
    drawModels();
    drawDownload();
    return [
      model.row, vision.row,
      Q.el('div', { className: 'set-row' }, [Q.el('div', { className: 'set-line' }, [status, again]), where]),
      Q.el('div', { className: 'set-row' }, [
        Q.el('div', { className: 'set-line' }, [Q.el('span', { textContent: t('Built-in model (Qwen 0.8B)') }), install]),
        bar, qwenState, qwenError])
    ];
  }

  Q.settings.addSection({ id: 'local', order: 25, title: 'Model on this computer', build: build });

  Q.on('panel.opened', function (id) { if (id === 'settings') ask(); });
  Q.on('local.models', function (m) {
    if (m.req !== req) return;
    listing = m;
    drawModels();
    drawDownload();
  });
  Q.on('local.qwen', function (m) {
    download = m;
    drawDownload();
    if (m.state === 'ready') ask();
  });
  ['init', 'settings', 'settings.changed'].forEach(function (type) { Q.on(type, drawModels); });
  Q.on('local.vision', function (m) {
    if (typeof m.error === 'string' && m.error) Q.toast(tf(t('Local image check: {0}'), td(m.error)), 'error');
  });

  Q.localModels = { refresh: ask };
})();
