// The tab rail: the tabs of the strip with their icons and titles, the active tab marked, a close button
// each and a new-tab button; the address bar, Back and Forward follow the active tab.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q) return;
  var t = (globalThis.QuorvelI18n || { t: function (s) { return s; } }).t;
  var tabs = [], byId = new Map(), active = null;

  function root() { return Q.$('sbTabs'); }

  function label(tab) {
    if (tab.title) return tab.title;
    if (tab.host) return tab.host;
    return t('New tab');
  }

  // The page's verdict beside the title: its score on the verdict's colour. Nothing before a verdict, nor
  // for a search-results or skipped page (they carry no score).
  function badge(tab) {
    if (typeof tab.verdict !== 'string' || typeof tab.score !== 'number' || !isFinite(tab.score)) return null;
    var node = Q.el('span', { className: 'tab-badge' }, [String(Math.round(tab.score))]);
    node.dataset.verdict = tab.verdict;
    return node;
  }

  function item(tab) {
    var icon = tab.favicon
      ? Q.el('img', { className: 'tab-icon', src: tab.favicon, alt: '' })
      : Q.el('span', { className: 'tab-icon tab-initial' }, [Q.hostInitial ? Q.hostInitial(tab.host || '') : '']);
    var close = Q.el('button', { className: 'tab-close', type: 'button', title: t('Close tab'), 'aria-label': t('Close tab') }, ['\u00d7']);
    close.addEventListener('click', function (e) { e.stopPropagation(); Q.post({ cmd: 'tab.close', tab: tab.id }); });
    var node = Q.el('div', {
      className: 'tab-item' + (tab.id === active ? ' active' : '') + (tab.loading ? ' loading' : '') +
        (tab.discarded ? ' discarded' : '') + (tab.private ? ' private' : ''),
      role: 'tab', title: label(tab), tabIndex: 0
    }, [icon, Q.el('span', { className: 'tab-title' }, [label(tab)]), badge(tab), close]);
    node.dataset.tab = String(tab.id);
    node.setAttribute('aria-selected', String(tab.id === active));
    node.addEventListener('click', function () { Q.post({ cmd: 'tab.activate', tab: tab.id }); });
    node.addEventListener('auxclick', function (e) { if (e.button === 1) Q.post({ cmd: 'tab.close', tab: tab.id }); });
    return node;
  }

  function render() {
    var r = root();
    if (!r) return;
    r.hidden = false;
    var add = Q.el('button', { className: 'tab-new', type: 'button', title: t('New tab'), 'aria-label': t('New tab') }, ['+']);
    add.addEventListener('click', function () { Q.post({ cmd: 'tab.new' }); });
    r.replaceChildren.apply(r, tabs.map(item).concat([add]));
    var current = active !== null ? byId.get(active) : null;
    Q.sidebar.showUrl(current && current.url ? current.url : null);
  }

  function setTabs(list, activeId) {
    tabs = Array.isArray(list) ? list : [];
    byId = new Map(tabs.map(function (x) { return [x.id, x]; }));
    active = activeId === undefined ? null : activeId;
    Q.state.activeTab = active;
    render();
  }

  Q.on('init', function (m) { if (m.tabs) setTabs(m.tabs.tabs, m.tabs.active); });
  Q.on('tabs', function (m) { setTabs(m.tabs, m.active); });
  Q.on('tab', function (m) {
    if (!m.tab || !byId.has(m.tab.id)) return;
    var i = tabs.findIndex(function (x) { return x.id === m.tab.id; });
    tabs[i] = m.tab;
    byId.set(m.tab.id, m.tab);
    render();
  });
  Q.on('nav', function (m) {
    if (m.tab !== active) return;
    var b = Q.$('back'), f = Q.$('forward');
    if (b) b.disabled = !m.can_back;
    if (f) f.disabled = !m.can_forward;
  });
  Q.on('loading', function (m) { if (m.tab === active && m.url) Q.sidebar.showUrl(m.url); });
  Q.on('loaded', function (m) { if (m.tab === active && m.url) Q.sidebar.showUrl(m.url); });
  Q.on('zoom', function (m) {
    if (m.tab !== active) return;
    var chip = Q.$('zoomChip');
    var pct = typeof m.level === 'number' ? Math.round(m.level * 100) : 100;
    if (!chip) {
      var form = Q.$('addressForm');
      if (!form) return;
      chip = Q.el('button', { id: 'zoomChip', className: 'zoom-chip', type: 'button', hidden: true });
      chip.addEventListener('click', function () { Q.post({ cmd: 'zoom.step', op: 'reset' }); Q.post({ cmd: 'focus_page' }); });
      form.append(chip);
    }
    chip.textContent = pct + '%';
    chip.hidden = pct === 100;
  });
})();
