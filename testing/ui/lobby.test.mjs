// The lobby in Chromium against the program double: its lists and their
// states as reviewed screens, loading and failing, a new account's clean
// start, card menus by keyboard and pointer, search, join links and the
// return bar. Timers run on page.clock.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { ADA, BO, lobbyDouble, lobbyListsFilled, mainWindowTests, session, sid } from './lib/main_window.mjs';
import { expectScreen } from './lib/screens.mjs';
import { uiState, until } from './lib/ui_state.mjs';

const suite = mainWindowTests();

const open = (double, options) => suite.open(double, options);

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
  // The account button stands midway between the brand line and the window
  // buttons, not against either.
  const bar = await page.evaluate(() => Object.fromEntries(['#v-lobby .titlebar > .logo', '#btn-acct', '#v-lobby .captions']
    .map((sel) => { const r = document.querySelector(sel).getBoundingClientRect(); return [sel, { left: r.left, right: r.right }]; })));
  const logoGap = bar['#btn-acct'].left - bar['#v-lobby .titlebar > .logo'].right;
  const captionsGap = bar['#v-lobby .captions'].left - bar['#btn-acct'].right;
  assert.ok(logoGap > 100, `the account button ${logoGap} px from the brand line`);
  assert.ok(Math.abs(logoGap - captionsGap) <= 1, `${logoGap} px to the brand line, ${captionsGap} px to the window buttons`);
  assert.equal(await page.evaluate(() => localStorage.getItem('hv.user.name')), 'Ada Lovelace');
  assert.deepEqual(await texts(page, '#lb-pc-rows li'), ['Screen and control ready', 'Plugin 0.4.12']);
  assert.equal(await text(page, '#lb-pc-ver'), 'Version 0.1.100');
  await lobbyListsFilled(page);
  await expectScreen('lobby-inbox', await shot(page));
});

test('the lobby\'s dates and times are the locale\'s, its 12- or 24-hour clock included', async () => {
  const past = JSON.stringify([{ sid: sid('Old'), title: 'Old take', at: Date.parse('2026-11-03T21:05:00Z'), host: '', mine: true }]);
  const cases = [
    { locale: 'en-GB', up: ['12:08 · Bo Diddley hosts · 1 h', '18:30 · You host · 1 h 30 min'], label: 'Thu 12 Nov at 18:30',
      block: 'THU12', past: 'Tue 3 Nov, 21:05 · You hosted' },
    { locale: 'en-US', up: ['12:08 PM · Bo Diddley hosts · 1 h', '6:30 PM · You host · 1 h 30 min'],
      label: 'Thu, Nov 12 at 6:30 PM', block: 'THU12', past: 'Tue, Nov 3, 9:05 PM · You hosted' },
  ];
  for (const c of cases) {
    const page = await open(lobbyDouble({ sessions: SESSIONS }), { locale: c.locale, storage: { 'hv.a.0a1b2c.past': past } });
    await lobbyReady(page);
    assert.deepEqual(await texts(page, '#lb-up .lb-row-text .t-cap'), c.up, c.locale);
    assert.equal(await page.getAttribute('#lb-up .lb-row:last-child .lb-date', 'aria-label'), c.label, c.locale);
    assert.equal(await text(page, '#lb-up .lb-row:last-child .lb-date').then((t) => t.replace(/\s/g, '')), c.block, c.locale);
    await page.click('[data-nav="past"]');
    await tick(page);
    assert.equal(await text(page, '#lb-past .lb-row-text .t-cap'), c.past, c.locale);
    await suite.close(c.locale);
  }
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
    await suite.close(c.name);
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
  const signedOut = await open(lobbyDouble().answer('list_sessions', { error: 'signed_out', kind: 'signed_out' }));
  await waitFor(signedOut, '#v-signin');
  assert.equal(await signedOut.$eval('#v-lobby', (e) => e.hidden), true);
  await suite.close('signed out');

  let answer = { error: 'List sessions is not answering - please try again', kind: 'not_answering' };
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

test('a new account never sees the last one\'s lists, even when the old answer comes late', async () => {
  let releaseA;
  const listOf = { '0a1b2c': { user: ADA, sessions: [session('Ada only', { live: true })], invites: [] },
    bb: { user: BO, sessions: [session('Bo only', { role: 'musician', owner: BO })], invites: [] } };
  const calls = [];
  const double = lobbyDouble()
    .answer('list_sessions', () => {
      calls.push(calls.length);
      if (calls.length === 1) return { wait: new Promise((r) => { releaseA = r; }), value: listOf['0a1b2c'] };
      return { value: listOf.bb };
    })
    .answer('signout', {})
    .answer('signin_start', { value: { user_code: 'ABCD-EFGH', device_name: 'Studio PC', expires_in: 600, interval: 5 } })
    .answer('signin_poll', { value: { status: 'approved', acct: 'bb' } })
    .answer('signin_cancel', {});
  const page = await open(double, { storage: { 'hv.a.0a1b2c.past': JSON.stringify([{ sid: sid('Old'), title: 'Ada past', at: NOW, host: '', mine: true }]) } });
  await waitFor(page, '#lb-empty .spinner');
  // Signing out by the account menu, by keyboard.
  await page.focus('#btn-acct');
  await page.keyboard.press('Enter');
  await waitFor(page, '#acct-menu');
  assert.deepEqual(await texts(page, '#acct-menu .item'), ['Settings', 'Help', 'Sign out']);
  assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'Settings');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'Sign out');
  await page.keyboard.press('Enter');
  await waitFor(page, '#v-signin');
  await page.click('#btn-connect');
  await until(() => double.callsOf('signin_start').length, 'signin_start');
  await until(async () => {
    await page.clock.runFor(1000);
    return !(await page.$eval('#v-lobby', (e) => e.hidden));
  }, 'the approved sign-in');
  await lobbyReady(page);
  assert.deepEqual(await cardTitles(page), ['Bo only']);
  releaseA();
  await until(() => double.callsOf('list_sessions').length === 2, 'both lists asked');
  await roundTrip(page);
  assert.deepEqual(await cardTitles(page), ['Bo only']);
  assert.equal(await page.getAttribute('#btn-acct', 'aria-label'), 'Bo Diddley (@bo)');
  await page.click('[data-nav="past"]');
  assert.equal(await text(page, '#lb-empty'), 'Sessions you join show up here.');
});

test('card menus: keyboard and pointer, hide with undo, end for everyone and its failure', async () => {
  let endAnswer = { error: 'This session has ended.' };
  const double = lobbyDouble({ sessions: FAR }).answer('end_session', () => endAnswer);
  const page = await open(double);
  await lobbyReady(page);
  const card = (name) => `.lb-card[data-sid="${sid(name)}"]`;
  const focused = () => page.evaluate(() => document.activeElement.textContent.trim() || document.activeElement.getAttribute('aria-label'));

  // The owner's menu, opened by keyboard: its first item takes focus; Escape gives focus back.
  await page.focus(`${card('Night drive')} .lb-more`);
  await page.keyboard.press('Enter');
  assert.deepEqual(await texts(page, '.lb-menu .item'), ['Invite people', 'End for everyone']);
  assert.equal(await focused(), 'Invite people');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'End for everyone');
  await page.keyboard.press('Escape');
  await tick(page);
  assert.equal(await page.$('.lb-menu'), null);
  assert.equal(await focused(), 'More for Night drive');
  await expectScreen('lobby-card-menu', await (async () => {
    await page.click(`${card('Night drive')} .lb-more`);
    return shot(page);
  })());
  // Opening another closes the first; a click outside closes it.
  await page.focus(`${card('Vocal edit')} .lb-more`);
  await page.keyboard.press('Enter');
  assert.deepEqual(await texts(page, '.lb-menu .item'), ['Leave and hide']);
  await page.mouse.click(600, 700);
  assert.equal(await page.$('.lb-menu'), null);

  // End for everyone: confirm in place, "Keep it" restores, a failure is told and the button comes back.
  await page.click(`${card('Night drive')} .lb-more`);
  await page.click('.lb-menu .item.danger');
  await tick(page);
  assert.equal(await text(page, `${card('Night drive')} .lb-confirm-text`), 'End Night drive for everyone? Everyone in it is disconnected and it leaves every lobby. This can\'t be undone.');
  assert.equal(await focused(), 'Keep it');
  await expectScreen('lobby-end-confirm', await shot(page));
  await page.keyboard.press('Enter');
  await tick(page);
  assert.equal(await focused(), 'More for Night drive');
  await page.click(`${card('Night drive')} .lb-more`);
  await page.click('.lb-menu .item.danger');
  await page.click('.lb-end-go');
  await waitFor(page, '.toast-bad');
  assert.equal(await text(page, '.toast-bad .title'), 'Could not end the session');
  assert.equal(await text(page, '.toast-bad .body'), 'This session has ended.');
  assert.equal(await page.$eval('.lb-end-go', (b) => b.disabled), false);
  endAnswer = {};
  await page.click('.lb-end-go');
  await waitFor(page, '.toast-ok');
  assert.deepEqual([await text(page, '.toast-ok .title'), await text(page, '.toast-ok .body')], ['Night drive ended', 'It is gone for everyone.']);
  assert.deepEqual(double.callsOf('end_session').map((c) => c.args), [{ sid: sid('Night drive') }, { sid: sid('Night drive') }]);
  assert.deepEqual(await cardTitles(page), ['Vocal edit']);

  // Leave and hide, then Undo.
  await page.click(`${card('Vocal edit')} .lb-more`);
  await page.click('.lb-menu .item');
  assert.deepEqual(await cardTitles(page), []);
  assert.equal(await text(page, '#page-toasts .toast:last-child .title'), 'Vocal edit hidden');
  const hidden = await page.evaluate(() => JSON.parse(localStorage.getItem('hv.a.0a1b2c.hidden.sessions')));
  assert.deepEqual(Object.keys(hidden), [sid('Vocal edit')]);
  await page.click('#page-toasts .toast:last-child button:text("Undo")');
  assert.deepEqual(await cardTitles(page), ['Vocal edit']);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('hv.a.0a1b2c.hidden.sessions'))), {});
});

test('a hidden session stays off the list unless joined; entries older than 90 days go at the next hide', async () => {
  const day = 86400000;
  const storage = { 'hv.a.0a1b2c.hidden.sessions': JSON.stringify({ [sid('Vocal edit')]: NOW - day, [sid('Gone')]: NOW - 91 * day }) };
  const sessions = [...FAR, session('Third', { role: 'listener', owner: BO })];
  const double = lobbyDouble({ sessions });
  const page = await open(double, { storage });
  await lobbyReady(page);
  assert.deepEqual(await cardTitles(page), ['Night drive', 'Third']);
  await page.click(`.lb-card[data-sid="${sid('Third')}"] .lb-more`);
  await page.click('.lb-menu .item:text("Leave and hide")');
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('hv.a.0a1b2c.hidden.sessions')));
  assert.deepEqual(Object.keys(stored).sort(), [sid('Third'), sid('Vocal edit')]);
  // Joined, a hidden session still shows; hiding it while joined leaves it.
  await page.evaluate((id) => HVApp.join(id, 'Vocal edit'), sid('Vocal edit'));
  await double.emit('state', uiState({ status: 'live' }));
  await tick(page);
  await page.evaluate(() => HVApp.show('lobby'));
  await page.evaluate(() => HVApp.reloadSessions(true));
  await until(async () => (await cardTitles(page)).includes('Vocal edit'), 'the joined session listed');
  assert.deepEqual(await cardTitles(page), ['Vocal edit', 'Night drive']);
  await page.click(`.lb-card[data-sid="${sid('Vocal edit')}"] .lb-more`);
  await page.click('.lb-menu .item:text("Leave and hide")');
  await until(() => double.callsOf('leave').length, 'the leave');
  await until(async () => !(await cardTitles(page)).includes('Vocal edit'), 'hidden again');
  assert.equal(await shown(page, '#lb-return'), false);
});

test('search: Ctrl+K focuses it, typing filters at once, Escape clears it without closing anything else', async () => {
  const page = await open(lobbyDouble({ sessions: FAR }));
  await lobbyReady(page);
  await page.fill('#lb-q', 'old text');
  await page.focus('[data-nav="inbox"]');
  await page.keyboard.press('Control+K');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'lb-q');
  assert.equal(await page.evaluate(() => document.activeElement.selectionEnd - document.activeElement.selectionStart), 8);
  await page.keyboard.type('night');
  assert.deepEqual(await cardTitles(page), ['Night drive']);
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#lb-q'), '');
  assert.deepEqual(await cardTitles(page), ['Night drive', 'Vocal edit']);
  await page.keyboard.press('Control+Shift+K');
  await page.focus('[data-nav="inbox"]');
  await page.keyboard.press('Control+Shift+K');
  assert.notEqual(await page.evaluate(() => document.activeElement.id), 'lb-q');
});

test('joining from a card notes the past list (30 at most, moved to the front) and joins muted unless the mic is on', async () => {
  const past = Array.from({ length: 30 }, (_, i) => ({ sid: sid(`Past ${i}`), title: `Past ${i}`, at: NOW - (i + 1) * 60000, host: 'Bo', mine: false }));
  past[7] = { sid: sid('Vocal edit'), title: 'Vocal edit', at: NOW - 8 * 60000, host: 'Bo', mine: false };
  const double = lobbyDouble({ sessions: FAR });
  const page = await open(double, { storage: { 'hv.a.0a1b2c.past': JSON.stringify(past), 'hv.pj.unmuted': '1' } });
  await lobbyReady(page);
  // The first entry of the run starts muted.
  assert.equal(await page.getAttribute('#lb-pj-mic', 'aria-label'), 'Mic off - you join muted');
  assert.equal(await page.evaluate(() => localStorage.getItem('hv.pj.unmuted')), '0');
  await page.click('#lb-pj-mic');
  assert.equal(await page.getAttribute('#lb-pj-mic', 'aria-label'), 'Mic on - you join talking');
  assert.equal(await shown(page, '#lb-pj-hint'), false);
  await page.click(`.lb-card[data-sid="${sid('Vocal edit')}"] [data-lb="join"]`);
  await until(() => double.callsOf('join').length, 'join');
  assert.deepEqual(double.callsOf('join')[0].args, { sid: sid('Vocal edit'), title: 'Vocal edit' });
  assert.equal(await page.$eval('#v-session', (e) => e.hidden), false);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('hv.a.0a1b2c.past')));
  assert.equal(stored.length, 30);
  assert.deepEqual(stored[0], { sid: sid('Vocal edit'), title: 'Vocal edit', at: NOW, host: 'Bo Diddley', mine: false });
  assert.equal(stored.filter((e) => e.sid === sid('Vocal edit')).length, 1);
  assert.equal(stored[29].title, 'Past 29');
});

test('the return bar while still joined, and a joined session that left the list is left quietly', async () => {
  let sessions = FAR;
  const double = lobbyDouble().answer('list_sessions', () => ({ value: { user: ADA, sessions, invites: [] } }));
  const page = await open(double);
  await lobbyReady(page);
  await page.click(`.lb-card[data-sid="${sid('Night drive')}"] [data-lb="join"]`);
  await double.emit('state', uiState({ status: 'live' }));
  await tick(page);
  // Back to the lobby while the session runs (the session view's "Back to sessions").
  const back = () => page.evaluate(() => {
    const b = document.createElement('button');
    b.dataset.act = 'back';
    document.getElementById('app').append(b);
    b.click();
    b.remove();
  });
  await back();
  await lobbyReady(page);
  assert.equal(await shown(page, '#lb-return'), true);
  assert.equal(await text(page, '#lb-return-t'), 'Night drive - live, you are still in it');
  assert.equal(await page.getAttribute(`.lb-card[data-sid="${sid('Night drive')}"] [data-lb="join"]`, 'aria-label'), 'Return to Night drive');
  assert.equal(await page.$eval(`.lb-card[data-sid="${sid('Night drive')}"]`, (e) => e.classList.contains('here')), true);
  await expectScreen('lobby-return-bar', await shot(page));
  await page.click('#lb-return-b');
  assert.equal(await page.$eval('#v-session', (e) => e.hidden), false);
  assert.equal(double.callsOf('join').length, 1);
  await back();
  sessions = FAR.filter((s) => s.sid !== sid('Night drive'));
  await page.clock.runFor(30000);
  await until(() => double.callsOf('leave').length, 'the quiet leave');
  await waitFor(page, '.toast');
  assert.equal(await text(page, '.toast .title'), 'Night drive has ended');
  assert.match(await text(page, '.toast .body'), /^It is no longer on \S+\.$/);
  await tick(page);
  assert.equal(await shown(page, '#lb-return'), false);
});

test('join links ask before joining, and never from the sign-in view', async () => {
  const cases = [
    { name: 'signed out', signedIn: false, sid: sid('Night drive'), want: ['Sign in first', 'Then open the invite link again.'] },
    { name: 'listed', signedIn: true, sid: sid('Night drive'), want: ['Join Night drive?', 'From an invite link.'] },
    { name: 'not listed', signedIn: true, sid: sid('Elsewhere'), want: ["This session isn't in your list yet", null] },
  ];
  for (const c of cases) {
    const double = lobbyDouble({ sessions: FAR });
    if (!c.signedIn) double.answer('auth_status', { value: { signed_in: false, acct: '', joined: null, title: null } });
    const page = await open(double);
    await waitFor(page, c.signedIn ? '#v-lobby' : '#v-signin');
    if (c.signedIn) await lobbyReady(page);
    await double.emit('deep-link', { sid: c.sid });
    await waitFor(page, '.toast');
    assert.equal(await text(page, '.toast .title'), c.want[0], c.name);
    if (c.want[1]) assert.equal(await text(page, '.toast .body'), c.want[1], c.name);
    assert.equal(double.callsOf('join').length, 0, c.name);
    if (!c.signedIn) assert.equal(await shown(page, '#v-signin'), true, c.name);
    if (c.name === 'listed') {
      await page.click('.toast button:text("Join")');
      await until(() => double.callsOf('join').length, 'the join');
    }
    await suite.close(c.name);
  }
});

test('This PC tells the permissions and the plug-in; Before you join saves the devices chosen', async () => {
  // The usual rows with some states changed.
  const rows = (over) => ({ value: { platform: 'windows', intro_done: true, rows: ['microphone', 'screen', 'control'].map((id) =>
    over.find((r) => r.id === id) || { id, state: id === 'microphone' ? 'granted' : 'not_needed', note: '' }) } });
  const plugin = (over) => ({ value: { installed: '', loaded: '', daw: '', seen_ms: 0, advice: null, advice_version: '', ...over } });
  const cases = [
    { perm: rows([]), plugin: plugin({ installed: '0.4.12', loaded: '0.4.12', daw: 'Ardour' }),
      want: ['ok:Screen and control ready', 'ok:Plugin 0.4.12 - loaded in Ardour'] },
    { perm: rows([{ id: 'screen', state: 'denied', note: '' }, { id: 'microphone', state: 'denied', note: '' }]), plugin: plugin({}),
      want: ['bad:Screen recording is off Fix', 'bad:Microphone is off Fix', 'warn:Plugin not installed'] },
    { perm: rows([{ id: 'control', state: 'not_yet', note: '' }]), plugin: plugin({ installed: '0.4.13', loaded: '0.4.12', advice: 'restart_daw', advice_version: '0.4.13' }),
      want: ['bad:Control is off', 'warn:Plugin updated to 0.4.13 - restart your DAW (or remove and re-add the plugin) to use it. It still runs 0.4.12.'] },
    { perm: { error: 'no store' }, plugin: plugin({ advice: 'install_bundled', advice_version: '0.4.14' }),
      want: ['warn:Plugin 0.4.14 is ready on this computer - press Install plugin in Settings.'] },
    { perm: rows([]), plugin: { error: 'no answer' }, want: ['ok:Screen and control ready'] },
    { perm: rows([]), plugin: plugin({ loaded: '0.3.0', advice: 'too_old' }),
      want: ['ok:Screen and control ready', 'warn:Plugin 0.3.0 is too old for this service, and no newer one is published yet.'] },
  ];
  for (const c of cases) {
    const double = lobbyDouble().answer('permission_rows', c.perm).answer('plugin_status', c.plugin);
    const page = await open(double);
    await lobbyReady(page);
    await until(() => page.$('#lb-pc-rows li'), 'the rows');
    const got = await page.$$eval('#lb-pc-rows li', (els) => els.map((e) => {
      const dot = e.querySelector('.dot').className.replace('dot ', '');
      return `${{ live: 'ok', danger: 'bad', warn: 'warn' }[dot]}:${e.innerText.replace(/\s+/g, ' ').trim()}`;
    }));
    assert.deepEqual(got, c.want, JSON.stringify(c.want));
    const micOff = JSON.stringify(c.perm).includes('"microphone","state":"denied"');
    assert.equal(await shown(page, '#lb-pj-perm'), micOff, 'the panel\'s microphone line');
    if (micOff) {
      // The start's microphone question comes first; once it is closed, "Fix" opens it again.
      const permOpen = () => page.$eval('#dlg-perm', (e) => !e.hidden);
      await until(permOpen, 'the microphone question');
      await page.keyboard.press('Escape');
      await until(async () => !(await permOpen()), 'the question closed');
      await page.click('#lb-pc-rows [data-fix="microphone"]');
      await until(() => page.$eval('#dlg-perm', (e) => !e.hidden), 'the permissions dialog');
    }
    await suite.close(JSON.stringify(c.want));
  }

  const double = lobbyDouble().answer('settings_get', { value: { mic: 'USB Mic', output: '', camera: '' } });
  const page = await open(double);
  await lobbyReady(page);
  await until(async () => (await page.inputValue('#lb-pj-in')) === 'USB Mic', 'the saved microphone');
  assert.deepEqual(await page.$$eval('#lb-pj-out option', (o) => o.map((x) => x.textContent)), ['System default', 'Speakers']);
  await page.selectOption('#lb-pj-out', 'Speakers');
  await until(() => double.callsOf('settings_set').length, 'settings_set');
  assert.deepEqual(double.callsOf('settings_set')[0].args, { settings: { output: 'Speakers' } });
});
