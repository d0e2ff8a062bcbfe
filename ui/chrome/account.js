// The account button. This browser links no account: "init" always brings "accounts" as {} and the feature
// "chatgpt_plan" off, and the browser drops every "account." command. So the button stays hidden whatever
// "init" says, and nothing is ever posted from here.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.account) return;

  function hide() {
    var b = Q.$('accountBtn');
    if (b) { b.hidden = true; b.setAttribute('aria-hidden', 'true'); b.tabIndex = -1; }
  }
  Q.on('boot', hide);
  Q.on('init', hide);

  Q.account = { linked: function () { return false; } };
})();
