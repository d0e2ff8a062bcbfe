// The settings panel and its section registry. Every control shows the stored value of one setting and
// sends a change as a "settings" command; the browser answers with what it really stored, and every control
// of that setting (here and in other panels) is drawn again from that answer, so a refused value springs
// back. Other modules add sections with Quorvel.settings.addSection({id, title, order, build(ui)}), where
// `build` returns the section's rows made with the controls of Quorvel.settingsUi.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.settingsUi) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };

  var bound = [];   // {key, sync(value, settings)}: every control on screen, by setting
  var serial = 0;
  function uid(key) { return 'set-' + key + '-' + (++serial); }
  function stored(key) { return Q.state.settings ? Q.state.settings[key] : undefined; }
  function send(key, value) {
    var c = {};
    c[key] = value;
    Q.setSettings(c);
  }
  function bind(key, sync) { bound.push({ key: key, sync: sync }); sync(stored(key), Q.state.settings || {}); }
  function syncAll() {
    var s = Q.state.settings || {};
    bound.forEach(function (b) { b.sync(s[b.key], s); });
  }

  function describe(control, note) {
    if (!note) return null;
    var p = Q.el('p', { className: 'fine set-note', id: control.id + '-note', textContent: note });
    control.setAttribute('aria-describedby', p.id);
    return p;
  }
  function row(label, control, note, extra) {
    var l = Q.el('label', { htmlFor: control.id, textContent: label });
    var node = Q.el('div', { className: 'set-row' }, [Q.el('div', { className: 'set-line' }, [l, control]), describe(control, note), extra || null]);
    node.dataset.key = control.dataset.key;
    return node;
  }

  // opts: note, enabled(settings) (the control is off while it gives false)
  function toggle(key, label, opts) {
    opts = opts || {};
    var input = Q.el('input', { type: 'checkbox', id: uid(key), className: 'set-switch' });
    input.setAttribute('role', 'switch');
    input.dataset.key = key;
    input.addEventListener('change', function () { send(key, input.checked); });
    bind(key, function (v, s) {
      input.checked = v === true;
      if (opts.enabled) input.disabled = !opts.enabled(s);
    });
    return row(t(label), input, opts.note ? t(opts.note) : null);
  }

  // choices: [[value, label], ...]; the values keep their JSON type (numbers stay numbers).
  function choice(key, label, choices, opts) {
    opts = opts || {};
    var select = Q.el('select', { id: uid(key), className: 'set-select' }, choices.map(function (c, i) {
      return Q.el('option', { value: String(i), textContent: c[2] ? c[1] : t(c[1]) });
    }));
    select.dataset.key = key;
    select.addEventListener('change', function () {
      var c = choices[Number(select.value)];
      if (c) send(key, c[0]);
    });
    bind(key, function (v, s) {
      var at = -1;
      choices.forEach(function (c, i) { if (JSON.stringify(c[0]) === JSON.stringify(v)) at = i; });
      select.value = at === -1 ? '' : String(at);
      if (opts.enabled) select.disabled = !opts.enabled(s);
    });
    return row(t(label), select, opts.note ? t(opts.note) : null);
  }

  // A text setting: sent when the field is left or Enter is pressed; empty sends null when `empty` is null.
  // When the browser keeps another value than the one sent, `refused` is shown under the field.
  function text(key, label, opts) {
    opts = opts || {};
    var input = Q.el('input', { type: 'text', id: uid(key), className: 'set-text', spellcheck: false, autocomplete: 'off' });
    if (opts.placeholder) input.placeholder = t(opts.placeholder);
    input.dataset.key = key;
    var error = Q.el('p', { className: 'fine set-error', id: input.id + '-error', hidden: true });
    error.setAttribute('role', 'alert');
    var sent;
    function commit() {
      var value = input.value.trim();
      var wanted = value === '' && opts.empty !== undefined ? opts.empty : value;
      if (JSON.stringify(wanted) === JSON.stringify(stored(key) === undefined ? null : stored(key))) return;
      sent = { value: wanted };
      send(key, wanted);
    }
    input.addEventListener('change', commit);
    input.addEventListener('keydown', function (e) { if (e.key === 'Enter') { e.preventDefault(); commit(); } });
    bind(key, function (v) {
      if (document.activeElement !== input || sent) input.value = typeof v === 'string' ? v : '';
    });
    // Only the browser's answer to the last pending change counts (the core then takes it as the settings).
    Q.on('settings', function (m) {
      if (!sent || !m.settings || Q.state.settings !== m.settings) return;
      var refused = JSON.stringify(m.settings[key]) !== JSON.stringify(sent.value);
      sent = undefined;
      error.hidden = !refused;
      error.textContent = refused ? t(opts.refused || 'This value was not saved.') : '';
      if (refused) input.setAttribute('aria-describedby', error.id);
      else input.removeAttribute('aria-describedby');
      input.value = typeof m.settings[key] === 'string' ? m.settings[key] : '';
    });
    return row(t(label), input, opts.note ? t(opts.note) : null, error);
  }

  function section(title, rows, id) {
    var h = Q.el('h3', { textContent: title });
    var node = Q.el('section', { className: 'set-section' }, [h].concat(rows.filter(Boolean)));
    if (id) node.dataset.section = id;
    return node;
  }

  var ui = { toggle: toggle, choice: choice, text: text, section: section };

  // ---- the connection log: what Quorvel itself connected to in this run ("net.log") ----
  var uiText = I18n.uiText || function (x) { return x; };
  // The purposes' labels as the browser sends them, marked here so that the tables translate them.
  void [uiText('Local model'), uiText('Qwen model download'), uiText('Encrypted device continuation'), uiText('Agent control'),
    uiText('Updates'), uiText('Chat web research'), uiText('Ormik'), uiText('Claude'), uiText('OpenAI'), uiText('ChatGPT sign-in')];
  var MAX_LOG_ROWS = 500;
  function connectionLog() {
    var list = Q.el('ul', { id: 'netLog', className: 'net-log' });
    list.setAttribute('aria-label', t('Connections in this run'));
    var none = Q.el('p', { id: 'netLogNone', className: 'fine set-note', textContent: t('No connections yet in this run.') });
    var allow = Q.el('p', { id: 'netAllow', className: 'fine set-note' });
    function clock(ms) {
      var n = Number(ms);
      return n > 0 ? new Date(n).toLocaleTimeString(document.documentElement.lang || undefined) : '';
    }
    function draw(m) {
      var rows = (Array.isArray(m.rows) ? m.rows : []).filter(function (r) { return r && typeof r.host === 'string'; })
        .slice(0, MAX_LOG_ROWS);
      list.replaceChildren.apply(list, rows.map(function (r) {
        var parts = [Q.el('bdi', { className: 'net-host', dir: 'ltr', textContent: r.host }),
          Q.el('span', { className: 'net-label', textContent: t(String(r.label || '')) }),
          Q.el('span', { className: 'net-time', textContent: clock(r.last_ms) })];
        var count = Number(r.count) || 0, refused = Number(r.refused) || 0;
        if (count > 0) parts.push(Q.el('span', { className: 'net-count', textContent: count.toLocaleString() + '\u00d7' }));
        if (refused > 0) parts.push(Q.el('span', { className: 'net-refused', textContent: tf(t('{0} stopped'), refused.toLocaleString()) }));
        return Q.el('li', { className: 'net-row' }, parts);
      }));
      none.hidden = rows.length > 0;
      var named = (Array.isArray(m.allowlist) ? m.allowlist : []).filter(function (e) {
        return e && Array.isArray(e.hosts) && e.hosts.length;
      }).map(function (e) {
        return t(String(e.label || '')) + ': ' + e.hosts.filter(function (h) { return typeof h === 'string'; }).join(', ');
      });
      allow.textContent = tf(t('Quorvel may connect only to {0}, and to this computer.'), named.join('; '));
    }
    Q.on('net.log', draw);
    Q.on('panel.opened', function (id) { if (id === 'settings') Q.post({ cmd: 'net.log' }); });
    return Q.el('div', { className: 'set-row net-log-row' }, [
      Q.el('h4', { className: 'set-subhead', textContent: t('Connections in this run') }), none, list, allow]);
  }

  // ---- the sections of the settings the browser applies ----
  // The language picker: "System", then every language of the locale data in its order, each named in its
  // own language and script, showing the preference the chrome was drawn with (a change draws it anew). The
  // change goes through the localisation runtime, which asks the browser; a refused one springs back to the
  // preference and is announced.
  function languagePicker() {
    var key = 'interface_language';
    var locales = I18n.locales || {};
    var select = Q.el('select', { id: uid(key), className: 'set-select' }, [Q.el('option', { value: 'system', textContent: t('System') })]);
    Object.keys(locales).forEach(function (tag) {
      var option = Q.el('option', { value: tag, textContent: String(locales[tag].name || tag) });
      option.lang = tag;
      option.dir = locales[tag].dir === 'rtl' ? 'rtl' : 'ltr';
      select.append(option);
    });
    select.dataset.key = key;
    function shown(v) {
      return typeof v === 'string' && (v === 'system' || Object.prototype.hasOwnProperty.call(locales, v)) ? v : 'system';
    }
    select.addEventListener('change', function () {
      if (I18n.setLanguage && I18n.setLanguage(select.value)) return;
      select.value = shown(I18n.preference);
      Q.announce(t('Language preference could not be saved.'));
    });
    select.value = shown(I18n.preference);
    return row(t('Interface language'), select);
  }
  var builtIn = [
    { id: 'filter', order: 10, title: 'AI filter', build: function () {
      var on = function (s) { return s.block_ai === true; };
      return [
        toggle('block_ai', 'Filter AI-made pages and content', { note: 'Holds AI-built pages back until you choose to see them, and hides AI content in pages and search results.' }),
        choice('ai_filter_level', 'Filter strength', [['evidence', 'Only with clear evidence'], ['likely', 'Likely AI-made'], ['possible', 'Possibly AI-made too']], { enabled: on }),
        toggle('block_ai_content', 'Hide AI-written content in pages', { enabled: on }),
        toggle('block_ai_media', 'Hide AI images and video in pages', { enabled: on }),
        toggle('block_ai_images', 'Filter image search results'),
        toggle('serp_snippet_filter', 'Judge search results by their snippets', { enabled: on })
      ];
    } },
    { id: 'checks', order: 20, title: 'Page checks', build: function () {
      return [
        toggle('local_auto', 'Ask the local model about each page', { note: 'Runs only once you have chosen a local model; private tabs are never sent.' })
      ];
    } },
    { id: 'search', order: 30, title: 'Search', build: function () {
      return [
        choice('search_engine', 'Search engine', [['duckduckgo', 'DuckDuckGo', true], ['google', 'Google', true], ['bing', 'Bing', true]]),
        text('custom_search_url', 'Custom search address', {
          empty: null, placeholder: 'https://example.com/search?q={query}',
          note: 'Used instead of the search engine when set. {query} stands for the words you type.',
          refused: 'Not saved: use an https address with {query} in its query.' })
      ];
    } },
    { id: 'privacy', order: 40, title: 'Privacy and history', build: function () {
      return [
        toggle('history_enabled', 'Keep browsing history', { note: 'Turning it off also clears the page caches and the saved page text.' }),
        toggle('content_search', 'Save page text to search history by content', { enabled: function (s) { return s.history_enabled === true; } }),
        toggle('restore_session', 'Reopen your tabs when Quorvel starts'),
        toggle('local_only', 'Local only', { note: 'Quorvel’s own connections stay on this computer, apart from model downloads. Pages you open still load.' }),
        connectionLog()
      ];
    } },
    { id: 'language', order: 80, title: 'Language', build: function () {
      return [languagePicker()];
    } },
    { id: 'developer', order: 90, title: 'Developer', build: function () {
      var node = toggle('developer_tools', 'Developer tools for pages', { note: 'Inspect pages with the web inspector.' });
      // The shortcut table arrives with "init", after the panel is built.
      var note = node.querySelector('.set-note');
      Q.on('init', function () {
        var key = Q.keys.label('devtools');
        if (key) note.textContent = tf(t('Inspect pages with the web inspector ({0}).'), key);
      });
      return [node];
    } }
  ];

  // ---- the panel ----
  var body = null, drawn = Object.create(null);
  function draw(s) {
    if (!body || drawn[s.id]) return;
    drawn[s.id] = true;
    var node;
    try { node = section(t(s.title || ''), s.build(ui) || [], s.id); } catch (e) { console.error(e); return; }
    node.dataset.order = String(s.order === undefined ? 100 : s.order);
    var before = Array.from(body.children).find(function (c) { return Number(c.dataset.order) > Number(node.dataset.order); });
    body.insertBefore(node, before || null);
  }
  function mount(block) {
    body = Q.el('div', { className: 'set-body' });
    block.append(body);
    builtIn.concat(Q.settings.sections).forEach(draw);
  }
  var addSection = Q.settings.addSection;
  Q.settings.addSection = function (s) { addSection(s); draw(s); };
  // Opens the settings at one section, its heading in view and focused: the way other screens send the
  // user to the setting they lack.
  Q.settings.show = function (id) {
    Q.panels.open('settings');
    var node = body && body.querySelector('[data-section="' + id + '"]');
    if (!node) return;
    var heading = node.querySelector('h3');
    node.scrollIntoView({ block: 'start' });
    if (heading) { heading.tabIndex = -1; heading.focus({ preventScroll: true }); }
  };

  Q.on('boot', function () {
    Q.panels.register('settings', { title: t('Settings'), button: 'settings', mount: mount, closeModal: true });
    var b = Q.$('settings');
    if (b) {
      b.setAttribute('aria-expanded', 'false');
      b.addEventListener('click', function () { Q.panels.toggle('settings'); });
    }
  });
  Q.on('init', syncAll);
  Q.on('settings', syncAll);
  Q.on('settings.changed', syncAll);

  Q.settingsUi = ui;
})();
