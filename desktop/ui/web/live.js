// Broadcasting the joined session: the On air badge in the title bar, the
// owner's item in the More menu, the Go live dialog, going live and
// stopping. Every service call goes through `door_api`; a 404 "not_found"
// (broadcasting switched off) keeps this and the viewer chat quiet for ten
// minutes.
(() => {
  const app = window.HVApp;
  if (!app) return;
  const SITE = '%HV_SERVICE_DOMAIN%';
  const SITE_BASE = '%HV_SERVICE_BASE%';
  const POLL_MS = 15000;
  const TICK_MS = 1000;
  const QUIET_MS = 10 * 60 * 1000;
  const QUIET_EVENT = 'hv:broadcast-quiet';
  const KIND_NAMES = { youtube: 'YouTube', twitch: 'Twitch' };

  let sid = '';
  let known = false;      // whether `broadcast` came from this page's own calls
  let broadcast = null;   // from the last "broadcast" answer, start or stop
  let quietUntil = 0;
  let pollSeq = 0;

  const dlg = { el: null, record: null, loading: false, error: '', page: false, link: false, picks: new Set(),
    links: false, busy: false };

  function call(op, args) {
    return app.invoke('door_api', { op, args });
  }

  function words(res) {
    const b = res && res.body;
    if (window.HVDoor) return window.HVDoor.words(res && res.status, b);
    return (b && typeof b.message === 'string' && b.message) || "That didn't work. Please try again.";
  }

  // Switched off: a 404 whose body names no error or "not_found".
  function switchedOff(res) {
    if (!res || res.status !== 404) return false;
    const error = res.body && res.body.error;
    return !error || error === 'not_found';
  }

  function quiet() {
    return Date.now() < quietUntil;
  }

  function startQuiet() {
    document.dispatchEvent(new CustomEvent(QUIET_EVENT, { detail: { until: Date.now() + QUIET_MS } }));
  }

  document.addEventListener(QUIET_EVENT, (e) => {
    quietUntil = Math.max(quietUntil, (e.detail && e.detail.until) || 0);
    known = true;
    broadcast = null;
    draw();
  });

  function row() {
    const list = app.sessions();
    const rows = list && Array.isArray(list.sessions) ? list.sessions : [];
    return rows.find((r) => r && r.sid === sid) || null;
  }

  function current() {
    if (known) return broadcast;
    const r = row();
    return r && r.broadcast && typeof r.broadcast === 'object' ? r.broadcast : null;
  }

  function isOwner() {
    const state = app.state();
    if (state && state.my_role === 'owner') return true;
    const r = row();
    return Boolean(r && r.role === 'owner');
  }

  function stranger() {
    const r = row();
    return Boolean(r && r.stranger);
  }

  function setBroadcast(value) {
    known = true;
    broadcast = value && typeof value === 'object' ? value : null;
    draw();
  }

  // A new joined session starts with nothing known of its broadcast.
  function followSession() {
    const meta = app.meta();
    const next = meta ? meta.sid : '';
    if (next === sid) return;
    sid = next;
    known = false;
    broadcast = null;
    pollSeq++;
  }

  function inSession() {
    return app.view() === 'session' && Boolean(sid);
  }

  async function poll() {
    followSession();
    if (!inSession() || quiet()) return;
    const asked = sid;
    const seq = ++pollSeq;
    let res;
    try {
      res = await call('broadcast', { sid: asked });
    } catch (e) {
      return;
    }
    if (seq !== pollSeq || asked !== sid) return;
    if (res && res.status === 200) {
      const b = res.body && res.body.broadcast;
      setBroadcast(b && b.live !== false ? b : null);
    } else if (switchedOff(res)) {
      startQuiet();
    }
  }

  // ---- badge and menu item ----

  function titleCentre() {
    return document.querySelector('#v-session .sw-centre');
  }

  function badge() {
    let el = document.getElementById('onair');
    if (el) return el;
    el = document.createElement('span');
    el.id = 'onair';
    el.className = 'onair';
    el.hidden = true;
    el.innerHTML = '<span class="onair-dot" aria-hidden="true"></span><span>On air</span><span class="onair-time num"></span>';
    const centre = titleCentre();
    if (centre) centre.prepend(el);
    else {
      const title = document.getElementById('sw-title');
      if (title) title.after(el);
    }
    return el;
  }

  function badgeTip(b) {
    if (!b.page) return 'This session is being broadcast';
    const elsewhere = Array.isArray(b.destinations) && b.destinations.length > 0;
    return `Live on the host's Halvern page${elsewhere ? ' and elsewhere' : ''}`;
  }

  function drawBadge(b) {
    const el = badge();
    if (el.hidden !== !b) el.hidden = !b;
    if (!b) return;
    const tip = badgeTip(b);
    if (el.title !== tip) el.title = tip;
    const started = Date.parse(b.started_at || '');
    const time = Number.isFinite(started) ? app.elapsedSince(started) : '';
    const t = el.querySelector('.onair-time');
    if (t.textContent !== time) t.textContent = time;
  }

  function menuItem() {
    let el = document.getElementById('mm-live');
    if (el) return el;
    const menu = document.getElementById('more-menu');
    if (!menu) return null;
    el = document.createElement('button');
    el.id = 'mm-live';
    el.className = 'item';
    el.setAttribute('role', 'menuitem');
    el.hidden = true;
    el.innerHTML = `${app.icon('radio-tower')}<span></span>`;
    const rec = menu.querySelector('[data-act="rec"]');
    if (rec) rec.after(el);
    else menu.append(el);
    el.addEventListener('click', () => (current() ? askStop() : openDialog()));
    return el;
  }

  function drawItem(b) {
    const el = menuItem();
    if (!el) return;
    const hide = !(inSession() && isOwner() && !quiet());
    if (el.hidden !== hide) el.hidden = hide;
    const label = b ? 'Stop the broadcast' : 'Go live...';
    const span = el.querySelector('span');
    if (span.textContent !== label) span.textContent = label;
  }

  function draw() {
    followSession();
    const b = inSession() && !quiet() ? current() : null;
    drawBadge(b);
    drawItem(b);
  }

  // ---- Go live dialog ----

  function dialog() {
    if (dlg.el) return dlg.el;
    const el = document.createElement('div');
    el.id = 'dlg-live';
    el.className = 'modal';
    el.hidden = true;
    el.innerHTML = '<div class="scrim" data-live="close"></div>' +
      '<div class="dialog live-dlg" role="dialog" aria-modal="true" aria-labelledby="dlg-live-h">' +
      '<div class="live-head"><h2 id="dlg-live-h">Go live</h2>' +
      `<button class="icon-btn" data-live="close" aria-label="Close">${app.icon('x')}</button></div>` +
      '<div class="live-body"></div>' +
      '<p class="live-error" role="alert"></p>' +
      '<div class="actions"><button class="btn" data-live="close">Cancel</button>' +
      '<button class="btn primary" data-live="go">Go live</button></div></div>';
    el.addEventListener('click', (e) => {
      const b = e.target instanceof Element ? e.target.closest('[data-live]') : null;
      if (!b) return;
      const what = b.dataset.live;
      if (what === 'close') app.closeModal(el);
      else if (what === 'go') void goLive();
      else if (what === 'manage') {
        e.preventDefault();
        app.invoke('open_halvern_url', { url: `${SITE_BASE}/dashboard/sessions/broadcast/` }).catch(() => { /* the page's own address on the service always passes the core's check */ });
      }
    });
    el.addEventListener('change', (e) => {
      const box = /** @type {HTMLInputElement} */ (e.target);
      if (box.name === 'page') {
        dlg.page = box.checked;
        if (dlg.page) dlg.link = false;
      } else if (box.name === 'link') {
        dlg.link = box.checked;
        if (dlg.link) dlg.page = false;
      } else if (box.name === 'dest') {
        if (box.checked) dlg.picks.add(box.value);
        else dlg.picks.delete(box.value);
      }
      drawDialog();
    });
    (document.getElementById('app') || document.body).append(el);
    dlg.el = el;
    return el;
  }

  function destinations() {
    const list = dlg.record && Array.isArray(dlg.record.destinations) ? dlg.record.destinations : [];
    return list.filter((d) => d && d.id != null).map((d) => Object.assign({}, d, { id: String(d.id) }));
  }

  function canGo() {
    return !dlg.busy && !stranger() && (dlg.page || dlg.link || dlg.picks.size > 0);
  }

  function box(name, value, checked, disabled) {
    return `<input type="checkbox" class="check" name="${name}" value="${app.esc(value)}"` +
      `${checked ? ' checked' : ''}${disabled ? ' disabled' : ''}>`;
  }

  function drawDialog() {
    const el = dialog();
    const e = app.esc;
    const closed = stranger();
    const ready = Boolean(dlg.record && dlg.record.external_ready);
    let html = '';
    if (closed) html += '<p class="banner">Broadcasting opens once you both add each other as contacts.</p>';
    if (dlg.loading) html += '<p class="live-loading t-cap"><span class="spinner"></span>Loading your destinations...</p>';
    html += `<label class="live-opt">${box('page', '1', dlg.page, closed)}<span><b>Show on my Halvern page</b>` +
      `<span class="t-cap">A "Live now" block on your page and ${e(SITE)}/@you/live.</span></span></label>`;
    if (dlg.links) {
      html += `<label class="live-opt">${box('link', '1', dlg.link, closed)}<span><b>Listeners with a link</b>` +
        '<span class="t-cap">Not on your page. Only people you give a link to can listen, watch and chat.</span></span></label>';
    }
    html += '<h3 class="t-label live-sub">Also send to</h3>';
    const list = destinations();
    if (!list.length) html += '<p class="t-cap">No other platforms saved yet.</p>';
    for (const d of list) {
      const kind = KIND_NAMES[d.kind] || 'RTMP';
      const last = d.key_last4 ? ` · key ending ${e(d.key_last4)}` : '';
      html += `<label class="live-opt">${box('dest', d.id, dlg.picks.has(d.id), !ready || closed)}` +
        `<span><b>${e(d.name)}</b><span class="t-cap">${kind}${last}</span></span></label>`;
    }
    if (dlg.record && !ready) {
      html += "<p class=\"t-cap\">Sending to other platforms isn't set up on Halvern yet. Your Halvern page works.</p>";
    }
    html += `<p class="t-cap"><a href="#" data-live="manage">Manage platforms and stream keys on ${e(SITE)}</a></p>`;
    html += '<p class="t-cap live-hint">Everyone in this session sees On air in the title bar and is told in the chat that ' +
      'it is public: what they say and show can be seen by anyone watching. Stream keys stay on ' +
      `${e(SITE)} - this app never sees them.</p>`;
    el.querySelector('.live-body').innerHTML = html;
    el.querySelector('.live-error').textContent = dlg.error;
    const go = el.querySelector('[data-live="go"]');
    go.textContent = dlg.busy ? 'Starting...' : 'Go live';
    go.disabled = !canGo();
  }

  async function openDialog() {
    if (!sid) return;
    const el = dialog();
    const asked = sid;
    Object.assign(dlg, { record: null, loading: true, error: '', page: false, link: false, links: false, busy: false });
    dlg.picks = new Set();
    drawDialog();
    app.openModal(el);
    try {
      const res = await call('broadcast_destinations', {});
      if (res && (res.status === 200 || res.status === 201)) {
        dlg.record = res.body && typeof res.body === 'object' ? res.body : {};
        dlg.page = Boolean(dlg.record.show_on_page);
      } else if (res && res.status === 404) {
        startQuiet();
        app.closeModal(el);
        app.toast('info', "Broadcasting isn't available yet");
        return;
      } else {
        dlg.error = words(res);
      }
    } catch (e) {
      dlg.error = app.nice(e);
    }
    dlg.loading = false;
    drawDialog();
    try {
      const res = await call('stream_links', { sid: asked });
      dlg.links = Boolean(res && res.status === 200);
    } catch (e) {
      dlg.links = false;
    }
    if (!dlg.links) dlg.link = false;
    drawDialog();
  }

  function whereWords() {
    const where = [];
    if (dlg.page) where.push('my Halvern page');
    if (dlg.link) where.push(`${SITE} for listeners with a link`);
    for (const d of destinations()) if (dlg.picks.has(d.id)) where.push(d.name);
    return where.join(', ');
  }

  async function goLive() {
    if (!canGo() || !sid) return;
    const asked = sid;
    const link = dlg.link;
    const picks = destinations().filter((d) => dlg.picks.has(d.id)).map((d) => d.id);
    dlg.busy = true;
    dlg.error = '';
    drawDialog();
    const text = `Going live now on ${whereWords()}. This session is public while On air shows - ` +
      'anything you say or show can be seen by viewers.';
    try {
      await app.invoke('chat_send', { sid: asked, text });
    } catch (e) { /* the broadcast starts anyway */ }
    let res;
    try {
      res = await call('broadcast_start', { sid: asked, destinations: picks, page: dlg.page, link: link === true });
    } catch (e) {
      dlg.busy = false;
      dlg.error = app.nice(e);
      drawDialog();
      return;
    }
    dlg.busy = false;
    if (switchedOff(res)) {
      startQuiet();
      app.closeModal(dialog());
      app.toast('info', "Broadcasting isn't available yet");
      return;
    }
    if (!res || (res.status !== 200 && res.status !== 201)) {
      dlg.error = words(res);
      drawDialog();
      return;
    }
    const started = res.body && res.body.broadcast;
    setBroadcast(started || null);
    app.closeModal(dialog());
    if (link && await linkToast(asked)) return;
    liveToast(started);
  }

  async function linkToast(asked) {
    let res;
    try {
      res = await call('stream_link_add', { sid: asked, ttl: '24h' });
    } catch (e) {
      return false;
    }
    const url = res && res.status === 201 && res.body && res.body.link && res.body.link.url;
    if (typeof url !== 'string' || !url) return false;
    app.toast('info', 'You are live for listeners with a link',
      `The link works for 24 hours. Revoke it any time on ${SITE}.`, {
        act: 'Copy link',
        // The link shows nowhere else in the app: one the clipboard refuses is shown to copy by hand.
        fn: () => {
          Promise.resolve().then(() => navigator.clipboard.writeText(url))
            .catch(() => app.toast('warn', "Couldn't copy the link", url, { ms: 20000 }));
        },
        ms: 20000,
      });
    return true;
  }

  function liveToast(b) {
    const url = b && typeof b.watch_url === 'string' ? b.watch_url : '';
    if (!url) {
      app.toast('info', 'You are live');
      return;
    }
    app.toast('info', 'You are live', 'Viewers can watch on your Halvern page.', {
      act: 'Open page',
      fn: () => { app.invoke('open_halvern_url', { url }).catch(() => { /* the page's own address on the service always passes the core's check */ }); },
      ms: 10000,
    });
  }

  async function askStop() {
    const asked = sid;
    const ok = await window.HVConfirm('Stop the broadcast?', 'Viewers see that it has ended. The session itself keeps going.', 'Stop');
    if (!ok || asked !== sid) return;
    try {
      const res = await call('broadcast_stop', { sid: asked });
      if (res && res.status === 200) {
        setBroadcast(null);
        app.toast('info', 'Broadcast stopped');
      } else if (switchedOff(res)) {
        startQuiet();
      } else {
        app.toast('info', words(res));
      }
    } catch (e) {
      app.toast('bad', 'Could not stop the broadcast');
    }
    void poll();
  }

  // ---- following the page ----

  for (const name of ['hv:state', 'hv:sessions']) document.addEventListener(name, draw);
  document.addEventListener('hv:view', () => {
    draw();
    if (inSession()) void poll();
  });
  setInterval(poll, POLL_MS);
  setInterval(() => { if (app.view() === 'session') draw(); }, TICK_MS);
  draw();
  if (inSession()) void poll();
})();
