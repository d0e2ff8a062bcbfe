// Opens the read pane when a verdict matters (the page looks AI-built or impersonates a brand), unless the
// person closed the pane by hand; their choice holds until they open it again.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || !Q.sidebar || Q.readpane) return;
  var closedByHand = false;

  function matters(m) {
    var fuse = m && m.fuse;
    var spoof = m && m.report && m.report.spoof;
    return !!((fuse && fuse.verdict === 'likely_ai') || (spoof && spoof.warn === true));
  }

  Q.on('read.user', function (collapsed) { closedByHand = !!collapsed; });
  // Only a report drawn for the tab on screen counts, never one of a tab in the background.
  Q.on('report.shown', function (m) {
    if (!matters(m) || closedByHand || !Q.sidebar.isCollapsed()) return;
    Q.sidebar.setCollapsed(false);
  });
  Q.readpane = { matters: matters };
})();
