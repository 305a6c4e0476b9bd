// The viewer chat of a broadcast: a side-panel group below the session chat
// with what people watching on the web site write, the host's and the
// moderators' replies, and moderation. Names and texts come from strangers
// and only ever go in as text.
(() => {
  const app = window.HVApp;
  if (!app) return;
  const SITE = '%HV_SERVICE_DOMAIN%';
  const POLL_MS = 3000;
  const HIDDEN_POLL_MS = 15000;
  const IDLE_MS = 5000;
  const QUIET_MS = 10 * 60 * 1000;
  const QUIET_EVENT = 'hv:broadcast-quiet';
  const MAX_KEPT = 200;
  const MAX_LEN = 300;
  const NEAR_END_PX = 40;
  const TIMEOUT_S = 600;

  let sid = '';
  let messages = [];
  let after = 0;
  let rev = null;
  let me = {};
  let chat = {};
  let hiddenMsgs = [];
  let unread = 0;
  let quietUntil = 0;
  let timer = 0;
  let polling = false;
  let again = false;
  let sending = false;
  let els = null;

  function call(op, args) {
    return app.invoke('door_api', { op, args });
  }

  function switchedOff(res) {
    if (!res || res.status !== 404) return false;
    const error = res.body && res.body.error;
    return !error || error === 'not_found';
  }

  function startQuiet() {
    document.dispatchEvent(new CustomEvent(QUIET_EVENT, { detail: { until: Date.now() + QUIET_MS } }));
  }

  function answerText(res, fallback) {
    const m = res && res.body && res.body.message;
    return typeof m === 'string' && m ? m : fallback;
  }

  // ---- the panel ----

  function panel() {
    if (els && els.root.isConnected) return els;
    const root = document.createElement('section');
    root.id = 'vchat';
    root.className = 'rail-sec vchat';
    root.hidden = true;
    root.setAttribute('aria-labelledby', 'vchat-h');
    root.innerHTML = '<h2 class="rail-h vchat-h"><span id="vchat-h">Viewer chat</span><span class="vchat-state"></span>' +
      '<span class="badge vchat-badge" hidden></span></h2>' +
      `<div class="vchat-list" role="log" tabindex="0" aria-label="Messages from viewers on ${app.esc(SITE)}"></div>` +
      '<div class="vchat-hidden" hidden></div>' +
      '<p class="vchat-note t-cap"></p>' +
      '<form class="vchat-form" aria-label="Write to viewers" hidden>' +
      `<textarea class="vchat-in" rows="1" maxlength="${MAX_LEN}" aria-label="Write to viewers" placeholder="Write to viewers"></textarea>` +
      `<button class="vchat-send" type="submit" aria-label="Send to viewers" title="Send (Enter)">${app.icon('send')}</button></form>`;
    const chatPanel = document.getElementById('chat-panel');
    if (chatPanel) chatPanel.after(root);
    else (document.getElementById('rail') || document.getElementById('panel') || document.body).append(root);
    els = {
      root,
      state: root.querySelector('.vchat-state'),
      badge: root.querySelector('.vchat-badge'),
      list: root.querySelector('.vchat-list'),
      hidden: root.querySelector('.vchat-hidden'),
      note: root.querySelector('.vchat-note'),
      form: root.querySelector('.vchat-form'),
      input: /** @type {HTMLTextAreaElement} */ (root.querySelector('.vchat-in')),
    };
    els.list.addEventListener('scroll', () => {
      if (unread && nearEnd()) {
        unread = 0;
        drawBadge();
      }
    });
    els.form.addEventListener('submit', (e) => {
      e.preventDefault();
      void say();
    });
    els.input.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
        e.preventDefault();
        void say();
      }
    });
    root.addEventListener('click', (e) => {
      const b = e.target instanceof Element ? e.target.closest('[data-mod]') : null;
      if (b) void moderate(b.dataset.mod, Number(b.dataset.id));
    });
    return els;
  }

  function nearEnd() {
    const l = els.list;
    return l.scrollHeight - l.scrollTop - l.clientHeight <= NEAR_END_PX;
  }

  function drawBadge() {
    const b = els.badge;
    b.hidden = unread <= 0;
    b.textContent = unread > 99 ? '99+' : String(unread);
  }

  function line(m, withActions) {
    const row = document.createElement('div');
    row.className = 'vchat-msg';
    row.dataset.id = String(m.id);
    const head = document.createElement('div');
    head.className = 'vchat-who';
    if (m.badge === 'host' || m.badge === 'mod') {
      const tag = document.createElement('span');
      tag.className = `vchat-tag ${m.badge}`;
      tag.textContent = m.badge === 'host' ? 'Host' : 'Mod';
      head.append(tag);
    }
    const name = document.createElement('b');
    name.textContent = m.name == null ? '' : String(m.name);
    head.append(name);
    if (m.handle) {
      const handle = document.createElement('span');
      handle.className = 'vchat-handle';
      handle.textContent = ` @${m.handle}`;
      head.append(handle);
    }
    const text = document.createElement('div');
    text.className = 'vchat-text';
    text.textContent = m.text == null ? '' : String(m.text);
    row.append(head, text);
    if (withActions) row.append(actions(m, [['delete', 'Delete', 'Delete'], ['timeout', '10 min', 'Time out for 10 minutes'], ['ban', 'Ban', 'Ban']]));
    return row;
  }

  function actions(m, list) {
    const box = document.createElement('div');
    box.className = 'vchat-acts';
    for (const [action, label, name] of list) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'btn text xs';
      b.dataset.mod = action;
      b.dataset.id = String(m.id);
      b.textContent = label;
      b.setAttribute('aria-label', action === 'restore' ? `${name} @${m.handle || ''}` : `${name} - message from @${m.handle || ''}`);
      box.append(b);
    }
    return box;
  }

  // Moderators act on viewers' messages: never the host's or their own, and
  // another moderator's only when they are the host.
  function canModerate(m) {
    if (!me.mod || m.badge === 'host') return false;
    if (m.handle && m.handle === me.handle) return false;
    return m.badge !== 'mod' || Boolean(me.host);
  }

  function draw() {
    const p = panel();
    let word = '';
    if (chat.on === false) word = ' · off';
    else if (Number(chat.slow) > 0) word = ` · slow ${Number(chat.slow)} s`;
    if (p.state.textContent !== word) p.state.textContent = word;
    p.list.replaceChildren(...messages.map((m) => line(m, canModerate(m))));
    const staff = Boolean(me.mod || me.host);
    const held = staff ? hiddenMsgs : [];
    p.hidden.hidden = held.length === 0;
    if (held.length) {
      const head = document.createElement('p');
      head.className = 't-cap';
      head.textContent = `${held.length} hidden after reports`;
      const rows = held.map((m) => {
        const r = line(m, false);
        r.append(actions(m, [['restore', 'Restore', 'Restore the message from']]));
        return r;
      });
      p.hidden.replaceChildren(head, ...rows);
    } else {
      p.hidden.replaceChildren();
    }
    p.form.hidden = !me.can_chat;
    const note = me.can_chat ? `Viewers on ${SITE} see what you write here.`
      : `From people watching on ${SITE}. Only the host and moderators write here.`;
    if (p.note.textContent !== note) p.note.textContent = note;
    drawBadge();
  }

  function clear() {
    messages = [];
    after = 0;
    rev = null;
    me = {};
    chat = {};
    hiddenMsgs = [];
    unread = 0;
    if (els) {
      els.root.hidden = true;
      els.list.replaceChildren();
      els.hidden.replaceChildren();
      els.input.value = '';
      drawBadge();
    }
  }

  function valid(m) {
    return m && typeof m === 'object' && Number.isFinite(Number(m.id));
  }

  function apply(body) {
    const b = body && typeof body === 'object' ? body : {};
    if (!b.live) {
      clear();
      return;
    }
    const p = panel();
    const wasNearEnd = p.root.hidden || nearEnd();
    const gone = new Set((Array.isArray(b.deleted) ? b.deleted : []).map(Number));
    messages = messages.filter((m) => !gone.has(Number(m.id)));
    const have = new Set(messages.map((m) => Number(m.id)));
    let added = 0;
    for (const m of Array.isArray(b.messages) ? b.messages : []) {
      if (!valid(m) || have.has(Number(m.id)) || gone.has(Number(m.id))) continue;
      messages.push(m);
      have.add(Number(m.id));
      after = Math.max(after, Number(m.id));
      added++;
    }
    if (messages.length > MAX_KEPT) messages = messages.slice(messages.length - MAX_KEPT);
    hiddenMsgs = (Array.isArray(b.hidden) ? b.hidden : []).filter(valid);
    if (b.rev != null) rev = b.rev;
    me = b.me && typeof b.me === 'object' ? b.me : {};
    chat = b.chat && typeof b.chat === 'object' ? b.chat : {};
    p.root.hidden = false;
    draw();
    if (!added) return;
    if (wasNearEnd) p.list.scrollTop = p.list.scrollHeight;
    else {
      unread += added;
      drawBadge();
    }
  }

  // ---- polling ----

  function row() {
    const list = app.sessions();
    const rows = list && Array.isArray(list.sessions) ? list.sessions : [];
    return rows.find((r) => r && r.sid === sid) || null;
  }

  function followSession() {
    const meta = app.meta();
    const next = meta ? meta.sid : '';
    if (next === sid) return;
    sid = next;
    clear();
  }

  function wanted() {
    if (app.view() !== 'session' || !sid || Date.now() < quietUntil) return false;
    const r = row();
    return Boolean(r && r.broadcast && r.broadcast.chat);
  }

  function schedule(ms) {
    clearTimeout(timer);
    timer = setTimeout(tick, ms);
  }

  async function tick() {
    clearTimeout(timer);
    if (polling) {
      again = true;
      return;
    }
    followSession();
    if (!wanted()) {
      if (els) els.root.hidden = true;
      schedule(IDLE_MS);
      return;
    }
    polling = true;
    const asked = sid;
    try {
      const res = await call('stream_chat', { sid: asked, after, rev });
      if (asked === sid && Date.now() >= quietUntil) {
        if (res && res.status === 200) apply(res.body);
        else if (switchedOff(res)) startQuiet();
      }
    } catch (e) { /* asked again next time */ }
    polling = false;
    if (again) {
      again = false;
      void tick();
      return;
    }
    schedule(document.hidden ? HIDDEN_POLL_MS : POLL_MS);
  }

  // ---- writing and moderating ----

  async function say() {
    const p = panel();
    const text = p.input.value.trim();
    if (!text || sending || !sid) return;
    sending = true;
    try {
      const res = await call('stream_say', { sid, text });
      if (res && res.status === 201) {
        p.input.value = '';
        void tick();
      } else if (switchedOff(res)) {
        startQuiet();
      } else {
        app.toast('info', answerText(res, "That didn't send."));
      }
    } catch (e) {
      app.toast('bad', 'Could not send');
    }
    sending = false;
  }

  async function moderate(action, id) {
    if (!sid || !Number.isFinite(id)) return;
    const asked = sid;
    if (action === 'ban') {
      const ask = window.HVConfirm;
      const ok = ask ? await ask('Ban this viewer?',
        `They can't write in the chat of the host's streams until the host lifts it on ${SITE}.`, 'Ban') : false;
      if (!ok || asked !== sid) return;
    }
    const args = { sid: asked, action, message: id };
    if (action === 'timeout') args.seconds = TIMEOUT_S;
    try {
      const res = await call('stream_mod', args);
      if (res && res.status === 200) {
        rev = null;
        void tick();
      } else if (switchedOff(res)) {
        startQuiet();
      } else {
        app.toast('info', answerText(res, "That didn't work."));
      }
    } catch (e) {
      app.toast('bad', "That didn't work");
    }
  }

  document.addEventListener(QUIET_EVENT, (e) => {
    quietUntil = Math.max(quietUntil, (e.detail && e.detail.until) || 0);
    clear();
  });
  document.addEventListener('hv:view', () => tick());
  document.addEventListener('hv:sessions', () => { if (!polling && !(els && !els.root.hidden)) void tick(); });
  document.addEventListener('visibilitychange', () => { if (!document.hidden) void tick(); });
  void tick();
})();
