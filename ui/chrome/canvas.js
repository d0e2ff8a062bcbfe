// The canvas panel: a prompt and an installed local model make a canvas document ("canvas.generate", a
// follow-up with the document on screen as "current"; Stop sends "canvas.cancel"), drawn inert by the canvas
// runtime. A document may propose an appearance: Try applies it ("canvas.appearance"), Undo goes back one
// step, Keep as default saves the appearance in effect ("canvas.save") and Reset goes back to the browser's
// own ("canvas.restore"). The appearance the core holds is applied at start ("canvas.sync") and with every
// "canvas.appearance"; a change of the tab style or theme by hand gives that field back ("canvas.release").
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || !Q.canvasRuntime || Q.canvas) return;
  var R = Q.canvasRuntime;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t, td = I18n.td || t;

  var PROMPT_LIMIT = 1500;
  var FIELD_LABELS = {
    panel: 'Read pane', width: 'Read pane width', tabs: 'Tabs', text: 'Text size', controls: 'Controls',
    theme: 'Theme', toolbar: 'Toolbar'
  };
  var VALUE_LABELS = {
    panel: { left: 'On the left', right: 'On the right' }, width: { regular: 'Regular', wide: 'Wide' },
    tabs: { labels: 'With titles', compact: 'Compact' }, text: { regular: 'Regular', large: 'Large' },
    controls: { regular: 'Regular', large: 'Large' }, theme: { system: 'System', washi: 'Washi', midnight: 'Midnight' },
    toolbar: { standard: 'Standard', minimal: 'Minimal' }
  };

  var seq = 0;
  function nextReq() { seq = seq >= 9007199254740991 ? 1 : seq + 1; return seq; }
  // The requests whose answers are awaited, by kind; an answer to any other is stale and dropped.
  var awaiting = { generate: null, models: null, open: null, appearance: new Set(), saved: new Set() };
  var doc = null;            // the document on screen
  var current = {};          // the appearance in effect, as the core last said
  var previous = null;       // what Undo goes back to
  var models = null;         // the last list of models, or null before one came
  var ui = {};

  function status(text, error) {
    if (!ui.status) return;
    ui.status.textContent = text ? td(text) : '';
    ui.status.classList.toggle('error', !!error);
    ui.status.hidden = !text;
  }
  function savedNote(text, error) {
    ui.saved.textContent = text ? td(text) : '';
    ui.saved.classList.toggle('error', !!error);
    ui.saved.hidden = !text;
  }

  // ---- generating ----
  function busy() { return awaiting.generate !== null; }
  function showBusy() {
    var on = busy();
    var hadFocus = document.activeElement === ui.generate || document.activeElement === ui.stop;
    ui.generate.hidden = on;
    ui.stop.hidden = !on;
    ui.panel.setAttribute('aria-busy', String(on));
    if (hadFocus) (on ? ui.stop : ui.generate).focus({ preventScroll: true });
  }
  function generate() {
    if (busy()) return;
    var prompt = ui.prompt.value;
    var req = nextReq();
    var cmd = { cmd: 'canvas.generate', req: req, model: ui.model.value || '', prompt: prompt };
    if (doc && ui.followUp.checked) cmd.current = doc;
    awaiting.generate = req;
    status(t('Making the canvas…'), false);
    showBusy();
    Q.post(cmd);
  }
  function stop() {
    if (!busy()) return;
    Q.post({ cmd: 'canvas.cancel', req: awaiting.generate });
    awaiting.generate = null;
    status(t('Canvas generation stopped'), false);
    showBusy();
  }
  function showDocument(d) {
    doc = d;
    R.show(ui.doc, d, ui.panel.closest('.sidebar'));
    ui.followRow.hidden = ui.newBtn.hidden = false;
    ui.followUp.checked = true;
    showProposal();
  }
  function clearDocument() {
    doc = null;
    R.stop();
    ui.doc.replaceChildren(ui.empty);
    ui.followRow.hidden = ui.newBtn.hidden = true;
    showProposal();
    ui.prompt.focus({ preventScroll: true });
  }

  // ---- models ----
  function listModels() {
    if (awaiting.models !== null) return;
    awaiting.models = nextReq();
    Q.post({ cmd: 'canvas.models', req: awaiting.models });
  }
  function fillModels(list) {
    var before = ui.model.value || Q.state.settings.local_model || '';
    models = list;
    ui.model.replaceChildren();
    if (!list.length) {
      ui.model.append(Q.el('option', { value: '', textContent: t('No local models found') }));
      ui.model.disabled = true;
      return;
    }
    ui.model.disabled = false;
    list.forEach(function (name) { ui.model.append(Q.el('option', { value: name, textContent: name })); });
    ui.model.value = list.indexOf(before) !== -1 ? before : list[0];
  }

  // ---- appearance ----
  function proposal() {
    return doc && doc.layout && typeof doc.layout === 'object' ? R.cleanLayout(doc.layout) : null;
  }
  function describe(layout) {
    return Object.keys(FIELD_LABELS).filter(function (k) { return layout[k] !== undefined; }).map(function (k) {
      return Q.el('li', null, [Q.el('span', { className: 'canvas-prop-field', textContent: t(FIELD_LABELS[k]) }),
        Q.el('span', { className: 'canvas-prop-value', textContent: t(VALUE_LABELS[k][layout[k]]) })]);
    });
  }
  function showProposal() {
    var p = proposal();
    var has = !!p && Object.keys(p).length > 0;
    ui.proposal.hidden = !has;
    ui.tryBtn.hidden = !has;
    if (has) ui.proposalList.replaceChildren.apply(ui.proposalList, describe(p));
  }
  function showAppearance() {
    var lost = document.activeElement === ui.undo && previous === null;
    ui.undo.disabled = previous === null;
    // A disabled button drops the focus: it goes to the next control of the row instead.
    if (lost) (ui.tryBtn.hidden ? ui.save : ui.tryBtn).focus({ preventScroll: true });
  }
  function appearanceCommand(cmd, extra) {
    var req = nextReq();
    awaiting.appearance.add(req);
    Q.post(Object.assign({ cmd: cmd, req: req }, extra || {}));
  }
  function save() {
    var req = nextReq();
    awaiting.saved.add(req);
    savedNote('', false);
    Q.post({ cmd: 'canvas.save', req: req, layout: current });
  }
  function restore() {
    var req = nextReq();
    awaiting.appearance.add(req);
    awaiting.saved.add(req);
    savedNote('', false);
    Q.post({ cmd: 'canvas.restore', req: req });
  }
  function release(field) { appearanceCommand('canvas.release', { field: field }); }
  function apply(layout) {
    current = layout && typeof layout === 'object' && !Array.isArray(layout) ? layout : {};
    var changed = R.applyLayout(current);
    if (changed.indexOf('tabs') !== -1) Q.emit('canvas.tabs', R.cleanLayout(current).tabs || 'labels');
    if (changed.length) requestAnimationFrame(function () { Q.sidebar.reportViewport(); });
  }

  // ---- the panel ----
  function button(id, label, kind, run) {
    var b = Q.el('button', { type: 'button', id: id, className: 'btn ' + (kind || 'soft'), textContent: label });
    b.addEventListener('click', run);
    return b;
  }
  function mount(block) {
    block.className = 'canvas-pane';
    ui.panel = block;
    ui.status = Q.el('p', { id: 'canvasStatus', className: 'canvas-status', role: 'status', hidden: true });
    ui.model = Q.el('select', { id: 'canvasModel', className: 'canvas-model' });
    ui.model.append(Q.el('option', { value: '', textContent: t('Looking for local models…') }));
    ui.prompt = Q.el('textarea', { id: 'canvasPrompt', className: 'canvas-prompt', rows: 3, maxLength: PROMPT_LIMIT,
      placeholder: t('Describe the canvas you want') });
    ui.prompt.addEventListener('keydown', function (e) {
      if (e.key !== 'Enter' || e.shiftKey || e.isComposing || e.altKey || e.ctrlKey || e.metaKey) return;
      e.preventDefault();
      generate();
    });
    ui.generate = button('canvasGenerate', t('Generate'), 'primary', generate);
    ui.stop = button('canvasStop', t('Stop'), 'soft', stop);
    ui.stop.hidden = true;
    ui.followUp = Q.el('input', { type: 'checkbox', id: 'canvasFollowUp' });
    ui.followRow = Q.el('label', { className: 'canvas-follow', hidden: true }, [ui.followUp, t('Change the canvas on screen')]);
    var newBtn = button('canvasNew', t('New canvas'), 'soft', clearDocument);
    var form = Q.el('form', { className: 'canvas-form' }, [
      Q.el('label', { className: 'canvas-field-label', htmlFor: 'canvasModel', textContent: t('Model') }), ui.model,
      Q.el('label', { className: 'canvas-field-label', htmlFor: 'canvasPrompt', textContent: t('Prompt') }), ui.prompt,
      Q.el('div', { className: 'canvas-actions' }, [ui.generate, ui.stop]),
      Q.el('div', { className: 'canvas-actions' }, [ui.followRow, newBtn])]);
    form.addEventListener('submit', function (e) { e.preventDefault(); generate(); });
    newBtn.hidden = true;
    ui.newBtn = newBtn;

    ui.empty = Q.el('p', { className: 'canvas-empty', textContent: t('No canvas yet. Describe one and choose Generate.') });
    ui.doc = Q.el('div', { id: 'canvasDoc', className: 'canvas-doc-host' }, [ui.empty]);

    ui.proposalList = Q.el('ul', { className: 'canvas-prop-list' });
    ui.proposal = Q.el('div', { id: 'canvasProposal', className: 'canvas-proposal', hidden: true }, [
      Q.el('p', { className: 'canvas-prop-title', textContent: t('This canvas proposes an appearance:') }), ui.proposalList]);
    ui.tryBtn = button('canvasTry', t('Try'), 'primary', function () {
      var p = proposal();
      if (p) appearanceCommand('canvas.appearance', { layout: p });
    });
    ui.tryBtn.hidden = true;
    ui.undo = button('canvasUndo', t('Undo'), 'soft', function () { appearanceCommand('canvas.undo'); });
    ui.undo.disabled = true;
    ui.save = button('canvasSave', t('Keep as default'), 'soft', save);
    ui.reset = button('canvasReset', t('Reset'), 'soft', restore);
    ui.saved = Q.el('p', { id: 'canvasSaved', className: 'canvas-saved', role: 'status', hidden: true });
    var appearance = Q.el('section', { className: 'canvas-appearance' }, [
      Q.el('h3', { className: 'canvas-section-title', textContent: t('Appearance') }), ui.proposal,
      Q.el('div', { className: 'canvas-actions' }, [ui.tryBtn, ui.undo, ui.save, ui.reset]), ui.saved]);
    block.append(form, ui.status, ui.doc, appearance);
    // Tab goes to the document's next control even before the blocks below the screen are made.
    block.addEventListener('keydown', function (e) { if (e.key === 'Tab') R.finish(); }, true);
  }
  function addButton() {
    var tools = document.querySelector('.tools-group');
    if (!tools || Q.$('canvasBtn')) return;
    var b = Q.el('button', { id: 'canvasBtn', type: 'button', className: 'icon-btn', textContent: '\u25a6', title: t('Canvas') });
    b.setAttribute('aria-label', t('Canvas'));
    b.setAttribute('aria-expanded', 'false');
    b.addEventListener('click', function () { Q.panels.toggle('canvas'); });
    tools.insertBefore(b, Q.$('settings'));
  }

  Q.canvas = { current: function () { return current; }, document: function () { return doc; },
    pending: function () { return awaiting.generate; } };

  Q.on('boot', function () {
    addButton();
    Q.panels.register('canvas', {
      title: t('Canvas'), button: 'canvasBtn', mount: mount,
      onOpen: function () {
        awaiting.open = nextReq();
        Q.post({ cmd: 'canvas.open', req: awaiting.open });
        if (models === null || !models.length) listModels();
        ui.prompt.focus({ preventScroll: true });
        return true;
      }
    });
  });
  Q.on('init', function () { appearanceCommand('canvas.sync'); });

  Q.on('canvas.appearance', function (m) {
    var ours = m.req !== undefined && awaiting.appearance.delete(m.req);
    if (typeof m.error === 'string') { if (ours) savedNote(m.error, true); return; }
    if (m.req !== undefined && m.req !== null && !ours) return;
    previous = m.previous && typeof m.previous === 'object' ? m.previous : null;
    apply(m.layout);
    if (ui.undo) showAppearance();
  });
  Q.on('canvas.saved', function (m) {
    if (!awaiting.saved.delete(m.req)) return;
    if (typeof m.error === 'string') savedNote(m.error, true);
    else savedNote(m.layout === null ? t('The browser’s own appearance is back.') : t('Saved as the default appearance.'), false);
  });
  Q.on('canvas.models', function (m) {
    if (m.req !== awaiting.models) return;
    awaiting.models = null;
    if (typeof m.error === 'string') { fillModels([]); status(m.error, true); return; }
    fillModels((Array.isArray(m.models) ? m.models : []).filter(function (x) { return typeof x === 'string'; }));
  });
  Q.on('canvas.result', function (m) {
    if (awaiting.generate === null || m.req !== awaiting.generate) return;
    awaiting.generate = null;
    showBusy();
    if (typeof m.error === 'string') { status(m.error, true); return; }
    status('', false);
    // The prompt has been answered: the field is free for the next change.
    ui.prompt.value = '';
    showDocument(m.document);
  });
  Q.on('canvas.open', function (m) {
    if (m.req === awaiting.open) awaiting.open = null;
  });
  Q.on('canvas.open.error', function (m) {
    if (m.req !== awaiting.open) return;
    awaiting.open = null;
    if (typeof m.error === 'string') status(m.error, true);
  });

  // A change of tab style or theme by hand takes that field back from the canvas.
  Q.on('canvas.tabs.manual', function () { release('tabs'); });
  Q.on('canvas.theme.manual', function () { release('theme'); });
})();
