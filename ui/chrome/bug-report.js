// The product's own pages: the bug-report page opens in a new tab ("report_bug"), the change log and the
// privacy policy in the person's default browser ("open_external"). The top bar's bug button (wired by the
// core) and the settings section "About Quorvel" lead there.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.bugReport) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;

  function report() { Q.post({ cmd: 'report_bug' }); }
  function external(id, text, target) {
    var b = Q.el('button', { type: 'button', className: 'btn soft', id: id, textContent: text });
    b.addEventListener('click', function () { Q.post({ cmd: 'open_external', target: target }); });
    return b;
  }

  Q.settings.addSection({ id: 'bug-report', order: 95, title: 'About Quorvel', build: function () {
    var button = Q.el('button', { type: 'button', className: 'btn', id: 'settingsReportBug', textContent: t('Report a bug…') });
    button.setAttribute('aria-describedby', 'settingsReportBugNote');
    button.addEventListener('click', report);
    return [Q.el('div', { className: 'set-row' }, [
      Q.el('p', { className: 'fine set-note', id: 'settingsReportBugNote',
        textContent: t('Opens the bug-report page in a new tab, with this version of Quorvel filled in.') }),
      Q.el('div', { className: 'set-line' }, [button])]),
      Q.el('div', { className: 'set-row' }, [Q.el('div', { className: 'set-line' }, [
        external('settingsChangelog', t('What’s new'), 'quorvel_changelog'),
        external('settingsPrivacyPolicy', t('Privacy policy'), 'quorvel_privacy')])])];
  } });

  Q.bugReport = { report: report };
})();
