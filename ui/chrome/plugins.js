// The plugins section of the settings: the installed packages (from the settings' three plugin slots),
// each with a remove button, and the install button. A package file chosen there comes back from the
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

  function button(text, cls, run) {
    var b = Q.el('button', { type: 'button', className: cls || 'btn soft', textContent: text });
    b.addEventListener('click', run);
    return b;
  }

  function build() {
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
    return [Q.el('div', { className: 'set-row' }, [empty, ul, Q.el('div', { className: 'set-line' }, [
      button(t('Install a plugin\u2026'), 'btn soft plugin-install', function () { Q.post({ cmd: 'plugins.import' }); })
    ])])];
  }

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
  Q.plugins = {};
})();
