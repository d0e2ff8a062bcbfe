// The Connect an assistant section of the settings: writes the browser's MCP entry (and the skills) into
// one assistant app's configuration, exports the plugin folder, shows the configuration to copy by hand and
// copies a connection prompt for the window's current tab. Every request carries a number; a reply is taken
// only by the request that is still waiting for it.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.integrations) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;

  var CLIENTS = [['claude-desktop', 'Claude Desktop'], ['claude-code', 'Claude Code'], ['codex', 'Codex'],
    ['cursor', 'Cursor'], ['gemini', 'Gemini CLI']];
  var serial = 0, waiting = {}, ui = null, info = null;

  function ask(command, done) {
    var req = ++serial;
    waiting[req] = done;
    command.req = req;
    Q.post(command);
    return req;
  }
  function answer(m) {
    if (!m || typeof m.req !== 'number' || !waiting[m.req]) return;
    var done = waiting[m.req];
    delete waiting[m.req];
    done(m);
  }
  ['integrations.info', 'integrations.copy', 'integrations.connect', 'integrations.result'].forEach(function (type) {
    Q.on(type, answer);
  });

  function say(node, text, error) {
    node.textContent = text || '';
    node.classList.toggle('set-error', !!error);
    node.hidden = !text;
  }
  // A focused button that is disabled loses the focus to the page; it gets it back when the job ends, so a
  // keyboard user stays where they were.
  var focusedBefore = null;
  function busy(buttons, on) {
    if (on) focusedBefore = buttons.indexOf(document.activeElement) !== -1 ? document.activeElement : null;
    buttons.forEach(function (b) { b.disabled = on; });
    if (!on && focusedBefore && (document.activeElement === document.body || !document.activeElement)) focusedBefore.focus();
    if (!on) focusedBefore = null;
  }

  function drawInfo() {
    if (!ui) return;
    if (!info || info.error) {
      ui.config.textContent = info && info.error ? t(info.error) : '';
      ui.copyConfig.disabled = true;
    } else {
      ui.config.textContent = JSON.stringify(info.config, null, 2);
      ui.copyConfig.disabled = false;
    }
    var target = info && info.target;
    var tab = target && typeof target.tab === 'number' && typeof target.url === 'string' ? target : null;
    ui.tab.textContent = tab ? (target.title || target.url) : t('No tab is selected.');
    ui.tab.title = tab ? target.url : '';
    ui.connect.disabled = !tab;
  }
  function refresh() {
    ask({ cmd: 'integrations.info' }, function (m) { info = m; drawInfo(); });
  }

  function install() {
    var client = ui.client.value;
    var buttons = [ui.install, ui.exportButton];
    busy(buttons, true);
    say(ui.status, t('Working…'));
    ask({ cmd: 'integrations.install', client: client, skills: ui.skills.checked }, function (m) {
      busy(buttons, false);
      if (typeof m.error === 'string') return say(ui.status, t(m.error), true);
      say(ui.status, m.result && m.result.message ? t(m.result.message) : '');
    });
  }
  function exportPlugin() {
    var buttons = [ui.install, ui.exportButton];
    busy(buttons, true);
    say(ui.status, t('Working…'));
    ask({ cmd: 'integrations.export', client: ui.client.value }, function (m) {
      busy(buttons, false);
      if (typeof m.error === 'string') return say(ui.status, t(m.error), true);
      if (m.result && m.result.cancelled) return say(ui.status, t('Export cancelled.'));
      say(ui.status, m.result ? t(m.result.message) + ' ' + m.result.path : '');
    });
  }
  function copyConfig() {
    ask({ cmd: 'integrations.copy', text: ui.config.textContent }, function (m) {
      say(ui.copyStatus, m.error ? t(m.error) : t('Copied.'), !!m.error);
    });
  }
  function connect() {
    var target = info && info.target;
    if (!target || typeof target.tab !== 'number') return;
    ui.connect.disabled = true;
    ask({ cmd: 'integrations.connect', instance: target.instance, tab: target.tab }, function (m) {
      ui.connect.disabled = false;
      if (typeof m.error === 'string') {
        ui.prompt.hidden = true;
        return say(ui.connectStatus, t(m.error), true);
      }
      var r = m.result || {};
      ui.prompt.value = r.prompt || '';
      ui.prompt.hidden = !r.prompt;
      say(ui.connectStatus, r.copy_error ? t(r.copy_error) : t('Copied.'), !!r.copy_error);
      if (r.copy_error) { ui.prompt.focus(); ui.prompt.select(); }
    });
  }

  function build() {
    var client = Q.el('select', { id: 'integrationsClient' }, CLIENTS.map(function (c) {
      return Q.el('option', { value: c[0], textContent: c[1] });
    }).concat([Q.el('option', { value: 'other', textContent: t('Another app (manual setup)') })]));
    var skills = Q.el('input', { type: 'checkbox', id: 'integrationsSkills', checked: true });
    var installButton = Q.el('button', { type: 'button', className: 'btn', id: 'integrationsInstall', textContent: t('Install') });
    var exportButton = Q.el('button', { type: 'button', className: 'btn', id: 'integrationsExport', textContent: t('Export plugin…') });
    var status = Q.el('p', { className: 'fine set-note', id: 'integrationsStatus', hidden: true });
    status.setAttribute('role', 'status');
    var config = Q.el('pre', { className: 'fine integrations-config', id: 'integrationsConfig', tabIndex: 0 });
    config.setAttribute('aria-label', t('MCP configuration'));
    var copyButton = Q.el('button', { type: 'button', className: 'btn', id: 'integrationsCopyConfig', textContent: t('Copy configuration') });
    var copyStatus = Q.el('p', { className: 'fine set-note', id: 'integrationsCopyStatus', hidden: true });
    copyStatus.setAttribute('role', 'status');
    var tab = Q.el('span', { className: 'fine', id: 'integrationsTab' });
    var connectButton = Q.el('button', { type: 'button', className: 'btn', id: 'integrationsConnect', textContent: t('Copy connection prompt') });
    var prompt = Q.el('textarea', { id: 'integrationsPrompt', rows: 4, readOnly: true, hidden: true, spellcheck: false });
    prompt.setAttribute('aria-label', t('Connection prompt'));
    var connectStatus = Q.el('p', { className: 'fine set-note', id: 'integrationsConnectStatus', hidden: true });
    connectStatus.setAttribute('role', 'status');

    ui = { client: client, skills: skills, install: installButton, exportButton: exportButton, status: status,
      config: config, copyConfig: copyButton, copyStatus: copyStatus, tab: tab, connect: connectButton,
      prompt: prompt, connectStatus: connectStatus };
    installButton.addEventListener('click', install);
    exportButton.addEventListener('click', exportPlugin);
    copyButton.addEventListener('click', copyConfig);
    connectButton.addEventListener('click', connect);
    drawInfo();
    refresh();

    return [
      Q.el('div', { className: 'set-row' }, [
        Q.el('div', { className: 'set-line' }, [Q.el('label', { htmlFor: client.id, textContent: t('Assistant app') }), client]),
        Q.el('div', { className: 'set-line' }, [skills, Q.el('label', { htmlFor: skills.id, textContent: t('Also install skills') })]),
        Q.el('p', { className: 'fine set-note', textContent: t('Writes the Quorvel entry into the app’s own configuration file and keeps a backup of the old file.') }),
        Q.el('div', { className: 'set-line' }, [installButton, exportButton]), status]),
      Q.el('div', { className: 'set-row' }, [
        Q.el('div', { className: 'set-line' }, [Q.el('span', { textContent: t('MCP configuration') }), copyButton]),
        config, copyStatus]),
      Q.el('div', { className: 'set-row' }, [
        Q.el('div', { className: 'set-line' }, [Q.el('span', { textContent: t('Connect the current tab') }), tab]),
        Q.el('div', { className: 'set-line' }, [connectButton]), prompt, connectStatus])
    ];
  }

  if (Q.settings && Q.settings.addSection) {
    Q.settings.addSection({ id: 'integrations', order: 61, title: 'Connect an assistant', build: build });
  }
  // The current tab is asked for only while the section can be seen: the strip changes with every load.
  function shown() { return !!ui && document.body.contains(ui.tab) && Q.panels.current() === 'settings'; }
  Q.on('tabs', function () { if (shown()) refresh(); });
  Q.on('panel.opened', function (id) { if (id === 'settings' && ui) refresh(); });

  Q.integrations = { refresh: refresh };
})();
