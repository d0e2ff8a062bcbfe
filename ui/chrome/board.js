// The evidence board: the Read/Board switch of the read pane (a tab list), the Board pane listing the pages
// and findings saved on this computer (Open, Remove or Delete, Clear after asking), and the Save page and
// Save finding buttons of the report. Every list is the browser's: the pane draws the items of the latest
// "board" or "board.changed" message and keeps nothing of its own. Requests carry "board-<random>-<n>";
// one without an answer in 15 seconds is given up with the storage sentence. Saved texts are set as text.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.board) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  // A finding's label and evidence come filled in, as on the report card: a label by any pattern, its
  // evidence by the evidence patterns only.
  var tl = I18n.td || t;
  var te = I18n.td ? function (s) { return I18n.td(s, true); } : t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };
  var el = Q.el, $ = Q.$;

  var ANSWER_MS = 15000;
  var NO_ANSWER = 'Couldn\u2019t update the board. Storage on this computer is unavailable.';
  var SESSION = Math.floor(Math.random() * 2176782336).toString(36);  // up to six base-36 digits, per page load
  var counter = 0;
  var pending = new Map();   // req -> {timer, done(message), fail(text)}

  var items = null;          // the latest list from the browser; null until one came
  var pane = 'read';         // the selected tab of the switch
  var view = null, list = null, status = null, count = null, clearBtn = null;
  var focusAt = -1;          // the row that keeps the list's tab stop
  var CHUNK = 40, drawn = 0; // rows drawn so far, a chunk at a time
  var more = null;           // watches the last drawn row while rows are left to draw

  // ---- requests ----
  function request(command, handlers) {
    var req = 'board-' + SESSION + '-' + (++counter);
    var entry = { done: handlers.done || function () {}, fail: handlers.fail || function () {} };
    entry.timer = setTimeout(function () {
      if (pending.get(req) !== entry) return;
      pending.delete(req);
      entry.fail(t(NO_ANSWER));
    }, ANSWER_MS);
    pending.set(req, entry);
    command.req = req;
    Q.post(command);
    return req;
  }
  Q.on('board', function (m) {
    if (Array.isArray(m.items)) setItems(m.items);
    var entry = typeof m.req === 'string' ? pending.get(m.req) : undefined;
    if (!entry) return;  // given up on already, or not ours
    pending.delete(m.req);
    clearTimeout(entry.timer);
    if (typeof m.error === 'string') entry.fail(t(m.error));
    else entry.done(m);
  });
  Q.on('board.changed', function (m) { if (Array.isArray(m.items)) setItems(m.items); });

  // ---- the Read/Board switch ----
  function tabs() { return [$('paneRead'), $('paneBoard')].filter(Boolean); }
  function select(name, focus) {
    if (name !== 'read' && name !== 'board') return;
    if (Q.panels.current()) Q.panels.close();
    pane = name;
    tabs().forEach(function (b) {
      var on = (b.id === 'paneBoard') === (name === 'board');
      b.setAttribute('aria-selected', String(on));
      b.tabIndex = on ? 0 : -1;
      if (on && focus) b.focus();
    });
    var report = $('reportView');
    if (report) report.hidden = name !== 'read';
    if (view) view.hidden = name !== 'board';
    if (name === 'board') load();
    Q.emit('board.pane', name);
  }
  function switchKeys(e) {
    var list = tabs(), at = list.indexOf(document.activeElement);
    if (at === -1 || e.altKey || e.ctrlKey || e.metaKey) return;
    var rtl = getComputedStyle(e.currentTarget).direction === 'rtl';
    var next = null;
    if (e.key === 'ArrowRight') next = rtl ? at - 1 : at + 1;
    else if (e.key === 'ArrowLeft') next = rtl ? at + 1 : at - 1;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = list.length - 1;
    if (next === null) return;
    e.preventDefault();
    var tab = list[(next + list.length) % list.length];
    select(tab.id === 'paneBoard' ? 'board' : 'read', true);
  }
  function wireSwitch() {
    var read = $('paneRead'), board = $('paneBoard'), report = $('reportView');
    if (!read || !board || !view) return;
    var strip = read.parentElement;
    strip.setAttribute('aria-label', t('Read and Board'));
    read.setAttribute('aria-controls', 'reportView');
    board.setAttribute('aria-controls', 'boardView');
    if (report) { report.setAttribute('role', 'tabpanel'); report.setAttribute('aria-labelledby', 'paneRead'); }
    view.setAttribute('role', 'tabpanel');
    view.setAttribute('aria-labelledby', 'paneBoard');
    [read, board].forEach(function (b) {
      b.type = 'button';
      b.addEventListener('click', function () { select(b === board ? 'board' : 'read', false); });
    });
    strip.addEventListener('keydown', switchKeys);
    read.tabIndex = 0;
    board.tabIndex = -1;
  }
  // A panel covers the read pane; once it closes, the Board comes back if it was the pane on screen.
  Q.on('panel.opened', function () { if (view) view.hidden = true; });
  Q.on('panel.closed', function () {
    if (pane !== 'board') return;
    var report = $('reportView');
    if (report) report.hidden = true;
    if (view) view.hidden = false;
  });

  // ---- the Board pane ----
  function setStatus(text, error) {
    if (!status) return;
    status.textContent = text || '';
    status.hidden = !text;
    status.classList.toggle('error', !!error);
  }
  function load() {
    if (items === null) drawEmpty(t('Loading the board\u2026'));
    request({ cmd: 'board.list' }, { done: function () { setStatus(''); }, fail: function (text) { setStatus(text, true); } });
  }
  function str(v, max) { var s = typeof v === 'string' ? v : ''; return max && s.length > max ? s.slice(0, max) : s; }
  function score(v) { var n = Number(v); return isFinite(n) ? Math.max(0, Math.min(100, Math.round(n))) : 0; }

  function host(item) {
    var h = str(item.host);
    return Q.displayHost && /xn--/i.test(h) ? Q.displayHost(h) : h;
  }
  // Rows are copies of two drawn-once templates (one per kind), filled as text; their buttons are handled
  // by the list. The templates follow the language: they are drawn again when "Open" reads otherwise.
  var templates = null;
  function template(kind) {
    var open = t('Open');
    if (!templates || templates.open !== open) {
      var actions = function () {
        return el('div', { className: 'board-actions' }, [
          el('button', { type: 'button', className: 'board-open', textContent: open, tabIndex: -1 }),
          el('button', { type: 'button', className: 'board-remove', textContent: t('Remove'), tabIndex: -1 })
        ]);
      };
      var page = el('li', { className: 'board-item', tabIndex: -1 }, [
        el('span', { className: 'board-score' }),
        el('div', { className: 'board-body' }, [el('span', { className: 'board-title' }), el('span', { className: 'board-host' }),
          el('span', { className: 'board-facts' }), el('span', { className: 'board-top' })]),
        actions()
      ]);
      page.dataset.kind = 'page';
      var finding = el('li', { className: 'board-item', tabIndex: -1 }, [
        el('span', { className: 'board-score finding' }),
        el('div', { className: 'board-body' }, [el('span', { className: 'board-kind' }), el('span', { className: 'board-title' }),
          el('span', { className: 'board-evidence' }), el('span', { className: 'board-host' })]),
        actions()
      ]);
      finding.dataset.kind = 'finding';
      templates = { open: open, page: page, finding: finding, builtWith: t('Built with {0}'), from: t('From {0}'), finding_: t('Finding') };
    }
    return templates[kind];
  }
  function fill(span, text) {
    if (text) span.textContent = text; else span.hidden = true;
  }
  function row(item, index) {
    var finding = item.kind === 'finding';
    var node = template(finding ? 'finding' : 'page').cloneNode(true);
    var badge = node.firstChild, body = badge.nextSibling.children;
    badge.textContent = String(score(item.score));
    badge.dataset.verdict = str(item.verdict);
    if (finding) {
      fill(body[0], item.category_label ? t(str(item.category_label)) : templates.finding_);
      fill(body[1], tl(str(item.label)));
      fill(body[2], te(str(item.evidence)));
      fill(body[3], tf(templates.from, str(item.title) || host(item)));
    } else {
      var facts = [];
      if (item.verdict_label) facts.push(t(str(item.verdict_label)));
      if (item.platform) facts.push(tf(templates.builtWith, str(item.platform)));
      var top = Array.isArray(item.top) ? item.top.filter(function (f) { return f && typeof f === 'object' && f.label; }) : [];
      fill(body[0], str(item.title) || host(item) || str(item.url));
      fill(body[1], host(item));
      fill(body[2], facts.join(' \u00b7 '));
      fill(body[3], top.map(function (f) { return tl(str(f.label)); }).join(' \u00b7 '));
    }
    node.dataset.id = str(item.id);
    node.dataset.index = String(index);
    node.setAttribute('aria-label', finding ? tl(str(item.label)) : (str(item.title) || str(item.host)));
    return node;
  }
  function listClick(e) {
    var button = e.target.closest ? e.target.closest('button') : null;
    var node = button && button.closest('.board-item');
    var index = node ? Number(node.dataset.index) : -1, item = items && items[index];
    if (!item) return;
    if (button.classList.contains('board-open')) openItem(item);
    else if (button.classList.contains('board-remove')) removeItem(item, index);
  }
  function drawEmpty(text) {
    if (!list) return;
    drawn = 0;
    if (more) more.disconnect();
    list.replaceChildren(el('li', { className: 'board-empty', textContent: text }));
    if (count) count.textContent = '';
    if (clearBtn) clearBtn.disabled = true;
    focusAt = -1;
  }
  function setItems(next) {
    var keep = view && view.contains(document.activeElement) && document.activeElement.closest('.board-item') ? focusAt : -1;
    items = next.filter(function (x) { return x && typeof x === 'object' && typeof x.id === 'string'; });
    if (!list) return;
    if (!items.length) {
      drawEmpty(t('Nothing saved yet. Save a page or a finding from its read.'));
      if (keep !== -1 && clearBtn) view.focus();
      return;
    }
    drawn = 0;
    list.replaceChildren();
    drawRows(Math.max(CHUNK, keep + 1));
    if (count) count.textContent = items.length === 1 ? t('1 item') : tf(t('{0} items'), items.length);
    if (clearBtn) clearBtn.disabled = false;
    focusAt = -1;
    rove(keep === -1 ? 0 : Math.min(keep, items.length - 1), keep !== -1);
  }
  // The rows are drawn a chunk at a time: the first with the list, the next ones as the end of the drawn
  // rows comes near the pane's visible part (or the keys move past it), so a long board is on screen as
  // soon as a short one.
  function drawRows(upTo) {
    if (!items || !list) return;
    upTo = Math.min(items.length, upTo);
    if (upTo <= drawn) return;
    var frag = document.createDocumentFragment();
    for (var i = drawn; i < upTo; ++i) frag.append(row(items[i], i));
    list.append(frag);
    drawn = upTo;
    if (more) {
      more.disconnect();
      if (drawn < items.length) more.observe(list.lastElementChild);
    }
  }
  // One row holds the list's tab stop (with its buttons); arrows move it. Rows are drawn without it, so
  // only the row that had it and the one that takes it change.
  function stop(node, on) {
    if (!node) return;
    node.tabIndex = on ? 0 : -1;
    node.querySelectorAll('button').forEach(function (b) { b.tabIndex = on ? 0 : -1; });
  }
  function rove(index, focus) {
    if (items && index >= drawn) drawRows(Math.max(index + 1, drawn + CHUNK));
    var rows = list ? list.children : [];
    if (!rows.length || !rows[0].classList.contains('board-item')) return;
    index = Math.max(0, Math.min(rows.length - 1, index));
    if (focusAt !== index) {
      if (focusAt >= 0 && focusAt < rows.length) stop(rows[focusAt], false);
      stop(rows[index], true);
    }
    focusAt = index;
    if (focus) rows[index].focus();
  }
  function listKeys(e) {
    var node = e.target.closest ? e.target.closest('.board-item') : null;
    if (!node || e.altKey || e.ctrlKey || e.metaKey) return;
    var index = Number(node.dataset.index), item = items && items[index];
    if (!item) return;
    var onRow = e.target === node;
    if (e.key === 'ArrowDown') { e.preventDefault(); rove(index + 1, true); }
    else if (e.key === 'ArrowUp') { e.preventDefault(); rove(index - 1, true); }
    else if (e.key === 'Home') { e.preventDefault(); rove(0, true); }
    else if (e.key === 'End') { e.preventDefault(); rove(items.length - 1, true); }
    else if (e.key === 'Enter' && onRow) { e.preventDefault(); openItem(item); }
    else if (Q.deleteKey(e) && onRow) { e.preventDefault(); removeItem(item, index); }
  }
  function openItem(item) {
    if (typeof item.url === 'string' && item.url) Q.post({ cmd: 'navigate', url: item.url });
  }
  function removeItem(item, index) {
    focusAt = index;
    request({ cmd: 'board.remove', id: item.id }, { done: function () { setStatus(''); }, fail: function (text) { setStatus(text, true); } });
  }
  function confirmClear() {
    Q.modal.open({
      title: t('Clear the board?'),
      body: t('Every saved page and finding is removed from this computer.'),
      actions: [
        { label: t('Cancel'), kind: 'soft' },
        { label: t('Clear board'), kind: 'danger', run: function () {
          request({ cmd: 'board.clear' }, {
            done: function () {
              setStatus('');
              // Clear is off on an empty board: the focus stays in the pane, not on a disabled button.
              if (view && (document.activeElement === clearBtn || document.activeElement === document.body)) view.focus();
            },
            fail: function (text) { setStatus(text, true); }
          });
        } }
      ]
    });
  }
  function build() {
    var report = $('reportView');
    if (!report || $('boardView')) return;
    count = el('span', { className: 'board-count', dir: 'auto' });
    clearBtn = el('button', { type: 'button', className: 'board-clear', textContent: t('Clear board'), disabled: true });
    clearBtn.addEventListener('click', confirmClear);
    status = el('p', { className: 'board-status', hidden: true });
    status.setAttribute('role', 'status');
    list = el('ul', { className: 'board-list', id: 'boardList' });
    list.setAttribute('aria-label', t('Saved pages and findings'));
    list.addEventListener('keydown', listKeys);
    list.addEventListener('click', listClick);
    if (typeof IntersectionObserver === 'function') {
      more = new IntersectionObserver(function (entries) {
        if (entries.some(function (e) { return e.isIntersecting; })) drawRows(drawn + CHUNK);
      }, { rootMargin: '600px 0px' });
    }
    list.addEventListener('focusin', function (e) {
      var node = e.target.closest && e.target.closest('.board-item');
      if (node && Number(node.dataset.index) !== focusAt) rove(Number(node.dataset.index), false);
    });
    view = el('section', { id: 'boardView', className: 'board-view', hidden: true, tabIndex: -1 }, [
      el('div', { className: 'board-bar' }, [count, clearBtn]), status, list
    ]);
    report.after(view);
    drawEmpty(t('Loading the board\u2026'));
  }

  // ---- Save page and Save finding in the report ----
  function bareUrl(url) {
    var s = String(url || '');
    var cut = s.search(/[?#]/);
    return cut === -1 ? s : s.slice(0, cut);
  }
  // The buttons are drawn with each report and handled by the read pane: a click saves from the report they
  // were drawn with, and its answer is shown by that button (an error in a line made when one comes).
  var drawnFor = null, errorSerial = 0, findingTemplate = null;
  function showError(button, text) {
    var error = button.nextElementSibling;
    if (!error || !error.classList.contains('board-save-error')) {
      error = el('span', { className: 'board-save-error', id: 'board-save-error-' + (++errorSerial) });
      error.setAttribute('role', 'alert');
      button.after(error);
    }
    error.textContent = text || '';
    error.hidden = !text;
    if (text) button.setAttribute('aria-describedby', error.id);
    else button.removeAttribute('aria-describedby');
  }
  function save(button) {
    var m = drawnFor;
    if (!m || button.disabled) return;
    var finding = button.classList.contains('signal-save');
    var command = { cmd: 'board.save', tab: m.tab, seq: m.seq, nav: m.nav, url: bareUrl(m.report.url), kind: finding ? 'finding' : 'page' };
    if (finding) command.signal = Number(button.parentElement.dataset.finding);
    button.disabled = true;
    button.dataset.state = 'saving';
    showError(button, '');
    request(command, {
      done: function () {
        button.disabled = false;
        button.dataset.state = 'saved';
        button.textContent = t('Saved to the board');
        Q.announce(t('Saved to the board'), false);
      },
      fail: function (text) {
        button.disabled = false;
        button.dataset.state = 'error';
        showError(button, text);
      }
    });
  }
  function reportClick(e) {
    var button = e.target.closest ? e.target.closest('.board-save-page, .signal-save') : null;
    if (button) save(button);
  }
  Q.on('report.shown', function (m) {
    var report = $('reportView');
    if (!report || !m || typeof m.report !== 'object') return;
    drawnFor = m;
    var bar = $('boardSave');
    if (!bar) {
      bar = el('div', { id: 'boardSave', className: 'board-save' });
      var card = $('verdictCard');
      if (card) card.after(bar); else report.prepend(bar);
      report.addEventListener('click', reportClick);
    }
    // A bar still holding only its untouched button is left as it is.
    var fresh = el('button', { type: 'button', className: 'board-save-page', textContent: t('Save page') });
    if (bar.childNodes.length !== 1 || !bar.firstChild.isEqualNode(fresh)) bar.replaceChildren(fresh);
  });
  // Each finding gets its Save finding button as the report builds it: a finding kept from the report
  // before keeps its button only while that one is untouched (not saving, saved or showing an error).
  Q.on('report.finding', function (li) {
    if (!li || li.dataset.finding === undefined) return;
    var label = t('Save finding');
    if (!findingTemplate || findingTemplate.textContent !== label) {
      findingTemplate = el('button', { type: 'button', className: 'signal-save', textContent: label });
    }
    var button = findingTemplate.cloneNode(true);
    button.setAttribute('aria-label', tf(t('Save finding: {0}'), li.firstChild ? li.firstChild.textContent : ''));
    li.append(button);
  });

  Q.on('boot', function () { build(); wireSwitch(); });
  Q.board = {
    select: function (name) { select(name, false); },
    pane: function () { return pane; },
    items: function () { return items; },
    pending: function () { return pending.size; },
    // Draws every row now instead of as they scroll near.
    drawAll: function () { if (items) drawRows(items.length); }
  };
})();
