// Library, Map: the public pages the user saved, with their notes, projects, tags and connections. Save this
// page asks for a preview of the active tab and shows a form; the list searches by text, project and tag, 40
// rows at a time; a row opens the page with its related pages (Link, Dismiss, Reset), Edit (the stored
// revision goes with it, so an edit made elsewhere meanwhile is refused and the draft stays) and Remove.
// Every request carries "map-<load>-<n>" and is given up after 15 seconds with a notice.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.knowledge) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };

  var PAGE = 40, WAIT_MS = 15000, QUERY_MAX = 200, TITLE_MAX = 512, NOTE_MAX = 4000, PROJECT_MAX = 80, TAGS_MAX = 8;
  var SEARCH_MS = 200;
  var NO_ANSWER = 'The map did not respond. Reopen it to check whether your change was saved.';

  // ---- requests ----
  // One number per page load, so that an answer meant for an earlier chrome page is never taken for ours.
  var load = Date.now(), counter = 0, pending = new Map();
  // `untimed`: the answer waits on the person (a save panel), who may take longer than any bound; the core
  // answers it in every case (cancelled, written or failed).
  function request(cmd, fields, done, untimed) {
    var req = 'map-' + load + '-' + (++counter);
    var entry = { done: done, timer: untimed ? 0 : setTimeout(function () {
      if (!pending.delete(req)) return;
      try { done({ error: t(NO_ANSWER), timedOut: true }); } catch (e) { console.error(e); }
    }, WAIT_MS) };
    pending.set(req, entry);
    Q.post(Object.assign({ cmd: cmd }, fields || {}, { req: req }));
    return req;
  }
  Q.on('knowledge', function (m) {
    var entry = typeof m.req === 'string' ? pending.get(m.req) : undefined;
    if (!entry) return;
    pending.delete(m.req);
    clearTimeout(entry.timer);
    try { entry.done(typeof m.error === 'string' ? { error: m.error } : { data: m.data }); } catch (e) { console.error(e); }
  });
  function td(text) { return I18n.td ? I18n.td(text) : t(text); }

  // ---- state ----
  var pages = [], total = 0, projects = [], tags = [];
  var filter = { query: '', project: null, tag: null };
  var listSeq = 0, selected = null, current = null, draft = null, ui = null;
  var decorators = [], listeners = [], removals = [];

  function validPage(p) {
    return p && typeof p === 'object' && typeof p.id === 'string' && typeof p.title === 'string' && typeof p.url === 'string';
  }
  function hostOf(url) { var m = /^[a-z]+:\/\/([^/?#:]*)/i.exec(String(url)); return m ? Q.displayHost(m[1]) : ''; }
  // One formatter per interface language: making one is far dearer than formatting a date with it.
  var dates = { lang: null, format: null };
  function dateOf(ms) {
    if (typeof ms !== 'number' || !isFinite(ms)) return '';
    var lang = document.documentElement.lang || '';
    if (dates.lang !== lang || !dates.format) {
      try { dates.format = new Intl.DateTimeFormat(lang || undefined, { year: 'numeric', month: 'short', day: 'numeric' }); }
      catch (e) { dates.format = { format: function (d) { return d.toDateString(); } }; }
      dates.lang = lang;
    }
    return dates.format.format(new Date(ms));
  }
  function tagList(text) {
    var seen = new Set(), out = [];
    String(text).split(/[,\u060c]/).forEach(function (s) {
      var v = s.trim();
      if (v && !seen.has(v)) { seen.add(v); out.push(v); }
    });
    return out;
  }
  function status(text, error) {
    if (!ui) return;
    ui.status.textContent = text || '';
    ui.status.classList.toggle('error', !!error);
    if (text) Q.announce(text, !!error);
  }
  function changed() { listeners.forEach(function (fn) { try { fn(pages); } catch (e) { console.error(e); } }); }

  // ---- list ----
  function list(more) {
    var seq = ++listSeq;
    var offset = more ? pages.length : 0;
    request('knowledge.list', { query: filter.query, offset: offset, project: filter.project, tag: filter.tag }, function (r) {
      if (seq !== listSeq) return;
      if (r.error) { status(td(r.error), true); return; }
      var d = r.data || {};
      var got = Array.isArray(d.pages) ? d.pages.filter(validPage) : [];
      pages = more ? pages.concat(got.filter(function (p) { return !pages.some(function (x) { return x.id === p.id; }); })) : got;
      total = typeof d.total === 'number' ? d.total : pages.length;
      projects = Array.isArray(d.projects) ? d.projects.filter(function (p) { return typeof p === 'string'; }) : [];
      var seen = new Set(tags.concat(filter.tag ? [filter.tag] : []));
      pages.forEach(function (p) { (p.tags || []).forEach(function (x) { if (typeof x === 'string') seen.add(x); }); });
      tags = Array.from(seen).sort();
      renderList();
      changed();
    });
  }
  function rowId(id) { return 'kmap-' + String(id).replace(/[^A-Za-z0-9_-]/g, '_'); }
  function row(page) {
    var meta = [Q.el('span', { className: 'kmap-host', textContent: hostOf(page.url) }),
                Q.el('span', { className: 'kmap-date', textContent: dateOf(page.saved_ms) })];
    if (page.project) meta.push(Q.el('span', { className: 'kmap-project', textContent: page.project }));
    (page.tags || []).forEach(function (x) { meta.push(Q.el('span', { className: 'kmap-tag', textContent: '#' + x })); });
    var node = Q.el('div', { id: rowId(page.id), className: 'kmap-row', role: 'option' }, [
      Q.el('span', { className: 'kmap-title', textContent: page.title }),
      Q.el('span', { className: 'kmap-meta' }, meta)]);
    node.dataset.id = page.id;
    node.setAttribute('aria-selected', String(page.id === selected));
    node.addEventListener('click', function (e) {
      select(page.id, true);
      openPage(page.id);
    });
    decorators.forEach(function (fn) { try { fn(node, page); } catch (e) { console.error(e); } });
    return node;
  }
  // `quiet` leaves the scroll position alone: a list drawn afresh keeps its place, and scrolling would make
  // the engine lay the pane out once more before the rows are even finished.
  function select(id, focus, quiet) {
    selected = id;
    if (!ui) return;
    ui.list.removeAttribute('aria-activedescendant');
    Array.from(ui.list.children).forEach(function (n) {
      var on = n.dataset.id === id;
      n.setAttribute('aria-selected', String(on));
      if (!on) return;
      ui.list.setAttribute('aria-activedescendant', n.id);
      if (!quiet) n.scrollIntoView({ block: 'nearest' });
    });
    if (focus) ui.list.focus({ preventScroll: true });
  }
  // The options are made again only when the values changed.
  function fillSelect(node, values, chosen, allLabel) {
    var key = JSON.stringify([allLabel].concat(values));
    if (node.dataset.key !== key) {
      node.dataset.key = key;
      var opts = [Q.el('option', { value: '', textContent: allLabel })].concat(values.map(function (v) {
        return Q.el('option', { value: v, textContent: v });
      }));
      node.replaceChildren.apply(node, opts);
    }
    if (node.value !== (chosen || '')) node.value = chosen || '';
  }
  function renderList() {
    if (!ui) return;
    if (selected !== null && !pages.some(function (p) { return p.id === selected; })) selected = null;
    if (selected === null && pages.length) selected = pages[0].id;
    ui.list.replaceChildren.apply(ui.list, pages.map(row));
    var filtered = filter.query || filter.project || filter.tag;
    ui.list.hidden = pages.length === 0;
    ui.empty.hidden = pages.length !== 0;
    ui.empty.textContent = filtered ? t('No saved pages match this search.') : t('No saved pages yet. Open a public article and choose Save this page.');
    ui.count.textContent = pages.length ? tf(t('{0} of {1} saved pages'), pages.length, total) : '';
    ui.more.hidden = pages.length >= total;
    fillSelect(ui.project, projects, filter.project, t('All projects'));
    fillSelect(ui.tag, tags, filter.tag, t('All tags'));
    if (selected !== null) select(selected, false, true);
  }
  function listKeys(e) {
    if (!pages.length) return;
    var at = Math.max(0, pages.findIndex(function (p) { return p.id === selected; }));
    var next = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: pages.length - 1, PageDown: at + 10, PageUp: at - 10 }[e.key];
    if (next !== undefined && !e.altKey && !e.ctrlKey) {
      e.preventDefault();
      select(pages[Math.max(0, Math.min(pages.length - 1, next))].id, false);
      if (next >= pages.length && pages.length < total) list(true);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      openPage(pages[at].id);
    } else if (Q.deleteKey(e)) {
      e.preventDefault();
      confirmRemove(pages[at]);
    }
  }

  // ---- views: the list, one page, the form ----
  function show(view) {
    if (!ui) return;
    ui.listView.hidden = view !== 'list';
    ui.pageView.hidden = view !== 'page';
    ui.formView.hidden = view !== 'form';
  }
  function backToList() {
    current = null;
    draft = null;
    show('list');
    if (pages.length) select(selected, true); else ui.search.focus();
  }

  function openPage(id) {
    request('knowledge.read', { id: id }, function (r) {
      if (r.error) { status(td(r.error), true); return; }
      var d = r.data || {};
      if (!validPage(d.page)) return;
      current = d;
      renderPage();
      show('page');
      ui.pageTitle.focus({ preventScroll: true });
    });
  }
  function button(label, cls, run, kind) {
    var b = Q.el('button', { type: 'button', className: 'btn ' + (kind || '') + ' ' + cls, textContent: label });
    b.addEventListener('click', run);
    return b;
  }
  function relate(other, state) {
    var id = current.page.id;
    request('knowledge.relate', { source: id, target: other, state: state }, function (r) {
      if (r.error) { status(td(r.error), true); return; }
      status(state === 'linked' ? t('Pages connected.') : state === 'dismissed' ? t('Suggestion dismissed.') : t('Connection reset.'));
      if (current && current.page.id === id) openPage(id);
    });
  }
  var STATES = { linked: 'Connected', dismissed: 'Dismissed', suggested: 'Suggested' };
  function relatedRow(item) {
    var p = item.page;
    var actions = [];
    if (item.state !== 'linked') actions.push(button(t('Link'), 'kmap-link', function () { relate(p.id, 'linked'); }));
    if (item.state !== 'dismissed') actions.push(button(t('Dismiss'), 'kmap-dismiss', function () { relate(p.id, 'dismissed'); }));
    if (item.state !== 'suggested') actions.push(button(t('Reset'), 'kmap-reset', function () { relate(p.id, 'reset'); }));
    var open = Q.el('button', { type: 'button', className: 'kmap-rel-title', textContent: p.title });
    open.addEventListener('click', function () { openPage(p.id); });
    var node = Q.el('li', { className: 'kmap-rel' }, [
      Q.el('div', { className: 'kmap-rel-text' }, [open,
        Q.el('span', { className: 'kmap-rel-reason', textContent: td(item.reason || '') + ' · ' + t(STATES[item.state] || item.state) })]),
      Q.el('div', { className: 'kmap-rel-actions' }, actions)]);
    node.dataset.id = p.id;
    node.dataset.state = item.state;
    return node;
  }
  function renderPage() {
    var d = current, p = d.page;
    ui.pageTitle.textContent = p.title;
    ui.pageUrl.textContent = Q.displayUrl(p.url);
    ui.pageUrl.href = p.url;
    var meta = [dateOf(p.saved_ms)];
    if (p.project) meta.push(tf(t('Project: {0}'), p.project));
    if (p.tags && p.tags.length) meta.push(p.tags.map(function (x) { return '#' + x; }).join(' '));
    ui.pageMeta.textContent = meta.join(' · ');
    ui.pageNote.textContent = p.note || '';
    ui.pageNote.hidden = !p.note;
    ui.pageNoteHead.hidden = !p.note;
    ui.pageExcerpt.textContent = p.excerpt || '';
    ui.pageExcerpt.hidden = !p.excerpt;
    ui.pageExcerptHead.hidden = !p.excerpt;
    var related = Array.isArray(d.related) ? d.related.filter(function (x) { return x && validPage(x.page); }) : [];
    ui.related.replaceChildren.apply(ui.related, related.map(relatedRow));
    ui.relatedEmpty.hidden = related.length !== 0;
    ui.hidden.hidden = !(d.hidden > 0);
    ui.hidden.textContent = d.hidden > 0 ? tf(t('{0} suggestions from AI-built sites are hidden.'), d.hidden) : '';
    var others = pages.filter(function (x) { return x.id !== p.id && !related.some(function (r) { return r.page.id === x.id && r.state === 'linked'; }); });
    ui.linkTarget.replaceChildren.apply(ui.linkTarget, others.map(function (x) { return Q.el('option', { value: x.id, textContent: x.title }); }));
    ui.linkRow.hidden = others.length === 0;
  }
  function confirmRemove(page) {
    Q.modal.open({
      title: t('Remove this saved page?'),
      body: tf(t('“{0}” and its connections leave the map.'), page.title),
      actions: [{ label: t('Cancel') }, { label: t('Remove'), kind: 'danger', run: function () { remove(page); } }]
    });
  }
  function remove(page) {
    request('knowledge.remove', { id: page.id }, function (r) {
      if (r.error) { status(td(r.error), true); return; }
      pages = pages.filter(function (x) { return x.id !== page.id; });
      total = Math.max(0, total - 1);
      removals.forEach(function (fn) { try { fn(page.id); } catch (e) { console.error(e); } });
      if (current && current.page.id === page.id) { current = null; show('list'); }
      renderList();
      changed();
      status(tf(t('Removed {0} from the map.'), page.title));
      list(false);
      if (ui && !ui.listView.hidden) { if (pages.length) select(selected, true); else ui.search.focus(); }
    });
  }

  // The form serves both a new save (from a preview) and an edit (from the page with its revision).
  function openForm(mode, source) {
    draft = { mode: mode, source: source };
    ui.formTitle.textContent = mode === 'save' ? t('Save this page') : t('Edit saved page');
    ui.fTitle.value = source.title || '';
    ui.fNote.value = mode === 'edit' ? source.note || '' : '';
    ui.fProject.value = mode === 'edit' ? source.project || '' : filter.project || '';
    ui.fTags.value = mode === 'edit' ? (source.tags || []).join(', ') : '';
    ui.fUrl.textContent = Q.displayUrl(source.url);
    var excerpt = mode === 'save' && source.excerpt ? source.excerpt : '';
    ui.fExcerptRow.hidden = !excerpt;
    ui.fExcerpt.checked = !!excerpt;
    ui.fExcerptText.textContent = excerpt;
    ui.fError.textContent = '';
    ui.fError.hidden = true;
    ui.projects.replaceChildren.apply(ui.projects, projects.map(function (v) { return Q.el('option', { value: v }); }));
    show('form');
    ui.fTitle.focus();
  }
  function formError(text) {
    ui.fError.textContent = text;
    ui.fError.hidden = !text;
    if (text) Q.announce(text, true);
  }
  function submitForm(e) {
    e.preventDefault();
    if (!draft || draft.busy) return;
    var fields = { title: ui.fTitle.value, note: ui.fNote.value, project: ui.fProject.value, tags: tagList(ui.fTags.value) };
    if (!fields.title.trim()) { formError(t('Enter a title.')); ui.fTitle.focus(); return; }
    if (fields.tags.length > TAGS_MAX) { formError(t('Up to 8 tags.')); ui.fTags.focus(); return; }
    var d = draft, cmd;
    if (d.mode === 'save') {
      cmd = 'knowledge.save';
      Object.assign(fields, { tab: d.source.tab, seq: d.source.seq, nav: d.source.nav, url: d.source.url,
        include_excerpt: !ui.fExcerptRow.hidden && ui.fExcerpt.checked });
    } else {
      cmd = 'knowledge.edit';
      Object.assign(fields, { id: d.source.id, revision: d.source.revision });
    }
    // The button stays enabled while the answer is awaited: a disabled one would drop the focus out of the form.
    d.busy = true;
    ui.fSave.setAttribute('aria-disabled', 'true');
    formError('');
    request(cmd, fields, function (r) {
      d.busy = false;
      ui.fSave.removeAttribute('aria-disabled');
      // A refusal keeps the form and everything typed into it.
      if (r.error) { if (draft === d) formError(td(r.error)); else status(td(r.error), true); return; }
      if (draft !== d) return;
      draft = null;
      list(false);
      if (d.mode === 'save') {
        status(t('Saved to the map.'));
        show('list');
        if (r.data && typeof r.data.id === 'string') selected = r.data.id;
        ui.save.focus();
      } else {
        status(t('Changes saved.'));
        openPage(d.source.id);
      }
    });
  }
  function saveThisPage() {
    if (saveThisPage.busy) return;
    saveThisPage.busy = true;
    request('knowledge.preview', {}, function (r) {
      saveThisPage.busy = false;
      if (r.error) { status(td(r.error), true); ui.save.focus(); return; }
      if (!r.data || typeof r.data.url !== 'string') return;
      status('');
      openForm('save', r.data);
    });
  }
  function exportMap() {
    request('knowledge.export', {}, function (r) {
      if (r.error) { status(td(r.error), true); return; }
      if (r.data && r.data.exported) status(t('Map exported.'));
    }, true);
  }

  // ---- mounting ----
  function label(text, control) {
    return Q.el('label', { className: 'kmap-field' }, [Q.el('span', { textContent: text }), control]);
  }
  function mount(pane) {
    pane.classList.add('kmap-pane');
    var save = Q.el('button', { type: 'button', id: 'mapSave', className: 'btn primary', textContent: t('Save this page') });
    save.addEventListener('click', saveThisPage);
    var exp = Q.el('button', { type: 'button', id: 'mapExport', className: 'btn', textContent: t('Export…') });
    exp.addEventListener('click', exportMap);
    var search = Q.el('input', { type: 'search', id: 'mapSearch', className: 'lib-search', maxLength: QUERY_MAX,
      placeholder: t('Search the map'), autocomplete: 'off' });
    search.setAttribute('aria-label', t('Search the map'));
    var timer = 0;
    search.addEventListener('input', function () {
      clearTimeout(timer);
      timer = setTimeout(function () { filter.query = search.value.slice(0, QUERY_MAX); list(false); }, SEARCH_MS);
    });
    search.addEventListener('keydown', function (e) {
      if (e.key === 'ArrowDown' && pages.length) { e.preventDefault(); select(selected, true); }
    });
    var project = Q.el('select', { id: 'mapProject', className: 'kmap-filter' });
    project.setAttribute('aria-label', t('Project'));
    project.addEventListener('change', function () { filter.project = project.value || null; list(false); });
    var tag = Q.el('select', { id: 'mapTag', className: 'kmap-filter' });
    tag.setAttribute('aria-label', t('Tag'));
    tag.addEventListener('change', function () { filter.tag = tag.value || null; list(false); });
    var statusLine = Q.el('p', { id: 'mapStatus', className: 'fine kmap-status', role: 'status' });

    var listNode = Q.el('div', { id: 'mapList', className: 'kmap-list', role: 'listbox', tabIndex: 0 });
    listNode.setAttribute('aria-label', t('Saved pages'));
    listNode.addEventListener('keydown', listKeys);
    var empty = Q.el('p', { className: 'kmap-empty lib-empty' });
    var count = Q.el('p', { className: 'fine kmap-count' });
    var more = Q.el('button', { type: 'button', id: 'mapMore', className: 'btn kmap-more', textContent: t('Show more') });
    more.addEventListener('click', function () { list(true); });
    var listView = Q.el('div', { className: 'kmap-view kmap-list-view' }, [
      Q.el('div', { className: 'lib-toolbar' }, [search, project, tag]), listNode, empty,
      Q.el('div', { className: 'kmap-foot' }, [count, more])]);

    // One saved page.
    var back = button(t('Back to the map'), 'kmap-back', backToList);
    var pageTitle = Q.el('h3', { id: 'mapPageTitle', className: 'kmap-page-title', tabIndex: -1 });
    var pageUrl = Q.el('a', { className: 'kmap-url', target: '_blank', rel: 'noreferrer' });
    pageUrl.addEventListener('click', function (e) {
      e.preventDefault();
      if (current) Q.post({ cmd: 'navigate', url: current.page.url });
    });
    var pageMeta = Q.el('p', { className: 'fine kmap-page-meta' });
    var pageNoteHead = Q.el('h4', { textContent: t('Note') });
    var pageNote = Q.el('p', { className: 'kmap-note' });
    var pageExcerptHead = Q.el('h4', { textContent: t('Excerpt') });
    var pageExcerpt = Q.el('p', { className: 'kmap-excerpt' });
    var edit = button(t('Edit'), 'kmap-edit', function () { if (current) openForm('edit', current.page); });
    var del = button(t('Remove'), 'kmap-remove', function () { if (current) confirmRemove(current.page); }, 'danger');
    var related = Q.el('ul', { id: 'mapRelated', className: 'kmap-related' });
    related.setAttribute('aria-label', t('Related pages'));
    var relatedEmpty = Q.el('p', { className: 'fine', textContent: t('No related pages yet.') });
    var hidden = Q.el('p', { className: 'fine kmap-hidden' });
    var linkTarget = Q.el('select', { id: 'mapLinkTarget', className: 'kmap-filter' });
    linkTarget.setAttribute('aria-label', t('Page to connect'));
    var linkBtn = button(t('Link'), 'kmap-link-to', function () { if (current && linkTarget.value) relate(linkTarget.value, 'linked'); });
    var linkRow = Q.el('div', { className: 'kmap-link-row' }, [linkTarget, linkBtn]);
    var pageView = Q.el('div', { className: 'kmap-view kmap-page-view', hidden: true }, [
      Q.el('div', { className: 'kmap-page-bar' }, [back, Q.el('span', { className: 'kmap-grow' }), edit, del]),
      pageTitle, pageUrl, pageMeta, pageNoteHead, pageNote, pageExcerptHead, pageExcerpt,
      Q.el('h4', { textContent: t('Related pages') }), hidden, related, relatedEmpty, linkRow]);

    // The save and edit form.
    var formTitle = Q.el('h3', { className: 'kmap-form-title' });
    var fUrl = Q.el('p', { className: 'fine kmap-url' });
    var fTitle = Q.el('input', { type: 'text', id: 'mapFormTitle', maxLength: TITLE_MAX, required: true });
    var fNote = Q.el('textarea', { id: 'mapFormNote', maxLength: NOTE_MAX, rows: 4 });
    var projectsList = Q.el('datalist', { id: 'mapProjects' });
    var fProject = Q.el('input', { type: 'text', id: 'mapFormProject', maxLength: PROJECT_MAX, autocomplete: 'off' });
    fProject.setAttribute('list', 'mapProjects');
    var fTags = Q.el('input', { type: 'text', id: 'mapFormTags', autocomplete: 'off', placeholder: t('Comma-separated, up to 8') });
    var fExcerpt = Q.el('input', { type: 'checkbox', id: 'mapFormExcerpt' });
    var fExcerptText = Q.el('p', { className: 'kmap-excerpt kmap-form-excerpt' });
    var fExcerptRow = Q.el('div', { className: 'kmap-excerpt-row' }, [
      Q.el('label', { className: 'kmap-check' }, [fExcerpt, Q.el('span', { textContent: t('Keep the page’s text excerpt') })]), fExcerptText]);
    var fError = Q.el('p', { id: 'mapFormError', className: 'kmap-error', role: 'alert', hidden: true });
    var fSave = Q.el('button', { type: 'submit', id: 'mapFormSave', className: 'btn primary', textContent: t('Save') });
    var fCancel = button(t('Cancel'), 'kmap-cancel', function () { if (draft && draft.mode === 'edit' && current) { draft = null; show('page'); ui.pageTitle.focus(); } else backToList(); });
    var form = Q.el('form', { className: 'kmap-form' }, [formTitle, fUrl,
      label(t('Title'), fTitle), label(t('Note'), fNote), label(t('Project'), fProject), projectsList, label(t('Tags'), fTags),
      fExcerptRow, fError, Q.el('div', { className: 'modal-actions' }, [fCancel, fSave])]);
    form.addEventListener('submit', submitForm);
    var formView = Q.el('div', { className: 'kmap-view kmap-form-view', hidden: true }, [form]);

    pane.addEventListener('keydown', function (e) {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      if (!formView.hidden) { e.preventDefault(); fCancel.click(); }
      else if (!pageView.hidden) { e.preventDefault(); backToList(); }
    });
    var assistant = Q.el('div', { id: 'mapAssistant', className: 'kmap-assistant' });
    pane.append(Q.el('div', { className: 'kmap-toolbar' }, [save, exp]), statusLine, listView, pageView, formView, assistant);
    ui = { save: save, search: search, project: project, tag: tag, status: statusLine, list: listNode, empty: empty, count: count,
      more: more, listView: listView, pageView: pageView, formView: formView, pageTitle: pageTitle, pageUrl: pageUrl,
      pageMeta: pageMeta, pageNote: pageNote, pageNoteHead: pageNoteHead, pageExcerpt: pageExcerpt, pageExcerptHead: pageExcerptHead,
      related: related, relatedEmpty: relatedEmpty, hidden: hidden, linkTarget: linkTarget, linkRow: linkRow,
      formTitle: formTitle, fUrl: fUrl, fTitle: fTitle, fNote: fNote, fProject: fProject, fTags: fTags, fExcerpt: fExcerpt,
      fExcerptText: fExcerptText, fExcerptRow: fExcerptRow, fError: fError, fSave: fSave, projects: projectsList, assistant: assistant };
    mounts.splice(0).forEach(function (fn) { try { fn(assistant); } catch (e) { console.error(e); } });
    renderList();
  }
  // What builds itself into the map's pane once the pane is built (the pane is built when first shown).
  var mounts = [];

  // The browser emptied the map (its data were erased): nothing shown stays.
  Q.on('knowledge.reset', function () {
    pages = []; total = 0; projects = []; tags = []; current = null; draft = null; selected = null;
    filter = { query: '', project: null, tag: null };
    if (ui) { ui.search.value = ''; show('list'); renderList(); }
    changed();
  });

  // The list takes the focus when it has rows, else the search field; a page or a form in view keeps its own.
  Q.library.addTab({ id: 'knowledge', label: t('Map'), order: 40, mount: mount, onShow: function () {
    list(false);
    if (!ui) return false;
    if (!ui.listView.hidden) {
      if (pages.length) select(selected, true); else ui.search.focus({ preventScroll: true });
    } else if (!ui.formView.hidden) ui.fTitle.focus({ preventScroll: true });
    else ui.pageTitle.focus({ preventScroll: true });
    return true;
  } });

  Q.knowledge = {
    request: request,
    pages: function () { return pages.slice(); },
    // fn(rowNode, page) runs for every row drawn; fn(pages) for every new list.
    decorateRows: function (fn) { decorators.push(fn); if (ui) renderList(); },
    onList: function (fn) { listeners.push(fn); },
    onRemove: function (fn) { removals.push(fn); },
    selected: function () { return selected; },
    assistantRoot: function () { return ui ? ui.assistant : null; },
    // fn(assistantRoot) runs once the pane is built: at once when it is.
    onMount: function (fn) { if (ui) fn(ui.assistant); else mounts.push(fn); },
    showList: function () { if (ui && !ui.listView.hidden) renderList(); },
    refresh: function () { list(false); }
  };
})();
