// Where the sidebar sits: docked left or right in the main window, or in a window of its own. While the
// sidebar window is open the main window's document takes the "frame" role (the page without the
// sidebar); the sidebar window's document keeps its "sidebar" role.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q) return;
  var root = document.documentElement;

  // "frame" while the sidebar has a window of its own, "full" otherwise.
  function apply(role) {
    if (root.getAttribute('data-role') === 'sidebar') return;
    var before = Q.layout.role();
    if (role === 'frame') root.setAttribute('data-role', 'frame');
    else if (role === 'full') root.removeAttribute('data-role');
    var now = Q.layout.role();
    if (now !== before) Q.emit('layout.role', now);
  }

  Q.on('layout', function (m) { apply(m.role); });
  // The docked side follows the setting: "left" moves the read pane to the page's left.
  function side(settings) {
    var dock = settings && settings.sidebar_dock;
    if (dock !== 'left' && dock !== 'right' && dock !== 'window') return;
    if (root.getAttribute('data-dock') === dock) return;
    root.setAttribute('data-dock', dock);
    // The page area moved: the page view follows it once the new layout is in place.
    requestAnimationFrame(function () { if (Q.sidebar) Q.sidebar.reportViewport(); });
  }
  Q.on('init', function (m) { side(m.settings); });
  Q.on('settings', function (m) { side(m.settings); });
  Q.on('settings.changed', function () { side(Q.state.settings); });
  if (Q.settings) Q.settings.addSection({ id: 'sidebar', order: 45, title: 'Sidebar', build: function (ui) {
    return [ui.choice('sidebar_dock', 'Sidebar position', [['left', 'Left of the page'], ['right', 'Right of the page'],
      ['window', 'In its own window']], { note: 'Its own window sits beside the main window and keeps its place when you move it.' })];
  } });
})();
