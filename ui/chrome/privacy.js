// The "Your data" section of the settings: exporting what this instance keeps to one JSON file (the browser
// asks where to save it), and erasing its browsing data after a confirmation here.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || !Q.settings || Q.privacy) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;

  function button(text, cls, run) {
    var b = Q.el('button', { type: 'button', className: 'btn soft ' + cls, textContent: text });
    b.addEventListener('click', run);
    return b;
  }

  function line(control, id, note) {
    var p = Q.el('p', { className: 'fine set-note', id: id, textContent: note });
    control.setAttribute('aria-describedby', id);
    return Q.el('div', { className: 'set-row' }, [Q.el('div', { className: 'set-line' }, [control]), p]);
  }

  function confirmErase() {
    Q.modal.open({
      title: t('Erase browsing data?'),
      body: t('History, bookmarks, downloads, site settings, saved pages, the evidence board, cookies and site storage of this instance are removed. Open tabs, downloads in progress, settings and keychain keys stay.'),
      actions: [
        { label: t('Cancel') },
        { label: t('Erase'), kind: 'danger', run: function () { Q.post({ cmd: 'privacy.erase' }); } }
      ]
    });
  }

  function build() {
    return [
      line(button(t('Export my data\u2026'), 'privacy-export', function () { Q.post({ cmd: 'privacy.export' }); }),
        'privacy-export-note', t('Saves your settings, history, bookmarks and saved pages of this instance to one JSON file.')),
      line(button(t('Erase browsing data\u2026'), 'privacy-erase', confirmErase),
        'privacy-erase-note', t('Removes this instance\u2019s history, bookmarks and website data.'))
    ];
  }

  Q.settings.addSection({ id: 'data', order: 45, title: 'Your data', build: build });
  Q.privacy = {};
})();
