// What the page area shows around the active page: a loading bar while it loads, the error card when a
// navigation failed (with Reload), and the gate cards while a page is checked or held back.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q) return;
  var t = (globalThis.QuorvelI18n || { t: function (s) { return s; } }).t;

  function area() { return Q.$('viewport'); }
  function bar() {
    var a = area();
    if (!a) return null;
    var b = Q.$('loadBar');
    if (!b) { b = Q.el('div', { id: 'loadBar', className: 'load-bar', hidden: true }); a.append(b); }
    return b;
  }
  function errorCard() {
    var a = area();
    if (!a) return null;
    var c = Q.$('loadError');
    if (!c) {
      var reload = Q.el('button', { className: 'load-error-reload', type: 'button' }, [t('Reload')]);
      reload.addEventListener('click', function () { Q.post({ cmd: 'reload' }); });
      c = Q.el('div', { id: 'loadError', className: 'gate-card load-error', hidden: true }, [
        Q.el('h2', {}, [t('Page couldn\u2019t open')]),
        Q.el('p', { className: 'load-error-url' }, []),
        reload
      ]);
      a.append(c);
    }
    return c;
  }
  function active(m) { return m && m.tab === Q.state.activeTab; }

  function showError(url) {
    var c = errorCard();
    if (!c) return;
    c.querySelector('.load-error-url').textContent = url || '';
    c.hidden = !url;
  }

  Q.on('loading', function (m) {
    if (!active(m)) return;
    var b = bar();
    if (b) b.hidden = false;
    showError(null);
  });
  Q.on('loaded', function (m) {
    if (!active(m)) return;
    var b = bar();
    if (b) b.hidden = true;
    showError(m.navigation_error && !m.error_document ? m.navigation_error : null);
  });
  Q.on('gate', function (m) {
    if (!active(m)) return;
    var checking = Q.$('gateChecking'), blocked = Q.$('gateBlocked');
    if (checking) checking.hidden = m.state !== 'checking';
    if (blocked) blocked.hidden = m.state !== 'blocked';
  });
  Q.on('tabs', function (m) {
    // A tab switch: the cards belong to the page shown before until its page state arrives.
    showError(null);
    var b = bar();
    if (b) b.hidden = true;
    ['gateChecking', 'gateBlocked'].forEach(function (id) { var n = Q.$(id); if (n) n.hidden = true; });
  });
})();
