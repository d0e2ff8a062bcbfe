// The updates section of the settings and the restart prompt. The state comes from the browser's
// "update.status" message; the section shows only when this installation can update itself (the style
// sheet hides it while its status row says otherwise). "Check now"
// asks for a check, the restart button (only once a verified update is ready) installs it and restarts.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || !Q.settings || Q.updates) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };

  var last = null;   // the latest status
  var views = [];    // {section row, line, when, check, restart}
  var prompted = ''; // the version the restart prompt was shown for

  function line(s) {
    switch (s.state) {
      case 'checking': return t('Checking for updates\u2026');
      case 'up_to_date': return t('Quorvel is up to date.');
      case 'ready': return tf(t('Quorvel {0} is ready. Restart to finish updating.'), String(s.available || ''));
      case 'installing': return t('Installing the update\u2026');
      case 'failed': return tf(t('The update did not work: {0}'), t(String(s.message || '')));
      default: return tf(t('Quorvel {0}'), String(s.version || ''));
    }
  }
  function when(s) {
    var ms = Number(s.checked_ms);
    if (!Number.isFinite(ms) || ms <= 0) return t('Not checked yet.');
    return tf(t('Last checked {0}.'), new Date(ms).toLocaleString());
  }

  function draw(view) {
    var s = last;
    view.row.dataset.supported = String(!!s && s.supported === true);
    if (!s) return;
    view.row.dataset.state = String(s.state);
    view.line.textContent = line(s);
    view.when.textContent = when(s);
    view.check.disabled = s.state === 'checking' || s.state === 'installing' || s.local_only === true;
    view.restart.hidden = s.state !== 'ready';
  }

  function install() { Q.post({ cmd: 'update.install' }); }

  function prompt(s) {
    if (s.supported !== true || s.state !== 'ready' || prompted === s.available) return;
    prompted = s.available;
    Q.modal.open({
      title: t('Update ready'),
      body: tf(t('Quorvel {0} is ready. Restart now to finish updating.'), String(s.available || '')),
      actions: [
        { label: t('Later'), kind: 'soft' },
        { label: t('Restart now'), kind: 'primary', run: install }
      ]
    });
  }

  function take(m) {
    if (!m || typeof m !== 'object') return;
    last = m;
    views.forEach(draw);
    prompt(m);
  }

  function build(ui) {
    var text = Q.el('p', { className: 'update-line' });
    var at = Q.el('p', { className: 'fine update-when' });
    var check = Q.el('button', { type: 'button', className: 'btn soft update-check', textContent: t('Check now') });
    check.addEventListener('click', function () { Q.post({ cmd: 'update.check' }); });
    var restart = Q.el('button', { type: 'button', className: 'btn primary update-restart', textContent: t('Restart to update'), hidden: true });
    restart.addEventListener('click', install);
    var row = Q.el('div', { className: 'set-row update-state' }, [text, at, Q.el('div', { className: 'set-line' }, [check, restart])]);
    row.setAttribute('aria-live', 'polite');
    var view = { row: row, line: text, when: at, check: check, restart: restart };
    views.push(view);
    draw(view);
    return [
      row,
      ui.toggle('auto_update', 'Check for updates automatically', { note: 'Once a day. Nothing is installed until you restart.' })
    ];
  }

  Q.on('update.status', take);
  Q.on('boot', function () { Q.post({ cmd: 'update.status' }); });
  Q.settings.addSection({ id: 'updates', order: 85, title: 'Updates', build: build });
  Q.updates = { state: function () { return last; } };
})();
