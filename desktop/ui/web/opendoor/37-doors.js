// Doors that fit me: the search with its tiers revealed over time, the list
// and its empty states, the search column, knocking with my knock's poll,
// withdrawing and skipping.

import { D, app, doorHooks, doorOp, doorWords, esc, firstName, od, paneActions, paneChanges, paneInputs, utcOffsetNow } from './10-ops.js';
import { probe, storeSearch } from './30-feature.js';
import { renderPane, selectTab } from './31-pane.js';
import { addSelect, allGenres, allRoles, chips, dawName, genreName, languageName, memberAv, modeChoices, myDaws, myLanguages, roleName, row, seg, slugOf, toggled } from './32-kit.js';
import { askText, ensureForm, gmtText, names } from './34-card.js';
import { dropDoor } from './35-my-door.js';
import { countText, pressReady } from './36-ready.js';
import { enterRoom } from './45-room.js';

const DOORS_EVERY_MS = 20000;
const MY_KNOCK_EVERY_MS = 4000;
const FADE_MS = 250;
let doorsTimer = 0;
let revealTick = 0;
let doorsSeq = 0;
let myKnockTimer = 0;
const fading = new Set();

const RELAX = {
  any_language: { word: 'Any language', apply: (s) => { s.anyLanguage = true; } },
  any_daw: { word: 'Any DAW', apply: (s) => { s.sameDaw = false; } },
  any_genre: { word: 'Any genre', apply: (s) => { s.onlyGenres = false; } },
  any_mode: { word: 'any mode', apply: (s) => { s.mode = ''; } },
  any_role: { word: 'anyone', apply: (s) => { s.seeking = []; } },
  all_tiers: { word: 'all matches', apply: null },
};

export function startSearch() {
  od.searchAt = Date.now();
  od.shownTiers = -1;
  clearInterval(revealTick);
  revealTick = setInterval(() => {
    if (revealedTiers().length !== od.shownTiers) renderPane();
  }, 1000);
  void loadDoors();
}

export function stopSearch() {
  clearInterval(revealTick);
  revealTick = 0;
  clearTimeout(doorsTimer);
  doorsTimer = 0;
  doorsSeq++;
}

function doorsShow() {
  return od.paneOpen && od.tab === 'doors' && !od.sub;
}

function loadDoors() {
  clearTimeout(doorsTimer);
  doorsTimer = 0;
  const seq = ++doorsSeq;
  const query = D.doorsQuery(od.search, ensureForm().my_role, utcOffsetNow());
  return doorOp('doors', query).then((a) => {
    if (seq !== doorsSeq) return;
    if (a.status === 200) {
      od.doors = (Array.isArray(a.body.doors) ? a.body.doors : []).filter((d) => d && typeof d === 'object' && d.id != null);
      od.tiers = a.body.tiers && typeof a.body.tiers === 'object' ? a.body.tiers : {};
      const total = Number(a.body.total);
      od.total = Number.isFinite(total) && a.body.total !== null ? total : od.doors.length;
      od.relax = Array.isArray(a.body.relax) ? a.body.relax.filter((r) => Object.prototype.hasOwnProperty.call(RELAX, r)) : [];
      od.readyWaiting = Math.min(9, Math.max(0, Math.floor(Number(a.body.ready_waiting) || 0)));
      od.doorsError = '';
    } else {
      od.doorsError = doorWords(a);
      if (a.body.error === 'not_eligible') probe(true);
    }
    renderPane();
  }, () => { /* no answer: the doors shown stay until the next round below */ }).finally(() => {
    if (seq === doorsSeq && doorsShow()) doorsTimer = setTimeout(loadDoors, DOORS_EVERY_MS);
  });
}

// The doors of each tier, in tier order.
function doorGroups() {
  const groups = new Map(D.TIERS.map((t) => [t.id, []]));
  for (const door of od.doors) groups.get(D.tierOf(door)).push(door);
  return groups;
}

function revealedTiers() {
  const counts = {};
  for (const [id, list] of doorGroups()) counts[id] = list.length;
  return D.shownTiers(counts, (Date.now() - od.searchAt) / 1000);
}

function waitingSentence(n) {
  return n === 1 ? 'Someone who fits you is waiting in Ready. Press Ready to meet them.'
    : `${countText(n)} people who fit you are waiting in Ready. Press Ready to meet one of them.`;
}

function doorFacts(door) {
  const m = door.member || {};
  const daws = (Array.isArray(m.daws) ? m.daws : []).map((d) => dawName(slugOf(d))).join(', ');
  let daw = daws;
  if (door.daw_match === 'same') daw += ' - same as yours';
  else if (door.daw_match === 'other' && myDaws().length) daw += ` - you use ${dawName(myDaws()[0])}`;
  let genre = (Array.isArray(door.genres) ? door.genres : []).map((g) => genreName(slugOf(g))).join(', ');
  if (door.genre_match === 'near') genre += ' - neighbouring';
  else if (door.genre_match === 'none') genre += ' - different from yours';
  const common = (Array.isArray(door.common_languages) ? door.common_languages : []).map(languageName).join(', ');
  const bpm = [door.bpm, door.key].filter((x) => x != null && x !== '').join(' · ');
  return [['In common', common], ['DAW', daw], ['Genre', genre], ['BPM', bpm], ['Time', gmtText(door.utc_offset)]];
}

function doorRow(door) {
  const m = door.member || {};
  const id = String(door.id);
  const first = firstName(m);
  const mine = od.myKnock && String(od.myKnock.door) === id;
  const seeking = (Array.isArray(door.seeking) ? door.seeking : []).map((s) => roleName(slugOf(s))).join(', ');
  const mode = door.mode ? D.modeLabel(door.mode, od.choices) : '';
  let actions;
  if (od.skipAsk === id) {
    actions = `<p class="t-body od-skip-q" role="alert">Skip ${esc(first)} for good? You won't see each other here again.</p>` +
      `<button type="button" class="btn sm" data-od="skip-cancel" data-v="${esc(id)}" data-f="sc-${esc(id)}">Cancel</button>` +
      `<button type="button" class="btn sm stop" data-od="skip-yes" data-v="${esc(id)}" data-f="sy-${esc(id)}">Skip</button>`;
  } else {
    const busy = od.myKnock && !mine;
    actions = (mine
      ? `<span class="t-cap od-waiting"><span class="dot warn" aria-hidden="true"></span>Waiting for ${esc(first)}</span>` +
        `<button type="button" class="btn sm" data-od="withdraw" data-v="${esc(id)}" data-f="wd-${esc(id)}">Withdraw</button>`
      : `<button type="button" class="btn sm primary" data-od="knock" data-v="${esc(id)}" data-f="kn-${esc(id)}"` +
        `${busy ? ' disabled title="You can wait at one door at a time"' : ''}>Knock</button>`) +
      `<button type="button" class="btn sm ghost" data-od="skip" data-v="${esc(id)}" data-f="sk-${esc(id)}" title="Never see each other in Open Door again">Skip</button>` +
      `<button type="button" class="btn sm ghost" data-od="report-door" data-v="${esc(id)}" data-f="rp-${esc(id)}">Report</button>`;
  }
  return `<li class="od-door${fading.has(id) ? ' od-fade' : ''}" data-door="${esc(id)}">${memberAv(m)}<div class="od-door-c">` +
    `<div class="od-who"><b>${esc(m.name || m.handle || '')}</b> <span class="t-cap">@${esc(m.handle || '')}</span>` +
    `${m.verified ? ` <span class="od-verified">${app.icon('check')}Verified</span>` : ''}</div>` +
    `<div class="od-ask">${esc(askText(roleName(door.my_role) || '', seeking, mode))}</div>` +
    (door.note ? `<q class="od-note">${esc(door.note)}</q>` : '') +
    `<dl class="od-facts">${doorFacts(door).map(([k, v]) => `<dt>${k}</dt><dd>${esc(v)}</dd>`).join('')}</dl>` +
    `<div class="od-door-a">${actions}</div></div></li>`;
}

function doorsList() {
  const groups = doorGroups();
  const shown = revealedTiers();
  od.shownTiers = shown.length;
  const tiers = D.TIERS.filter((t) => shown.indexOf(t.id) >= 0 && groups.get(t.id).length);
  let html = `<p class="t-h3 od-total" role="status">${od.total === 0 ? 'No doors fit you right now'
    : od.total === 1 ? '1 door open now' : `${od.total} doors open now`}</p>`;
  if (od.doorsError) html += `<p class="od-error" role="alert">${esc(od.doorsError)}</p>`;
  if (tiers.length && od.readyWaiting > 0) {
    html += `<p class="t-body od-hint">${esc(waitingSentence(od.readyWaiting))} ` +
      '<button type="button" class="btn text" data-od="press-ready" data-f="dl-ready">Press Ready</button></p>';
  }
  let prev = null;
  for (const t of tiers) {
    const list = groups.get(t.id);
    const counted = Number(od.tiers[t.id]);
    const n = Number.isFinite(counted) && counted >= list.length ? counted : list.length;
    if (prev) html += `<p class="t-cap od-between">That's every ${esc(prev.between)}. Wider: ${esc(t.between)}</p>`;
    html += `<section class="od-group"><h3 class="t-h3">${esc(t.heading)} <span class="num t-cap">${n}</span></h3>` +
      `<p class="t-cap">${esc(t.sub)}</p><ul class="od-doors">${list.map(doorRow).join('')}</ul></section>`;
    prev = t;
  }
  const next = tiers.length ? D.TIERS.find((t) => shown.indexOf(t.id) < 0 && groups.get(t.id).length) : null;
  if (next) html += `<p class="t-cap od-widen" id="od-widen">Widening the search: ${esc(next.widening)}</p>`;
  if (!tiers.length && !od.doorsError) html += emptyDoors();
  return html;
}

function emptyDoors() {
  const lines = [];
  const buttons = [];
  if (od.readyWaiting > 0) {
    lines.push(waitingSentence(od.readyWaiting));
    buttons.push('<button type="button" class="btn primary" data-od="press-ready" data-f="de-ready">Press Ready</button>');
  }
  if (od.relax.length) {
    lines.push(`Open doors fit you if you widen your search: ${od.relax.map((r) => RELAX[r].word).join(', ')}.`);
    for (const r of od.relax.filter((x) => RELAX[x].apply)) {
      const word = RELAX[r].word;
      buttons.push(`<button type="button" class="btn" data-od="relax" data-v="${r}" data-f="rx-${r}">${esc(word[0].toUpperCase() + word.slice(1))}</button>`);
    }
  }
  if (!lines.length) {
    lines.push('No open doors fit you right now. Open your own door or press Ready - people who fit you are told you are there.');
    buttons.push('<button type="button" class="btn primary" data-od="empty-open" data-f="de-open">Open my door</button>',
      '<button type="button" class="btn" data-od="tab" data-v="ready" data-f="de-ready-tab">Ready</button>');
  }
  return `<div class="od-empty">${lines.map((l) => `<p class="t-body">${esc(l)}</p>`).join('')}` +
    `<div class="od-actions">${buttons.join('')}</div></div>`;
}

function searchColumn() {
  const s = od.search;
  const roles = allRoles();
  let html = '<h3 class="t-h3">Search</h3>';
  html += row('Role I want', chips(roles.map((r) => [r, roleName(r)]), s.seeking, 's-role', 'sr') +
    `<button type="button" class="btn sm ghost" data-od="s-role-any" aria-pressed="${!s.seeking.length}" data-f="sr-any">Any</button>`, '');
  html += row('Languages', `<p class="t-cap">${esc(names(myLanguages(), languageName))}</p>` +
    seg([['1', 'Any is fine'], ['0', 'Only these']], s.anyLanguage ? '1' : '0', 's-any-lang', 'sal', 'Languages'), '');
  html += row('DAW', `<p class="t-cap">${esc(names(myDaws(), dawName))}</p>` +
    seg([['1', 'Same only'], ['0', 'Any is fine']], s.sameDaw ? '1' : '0', 's-same-daw', 'ssd', 'DAW'), '');
  const pickGenres = allGenres().filter((g) => s.genres.indexOf(g) < 0).map((g) => [g, genreName(g)]);
  html += row('Genre', chips(s.genres.map((g) => [g, genreName(g)]), s.genres, 's-genre', 'sg') +
    (s.genres.length < 3 ? addSelect(pickGenres, 's-genre-add', 'sg-add', 'Add a genre') : '') +
    (s.genres.length ? seg([['1', 'Only these'], ['0', 'Near is fine']], s.onlyGenres ? '1' : '0', 's-only-genres', 'sog', 'Genre') : ''), '');
  html += row('Mode', seg([['', 'Any mode']].concat(modeChoices().map((m) => [m, D.modeLabel(m, od.choices)])),
    D.isMode(s.mode) ? D.modeSlug(s.mode) : '', 's-mode', 'sm', 'Mode'), '');
  html += row('BPM - optional', `<input type="text" class="field sm od-bpm" inputmode="numeric" maxlength="3" placeholder="Any" aria-label="BPM" data-oi="s-bpm" data-oc="s-bpm-go" data-f="s-bpm" value="${esc(s.bpm)}">`, '');
  return `${html}<p class="t-cap">You can wait on one door at a time. A knock waits 5 minutes.</p>`;
}

export function doorsScreen() {
  return { main: `<h2 class="t-h2">Doors that fit me</h2>${doorsList()}`, side: searchColumn() };
}

// ---- the search column ----

function searchAgain(storeFlags) {
  if (storeFlags) storeSearch();
  renderPane();
  startSearch();
}
paneActions['s-role'] = (el) => {
  od.search.seeking = toggled(od.search.seeking, el.dataset.v, 10);
  searchAgain(false);
};
paneActions['s-role-any'] = () => {
  od.search.seeking = [];
  searchAgain(false);
};
paneActions['s-any-lang'] = (el) => {
  od.search.anyLanguage = el.dataset.v === '1';
  searchAgain(true);
};
paneActions['s-same-daw'] = (el) => {
  od.search.sameDaw = el.dataset.v === '1';
  searchAgain(true);
};
paneActions['s-genre'] = (el) => {
  od.search.genres = toggled(od.search.genres, el.dataset.v, 3);
  searchAgain(false);
};
paneChanges['s-genre-add'] = (el) => {
  if (el.value) od.search.genres = toggled(od.search.genres, el.value, 3);
  searchAgain(false);
};
paneActions['s-only-genres'] = (el) => {
  od.search.onlyGenres = el.dataset.v === '1';
  searchAgain(true);
};
paneActions['s-mode'] = (el) => {
  od.search.mode = el.dataset.v;
  searchAgain(false);
};
paneInputs['s-bpm'] = (el) => {
  const digits = D.bpmDigits(el.value);
  if (el.value !== digits) el.value = digits;
  od.search.bpm = digits;
};
paneChanges['s-bpm-go'] = () => searchAgain(false);
paneActions.relax = (el) => {
  const r = RELAX[el.dataset.v];
  if (!r || !r.apply) return;
  r.apply(od.search);
  searchAgain(true);
};
paneActions['empty-open'] = () => {
  od.tab = 'door';
  od.sub = 'form';
  stopSearch();
  renderPane();
};
// The search becomes the Ready card, and Ready is pressed.
paneActions['press-ready'] = () => {
  const f = ensureForm();
  if (od.search.seeking.length) f.seeking = od.search.seeking.slice(0, 3);
  f.anyLanguage = od.search.anyLanguage;
  if (!f.anyLanguage && !f.languages.length) f.languages = myLanguages().slice(0, 5);
  selectTab('ready');
  void pressReady();
};

// ---- knocking ----

const doorById = (id) => od.doors.find((d) => String(d.id) === String(id));

export function dropDoorRow(id) {
  const key = String(id);
  fading.add(key);
  renderPane();
  setTimeout(() => {
    fading.delete(key);
    od.doors = od.doors.filter((d) => String(d.id) !== key);
    renderPane();
  }, FADE_MS);
}

paneActions.knock = (el) => {
  const id = el.dataset.v;
  const door = doorById(id);
  if (!door || od.myKnock) return;
  doorOp('knock', { id: door.id }).then((a) => {
    if ((a.status === 200 || a.status === 201) && a.body.knock && typeof a.body.knock === 'object') {
      od.myKnock = a.body.knock;
      scheduleMyKnock();
      app.toast('info', 'You knocked', 'It waits 5 minutes for an answer. You can keep browsing.');
    } else {
      app.toast('info', doorWords(a));
      if (a.body.error === 'no_such_door') dropDoorRow(id);
    }
    renderPane();
  }, (error) => app.toast('bad', "The knock didn't go out", app.nice(error)));
};

export function dropMyKnock() {
  od.myKnock = null;
  clearTimeout(myKnockTimer);
  myKnockTimer = 0;
}

function scheduleMyKnock() {
  clearTimeout(myKnockTimer);
  myKnockTimer = od.myKnock ? setTimeout(pollMyKnock, MY_KNOCK_EVERY_MS) : 0;
}

function pollMyKnock() {
  myKnockTimer = 0;
  const asked = od.myKnock;
  if (!asked) return;
  doorOp('my_knock').then((a) => {
    if (od.myKnock !== asked) return;
    if (a.status === 200) {
      const k = a.body.knock;
      // Over: timed out, closed, or someone else came in. Nothing is said.
      if (!k || typeof k !== 'object') {
        dropMyKnock();
        renderPane();
        return;
      }
      if (k.state === 'accepted' && k.session && typeof k.session === 'object') {
        dropMyKnock();
        dropDoor();
        enterRoom(k.session);
        return;
      }
      od.myKnock = k;
      renderPane();
    }
    scheduleMyKnock();
  }, () => {
    if (od.myKnock === asked) scheduleMyKnock();
  });
}

paneActions.withdraw = (el) => {
  dropMyKnock();
  renderPane();
  doorOp('knock_withdraw', { id: doorById(el.dataset.v) ? doorById(el.dataset.v).id : el.dataset.v }).catch(() => { /* a knock left on the service runs out after 5 minutes */ });
};

// ---- skipping and reporting ----

function focusIn(selector) {
  const el = /** @type {HTMLElement | null} */ (document.querySelector(`#od-pane ${selector}`));
  if (el) el.focus({ preventScroll: true });
}

paneActions.skip = (el) => {
  od.skipAsk = el.dataset.v;
  renderPane();
  focusIn('[data-od="skip-cancel"]');
};

export function cancelSkip() {
  const id = od.skipAsk;
  od.skipAsk = '';
  renderPane();
  focusIn(`[data-od="skip"][data-v="${CSS.escape(id)}"]`);
}
paneActions['skip-cancel'] = () => cancelSkip();
paneActions['skip-yes'] = (el) => {
  const door = doorById(el.dataset.v);
  od.skipAsk = '';
  renderPane();
  if (!door) return;
  doorOp('door_skip', { id: door.id }).then((a) => {
    if (a.status !== 200 && a.body.error !== 'no_such_door') app.toast('info', doorWords(a));
    else dropDoorRow(door.id);
  }, (error) => app.toast('bad', 'Not skipped', app.nice(error)));
};
paneActions['report-door'] = (el) => {
  const door = doorById(el.dataset.v);
  if (door && doorHooks.report) doorHooks.report('door', door);
};
