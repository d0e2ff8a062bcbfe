// The settings section "Encrypted folder sync": choose a folder that a sync program already shares between
// computers, then publish an encrypted snapshot into it or import one from it with a passphrase. The folder
// line follows the browser's "personal" message; every outcome comes as "sync.status" and is shown (and
// read out) in the section's status line.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || !Q.settings || Q.sync) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  // The core's messages may carry values in a pattern ("Exported to {0}").
  var td = I18n.td || t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };

  var MIN_CHARS = 12;
  var state = { folder: null, busy: false };
  var views = [];

  function localOnly() { return !!(Q.state.settings && Q.state.settings.local_only === true); }
  function refresh() { views.forEach(function (v) { v.draw(); }); }
  // Characters as the browser counts them: Unicode scalar values, not UTF-16 units.
  function charCount(s) { return Array.from(s).length; }

  function rows() {
    var folderLine = Q.el('p', { className: 'fine sync-folder' });
    var choose = Q.el('button', { type: 'button', className: 'btn soft sync-choose', textContent: t('Choose synced folder\u2026') });
    var disconnect = Q.el('button', { type: 'button', className: 'btn soft sync-disconnect', textContent: t('Disconnect') });
    var pass = Q.el('input', { type: 'password', id: 'syncPassphrase', className: 'set-text sync-passphrase', autocomplete: 'off', spellcheck: false, maxLength: 1024 });
    pass.placeholder = t('At least 12 characters');
    var passLabel = Q.el('label', { htmlFor: pass.id, textContent: t('Sync passphrase') });
    var publish = Q.el('button', { type: 'button', className: 'btn primary sync-publish', textContent: t('Publish encrypted snapshot') });
    var importButton = Q.el('button', { type: 'button', className: 'btn soft sync-import', textContent: t('Import snapshot\u2026') });
    var status = Q.el('p', { className: 'fine sync-status', id: 'syncStatus' });
    status.setAttribute('role', 'status');

    function send(cmd) {
      var value = pass.value;
      if (charCount(value) < MIN_CHARS) {
        status.textContent = t('Use a passphrase of at least 12 characters.');
        pass.focus();
        return;
      }
      pass.value = '';
      Q.post({ cmd: cmd, password: value });
      value = '';
    }
    choose.addEventListener('click', function () { Q.post({ cmd: 'sync.folder' }); });
    disconnect.addEventListener('click', function () { Q.post({ cmd: 'sync.disconnect' }); });
    publish.addEventListener('click', function () { send('sync.publish'); });
    importButton.addEventListener('click', function () { send('sync.import'); });

    function draw() {
      folderLine.textContent = state.folder ? tf(t('Folder: {0}'), state.folder) : t('No synced folder selected.');
      var off = !state.folder || state.busy || localOnly();
      publish.disabled = off;
      importButton.disabled = off;
      choose.disabled = state.busy;
      disconnect.disabled = !state.folder || state.busy;
    }
    views.push({ draw: draw, status: status });
    draw();
    return [
      Q.el('p', { className: 'fine set-note', textContent: t('Choose a folder already shared between your computers, such as a Syncthing, Nextcloud or Dropbox folder. Quorvel encrypts bookmarks, your current theme and filter preferences, and saved setups before writing a snapshot. Your provider handles delivery.') }),
      Q.el('div', { className: 'set-row' }, [folderLine, Q.el('div', { className: 'set-line' }, [choose, disconnect])]),
      Q.el('div', { className: 'set-row' }, [
        Q.el('div', { className: 'set-line' }, [passLabel, pass]),
        Q.el('div', { className: 'set-line' }, [publish, importButton]),
        status
      ]),
      Q.el('p', { className: 'fine set-note', textContent: t('Use the same strong passphrase on every computer; Quorvel cannot recover it. Sharing is paused while Local only is on. Every publish creates a separate snapshot. Import adds bookmarks and applies browsing preferences after confirmation; it keeps local same-name setups. History, cookies, credentials, project paths and terminal output are excluded. Folder delivery and importing are manual. Desktop only.') })
    ];
  }

  Q.on('personal', function (m) {
    state.folder = m && typeof m.sync_folder === 'string' && m.sync_folder ? m.sync_folder : null;
    refresh();
  });
  Q.on('sync.status', function (m) {
    state.busy = !!(m && m.busy === true);
    var text = td(String(m && m.message || ''));
    views.forEach(function (v) { v.status.textContent = text; });
    refresh();
    if (text) Q.announce(text, false);
  });
  Q.on('init', refresh);
  Q.on('settings', refresh);
  Q.on('settings.changed', refresh);

  Q.settings.addSection({ id: 'sync', order: 25, title: 'Encrypted folder sync', build: rows });
  Q.sync = { state: state };
})();
