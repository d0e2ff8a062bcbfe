// The labelling half of the search-results script: carries out the core's label table on the results the
// extracting half marked. Hidden results go behind a placeholder chip with a "Show" button, results kept
// for the user's search get a note, and the engines' own AI panels can be hidden. Every text it puts into
// the page (labels, hosts, titles) goes in as text, never as markup.
//
// Shared with the extracting half, which comes first in the same function body (with `ENGINES`, the engine
// host table):
//   serp.engine            "google", "bing" or "duckduckgo"
//   serp.marked()          the marked result containers, in document order
//   serp.info(container)   {anchor, address, exact, extra (rows of the text-only layout), sponsored}
//   serp.labelSponsored()  whether sponsored results are labelled
//   serp.post(message)     posts a page message (a failing post is ignored)
// This half sets serp.labels = {apply, reveal, enginePanels, afterScan, render}: the page global's operations
// of the first three names call them, every scan ends with serp.labels.afterScan(somethingMarked), and
// switching sponsored results on or off renders.
if (serp) (function (serp) {
  'use strict';
  var MAX_HEADINGS = 400;
  var RESULT_COLUMNS = '#rso,#center_col,#search,#main,#rcnt,#b_results,#b_content,#links,[data-testid="mainline"]';

  var labels = new Map();  // lower-case host or address without fragment -> label
  var revealed = new Set();
  var placeholders = new Map();  // wrapper -> [results]
  var placeholderOf = new Map();  // result -> wrapper
  var placeholderText = new Map();  // result -> its hide text
  var notes = new Map();  // result -> note wrapper
  var hidePanels = false;
  var hiddenPanels = new Set();
  var dark = false;
  var darkKnown = false;
  var sheet = null;
  var sheetAdopted = false;

  // The mark (a rounded square with a face and an eye) is one box with a background image rather than an
  // SVG subtree in every chip. Under forced colours the face alone is painted in CanvasText through a mask,
  // the square taking the chip's Canvas.
  function svgImage(shapes) {
    return 'url("data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" ' +
        'viewBox="0 0 100 100">' + shapes + '</svg>') + '")';
  }
  var FACE = 'd="M50 84L29 60L22 22L41 37H59L78 22L71 60Z" stroke-width="6" stroke-linejoin="round"';
  var MARK_IMAGE = svgImage('<rect x="3" y="3" width="94" height="94" rx="24" fill="#14121A"/>' +
      '<path ' + FACE + ' fill="#F1ECE4" stroke="#F1ECE4"/><path d="M33 54Q40 47 47 54Q40 60 33 54Z" fill="#FF7A45"/>');
  var FACE_MASK = svgImage('<path ' + FACE + ' fill="#000" stroke="#000"/>');

  var CSS = [
    '.quorvel-hidden,.quorvel-ai-hidden{display:none!important}',
    'li[data-quorvel-ph],li[data-quorvel-flag]{list-style:none}',
    // The font list names no family this system lacks: every missing family costs a font lookup when the
    // chips are first laid out.
    '.quorvel-ph{display:flex;align-items:center;gap:6px;max-width:640px;margin:4px 0 12px;padding:5px 6px 5px 10px;',
    'border-radius:10px;font:13px/1.4 system-ui,sans-serif;color:#3C4043;background:rgba(60,64,67,.06);',
    'border:1px solid rgba(60,64,67,.16);box-sizing:border-box}',
    // The fade starts a frame after a chip appears (the chip is invisible until then, as it would be at the
    // fade's start): an opacity animation gives each chip a layer of its own, which is not built while the
    // chips themselves are first laid out.
    '@keyframes quorvel-in{from{opacity:0}to{opacity:1}}',
    '@media (prefers-reduced-motion:no-preference){.quorvel-ph.quorvel-new{visibility:hidden}',
    '.quorvel-ph.quorvel-in{animation:quorvel-in .18s ease-out}}',
    'tr .quorvel-ph{margin:4px 0}',
    '.quorvel-ph>span{white-space:nowrap}',
    '.quorvel-ph.quorvel-flag>span{white-space:normal}',
    '.quorvel-ph .quorvel-sep{color:#80868B}',
    // When the chip is narrow the host gives way (cut with an ellipsis) and the verdict's words stay whole,
    // wrapping between words if they must.
    '.quorvel-ph b{color:#16181D;font-weight:600;overflow:hidden;text-overflow:ellipsis;min-width:2em;flex:0 1000 auto}',
    '.quorvel-ph>span.quorvel-reason{white-space:normal;flex:0 1 auto}',
    '.quorvel-ph button{appearance:none;margin-left:auto;font:inherit;font-weight:600;color:#B8331A;background:none;',
    'border:0;border-radius:6px;padding:2px 8px;cursor:pointer}',
    '.quorvel-ph button:hover{background:rgba(210,63,26,.1)}',
    '.quorvel-ph button:focus-visible{outline:2px solid #B8331A;outline-offset:1px}',
    '.quorvel-ph.quorvel-dark{color:#C4C7CC;background:rgba(236,234,228,.06);border-color:rgba(236,234,228,.16)}',
    '.quorvel-ph.quorvel-dark .quorvel-sep{color:#9AA0A6}',
    '.quorvel-ph.quorvel-dark b{color:#F1F0EC}',
    '.quorvel-ph.quorvel-dark button{color:#FF9466}',
    '.quorvel-ph.quorvel-dark button:hover{background:rgba(255,122,69,.14)}',
    '.quorvel-mark{flex:none;width:14px;height:14px;background:' + MARK_IMAGE + ' 0 0/14px 14px no-repeat;',
    '-webkit-print-color-adjust:exact;print-color-adjust:exact}',
    '@media (forced-colors:active){.quorvel-mark{forced-color-adjust:none;background:CanvasText;',
    '-webkit-mask:' + FACE_MASK + ' 0 0/14px 14px no-repeat;mask:' + FACE_MASK + ' 0 0/14px 14px no-repeat}}',
  ].join('');

  // The engines' AI panel titles, compared case-insensitively with white space collapsed.
  var A = "['\u2019]";
  var PANEL_TITLES = new RegExp('^(?:' + [
    'ai overview', 'ai mode', 'search assist', 'duck\\.ai', 'copilot(?: search| answer)?',
    '\u00fcbersicht mit ki', 'ki-modus', 'aper\u00e7us? ia', 'aper\u00e7u g\u00e9n\u00e9r\u00e9 par l' + A + 'ia',
    'mode ia', 'resumen (?:de|creado con) ia', 'vista creada con ia', 'modo ia',
    'panoramica (?:ia|creata dall' + A + 'ia)', 'modalit\u00e0 ia', 'vis\u00e3o geral criada (?:por|de) ia',
    'ai-overzicht', 'ai-modus', 'przegl\u0105d od ai', 'podsumowanie od ai', 'tryb ai',
    '\u043e\u0431\u0437\u043e\u0440 \u043e\u0442 \u0438\u0438', '\u0440\u0435\u0436\u0438\u043c \u0438\u0438',
    '\u043e\u0433\u043b\u044f\u0434 \u0432\u0456\u0434 \u0448\u0456', '\u0440\u0435\u0436\u0438\u043c \u0448\u0456',
    'yapay zeka genel bak\u0131\u015f\u0131', 'yapay zeka modu', 'prezentare general\u0103 (?:generat\u0103 de )?ai',
    'modul ai', 'ai-\u00f6versikt', 'ai-l\u00e4ge',
    '\u0646\u0638\u0631\u0629 \u0639\u0627\u0645\u0629 (?:\u0628\u0627\u0644\u0630\u0643\u0627\u0621|\u0645\u0646 \u0627\u0644\u0630\u0643\u0627\u0621) \u0627\u0644\u0627\u0635\u0637\u0646\u0627\u0639\u064a',
    '\u0648\u0636\u0639 \u0627\u0644\u0630\u0643\u0627\u0621 \u0627\u0644\u0627\u0635\u0637\u0646\u0627\u0639\u064a',
    '\u05e1\u05e7\u05d9\u05e8\u05d4 \u05db\u05dc\u05dc\u05d9\u05ea (?:\u05e9\u05dc|\u05de\u05d1\u05d5\u05e1\u05e1\u05ea) ai',
    '\u05de\u05e6\u05d1 ai',
    '\u0646\u0645\u0627\u06cc \u06a9\u0644\u06cc (?:\u0628\u0627 )?\u0647\u0648\u0634 \u0645\u0635\u0646\u0648\u0639\u06cc',
    '\u062d\u0627\u0644\u062a \u0647\u0648\u0634 \u0645\u0635\u0646\u0648\u0639\u06cc',
    'ai \u0938\u0947 \u0916\u093e\u0938 \u091c\u093e\u0928\u0915\u093e\u0930\u0940', 'ai \u0913\u0935\u0930\u0935\u094d\u092f\u0942',
    'ai \u0935\u093f\u0939\u0902\u0917\u093e\u0935\u0932\u094b\u0915\u0928', 'ai \u092e\u094b\u0921',
    'ai \u0993\u09ad\u09be\u09b0\u09ad\u09bf\u0989', 'ai \u09ae\u09cb\u09a1',
    'ai \u0bae\u0bc7\u0bb2\u0bcb\u0b9f\u0bcd\u0b9f\u0bae\u0bcd', 'ai \u0baa\u0baf\u0ba9\u0bcd\u0bae\u0bc1\u0bb1\u0bc8',
    'ai \u0c13\u0c35\u0c30\u0c4d\u200c\u0c35\u0c4d\u0c2f\u0c42', 'ai \u0c2e\u0c4b\u0c21\u0c4d',
    'ringkasan ai', 'mode ai', 'ikhtisar ai', 'gambaran keseluruhan ai', 'mod ai',
    't\u1ed5ng quan (?:do ai t\u1ea1o|v\u1ec1 ai)', 'ch\u1ebf \u0111\u1ed9 ai',
    '\u0e20\u0e32\u0e1e\u0e23\u0e27\u0e21 ?(?:(?:\u0e42\u0e14\u0e22|\u0e08\u0e32\u0e01) ?)?ai', '\u0e42\u0e2b\u0e21\u0e14 ai',
    'ai ?\u306b\u3088\u308b\u6982\u8981', 'ai ?\u30e2\u30fc\u30c9', 'ai ?\uac1c\uc694', 'ai ?\ubaa8\ub4dc',
    'ai ?(?:\u6458\u8981|\u7e3d\u89bd|\u6982\u89c8|\u6982\u89bd)', 'ai ?\u6a21\u5f0f',
    'ai (?:\u06a9\u0627 )?\u062c\u0627\u0626\u0632\u06c1', 'ai \u0645\u0648\u0688',
    'muhtasari wa ai', 'hali ya ai',
  ].join('|') + ')$', 'i');

  function collapse(text) {
    return String(text || '').replace(/\s+/g, ' ').trim();
  }

  function stripFragment(address) {
    var i = address.indexOf('#');
    return i >= 0 ? address.slice(0, i) : address;
  }

  function hostOf(container) {
    return (container.getAttribute('data-quorvel-host') || '').toLowerCase();
  }

  function labelFor(container, info) {
    var host = hostOf(container);
    if (labels.has(host)) return labels.get(host);
    if (info.exact && info.address) {
      var key = stripFragment(info.address);
      if (labels.has(key)) return labels.get(key);
    }
    return null;
  }

  function labelText(label, sponsored) {
    if (label.slop) return 'Likely filler \u00b7 score ' + label.slop_score;
    var text = (sponsored ? 'Sponsored \u00b7 ' : '') + (label.verdict_label || 'Likely AI-built');
    if (typeof label.score === 'number' && isFinite(label.score)) text += ' \u00b7 score ' + label.score;
    if (label.platform) text += ' \u00b7 ' + label.platform;
    return text;
  }

  // Chips are cloned from two prebuilt templates and only their texts are filled in: a few calls per chip
  // rather than a dozen element creations.
  var placeholderTemplate = null;
  var noteTemplate = null;
  function mark() {
    var m = document.createElement('span');
    m.className = 'quorvel-mark';
    m.setAttribute('aria-hidden', 'true');
    return m;
  }
  function newPlaceholderChip() {
    if (!placeholderTemplate) {
      placeholderTemplate = document.createElement('div');
      placeholderTemplate.setAttribute('role', 'note');
      var button = document.createElement('button');
      button.type = 'button';
      button.textContent = 'Show';
      placeholderTemplate.append(mark(), span('Hidden by Quorvel'), span('\u00b7', 'quorvel-sep'),
          document.createElement('b'), span('\u00b7', 'quorvel-sep'), span('', 'quorvel-reason'), button);
    }
    return placeholderTemplate.cloneNode(true);
  }
  function newNoteChip() {
    if (!noteTemplate) {
      noteTemplate = document.createElement('div');
      noteTemplate.setAttribute('role', 'note');
      noteTemplate.append(mark(), span(''), span('\u00b7', 'quorvel-sep'), span('Kept visible for your search'));
    }
    return noteTemplate.cloneNode(true);
  }

  // New chips start invisible and fade in from the next frame on.
  var fresh = [];
  function fadeIn(chip) {
    chip.classList.add('quorvel-new');
    if (fresh.push(chip) > 1) return;
    var start = function () {
      fresh.forEach(function (c) {
        c.classList.remove('quorvel-new');
        c.classList.add('quorvel-in');
      });
      fresh = [];
    };
    try {
      requestAnimationFrame(start);
    } catch (e) {
      start();
    }
  }

  function span(text, cls) {
    var s = document.createElement('span');
    if (cls) s.className = cls;
    s.textContent = text;
    return s;
  }

  function adoptSheet() {
    if (sheetAdopted) return;
    try {
      if (!sheet) {
        sheet = new CSSStyleSheet();
        sheet.replaceSync(CSS);
      }
      document.adoptedStyleSheets = document.adoptedStyleSheets.concat([sheet]);
      sheetAdopted = true;
    } catch (e) {}
  }

  // Wraps a chip so it sits where the result sat: an li for a list item, a tr for a table row. The wrapper
  // is not in the document yet: callers fill the chip first and insert it once.
  function wrap(chip, result, attribute, value) {
    var wrapper = chip;
    if (result.tagName === 'LI') {
      wrapper = document.createElement('li');
      wrapper.appendChild(chip);
    } else if (result.tagName === 'TR') {
      wrapper = document.createElement('tr');
      var cells = result.cells ? result.cells.length : 1;
      var colspan = cells;
      if (cells > 1) {
        var first = result.cells[0];
        var copy = document.createElement('td');
        copy.textContent = first.textContent;
        if (first.className) copy.className = first.className;
        if (first.getAttribute('valign')) copy.setAttribute('valign', first.getAttribute('valign'));
        wrapper.appendChild(copy);
        colspan = cells - 1;
      }
      var cell = document.createElement('td');
      cell.colSpan = Math.max(1, colspan);
      cell.appendChild(chip);
      wrapper.appendChild(cell);
    } else {
      var padding = paddingOf(result);
      if (padding > 0) chip.style.marginLeft = padding + 'px';
    }
    wrapper.setAttribute(attribute, value);
    return wrapper;
  }

  // Computed left paddings are read for all results before a render changes the page, so the render
  // recomputes styles once rather than once per placeholder.
  var paddings = new Map();
  function readPadding(result) {
    if (paddings.has(result) || result.tagName === 'LI' || result.tagName === 'TR') return;
    try {
      paddings.set(result, parseFloat(getComputedStyle(result).paddingLeft) || 0);
    } catch (e) {
      paddings.set(result, 0);
    }
  }
  function paddingOf(result) {
    readPadding(result);
    return paddings.get(result);
  }

  function chipOf(wrapper) {
    return wrapper.classList && wrapper.classList.contains('quorvel-ph') ? wrapper : wrapper.querySelector('.quorvel-ph');
  }

  function fillPlaceholder(wrapper) {
    var results = placeholders.get(wrapper) || [];
    var chip = chipOf(wrapper);
    if (!chip || !results.length) return;
    var hosts = [];
    var allSponsored = true;
    results.forEach(function (r) {
      var h = hostOf(r);
      if (hosts.indexOf(h) < 0) hosts.push(h);
      if (!serp.info(r).sponsored) allSponsored = false;
    });
    var one = results.length === 1;
    var reason = one ? placeholderText.get(results[0]) :
        (allSponsored ? 'Sponsored \u00b7 Builder domain \u00b7 ' : '') + hosts.join(', ');
    // The chip's parts, as the template lays them out: mark, label, separator, bold, separator, reason, button.
    var parts = chip.children;
    parts[1].setAttribute('aria-label', one ? 'Result hidden by Quorvel: ' + hosts[0] + ', ' + reason :
        'Results hidden by Quorvel: ' + hosts.join(', '));
    parts[3].textContent = one ? hosts[0] : results.length + ' results';
    parts[5].textContent = reason;
    var anchor = one ? serp.info(results[0]).anchor : null;
    var title = anchor ? collapse(anchor.textContent) : '';
    parts[6].setAttribute('aria-label', one ? 'Show hidden result: ' + (title ? title + ' ' : '') + '(' + hosts[0] + ')' :
        'Show ' + results.length + ' hidden results: ' + hosts.join(', '));
    wrapper.setAttribute('data-quorvel-ph', one ? reason : results.length + ' results');
  }

  function setHidden(result, on) {
    var rows = [result].concat(serp.info(result).extra || []);
    rows.forEach(function (el) {
      el.classList.toggle('quorvel-hidden', on);
    });
  }

  function leavePlaceholder(result) {
    var wrapper = placeholderOf.get(result);
    placeholderOf.delete(result);
    placeholderText.delete(result);
    if (!wrapper) return;
    var list = (placeholders.get(wrapper) || []).filter(function (r) {
      return r !== result;
    });
    if (!list.length) {
      placeholders.delete(wrapper);
      if (wrapper.parentNode) wrapper.parentNode.removeChild(wrapper);
      return;
    }
    placeholders.set(wrapper, list);
    if (wrapper.nextElementSibling !== list[0] && list[0].parentNode) list[0].parentNode.insertBefore(wrapper, list[0]);
    fillPlaceholder(wrapper);
  }

  function isPlaceholder(el) {
    return !!(el && el.hasAttribute && el.hasAttribute('data-quorvel-ph'));
  }

  function isHiddenEl(el) {
    return !!(el && el.classList && el.classList.contains('quorvel-hidden'));
  }

  // The placeholder a newly hidden result joins: the nearest earlier sibling that is not hidden, when it
  // is a placeholder or holds nothing visible but one, looking up at most 3 levels while everything else
  // there is hidden.
  function joinTarget(result) {
    var node = result;
    for (var level = 0; level <= 3 && node && node !== document.body; level++) {
      var prev = node.previousElementSibling;
      while (prev && isHiddenEl(prev)) prev = prev.previousElementSibling;
      if (prev) {
        if (isPlaceholder(prev) && placeholders.has(prev)) return prev;
        var inner = null;
        var count = 0;
        var others = false;
        Array.from(prev.children).forEach(function (c) {
          if (isPlaceholder(c)) {
            count++;
            inner = c;
          } else if (!isHiddenEl(c)) {
            others = true;
          }
        });
        if (count === 1 && !others && placeholders.has(inner)) return inner;
        return null;
      }
      var parent = node.parentElement;
      if (!parent || parent === document.body) return null;
      var rest = Array.from(parent.children).every(function (c) {
        return c === node || isHiddenEl(c) || isPlaceholder(c);
      });
      if (!rest) return null;
      node = parent;
    }
    return null;
  }

  function hideResult(result, text) {
    placeholderText.set(result, text);
    setHidden(result, true);
    var target = joinTarget(result);
    if (target) {
      placeholders.get(target).push(result);
      placeholderOf.set(result, target);
      fillPlaceholder(target);
      return;
    }
    var chip = newPlaceholderChip();
    chip.className = dark ? 'quorvel-ph quorvel-dark' : 'quorvel-ph';
    var wrapper = wrap(chip, result, 'data-quorvel-ph', text);
    chip.lastChild.addEventListener('click', function (event) {
      event.preventDefault();
      event.stopPropagation();
      showPlaceholder(wrapper);
    });
    placeholders.set(wrapper, [result]);
    placeholderOf.set(result, wrapper);
    fillPlaceholder(wrapper);
    fadeIn(chip);
    result.parentNode.insertBefore(wrapper, result);
  }

  function showPlaceholder(wrapper) {
    var results = (placeholders.get(wrapper) || []).slice();
    var hosts = [];
    results.forEach(function (r) {
      r.setAttribute('data-quorvel-shown', '');
      setHidden(r, false);
      leavePlaceholder(r);
      var h = hostOf(r);
      if (hosts.indexOf(h) < 0) hosts.push(h);
    });
    hosts.forEach(function (h) {
      serp.post({kind: 'serp_show', host: h});
      revealed.add(h);
    });
    render();
    var first = results[0];
    if (first && first.isConnected) {
      var anchor = serp.info(first).anchor;
      try {
        if (anchor && anchor.isConnected) anchor.focus({preventScroll: true});
      } catch (e) {}
    }
  }

  function setNote(result, text) {
    var old = notes.get(result);
    if (old && old.isConnected && old.getAttribute('data-quorvel-flag') === text) return false;
    if (old) {
      if (old.parentNode) old.parentNode.removeChild(old);
      notes.delete(result);
    }
    if (!text) return !!old;
    var chip = newNoteChip();
    chip.className = dark ? 'quorvel-ph quorvel-flag quorvel-dark' : 'quorvel-ph quorvel-flag';
    chip.children[1].textContent = text;
    fadeIn(chip);
    var wrapper = wrap(chip, result, 'data-quorvel-flag', text);
    result.parentNode.insertBefore(wrapper, result);
    notes.set(result, wrapper);
    return true;
  }

  function forgetGone() {
    Array.from(placeholderOf.keys()).forEach(function (r) {
      if (!r.isConnected) leavePlaceholder(r);
    });
    Array.from(placeholders.keys()).forEach(function (w) {
      if (!w.isConnected) {
        (placeholders.get(w) || []).forEach(function (r) {
          placeholderOf.delete(r);
          placeholderText.delete(r);
          setHidden(r, false);
        });
        placeholders.delete(w);
      }
    });
    Array.from(notes.keys()).forEach(function (r) {
      if (!r.isConnected) {
        var n = notes.get(r);
        if (n.parentNode) n.parentNode.removeChild(n);
        notes.delete(r);
      }
    });
  }

  function backgroundIsDark(el) {
    for (var node = el; node && node.nodeType === 1; node = node.parentElement) {
      var m = /rgba?\(([^)]+)\)/.exec(getComputedStyle(node).backgroundColor || '');
      if (!m) continue;
      var parts = m[1].split(',').map(function (p) {
        return parseFloat(p);
      });
      var alpha = parts.length > 3 ? parts[3] : 1;
      if (parts.length <= 3 || alpha > 0.5) return 0.299 * parts[0] + 0.587 * parts[1] + 0.114 * parts[2] < 128;
    }
    return false;
  }

  // Backgrounds are read, like paddings, before a render changes the page: a read after the changes would
  // recompute the page's styles once more before its layout.
  var darkByParent = new Map();
  function readDarkness(result) {
    var parent = result.parentElement;
    if (!parent || darkByParent.has(parent)) return;
    try {
      darkByParent.set(parent, backgroundIsDark(parent));
    } catch (e) {}
  }

  function updateDarkness() {
    var from = null;
    placeholderOf.forEach(function (w, r) {
      if (!from) from = r;
    });
    if (!from) notes.forEach(function (n, r) {
      if (!from) from = r;
    });
    var parent = from && from.parentElement;
    dark = parent ? (darkByParent.has(parent) ? darkByParent.get(parent) : backgroundIsDark(parent)) : false;
    darkKnown = true;
    placeholders.forEach(function (list, w) {
      var chip = chipOf(w);
      if (chip) chip.classList.toggle('quorvel-dark', dark);
    });
    notes.forEach(function (n) {
      var chip = chipOf(n);
      if (chip) chip.classList.toggle('quorvel-dark', dark);
    });
  }

  // What a render does with one marked container: hide it (with its hide text), note it, or neither.
  function planFor(container) {
    var info = serp.info(container);
    var label = labelFor(container, info);
    var host = hostOf(container);
    var hide = !!(label && label.hide && (!info.sponsored || serp.labelSponsored()) && !revealed.has(host) &&
        !container.hasAttribute('data-quorvel-shown'));
    var text = label ? labelText(label, info.sponsored) : '';
    return {container: container, hide: hide, text: text, noteText: label && label.flag && !hide ? text : ''};
  }

  function changesPage(plan) {
    var c = plan.container;
    var old = notes.get(c);
    var noteChanges = old ? !(old.isConnected && old.getAttribute('data-quorvel-flag') === plan.noteText) :
        !!plan.noteText;
    if (noteChanges) return true;
    if (plan.hide) return !placeholderOf.has(c) || placeholderText.get(c) !== plan.text;
    return placeholderOf.has(c) || isHiddenEl(c);
  }

  // All reads of computed styles come first, then all changes, so the page's styles and layout are
  // recomputed once after the render rather than between its changes.
  function render() {
    try {
      forgetGone();
      var changed = false;
      var plans = serp.marked().filter(function (c) {
        return c.isConnected;
      }).map(planFor);
      paddings.clear();
      darkByParent.clear();
      if (!darkKnown || plans.some(changesPage)) {
        plans.forEach(function (plan) {
          if (!plan.hide && !plan.noteText) return;
          readPadding(plan.container);
          readDarkness(plan.container);
        });
        placeholderOf.forEach(function (w, r) {
          if (r.isConnected) readDarkness(r);
        });
        notes.forEach(function (n, r) {
          if (r.isConnected) readDarkness(r);
        });
      }
      plans.forEach(function (plan) {
        var container = plan.container;
        var text = plan.text;
        if (setNote(container, plan.noteText)) changed = true;
        if (plan.hide) {
          if (placeholderOf.has(container)) {
            if (placeholderText.get(container) !== text) {
              placeholderText.set(container, text);
              fillPlaceholder(placeholderOf.get(container));
              changed = true;
            }
            return;
          }
          hideResult(container, text);
          changed = true;
        } else if (placeholderOf.has(container) || isHiddenEl(container)) {
          setHidden(container, false);
          leavePlaceholder(container);
          changed = true;
        }
      });
      if (changed || !darkKnown) {
        if (placeholders.size || notes.size) adoptSheet();
        updateDarkness();
      }
    } catch (e) {}
  }

  function lostPlace() {
    var lost = false;
    placeholderOf.forEach(function (w, r) {
      if (!r.isConnected || !w.isConnected || !isHiddenEl(r)) lost = true;
    });
    notes.forEach(function (n, r) {
      if (!r.isConnected || !n.isConnected) lost = true;
    });
    return lost;
  }

  function insideMarked(el) {
    return !!(el.closest && el.closest('[data-quorvel-host]'));
  }

  function panelContainer(el) {
    if (insideMarked(el)) return null;
    var node = el;
    while (node.parentElement) {
      var parent = node.parentElement;
      if (parent === document.body || parent === document.documentElement || parent.matches(RESULT_COLUMNS)) break;
      if (parent.querySelector('[data-quorvel-host]') || parent.querySelector(RESULT_COLUMNS)) break;
      node = parent;
    }
    return node;
  }

  function hidePanel(el) {
    if (!el || hiddenPanels.has(el)) return;
    el.classList.add('quorvel-ai-hidden');
    hiddenPanels.add(el);
    adoptSheet();
  }

  function hideEnginePanels() {
    try {
      hiddenPanels.forEach(function (p) {
        if (!p.isConnected) hiddenPanels.delete(p);
      });
      var headings = document.querySelectorAll('h1,h2,h3,[role="heading"]');
      var seen = 0;
      for (var i = 0; i < headings.length && seen < MAX_HEADINGS; i++) {
        var h = headings[i];
        if (h.closest('a') || h.closest('.quorvel-ai-hidden')) continue;
        seen++;
        if (PANEL_TITLES.test(collapse(h.textContent))) hidePanel(panelContainer(h));
      }
      if (serp.engine === 'bing') {
        document.querySelectorAll('#b_sydConvCont,cib-serp').forEach(function (el) {
          hidePanel(panelContainer(el));
        });
      }
      document.querySelectorAll('a[href]').forEach(function (a) {
        if (insideMarked(a) || !isChatLink(a)) return;
        var item = a.closest('[role="listitem"],li');
        if (!item && serp.engine === 'google' && a.closest('#center_col,#rcnt')) {
          var box = panelContainer(a);
          if (box && box !== a && box.tagName !== 'A') item = box;
        }
        hidePanel(item || a);
      });
    } catch (e) {}
  }

  function isChatLink(a) {
    var href = a.getAttribute('href') || '';
    var url;
    try {
      url = new URL(href, location.href);
    } catch (e) {
      return false;
    }
    var host = url.hostname.toLowerCase();
    if (serp.engine === 'google') return href.indexOf('udm=50') >= 0;
    if (serp.engine === 'bing') {
      return host === ENGINES.copilot || href.indexOf(ENGINES.bingChatPath) === 0 ||
          ((host === ENGINES.bing || host === 'www.' + ENGINES.bing) && url.pathname === ENGINES.bingChatPath);
    }
    return host === ENGINES.duckAi || href.indexOf('ia=chat') >= 0;
  }

  serp.labels = {
    apply: function (table, replace) {
      if (!table || typeof table !== 'object') return;
      if (replace === true) labels.clear();
      Object.keys(table).forEach(function (key) {
        var value = table[key];
        if (!value || typeof value !== 'object') return;
        if (/^https?:/i.test(key)) {
          try {
            new URL(key);
            labels.set(stripFragment(key), value);
          } catch (e) {}
        } else {
          labels.set(key.toLowerCase(), value);
        }
      });
      render();
    },
    reveal: function (host) {
      revealed.add(String(host).toLowerCase());
      render();
    },
    enginePanels: function (on) {
      hidePanels = on === true;
      if (hidePanels) {
        hideEnginePanels();
      } else {
        hiddenPanels.forEach(function (p) {
          p.classList.remove('quorvel-ai-hidden');
        });
        hiddenPanels.clear();
      }
    },
    afterScan: function (somethingMarked) {
      if (hidePanels) hideEnginePanels();
      if (somethingMarked || lostPlace()) render();
    },
    render: render,
  };

  // Adopted now, while the page's styles are first resolved: adopting it at the first hidden result would
  // re-resolve every style of a finished results page at once, longer than a frame.
  adoptSheet();

  try {
    window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', function () {
      darkKnown = false;
      render();
    });
  } catch (e) {}
})(serp);
