// Full screen: the browser says when the window enters or leaves it ("fullscreen", on), when the pointer
// reaches the top edge in it ("fullscreen", on, reveal true) and when the pointer then goes onto the page
// (reveal false). Hidden, the chrome gives the whole window to the page area; revealed, it shows as usual.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q) return;
  var root = document.documentElement;
  var on = false, revealed = false;
  function apply() {
    root.classList.toggle('fullscreen', on && !revealed);
    root.classList.toggle('fullscreen-revealed', on && revealed);
    // The page view follows the page area once the new layout is in place.
    requestAnimationFrame(function () { Q.sidebar.reportViewport(); });
  }
  // Escape with the chrome focused leaves full screen too, once nothing of the chrome took the key.
  document.addEventListener('keydown', function (e) {
    if (!on || e.key !== 'Escape' || e.defaultPrevented || e.repeat || e.ctrlKey || e.altKey || e.shiftKey || e.metaKey) return;
    if (Q.panels.current()) return;
    e.preventDefault();
    Q.post({ cmd: 'page.fullscreen' });
  });
  Q.on('fullscreen', function (m) {
    if (Q.layout.role() === 'sidebar') return;
    on = m.on === true;
    revealed = on && m.reveal === true;
    apply();
  });
})();
