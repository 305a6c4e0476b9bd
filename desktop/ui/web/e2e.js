// End-to-end encryption in the session view: the title bar's chip, the
// "End-to-end encryption" dialog with the security code and the room's
// devices, the warnings told once per value, and setting up this
// computer's key. It only shows the `e2e` part of each state; the program's
// end-to-end link decides everything.
(() => {
  'use strict';
  const app = window.HVApp;
  if (!app) return;

  const CONFIRM_PAGE = '%HV_SERVICE_DOMAIN%/session/e2e/confirm';
  const LIMITS = 'Voice and room data are encrypted on this computer and decrypted only by the devices in the session - ' +
    'not by Halvern or its relay servers. Halvern still sees who is in a session, when, and how much data flows. ' +
    'Anyone in a session can record what they hear. Voice and the host\'s DAW audio are encrypted (the Halvern plugin ' +
    'gets its keys from this app, so keep the app open); screen, cameras, shared sound and remote control are off in ' +
    'encrypted sessions for now. Chat and files are encrypted in transit and stored by Halvern.';

  let state = null;
  let setup = null;  // the pending set-up answer {code, fingerprint}, shown in the dialog
  const told = { plugin: '', warning: '', forged: '' };

  const byId = (id) => document.getElementById(id);
  const esc = app.esc;
  const list = (v) => (Array.isArray(v) ? v : []);
  const e2eOf = (s) => (s && s.e2e && typeof s.e2e === 'object' ? s.e2e : null);

  function nameOf(uid) {
    const peers = list(state && state.peers);
    const p = peers.find((x) => x && x.uid != null && String(x.uid) === String(uid));
    return p && p.name ? String(p.name) : `Member ${uid}`;
  }

  const names = (uids) => list(uids).map(nameOf).join(', ');

  // ---- the chip ----

  function chip() {
    let c = byId('e2e-chip');
    if (c) return c;
    const bar = document.querySelector('#v-session .titlebar');
    if (!bar) return null;
    c = document.createElement('button');
    c.id = 'e2e-chip';
    c.type = 'button';
    c.className = 'e2e-chip';
    c.hidden = true;
    c.innerHTML = `${app.icon('lock', 'sm')}<span></span>`;
    const title = byId('sw-title');
    if (title) title.after(c);
    else bar.prepend(c);
    return c;
  }

  function chipText(e) {
    if (e.state === 'encrypted') return 'Encrypted';
    if (e.state === 'joining') return 'Securing...';
    return 'Not encrypted - stopped';
  }

  function renderChip(e) {
    const c = chip();
    if (!c) return;
    const shows = Boolean(e) && e.state !== 'off';
    if (c.hidden !== !shows) c.hidden = !shows;
    if (!shows) return;
    const span = c.querySelector('span');
    if (span.textContent !== chipText(e)) span.textContent = chipText(e);
    c.classList.toggle('bad', e.state === 'refused' || e.state === 'stopped' || list(e.forged).length > 0);
    c.classList.toggle('waiting', e.state === 'joining');
    const label = e.state === 'encrypted' ? 'End-to-end encrypted. Show the security code.' : 'Encryption problem. Show details.';
    if (c.getAttribute('aria-label') !== label) c.setAttribute('aria-label', label);
  }

  // ---- warnings, once per distinct value ----

  function tellOnce(key, value, show) {
    if (value === told[key]) return;
    told[key] = value;
    if (value) show();
  }

  function tell(e) {
    const plugin = e.plugin_note ? String(e.plugin_note) : '';
    tellOnce('plugin', plugin, () => app.toast('warn', 'Update the Halvern plugin', plugin, { ms: 15000 }));
    const warning = e.warning ? String(e.warning) : '';
    tellOnce('warning', warning, () => app.toast('warn', 'Encryption', warning, { ms: 12000 }));
    const forged = list(e.forged).join(',');
    tellOnce('forged', forged, () => app.toast('warn', 'Somebody tried to insert audio',
      `Audio claiming to be from ${names(e.forged)} did not come from their device. It is muted.`, { ms: 15000 }));
  }

  // ---- the dialog ----

  function dialog() {
    return byId('dlg-e2e');
  }

  function stateSentence(e) {
    if (e.state === 'encrypted') return 'This session is end-to-end encrypted.';
    if (e.state === 'joining') return 'Securing the connection...';
    if (e.state === 'refused') return e.refusal || "Encryption is required but can't run here, so nothing is sent or played.";
    return 'Encryption stopped for this session.';
  }

  function memberItems(e) {
    const recording = list(e.recording).map(String);
    const items = list(e.members).map((m) => {
      const [uid, devices, appText] = Array.isArray(m) ? m : [];
      const n = Number(devices) || 0;
      const extra = `${n} device${n === 1 ? '' : 's'}${appText ? ` · ${appText}` : ''}` +
        `${recording.indexOf(String(uid)) >= 0 ? ' · recording' : ''}`;
      return `<li><span class="e2e-who">${esc(nameOf(uid))}</span><span class="t-cap">${esc(extra)}</span></li>`;
    });
    for (const uid of list(e.waiting)) {
      items.push(`<li><span class="e2e-who">${esc(nameOf(uid))}</span><span class="t-cap">waiting for encryption</span></li>`);
    }
    return items.join('');
  }

  function setupBlock() {
    if (!setup) return '';
    return '<div class="e2e-setup">' +
      `<p class="t-body">This computer needs its own encryption key. Open <b>${esc(CONFIRM_PAGE)}</b> yourself and type this code. ` +
      'Nobody from Halvern will ever ask you for it.</p>' +
      `<p class="e2e-big mark">${esc(setup.code || '')}</p>` +
      `<p class="t-cap">Key fingerprint ${esc(setup.fingerprint || '')} - the confirmation page shows the same.</p></div>`;
  }

  // A key of this computer's own can only mend a ticket it was refused; a
  // build without the service's keys or a relay without encryption stays refused.
  const SETUP_CANT_HELP = ['no_service_keys', 'relay_unsupported'];
  function canSetUp(e) {
    return e.state === 'refused' && SETUP_CANT_HELP.indexOf(String(e.refusal_kind || '')) < 0;
  }

  function dialogMarkup(e) {
    let code = '';
    if (e.state === 'encrypted') {
      code = '<div class="e2e-code"><p class="t-cap">Security code - the same for everyone in this room. Read it aloud to ' +
        'compare; it changes when someone joins or leaves.</p>' +
        `<p class="e2e-big mark" aria-live="polite">${esc(e.code || '')}</p>` +
        (e.prev_code ? `<p class="t-cap">Just changed. Before: ${esc(e.prev_code)}</p>` : '') + '</div>';
    }
    const members = memberItems(e);
    const unverified = list(e.unverified);
    const warning = e.warning ? String(e.warning)
      : unverified.length ? `Can't verify ${names(unverified)}: muted until their device proves its audio again.` : '';
    return '<h2 id="dlg-e2e-h">End-to-end encryption</h2>' +
      `<p class="t-body e2e-state">${esc(stateSentence(e))}</p>${code}` +
      (warning ? `<p class="banner e2e-warn" role="alert">${esc(warning)}</p>` : '') +
      (e.plugin_note ? `<p class="t-cap e2e-plugin">${esc(e.plugin_note)}</p>` : '') +
      (members ? `<ul class="e2e-members">${members}</ul>` : '') +
      `<p class="t-cap e2e-limits">${esc(LIMITS)}</p>${setupBlock()}` +
      '<div class="actions">' +
      (canSetUp(e) ? '<button type="button" class="btn" data-e2e="setup">Set up this computer</button>' : '') +
      '<button type="button" class="btn primary" data-e2e="close">Close</button></div>';
  }

  function fillDialog() {
    const box = dialog() && /** @type {HTMLElement | null} */ (dialog().querySelector('.dialog'));
    const e = e2eOf(state);
    if (!box || !e) return;
    const markup = dialogMarkup(e);
    if (box.hvMarkup === markup) return;
    const focused = document.activeElement && box.contains(document.activeElement)
      ? document.activeElement.getAttribute('data-e2e') : null;
    box.hvMarkup = markup;
    box.innerHTML = markup;
    const again = focused && /** @type {HTMLElement | null} */ (box.querySelector(`[data-e2e="${focused}"]`));
    if (again) again.focus({ preventScroll: true });
  }

  const dialogOpen = () => Boolean(dialog() && !dialog().hidden);

  function openDialog() {
    fillDialog();
    const dlg = dialog();
    if (dlg) app.openModal(dlg, dlg.querySelector('[data-e2e="close"]'));
  }

  async function setUpComputer() {
    let answer;
    try {
      answer = (await app.invoke('e2e_device')) || {};
    } catch (err) {
      answer = { status: 'error' };
    }
    if (answer.status === 'pending') {
      setup = { code: answer.code, fingerprint: answer.fingerprint };
      fillDialog();
    } else if (answer.status === 'active') {
      app.toast('info', 'This computer is set up', 'Its encryption key is confirmed. Rejoin the session.');
    } else {
      app.toast('warn', "Encryption isn't available in this version", 'Update the app to join encrypted sessions.');
    }
  }

  /** @param {DocumentEventMap['hv:state']} ev */
  function onState(ev) {
    state = ev.detail || null;
    const e = e2eOf(state);
    renderChip(e);
    if (!e) return;
    tell(e);
    if (dialogOpen()) fillDialog();
  }

  document.addEventListener('hv:state', onState);
  document.addEventListener('click', (ev) => {
    const t = ev.target instanceof Element ? ev.target : null;
    if (!t) return;
    if (t.closest('#e2e-chip')) openDialog();
    const b = t.closest('#dlg-e2e [data-e2e]');
    if (!b) return;
    if (b.getAttribute('data-e2e') === 'close') app.closeModal(dialog());
    else void setUpComputer();
  });
  chip();
})();
