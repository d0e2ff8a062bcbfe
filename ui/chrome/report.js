// The page report in the read pane: the verdict card (meter, verdict, score, builder), the evidence list,
// the read chip in the address bar, and the checking and held-back gate cards over the page area. Draws
// from the "report" and "gate" messages; page texts are set as text, never as markup.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.report) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; }, tf: function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); } };
  var t = I18n.t, tf = I18n.tf;
  var $ = Q.$, el = Q.el;
  var MAX_SIGNALS = 12;
  var current = null;  // the last report message

  function score(value) {
    var n = Number(value);
    return isFinite(n) ? Math.max(0, Math.min(100, Math.round(n))) : 0;
  }

  function drawCard(m) {
    var block = $('meterBlock');
    if (!block) return;
    var fuse = m.fuse || {};
    var s = score(fuse.score);
    var fill = block.querySelector('.meter-fill');
    if (fill) fill.style.width = s + '%';
    var title = block.querySelector('.verdict-title');
    if (title) {
      title.removeAttribute('data-i18n');
      title.textContent = fuse.verdict_label ? t(String(fuse.verdict_label)) : t('No verdict');
    }
    var text = block.querySelector('.verdict-text');
    if (text) {
      text.removeAttribute('data-i18n');
      var parts = [tf('Score {0} of 100', s)];
      if (typeof fuse.platform === 'string' && fuse.platform) parts.push(tf('Built with {0}', fuse.platform));
      if (m.sign_in === true) parts.push(t('Sign-in page'));
      if (m.private === true) parts.push(t('Private tab'));
      text.textContent = parts.join(' · ');
    }
    var card = $('verdictCard');
    if (card) card.dataset.verdict = typeof fuse.verdict === 'string' ? fuse.verdict : '';
  }

  function drawSignals(m) {
    var list = $('signals');
    if (!list) return;
    list.textContent = '';
    var signals = m.report && Array.isArray(m.report.signals) ? m.report.signals : [];
    signals.slice(0, MAX_SIGNALS).forEach(function (s) {
      if (!s || typeof s !== 'object') return;
      var weight = Number(s.weight) || 0;
      list.append(el('li', { className: 'signal', dataset: { category: String(s.category || '') } }, [
        el('span', { className: 'signal-label', textContent: String(s.label || '') }),
        el('span', { className: 'signal-weight', textContent: (weight > 0 ? '+' : '') + weight }),
        s.evidence ? el('span', { className: 'signal-detail', textContent: String(s.evidence) }) : null
      ]));
    });
    if (!signals.length) list.append(el('li', { className: 'signal empty', textContent: t('No signs of an AI builder found.') }));
    var fine = $('reportFine');
    if (fine) fine.textContent = signals.length > MAX_SIGNALS ? tf('{0} more findings', signals.length - MAX_SIGNALS) : '';
  }

  function drawChip(m) {
    var chip = $('readChip');
    if (!chip) return;
    var fuse = m.fuse || {};
    chip.textContent = tf('Score {0}', score(fuse.score));
    chip.dataset.verdict = typeof fuse.verdict === 'string' ? fuse.verdict : '';
    var mini = $('readMini');
    if (mini && m.report && typeof m.report.url === 'string') mini.textContent = Q.displayHost ? Q.displayHost(m.report.url) : m.report.url;
  }

  function showReport(m) {
    if (!m || typeof m !== 'object' || !m.report || typeof m.report !== 'object') return;
    current = m;
    drawCard(m);
    drawSignals(m);
    drawChip(m);
    Q.emit('report.shown', m);
  }

  function showGate(m) {
    var checking = $('gateChecking'), blocked = $('gateBlocked');
    var state = m && m.state;
    if (checking) checking.hidden = state !== 'checking';
    if (blocked) blocked.hidden = state !== 'blocked';
  }

  Q.on('report', showReport);
  Q.on('gate', showGate);
  Q.report = { current: function () { return current; } };
})();
