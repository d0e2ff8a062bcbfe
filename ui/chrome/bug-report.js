// Reporting a bug: the browser opens the bug-report page of the product's web site in a new tab ("report_bug").
// The top bar's button (wired by the core) and a settings section lead there.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.bugReport) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;

  function report() { Q.post({ cmd: 'report_bug' }); }

  Q.settings.addSection({ id: 'bug-report', order: 95, title: 'Report a bug', build: function () {
    var button = Q.el('button', { type: 'button', className: 'btn', id: 'settingsReportBug', textContent: t('Report a bug…') });
    button.setAttribute('aria-describedby', 'settingsReportBugNote');
    button.addEventListener('click', report);
    return [Q.el('div', { className: 'set-row' }, [
      Q.el('p', { className: 'fine set-note', id: 'settingsReportBugNote',
        textContent: t('Opens the bug-report page in a new tab, with this version of Quorvel filled in.') }),
      Q.el('div', { className: 'set-line' }, [button])])];
  } });

  Q.bugReport = { report: report };
})();
