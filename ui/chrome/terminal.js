// The local terminal pane: xterm.js over the browser's "terminal." commands. Output arrives as base64 chunks
// of raw bytes; xterm decodes them as one UTF-8 stream, so a character split between chunks is drawn once
// whole. Input leaves in pieces of at most 8,192 bytes cut between characters, so a large paste arrives whole
// (or, when the shell falls behind, the browser says it is busy).
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.terminal) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  var PIECE_BYTES = 8192;

  var pane = null, term = null, fit = null, held = false, lastSize = null;
  // xterm.js is not part of the chrome page: the browser hands its scripts over when the pane is first
  // wanted. Until they have run, a started terminal waits (its folder in `waiting`) and its output is kept.
  var asked = false, waiting = null, early = [];

  function haveXterm() {
    return typeof Terminal === 'function' && typeof FitAddon === 'object' && typeof Unicode11Addon === 'object';
  }
  function askForXterm() {
    if (asked || haveXterm()) return;
    asked = true;
    Q.post({ cmd: 'terminal.script' });
  }

  function utf8Length(codePoint) { return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4; }
  // Splits a text into pieces of at most PIECE_BYTES UTF-8 bytes, never inside a character.
  function pieces(text) {
    var out = [], start = 0, bytes = 0, i = 0;
    while (i < text.length) {
      var cp = text.codePointAt(i), units = cp > 0xffff ? 2 : 1, n = utf8Length(cp);
      if (bytes + n > PIECE_BYTES) { out.push(text.slice(start, i)); start = i; bytes = 0; }
      bytes += n;
      i += units;
    }
    if (i > start) out.push(text.slice(start, i));
    return out;
  }
  function send(text) { pieces(text).forEach(function (p) { Q.post({ cmd: 'terminal.input', data: p }); }); }

  function decode(b64) {
    var raw = atob(b64), bytes = new Uint8Array(raw.length);
    for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  function sendSize() {
    if (!term) return;
    var size = term.rows + 'x' + term.cols;
    if (size === lastSize) return;
    lastSize = size;
    Q.post({ cmd: 'terminal.resize', rows: term.rows, cols: term.cols });
  }
  function refit() {
    if (!fit || !pane || pane.hidden) return;
    try { fit.fit(); } catch (e) { console.error(e); }
    sendSize();
  }

  function build() {
    var close = Q.el('button', { type: 'button', className: 'btn', id: 'terminalClose', textContent: t('Close terminal') });
    close.addEventListener('click', function () { Q.post({ cmd: 'terminal.stop' }); });
    var screen = Q.el('div', { className: 'terminal-screen', id: 'terminalScreen' });
    pane = Q.el('section', { className: 'terminal-pane', id: 'terminalPane', hidden: true }, [
      Q.el('div', { className: 'terminal-bar' }, [Q.el('span', { className: 'terminal-title', id: 'terminalTitle', textContent: t('Local terminal') }), close]),
      screen]);
    pane.setAttribute('aria-labelledby', 'terminalTitle');
    document.body.append(pane);
  }

  function show(folder) {
    if (!pane) build();
    pane.querySelector('.terminal-title').textContent = folder ? t('Local terminal') + ' — ' + folder : t('Local terminal');
    // Already on screen: a terminal that starts again begins on a clean screen; building xterm again for
    // each start would hold the whole chrome for the time of a layout per start.
    if (term) { term.reset(); term.focus(); return; }
    // Widths by Unicode 11 rather than xterm's default 6: emoji are two columns wide there, as they are to
    // the C library and so to every program that lays out a line; at one column the cursor and the text
    // drift apart after each emoji. The width switch is among xterm's "proposed" interfaces.
    term = new Terminal({ fontFamily: '"DejaVu Sans Mono", monospace', fontSize: 13, scrollback: 5000, cursorBlink: false, allowProposedApi: true });
    term.loadAddon(new Unicode11Addon.Unicode11Addon());
    term.unicode.activeVersion = '11';
    fit = new FitAddon.FitAddon();
    term.loadAddon(fit);
    pane.hidden = false;
    term.open(Q.$('terminalScreen'));
    term.onData(send);
    lastSize = '24x80';
    if (!held) { held = true; Q.popover.hold(true); }
    refit();
    term.focus();
  }
  function hide() {
    waiting = null;
    early = [];
    if (term) { term.dispose(); term = null; fit = null; }
    if (pane) pane.hidden = true;
    if (held) { held = false; Q.popover.hold(false); }
  }

  Q.on('terminal.started', function (m) {
    var folder = typeof m.folder === 'string' ? m.folder : '';
    if (haveXterm()) { show(folder); return; }
    waiting = folder;
    askForXterm();
  });
  Q.on('terminal.script', function (m) {
    asked = false;
    if (!haveXterm() && typeof m.source === 'string') {
      var script = document.createElement('script');
      script.textContent = m.source;
      document.head.append(script);
      script.remove();
    }
    if (waiting === null || !haveXterm()) return;
    var folder = waiting, kept = early;
    waiting = null;
    early = [];
    show(folder);
    kept.forEach(function (data) { term.write(decode(data)); });
  });
  Q.on('terminal.output', function (m) {
    if (typeof m.data !== 'string') return;
    if (term) term.write(decode(m.data));
    else if (waiting !== null) early.push(m.data);
  });
  Q.on('terminal.closed', hide);
  Q.on('personal.error', function (m) { if (m && typeof m.message === 'string') Q.toast(m.message, 'error'); });
  window.addEventListener('resize', refit);

  // Without a workspace the core asks for a folder; with one it starts in that workspace's project folder.
  function open(workspace) {
    askForXterm();
    var command = { cmd: 'terminal.start', rows: 24, cols: 80 };
    if (typeof workspace === 'string' && workspace !== '') command.workspace = workspace;
    Q.post(command);
  }

  if (Q.settings && Q.settings.addSection) {
    Q.settings.addSection({ id: 'terminal', order: 92, title: 'Local terminal', build: function () {
      var button = Q.el('button', { type: 'button', className: 'btn', id: 'terminalOpen', textContent: t('Open local terminal…') });
      button.setAttribute('aria-describedby', 'terminalOpenNote');
      button.addEventListener('click', function () { open(); });
      return [Q.el('div', { className: 'set-row' }, [
        Q.el('p', { className: 'fine set-note', id: 'terminalOpenNote', textContent: t('Opens your system shell in a folder you choose, after you confirm.') }),
        Q.el('div', { className: 'set-line' }, [button])])];
    } });
  }

  Q.terminal = { open: open, pieces: pieces, term: function () { return term; } };
})();
