// The canvas document runtime: draws a checked canvas document (text, metrics, inputs, tables, charts as
// bars, sliders and groups) as plain, inert elements, and applies an appearance layout to the chrome.
// Every text of a document is model output: it reaches the page only as text nodes and attribute values,
// never as markup, and nothing in a document is run. The core checks each document before it is sent;
// the bounds here are checked again so that a document the core let through by mistake still draws in
// bounded time and never deeper than the format allows.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.canvasRuntime) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;

  var MAX_BLOCKS = 32, MAX_DEPTH = 3, MAX_ROWS = 100, MAX_COLUMNS = 8, MAX_POINTS = 100, MAX_NUMBER = 1e12;
  var TEXT_LIMIT = 1200, LABEL_LIMIT = 120, VALUE_LIMIT = 160;

  // The appearance fields and their values, the first one each field's default. The theme is part of a
  // layout, but the palettes are the theme settings' own, so it is carried and not drawn here.
  var APPEARANCE = {
    panel: ['right', 'left'], width: ['regular', 'wide'], tabs: ['labels', 'compact'], text: ['regular', 'large'],
    controls: ['regular', 'large'], theme: ['system', 'washi', 'midnight'], toolbar: ['standard', 'minimal']
  };
  var APPLIED = ['panel', 'width', 'tabs', 'text', 'controls', 'toolbar'];

  // A plain element with a class and a text: a document has up to some 1,500 of them, so this stays
  // lighter than Quorvel.el.
  function node(tag, className, text) {
    var n = document.createElement(tag);
    if (className) n.className = className;
    if (text) n.textContent = text;
    return n;
  }
  function isObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function chars(s, limit) {
    var list = Array.from(typeof s === 'string' ? s : '');
    return list.length > limit ? list.slice(0, limit).join('') : list.join('');
  }
  function number(v) { return typeof v === 'number' && isFinite(v) && Math.abs(v) <= MAX_NUMBER ? v : null; }
  // One formatter per language: making one costs far more than using it, and a chart has a hundred values.
  var formatter = null, formatterLang = null;
  function formatNumber(v) {
    var lang = document.documentElement.lang || '';
    if (formatter === null || formatterLang !== lang) {
      formatterLang = lang;
      try { formatter = new Intl.NumberFormat(lang || undefined, { maximumFractionDigits: 6 }); }
      catch (e) { formatter = { format: String }; }
    }
    return formatter.format(v);
  }

  // Only the known fields with one of their values; anything else reads as absent.
  function cleanLayout(layout) {
    var out = {};
    if (!isObject(layout)) return out;
    Object.keys(APPEARANCE).forEach(function (k) {
      if (typeof layout[k] === 'string' && APPEARANCE[k].indexOf(layout[k]) !== -1) out[k] = layout[k];
    });
    return out;
  }

  // Applies `layout` to the chrome: one data attribute per drawn field on the root element, none for a
  // field the layout leaves out (the chrome's own look). A default value is kept as an attribute too, since
  // "right" moves the read pane in a right-to-left page. Gives the fields whose value changed.
  function applyLayout(layout) {
    var clean = cleanLayout(layout), root = document.documentElement, changed = [];
    APPLIED.forEach(function (k) {
      var name = 'data-canvas-' + k, before = root.getAttribute(name);
      if (clean[k]) root.setAttribute(name, clean[k]); else root.removeAttribute(name);
      if ((before || APPEARANCE[k][0]) !== (clean[k] || APPEARANCE[k][0]) || (before === null) !== !clean[k]) changed.push(k);
    });
    return changed;
  }

  // ---- drawing ----
  function labelled(kind, label, body) {
    return Q.el('div', { className: 'canvas-block canvas-' + kind }, [Q.el('div', { className: 'canvas-label', textContent: label }), body]);
  }
  var uid = 0;
  var draw = {
    text: function (b) { return Q.el('p', { className: 'canvas-block canvas-text', textContent: chars(b.text, TEXT_LIMIT) }); },
    metric: function (b) {
      return labelled('metric', chars(b.label, LABEL_LIMIT), Q.el('div', { className: 'canvas-metric-value', textContent: chars(b.value, VALUE_LIMIT) }));
    },
    input: function (b) {
      var id = 'canvas-input-' + (++uid);
      var field = Q.el('input', { id: id, type: 'text', className: 'canvas-field', value: chars(b.value, VALUE_LIMIT), spellcheck: false });
      var node = Q.el('div', { className: 'canvas-block canvas-input' }, [
        Q.el('label', { className: 'canvas-label', htmlFor: id, textContent: chars(b.label, LABEL_LIMIT) }), field]);
      return node;
    },
    table: function (b) {
      var columns = (Array.isArray(b.columns) ? b.columns : []).slice(0, MAX_COLUMNS);
      var head = node('tr');
      columns.forEach(function (c) { var th = node('th', '', chars(c, LABEL_LIMIT)); th.scope = 'col'; head.append(th); });
      var body = node('tbody');
      var rows = (Array.isArray(b.rows) ? b.rows : []).slice(0, MAX_ROWS);
      rows.forEach(function (r) {
        var cells = Array.isArray(r) ? r : [], tr = node('tr');
        for (var i = 0; i < columns.length; i++) tr.append(node('td', '', chars(cells[i], VALUE_LIMIT)));
        body.append(tr);
      });
      var thead = node('thead');
      thead.append(head);
      var table = node('table', 'canvas-table');
      table.append(thead, body);
      table.style.setProperty('--columns', String(columns.length));
      // The table scrolls on its own when it is wider than the panel; it can take the focus to be scrolled.
      var wrap = Q.el('div', { className: 'canvas-block canvas-table-wrap', tabIndex: 0, role: 'group' }, [table]);
      wrap.style.setProperty('--guess', (rows.length + 1) * 24 + 'px');
      wrap.setAttribute('aria-label', t('Table'));
      return wrap;
    },
    chart: function (b) {
      var points = (Array.isArray(b.points) ? b.points : []).slice(0, MAX_POINTS).filter(isObject);
      var values = points.map(function (p) { return number(p.value); });
      var top = values.reduce(function (m, v) { return v === null ? m : Math.max(m, Math.abs(v)); }, 0);
      var label = chars(b.label, LABEL_LIMIT);
      var list = node('ul', 'canvas-bars');
      points.forEach(function (p, i) {
        var v = values[i];
        var share = v === null || top === 0 ? 0 : Math.abs(v) / top;
        var bar = node('span', 'canvas-bar' + (v !== null && v < 0 ? ' negative' : ''));
        bar.style.inlineSize = (share * 100).toFixed(2) + '%';
        var track = node('span', 'canvas-bar-track');
        track.append(bar);
        var row = node('li', 'canvas-bar-row');
        row.append(node('span', 'canvas-bar-label', chars(p.label, LABEL_LIMIT)), track,
          node('span', 'canvas-bar-value', v === null ? '' : formatNumber(v)));
        list.append(row);
      });
      list.setAttribute('aria-label', label);
      var body = points.length ? list : Q.el('p', { className: 'canvas-empty', textContent: t('No data in this chart') });
      var figure = Q.el('figure', { className: 'canvas-block canvas-chart' }, [Q.el('figcaption', { className: 'canvas-label', textContent: label }), body]);
      figure.style.setProperty('--guess', points.length * 18 + 20 + 'px');
      return figure;
    },
    slider: function (b) {
      var min = number(b.min), max = number(b.max), step = number(b.step), value = number(b.value);
      if (min === null || max === null || !(min < max)) { min = 0; max = 1; }
      if (step === null || !(step > 0)) step = 'any';
      if (value === null) value = min;
      var id = 'canvas-slider-' + (++uid);
      var out = Q.el('output', { className: 'canvas-slider-value', htmlFor: id, textContent: formatNumber(value) });
      var range = Q.el('input', { id: id, type: 'range', className: 'canvas-range' });
      range.min = String(min); range.max = String(max); range.step = String(step); range.value = String(value);
      range.addEventListener('input', function () { out.textContent = formatNumber(Number(range.value)); });
      return Q.el('div', { className: 'canvas-block canvas-slider' }, [
        Q.el('div', { className: 'canvas-slider-head' }, [
          Q.el('label', { className: 'canvas-label', htmlFor: id, textContent: chars(b.label, LABEL_LIMIT) }), out]),
        range]);
    }
  };

  function drawBlocks(list, depth, budget, into) {
    (Array.isArray(list) ? list : []).forEach(function (b) {
      if (budget.left <= 0 || !isObject(b)) return;
      budget.left--;
      if (b.type === 'group') {
        if (depth >= MAX_DEPTH) return;
        var title = Q.el('h4', { className: 'canvas-group-title', textContent: chars(b.title, LABEL_LIMIT) });
        var group = Q.el('section', { className: 'canvas-block canvas-group' }, [title]);
        drawBlocks(b.children, depth + 1, budget, group);
        into.append(group);
      } else if (Object.prototype.hasOwnProperty.call(draw, b.type)) {
        into.append(draw[b.type](b));
      }
    });
  }

  // The document as one element: its title and its blocks, in order.
  function render(doc) {
    var root = Q.el('article', { className: 'canvas-doc' });
    if (!isObject(doc)) return root;
    var title = Q.el('h3', { className: 'canvas-title', textContent: chars(doc.title, LABEL_LIMIT) || t('Untitled canvas') });
    root.append(title);
    var body = Q.el('div', { className: 'canvas-blocks' });
    drawBlocks(doc.blocks, 0, { left: MAX_BLOCKS }, body);
    if (!body.children.length) body.append(Q.el('p', { className: 'canvas-empty', textContent: t('This canvas has no blocks.') }));
    root.append(body);
    return root;
  }

  Q.canvasRuntime = {
    APPEARANCE: APPEARANCE, APPLIED: APPLIED, render: render, cleanLayout: cleanLayout, applyLayout: applyLayout
  };
})();
