// The highlight panel: the text the user selected in a page ("highlight.preview"), with the page's title
// and site, and the three actions on it. Explain asks the local model, Save keeps the quote with a note in
// Library → Map (off, with the reason, where the page may not be saved), Copy puts the text with its source
// on the clipboard. The action the user picked in the page has the focus. Every action names the preview's
// token and a req "highlight-<n>"; only the answer to an awaited req counts, and after 120 seconds without
// one the action is given up. Closing the panel lets the browser forget the selection.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.highlight) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; }, td: function (s) { return s; } };
  var t = I18n.t, td = I18n.td || I18n.t;
  var el = Q.el;

  var REPLY_MS = 120000, NOTE_LIMIT = 4000;
  var TIMED_OUT = 'The action timed out. Reopen the selection before retrying.';

  var preview = null;          // the shown "highlight.preview"
  var serial = 0;
  var pending = new Map();     // req -> {action, token, timer}
  var ui = null;

  function hostOf(url) { try { return new URL(url).hostname; } catch (e) { return ''; } }
  function chars(text) { return Array.from(String(text)).length; }

  function mount(block) {
    block.className = 'hl';
    var quote = el('blockquote', { className: 'hl-quote', id: 'hlQuote' });
    quote.dir = 'auto';
    var title = el('p', { className: 'hl-title', id: 'hlTitle' });
    title.dir = 'auto';
    var site = el('p', { className: 'hl-site fine', id: 'hlSite' });
    site.dir = 'ltr';
    var explain = el('button', { type: 'button', className: 'btn', id: 'hlExplain', textContent: t('Explain') });
    var save = el('button', { type: 'button', className: 'btn', id: 'hlSave', textContent: t('Save') });
    var copy = el('button', { type: 'button', className: 'btn', id: 'hlCopy', textContent: t('Copy') });
    var noteLabel = el('label', { htmlFor: 'hlNote', textContent: t('Note') });
    var note = el('textarea', { id: 'hlNote', className: 'hl-note', rows: 3, spellcheck: true });
    note.placeholder = t('Add a note to the saved quote (optional)');
    note.dir = 'auto';
    var saveError = el('p', { className: 'fine hl-save-error', id: 'hlSaveError', hidden: true });
    var status = el('p', { className: 'hl-status', id: 'hlStatus', hidden: true });
    status.setAttribute('role', 'status');
    var answer = el('div', { className: 'hl-answer', id: 'hlAnswer', hidden: true });
    answer.dir = 'auto';
    answer.setAttribute('aria-live', 'polite');
    var empty = el('p', { className: 'fine hl-empty', id: 'hlEmpty',
      textContent: t('Select text in a page and pick Explain, Save or Copy on it to see it here.') });
    var body = el('div', { className: 'hl-body', hidden: true });
    block.append(empty, body);
    body.append(
      el('div', { className: 'hl-source' }, [quote, title, site]),
      el('div', { className: 'hl-actions' }, [explain, save, copy]),
      el('div', { className: 'hl-note-row' }, [noteLabel, note]),
      saveError, status, answer);
    explain.addEventListener('click', function () { act('explain'); });
    copy.addEventListener('click', function () { act('copy'); });
    save.addEventListener('click', function () { act('save'); });
    note.addEventListener('keydown', function (e) {
      if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && !save.disabled) { e.preventDefault(); act('save'); }
    });
    ui = { empty: empty, body: body, quote: quote, title: title, site: site, buttons: { explain: explain, save: save, copy: copy },
      note: note, saveError: saveError, status: status, answer: answer };
  }

  function say(text, error) {
    ui.status.hidden = !text;
    ui.status.textContent = text || '';
    ui.status.classList.toggle('error', !!error);
    if (text) Q.announce(text, !!error);
  }
  function busy(action, on) {
    var b = ui.buttons[action];
    if (!b) return;
    if (on) b.setAttribute('aria-busy', 'true'); else b.removeAttribute('aria-busy');
  }
  function saveAllowed() { return !!preview && (preview.save_error === null || preview.save_error === undefined); }
  function draw() {
    var p = preview;
    ui.empty.hidden = true;
    ui.body.hidden = false;
    ui.quote.textContent = p.text || '';
    ui.title.textContent = p.title || t('Untitled page');
    var host = hostOf(p.url || '');
    ui.site.textContent = host ? Q.displayHost(host) : Q.displayUrl(p.url || '');
    ui.site.title = Q.displayUrl(p.url || '');
    var allowed = saveAllowed();
    ui.buttons.save.disabled = !allowed;
    ui.note.disabled = !allowed;
    ui.note.value = '';
    ui.saveError.hidden = allowed;
    ui.saveError.textContent = allowed ? '' : td(String(p.save_error));
    if (allowed) ui.buttons.save.removeAttribute('aria-describedby');
    else ui.buttons.save.setAttribute('aria-describedby', ui.saveError.id);
    ui.answer.hidden = true;
    ui.answer.textContent = '';
    say('');
    Object.keys(ui.buttons).forEach(function (k) { busy(k, false); });
  }
  function focusAction() {
    var b = preview && ui.buttons[preview.action];
    if (!b || b.disabled) b = ui.buttons.explain;
    b.focus({ preventScroll: true });
    return true;
  }

  function act(action) {
    if (!preview) return;
    var command = { cmd: 'highlight.' + action, token: preview.token };
    if (action === 'save') {
      if (!saveAllowed()) return;
      var text = ui.note.value;
      if (chars(text) > NOTE_LIMIT) { say(t('Keep the note under 4,000 characters.'), true); return; }
      command.note = text;
    }
    var req = 'highlight-' + (++serial);
    command.req = req;
    var entry = { action: action, token: preview.token, timer: 0 };
    entry.timer = setTimeout(function () {
      if (!pending.delete(req)) return;
      if (preview && preview.token === entry.token) { busy(action, false); say(t(TIMED_OUT), true); }
    }, REPLY_MS);
    pending.set(req, entry);
    busy(action, true);
    if (action === 'explain') { ui.answer.hidden = true; say(t('Asking the local model…')); }
    else if (action === 'save') say(t('Saving…'));
    else say('');
    Q.post(command);
  }

  Q.on('highlight', function (m) {
    var entry = pending.get(m.req);
    if (!entry) return;
    pending.delete(m.req);
    clearTimeout(entry.timer);
    if (!preview || preview.token !== entry.token) return;
    busy(entry.action, false);
    if (typeof m.error === 'string') { say(td(m.error), true); return; }
    var data = m.data && typeof m.data === 'object' ? m.data : {};
    if (entry.action === 'explain') {
      say('');
      ui.answer.textContent = typeof data.answer === 'string' ? data.answer : '';
      ui.answer.hidden = !ui.answer.textContent;
      return;
    }
    if (entry.action === 'save') ui.note.value = '';
    say(typeof data.message === 'string' ? td(data.message) : '');
  });

  function close() {
    if (preview) Q.post({ cmd: 'highlight.close', token: preview.token });
    preview = null;
    if (ui) { ui.empty.hidden = false; ui.body.hidden = true; }
    pending.forEach(function (e) { clearTimeout(e.timer); });
    pending.clear();
  }

  Q.on('highlight.preview', function (m) {
    if (typeof m.token !== 'string' || typeof m.text !== 'string') return;
    // The browser keeps one selection: a new preview replaces the one on screen.
    pending.forEach(function (e) { clearTimeout(e.timer); });
    pending.clear();
    preview = m;
    draw();
    if (Q.panels.current() === 'highlight') focusAction();
    else Q.panels.open('highlight');
  });

  Q.on('boot', function () {
    Q.panels.register('highlight', { title: t('Highlight'), mount: mount, closeModal: true,
      onOpen: function () { return preview ? focusAction() : false; },
      onClose: close });
  });

  Q.highlight = { current: function () { return preview; } };
})();
