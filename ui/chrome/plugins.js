// The plugins section of the settings: the installed packages (from the settings' three plugin slots),
// each with a remove button, the install button, and the streaming package's controls (streaming privacy,
// the page cover, the channel name and the package's buttons). A package file chosen there comes back from the
// browser as "plugins.preview"; it is installed only after the user confirmed its name and description.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || !Q.settings || Q.plugins) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };

  // Slot, and the id that "plugins.remove" names it by (none for the streaming package).
  var SLOTS = [['browser_plugin', null], ['qwen_chat_plugin', 'qwen-chat'], ['coding_session_plugin', 'coding-session']];
  var views = [];
  // The chat's package is the browser's own: installed from here with one press, no file to find.
  var QWEN_CHAT = { schema: 1, id: 'qwen-chat', name: 'Qwen chat', version: '1',
    description: 'The chat panel, answered by the built-in model on this computer.',
    streaming_privacy: false, local_chat: true, coding_sessions: false, actions: [] };

  function button(text, cls, run) {
    var b = Q.el('button', { type: 'button', className: cls || 'btn soft', textContent: text });
    b.addEventListener('click', run);
    return b;
  }

  function build(ui) {
    var ul = Q.el('ul', { className: 'personal-list plugin-list' });
    var empty = Q.el('p', { className: 'fine', textContent: t('No plugins installed.') });
    function draw() {
      var s = Q.state.settings || {};
      ul.replaceChildren();
      var shown = 0;
      SLOTS.forEach(function (slot) {
        var p = s[slot[0]];
        if (!p || typeof p !== 'object') return;
        shown++;
        var name = String(p.name || p.id || '');
        var li = Q.el('li', { className: 'personal-item' }, [
          Q.el('span', { className: 'personal-item-name', textContent: tf(t('{0} (version {1})'), name, String(p.version || '')) }),
          button(t('Remove'), 'btn soft', function () {
            Q.modal.open({ title: tf(t('Remove the plugin {0}?'), name), body: '', actions: [
              { label: t('Cancel') },
              { label: t('Remove'), kind: 'danger', run: function () {
                Q.post(slot[1] ? { cmd: 'plugins.remove', id: slot[1] } : { cmd: 'plugins.remove' });
              } }
            ] });
          })
        ]);
        li.dataset.slot = slot[0];
        ul.append(li);
      });
      empty.hidden = shown > 0;
    }
    views.push(draw);
    draw();
    return [qwenChatRows(), Q.el('div', { className: 'set-row' }, [empty, ul, Q.el('div', { className: 'set-line' }, [
      button(t('Install a plugin\u2026'), 'btn soft plugin-install', function () { Q.post({ cmd: 'plugins.import' }); })
    ])]), streamingRows(ui)];
  }

  // ---- the Qwen chat: install, switch on, and the model it answers with, in one place ----
  function qwenChatRows() {
    var block = Q.el('div', { className: 'set-row qwen-chat', id: 'qwenChat' });
    var install = button(t('Install'), 'btn primary', function () { Q.post({ cmd: 'plugins.install', package: QWEN_CHAT }); });
    install.id = 'qwenChatInstall';
    var input = Q.el('input', { type: 'checkbox', id: 'qwen-chat-on', className: 'set-switch' });
    input.setAttribute('role', 'switch');
    input.addEventListener('change', function () { Q.setSettings({ qwen_chat_enabled: input.checked }); });
    var note = Q.el('p', { className: 'fine set-note', id: 'qwenChatNote' });
    var model = button(t('Show the built-in model'), 'btn soft', function () { Q.settings.show('local'); });
    model.id = 'qwenChatModel';
    block.append(Q.el('div', { className: 'set-line' }, [Q.el('label', { htmlFor: input.id, textContent: t('Qwen chat') }), install, input]),
      note, Q.el('div', { className: 'set-line' }, [model]));
    function draw() {
      var p = settingsNow().qwen_chat_plugin;
      var installed = !!p && typeof p === 'object' && p.id === 'qwen-chat';
      install.hidden = installed;
      input.hidden = !installed;
      input.checked = installed && settingsNow().qwen_chat_enabled === true;
      note.textContent = installed ? t('It answers with the built-in model (Qwen 0.8B).')
        : t('Chat with the model on this computer. Install it, then switch it on.');
    }
    views.push(draw);
    draw();
    return block;
  }

  // ---- streaming privacy: the controls of the streaming package, and what the frame hides meanwhile ----
  function settingsNow() { return Q.state.settings || {}; }
  function streamingPackage(s) {
    var p = s.browser_plugin;
    return p && typeof p === 'object' && p.id === 'twitch-streaming' ? p : null;
  }
  function streamingOn(s) { return !!streamingPackage(s) && s.streaming_mode === true; }

  function streamingRows(ui) {
    var block = Q.el('div', { className: 'set-row streaming-controls' });
    var input = Q.el('input', { type: 'checkbox', id: 'streaming-mode', className: 'set-switch' });
    input.setAttribute('role', 'switch');
    input.addEventListener('change', function () {
      Q.setSettings(input.checked ? { streaming_mode: true, streaming_cover: true } : { streaming_mode: false });
    });
    var cover = button('', 'btn soft streaming-cover-toggle', function () {
      Q.setSettings({ streaming_cover: settingsNow().streaming_cover !== true });
    });
    var keys = Q.el('p', { className: 'fine set-note streaming-keys' });
    var channel = ui.text('streaming_channel', 'Channel name', { empty: '', refused: 'Not saved: use letters, digits and underscores only.' });
    var actions = Q.el('div', { className: 'set-line streaming-actions' });
    block.append(Q.el('div', { className: 'set-line' }, [Q.el('label', { htmlFor: input.id, textContent: t('Streaming privacy') }), input]),
      Q.el('p', { className: 'fine set-note', textContent: t('Hides addresses, tab details and your personal settings, and blurs form fields in pages or covers the page.') }),
      keys, Q.el('div', { className: 'set-line' }, [cover]), channel, actions);
    function draw() {
      var s = settingsNow();
      var p = streamingPackage(s);
      block.hidden = !p;
      if (!p) return;
      input.checked = streamingOn(s);
      cover.disabled = !input.checked;
      cover.textContent = t(s.streaming_cover === true ? 'Show page with form blurring' : 'Cover page now');
      var key = Q.keys && Q.keys.label ? Q.keys.label('toggle_sidebar') : '';
      keys.textContent = key ? tf(t('{0} turns streaming privacy on.'), key) : '';
      keys.hidden = !key;
      var name = typeof s.streaming_channel === 'string' ? s.streaming_channel : '';
      actions.replaceChildren();
      (Array.isArray(p.actions) ? p.actions : []).forEach(function (a) {
        if (!a || typeof a.url !== 'string') return;
        var needs = a.url.indexOf('{channel}') !== -1;
        var b = button(String(a.label || ''), 'btn soft streaming-action', function () {
          var url = a.url.split('{channel}').join(encodeURIComponent(name));
          if (/^https:\/\//i.test(url)) Q.post({ cmd: 'navigate', url: url, where: 'new_tab' });
        });
        b.disabled = needs && name === '';
        actions.append(b);
      });
    }
    views.push(draw);
    draw();
    return block;
  }

  var coverNote = null;
  function applyStreaming() {
    var s = settingsNow();
    var on = streamingOn(s);
    var root = document.documentElement;
    if (on) root.dataset.streaming = 'on'; else delete root.dataset.streaming;
    if (on && s.streaming_cover === true) root.dataset.streamingCover = 'on'; else delete root.dataset.streamingCover;
    var viewport = Q.$('viewport');
    if (!coverNote && viewport) {
      coverNote = Q.el('div', { id: 'streamingCover', className: 'streaming-cover', hidden: true }, [
        Q.el('p', { textContent: t('Page covered for screen sharing') })]);
      viewport.append(coverNote);
    }
    if (coverNote) coverNote.hidden = !(on && s.streaming_cover === true);
  }
  Q.on('init', applyStreaming);
  Q.on('settings', applyStreaming);
  Q.on('settings.changed', applyStreaming);

  // The confirmation shows what the file says the package is, and sends back the very package shown.
  Q.on('plugins.preview', function (m) {
    var p = m && m.package;
    if (!p || typeof p !== 'object') return;
    Q.modal.open({
      title: tf(t('Install {0}?'), String(p.name || p.id || '')),
      body: String(p.description || ''),
      actions: [{ label: t('Cancel') }, { label: t('Install'), kind: 'primary', run: function () { Q.post({ cmd: 'plugins.install', package: p }); } }]
    });
  });
  function redraw() { views.forEach(function (d) { d(); }); }
  Q.on('init', redraw);
  Q.on('settings', redraw);
  Q.on('settings.changed', redraw);

  Q.settings.addSection({ id: 'plugins', order: 65, title: 'Plugins', build: build });
  // Ctrl+Shift+S: with a browser plugin installed it turns streaming privacy on (with the cover) instead of
  // showing or hiding the sidebar. Gives whether it took the key.
  Q.plugins = {
    streamingShortcut: function () {
      var p = settingsNow().browser_plugin;
      if (!p || typeof p !== 'object') return false;
      Q.setSettings({ streaming_mode: true, streaming_cover: true });
      return true;
    }
  };
})();
