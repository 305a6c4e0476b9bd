// The card: the form for my door (and for Ready), its preview as others see
// it, and opening, saving and closing my door.

import { D, app, doorHooks, doorOp, doorWords, esc, od, paneActions, paneChanges, paneInputs, utcOffsetNow } from './10-ops.js';
import { probe, readStored, storeCard } from './30-feature.js';
import { renderPane } from './31-pane.js';
import { addSelect, allGenres, allRoles, chips, dawName, genreName, languageName, modeChoices, myDaws, myLanguages, myRoles, roleName, row, seg, toggled } from './32-kit.js';
import { applyDoor, dropDoor } from './35-my-door.js';
import { dropReady } from './36-ready.js';

const HOURS = ['1', '2', '3', '4', '6', '8'];

// The form, started once from my door or the profile and the stored card
// (kept only once there is a profile to start from).
export function ensureForm() {
  if (od.form) return od.form;
  if (!od.profile) return D.defaultForm(null, null, 0);
  let form = D.defaultForm(od.profile, od.door, od.dawBpm);
  if (!od.door) form = D.formRestore(form, readStored('hv.od.card'), od.profile);
  od.form = form;
  return form;
}

// "GMT+1", "GMT-3:30" for minutes east of UTC.
export function gmtText(minutes) {
  const m = Number(minutes);
  if (!Number.isFinite(m)) return '';
  const abs = Math.abs(Math.round(m));
  const rest = abs % 60;
  return `GMT${m < 0 ? '-' : '+'}${Math.floor(abs / 60)}${rest ? `:${String(rest).padStart(2, '0')}` : ''}`;
}

export const names = (list, nameOf) => list.map(nameOf).filter(Boolean).join(', ');

// "Producer looking for Vocalist · Write"; a part not chosen yet is left out
// ("Producer · Write"), so the line never reads as a sentence cut short.
export function askText(role, seeking, mode) {
  let ask = role;
  if (seeking) ask = role ? `${role} looking for ${seeking}` : `Looking for ${seeking}`;
  return [ask, mode].filter(Boolean).join(' · ');
}

// The card as a door row shows it, for the form's side column.
export function previewCard(form) {
  const f = form;
  const u = app.user();
  const langs = f.anyLanguage ? myLanguages() : f.languages;
  // A fact not filled in yet is left out rather than shown as a dash.
  const facts = [['Speaks', names(langs, languageName)], ['DAW', names(f.daws, dawName) || 'Any'],
    ['Genre', names(f.genres, genreName) || 'Any'], ['BPM', [f.bpm, f.key].filter(Boolean).join(' · ')],
    ['Time', gmtText(f.utc_offset == null ? utcOffsetNow() : f.utc_offset)]].filter(([, v]) => v);
  return `<div class="od-door od-preview">${app.userAv(u)}<div class="od-door-c">` +
    `<div class="od-who"><b>${esc(u.name || '')}</b> <span class="t-cap">@${esc(u.handle || '')}</span></div>` +
    `<div class="od-ask">${esc(askText(roleName(f.my_role), names(f.seeking, roleName), D.modeLabel(f.mode, od.choices)))}</div>` +
    (f.note ? `<q class="od-note">${esc(f.note)}</q>` : '') +
    `<dl class="od-facts">${facts.map(([k, v]) => `<dt>${k}</dt><dd>${esc(v)}</dd>`).join('')}</dl></div></div>`;
}

export function formScreen() {
  const f = ensureForm();
  const forReady = od.readyEdit;
  const heading = forReady ? 'Your card for Ready' : od.door ? 'Edit your card' : 'Open your door';
  const lead = forReady ? 'Ready connects you with someone this card fits, both ways. Nobody sees it before you are connected.'
    : 'People this fits will see your card and can knock. You choose who comes in.';
  const roles = myRoles();
  let card = row('I am', `<select class="field sm" data-oc="f-role" data-f="f-role" aria-label="I am">${roles.map((r) =>
    `<option value="${esc(r)}"${r === f.my_role ? ' selected' : ''}>${esc(roleName(r))}</option>`).join('')}</select>`, '');
  card += row('Looking for', chips(allRoles().map((r) => [r, roleName(r)]), f.seeking, 'f-seek', 'fs'), 'Up to 3.');
  card += row('Mode', seg(modeChoices().map((m) => [m, D.modeLabel(m, od.choices)]), D.modeSlug(f.mode), 'f-mode', 'fm', 'Mode'), '');
  const pickGenres = allGenres().filter((g) => f.genres.indexOf(g) < 0).map((g) => [g, genreName(g)]);
  card += row('Genre', chips(f.genres.map((g) => [g, genreName(g)]), f.genres, 'f-genre', 'fg') +
    (f.genres.length < 3 ? addSelect(pickGenres, 'f-genre-add', 'fg-add', 'Add a genre') : '') +
    seg([['1', 'Only these'], ['0', 'Any genre is fine']], f.onlyGenres ? '1' : '0', 'f-only-genres', 'fog', 'Genre'), '');
  const langHelp = f.anyLanguage
    ? `People who share a language with you come first. Others see that you speak ${names(myLanguages(), languageName)}.`
    : od.keptLanguage ? 'Keep at least one language, or choose Any language is fine.'
      : 'Only people who speak one of these see your card.';
  card += row('Languages', seg([['1', 'Any language is fine'], ['0', 'Only these languages']], f.anyLanguage ? '1' : '0',
    'f-any-lang', 'fal', 'Languages') +
    (f.anyLanguage ? '' : chips(myLanguages().map((c) => [c, languageName(c)]), f.languages, 'f-lang', 'fl')), langHelp);
  const daws = myDaws();
  card += daws.length
    ? row('DAW', chips(daws.map((d) => [d, dawName(d)]), f.daws, 'f-daw', 'fd') +
      seg([['0', 'Any DAW is fine'], ['1', 'Only these DAWs']], f.sameDaw ? '1' : '0', 'f-same-daw', 'fsd', 'DAW'),
    f.sameDaw && !f.daws.length ? 'Tick a DAW to keep only these.' : '')
    : row('DAW', '<p>None on your profile - any DAW is fine</p>', '');
  const keys = Array.isArray(od.choices && od.choices.keys) ? od.choices.keys.filter((k) => typeof k === 'string') : [];
  card += row('BPM and key', '<div class="od-inline">' +
    `<input type="text" class="field sm od-bpm" inputmode="numeric" maxlength="3" placeholder="BPM" aria-label="BPM" data-oi="f-bpm" data-f="f-bpm" value="${esc(f.bpm)}">` +
    `<select class="field sm" data-oc="f-key" data-f="f-key" aria-label="Key"><option value="">No key</option>${keys.map((k) =>
      `<option value="${esc(k)}"${k === f.key ? ' selected' : ''}>${esc(k)}</option>`).join('')}</select></div>`,
  `Optional.${od.dawBpm > 0 ? ' BPM comes from your DAW.' : ''}`);
  card += row('Note', `<input type="text" class="field od-note-in" maxlength="80" placeholder="What you want to make tonight" aria-label="Note" data-oi="f-note" data-f="f-note" value="${esc(f.note)}">` +
    `<p class="t-cap od-help od-split"><span>No links, emails or handles.</span><span class="num" aria-live="polite">${Array.from(f.note).length} / 80</span></p>`, '');
  if (!forReady) {
    card += row('Open for', `<select class="field sm" data-oc="f-hours" data-f="f-hours" aria-label="Open for">${HOURS.map((h) =>
      `<option value="${h}"${h === f.hours ? ' selected' : ''}>${h} ${h === '1' ? 'hour' : 'hours'}</option>`).join('')}</select>`, '');
  }
  const hours = Number(f.hours) || 3;
  const buttons = forReady
    ? '<button type="button" class="btn primary" data-od="f-ready-use" data-f="f-ready-use">Use this card for Ready</button>' +
      '<button type="button" class="btn" data-od="f-ready-cancel" data-f="f-ready-cancel">Cancel</button>'
    : `<button type="button" class="btn primary" data-od="f-open" data-f="f-open"${od.busy ? ' disabled' : ''}>${od.door ? 'Save card' : 'Open my door'}</button>` +
      (od.door ? '<button type="button" class="btn" data-od="f-cancel" data-f="f-cancel">Cancel</button>' : '') +
      `<p class="t-cap">Closes by itself after ${hours} hour${hours === 1 ? '' : 's'}, or if this app is offline for 2 minutes.</p>`;
  const main = `<h2 class="t-h2">${heading}</h2><p class="t-body od-lead">${lead}</p><div class="od-card">${card}</div>` +
    `<p class="od-error" role="alert">${esc(od.formError)}</p><div class="od-actions">${buttons}</div>${receiptLink()}`;
  const side = `<h3 class="t-h3">Your card, as others see it</h3>${previewCard(f)}` +
    '<p class="t-cap">Only people your card fits see it. Your email, location and who you skipped are never shown.</p>';
  return { main, side };
}

export function receiptLink() {
  return doorHooks.receiptLink ? doorHooks.receiptLink() || '' : '';
}

// ---- the form's fields ----

function formChanged() {
  od.formError = '';
  renderPane();
}
paneChanges['f-role'] = (el) => {
  ensureForm().my_role = el.value;
  formChanged();
};
paneActions['f-seek'] = (el) => {
  const f = ensureForm();
  f.seeking = toggled(f.seeking, el.dataset.v, 3);
  formChanged();
};
paneActions['f-mode'] = (el) => {
  ensureForm().mode = el.dataset.v;
  formChanged();
};
paneActions['f-genre'] = (el) => {
  const f = ensureForm();
  f.genres = toggled(f.genres, el.dataset.v, 3);
  formChanged();
};
paneChanges['f-genre-add'] = (el) => {
  const f = ensureForm();
  if (el.value) f.genres = toggled(f.genres, el.value, 3);
  formChanged();
};
paneActions['f-only-genres'] = (el) => {
  ensureForm().onlyGenres = el.dataset.v === '1';
  formChanged();
};
paneActions['f-any-lang'] = (el) => {
  const f = ensureForm();
  f.anyLanguage = el.dataset.v === '1';
  if (!f.anyLanguage && !f.languages.length) f.languages = myLanguages().slice(0, 5);
  od.keptLanguage = false;
  formChanged();
};
// The last language stays: a card without one would fit nobody.
paneActions['f-lang'] = (el) => {
  const f = ensureForm();
  const v = el.dataset.v;
  od.keptLanguage = f.languages.length === 1 && f.languages[0] === v;
  if (!od.keptLanguage) f.languages = toggled(f.languages, v, 5);
  formChanged();
};
paneActions['f-daw'] = (el) => {
  const f = ensureForm();
  f.daws = toggled(f.daws, el.dataset.v, 5);
  formChanged();
};
paneActions['f-same-daw'] = (el) => {
  ensureForm().sameDaw = el.dataset.v === '1';
  formChanged();
};
paneInputs['f-bpm'] = (el) => {
  const digits = D.bpmDigits(el.value);
  if (el.value !== digits) el.value = digits;
  ensureForm().bpm = digits;
  formChanged();
};
paneChanges['f-key'] = (el) => {
  ensureForm().key = el.value;
  formChanged();
};
paneInputs['f-note'] = (el) => {
  ensureForm().note = el.value;
  formChanged();
};
paneChanges['f-hours'] = (el) => {
  ensureForm().hours = el.value;
  formChanged();
};

// ---- my door ----

paneActions['f-open'] = () => openMyDoor();
paneActions['f-cancel'] = () => {
  od.sub = '';
  od.form = null;
  od.formError = '';
  renderPane();
};
paneActions['f-ready-use'] = () => {
  const f = ensureForm();
  f.utc_offset = utcOffsetNow();
  od.formError = D.cardProblem(f);
  if (!od.formError) {
    od.readyEdit = false;
    od.sub = '';
    od.tab = 'ready';
  }
  renderPane();
};
paneActions['f-ready-cancel'] = () => {
  od.readyEdit = false;
  od.sub = '';
  od.tab = 'ready';
  od.formError = '';
  renderPane();
};

function openMyDoor() {
  const f = ensureForm();
  f.utc_offset = utcOffsetNow();
  const problem = D.cardProblem(f);
  if (problem) {
    od.formError = problem;
    renderPane();
    return Promise.resolve();
  }
  od.busy = true;
  od.formError = '';
  storeCard();
  renderPane();
  return doorOp('door_open', D.cardBody(f)).then((a) => {
    if (a.status === 200 || a.status === 201) {
      od.sub = '';
      od.form = null;
      dropReady();
      applyDoor(a.body.door, a.body.knocks);
      app.toast('info', a.body.opened ? 'Your door is open' : 'Your card is updated',
        'People it fits can knock now. Keep Halvern Session running.');
    } else {
      od.formError = doorWords(a);
      if (a.body.error === 'not_eligible') probe(true);
    }
  }, (error) => {
    od.formError = app.nice(error);
  }).finally(() => {
    od.busy = false;
    renderPane();
  });
}

function closeMyDoor() {
  doorOp('door_close').catch(() => { /* the service closes a door 2 minutes after its last heartbeat, and none come now */ });
  dropDoor();
}
paneActions['close-door'] = () => closeMyDoor();
paneActions['edit-card'] = () => {
  od.form = null;
  od.formError = '';
  od.sub = 'form';
  renderPane();
};
