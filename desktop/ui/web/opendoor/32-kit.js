// The small pieces the pane's screens are written with: rows, chips,
// segmented choices, the "Add" selectors and the names of slugs.

import { D, app, esc, od } from './10-ops.js';

function nameIn(items, value, key) {
  for (const x of Array.isArray(items) ? items : []) {
    if (x && typeof x === 'object' && x[key] === value) return x.name || x.label || x.english || value;
  }
  return value;
}
export const choicesOf = (kind) => (od.choices && Array.isArray(od.choices[kind]) ? od.choices[kind] : []);
export const profileList = (kind) => (od.profile && Array.isArray(od.profile[kind]) ? od.profile[kind] : []);
export const slugOf = (x) => (x && typeof x === 'object' ? x.slug : x);

export function languageName(code) {
  return nameIn(choicesOf('languages'), code, 'code');
}
// The names of the DAWs most members use, for a slug the service's choices
// do not carry (a knock or door from someone whose DAW this list predates).
const DAW_NAMES = Object.freeze({
  ableton: 'Ableton Live', logic: 'Logic Pro', 'fl-studio': 'FL Studio', cubase: 'Cubase', 'pro-tools': 'Pro Tools',
  reaper: 'REAPER', bitwig: 'Bitwig Studio', 'studio-one': 'Studio One', reason: 'Reason', garageband: 'GarageBand',
  ardour: 'Ardour', nuendo: 'Nuendo', renoise: 'Renoise', lmms: 'LMMS',
});

// "logic" -> "Logic Pro"; an unknown "some-daw" -> "Some Daw", never the bare slug.
export function dawName(slug) {
  const known = nameIn(choicesOf('daws'), slug, 'slug');
  if (known !== slug || typeof slug !== 'string') return known;
  if (Object.hasOwn(DAW_NAMES, slug)) return DAW_NAMES[slug];
  return slug.split('-').filter(Boolean).map((w) => w[0].toUpperCase() + w.slice(1)).join(' ');
}
export function roleName(slug) {
  const own = nameIn(profileList('roles'), slug, 'slug');
  return own !== slug ? own : nameIn(choicesOf('roles'), slug, 'slug');
}
export function genreName(slug) {
  const known = nameIn(choicesOf('genres'), slug, 'slug');
  return known !== slug ? known : nameIn(profileList('genres'), slug, 'slug');
}
export const myRoles = () => profileList('roles').map(slugOf).filter(Boolean);
export const myLanguages = () => profileList('languages').filter((c) => typeof c === 'string');
export const myDaws = () => profileList('daws').map(slugOf).filter(Boolean);
export const allRoles = () => (choicesOf('roles').length ? choicesOf('roles') : profileList('roles')).map(slugOf).filter(Boolean);
export const allGenres = () => choicesOf('genres').map(slugOf).filter(Boolean);
export const modeChoices = () => D.MODES.map((m) => m.slug);

// A labelled row of a card; `help` is plain text.
export function row(label, inner, help) {
  return `<div class="od-row"><div class="od-row-l">${esc(label)}</div><div class="od-row-c">${inner}` +
    `${help ? `<p class="t-cap od-help">${esc(help)}</p>` : ''}</div></div>`;
}

// Toggle chips: items [value, label]; `action` gets data-v.
export function chips(items, chosen, action, key) {
  return `<div class="od-chips">${items.map(([value, label]) => {
    const on = chosen.indexOf(value) >= 0;
    return `<button type="button" class="od-chip" aria-pressed="${on}" data-od="${action}" data-v="${esc(value)}"` +
      ` data-f="${key}-${esc(value)}">${esc(label)}</button>`;
  }).join('')}</div>`;
}

// A segmented choice: items [value, label].
export function seg(items, value, action, key, label) {
  return `<div class="seg od-seg" role="group" aria-label="${esc(label)}">${items.map(([v, text]) => {
    const on = v === value;
    return `<button type="button" aria-pressed="${on}" data-od="${action}" data-v="${esc(v)}" data-f="${key}-${esc(v)}">` +
      `${esc(text)}</button>`;
  }).join('')}</div>`;
}

// An "Add" selector of the items not chosen yet.
export function addSelect(items, action, key, label) {
  return `<select class="field sm od-add" data-oc="${action}" data-f="${key}" aria-label="${esc(label)}">` +
    `<option value="">Add</option>${items.map(([v, text]) => `<option value="${esc(v)}">${esc(text)}</option>`).join('')}</select>`;
}

export function toggled(list, value, max) {
  const at = list.indexOf(value);
  if (at >= 0) return list.filter((x) => x !== value);
  return list.length < max ? list.concat([value]) : list;
}

// An avatar for a member record of the service.
export function memberAv(member, classes) {
  const m = member || {};
  return app.avHtml(m.name || m.handle || '', m.avatar, classes);
}
