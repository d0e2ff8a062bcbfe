// The personal sections of the settings: the theme grid, the page changes with the AI-label filter, saved
// setups and project workspaces. The setup and workspace lists are drawn from the browser's "personal"
// message, which it sends after every change; a failure comes as "personal.error" and is shown (and read
// out) under the section that caused it.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || !Q.settings || Q.personal) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  // The core's messages may carry values in a pattern ("Exported to {0}").
  var td = I18n.td || t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };

  var last = null;       // the latest "personal" message
  var views = [];        // drawn lists: {draw()}
  var notices = [];      // the error lines of the sections

  var THEMES = [['system', 'System'], ['washi', 'Washi'], ['midnight', 'Midnight'], ['autumn', 'Autumn'], ['moss', 'Moss'], ['sakura', 'Sakura']];

  function post(c) { notices.forEach(function (n) { n.hidden = true; n.textContent = ''; }); Q.post(c); }
  function button(text, cls, run) {
    var b = Q.el('button', { type: 'button', className: cls || 'btn soft', textContent: text });
    b.addEventListener('click', run);
    return b;
  }
  function confirm(title, label, run) {
    Q.modal.open({ title: title, body: '', actions: [{ label: t('Cancel') }, { label: label, kind: 'danger', run: run }] });
  }
  function notice() {
    var p = Q.el('p', { className: 'fine set-error personal-error', hidden: true });
    p.setAttribute('role', 'alert');
    notices.push(p);
    return p;
  }
  // A name field and its button: Enter or the button sends the trimmed name; an empty one is not sent.
  function nameForm(label, action, send) {
    var input = Q.el('input', { type: 'text', className: 'set-text personal-name', spellcheck: false, autocomplete: 'off', maxLength: 64 });
    input.setAttribute('aria-label', t(label));
    input.placeholder = t(label);
    function go() {
      var name = input.value.trim();
      if (!name) { input.focus(); return; }
      send(name);
      input.value = '';
    }
    input.addEventListener('keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); go(); } });
    return Q.el('div', { className: 'set-line personal-form' }, [input, button(t(action), 'btn primary', go)]);
  }
  function listNode(cls) {
    var ul = Q.el('ul', { className: 'personal-list ' + cls });
    return ul;
  }

  function themeRows() {
    var group = Q.el('div', { className: 'theme-grid', role: 'radiogroup' });
    group.setAttribute('aria-label', t('Theme'));
    var inputs = THEMES.map(function (th) {
      var id = 'theme-choice-' + th[0];
      var input = Q.el('input', { type: 'radio', name: 'quorvel-theme', id: id, value: th[0], className: 'theme-radio' });
      input.addEventListener('change', function () {
        if (!input.checked) return;
        // Chosen by hand: a canvas appearance gives the theme back.
        Q.emit('canvas.theme.manual', th[0]);
        Q.setSettings({ theme: th[0] });
      });
      var swatch = Q.el('span', { className: 'theme-swatch theme-' + th[0] });
      var label = Q.el('label', { htmlFor: id, className: 'theme-card' }, [swatch, Q.el('span', { textContent: t(th[1]) })]);
      // A click on the card leaves the keyboard on its radio button, so the arrows go on from there.
      label.addEventListener('click', function () { setTimeout(function () { input.focus(); }, 0); });
      group.append(input, label);
      return input;
    });
    function sync() {
      var v = Q.state.settings ? Q.state.settings.theme : undefined;
      inputs.forEach(function (i) { i.checked = i.value === v; });
    }
    Q.on('init', sync);
    Q.on('settings', sync);
    Q.on('settings.changed', sync);
    sync();
    return [Q.el('div', { className: 'set-row' }, [group])];
  }

  function setupRows() {
    var error = notice();
    error.dataset.section = 'setups';
    var ul = listNode('setup-list');
    var empty = Q.el('p', { className: 'fine', textContent: t('No saved setups yet.') });
    function draw() {
      var presets = last && Array.isArray(last.presets) ? last.presets : [];
      ul.replaceChildren();
      empty.hidden = presets.length > 0;
      presets.forEach(function (p) {
        var name = String(p && p.name || '');
        var li = Q.el('li', { className: 'personal-item' }, [
          Q.el('span', { className: 'personal-item-name', textContent: name }),
          button(t('Apply'), 'btn soft', function () { post({ cmd: 'personal.apply', name: name }); }),
          button(t('Export'), 'btn soft', function () { post({ cmd: 'personal.export', name: name }); }),
          button(t('Remove'), 'btn soft', function () {
            confirm(tf(t('Remove the setup {0}?'), name), t('Remove'), function () { post({ cmd: 'personal.remove', name: name }); });
          })
        ]);
        li.dataset.name = name;
        ul.append(li);
      });
    }
    views.push({ draw: draw });
    draw();
    return [
      Q.el('div', { className: 'set-row' }, [
        nameForm('Setup name', 'Save current settings', function (name) { post({ cmd: 'personal.save', name: name }); }),
        Q.el('p', { className: 'fine set-note', textContent: t('A setup keeps the theme, the AI filter, the page modes, the search engine and the score panel.') })
      ]),
      Q.el('div', { className: 'set-row' }, [empty, ul, Q.el('div', { className: 'set-line' }, [
        button(t('Import a setup\u2026'), 'btn soft setup-import', function () { post({ cmd: 'personal.import' }); })
      ]), error])
    ];
  }

  function workspaceRows() {
    var error = notice();
    error.dataset.section = 'workspaces';
    var ul = listNode('workspace-list');
    var empty = Q.el('p', { className: 'fine', textContent: t('No workspaces yet.') });
    function draw() {
      var list = last && Array.isArray(last.workspaces) ? last.workspaces : [];
      ul.replaceChildren();
      empty.hidden = list.length > 0;
      list.forEach(function (w) {
        var id = String(w && w.id || ''), name = String(w && w.name || '');
        var pages = Array.isArray(w.urls) ? w.urls.length : 0;
        var folder = typeof w.project_dir === 'string' && w.project_dir !== '';
        var li = Q.el('li', { className: 'personal-item' }, [
          Q.el('span', { className: 'personal-item-name', textContent: name }),
          Q.el('span', { className: 'fine personal-item-note', textContent: tf(t('{0} pages'), String(pages)) + ' \u00b7 ' + (folder ? t('Project folder attached') : t('No project folder')) }),
          button(t('Open'), 'btn soft', function () { post({ cmd: 'personal.workspace.open', id: id }); }),
          button(t('Project folder\u2026'), 'btn soft', function () { post({ cmd: 'personal.workspace.folder', id: id }); }),
          folder ? button(t('Open local terminal\u2026'), 'btn soft workspace-terminal', function () { if (Q.terminal) Q.terminal.open(id); }) : null,
          button(t('Remove'), 'btn soft', function () {
            confirm(tf(t('Remove the workspace {0}?'), name), t('Remove'), function () { post({ cmd: 'personal.workspace.remove', id: id }); });
          })
        ]);
        li.dataset.id = id;
        ul.append(li);
      });
    }
    views.push({ draw: draw });
    draw();
    return [
      Q.el('div', { className: 'set-row' }, [
        nameForm('Workspace name', 'Save open tabs', function (name) { post({ cmd: 'personal.workspace.save', name: name }); }),
        Q.el('p', { className: 'fine set-note', textContent: t('Saves the addresses of your open tabs, private tabs and sign-in pages left out.') })
      ]),
      Q.el('div', { className: 'set-row' }, [empty, ul, error])
    ];
  }

  // The page changes, and the AI-label filter with the channels allowed through it (each can be taken back).
  function pageModRows(ui) {
    var ul = listNode('channel-list');
    var empty = Q.el('p', { className: 'fine', textContent: t('No channels allowed.') });
    function draw() {
      var s = Q.state.settings || {};
      var list = Array.isArray(s.youtube_ai_allowed_channels) ? s.youtube_ai_allowed_channels : [];
      ul.replaceChildren();
      empty.hidden = list.length > 0;
      list.forEach(function (ref) {
        var name = String(ref);
        var remove = button(t('Remove'), 'btn soft', function () {
          Q.setSettings({ youtube_ai_allowed_channels: list.filter(function (r) { return r !== ref; }) });
        });
        remove.setAttribute('aria-label', tf(t('Remove {0}'), name));
        var li = Q.el('li', { className: 'personal-item' }, [Q.el('span', { className: 'personal-item-name', textContent: name }), remove]);
        li.dataset.channel = name;
        ul.append(li);
      });
    }
    Q.on('init', draw);
    Q.on('settings', draw);
    Q.on('settings.changed', draw);
    draw();
    return [
      ui.toggle('quiet_youtube', 'Quiet YouTube', { note: 'Hides related videos, Shorts shelves and comments.' }),
      ui.toggle('quiet_reddit', 'Quiet Reddit', { note: 'Hides sidebars and promoted posts.' }),
      ui.toggle('reader_style', 'Easier reading', { note: 'Article text on every page is larger and more widely spaced.' }),
      ui.toggle('youtube_ai_labels', 'Hide videos YouTube labels as AI-made', {
        note: 'Uses only YouTube’s own label. Hidden videos are listed on the page, where you can show them or allow their channel.' }),
      Q.el('div', { className: 'set-row' }, [Q.el('p', { className: 'fine', textContent: t('Allowed channels') }), empty, ul])
    ];
  }

  var lastSection = 'setups';
  function showError(m) {
    var text = td(String(m && m.message || ''));
    notices.forEach(function (n) {
      var here = n.dataset.section === lastSection;
      n.hidden = !here;
      n.textContent = here ? text : '';
    });
  }

  // The frame takes the theme's palette (personal.css); "system" leaves the light or dark default.
  function applyTheme() {
    var v = Q.state.settings ? Q.state.settings.theme : undefined;
    if (typeof v === 'string' && v !== 'system') document.documentElement.dataset.theme = v;
    else delete document.documentElement.dataset.theme;
  }
  Q.on('init', applyTheme);
  Q.on('settings', applyTheme);
  Q.on('settings.changed', applyTheme);

  Q.on('personal', function (m) { last = m; views.forEach(function (v) { v.draw(); }); });
  Q.on('personal.error', showError);
  Q.on('boot', function () { Q.post({ cmd: 'personal.list' }); });
  // Which section a notice belongs to: the one whose control was used last.
  document.addEventListener('click', function (e) {
    var s = e.target && e.target.closest ? e.target.closest('[data-section]') : null;
    if (s && (s.dataset.section === 'setups' || s.dataset.section === 'workspaces')) lastSection = s.dataset.section;
  }, true);
  document.addEventListener('keydown', function (e) {
    var s = e.target && e.target.closest ? e.target.closest('[data-section]') : null;
    if (s && (s.dataset.section === 'setups' || s.dataset.section === 'workspaces')) lastSection = s.dataset.section;
  }, true);

  Q.settings.addSection({ id: 'theme', order: 12, title: 'Theme', build: themeRows });
  Q.settings.addSection({ id: 'page-mods', order: 14, title: 'Page changes', build: pageModRows });
  Q.settings.addSection({ id: 'setups', order: 60, title: 'Saved setups', build: setupRows });
  Q.settings.addSection({ id: 'workspaces', order: 62, title: 'Project workspaces', build: workspaceRows });
  Q.personal = { state: function () { return last; } };
})();
