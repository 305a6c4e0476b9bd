// The lobby with the Open Door pane against the program double: a member
// with an Open Door profile, the door_api operations scripted per test,
// and spies for the chime (an AudioContext stand-in) and the window's
// visibility.
import { advance, openApp, settle, SIGNED_IN } from './app_page.mjs';

export const CHOICES = {
  languages: [{ code: 'en', name: 'English' }, { code: 'de', name: 'German' }, { code: 'fr', name: 'French' }],
  daws: [{ slug: 'ableton', name: 'Ableton Live' }, { slug: 'logic', name: 'Logic Pro' }],
  roles: [{ slug: 'producer', name: 'Producer' }, { slug: 'vocalist', name: 'Vocalist' },
    { slug: 'guitarist', name: 'Guitarist' }, { slug: 'mixer', name: 'Mix engineer' }],
  genres: [{ slug: 'house', name: 'House' }, { slug: 'techno', name: 'Techno' }, { slug: 'soul', name: 'Soul' },
    { slug: 'pop', name: 'Pop' }],
  modes: ['write', 'mix', 'jam', 'b2b'],
  keys: ['C major', 'A minor'],
};

export const PROFILE = {
  eligibility: { ok: true, needs: [], paused: false },
  rules: { accepted: true, version: 3, url: '' },
  adult_required: true,
  adult: true,
  languages: ['en', 'de'],
  roles: [{ slug: 'producer', name: 'Producer' }, { slug: 'vocalist', name: 'Vocalist' }],
  daws: ['ableton'],
  genres: [{ slug: 'house', name: 'House' }, { slug: 'soul', name: 'Soul' }],
  choices: CHOICES,
};

export const ME = { uid: 7, name: 'Ada Lovelace', handle: 'ada', avatar: '' };

// A member as the service describes the people behind doors and knocks.
export function member(name, extra = {}) {
  return { name, handle: name.split(' ')[0].toLowerCase(), avatar: '', verified: false, stamp_no: null,
    roles: [{ slug: 'vocalist', name: 'Vocalist' }], languages: ['en'], daws: ['logic'], genres: ['soul'], ...extra };
}

const SPIES = `(() => {
  window.__chimes = [];
  class SpyContext {
    constructor() {
      this.currentTime = 5;
      this.destination = {};
      this.closed = false;
      this.notes = [];
      this.gains = [];
      window.__chimes.push(this);
    }
    createOscillator() {
      const o = { type: '', frequency: { value: 0 }, connect() {}, start: (t) => { o.startAt = t; this.notes.push(o); },
        stop: (t) => { o.stopAt = t; } };
      return o;
    }
    createGain() {
      const ramp = [];
      this.gains.push(ramp);
      return { ramp, gain: { setValueAtTime: (v, t) => ramp.push(['set', v, t]),
        exponentialRampToValueAtTime: (v, t) => ramp.push(['exp', v, t]) }, connect() {} };
    }
    close() {
      this.closed = true;
      return Promise.resolve();
    }
  }
  window.AudioContext = SpyContext;
  window.__hidden = false;
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (window.__hidden ? 'hidden' : 'visible') });
})();`;

// Reachable as HVTest: the options of the last join, and a stand-in for
// the camera a join starts when Before you join has it on.
const HOOKS = "joinOptions: () => (joined ? joined.opts : null), " +
  "cameraOn: () => { pjCamera = true; startJoinCamera = () => { window.__hvCamera = (window.__hvCamera || 0) + 1; }; }";

// Opens the lobby signed in, with `door` as the door_api scripts over a
// profile answer and an empty door.
export async function openDoorPage(suite, { door = {}, answers = {}, storage = null } = {}) {
  const opened = await openApp(suite.server, suite.context, {
    hooks: HOOKS,
    init: SPIES,
    storage,
    answers: {
      auth_status: SIGNED_IN,
      list_sessions: { value: { user: ME, sessions: [], invites: [] } },
      open_halvern_url: { value: null },
      notify_user: { value: null },
      join: { value: null },
      ...answers,
    },
    door: { profile: { status: 200, body: PROFILE }, door: { status: 200, body: { door: null, knocks: [] } }, ...door },
  });
  await advance(opened.page, 20);
  return opened;
}

export async function openPane(page) {
  await page.click('#od-nav');
  await settle(page);
  await page.clock.runFor(20);
}

export const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
export const shot = (page, selector = '#od-pane') => page.locator(selector).screenshot({ animations: 'disabled', caret: 'hide' });
