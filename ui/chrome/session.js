// The coding-session pane beside the page area. Codex face: the local coding CLI's threads, their turns and
// its approval requests, over "session.rpc" (every message names the connection's generation, so an answer
// meant for an older connection is refused by the core). Claude face: a pasted Remote Control link opens
// in a native page that the core lays over the pane's frame; the frame's place is reported as
// "session.viewport" whenever it changes.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.session) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;

  var ui = null, face = 'codex', generation = null, connected = false, serial = 0;
  var waiting = {}, openThread = null, approvals = {}, lastRect = null, observer = null;

  function say(node, text, error) {
    node.textContent = text || '';
    node.classList.toggle('set-error', !!error);
    node.hidden = !text;
  }

  // ---- Codex face ----
  function request(method, params, done) {
    if (generation === null) return;
    var id = 'pane-' + (++serial);
    if (done) waiting[id] = done;
    Q.post({ cmd: 'session.rpc', generation: generation, message: { id: id, method: method, params: params } });
  }
  function connect() {
    var command = { cmd: 'session.connect', mode: ui.mode.value };
    if (ui.mode.value === 'shared' && ui.socket.value.trim() !== '') command.socket = ui.socket.value.trim();
    connected = false;
    generation = null;
    clearThreads();
    say(ui.status, t('Connecting…'));
    Q.post(command);
  }
  function disconnect() {
    Q.post({ cmd: 'session.disconnect_codex' });
    connected = false;
    generation = null;
    clearThreads();
    drawButtons();
    say(ui.status, t('Disconnected.'));
  }
  function drawButtons() {
    ui.connect.disabled = false;
    ui.disconnect.disabled = !connected;
    ui.socket.hidden = ui.mode.value !== 'shared';
    ui.socketLabel.hidden = ui.socket.hidden;
    ui.send.disabled = !connected || !openThread;
    ui.input.disabled = ui.send.disabled;
  }
  function clearThreads() {
    waiting = {};
    openThread = null;
    approvals = {};
    ui.threads.textContent = '';
    ui.turns.textContent = '';
    ui.approvals.textContent = '';
    drawButtons();
  }

  function threadTitle(thread) {
    var text = typeof thread.name === 'string' && thread.name ? thread.name
      : typeof thread.preview === 'string' && thread.preview ? thread.preview : thread.id;
    return String(text || '').slice(0, 200);
  }
  function listThreads() {
    request('thread/list', { limit: 50 }, function (m) {
      ui.threads.textContent = '';
      var data = m.result && Array.isArray(m.result.data) ? m.result.data : [];
      if (!data.length) {
        ui.threads.append(Q.el('li', { className: 'fine', textContent: t('No saved sessions yet.') }));
        return;
      }
      data.forEach(function (thread) {
        if (!thread || typeof thread.id !== 'string') return;
        var button = Q.el('button', { type: 'button', className: 'session-thread', textContent: threadTitle(thread) });
        button.dataset.thread = thread.id;
        button.addEventListener('click', function () { readThread(thread.id); });
        ui.threads.append(Q.el('li', {}, [button]));
      });
    });
  }
  function itemText(item) {
    if (typeof item.text === 'string') return item.text;
    if (Array.isArray(item.content)) {
      return item.content.map(function (c) { return c && typeof c.text === 'string' ? c.text : ''; }).join('');
    }
    if (typeof item.command === 'string') return item.command;
    return '';
  }
  function drawTurns(thread) {
    ui.turns.textContent = '';
    var turns = thread && Array.isArray(thread.turns) ? thread.turns : [];
    turns.forEach(function (turn) {
      (Array.isArray(turn.items) ? turn.items : []).forEach(function (item) {
        if (!item) return;
        var text = itemText(item);
        if (!text) return;
        var row = Q.el('div', { className: 'session-item' }, [
          Q.el('span', { className: 'session-role fine', textContent: item.type === 'userMessage' ? t('You') : 'Codex' }),
          Q.el('p', { textContent: text })]);
        ui.turns.append(row);
      });
    });
    if (!ui.turns.childNodes.length) ui.turns.append(Q.el('p', { className: 'fine', textContent: t('This session has no messages yet.') }));
  }
  function readThread(id) {
    openThread = id;
    drawButtons();
    request('thread/resume', { threadId: id });
    request('thread/read', { threadId: id, includeTurns: true }, function (m) {
      if (openThread !== id) return;
      drawTurns(m.result && m.result.thread);
    });
  }
  function sendTurn() {
    var text = ui.input.value.trim();
    if (!text || !openThread) return;
    ui.input.value = '';
    request('turn/start', { threadId: openThread, input: [{ type: 'text', text: text }] });
  }

  function answerApproval(id, decision) {
    var entry = approvals[id];
    if (!entry || generation === null) return;
    Q.post({ cmd: 'session.rpc', generation: generation, message: { id: entry.id, result: { decision: decision } } });
  }
  function addApproval(message) {
    var key = JSON.stringify(message.id);
    var params = message.params && typeof message.params === 'object' ? message.params : {};
    var detail = typeof params.command === 'string' ? params.command : typeof params.reason === 'string' ? params.reason : message.method;
    var accept = Q.el('button', { type: 'button', className: 'btn', textContent: t('Allow') });
    var decline = Q.el('button', { type: 'button', className: 'btn', textContent: t('Decline') });
    accept.addEventListener('click', function () { answerApproval(key, 'accept'); });
    decline.addEventListener('click', function () { answerApproval(key, 'decline'); });
    var card = Q.el('div', { className: 'session-approval', role: 'group' }, [
      Q.el('p', { textContent: t('Codex asks for your approval.') }),
      Q.el('p', { className: 'fine', textContent: String(detail).slice(0, 500) }),
      Q.el('div', { className: 'set-line' }, [accept, decline])]);
    approvals[key] = { id: message.id, node: card };
    ui.approvals.append(card);
  }
  function resolved(requestId) {
    var key = JSON.stringify(requestId === undefined ? null : requestId);
    var entry = approvals[key];
    if (!entry) return;
    entry.node.remove();
    delete approvals[key];
  }

  function current(m) { return m && typeof m.generation === 'number' && (generation === null || m.generation >= generation); }
  Q.on('session.connected', function (m) {
    if (!current(m)) return;
    generation = m.generation;
    connected = true;
    drawButtons();
    say(ui.status, m.mode === 'history' ? t('Connected to saved history.') : t('Connected to the shared session.'));
    listThreads();
  });
  Q.on('session.disconnected', function (m) {
    if (!current(m)) return;
    connected = false;
    drawButtons();
    say(ui.status, typeof m.message === 'string' ? t(m.message) : '', true);
  });
  Q.on('session.rpc', function (m) {
    if (!current(m) || !ui) return;
    generation = m.generation;
    var message = m.message;
    if (!message || typeof message !== 'object' || Array.isArray(message)) return;
    if (typeof message.method !== 'string') {
      var done = typeof message.id === 'string' ? waiting[message.id] : null;
      if (done) { delete waiting[message.id]; if (!message.error) done(message); }
      return;
    }
    if (message.id !== undefined && message.id !== null) return addApproval(message);
    if (message.method === 'serverRequest/resolved') return resolved(message.params && message.params.requestId);
    if (message.method === 'turn/completed' && openThread) readThread(openThread);
  });
  Q.on('session.error', function (m) {
    if (!ui || !m || typeof m.message !== 'string') return;
    say(m.scope === 'claude' ? ui.claudeStatus : ui.status, t(m.message), true);
  });

  // ---- Claude face ----
  function reportFrame() {
    if (!ui || ui.pane.hidden || face !== 'claude') return;
    var r = ui.frame.getBoundingClientRect();
    var key = [r.left, r.top, r.width, r.height].join(',');
    if (key === lastRect) return;
    lastRect = key;
    Q.post({ cmd: 'session.viewport', x: r.left, y: r.top, width: r.width, height: r.height });
  }
  function openLink() {
    say(ui.claudeStatus, '');
    lastRect = null;
    reportFrame();
    Q.post({ cmd: 'session.claude', url: ui.link.value });
  }
  Q.on('session.claude_opened', function () {
    if (!ui) return;
    ui.frame.classList.add('open');
    say(ui.claudeStatus, '');
  });

  function showFace(name) {
    face = name;
    ui.codexTab.setAttribute('aria-pressed', String(name === 'codex'));
    ui.claudeTab.setAttribute('aria-pressed', String(name === 'claude'));
    ui.codex.hidden = name !== 'codex';
    ui.claude.hidden = name !== 'claude';
    if (name === 'claude') {
      lastRect = null;
      reportFrame();
      Q.post({ cmd: 'session.show_page' });
    } else {
      Q.post({ cmd: 'session.hide_page' });
    }
  }

  function build() {
    var close = Q.el('button', { type: 'button', className: 'btn', id: 'sessionClose', textContent: t('Close') });
    close.addEventListener('click', closePane);
    var codexTab = Q.el('button', { type: 'button', className: 'segment', id: 'sessionCodexTab', textContent: 'Codex' });
    var claudeTab = Q.el('button', { type: 'button', className: 'segment', id: 'sessionClaudeTab', textContent: 'Claude' });
    codexTab.addEventListener('click', function () { showFace('codex'); });
    claudeTab.addEventListener('click', function () { showFace('claude'); });

    var mode = Q.el('select', { id: 'sessionMode' }, [
      Q.el('option', { value: 'shared', textContent: t('Shared session') }),
      Q.el('option', { value: 'history', textContent: t('Saved history') })]);
    var socket = Q.el('input', { type: 'text', id: 'sessionSocket', className: 'set-text', spellcheck: false, autocomplete: 'off' });
    socket.placeholder = '/path/to/app-server.sock';
    var socketLabel = Q.el('label', { htmlFor: 'sessionSocket', className: 'fine', textContent: t('Socket path (optional)') });
    var connectButton = Q.el('button', { type: 'button', className: 'btn', id: 'sessionConnect', textContent: t('Connect') });
    var disconnectButton = Q.el('button', { type: 'button', className: 'btn', id: 'sessionDisconnect', textContent: t('Disconnect') });
    var status = Q.el('p', { className: 'fine set-note', id: 'sessionStatus', hidden: true });
    status.setAttribute('role', 'status');
    var threads = Q.el('ul', { className: 'session-threads', id: 'sessionThreads' });
    var turns = Q.el('div', { className: 'session-turns', id: 'sessionTurns', tabIndex: 0 });
    var approvalsNode = Q.el('div', { className: 'session-approvals', id: 'sessionApprovals' });
    var input = Q.el('textarea', { id: 'sessionInput', rows: 2, spellcheck: true });
    input.setAttribute('aria-label', t('Message to Codex'));
    var send = Q.el('button', { type: 'button', className: 'btn', id: 'sessionSend', textContent: t('Send') });
    mode.addEventListener('change', drawButtons);
    connectButton.addEventListener('click', connect);
    disconnectButton.addEventListener('click', disconnect);
    send.addEventListener('click', sendTurn);
    input.addEventListener('keydown', function (e) {
      if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); sendTurn(); }
    });
    var codex = Q.el('div', { className: 'session-face', id: 'sessionCodex' }, [
      Q.el('div', { className: 'set-line' }, [mode, connectButton, disconnectButton]),
      Q.el('div', { className: 'set-line' }, [socketLabel, socket]),
      status, threads, approvalsNode, turns,
      Q.el('div', { className: 'set-line session-compose' }, [input, send])]);

    var link = Q.el('input', { type: 'url', id: 'sessionLink', className: 'set-text', spellcheck: false, autocomplete: 'off' });
    link.placeholder = 'https://claude.ai/code/…';
    link.setAttribute('aria-label', t('Remote Control link'));
    var openButton = Q.el('button', { type: 'button', className: 'btn', id: 'sessionOpenLink', textContent: t('Open') });
    openButton.addEventListener('click', openLink);
    link.addEventListener('keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); openLink(); } });
    var claudeStatus = Q.el('p', { className: 'fine set-note', id: 'sessionClaudeStatus', hidden: true });
    claudeStatus.setAttribute('role', 'status');
    var frame = Q.el('div', { className: 'session-frame', id: 'sessionFrame' });
    var claude = Q.el('div', { className: 'session-face', id: 'sessionClaude', hidden: true }, [
      Q.el('div', { className: 'set-line' }, [link, openButton]), claudeStatus, frame]);

    var pane = Q.el('section', { className: 'session-pane', id: 'sessionPane', hidden: true }, [
      Q.el('div', { className: 'session-bar' }, [
        Q.el('span', { className: 'session-title', id: 'sessionTitle', textContent: t('Coding session') }),
        Q.el('div', { className: 'segmented session-faces' }, [codexTab, claudeTab]), close]),
      codex, claude]);
    pane.setAttribute('aria-labelledby', 'sessionTitle');
    pane.addEventListener('keydown', function (e) { if (e.key === 'Escape') { e.preventDefault(); closePane(); } });
    var main = document.querySelector('.main') || document.body;
    main.append(pane);
    ui = { pane: pane, codexTab: codexTab, claudeTab: claudeTab, mode: mode, socket: socket, socketLabel: socketLabel,
      connect: connectButton, disconnect: disconnectButton, status: status, threads: threads, turns: turns,
      approvals: approvalsNode, input: input, send: send, codex: codex, claude: claude, link: link,
      claudeStatus: claudeStatus, frame: frame };
    if (window.ResizeObserver) {
      observer = new ResizeObserver(function () { reportFrame(); if (Q.sidebar) Q.sidebar.reportViewport(); });
      observer.observe(frame);
    }
    window.addEventListener('resize', reportFrame);
    drawButtons();
  }

  function openPane() {
    if (!ui) build();
    if (!ui.pane.hidden) return;
    ui.pane.hidden = false;
    var main = document.querySelector('.main');
    if (main) main.classList.add('session-open');
    if (Q.sidebar) Q.sidebar.reportViewport();
    showFace(face);
    (face === 'claude' ? ui.link : ui.mode).focus();
  }
  function closePane() {
    if (!ui || ui.pane.hidden) return;
    Q.post({ cmd: 'session.close' });
    connected = false;
    generation = null;
    clearThreads();
    ui.frame.classList.remove('open');
    say(ui.status, '');
    say(ui.claudeStatus, '');
    ui.pane.hidden = true;
    var main = document.querySelector('.main');
    if (main) main.classList.remove('session-open');
    if (Q.sidebar) Q.sidebar.reportViewport();
    var opener = Q.$('sessionOpen');
    if (opener) opener.focus();
  }

  if (Q.settings && Q.settings.addSection) {
    Q.settings.addSection({ id: 'session', order: 91, title: 'Coding session', build: function () {
      var button = Q.el('button', { type: 'button', className: 'btn', id: 'sessionOpen', textContent: t('Open coding session') });
      button.setAttribute('aria-describedby', 'sessionOpenNote');
      button.addEventListener('click', openPane);
      return [Q.el('div', { className: 'set-row' }, [
        Q.el('p', { className: 'fine set-note', id: 'sessionOpenNote', textContent: t('Shows your local Codex sessions, or a Claude Remote Control page, beside the page.') }),
        Q.el('div', { className: 'set-line' }, [button])])];
    } });
  }

  // The coding-session shortcut: the pane shows or goes.
  Q.on('session.toggle', function () {
    if (ui && !ui.pane.hidden) closePane(); else openPane();
  });

  Q.session = { open: openPane, close: closePane, face: function () { return face; }, show: function (name) { if (ui) showFace(name); } };
})();
