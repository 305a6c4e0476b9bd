// What every Open Door screen shares: `doorOp`, the one way to a service
// operation; `od`, the feature's one state object; `doorHooks`, where the
// room, report and receipt screens plug into the pane; the pane's action
// tables; and the small text helpers the screens write with.

import { dateText, dayTimeText, isoMs } from '../app/dates.js';

export const app = window.HVApp;
// The pure rules, with the service's dates in the style of the whole program.
const DOOR_DATES = { dateTime: (t) => dayTimeText(isoMs(t)), date: (t) => dateText(isoMs(t)) };
export const D = Object.freeze({ ...window.HVDoor, words: (status, body) => window.HVDoor.words(status, body, DOOR_DATES) });
export const SITE = D.SITE;
export const SITE_BASE = `https://${SITE}`;

// Calls the service operation `op`. Resolves {status, body} for every HTTP
// status (body is always an object); rejects only when no answer came
// (network, signed out), with the error to show through `app.nice`. A
// sign-in the service no longer takes is already forgotten by the core, so
// the page goes to sign-in as well.
export function doorOp(op, args) {
  return app.invoke('door_api', { op, args: args || {} }).then((answer) => {
    const a = answer && typeof answer === 'object' ? answer : {};
    const status = Number.isFinite(Number(a.status)) ? Number(a.status) : 0;
    const body = a.body && typeof a.body === 'object' && !Array.isArray(a.body) ? a.body : {};
    return { status, body };
  }, (error) => {
    if (app.errorAction(error) === 'sign_in') app.show('signin');
    throw error;
  });
}

// The sentence for an answer that was not what the screen wanted.
export function doorWords(answer) {
  return D.words(answer.status, answer.body);
}

export function defaultSearch() {
  return { seeking: [], anyLanguage: true, sameDaw: false, genres: [], onlyGenres: false, mode: '', bpm: '' };
}

// The state of the feature for the page's lifetime.
export const od = {
  on: false,
  checkedAt: 0,          // page time of the last probe, 0 before the first
  profile: null,
  choices: null,
  door: null,            // my door, only while its state is "open"
  knocks: [],            // knocks waiting at my door
  tab: 'door',           // "ready", "door" or "doors"
  sub: '',               // "", "form" or "receipt"
  paneOpen: false,
  ready: null,           // the last Ready answer's `ready`
  readyError: '',
  readyAt: 0,            // when Ready was pressed
  readyBusy: false,
  doors: [],
  tiers: {},
  total: 0,
  relax: [],
  readyWaiting: 0,
  doorsError: '',
  searchAt: 0,           // when the doors search started
  shownTiers: 0,         // how many tiers the doors screen showed last
  myKnock: null,         // {id, door, state}
  ticks: { adult: false, rules: false },
  enterLanguages: [],
  enterDaws: [],
  enterError: '',
  enterBusy: false,
  form: null,
  formError: '',
  busy: false,
  search: defaultSearch(),
  searchRead: false,     // the stored search settings were read
  keptLanguage: false,   // the last card language chip was kept
  skipAsk: '',           // the door id awaiting a skip confirmation
  shownKnock: '',        // the knock id the dialog shows
  readyEdit: false,      // the form is being edited for Ready
  dawBpm: 0,             // the last positive bpm of a session's DAW transport
};

// Set by the room, report and receipt screens; each is optional.
//   receipt() -> markup of the receipt sub-screen (sid in od.receiptSid)
//   receiptSide() -> markup of its side column
//   receiptLink() -> markup of the link to the last receipt, or ""
//   report(kind, item) opens the report sheet; kind "door" or "knock"
//   entered(row) is told after a room is entered from the pane
export const doorHooks = { receipt: null, receiptSide: null, receiptLink: null, report: null, entered: null };

// The pane's listeners (31-pane.js) run these, name -> fn(element, event):
// data-od on a click, data-oi on input, data-oc on change. Each screen's part
// fills them as it loads, so they live here, ahead of every part.
export const paneActions = {};
export const paneInputs = {};
export const paneChanges = {};

export const esc = (v) => app.esc(v == null ? '' : String(v));
export const firstName = (member) => String((member && (member.name || member.handle)) || 'them').trim().split(/\s+/)[0];

// Minutes east of UTC, from the device clock.
export function utcOffsetNow() {
  return -new Date().getTimezoneOffset();
}

// "m:ss" of a span in ms, never below 0.
export function clockText(ms) {
  const s = Math.max(0, Math.floor(ms / 1000)) || 0;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
