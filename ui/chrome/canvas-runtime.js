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
  var CHUNK_ROWS = 10;   // rows of a table or chart laid out together
  // Rows of a table or chart made with the document, before any is seen: one run, about what a pane shows
  // below the panel's form (a row of wrapped cells is two to three lines). Every row made at once is laid out
  // in the frame that shows the document, so more would cost that frame without being seen in it.
  var EAGER_ROWS = CHUNK_ROWS;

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
  // The frame that shows a document lays out its first screen and nothing more. A block further down, and a
  // run of a long table's or chart's rows past its first, starts as an empty box of a guessed height: nothing
  // in it to style or lay out. From the frame after, the boxes are made in short slices, one after each
  // frame, those within a pane's height of the view first and then the others in order: so Tab, find and
  // screen readers meet every block soon after, and no frame waits on more than a slice. (The engine's
  // intersection observer would cost the frame after the document, for 40 boxes, more than a whole slice.)
  var SLICE_MS = 4;
  var work = null;   // the document being drawn or on screen: its boxes still to make, by box, and their order
  // Documents replaced by a newer one. Taking a whole document down (some 3,000 boxes) would cost the frame
  // that shows the next one about 4 ms, so it stays after the new one, unseen, until the slice after that
  // frame (or a Tab key) takes it down. It is hidden by its opacity alone: a hidden visibility is inherited,
  // and restyling every box under it cost that frame more than taking it down.
  var gone = [];
  function dropGone() {
    while (gone.length) gone.shift().remove();
  }
  function later(box, height, make) {
    box.classList.add('canvas-later');
    box.style.setProperty('--guess', Math.round(height) + 'px');
    var job = { box: box, make: make };
    work.jobs.push(job);
    work.open.set(box, job);
  }
  function fill(job) {
    if (!work.open.delete(job.box)) return;
    job.box.classList.remove('canvas-later');
    job.box.style.removeProperty('--guess');
    job.make();
  }
  // A new document's work; `scroller` is the box it scrolls in (the window when there is none).
  function newWork(scroller) {
    stopWork();
    work = { root: null, scroller: scroller || null, jobs: [], next: 0, open: new Map(), frame: 0, timer: 0 };
  }
  // The boxes still to make within a pane's height of the view. A slice reads them while the layout is the
  // one the last frame made, so reading costs next to nothing.
  function nearBoxes(mine) {
    var view = mine.scroller ? mine.scroller.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
    var reach = view.bottom - view.top, near = [];
    mine.open.forEach(function (job, box) {
      var r = box.getBoundingClientRect();
      if (r.bottom >= view.top - reach && r.top <= view.bottom + reach) near.push(job);
    });
    return near;
  }
  // A slice lays out what it made before it takes the next box (most of a box's cost is its layout, the text
  // of its cells), so that it keeps to its time and the frame after it has nothing left to lay out.
  function sliceWork() {
    var mine = work;
    if (!mine || (!mine.open.size && !gone.length)) { stopWork(); return; }
    mine.frame = requestAnimationFrame(function () {
      mine.frame = 0;
      mine.timer = setTimeout(function () {
        mine.timer = 0;
        if (work !== mine) return;
        var end = performance.now() + SLICE_MS;
        dropGone();
        var near = nearBoxes(mine);
        while (mine.open.size && performance.now() < end) {
          fill(near.length ? near.shift() : mine.jobs[mine.next++]);
          void mine.root.offsetHeight;
        }
        sliceWork();
      }, 0);
    });
  }
  function stopWork() {
    if (!work) return;
    if (work.frame) cancelAnimationFrame(work.frame);
    if (work.timer) clearTimeout(work.timer);
    work = null;
  }
  // Stops drawing and takes down the documents replaced.
  function stop() {
    stopWork();
    dropGone();
  }
  // Makes every box still empty, in order: before a key moves the focus past what is made.
  function finish() {
    var mine = work;
    dropGone();
    if (!mine) return;
    while (work === mine && mine.next < mine.jobs.length) fill(mine.jobs[mine.next++]);
    stopWork();
  }

  // The rows of a table or chart in runs of ten; the first run is made with the block, the others later.
  function chunks(list, into, role, rowHeight, make) {
    for (var at = 0; at < list.length; at += CHUNK_ROWS) {
      var run = node('div', 'canvas-chunk');
      if (role) run.setAttribute('role', role);
      var end = Math.min(list.length, at + CHUNK_ROWS);
      var fillRun = makeRun.bind(null, run, list, at, end, make);
      if (at < EAGER_ROWS || !work) fillRun(); else later(run, (end - at) * rowHeight, fillRun);
      into.append(run);
    }
  }
  function makeRun(run, list, at, end, make) {
    for (var i = at; i < end; i++) run.append(make(list[i], i));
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
      var table = node('div', 'canvas-table');
      table.setAttribute('role', 'table');
      table.setAttribute('aria-label', t('Table'));
      table.style.setProperty('--columns', String(columns.length));
      var head = node('div', 'canvas-row canvas-head');
      head.setAttribute('role', 'row');
      columns.forEach(function (c) {
        var th = node('div', 'canvas-cell canvas-th', chars(c, LABEL_LIMIT));
        th.setAttribute('role', 'columnheader');
        head.append(th);
      });
      table.append(head);
      var rows = (Array.isArray(b.rows) ? b.rows : []).slice(0, MAX_ROWS);
      // Rows far down are made as they scroll near: the count and each row's place say the whole.
      table.setAttribute('aria-rowcount', String(rows.length + 1));
      chunks(rows, table, 'rowgroup', 30, function (r, k) {
        var cells = Array.isArray(r) ? r : [], tr = node('div', 'canvas-row');
        tr.setAttribute('role', 'row');
        tr.setAttribute('aria-rowindex', String(k + 2));
        for (var i = 0; i < columns.length; i++) {
          var td = node('div', 'canvas-cell', chars(cells[i], VALUE_LIMIT));
          td.setAttribute('role', 'cell');
          tr.append(td);
        }
        return tr;
      });
      // The table scrolls on its own when it is wider than the panel; it can take the focus to be scrolled.
      var wrap = Q.el('div', { className: 'canvas-block canvas-table-wrap', tabIndex: 0, role: 'group' }, [table]);
      wrap.setAttribute('aria-label', t('Table'));
      return wrap;
    },
    chart: function (b) {
      var points = (Array.isArray(b.points) ? b.points : []).slice(0, MAX_POINTS).filter(isObject);
      var values = points.map(function (p) { return number(p.value); });
      var top = values.reduce(function (m, v) { return v === null ? m : Math.max(m, Math.abs(v)); }, 0);
      var label = chars(b.label, LABEL_LIMIT);
      var list = node('div', 'canvas-bars');
      list.setAttribute('role', 'list');
      chunks(points, list, null, 18, function (p, i) {
        var v = values[i];
        var share = v === null || top === 0 ? 0 : Math.abs(v) / top;
        var bar = node('span', 'canvas-bar' + (v !== null && v < 0 ? ' negative' : ''));
        bar.style.inlineSize = (share * 100).toFixed(2) + '%';
        var track = node('span', 'canvas-bar-track');
        track.append(bar);
        var row = node('div', 'canvas-bar-row');
        row.setAttribute('role', 'listitem');
        row.append(node('span', 'canvas-bar-label', chars(p.label, LABEL_LIMIT)), track,
          node('span', 'canvas-bar-value', v === null ? '' : formatNumber(v)));
        return row;
      });
      list.setAttribute('aria-label', label);
      var body = points.length ? list : Q.el('p', { className: 'canvas-empty', textContent: t('No data in this chart') });
      var figure = Q.el('figure', { className: 'canvas-block canvas-chart' }, [Q.el('figcaption', { className: 'canvas-label', textContent: label }), body]);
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

  // One block as an element (null for one that draws nothing); each block, nested ones too, takes one from
  // `budget`, the document's bound.
  function drawBlock(b, depth, budget) {
    if (budget.left <= 0 || !isObject(b)) return null;
    budget.left--;
    if (b.type === 'group') {
      if (depth >= MAX_DEPTH) return null;
      var title = Q.el('h4', { className: 'canvas-group-title', textContent: chars(b.title, LABEL_LIMIT) });
      var group = Q.el('section', { className: 'canvas-block canvas-group' }, [title]);
      (Array.isArray(b.children) ? b.children : []).forEach(function (c) {
        var n = drawBlock(c, depth + 1, budget);
        if (n) group.append(n);
      });
      return group;
    }
    return Object.prototype.hasOwnProperty.call(draw, b.type) ? draw[b.type](b) : null;
  }
  // About the height `b` takes in a pane of the usual width, without drawing it; it takes from `budget` what
  // drawing it would.
  var LINE = 18, LINE_CHARS = 40;
  function guess(b, depth, budget) {
    if (budget.left <= 0 || !isObject(b)) return 0;
    budget.left--;
    var count = function (v, limit) { return Array.isArray(v) ? Math.min(limit, v.length) : 0; };
    switch (b.type) {
      case 'text': return LINE * Math.max(1, Math.ceil(Math.min(TEXT_LIMIT, typeof b.text === 'string' ? b.text.length : 0) / LINE_CHARS));
      case 'metric': return 58;
      case 'input': return 54;
      case 'slider': return 44;
      case 'table': return 30 * (1 + count(b.rows, MAX_ROWS));
      case 'chart': return 20 + 18 * count(b.points, MAX_POINTS);
      case 'group':
        if (depth >= MAX_DEPTH) return 0;
        return 20 + (Array.isArray(b.children) ? b.children : []).reduce(function (h, c) { return h + 8 + guess(c, depth + 1, budget); }, 0);
    }
    return 0;
  }
  // The document's blocks: those that fill the first screen (by their guessed heights) at once, each of the
  // others as an empty box of its guessed height, made later with the share of the bound it was given.
  function drawTop(list, budget, into) {
    var room = window.innerHeight, used = 0;
    (Array.isArray(list) ? list : []).forEach(function (b) {
      if (budget.left <= 0 || !isObject(b)) return;
      if (used < room) {
        var left = budget.left, n = drawBlock(b, 0, budget);
        used += guess(b, 0, { left: left }) + 10;
        if (n) into.append(n);
        return;
      }
      var share = { left: budget.left }, height = guess(b, 0, share), taken = budget.left - share.left;
      budget.left = share.left;
      if (b.type !== 'group' && !Object.prototype.hasOwnProperty.call(draw, b.type)) return;
      var box = node('div');
      later(box, height, function () {
        var n = drawBlock(b, 0, { left: taken });
        if (n) box.replaceWith(n); else box.remove();
      });
      into.append(box);
      used += height + 10;
    });
  }

  // The document as one element: its title and its blocks, in order. `scroller` is the box the document
  // will scroll in, once the element is attached: blocks and rows below the first screen are made as they
  // near its view, and the rest soon after.
  function render(doc, scroller) {
    newWork(scroller);
    var root = work.root = Q.el('article', { className: 'canvas-doc' });
    try { build(doc, root); } finally { sliceWork(); }
    return root;
  }
  // Shows `doc` in `host` in place of what was there: an earlier document is hidden at once and taken down
  // by the first slice after the frame.
  function show(host, doc, scroller) {
    Array.prototype.slice.call(host.children).forEach(function (el) {
      if (!el.classList.contains('canvas-doc') || el.classList.contains('canvas-gone')) {
        if (gone.indexOf(el) === -1) el.remove();
        return;
      }
      el.classList.add('canvas-gone');
      el.setAttribute('aria-hidden', 'true');
      gone.push(el);
    });
    var root = render(doc, scroller);
    host.prepend(root);
    return root;
  }
  function build(doc, root) {
    if (!isObject(doc)) return;
    var title = Q.el('h3', { className: 'canvas-title', textContent: chars(doc.title, LABEL_LIMIT) || t('Untitled canvas') });
    root.append(title);
    var body = Q.el('div', { className: 'canvas-blocks' });
    drawTop(doc.blocks, { left: MAX_BLOCKS }, body);
    if (!body.children.length) body.append(Q.el('p', { className: 'canvas-empty', textContent: t('This canvas has no blocks.') }));
    root.append(body);
  }

  Q.canvasRuntime = {
    APPEARANCE: APPEARANCE, APPLIED: APPLIED, render: render, show: show, cleanLayout: cleanLayout, applyLayout: applyLayout,
    stop: stop, finish: finish
  };
})();
