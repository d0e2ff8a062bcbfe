// The cloud checks in the read pane: this browser offers neither the cloud assistant nor the OpenAI model
// (no key is taken and neither is ever asked), so every drawn report has their engine rows hidden. There
// is no key field.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.cloudRows) return;
  var HIDDEN = ['claude', 'openai'];

  function hideRows() {
    var block = Q.$('enginesBlock');
    if (!block) return;
    HIDDEN.forEach(function (name) {
      block.querySelectorAll('.engine[data-engine="' + name + '"]').forEach(function (row) { row.hidden = true; });
    });
  }
  // Right after the report module has drawn the rows, before the report is laid out.
  Q.on('report.shown', hideRows);
  Q.cloudRows = { hidden: HIDDEN.slice() };
})();
