// The chat panel ("chat", Shift+Ctrl+K): a conversation with the model on this computer. The thread shows
// each message and its answer; the composer sends with Enter and breaks the line with Shift+Enter; Share this
// page adds the page in view, Browse the web answers by research. Each question is one "local.chat" with the
// last four turns, answered by one "local.chat" carrying the same req, possibly after progress lines; Stop
// asks the browser to stop, and its answer ("Research stopped") takes the answer's place. Replies for any
// other req are dropped.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.chat) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t, td = I18n.td || t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };
  var FIRST_REQ = 700001, LAST_REQ = 4294967295;
  var TURNS = 4;
  // The answers of a chat not yet set up: the plugin first, then the built-in model it answers with.
  var SETUP_ERRORS = ['Install and enable the Qwen chat plugin in Settings first.',
    'Qwen is not downloaded yet. Download it in Settings, then try again.'];

  var nextReq = FIRST_REQ;
  var history = [];      // answered turns, oldest first: {role: 'User' | 'Assistant', text}
  var pending = null;    // {req, turn, node, status, stopping}
  var ui = null;

  function take() {
    var r = nextReq;
    nextReq = nextReq >= LAST_REQ ? FIRST_REQ : nextReq + 1;
    return r;
  }

  // ---- the thread ----
  function bubble(kind, text) {
    var node = Q.el('div', { className: 'chat-msg chat-' + kind });
    node.append(Q.el('div', { className: 'chat-text', textContent: text }));
    ui.thread.append(node);
    ui.empty.hidden = true;
    node.scrollIntoView({ block: 'end' });
    return node;
  }
  function sourcesBlock(list) {
    var items = list.filter(function (s) { return s && typeof s.url === 'string'; }).map(function (s) {
      var open = Q.el('button', { type: 'button', className: 'chat-source-link',
        textContent: typeof s.title === 'string' && s.title ? s.title : Q.displayUrl(s.url) });
      open.addEventListener('click', function () { Q.post({ cmd: 'navigate', url: s.url, where: 'new_tab' }); });
      var li = Q.el('li', { className: 'chat-source' }, [open, Q.el('span', { className: 'chat-source-url', dir: 'ltr', textContent: Q.displayUrl(s.url) })]);
      if (typeof s.excerpt === 'string' && s.excerpt) li.append(Q.el('span', { className: 'chat-source-excerpt', textContent: s.excerpt }));
      return li;
    });
    if (!items.length) return null;
    return Q.el('div', { className: 'chat-sources' }, [Q.el('p', { className: 'fine', textContent: t('Sources') }), Q.el('ul', {}, items)]);
  }
  function setBusy(on) {
    ui.send.hidden = on;
    ui.stop.hidden = !on;
    ui.stop.disabled = false;
    ui.clear.disabled = on;
  }

  // ---- sending ----
  function send() {
    if (pending) return;
    var typed = ui.input.value;
    if (!typed.trim()) return;
    var turn = { role: 'User', text: typed };
    var turns = history.slice(-(TURNS - 1)).concat([turn]);
    var req = take();
    var command = {
      cmd: 'local.chat', req: req,
      text: turns.map(function (x) { return x.role + ': ' + x.text; }).join('\n'),
      turns: turns.map(function (x) { return { role: x.role, text: x.text }; }),
      question: typed, page: ui.page.checked, browse: ui.browse.checked
    };
    bubble('user', typed);
    var node = bubble('answer pending', '');
    var status = node.firstChild;
    status.textContent = t('Thinking…');
    node.setAttribute('aria-busy', 'true');
    pending = { req: req, turn: turn, node: node, status: status, typed: typed };
    ui.input.value = '';
    setBusy(true);
    Q.post(command);
  }
  function stop() {
    if (!pending || pending.stopping) return;
    pending.stopping = true;
    pending.status.textContent = t('Stopping…');
    ui.stop.disabled = true;
    Q.post({ cmd: 'local.chat.cancel', req: pending.req });
  }
  function finish() {
    var p = pending;
    pending = null;
    p.node.classList.remove('pending');
    p.node.removeAttribute('aria-busy');
    setBusy(false);
    if (ui.panel.contains(document.activeElement) || document.activeElement === document.body) ui.input.focus({ preventScroll: true });
    return p;
  }

  function receive(m) {
    if (!pending || m.req !== pending.req) return;
    if (typeof m.progress === 'string' && !('answer' in m) && !('error' in m)) {
      if (!pending.stopping) pending.status.textContent = td(m.progress);
      return;
    }
    var p = finish();
    if (typeof m.error === 'string' || typeof m.answer !== 'string') {
      p.node.classList.add('chat-error');
      p.status.textContent = td(typeof m.error === 'string' ? m.error : 'The local chat gave no answer.');
      // A chat that is not set up says where that is done, and goes there.
      if (SETUP_ERRORS.indexOf(m.error) !== -1 && Q.settings && Q.settings.show) {
        var setup = Q.el('button', { type: 'button', className: 'btn soft chat-setup', textContent: t('Set up the chat…') });
        setup.addEventListener('click', function () { Q.settings.show(m.error === SETUP_ERRORS[0] ? 'plugins' : 'local'); });
        p.node.append(setup);
      }
      // A refused or failed message comes back into an empty composer, so nothing typed is lost.
      if (!ui.input.value) ui.input.value = p.typed;
      Q.announce(p.status.textContent, true);
      return;
    }
    p.status.textContent = m.answer;
    history.push(p.turn, { role: 'Assistant', text: m.answer });
    var dropped = Number(m.dropped);
    if (dropped > 0) {
      p.node.append(Q.el('p', { className: 'fine chat-note',
        textContent: dropped === 1 ? t('One earlier message was left out to fit.') : tf(t('{0} earlier messages were left out to fit.'), dropped) }));
    }
    if (Array.isArray(m.sources)) { var s = sourcesBlock(m.sources); if (s) p.node.append(s); }
    Q.announce(m.answer, false);
  }

  function clear() {
    if (pending) return;
    history = [];
    Array.from(ui.thread.querySelectorAll('.chat-msg')).forEach(function (n) { n.remove(); });
    ui.empty.hidden = false;
    ui.input.focus({ preventScroll: true });
  }

  // ---- the panel ----
  function check(id, label) {
    var box = Q.el('input', { type: 'checkbox', id: id });
    return { box: box, node: Q.el('label', { className: 'chat-check', htmlFor: id }, [box, Q.el('span', { textContent: t(label) })]) };
  }
  function mount(block) {
    block.className = 'chat';
    var thread = Q.el('div', { id: 'chatThread', className: 'chat-thread', role: 'log', tabIndex: 0 });
    thread.setAttribute('aria-label', t('Conversation'));
    var empty = Q.el('p', { className: 'fine chat-empty', textContent: t('Ask anything. The answer is made on this computer.') });
    thread.append(empty);
    var input = Q.el('textarea', { id: 'chatInput', className: 'chat-input', rows: 3, spellcheck: true });
    input.placeholder = t('Message');
    input.setAttribute('aria-label', t('Message'));
    input.addEventListener('keydown', function (e) {
      if (e.key !== 'Enter' || e.shiftKey || e.isComposing || e.ctrlKey || e.altKey || e.metaKey) return;
      e.preventDefault();
      send();
    });
    var page = check('chatPage', 'Share this page'), browse = check('chatBrowse', 'Browse the web');
    var sendBtn = Q.el('button', { type: 'button', id: 'chatSend', className: 'btn primary', textContent: t('Send') });
    sendBtn.addEventListener('click', send);
    var stopBtn = Q.el('button', { type: 'button', id: 'chatStop', className: 'btn danger', textContent: t('Stop'), hidden: true });
    stopBtn.addEventListener('click', stop);
    var clearBtn = Q.el('button', { type: 'button', id: 'chatClear', className: 'btn', textContent: t('Clear chat') });
    clearBtn.addEventListener('click', clear);
    var options = Q.el('div', { className: 'chat-options' }, [page.node, browse.node]);
    var actions = Q.el('div', { className: 'chat-actions' }, [clearBtn, sendBtn, stopBtn]);
    block.append(thread, Q.el('div', { className: 'chat-composer' }, [input, options, actions]));
    ui = { panel: block, thread: thread, empty: empty, input: input, page: page.box, browse: browse.box,
           send: sendBtn, stop: stopBtn, clear: clearBtn };
  }

  Q.on('boot', function () {
    var panel = Q.panels.register('chat', { title: t('Chat'), mount: mount,
      onOpen: function () { ui.input.focus({ preventScroll: true }); return true; } });
    panel.classList.add('chat-panel');
  });
  Q.on('local.chat', receive);

  Q.chat = { send: send, stop: stop, pending: function () { return pending ? pending.req : null; } };
})();
