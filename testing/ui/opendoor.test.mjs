// The Open Door pane in Chromium against the program double, on the page's
// fake clock: turning the feature on and off, the entrance, the card and my
// door with its heartbeat, the knock dialog with its chime, Ready, doors
// that fit me with knocking and skipping, the shared confirmation, and
// closing on unload.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { advance, settle, START_TIME } from './lib/app_page.mjs';
import { CHOICES, member, openDoorPage, openPane, PROFILE, shot, texts } from './lib/door_page.mjs';
import { expectScreen } from './lib/screens.mjs';
import { pageSuite } from './lib/app_page.mjs';

const suite = pageSuite();
const MINUTE = 60000;
// The page's clock stands at this time until a test moves it on.
const T0 = START_TIME.getTime() + 1000;

const visible = (page, selector) => page.evaluate((sel) => {
  const el = document.querySelector(sel);
  return Boolean(el && !el.closest('[hidden]'));
}, selector);
const textOf = (page, selector) => page.$eval(selector, (e) => e.textContent.replace(/\s+/g, ' ').trim());
// How many times the knock chime played (the room's own sounds aside).
const chimes = (page) => page.evaluate(() => window.__chimes.filter((c) => c.notes.map((o) => o.frequency.value).join() === '660,880').length);
const toasts = (page) => texts(page, '#page-toasts .toast');

// Acts, then lets the page's answers and zero-delay timers run.
async function act(page, fn) {
  await fn();
  await settle(page);
  await page.clock.runFor(20);
  await settle(page);
}
const click = (page, selector) => act(page, () => page.click(selector));

function openDoorAt(now, extra = {}) {
  return { id: 'd-mine', state: 'open', my_role: 'producer', seeking: ['vocalist'], mode: 'write', genres: ['house'],
    locks: { languages: false, daws: false, genres: false }, languages: ['en'], daws: ['ableton'], bpm: 124, key: 'A minor',
    note: 'Late night house', open_until: new Date(now + 150 * MINUTE).toISOString(), heartbeat_every: 30, ...extra };
}

function knockAt(now, id, name, seconds, extra = {}) {
  return { id, member: member(name, { verified: true, stamp_no: 41 }), common_languages: ['en'],
    expires_at: new Date(now + seconds * 1000).toISOString(), ...extra };
}

// ---- the feature on and off ----

test('the profile answer decides whether Open Door shows', async () => {
  const cases = [
    // [name, profile script, item shown, my door asked for]
    ['200', { status: 200, body: PROFILE }, true, true],
    ['404 without an error', { status: 404, body: {} }, false, false],
    ['404 not_found', { status: 404, body: { error: 'not_found' } }, false, false],
    ['404 with another error', { status: 404, body: { error: 'no_such_thing' } }, false, false],
    ['403', { status: 403, body: { error: 'paused' } }, true, false],
    ['429', { status: 429, body: {} }, true, false],
    ['500', { status: 500, body: {} }, false, false],
    ['no answer', { error: "Can't reach halvern.test. Check your internet connection and try again.", kind: 'network' }, false, false],
  ];
  for (const [name, profile, shown, door] of cases) {
    const { page, double, errors } = await openDoorPage(suite, { door: { profile } });
    assert.equal(await visible(page, '#od-nav'), shown, name);
    assert.equal(double.doorCalls('profile').length, 1, name);
    assert.deepEqual(double.doorCalls('profile')[0], { choices: true }, name);
    assert.equal(double.doorCalls('door').length, door ? 1 : 0, name);
    if (shown && !door) {
      // Without a profile the pane says it is loading and asks again at once.
      await openPane(page);
      assert.equal(await textOf(page, '#od-body'), 'Loading Open Door...', name);
      assert.equal(double.doorCalls('profile').length, 2, name);
    }
    assert.deepEqual(errors, [], name);
    await page.close();
  }
});

test('an unforced probe waits 5 minutes, and a later 404 removes the item and closes the pane', async () => {
  const { page, double } = await openDoorPage(suite);
  await openPane(page);
  assert.equal(await visible(page, '#od-pane'), true);
  assert.equal(await visible(page, '#lb-pj'), false);
  double.door('profile', { status: 404, body: {} });
  const lobbyShows = () => act(page, () => page.evaluate(() => document.dispatchEvent(new CustomEvent('hv:view', { detail: 'lobby' }))));
  await advance(page, 5 * MINUTE - 1000);
  await lobbyShows();
  assert.equal(double.doorCalls('profile').length, 1);
  await advance(page, 1000);
  await lobbyShows();
  assert.equal(double.doorCalls('profile').length, 2);
  assert.equal(await page.$('#od-nav'), null);
  assert.equal(await page.$('#od-nav-sep'), null);
  assert.equal(await visible(page, '#od-pane'), false);
  assert.equal(await visible(page, '#lb-pj'), true);
});

test('a failed probe acts on its kind: unreached asks again on the next lobby, signed out goes to sign-in', async () => {
  const cases = [
    // [name, profile script, profile asks after the next lobby, view after]
    ['unreached', { error: "Can't reach halvern.test. Check your internet connection and try again.", kind: 'network' }, 2, 'lobby'],
    ['not answering', { error: 'Talking to halvern.test is not answering - please try again', kind: 'not_answering' }, 2, 'lobby'],
    ['a refusal without a kind', { error: 'unknown operation' }, 1, 'lobby'],
    ['signed out', { error: 'signed_out', kind: 'signed_out' }, 1, 'signin'],
  ];
  for (const [name, profile, asks, view] of cases) {
    const { page, double, errors } = await openDoorPage(suite, { door: { profile } });
    assert.equal(double.doorCalls('profile').length, 1, name);
    assert.equal(await page.evaluate(() => HVApp.view()), view, name);
    if (view === 'lobby') {
      await act(page, () => page.evaluate(() => document.dispatchEvent(new CustomEvent('hv:view', { detail: 'lobby' }))));
      assert.equal(double.doorCalls('profile').length, asks, name);
    }
    assert.equal(await page.$('#od-nav'), null, name);
    assert.deepEqual(errors, [], name);
    await page.close();
  }
});

test('the sign-in view forgets the feature; the next lobby asks again at once', async () => {
  const { page, double } = await openDoorPage(suite, {
    storage: { 'hv.a.0a1b2c.od.search': JSON.stringify({ sameDaw: true }) },
    door: { doors: { status: 200, body: { doors: [] } } } });
  await openPane(page);
  await click(page, '[data-od="tab"][data-v="doors"]');
  await act(page, () => page.evaluate(() => HVApp.show('signin')));
  assert.equal(await page.$('#od-nav'), null);
  double.door('profile', { status: 200, body: { ...PROFILE, adult_required: false } });
  await page.evaluate(() => localStorage.removeItem('hv.a.0a1b2c.od.search'));
  await act(page, () => page.evaluate(() => HVApp.show('lobby')));
  assert.equal(double.doorCalls('profile').length, 2);
  await openPane(page);
  // The pane starts over: my door's tab, no 18+ line, the search settings
  // of the account now signed in.
  assert.equal(await page.$('.od-adult'), null);
  assert.equal(await page.$eval('.od-tabs [aria-selected="true"]', (e) => e.dataset.v), 'door');
  await click(page, '[data-od="tab"][data-v="doors"]');
  assert.equal('lock_daws' in double.doorCalls('doors').at(-1), false);
  assert.equal(double.doorCalls('doors')[0].lock_daws, true);
});

test('another lobby item and New session close the pane', async () => {
  const { page } = await openDoorPage(suite);
  for (const selector of ['[data-nav="upcoming"]', '.lb-new']) {
    await openPane(page);
    assert.equal(await page.$eval('#od-nav', (e) => e.getAttribute('aria-current')), 'page');
    await click(page, selector);
    assert.equal(await visible(page, '#od-pane'), false, selector);
    assert.equal(await page.$eval('#od-nav', (e) => e.getAttribute('aria-current')), null, selector);
    await page.keyboard.press('Escape');
    await page.evaluate(() => document.querySelectorAll('.modal:not([hidden]), #dlg-new:not([hidden])').forEach((m) => { m.hidden = true; }));
  }
});

// ---- the entrance ----

const NEW_MEMBER = { ...PROFILE, adult: false, rules: { accepted: false, version: 4, url: '' },
  eligibility: { ok: false, needs: ['rules'], paused: false } };

test('the entrance asks for the age and the rules, and sends only the boxes ticked', async () => {
  const cases = [
    // [name, profile_set answer, what shows after]
    ['accepted', { status: 200, body: { ...PROFILE, choices: undefined } }, (page) => textOf(page, '#od-body h2'), 'Open your door'],
    ['the rules changed', { status: 409, body: { error: 'rules_changed', rules_version: 5, rules_url: 'https://halvern.test/r5' } },
      (page) => textOf(page, '.od-actions [role="alert"]'), 'The Open Door rules changed - read them and tick the box again.'],
    ['no answer', { error: 'signed_out' }, (page) => textOf(page, '.od-actions [role="alert"]'), null],
  ];
  for (const [name, answer, look, want] of cases) {
    const { page, double, errors } = await openDoorPage(suite, { door: { profile: { status: 200, body: NEW_MEMBER }, profile_set: answer } });
    await openPane(page);
    if (name === 'accepted') await expectScreen('opendoor-entrance', await shot(page));
    assert.equal(await page.$('.od-tabs'), null, name);
    // Continue before the boxes: the hint becomes the error, nothing is sent.
    await act(page, () => page.click('[data-od="enter-go"]', { force: true }));
    assert.equal(await textOf(page, '.od-actions [role="alert"]'), 'Tick the age statement and the rules box to continue.', name);
    assert.equal(double.doorCalls('profile_set').length, 0, name);
    // The age box by keyboard, the rules box by pointer.
    await page.focus('[data-f="tick-adult"]');
    await act(page, () => page.keyboard.press('Space'));
    assert.equal(await textOf(page, '.od-actions p'), 'Tick the rules box to continue.', name);
    await click(page, '[data-f="tick-rules"]');
    await page.focus('[data-f="enter-go"]');
    await act(page, () => page.keyboard.press('Enter'));
    assert.deepEqual(double.doorCalls('profile_set')[0],
      { languages: ['en', 'de'], daws: ['ableton'], adult: true, rules: true, rules_version: 4 }, name);
    const shown = await look(page);
    if (want) assert.equal(shown, want, name);
    else assert.notEqual(shown, '', name);
    if (name === 'the rules changed') {
      assert.equal(await page.$eval('[data-f="tick-rules"]', (e) => e.checked), false);
      // The rules link now opens the changed rules.
      await click(page, 'a[data-od-url*="/r5"]');
      assert.deepEqual(double.callsOf('open_halvern_url').map((c) => c.args), [{ url: 'https://halvern.test/r5' }]);
      await click(page, '[data-f="tick-rules"]');
      await click(page, '[data-od="enter-go"]');
      assert.equal(double.doorCalls('profile_set')[1].rules_version, 5);
    }
    await page.close();
  }
});

// ---- the card and my door ----

test('the card keeps its last language, lets the last DAW go, and refuses contact details in the note', async () => {
  const { page, double } = await openDoorPage(suite, { door: { door_open: { status: 403, body: { error: 'cooling_down' } } } });
  await openPane(page);
  await click(page, '[data-od="f-seek"][data-v="vocalist"]');
  await click(page, '[data-od="f-any-lang"][data-v="0"]');
  const chosen = (prefix) => page.$$eval(`[data-od="${prefix}"][aria-pressed="true"]`, (els) => els.map((e) => e.dataset.v));
  assert.deepEqual(await chosen('f-lang'), ['en', 'de']);
  await click(page, '[data-od="f-lang"][data-v="de"]');
  await click(page, '[data-od="f-lang"][data-v="en"]');
  assert.deepEqual(await chosen('f-lang'), ['en']);
  assert.match(await textOf(page, '#od-body'), /Keep at least one language, or choose Any language is fine\./);
  await click(page, '[data-od="f-daw"][data-v="ableton"]');
  assert.deepEqual(await chosen('f-daw'), []);
  // Digits only, three at most, as typed.
  await page.focus('[data-f="f-bpm"]');
  await act(page, () => page.keyboard.type('1a2b34'));
  assert.equal(await page.$eval('[data-f="f-bpm"]', (e) => e.value), '123');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-f')), 'f-bpm');
  const cases = [
    ['call me on +44 (20) 7946-0958', 'No links, emails, handles or phone numbers in the note.'],
    ['see www.example.org', 'No links, emails, handles or phone numbers in the note.'],
    ['90s house, 2 hours', 'Take a short break - knocking and opening a door pause for up to 10 minutes.'],
  ];
  for (const [note, problem] of cases) {
    await page.fill('[data-f="f-note"]', note);
    await settle(page);
    await click(page, '[data-od="f-open"]');
    assert.equal(await textOf(page, '#od-body .od-error'), problem, note);
  }
  assert.equal(double.doorCalls('door_open').length, 1);
  assert.deepEqual(double.doorCalls('door_open')[0], {
    my_role: 'producer', seeking: ['vocalist'], mode: 'write', locks: { languages: true, daws: false, genres: false },
    languages: ['en'], daws: [], genres: ['house', 'soul'], bpm: 123, note: '90s house, 2 hours', hours: 3, utc_offset: 0,
  });
  // The card is kept on this computer, without the offset.
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('hv.a.0a1b2c.od.card')));
  assert.equal(stored.note, '90s house, 2 hours');
  assert.equal('utc_offset' in stored, false);
});

test('the card\'s preview leaves out what is not chosen yet instead of showing a dash', async () => {
  const { page } = await openDoorPage(suite);
  await openPane(page);
  const preview = async () => ({ ask: await textOf(page, '.od-preview .od-ask'),
    facts: await page.$$eval('.od-preview dt', (els) => els.map((e) => e.textContent)) });
  assert.deepEqual(await preview(), { ask: 'Producer · Write', facts: ['Speaks', 'DAW', 'Genre', 'Time'] });
  await click(page, '[data-od="f-seek"][data-v="vocalist"]');
  await click(page, '[data-od="f-seek"][data-v="mixer"]');
  await page.fill('[data-f="f-bpm"]', '96');
  await settle(page);
  assert.deepEqual(await preview(), { ask: 'Producer looking for Vocalist, Mix engineer · Write',
    facts: ['Speaks', 'DAW', 'Genre', 'BPM', 'Time'] });
});

test('a knock and a door name each DAW, the ones the service\'s choices lack included', async () => {
  const profile = { ...PROFILE, choices: { ...CHOICES, daws: [{ slug: 'ableton', name: 'Ableton Live' }] } };
  const daws = ['logic', 'ableton', 'fl-studio', 'some-new-daw'];
  const knock = knockAt(T0, 'k1', 'Bo Diddley', 200, { member: member('Bo Diddley', { daws }) });
  const { page } = await openDoorPage(suite, { door: {
    profile: { status: 200, body: profile },
    door: { status: 200, body: { door: openDoorAt(T0), knocks: [knock] } },
    knocks: { status: 200, body: { knocks: [knock] } },
    doors: { status: 200, body: { doors: [doorOf('d1', 'exact', 'Cy Twombly', { member: member('Cy Twombly', { daws }) })] } },
  } });
  await advance(page, 1000);
  const names = 'Logic Pro, Ableton Live, FL Studio, Some New Daw';
  assert.equal(await page.$eval('#od-knock .od-facts dd:nth-of-type(2)', (e) => e.textContent), names);
  await act(page, () => page.keyboard.press('Escape'));
  await doorsTab(page);
  assert.equal(await page.$eval('.od-door[data-door="d1"] dd:nth-of-type(2)', (e) => e.textContent), `${names} - you use Ableton Live`);
});

test('opening my door starts from the stored card and the DAW tempo, then shows the door and follows its heartbeat', async () => {
  const { page, double } = await openDoorPage(suite, { storage: { 'hv.a.0a1b2c.od.card': JSON.stringify({
    my_role: 'guitarist', seeking: ['vocalist', 'mixer', 'guitarist', 'producer'], mode: 'jam', note: 'Late night house',
    languages: ['fr', 'de'], hours: '6' }) } });
  double.door('door_open', { status: 201, body: { door: openDoorAt(T0), knocks: [], opened: true } });
  await double.emit('state', { status: 'stopped', transport: { bpm: 123.6, ppq: 0, playing: false } });
  await advance(page, 50);
  await openPane(page);
  assert.equal(await page.$eval('[data-f="f-bpm"]', (e) => e.value), '124');
  assert.match(await textOf(page, '#od-body'), /Optional\. BPM comes from your DAW\./);
  assert.match(await textOf(page, '#od-body'), /Closes by itself after 6 hours, or if this app is offline for 2 minutes\./);
  await page.focus('[data-f="f-open"]');
  await act(page, () => page.keyboard.press('Enter'));
  // A role no longer held and languages no longer on the profile stay out.
  const sent = double.doorCalls('door_open')[0];
  assert.deepEqual([sent.my_role, sent.seeking, sent.mode, sent.languages, sent.bpm, sent.hours],
    ['producer', ['vocalist', 'mixer', 'guitarist'], 'jam', ['de'], 124, 6]);
  assert.deepEqual(await toasts(page), ['Your door is openPeople it fits can knock now. Keep Halvern Session running.']);
  assert.equal(await visible(page, '#od-nav-dot'), true);
  assert.match(await textOf(page, '#od-body h2'), /^Your door is open 2 h 29 min left$/);
  await expectScreen('opendoor-my-door', await shot(page));
  // A heartbeat answered with the door gone closes it, with a word.
  double.door('heartbeat', { status: 200, body: { door: null, knocks: [] } });
  double.door('knocks', { status: 200, body: { knocks: [] } });
  await advance(page, 30000);
  assert.equal(double.doorCalls('heartbeat').length, 1);
  assert.equal(await visible(page, '#od-nav-dot'), false);
  assert.match((await toasts(page)).join('|'), /Your door is closedIt ran out of time/);
  assert.equal(await textOf(page, '#od-body h2'), 'Open your door');
  const calls = double.doorCalls('heartbeat').length + double.doorCalls('knocks').length;
  await advance(page, 120000);
  assert.equal(double.doorCalls('heartbeat').length + double.doorCalls('knocks').length, calls);
});

test('the heartbeat comes every heartbeat_every seconds, held to 10..60', async () => {
  const cases = [[5, 10], [10, 10], [45, 45], [60, 60], [90, 60], [null, 30], ['soon', 30]];
  for (const [every, seconds] of cases) {
    const { page, double } = await openDoorPage(suite, { door: {
      door: (args) => ({ status: 200, body: { door: openDoorAt(T0, { heartbeat_every: every }), knocks: [] } }),
      heartbeat: { status: 200, body: { door: openDoorAt(T0, { heartbeat_every: every }), knocks: [] } },
      knocks: { status: 200, body: { knocks: [] } } } });
    await advance(page, seconds * 1000 - 50);
    assert.equal(double.doorCalls('heartbeat').length, 0, String(every));
    await advance(page, 50);
    assert.equal(double.doorCalls('heartbeat').length, 1, String(every));
    await advance(page, seconds * 1000);
    assert.equal(double.doorCalls('heartbeat').length, 2, String(every));
    await page.close();
  }
});

// ---- the knock dialog ----

test('a knock rings, counts down, gives way to the next when it runs out, and Accept joins', async () => {
  const knocks = [knockAt(T0, 'k1', 'Bo Diddley', 61), knockAt(T0, 'k2', 'Cy Twombly', 200, { common_languages: [] })];
  const { page, double } = await openDoorPage(suite, { door: {
    door: { status: 200, body: { door: openDoorAt(T0), knocks } },
    knocks: { status: 200, body: { knocks } },
    knock_accept: { status: 200, body: { session: { sid: 'S-open-door-room-0001', title: 'Open Door', open_door: true } } },
  } });
  await page.evaluate(() => HVTest.cameraOn());
  await advance(page, 1000);
  assert.equal(await visible(page, '#od-knock'), true);
  assert.equal(await textOf(page, '.od-knock-left'), '1:00 to answer');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.knock), 'accept');
  assert.equal(await textOf(page, '.od-knock-more'), '1 more knock waiting - Cy Twombly, Vocalist');
  assert.equal(await textOf(page, '#od-nav-n'), '2');
  await expectScreen('opendoor-knock', await shot(page, '#od-knock .dialog'));
  // The chime: 660 Hz then 880 Hz 0.18 s later, each up to 0.12 in 0.02 s,
  // down by 0.35 s and stopped at 0.4 s; the context closes after 1.2 s.
  const chime = () => page.evaluate(() => window.__chimes.map((c) => ({ closed: c.closed,
    notes: c.notes.map((o) => [o.type, o.frequency.value, +(o.startAt - 5).toFixed(3), +(o.stopAt - 5).toFixed(3)]),
    gains: c.gains.map((g) => g.map(([kind, v, t]) => [kind, v, +(t - 5).toFixed(3)])) })));
  const ramp = (at) => [['set', 0.0001, at], ['exp', 0.12, +(at + 0.02).toFixed(3)], ['exp', 0.0001, +(at + 0.35).toFixed(3)]];
  assert.deepEqual(await chime(), [{ closed: false, notes: [['sine', 660, 0, 0.4], ['sine', 880, 0.18, 0.58]],
    gains: [ramp(0), ramp(0.18)] }]);
  await advance(page, 200);
  assert.equal((await chime())[0].closed, true);
  assert.equal(double.callsOf('notify_user').length, 0);
  // Hidden, the next knock new to the dialog also sends a notification.
  await page.evaluate(() => { window.__hidden = true; });
  await advance(page, 60800);
  assert.equal(await textOf(page, '.od-knock-who b'), 'Cy Twombly');
  assert.equal(await page.$('.od-knock-more'), null);
  assert.equal(await chimes(page), 2);
  assert.deepEqual(double.callsOf('notify_user').map((c) => c.args),
    [{ title: 'Someone knocked on your door', body: 'Cy Twombly - answer within 5 minutes.' }]);
  await click(page, '[data-knock="accept"]');
  assert.deepEqual(double.doorCalls('knock_accept'), [{ id: 'k2' }]);
  assert.equal(await visible(page, '#od-knock'), false);
  assert.deepEqual(double.callsOf('join').map((c) => c.args), [{ sid: 'S-open-door-room-0001', title: 'Open Door' }]);
  assert.equal(await page.evaluate(() => window.__hvCamera), 1);
  const last = await page.evaluate(() => JSON.parse(localStorage.getItem('hv.od.last')));
  assert.equal(last.sid, 'S-open-door-room-0001');
  assert.equal(last.title, 'Open Door');
});

test('Escape puts the knock dialog away; Answer on a knock row brings that knock to its front', async () => {
  const knocks = [knockAt(T0, 'k1', 'Bo Diddley', 200), knockAt(T0, 'k2', 'Cy Twombly', 250)];
  const { page } = await openDoorPage(suite, { door: {
    door: { status: 200, body: { door: openDoorAt(T0), knocks } }, knocks: { status: 200, body: { knocks } } } });
  await act(page, () => page.keyboard.press('Escape'));
  assert.equal(await visible(page, '#od-knock'), false);
  await openPane(page);
  // It stays away while the knocks are polled and the clock ticks.
  await advance(page, 7000);
  assert.equal(await visible(page, '#od-knock'), false);
  assert.deepEqual(await texts(page, '.od-knock-row b'), ['Bo Diddley', 'Cy Twombly']);
  await click(page, '[data-od="answer-knock"][data-v="k2"]');
  assert.equal(await visible(page, '#od-knock'), true);
  assert.equal(await textOf(page, '.od-knock-who b'), 'Cy Twombly');
  assert.equal(await textOf(page, '.od-knock-more'), '1 more knock waiting - Bo Diddley, Vocalist');
});

test('declining or skipping a knock drops it; a refused or lost answer says so', async () => {
  const cases = [
    ['knock_decline', 'decline', { status: 200, body: {} }, []],
    ['knock_skip', 'skip', { status: 404, body: { error: 'gone' } }, ['That knock is no longer there.']],
    ['knock_decline', 'decline', { error: 'timed out' }, [/^That didn't go through/]],
  ];
  for (const [op, button, answer, words] of cases) {
    const { page, double } = await openDoorPage(suite, { door: {
      door: () => ({ status: 200, body: { door: openDoorAt(T0), knocks: [knockAt(T0, 'k1', 'Bo Diddley', 200)] } }),
      [op]: answer } });
    await advance(page, 20);
    await click(page, `[data-knock="${button}"]`);
    assert.deepEqual(double.doorCalls(op), [{ id: 'k1' }], op);
    assert.equal(await visible(page, '#od-knock'), false, op);
    const shown = await toasts(page);
    assert.equal(shown.length, words.length, op);
    words.forEach((w, i) => (w instanceof RegExp ? assert.match(shown[i], w) : assert.equal(shown[i], w)));
    await page.close();
  }
});

// ---- Ready ----

test('Ready waits with its poll held to 2..15 s, and a wait answered "off" has run out', async () => {
  const { page, double } = await openDoorPage(suite, { door: {
    ready_on: { status: 200, body: { ready: { state: 'waiting', widened: 'exact', rounds_left: 12, doors_open: 14, poll_every: 1 } } },
    ready: { status: 200, body: { ready: { state: 'waiting', widened: 'any_daw', rounds_left: 1, doors_open: 0, poll_every: 40 } } },
  } });
  await openPane(page);
  await click(page, '[data-od="tab"][data-v="ready"]');
  await click(page, '[data-od="ready-go"]');
  assert.equal(await textOf(page, '#od-body .od-error'), 'Pick who you are looking for (up to 3).');
  assert.equal(double.doorCalls('ready_on').length, 0);
  await click(page, '[data-od="f-seek"][data-v="vocalist"]');
  await page.focus('[data-f="ready-go"]');
  await act(page, () => page.keyboard.press('Enter'));
  const sent = double.doorCalls('ready_on')[0];
  assert.equal('hours' in sent, false);
  assert.deepEqual(sent.seeking, ['vocalist']);
  await advance(page, 1000);
  assert.match(await textOf(page, '#od-body'), /^Looking for someone 0:01Looking for an exact match\. When someone fits/);
  assert.match(await textOf(page, '#od-body'), /9\+ open doors fit you right now\. Its owner chooses who comes in\./);
  assert.equal(await visible(page, '#od-nav-dot'), true);
  await expectScreen('opendoor-ready-waiting', await shot(page));
  assert.equal(double.doorCalls('ready').length, 0);
  await advance(page, 1000);
  assert.equal(double.doorCalls('ready').length, 1);
  assert.match(await textOf(page, '#od-body'), /Widening: any DAW\./);
  assert.match(await textOf(page, '#od-body'), /1 more person this hour/);
  double.door('ready', { status: 200, body: { ready: { state: 'off' } } });
  await advance(page, 14900);
  assert.equal(double.doorCalls('ready').length, 1);
  await advance(page, 100);
  assert.equal(double.doorCalls('ready').length, 2);
  assert.match(await textOf(page, '#od-body'), /Nobody who fits pressed Ready in the last 30 minutes\. Press Ready to try again\./);
  await advance(page, 60000);
  assert.equal(double.doorCalls('ready').length, 2);
});

test('a Ready "connected" answer rings, names the partner and joins with the camera off', async () => {
  const room = { sid: 'S-ready-room-00000001', title: 'Ready room', open_door: true, ready: true };
  const { page, double } = await openDoorPage(suite, { door: {
    ready_on: { status: 200, body: { ready: { state: 'waiting', poll_every: 4 } } },
    ready: { status: 200, body: { ready: { state: 'connected', session: room,
      partner: { name: 'Bo Diddley', handle: 'bo', roles: [{ slug: 'vocalist', name: 'Vocalist' }, 'guitarist', 'mixer'],
        genres: ['Soul', 'Pop', 'House'] } } } },
  } });
  await page.evaluate(() => HVTest.cameraOn());
  await openPane(page);
  await click(page, '[data-od="tab"][data-v="ready"]');
  await click(page, '[data-od="f-seek"][data-v="vocalist"]');
  await click(page, '[data-od="ready-go"]');
  await advance(page, 4000);
  assert.deepEqual(double.callsOf('join').map((c) => c.args), [{ sid: room.sid, title: 'Ready room' }]);
  assert.equal(await page.evaluate(() => HVTest.joinOptions().noCamera), true);
  assert.equal(await page.evaluate(() => window.__hvCamera || 0), 0);
  assert.equal(await chimes(page), 1);
  assert.deepEqual(await toasts(page), ["You're with Bo DiddleyVocalist, guitarist - Soul, Pop"]);
  assert.equal(await visible(page, '#od-pane'), false);
});

// ---- doors that fit me ----

function doorOf(id, tier, name, extra = {}) {
  return { id, tier, member: member(name), my_role: 'vocalist', seeking: ['producer'], mode: 'feedback', note: 'Soul toplines',
    genres: ['soul'], genre_match: 'near', daw_match: 'other', common_languages: ['en'], bpm: 92, key: 'C major',
    utc_offset: 330, open_until: null, ...extra };
}

async function doorsTab(page) {
  await openPane(page);
  await click(page, '[data-od="tab"][data-v="doors"]');
}
const headings = (page) => texts(page, '.od-group h3');

test('tiers show as their time comes, or at once up to the first that has doors', async () => {
  const cases = [
    // [name, doors, headings at 0 s, headings at 60 s, widening line at 0 s]
    ['only an any-DAW door', [doorOf('d1', 'any_daw', 'Bo Diddley')], ['Any DAW 1'], ['Any DAW 1'], null],
    ['an unknown tier', [doorOf('d1', 'moonlight', 'Bo Diddley')], ['Exact match 1'], ['Exact match 1'], null],
    ['exact and any DAW', [doorOf('d1', 'exact', 'Bo Diddley'), doorOf('d2', 'any_daw', 'Cy Twombly')],
      ['Exact match 1'], ['Exact match 1', 'Any DAW 1'], 'Widening the search: any DAW'],
  ];
  for (const [name, doors, at0, at60, widening] of cases) {
    const { page } = await openDoorPage(suite, { door: { doors: { status: 200, body: { doors, total: doors.length } } } });
    await doorsTab(page);
    assert.deepEqual(await headings(page), at0, name);
    assert.equal(await page.$('#od-widen') && await textOf(page, '#od-widen'), widening, name);
    if (name === 'exact and any DAW') await expectScreen('opendoor-doors', await shot(page));
    await advance(page, 60000);
    assert.deepEqual(await headings(page), at60, name);
    if (at60.length > 1) assert.equal(await textOf(page, '.od-between'), "That's every exact match. Wider: any DAW", name);
    await page.close();
  }
});

test('a door row says what fits, in words and in the door\'s time zone', async () => {
  const { page } = await openDoorPage(suite, { door: { doors: { status: 200, body: { doors: [
    doorOf('d1', 'exact', 'Bo Diddley', { member: member('Bo Diddley', { verified: true }) }),
    doorOf('d2', 'exact', 'Cy Twombly', { daw_match: 'same', genre_match: 'none', utc_offset: -300, note: '<b>hi</b>' })] } } } });
  await doorsTab(page);
  const facts = await page.$$eval('.od-door', (rows) => rows.map((r) => [...r.querySelectorAll('dd')].map((d) => d.textContent)));
  assert.deepEqual(facts, [
    ['English', 'Logic Pro - you use Ableton Live', 'Soul - neighbouring', '92 · C major', 'GMT+5:30'],
    ['English', 'Logic Pro - same as yours', 'Soul - different from yours', '92 · C major', 'GMT-5'],
  ]);
  assert.deepEqual(await texts(page, '.od-door .od-door-c > div:nth-child(2)'),
    ['Vocalist looking for Producer · Mix', 'Vocalist looking for Producer · Mix']);
  assert.equal(await page.$eval('.od-door[data-door="d2"] .od-note', (e) => e.textContent), '<b>hi</b>');
  assert.equal(await page.$('.od-door[data-door="d2"] .od-note b'), null);
  assert.equal(await page.$$eval('.od-verified', (els) => els.length), 1);
});

test('an empty list offers what would show doors', async () => {
  const cases = [
    // [name, answer, lines, buttons]
    ['nothing', {}, ['No open doors fit you right now. Open your own door or press Ready - people who fit you are told you are there.'],
      ['Open my door', 'Ready']],
    ['14 waiting in Ready', { ready_waiting: 14 }, ['9+ people who fit you are waiting in Ready. Press Ready to meet one of them.'], ['Press Ready']],
    ['one waiting', { ready_waiting: 1 }, ['Someone who fits you is waiting in Ready. Press Ready to meet them.'], ['Press Ready']],
    ['filters', { relax: ['any_language', 'any_daw', 'all_tiers', 'moonlight'] },
      ['Open doors fit you if you widen your search: Any language, Any DAW, all matches.'], ['Any language', 'Any DAW']],
  ];
  for (const [name, answer, lines, buttons] of cases) {
    const { page, double } = await openDoorPage(suite, {
      storage: { 'hv.a.0a1b2c.od.search': JSON.stringify({ anyLanguage: false, sameDaw: true }) },
      door: { doors: { status: 200, body: { doors: [], total: 0, ...answer } } } });
    await doorsTab(page);
    assert.equal(await textOf(page, '.od-total'), 'No doors fit you right now', name);
    assert.deepEqual(await texts(page, '.od-empty p'), lines, name);
    assert.deepEqual(await texts(page, '.od-empty button'), buttons, name);
    const q = double.doorCalls('doors')[0];
    assert.equal(q.lock_languages, 1, name);
    assert.equal(q.lock_daws, true, name);
    if (name === 'filters') {
      await click(page, '.od-empty [data-v="any_daw"]');
      const again = double.doorCalls('doors').at(-1);
      assert.equal('lock_daws' in again, false);
      assert.equal(again.lock_languages, 1);
      assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('hv.a.0a1b2c.od.search'))),
        { anyLanguage: false, sameDaw: false, onlyGenres: false });
    }
    await page.close();
  }
});

test('the list loads again every 20 s only while the doors tab shows', async () => {
  const { page, double } = await openDoorPage(suite, { door: { doors: { status: 200, body: { doors: [] } } } });
  await doorsTab(page);
  assert.equal(double.doorCalls('doors').length, 1);
  await advance(page, 20000);
  assert.equal(double.doorCalls('doors').length, 2);
  await click(page, '[data-od="tab"][data-v="door"]');
  await advance(page, 60000);
  assert.equal(double.doorCalls('doors').length, 2);
});

test('a knock waits at one door, its poll enters the room once accepted', async () => {
  const room = { sid: 'S-knock-room-000000001', title: 'Open Door', open_door: true };
  const { page, double } = await openDoorPage(suite, { door: {
    doors: { status: 200, body: { doors: [doorOf('d1', 'exact', 'Bo Diddley'), doorOf('d2', 'exact', 'Cy Twombly')], total: 2 } },
    knock: { status: 201, body: { knock: { id: 'k9', door: 'd1', state: 'waiting' } } },
    my_knock: { status: 200, body: { knock: { id: 'k9', door: 'd1', state: 'waiting' } } },
  } });
  await doorsTab(page);
  await click(page, '.od-door[data-door="d1"] [data-od="knock"]');
  assert.deepEqual(double.doorCalls('knock'), [{ id: 'd1' }]);
  assert.deepEqual(await toasts(page), ['You knockedIt waits 5 minutes for an answer. You can keep browsing.']);
  assert.equal(await textOf(page, '.od-door[data-door="d1"] .od-waiting'), 'Waiting for Bo');
  assert.equal(await page.$eval('.od-door[data-door="d2"] [data-od="knock"]', (e) => [e.disabled, e.title].join()),
    'true,You can wait at one door at a time');
  await advance(page, 4000);
  assert.equal(double.doorCalls('my_knock').length, 1);
  double.door('my_knock', { status: 200, body: { knock: { id: 'k9', door: 'd1', state: 'accepted', session: room } } });
  await advance(page, 4000);
  assert.deepEqual(double.callsOf('join').map((c) => c.args), [{ sid: room.sid, title: 'Open Door' }]);
  assert.equal(await visible(page, '#od-pane'), false);
});

test('knocks and skips that fail keep or drop the row as the answer says', async () => {
  const cases = [
    // [name, action, op, answer, toast, row stays]
    ['knock at a closed door', 'knock', 'knock', { status: 404, body: { error: 'no_such_door' } }, "That door isn't open any more.", false],
    ['knock while waiting elsewhere', 'knock', 'knock', { status: 409, body: { error: 'knock_waiting' } },
      'You are already waiting at another door - withdraw that knock first.', true],
    ['knock lost', 'knock', 'knock', { error: 'timed out' }, /^The knock didn't go out/, true],
    ['skip', 'skip', 'door_skip', { status: 200, body: {} }, null, false],
    ['skip of a closed door', 'skip', 'door_skip', { status: 404, body: { error: 'no_such_door' } }, null, false],
    ['skip refused', 'skip', 'door_skip', { status: 429, body: {} }, 'Too many tries in a short time - wait a minute and try again.', true],
    ['skip lost', 'skip', 'door_skip', { error: 'timed out' }, /^Not skipped/, true],
  ];
  for (const [name, action, op, answer, words, stays] of cases) {
    const { page, double } = await openDoorPage(suite, { door: {
      doors: { status: 200, body: { doors: [doorOf('d1', 'exact', 'Bo Diddley')] } }, [op]: answer } });
    await doorsTab(page);
    if (action === 'skip') {
      // The question in place; Escape takes it back.
      await click(page, '[data-od="skip"]');
      assert.equal(await textOf(page, '.od-skip-q'), "Skip Bo for good? You won't see each other here again.", name);
      await act(page, () => page.keyboard.press('Escape'));
      assert.equal(await page.$('.od-skip-q'), null, name);
      await click(page, '[data-od="skip"]');
      await click(page, '[data-od="skip-yes"]');
    } else {
      await click(page, '[data-od="knock"]');
    }
    assert.deepEqual(double.doorCalls(op), [{ id: 'd1' }], name);
    const shown = await toasts(page);
    if (words === null) assert.deepEqual(shown, [], name);
    else if (words instanceof RegExp) assert.match(shown[0], words, name);
    else assert.equal(shown[0], words, name);
    await advance(page, 250);
    assert.equal(Boolean(await page.$('.od-door[data-door="d1"]')), stays, name);
    await page.close();
  }
});

test('withdrawing drops my knock at once and tells the service the door', async () => {
  const { page, double } = await openDoorPage(suite, { door: {
    doors: { status: 200, body: { doors: [doorOf('d1', 'exact', 'Bo Diddley')] } },
    knock: { status: 200, body: { knock: { id: 'k9', door: 'd1', state: 'waiting' } } },
    knock_withdraw: { status: 200, body: {} } } });
  await doorsTab(page);
  await click(page, '[data-od="knock"]');
  await act(page, () => page.click('[data-od="withdraw"]'));
  assert.deepEqual(double.doorCalls('knock_withdraw'), [{ id: 'd1' }]);
  assert.equal(await textOf(page, '.od-door [data-od="knock"]'), 'Knock');
  await advance(page, 8000);
  assert.equal(double.doorCalls('my_knock').length, 0);
});

test('an answer "not_eligible" shows why and checks the profile again', async () => {
  const refused = { status: 403, body: { error: 'not_eligible', needs: ['adult'] } };
  const cases = [
    // [name, op, how it is asked for, where the words show]
    ['opening a door', 'door_open', async (page) => click(page, '[data-od="f-open"]'), '#od-body .od-error'],
    ['pressing Ready', 'ready_on', async (page) => {
      await click(page, '[data-od="tab"][data-v="ready"]');
      await click(page, '[data-od="ready-go"]');
    }, '#od-body .od-error'],
    ['searching', 'doors', async (page) => click(page, '[data-od="tab"][data-v="doors"]'), '#od-body .od-error'],
  ];
  for (const [name, op, ask, where] of cases) {
    const { page, double } = await openDoorPage(suite, { storage: { 'hv.a.0a1b2c.od.card': JSON.stringify({ seeking: ['vocalist'] }) },
      door: { [op]: refused } });
    await openPane(page);
    await ask(page);
    assert.equal(double.doorCalls(op).length, 1, name);
    assert.equal(double.doorCalls('profile').length, 2, name);
    assert.equal(await textOf(page, where), 'Open Door is for adults - confirm that you are 18 or older first.', name);
    await page.close();
  }
});

// ---- the shared confirmation, unload ----

test('HVConfirm resolves true only for its own button', async () => {
  const { page } = await openDoorPage(suite);
  const cases = [
    ['the labelled button', (p) => p.click('.od-confirm [data-ok="1"]'), true],
    ['Cancel by keyboard', (p) => p.keyboard.press('Enter'), false],
    ['Escape', (p) => p.keyboard.press('Escape'), false],
    ['the backdrop', (p) => p.mouse.click(10, 10), false],
  ];
  for (const [name, answer, want] of cases) {
    await page.evaluate(() => { window.__asked = HVConfirm('Close your door?', 'People waiting are told.', 'Close'); });
    await page.clock.runFor(20);
    if (name === 'the labelled button') await expectScreen('opendoor-confirm', await shot(page, '.od-confirm .dialog'));
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel', name);
    await answer(page);
    assert.equal(await page.evaluate(() => window.__asked), want, name);
    assert.equal(await page.$('.od-confirm'), null, name);
  }
});

test('leaving the page closes an open door or a Ready wait, and nothing else', async () => {
  const cases = [
    ['an open door', { door: () => ({ status: 200, body: { door: openDoorAt(T0), knocks: [] } }) }, 1],
    ['a Ready wait', { ready_on: { status: 200, body: { ready: { state: 'waiting' } } } }, 1],
    ['nothing open', {}, 0],
  ];
  for (const [name, door, closes] of cases) {
    const { page, double } = await openDoorPage(suite, { storage: { 'hv.a.0a1b2c.od.card': JSON.stringify({ seeking: ['vocalist'] }) },
      door: { ...door, door_close: { status: 200, body: {} } } });
    if (name === 'a Ready wait') {
      await openPane(page);
      await click(page, '[data-od="tab"][data-v="ready"]');
      await click(page, '[data-od="ready-go"]');
    }
    await act(page, () => page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide'))));
    assert.equal(double.doorCalls('door_close').length, closes, name);
    await page.close();
  }
});
