// Your devices: pairing this browser with the user's other devices through the relay. One status message
// from the core draws everything: this device's state, the paired devices with their names, the join
// requests waiting for approval with their verification codes, the invitation to copy, joining with a
// pasted invitation, the send queue and the received pages. Every action is one "continuity." command;
// the core answers each with a new status.
(function () {
  'use strict';
  var Q = window.Quorvel;
  if (!Q || Q.continuity) return;
  var I18n = globalThis.QuorvelI18n || { t: function (s) { return s; } };
  var t = I18n.t, td = I18n.td || t;
  var tf = I18n.tf || function (s) { var a = arguments; return s.replace(/\{(\d+)\}/g, function (w, i) { return a[+i + 1] === undefined ? w : String(a[+i + 1]); }); };

  var ui = null, last = null, preview = null, renaming = null, sendTo = null, result = null;
  // Set when the panel opens: the device list lives only in the browser's memory, so after a restart a paired
  // device asks the relay for it once instead of showing an empty list.
  var listOnOpen = false;
  // The pages of the previewed hand-off that the user unticked; kept when a status redraws the list.
  var unticked = new Set();

  function post(cmd, extra) { Q.post(Object.assign({ cmd: cmd }, extra || {})); }
  function button(id, label, cmd, extra, kind) {
    var b = Q.el('button', { type: 'button', id: id, className: 'btn' + (kind ? ' ' + kind : ''), textContent: t(label) });
    b.addEventListener('click', function () { if (typeof cmd === 'function') cmd(); else post(cmd, extra); });
    return b;
  }
  function section(title, children, id) {
    var s = Q.el('section', { className: 'cty-section', id: id || '' }, [Q.el('h3', { textContent: t(title) })].concat(children));
    return s;
  }

  function deviceRow(d, s) {
    var name = Q.el('span', { className: 'cty-name', textContent: d.label || '' });
    var row = Q.el('li', { className: 'cty-device' }, [name]);
    if (d.self === true) row.append(Q.el('span', { className: 'cty-badge', textContent: t('This device') }));
    var id = typeof d.id === 'string' ? d.id : null;
    if (!id) return row;
    if (renaming === id) {
      var input = Q.el('input', { type: 'text', className: 'cty-input', id: 'ctyAliasInput', maxLength: 120,
                                  value: d.label || '', 'aria-label': t('Device name') });
      input.addEventListener('keydown', function (e) {
        if (e.key === 'Enter') { e.preventDefault(); renaming = null; post('continuity.alias', { device_id: id, name: input.value }); }
        else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); renaming = null; render(last); }
      });
      row.replaceChildren(input, button('ctyAliasSave', 'Save', function () {
        renaming = null; post('continuity.alias', { device_id: id, name: input.value });
      }));
      setTimeout(function () { input.focus(); input.select(); }, 0);
      return row;
    }
    var actions = Q.el('span', { className: 'cty-actions' });
    var rename = button('', 'Rename', function () { renaming = id; render(last); });
    rename.setAttribute('aria-label', tf(t('Rename {0}'), d.label || ''));
    rename.classList.add('cty-rename');
    actions.append(rename);
    if (s.owner === true || d.self === true) {
      var remove = button('', d.self === true ? 'Leave group' : 'Remove', 'continuity.revoke', { device_id: id }, 'danger');
      remove.classList.add('cty-remove');
      remove.setAttribute('aria-label', tf(t(d.self === true ? 'Leave the group on {0}' : 'Remove {0}'), d.label || ''));
      actions.append(remove);
    }
    row.append(actions);
    return row;
  }

  function pendingRow(p) {
    var approve = button('', 'Approve', 'continuity.approve', { pending_id: p.id }, 'primary');
    approve.classList.add('cty-approve');
    return Q.el('li', { className: 'cty-pending' }, [
      Q.el('span', { className: 'cty-name', textContent: tf(t('A {0} device'), p.platform || t('new')) }),
      Q.el('code', { className: 'cty-code', textContent: p.code || '' }), approve]);
  }

  // The pages of a previewed hand-off to continue with: every page unless the user unticked some.
  function chosenPages(h) {
    if (!preview || preview.id !== h.id) return null;
    return (preview.tabs || []).map(function (p) { return p.tab_id; })
      .filter(function (id) { return !unticked.has(id); });
  }

  function inboxRow(h) {
    var show = button('', 'Preview', 'continuity.preview', { message_id: h.id });
    show.classList.add('cty-preview');
    show.setAttribute('aria-label', tf(t('Preview {0}'), h.title || h.instance || ''));
    var go = button('', 'Continue', function () {
      var extra = { message_id: h.id }, chosen = chosenPages(h);
      if (chosen) extra.tab_ids = chosen;
      post('continuity.open', extra);
    }, 'primary');
    go.classList.add('cty-continue');
    var drop = button('', 'Dismiss', 'continuity.dismiss', { message_id: h.id });
    drop.classList.add('cty-dismiss');
    var row = Q.el('li', { className: 'cty-received' }, [
      Q.el('span', { className: 'cty-name', textContent: h.title || h.instance || '' }),
      Q.el('span', { className: 'cty-muted', textContent: tf(t('{0} tabs from {1}'), h.tab_count, h.sender) }),
      Q.el('span', { className: 'cty-actions' }, [show, go, drop])]);
    if (preview && preview.id === h.id) {
      var list = Q.el('ul', { className: 'cty-preview-list' });
      (preview.tabs || []).forEach(function (p) {
        var box = Q.el('input', { type: 'checkbox', className: 'cty-page-choice', value: p.tab_id,
                                  checked: !unticked.has(p.tab_id) });
        box.addEventListener('change', function () {
          if (box.checked) unticked.delete(p.tab_id); else unticked.add(p.tab_id);
        });
        list.append(Q.el('li', {}, [Q.el('label', {}, [box, Q.el('span', { textContent: p.title || p.url })]),
                                    Q.el('span', { className: 'cty-muted', textContent: Q.displayUrl ? Q.displayUrl(p.url) : p.url })]));
      });
      row.append(list);
    }
    return row;
  }

  // Send this tab or every tab of the window to one of the other paired devices.
  function sendSection(s) {
    var others = (s.devices || []).filter(function (d) { return d.self !== true && typeof d.id === 'string'; });
    if (!others.length)
      return section('Send tabs', [Q.el('p', { className: 'cty-muted', textContent: t('Refresh to list the devices you can send to.') })], 'ctySend');
    var to = Q.el('select', { id: 'ctySendTo', className: 'cty-input', 'aria-label': t('Send to') },
      others.map(function (d) { return Q.el('option', { value: d.id, textContent: d.label || d.id }); }));
    if (sendTo && others.some(function (d) { return d.id === sendTo; })) to.value = sendTo;
    to.addEventListener('change', function () { sendTo = to.value; });
    function send(all) { sendTo = to.value; post('continuity.send', { recipient: to.value, all: all }); }
    return section('Send tabs', [
      Q.el('p', { className: 'cty-muted', textContent: t('Private tabs, sign-in pages and pages with password fields stay on this device.') }),
      to, Q.el('span', { className: 'cty-actions' }, [
        button('ctySendTab', 'Send this tab', function () { send(false); }, 'primary'),
        button('ctySendAll', 'Send all tabs', function () { send(true); })])], 'ctySend');
  }

  function render(s) {
    if (!ui || !s) return;
    last = s;
    if (listOnOpen && s.devices !== undefined) {
      listOnOpen = false;
      if (s.connected === true && s.busy !== true && s.paused !== true && !s.devices.length) post('continuity.refresh');
    }
    ui.message.textContent = s.message ? td(s.message) : '';
    ui.message.hidden = !s.message;
    var parts = [];
    var busy = s.busy === true;
    if (s.devices === undefined) {
      // The state could not be loaded: only the message is known.
      ui.body.replaceChildren();
      return;
    }
    if (s.paused === true) parts.push(Q.el('p', { className: 'cty-note', textContent: t('Local only is on: nothing is sent to or received from your devices.') }));
    var none = !s.connected && !s.owner && !s.joining && !s.setup_pending;
    if (none) {
      var text = Q.el('textarea', { id: 'ctyInvite', className: 'cty-input', rows: 3, spellcheck: false,
                                    placeholder: t('Paste an invitation from your other device'), 'aria-label': t('Invitation') });
      parts.push(section('Start', [
        Q.el('p', { className: 'cty-muted', textContent: t('Create a device group on this device, or join one with an invitation from a device already in it.') }),
        button('ctyCreate', 'Create a device group', 'continuity.create', null, 'primary')]));
      var join = button('ctyJoin', 'Join', function () { post('continuity.join', { invite: text.value }); });
      text.addEventListener('keydown', function (e) { if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); join.click(); } });
      parts.push(section('Join a group', [text, join]));
    }
    if (s.setup_pending === true)
      parts.push(section('Setting up', [Q.el('p', { className: 'cty-muted', textContent: t('The relay has not confirmed this device group yet.') }),
        button('ctyRetry', 'Try again', 'continuity.create', null, 'primary'), button('ctyCancel', 'Cancel setup', 'continuity.cancel_pair')]));
    if (s.joining === true)
      parts.push(section('Waiting for approval', [
        Q.el('p', { className: 'cty-muted', textContent: t('Compare this code with the one your original device shows, then approve this device there.') }),
        Q.el('code', { id: 'ctyOwnCode', className: 'cty-code big', textContent: s.code || '' }),
        button('ctyRefreshJoin', 'Check again', 'continuity.refresh', null, 'primary'), button('ctyCancel', 'Cancel setup', 'continuity.cancel_pair')]));
    if (s.connected === true) {
      var list = Q.el('ul', { id: 'ctyDevices', className: 'cty-list' }, (s.devices || []).map(function (d) { return deviceRow(d, s); }));
      parts.push(section('Paired devices', [list, button('ctyRefresh', 'Refresh', 'continuity.refresh')]));
      parts.push(sendSection(s));
      if (s.connected === true && s.code) parts.push(Q.el('p', { className: 'cty-muted', textContent: tf(t('This device’s code: {0}'), s.code) }));
      if ((s.pending || []).length)
        parts.push(section('Waiting to join', [Q.el('p', { className: 'cty-muted', textContent: t('Approve a device only when its code matches the one shown on it.') }),
          Q.el('ul', { id: 'ctyPending', className: 'cty-list' }, s.pending.map(pendingRow))]));
      var invite = [button('ctyInviteBtn', 'Invite a device', 'continuity.invite')];
      if (typeof s.invite === 'string') {
        invite.push(Q.el('textarea', { id: 'ctyInviteText', className: 'cty-input', rows: 3, readOnly: true, value: s.invite,
                                       'aria-label': t('Invitation') }),
                    button('ctyCopy', 'Copy invitation', 'continuity.copy_invite', null, 'primary'));
      }
      parts.push(section('Add a device', invite));
    }
    if ((s.inbox || []).length)
      parts.push(section('Received', [Q.el('ul', { id: 'ctyInbox', className: 'cty-list' }, s.inbox.map(inboxRow))]));
    if (s.queued > 0)
      parts.push(section('Waiting to send', [Q.el('p', { textContent: tf(t('{0} queued'), s.queued) }),
        button('ctyStopQueue', 'Stop retrying', 'continuity.cancel_queue', null, 'danger')]));
    var focusId = document.activeElement && ui.body.contains(document.activeElement) ? document.activeElement.id : '';
    ui.body.replaceChildren.apply(ui.body, parts);
    Array.from(ui.body.querySelectorAll('button')).forEach(function (b) { if (busy) b.disabled = true; });
    if (focusId && document.getElementById(focusId)) document.getElementById(focusId).focus({ preventScroll: true });
    if (s.message) Q.announce(td(s.message), false);
  }

  function mount(block) {
    var message = Q.el('p', { id: 'ctyMessage', className: 'cty-message', role: 'status', hidden: true });
    var body = Q.el('div', { id: 'ctyBody', className: 'cty-body' });
    block.append(message, body);
    ui = { message: message, body: body };
  }

  Q.on('boot', function () {
    var panel = Q.panels.register('continuity', { title: t('Your devices'), mount: mount, button: 'devicesBtn',
      onOpen: function () { listOnOpen = true; post('continuity.status'); } });
    panel.classList.add('continuity-panel');
    var settings = Q.$('settings');
    if (settings && !Q.$('devicesBtn')) {
      var open = Q.el('button', { id: 'devicesBtn', type: 'button', className: 'icon-btn', title: t('Your devices'),
                                  'aria-label': t('Your devices'), textContent: '\u21c4' });
      open.addEventListener('click', function () { Q.panels.toggle('continuity'); });
      settings.parentNode.insertBefore(open, settings);
    }
  });
  Q.on('continuity', render);
  Q.on('continuity.preview', function (m) {
    if (!preview || !m || preview.id !== m.id) unticked.clear();
    preview = m;
    render(last);
  });
  Q.on('continuity.result', function (m) {
    result = m;
    if (m && m.ok === true && preview && preview.id === m.message_id) {
      preview = null;
      unticked.clear();
    }
  });

  Q.continuity = { state: function () { return last; }, result: function () { return result; } };
})();
