// The agent-mode bar across the top of the window and the Assistants settings section. The bar shows, for
// this window's instance, that an assistant is at work: who drives it (the controller), its sessions (each
// opens its link through "agent.open_session"), the requests in flight (each with Cancel, "agent.cancel"),
// Watch ("agent.watch": show the agent's tab) and Stop ("agent.stop", final for the window). It comes up
// only while an assistant holds a session or has requests in flight, or after a stop; access being allowed
// (or a separate profile) shows nothing, and it is gone while assistant access is off ("agent": null). Everything it shows comes from the browser's "agent" message.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.agent) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  // Marks the settings section's texts, which the panel translates when it draws them.
  var uiText = I18n.uiText || function (s) { return s; };
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };
  var MAX_SHOWN_OPERATIONS = 4;
  var MAX_SHOWN_SESSIONS = 4;

  var status = null;   // the latest "agent" record, null while access is off
  var bar = null, who = null, sessions = null, operations = null, watch = null, stop = null;

  function text(v) { return typeof v === 'string' ? v : ''; }
  function list(v) { return Array.isArray(v) ? v : []; }

  function controllerText(c) {
    if (!c || typeof c !== 'object' || !text(c.client)) return t('An assistant');
    return text(c.model) ? tf(t('{0} ({1})'), c.client, c.model) : c.client;
  }

  function build() {
    if (bar) return;
    var app = Q.$('app');
    if (!app) return;
    who = Q.el('span', { className: 'agent-who' });
    sessions = Q.el('span', { className: 'agent-sessions' });
    operations = Q.el('span', { className: 'agent-ops' });
    watch = Q.el('button', { type: 'button', className: 'btn soft agent-watch', textContent: t('Watch') });
    watch.title = t('Show the tab the assistant works in');
    watch.addEventListener('click', function () { Q.post({ cmd: 'agent.watch' }); });
    stop = Q.el('button', { type: 'button', className: 'btn danger agent-stop', textContent: t('Stop') });
    stop.title = t('Stop assistant control of this window until it is restarted');
    stop.addEventListener('click', function () { Q.post({ cmd: 'agent.stop' }); });
    bar = Q.el('div', { id: 'agentBar', className: 'agent-bar' }, [
      Q.el('span', { className: 'agent-dot' }), who, sessions, operations,
      Q.el('span', { className: 'agent-actions' }, [watch, stop])]);
    bar.setAttribute('role', 'region');
    bar.setAttribute('aria-label', t('Assistant control'));
    bar.hidden = true;
    app.insertBefore(bar, app.firstChild);
  }

  function sessionButton(s) {
    var id = s && s.identity && typeof s.identity === 'object' ? s.identity : {};
    var label = text(id.title) || text(id.provider) || t('Session');
    var b = Q.el('button', { type: 'button', className: 'agent-session' + (s.busy ? ' busy' : ''), textContent: label });
    b.title = text(id.provider) ? tf(t('{0} — open its session'), id.provider) : t('Open its session');
    b.dataset.connection = text(id.connection);
    b.addEventListener('click', function () { Q.post({ cmd: 'agent.open_session', connection: text(id.connection) }); });
    return b;
  }

  function operationItem(op) {
    var cancel = Q.el('button', { type: 'button', className: 'agent-cancel', textContent: '\u00d7' });
    cancel.title = tf(t('Cancel {0}'), text(op.operation));
    cancel.setAttribute('aria-label', cancel.title);
    cancel.dataset.id = text(op.id);
    cancel.disabled = op.cancelled === true;
    cancel.addEventListener('click', function () { Q.post({ cmd: 'agent.cancel', id: text(op.id) }); });
    return Q.el('span', { className: 'agent-op' + (op.cancelled ? ' cancelled' : '') }, [
      Q.el('span', { className: 'agent-op-name', textContent: text(op.operation) }), cancel]);
  }

  function shouldShow(s) {
    if (!s || typeof s !== 'object') return false;
    return s.stopped === true || list(s.sessions).length > 0 || list(s.operations).length > 0;
  }

  function draw() {
    build();
    if (!bar) return;
    var s = status;
    var show = shouldShow(s) && document.documentElement.dataset.role !== 'sidebar';
    var was = !bar.hidden;
    bar.hidden = !show;
    Q.$('app').classList.toggle('agent-on', show);
    if (show) {
      var busy = list(s.operations).length > 0;
      bar.classList.toggle('stopped', s.stopped === true);
      bar.classList.toggle('busy', busy);
      who.textContent = s.stopped === true ? t('Assistant control stopped for this window')
        : busy ? tf(t('{0} is working'), controllerText(s.controller))
        : tf(t('{0} can control this window'), controllerText(s.controller));
      sessions.replaceChildren.apply(sessions, list(s.sessions).slice(0, MAX_SHOWN_SESSIONS).map(sessionButton));
      operations.replaceChildren.apply(operations, list(s.operations).slice(0, MAX_SHOWN_OPERATIONS).map(operationItem));
      watch.hidden = s.stopped === true || typeof s.activity_tab !== 'number';
      stop.disabled = s.stopped === true;
    }
    if (show !== was && Q.sidebar && Q.sidebar.reportViewport) requestAnimationFrame(function () { Q.sidebar.reportViewport(); });
  }

  function take(agent) {
    status = agent && typeof agent === 'object' ? agent : null;
    draw();
  }

  Q.on('init', function (m) { take(m.agent); });
  Q.on('agent', function (m) { take(m.agent); });
  // A session's link opens in a new tab; only web links are followed.
  Q.on('session.open', function (m) {
    var url = m && m.identity && text(m.identity.url);
    if (/^https:\/\//i.test(url)) Q.post({ cmd: 'navigate', url: url, where: 'new_tab' });
  });

  if (Q.settings && Q.settings.addSection) {
    Q.settings.addSection({ id: 'assistants', order: 60, title: uiText('Assistants'), build: function (ui) {
      return [
        ui.toggle('assistant_access', 'Let assistants control this browser', {
          note: uiText('Assistant programs on this computer may open, read and use your tabs. Private tabs are never available to them.') }),
        ui.choice('assistant_sensitive_access', 'Sensitive page access', [
          [null, uiText('As the browser was started')], [true, uiText('Allowed')], [false, uiText('Never')]], {
          note: uiText('Whether assistants may read and script sign-in, banking, payment, mail and similar pages.'),
          enabled: function (s) { return s.assistant_access !== false; } }),
        ui.toggle('agent_background', 'Keep assistants in the background', {
          note: uiText('Tabs an assistant opens or picks do not bring the window to the front.'),
          enabled: function (s) { return s.assistant_access !== false; } })
      ];
    } });
  }

  Q.agent = { status: function () { return status; } };
})();
