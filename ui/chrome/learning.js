// The settings section for learning from corrections: the switch, where the "Likely" line stands now
// (against its default) and how many corrections count towards moving it, and Reset learning, which asks
// first. The state comes from the browser's "learning" message (also part of "init"); nothing here
// computes it.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || !Q.settings || Q.learning) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };

  var last = null;        // the latest learning state from the browser
  var views = [];         // {line, count, reset}: the drawn sections (one, unless the panel is built twice)

  function whole(v, fallback) {
    var n = Number(v);
    return Number.isFinite(n) && n >= 0 ? Math.round(n) : fallback;
  }
  function draw(view) {
    var s = last;
    if (!s) {
      view.line.textContent = t('Waiting for the browser\u2026');
      view.count.textContent = '';
      view.reset.disabled = true;
      return;
    }
    var line = whole(s.line, 70), def = whole(s.default, 70);
    view.line.textContent = s.on === false ? tf(t('Likely line: {0} (learning is off)'), line)
      : line === def ? tf(t('Likely line: {0}, the default'), line)
      : tf(t('Likely line: {0} (default {1})'), line, def);
    view.line.dataset.line = String(line);
    view.count.textContent = tf(t('Corrections counted: {0} of {1} needed'), whole(s.corrections, 0), whole(s.needed, 3));
    view.reset.disabled = false;
  }
  function take(m) {
    if (!m || typeof m !== 'object') return;
    last = m;
    views.forEach(draw);
  }

  function confirmReset() {
    Q.modal.open({
      title: t('Reset learning?'),
      body: t('The Likely line goes back to its default and earlier corrections stop counting. Your corrections themselves are kept.'),
      actions: [
        { label: t('Cancel'), kind: 'soft' },
        { label: t('Reset learning'), kind: 'danger', run: function () { Q.post({ cmd: 'learning.reset' }); } }
      ]
    });
  }

  function build(ui) {
    var line = Q.el('p', { className: 'learning-line' });
    var count = Q.el('p', { className: 'fine learning-count' });
    var reset = Q.el('button', { type: 'button', className: 'btn soft learning-reset', textContent: t('Reset learning') });
    reset.addEventListener('click', confirmReset);
    var status = Q.el('div', { className: 'set-row learning-state' }, [line, count, Q.el('div', { className: 'set-line' }, [reset])]);
    status.setAttribute('aria-live', 'polite');
    var view = { line: line, count: count, reset: reset };
    views.push(view);
    draw(view);
    return [
      ui.toggle('learn_from_corrections', 'Learn from my corrections', {
        note: 'When you keep marking pages called likely AI-built as not AI-built, Quorvel asks for more before it says Likely.' }),
      status
    ];
  }

  Q.on('init', function (m) { take(m.learning); });
  Q.on('learning', take);
  Q.settings.addSection({ id: 'learning', order: 25, title: 'Learning from corrections', build: build });
  Q.learning = { state: function () { return last; } };
})();
