// The cloud checks in the read pane: this browser offers neither the cloud assistant nor the OpenAI model
// (no key is taken and neither is ever asked), so every drawn report has their engine rows hidden.
// The settings section of the assistant providers' keys shows only whether a key is kept (one an earlier
// version stored); an entered key is sent once and the field emptied, a blank entry removes the kept key.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.cloudRows) return;
  var HIDDEN = ['claude', 'openai'];

  // As the report module builds each row, before it is put in place: a hidden row then equals the one
  // drawn for the report before and is kept.
  Q.on('report.engine', function (row) {
    if (row && HIDDEN.indexOf(row.dataset.engine) !== -1) row.hidden = true;
  });
  Q.cloudRows = { hidden: HIDDEN.slice() };

  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  var PROVIDERS = [['anthropic', 'Anthropic'], ['openai', 'OpenAI'], ['openrouter', 'OpenRouter'], ['vararero', 'Vararero']];
  var STATES = { set: 'Key set', not_set: 'No key set', unknown: 'Key state unknown' };
  var keyState = {}, rows = {}, lastSent = null;

  function drawState(id) {
    var r = rows[id];
    if (!r) return;
    var state = keyState[id] || 'unknown';
    r.state.textContent = t(STATES[state] || STATES.unknown);
    r.state.dataset.state = state;
  }
  function keyRow(provider) {
    var id = provider[0];
    var input = Q.el('input', { type: 'password', id: 'providerKey-' + id, className: 'set-text', autocomplete: 'off', spellcheck: false });
    input.placeholder = t('Leave blank to remove the key');
    var save = Q.el('button', { type: 'button', className: 'btn', textContent: t('Save') });
    var state = Q.el('span', { className: 'fine key-state' });
    var error = Q.el('p', { className: 'fine set-error', hidden: true });
    error.setAttribute('role', 'alert');
    function submit() {
      var key = input.value;
      // The key leaves the page in this one command; nothing of it is kept here.
      input.value = '';
      lastSent = id;
      error.hidden = true;
      Q.post({ cmd: 'set_key', provider: id, key: key });
    }
    save.addEventListener('click', submit);
    input.addEventListener('keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); submit(); } });
    var label = Q.el('label', { htmlFor: input.id, textContent: provider[1] });
    var node = Q.el('div', { className: 'set-row' }, [Q.el('div', { className: 'set-line' }, [label, state]),
      Q.el('div', { className: 'set-line' }, [input, save]), error]);
    node.dataset.provider = id;
    rows[id] = { state: state, error: error };
    drawState(id);
    return node;
  }
  Q.on('keys', function (m) {
    if (m.stored && typeof m.stored === 'object') {
      PROVIDERS.forEach(function (p) {
        var v = m.stored[p[0]];
        if (v === 'set' || v === 'not_set' || v === 'unknown') keyState[p[0]] = v;
        drawState(p[0]);
      });
    }
    var r = lastSent && rows[lastSent];
    if (r && typeof m.error === 'string') { r.error.textContent = t(m.error); r.error.hidden = false; lastSent = null; }
    else if (r && m.saved === lastSent) { r.error.hidden = true; lastSent = null; }
  });
  if (Q.settings) Q.settings.addSection({ id: 'provider-keys', order: 60, title: 'Assistant provider keys', build: function () {
    return [Q.el('p', { className: 'fine', textContent: t('Quorvel takes no new provider keys; checks run on a model on this computer. A key an earlier version kept can be removed here.') })]
      .concat(PROVIDERS.map(keyRow));
  } });
})();
