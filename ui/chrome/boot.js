(function () { window.Quorvel && window.Quorvel.start(); })();
