// The lobby in Chromium against the program double: its lists and their
// states as reviewed screens, loading and failing, a new account's clean
// start, card menus by keyboard and pointer, search, join links and the
// return bar. Timers run on page.clock.
import assert from 'node:assert/strict';
import { after, afterEach, before, test } from 'node:test';

import { closeBrowser } from './lib/browser.mjs';
import { ADA, BO, lobbyDouble, openMain, session, sid } from './lib/main_window.mjs';
import { checkChromiumVersion, expectScreen } from './lib/screens.mjs';
import { startServer } from './lib/server.mjs';
import { uiState, until } from './lib/ui_state.mjs';

let server;
let opened = null;
before(async () => {
  server = await startServer();
  await checkChromiumVersion();
});
afterEach(async () => {
  if (opened) {
    const { context, errors } = opened;
    opened = null;
    await context.close();
    assert.deepEqual(errors, [], 'the page threw');
  }
});
after(async () => { await closeBrowser(); await server.close(); });

async function open(double, options) {
  opened = await openMain(server, double, options);
  return opened.page;
}

const NOW = Date.parse('2026-11-10T12:00:00Z');
const SESSIONS = [
  session('Vocal edit', { role: 'musician', owner: BO, members: 1 }),
  session('Night drive', { live: true, members: 3 }),
  session('Mix review', { status: 'upcoming', starts_at: '2026-11-12T18:30:00Z', duration_min: 90 }),
  session('Drum takes', { role: 'musician', owner: BO, status: 'upcoming', starts_at: '2026-11-10T12:08:00Z', duration_min: 60 }),
];
// Nothing starts within 10 minutes: the list reloads only every 30 s.
const FAR = SESSIONS.slice(0, 3);
const FACES = { members: [ADA, BO, { name: 'Cy Twombly', handle: 'cy', uid: 3, avatar: '' }] };

const text = (page, selector) => page.$eval(selector, (e) => e.innerText.replace(/\s+/g, ' ').trim());
const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
const shown = (page, selector) => page.$eval(selector, (e) => !e.closest('[hidden]'));
const shot = (page) => page.screenshot({ animations: 'disabled', caret: 'hide' });
const cardTitles = (page) => texts(page, '#lb-now .lb-card .lb-title');

// One call through the double after everything the page sent before it.
const roundTrip = (page) => page.evaluate(() => HVShell.invoke('app_info').catch(() => null));
// The fake clock moves animation frames and zero-delay timers too.
const tick = (page, ms = 20) => page.clock.runFor(ms);

// Waits in real time until `selector` matches a shown element.
const waitFor = (page, selector) => until(() => page.evaluate((sel) => {
  const el = document.querySelector(sel);
  return Boolean(el && !el.closest('[hidden]'));
}, selector), selector);

// Waits in real time for the lobby with its list (the page's clock stands still).
async function lobbyReady(page) {
  await until(() => page.evaluate(() => !document.getElementById('v-lobby').hidden &&
    Boolean(document.getElementById('lb-empty')) && !document.querySelector('#lb-empty .spinner')), 'the lobby with its list');
}

test('the lobby lists live sessions first, scheduled ones by start, with faces, and looks as reviewed', async () => {
  const double = lobbyDouble({ sessions: SESSIONS }).answer('members', { value: FACES });
  const page = await open(double);
  await lobbyReady(page);
  await waitFor(page, '.lb-faces');
  assert.deepEqual(await cardTitles(page), ['Night drive', 'Vocal edit']);
  assert.equal(await text(page, '#lb-now-h'), 'Live now');
  assert.deepEqual(await texts(page, '#lb-now .lb-sub'), ['You are hosting · Owner · 3 people',
    'Bo Diddley hosts · not started · Musician · 1 person']);
  assert.equal(await text(page, '.lb-faces .t-cap'), 'Ada, Bo and Cy are in');
  // Faces only for live sessions or those with more than one member.
  assert.deepEqual(double.callsOf('members').map((c) => c.args), [{ sid: sid('Night drive') }]);
  assert.deepEqual(await texts(page, '#lb-up .lb-row-text .t-cap'), ['12:08 · Bo Diddley hosts · 1 h', '18:30 · You host · 1 h 30 min']);
  // Drum takes starts in 8 minutes: a Join button; Mix review is days away.
  assert.deepEqual(await page.$$eval('#lb-up .lb-row', (rows) => rows.map((r) => r.querySelector('button, .pill').textContent)),
    ['Join', 'You host']);
  assert.equal(await page.getAttribute('#lb-up .lb-row:last-child .lb-date', 'aria-label'), 'Thu 12 Nov at 18:30');
  assert.equal(await text(page, '#lb-up-n'), '2');
  assert.equal(await page.getAttribute('#btn-acct', 'aria-label'), 'Ada Lovelace (@ada)');
  assert.equal(await page.evaluate(() => localStorage.getItem('hv.user.name')), 'Ada Lovelace');
  assert.deepEqual(await texts(page, '#lb-pc-rows li'), ['Screen and control ready', 'Plugin 0.4.12']);
  assert.equal(await text(page, '#lb-pc-ver'), 'Version 0.1.100');
  await expectScreen('lobby-inbox', await shot(page));
});

test('headings, sections and the empty line follow the navigation and the search', async () => {
  const cases = [
    { name: 'no live session', sessions: [SESSIONS[0]], nav: 'inbox', q: '', heading: 'Your sessions', sections: [true, false, false], empty: null },
    { name: 'nothing at all', sessions: [], nav: 'inbox', q: '', sections: [false, false, false],
      empty: 'No sessions yet. Start one with New session, then invite your contacts.' },
    { name: 'upcoming only', sessions: SESSIONS, nav: 'upcoming', q: '', sections: [false, true, false], empty: null },
    { name: 'nothing scheduled', sessions: [SESSIONS[0]], nav: 'upcoming', q: '', sections: [false, false, false],
      empty: 'No sessions scheduled. Schedule one with New session.' },
    { name: 'no past yet', sessions: SESSIONS, nav: 'past', q: '', sections: [false, false, true], empty: 'Sessions you join show up here.' },
    { name: 'search by owner', sessions: SESSIONS, nav: 'inbox', q: 'DIDD', sections: [true, true, false], empty: null, titles: ['Vocal edit'] },
    { name: 'search finds nothing', sessions: SESSIONS, nav: 'inbox', q: 'zzz', sections: [false, false, false], empty: 'Nothing matches zzz.' },
    // A start that does not parse is not scheduled: it is listed under Now.
    { name: 'unparsable start', sessions: [session('Someday', { status: 'upcoming', starts_at: 'soon' })], nav: 'inbox', q: '',
      sections: [true, false, false], empty: null, titles: ['Someday'] },
  ];
  for (const c of cases) {
    const page = await open(lobbyDouble({ sessions: c.sessions }));
    await lobbyReady(page);
    await page.click(`[data-nav="${c.nav}"]`);
    if (c.q) await page.fill('#lb-q', c.q);
    const got = await page.evaluate(() => ['#lb-now-sec', '#lb-up-sec', '#lb-past-sec'].map((s) => !document.querySelector(s).hidden));
    assert.deepEqual(got, c.sections, c.name);
    const empty = await page.$eval('#lb-empty', (e) => (e.hidden ? null : e.textContent.replace(/\s+/g, ' ').trim()));
    assert.equal(empty, c.empty, c.name);
    if (c.heading) assert.equal(await text(page, '#lb-now-h'), c.heading, c.name);
    if (c.titles) assert.deepEqual(await cardTitles(page), c.titles, c.name);
    assert.equal(await page.getAttribute(`[data-nav="${c.nav}"]`, 'aria-current'), 'page', c.name);
    if (c.name === 'nothing at all') await expectScreen('lobby-empty', await shot(page));
    await opened.context.close();
    assert.deepEqual(opened.errors, [], c.name);
    opened = null;
  }
});

test('a list answering after 25 s shows a spinner until then, and its answer is kept', async () => {
  let release;
  const double = lobbyDouble({ sessions: FAR })
    .answer('list_sessions', { wait: new Promise((r) => { release = r; }), value: { user: ADA, sessions: FAR, invites: [] } });
  const page = await open(double);
  await waitFor(page, '#lb-empty .spinner');
  assert.equal(await text(page, '#lb-empty .sr-only'), 'Loading sessions');
  await page.clock.runFor(25000);
  assert.equal(double.callsOf('list_sessions').length, 1);
  assert.equal(await shown(page, '#lb-empty .spinner'), true);
  release();
  await lobbyReady(page);
  assert.deepEqual(await cardTitles(page), ['Night drive', 'Vocal edit']);
  // The 30 s refresh is quiet: no spinner over a list that is there.
  double.answer('list_sessions', { wait: new Promise(() => {}) });
  await page.clock.runFor(5000);
  await until(() => double.callsOf('list_sessions').length === 2, 'the 30 s refresh');
  assert.equal(await page.$('#lb-empty .spinner'), null);
});

test('a failing list: signed out goes to sign-in, a quiet failure keeps the list, else "Can\'t reach" with a retry', async () => {
  const signedOut = await open(lobbyDouble().answer('list_sessions', { error: 'signed_out' }));
  await waitFor(signedOut, '#v-signin');
  assert.equal(await signedOut.$eval('#v-lobby', (e) => e.hidden), true);
  await opened.context.close();
  opened = null;

  let answer = { error: 'List sessions is not answering - please try again' };
  const double = lobbyDouble().answer('list_sessions', () => answer);
  const page = await open(double);
  await waitFor(page, '#lb-retry');
  assert.match(await text(page, '#lb-empty'), /^Can't reach [a-z0-9.-]+ List sessions is not answering - please try again Try again$/);
  answer = { value: { user: ADA, sessions: FAR, invites: [] } };
  await page.keyboard.press('Tab');
  await page.focus('#lb-retry');
  await page.keyboard.press('Enter');
  await lobbyReady(page);
  assert.deepEqual(await cardTitles(page), ['Night drive', 'Vocal edit']);
  answer = { error: 'offline' };
  await page.clock.runFor(30000);
  await until(() => double.callsOf('list_sessions').length === 3, 'the quiet refresh');
  await roundTrip(page);
  assert.deepEqual(await cardTitles(page), ['Night drive', 'Vocal edit']);
});
