// The feature tour and tips. The intro ("quorvel-intro") comes once, after the first "init" whose "tours"
// has no entry for it, and again from the help button; each step is a pop-over at an element marked with
// data-tour, with Next, Back and Skip (Escape). A tip is a one-step tour with an id of its own:
//   Quorvel.tour.tip({id, version, target, title, text})
// shown once. The end of a tour or tip is reported as "tour" {id, version, status}: "completed" when the
// user went through to the end, "dismissed" when they skipped it; the browser keeps no other status.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || !Q.tour || Q.tour.start) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };
  var el = Q.el;

  var INTRO = 'quorvel-intro', INTRO_VERSION = 1;
  var registry = Q.tour;
  registry.addSteps([
    { target: 'address', order: 10, title: 'Go anywhere from here',
      text: 'Type an address or a search. Quorvel reads every page you open.' },
    { target: 'read', order: 20, title: 'Quorvel’s read',
      text: 'How the page was made: by an AI app builder, mass-produced, or posing as a brand. Open it for the evidence.' },
    { target: 'filter', order: 30, side: 'right', title: 'The AI filter',
      text: 'Holds AI-built pages back until you choose to see them.' }
  ]);

  // Tours the browser has recorded, and those ended in this page since.
  var recorded = Object.create(null);
  var run = null;   // {id, version, steps, at, close, target, before}
  var node = null;

  function shell() {
    if (node) return node;
    node = Q.$('tour') || el('div', { id: 'tour', className: 'tour', role: 'dialog', hidden: true });
    node.setAttribute('aria-modal', 'false');
    node.setAttribute('aria-labelledby', 'tourTitle');
    node.setAttribute('aria-describedby', 'tourText');
    return node;
  }
  function targetOf(step) {
    var found = document.querySelector('[data-tour="' + step.target + '"]');
    return found && Q.visible(found) ? found : null;
  }
  function clearTarget() {
    if (run && run.target) run.target.classList.remove('tour-target');
  }
  function place() {
    if (!run) return;
    if (run.close) { run.close(); run.close = null; }
    clearTarget();
    var step = run.steps[run.at];
    var target = targetOf(step);
    // An element gone from the screen since the tour began (a narrower window): its step is passed over.
    if (!target) {
      run.steps.splice(run.at, 1);
      if (!run.steps.length) return end('dismissed');
      if (run.at >= run.steps.length) run.at = run.steps.length - 1;
      return place();
    }
    run.target = target;
    target.classList.add('tour-target');
    var box = shell();
    var last = run.at === run.steps.length - 1, one = run.steps.length === 1;
    var back = el('button', { type: 'button', className: 'btn soft', id: 'tourBack', textContent: t('Back') });
    back.hidden = run.at === 0;
    back.addEventListener('click', function () { go(-1); });
    var skip = el('button', { type: 'button', className: 'btn soft', id: 'tourSkip', textContent: t('Skip') });
    skip.hidden = one;
    skip.addEventListener('click', function () { end('dismissed'); });
    var next = el('button', { type: 'button', className: 'btn primary', id: 'tourNext',
      textContent: one ? t('Got it') : last ? t('Done') : t('Next') });
    next.addEventListener('click', function () { if (last) end('completed'); else go(1); });
    box.replaceChildren(
      one ? null : el('p', { className: 'tour-count', textContent: tf(t('Step {0} of {1}'), run.at + 1, run.steps.length) }),
      el('h2', { id: 'tourTitle', className: 'tour-title', textContent: t(step.title || ''), tabIndex: -1 }),
      el('p', { id: 'tourText', className: 'tour-text', textContent: t(step.text || '') }),
      el('div', { className: 'tour-actions' }, [skip, el('span', { className: 'tour-space' }), back, next]));
    box.dataset.step = step.target;
    box.classList.toggle('tour-quiet', !run.takeFocus);
    // Beside an element of the tab rail, below anything else; in a right-to-left window the rail is on the
    // right, so there the pop-over goes below and ends where its element ends.
    var rtl = getComputedStyle(document.documentElement).direction === 'rtl';
    var beside = (step.side === 'right' || (!step.side && target.closest('.rail'))) && !rtl;
    run.close = Q.popover.open(box, target, { side: beside ? 'right' : 'below', align: rtl ? 'end' : 'start', gap: 10 });
    // A tour that came by itself leaves the keyboard where the user is (the address field at first start);
    // one the user asked for takes it.
    if (run.takeFocus) next.focus({ preventScroll: true });
    Q.announce(t(step.title || ''), false);
  }
  function go(by) {
    if (!run) return;
    var to = run.at + by;
    if (to < 0 || to >= run.steps.length) return;
    run.at = to;
    run.takeFocus = true;
    place();
  }
  // Ends the tour: with a status it is recorded and the keyboard goes back where it was; without one it only
  // steps aside, unrecorded, and leaves the keyboard alone.
  function end(status) {
    if (!run) return;
    var done = run;
    if (done.close) done.close();
    clearTarget();
    run = null;
    registry.running = null;
    if (node) { node.hidden = true; node.replaceChildren(); }
    document.removeEventListener('keydown', keys, true);
    window.removeEventListener('resize', onResize);
    if (!status) return;
    recorded[done.id] = { version: done.version, status: status };
    Q.post({ cmd: 'tour', id: done.id, version: done.version, status: status });
    var back = done.before && document.contains(done.before) && Q.visible(done.before) ? done.before : Q.$('address');
    if (back) back.focus({ preventScroll: true });
  }
  function keys(e) {
    if (!run || e.key !== 'Escape' || e.isComposing) return;
    e.preventDefault();
    e.stopPropagation();
    end('dismissed');
  }
  var resizeFrame = 0;
  function onResize() {
    if (resizeFrame) return;
    resizeFrame = requestAnimationFrame(function () { resizeFrame = 0; place(); });
  }

  // Starts a tour of the given steps; false when one is on screen already or none of its elements is.
  function start(id, version, steps, takeFocus) {
    if (run || Q.layout.role() !== 'full') return false;
    var list = steps.filter(function (s) { return s && s.target && targetOf(s); });
    if (!list.length) return false;
    list.sort(function (a, b) { return (a.order === undefined ? 100 : a.order) - (b.order === undefined ? 100 : b.order); });
    Q.layout.closeModal();
    run = { id: id, version: version, steps: list, at: 0, close: null, target: null, before: document.activeElement,
      takeFocus: takeFocus !== false };
    registry.running = id;
    document.addEventListener('keydown', keys, true);
    window.addEventListener('resize', onResize);
    place();
    return true;
  }
  // An address entered while a tour that came by itself is still untouched: the user has started without it,
  // and the page they asked for is not kept behind it.
  function addressTaken() {
    if (run && !run.takeFocus) end('dismissed');
  }
  function intro(takeFocus) { return start(INTRO, INTRO_VERSION, registry.steps.slice(), takeFocus); }

  // The tab an assistant works in (the browser's "agent" record) and the tab in front. The page view is hidden
  // behind the tour's pop-over, so when the assistant's tab comes to the front the tour steps aside, to come
  // again at the next start, and the intro does not come by itself over it. A tour the user asks for later
  // stays until the assistant brings a tab to the front again.
  var agentTab = null, frontTab = null;
  function assistantInFront() { return agentTab !== null && agentTab === frontTab; }
  function follow(agent, front) {
    var before = assistantInFront();
    if (agent !== undefined) {
      agentTab = agent && typeof agent === 'object' && typeof agent.activity_tab === 'number' ? agent.activity_tab : null;
    }
    if (front !== undefined) frontTab = typeof front === 'number' ? front : null;
    if (assistantInFront() && !before) end(null);
  }

  registry.start = function () { return intro(); };
  registry.end = function () { end('dismissed'); };
  registry.tip = function (tip) {
    if (!tip || typeof tip.id !== 'string' || !tip.id || tip.id === INTRO || recorded[tip.id]) return false;
    return start(tip.id, tip.version >>> 0, [{ target: tip.target, title: tip.title, text: tip.text, side: tip.side }]);
  };

  var offered = false;
  Q.on('init', function (m) {
    // The browser's "init" always names the recorded tours ({} for none): one without them says nothing
    // about this user, and the intro waits for one that does.
    follow(m && m.agent, m && m.tabs ? m.tabs.active : null);
    var tours = m && m.tours && typeof m.tours === 'object' && !Array.isArray(m.tours) ? m.tours : null;
    if (!tours) return;
    Object.keys(tours).forEach(function (k) { recorded[k] = tours[k]; });
    if (offered || recorded[INTRO]) return;
    offered = true;
    // After the core's own handling of "init" (the focus, the page area) has had its frame.
    requestAnimationFrame(function () { if (!recorded[INTRO] && !assistantInFront()) intro(false); });
  });
  Q.on('agent', function (m) { follow(m && m.agent, undefined); });
  Q.on('tabs', function (m) { follow(undefined, m && m.active); });
  Q.on('boot', function () {
    var form = Q.$('addressForm');
    if (form) form.addEventListener('submit', addressTaken, true);
    var help = Q.$('help');
    if (help) help.addEventListener('click', function () { if (!run) intro(); });
  });
})();
