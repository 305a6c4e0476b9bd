// Invitations, contact requests and the inbox in the main window against
// the double: the lobby's Invitations section and its answers, the inbox's
// cadence and fallback, announcements, the invite dialog and the contacts
// dialog with "Who can invite me". Timers run on page.clock.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { ADA, BO, lobbyDouble, lobbyListsFilled, mainWindowTests, session, sid } from './lib/main_window.mjs';
import { expectScreen } from './lib/screens.mjs';
import { until } from './lib/ui_state.mjs';

const suite = mainWindowTests();

const NOW = Date.parse('2026-11-10T12:00:00Z');
const CY = { uid: 7, name: 'Cy <b>Twombly</b>', handle: 'cy', avatar: '' };
const DEE = { uid: 8, name: 'Dee Dee', handle: 'dee', avatar: '' };
const EVE = { uid: 9, name: 'Eve Online', handle: 'eve', avatar: '' };
const FAY = { uid: 10, name: 'Fay Wray', handle: 'fay', avatar: '' };
const GUS = { uid: 11, name: 'Gus Grissom', handle: 'gus', avatar: '', invites: 'anyone' };
const HAL = { uid: 12, name: 'Hal Nine', handle: 'hal', avatar: '', invites: 'nobody' };
const IVY = { uid: 13, name: 'Ivy League', handle: 'ivy', avatar: '', invites: 'contacts' };

function invitation(name, over = {}) {
  return { sid: sid(name), title: name, role: 'musician', at: '2026-11-10T11:00:00Z', status: 'now', starts_at: '',
    duration_min: 0, members: 3, ended: false, live: true, from: BO, owner: BO, ...over };
}
const LATER = invitation('Sunday mix', { role: 'listener', status: 'upcoming', starts_at: '2026-11-11T18:00:00Z',
  duration_min: 90, live: null, from: { name: '', handle: '', uid: 0, avatar: '' }, owner: DEE });
const ASKING = { user: CY, sent_at: '2026-11-09T09:00:00Z' };
const inbox = (invites = [], requests = []) => ({ value: { invites, contact_requests: requests, reminders: [] } });

// The service lists the same invitations in the lobby's list as in the inbox.
function withInbox(double, invites, requests = [], sessions = []) {
  return double.answer('inbox_poll', () => inbox(invites(), requests))
    .answer('list_sessions', () => ({ value: { user: ADA, sessions, invites: invites() } }));
}

const text = (page, selector) => page.$eval(selector, (e) => e.innerText.replace(/\s+/g, ' ').trim());
const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.innerText.replace(/\s+/g, ' ').trim()));
const shown = (page, selector) => page.$eval(selector, (e) => Boolean(e.isConnected && !e.closest('[hidden]')));
const tick = (page, ms = 20) => page.clock.runFor(ms);
const shot = async (name, page) => expectScreen(name, await page.screenshot({ animations: 'disabled', caret: 'hide' }));
const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(`hv.a.0a1b2c.${k}`) || '[]'), key);

async function open(double, options) {
  const page = await suite.open(double, { time: NOW, ...options });
  await until(() => page.evaluate(() => !document.getElementById('v-lobby').hidden &&
    Boolean(document.getElementById('lb-empty')) && !document.querySelector('#lb-empty .spinner')), 'the lobby');
  return page;
}

function lastToast(page) {
  return page.$$eval('.toast', (els) => {
    const t = els[els.length - 1];
    return t ? [t.querySelector('.title').textContent, (t.querySelector('.body') || { textContent: '' }).textContent,
      t.className.includes('toast-bad') ? 'bad' : 'info'] : null;
  });
}

test('the lobby\'s Invitations: rows, counts and words, names as text, announced once', async () => {
  const double = withInbox(lobbyDouble(), () => [invitation('Friday jam'), LATER], [ASKING]);
  // Friday jam was announced in an earlier run; the window is in the background.
  const friday = `${sid('Friday jam')}|2026-11-10T11:00:00Z`;
  const page = await open(double, { storage: { 'hv.a.0a1b2c.inv.seen': JSON.stringify([friday]) },
    init: () => { document.hasFocus = () => false; } });
  await until(() => shown(page, '#lb-inv-sec'), 'the Invitations section');
  assert.deepEqual(await texts(page, '#lb-inv .lb-row'), [
    'B Bo Diddley invited you to Friday jam today 11:00 · as musician · 3 people in it Decline Join',
    'D Someone invited you to Sunday mix Tomorrow at 18:00, 1 h 30 min · as listener Decline Accept',
    'C Cy <b>Twombly</b> wants to add you as a contact @cy · yesterday 09:00 Decline Accept',
  ]);
  assert.equal(await page.textContent('#lb-inbox-n'), '3 waiting');
  assert.equal(await page.getAttribute('.lb-nav-item[data-nav="people"]', 'title'), '1 contact request waiting');
  await lobbyListsFilled(page);
  await shot('inbox-lobby', page);
  // The lobby search keeps matching invitations and requests only.
  await page.fill('#lb-q', 'twombly');
  assert.deepEqual(await page.$$eval('#lb-inv .lb-row', (els) => els.map((e) => e.dataset.ruid || e.dataset.ikey)), ['7']);
  await page.fill('#lb-q', 'nothing like it');
  assert.equal(await shown(page, '#lb-inv-sec'), false);
  await page.fill('#lb-q', '');
  // Announced once each, kept per account; a later poll brings no repeats.
  assert.deepEqual(await stored(page, 'inv.seen'), [friday, `${sid('Sunday mix')}|2026-11-10T11:00:00Z`]);
  assert.deepEqual(await stored(page, 'req.seen'), ['7|2026-11-09T09:00:00Z']);
  const body = 'Open Halvern Session to accept or decline.';
  assert.deepEqual(double.callsOf('notify_user').map((c) => c.args), [{ title: 'Dee Dee invited you to Sunday mix', body },
    { title: 'Cy <b>Twombly</b> wants to add you as a contact', body }]);
  const notices = double.callsOf('notify_user').length;
  await page.clock.runFor(60000);
  await until(async () => double.callsOf('inbox_poll').length >= 2, 'the forced poll');
  assert.equal(double.callsOf('notify_user').length, notices);
});

test('the inbox polls on focus and list loads at most every 15 s, and by itself every 60 s', async () => {
  const double = lobbyDouble().answer('inbox_poll', inbox());
  const page = await open(double);
  await until(() => double.callsOf('inbox_poll').length === 1, 'the first poll');
  // From here the list never answers, so only focus, visibility and the minute poll.
  double.answer('list_sessions', { none: true });
  const focus = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
  const visible = () => page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  const steps = [[5000, focus, 1], [9900, visible, 1], [100, focus, 2], [1000, focus, 2], [44000, null, 3],
    [1000, focus, 3], [58000, focus, 4], [1000, null, 5]];
  for (const [ms, act, want] of steps) {
    await page.clock.runFor(ms);
    if (act) await act();
    await tick(page);
    assert.equal(double.callsOf('inbox_poll').length, want, `after ${ms} ms`);
  }
});

test('the inbox owns the invitations: the lobby list\'s own invites fill them only until the inbox answers', async () => {
  // The lobby list carries an older set (none, or another) than the inbox.
  const cases = [['a list without them', []], ['a list with another', [invitation('Old jam')]]];
  for (const [name, listed] of cases) {
    const double = lobbyDouble().answer('inbox_poll', { delay: 30, ...inbox([invitation('Friday jam')]) })
      .answer('list_sessions', { value: { user: ADA, sessions: [], invites: listed } });
    const page = await open(double);
    await until(() => double.callsOf('inbox_poll').length === 1, 'the first poll');
    await until(async () => (await texts(page, '#lb-inv .lb-row')).some((r) => r.includes('Friday jam')), 'the inbox\'s row');
    const loads = double.callsOf('list_sessions').length;
    for (let s = 0; s < 12; s++) {
      await page.clock.runFor(5000);
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await tick(page);
      await page.waitForTimeout(40);
      const rows = await texts(page, '#lb-inv .lb-row');
      assert.equal(rows.length, 1, `${name}, after ${(s + 1) * 5} s: ${JSON.stringify(rows)}`);
      assert.match(rows[0], /Friday jam/, `${name}, after ${(s + 1) * 5} s`);
    }
    assert.ok(double.callsOf('list_sessions').length > loads + 2, `${name}: the lobby list was loaded again meanwhile`);
    await suite.close();
  }
});

test('at the smallest window the invitations keep their words and buttons beside the "Before you join" panel', async () => {
  const double = withInbox(lobbyDouble(), () => [invitation('Friday jam'), LATER], [ASKING]);
  const page = await open(double, { viewport: { width: 880, height: 520 } });
  await until(() => shown(page, '#lb-inv-sec'), 'the Invitations section');
  const rows = await page.$$eval('#lb-inv .lb-row', (els) => els.map((row) => {
    const cut = (el) => el.scrollWidth > el.clientWidth + 1;
    const r = row.getBoundingClientRect();
    const buttons = [...row.querySelectorAll('.inbox-actions button')].map((b) => b.getBoundingClientRect());
    return { line: cut(row.querySelector('.inbox-line')), sub: cut(row.querySelector('.t-cap')),
      buttonsInside: buttons.every((b) => b.left >= r.left && b.right <= r.right) };
  }));
  assert.equal(rows.length, 3);
  assert.deepEqual(rows, rows.map(() => ({ line: false, sub: false, buttonsInside: true })));
  await lobbyListsFilled(page);
  await shot('inbox-lobby-smallest', page);
});

test('without the inbox the invitations come from invites_list; signed out asks nothing more', async () => {
  const cases = [
    { poll: { error: 'Not found' }, list: { value: [invitation('Old jam')] }, rows: 1, listCalls: 1 },
    { poll: { error: 'Not found' }, list: { error: 'Not found' }, rows: 0, listCalls: 1 },
    { poll: { error: 'signed_out', kind: 'signed_out' }, list: { value: [invitation('Old jam')] }, rows: 0, listCalls: 0 },
    // The words alone are no sign-out.
    { poll: { error: 'signed_out' }, list: { value: [invitation('Old jam')] }, rows: 1, listCalls: 1 },
  ];
  for (const c of cases) {
    const double = lobbyDouble().answer('inbox_poll', c.poll).answer('invites_list', c.list);
    const page = await open(double);
    await until(() => double.callsOf('inbox_poll').length === 1, 'the poll');
    await tick(page);
    await page.waitForTimeout(50);
    assert.equal(double.callsOf('invites_list').length, c.listCalls, JSON.stringify(c));
    assert.equal((await page.$$('#lb-inv .lb-row')).length, c.rows, JSON.stringify(c));
    await suite.close();
  }
});

test('answering invitations and requests from the lobby, by pointer and keyboard', async () => {
  const invites = ['Ok later', 'Ok decline', 'Gone accept', 'Ended decline', 'Busy accept', 'Busy decline', 'Jam now']
    .map((n) => invitation(n, n === 'Ok later' ? { status: 'upcoming', starts_at: '2026-11-10T15:00:00Z' } : {}));
  const answers = {
    'Ok later': {}, 'Ok decline': {}, 'Gone accept': { error: 'That invite is no longer there.', kind: 'no_invite' },
    'Ended decline': { error: 'This session has ended.', kind: 'session_ended' }, 'Busy accept': { error: 'The service is busy' },
    'Busy decline': { error: 'The service is busy' }, 'Jam now': {},
  };
  const requests = [{ user: CY, sent_at: '2026-11-09T09:00:00Z' }, { user: DEE, sent_at: '2026-11-09T09:00:00Z' },
    { user: EVE, sent_at: '2026-11-09T09:00:00Z' }, { user: FAY, sent_at: '2026-11-09T09:00:00Z' }];
  const requestAnswers = { 7: {}, 8: {}, 9: { error: 'That request is no longer there.', kind: 'no_request' }, 10: { error: 'The service is busy' } };
  const double = withInbox(lobbyDouble(), () => invites, requests)
    .answer('invite_answer', (call) => answers[invites.find((i) => i.sid === call.args.sid).title])
    .answer('contact_answer', (call) => requestAnswers[call.args.uid]);
  const page = await open(double);
  await until(() => page.$(`[data-ikey^="${sid('Jam now')}"]`), 'the rows');
  const row = (name) => `[data-ikey^="${sid(name)}"]`;
  const cases = [
    ['Ok later', 'accept', ['Ok later is in your Upcoming list', 'Today at 15:00 - you get a reminder 10 minutes before.', 'info'], false],
    ['Ok decline', 'decline', ['Invitation declined', 'The host can invite you again later.', 'info'], false],
    ['Gone accept', 'accept', ['That invitation is no longer there', '', 'info'], false],
    ['Ended decline', 'decline', ['Invitation removed', 'The session has ended.', 'info'], false],
    ['Busy accept', 'accept', ['Could not join', 'The service is busy', 'bad'], true],
    ['Busy decline', 'decline', ['Could not decline', 'The service is busy', 'bad'], true],
  ];
  for (const [name, how, toast, stays] of cases) {
    const button = `${row(name)} [data-invans="${how}"]`;
    if (how === 'decline') {
      await page.focus(button);
      await page.keyboard.press('Enter');
    } else {
      await page.click(button);
    }
    await until(async () => JSON.stringify(await lastToast(page)) === JSON.stringify(toast), `${name}: ${toast[0]}`);
    assert.equal(Boolean(await page.$(row(name))), stays, name);
    if (stays) assert.equal(await page.$eval(button, (b) => b.disabled), false, name);
    assert.deepEqual(double.callsOf('invite_answer').at(-1).args, { sid: sid(name), accept: how === 'accept' });
  }
  // "Hide it here" removes the one that could not be declined.
  await page.click('.toast-bad:last-of-type .toast-actions .btn');
  assert.equal(await page.$(row('Busy decline')), null);
  const gone = await stored(page, 'inv.gone');
  assert.deepEqual(gone.map((k) => k.split('|')[0].replace(/_+$/, '')),
    ['Ok later', 'Ok decline', 'Gone accept', 'Ended decline', 'Busy decline']);
  // The next answer still lists them: those removed for good stay away.
  await page.clock.runFor(60000);
  await until(() => double.callsOf('inbox_poll').length >= 2, 'the next poll');
  await tick(page);
  assert.equal((await page.$$('#lb-inv [data-ikey]')).length, 2);

  const reqCases = [[7, 'accept', ['Cy <b>Twombly</b> is a contact now', 'You can invite each other to sessions.', 'info'], false],
    [8, 'decline', ['Request declined', '', 'info'], false],
    [9, 'accept', ['Could not answer', 'That request is no longer there.', 'bad'], false],
    [10, 'accept', ['Could not answer', 'The service is busy', 'bad'], true]];
  for (const [uid, action, toast, stays] of reqCases) {
    await page.click(`[data-ruid="${uid}"] [data-reqans="${action}"]`);
    await until(async () => JSON.stringify(await lastToast(page)) === JSON.stringify(toast), `${uid}: ${toast[0]}`);
    assert.equal(Boolean(await page.$(`[data-ruid="${uid}"]`)), stays, String(uid));
    assert.deepEqual(double.callsOf('contact_answer').at(-1).args, { uid, action });
  }
  assert.equal(await page.$eval(`[data-ruid="10"] [data-reqans="accept"]`, (b) => b.disabled), false);

  // Joining at once through the lobby's join.
  await page.click(`${row('Jam now')} [data-invans="accept"]`);
  await until(() => double.callsOf('join').length, 'the join');
  assert.deepEqual(double.callsOf('join')[0].args, { sid: sid('Jam now'), title: 'Jam now' });
});

test('in the session a new invitation is a toast, an alert and, away from the window, a notification', async () => {
  const jam = session('Jam', { live: true, members: 2 });
  let invites = [];
  const double = withInbox(lobbyDouble(), () => invites, [], [jam]);
  const page = await open(double);
  await page.click('.lb-card [data-lb="join"]');
  await tick(page);
  await until(() => shown(page, '#v-session'), 'the session view');
  await page.evaluate(() => { document.hasFocus = () => false; });
  await page.mouse.move(4, 790);
  invites = [invitation('Late night', { from: { name: '', handle: '' }, owner: CY, role: 'cohost' })];
  await page.clock.runFor(60000);
  const box = '#toasts .toast:has(.toast-actions)';
  await until(() => page.$(box), 'the toast');
  assert.equal(await text(page, `${box} .title`), 'Cy <b>Twombly</b> invited you to Late night');
  assert.equal(await text(page, `${box} .body`), 'As Co-host.');
  assert.deepEqual(await texts(page, `${box} .toast-actions .btn`), ['Join', 'Decline']);
  await tick(page, 100);
  assert.equal(await page.textContent('#sr-alert'), 'Cy <b>Twombly</b> invited you to Late night');
  assert.deepEqual(double.callsOf('notify_user').at(-1).args,
    { title: 'Cy <b>Twombly</b> invited you to Late night', body: 'Open Halvern Session to accept or decline.' });
  await page.clock.runFor(29800);
  assert.ok(await page.$(box));
  await page.clock.runFor(200);
  assert.equal(await page.$(box), null);
});

// ---- the invite dialog ----

const JAM = session('Jam', { invite_url: 'https://halvern.test/j/abc' });
const OTHER = session('Other', { role: 'cohost' });

function inviteDouble(over = {}) {
  const members = { [JAM.sid]: [ADA, DEE], [OTHER.sid]: [EVE, ADA] };
  return lobbyDouble({ sessions: [JAM, OTHER] })
    .answer('inbox_poll', inbox())
    .answer('members', (call) => ({ value: { members: members[call.args.sid] || [] } }))
    .answer('contacts_list', { value: [GUS, HAL] })
    .answer('handles_search', (call) => ({ value: [IVY, EVE].filter((p) => p.handle.includes(call.args.q)) }))
    .answer('session_invite', { value: 'invited' })
    .answer('invite_withdraw', {})
    .answer('contact_request', { value: { status: 'requested' } });
}

const RECENT = { 'hv.a.0a1b2c.recent.people': JSON.stringify([{ ...FAY, at: NOW - 3 * 86400000 }]) };

async function openInvite(page, sidName = 'Jam') {
  await page.click(`.lb-card[data-sid="${sid(sidName)}"] .lb-more`);
  await tick(page);
  await page.click('.lb-menu [data-inv]');
  await tick(page);
  await until(() => page.evaluate(() => document.activeElement.id === 'inv-q'), 'the invite dialog');
  await until(() => page.$('#inv-results .person-row'), 'the rows');
  await tick(page);
}

test('the invite dialog: recent people, contacts and the handle search', async () => {
  const double = inviteDouble();
  const page = await open(double, { storage: RECENT });
  await openInvite(page);
  assert.equal(await text(page, '#dlg-invite-h'), 'Invite to Jam');
  assert.deepEqual(await texts(page, '#inv-results .list-head'), ['Recent', 'Contacts']);
  assert.deepEqual(await texts(page, '#inv-results .person-row'), [
    'D Dee Dee @dee Here now In session', 'E Eve Online @eve Last session today Invite',
    'F Fay Wray @fay Last session 3 days ago Invite', 'G Gus Grissom @gus Contact Invite',
    'H Hal Nine @hal Joins by link only Copy link']);
  assert.equal(await shown(page, '#inv-link'), true);
  assert.equal(await page.$eval('#inv-go', (b) => [b.textContent, b.disabled].join()), 'Send invites,true');
  await shot('invite-open', page);
  const searches = () => double.callsOf('handles_search').map((c) => c.args.q);

  const cases = [
    // [typed, ms waited, searches sent, what the list says]
    ['@q', 300, [], 'Nobody on Halvern matches "q" that you can invite. Invite @q'],
    ['@iv', 249, [], 'Searching'],
    ['@iv', 1, ['iv'], 'On Halvern I Ivy League @ivy Not in your contacts Invite'],
    ['zz_top', 300, ['iv', 'zz_top'], 'Nobody on Halvern matches "zz_top" that you can invite. Invite @zz_top'],
    ['no way!', 300, ['iv', 'zz_top', 'no way!'], 'Nobody matches "no way!". A handle has letters, digits, dots, hyphens or underscores.'],
    ['', 300, ['iv', 'zz_top', 'no way!'], 'Recent'],
  ];
  for (const [typed, ms, want, says] of cases) {
    if (ms !== 1) await page.fill('#inv-q', typed);
    await page.clock.runFor(ms);
    await until(async () => (await text(page, '#inv-results')).startsWith(says), `"${typed}": ${says}`);
    assert.deepEqual(searches(), want, typed);
  }
});

test('a slow answer for an older search text is ignored', async () => {
  let release;
  const slow = new Promise((r) => { release = r; });
  const double = inviteDouble().answer('handles_search', (call) => (call.args.q === 'iv'
    ? { wait: slow, value: [EVE] } : { value: [IVY] }));
  const page = await open(double);
  await openInvite(page);
  await page.fill('#inv-q', 'iv');
  await page.clock.runFor(250);
  await until(() => double.callsOf('handles_search').length === 1, 'the first search');
  await page.fill('#inv-q', 'ivy');
  await page.clock.runFor(250);
  await until(async () => (await text(page, '#inv-results')).includes('Ivy League'), 'the second answer');
  release();
  await page.waitForTimeout(50);
  await tick(page);
  assert.equal((await text(page, '#inv-results')).includes('Eve Online'), false);
  assert.match(await text(page, '#inv-results'), /On Halvern I Ivy League @ivy Not in your contacts Invite/);
});

test('sending one after another stops at "blocked:", withdraws, and closes once all went out', async () => {
  const outcomes = { fay: { value: 'invited' }, gus: { value: 'blocked:Gus only takes invites from contacts.' },
    zed: { error: 'Nobody on Halvern has that handle.' } };
  const double = inviteDouble().answer('session_invite', (call) => outcomes[call.args.handle]);
  const page = await open(double, { storage: RECENT });
  await openInvite(page);
  // Keyboard: Enter in the search toggles the first row.
  await page.keyboard.type('fay');
  await page.keyboard.press('Enter');
  await page.fill('#inv-q', '');
  await page.click('[data-invpick="gus"]');
  await page.fill('#inv-q', 'zed');
  await page.clock.runFor(300);
  await until(() => page.$('[data-invpick="zed"]'), 'Invite @zed');
  await page.click('[data-invpick="zed"]');
  await page.selectOption('#inv-role', 'listener');
  assert.equal(await text(page, '#inv-go'), 'Send 3 invites');
  await page.click('#inv-go');
  await until(() => shown(page, '#inv-blocked'), 'the blocked panel');
  await tick(page);
  assert.deepEqual(double.callsOf('session_invite').map((c) => c.args),
    [{ sid: JAM.sid, handle: 'fay', role: 'listener' }, { sid: JAM.sid, handle: 'gus', role: 'listener' }]);
  assert.equal(await text(page, '#inv-blocked-t'), 'Gus only takes invites from contacts.');
  assert.equal(await text(page, '#inv-status'), '1 invite sent.');
  assert.deepEqual(await texts(page, '#inv-sent li'), ['@fay invited Withdraw']);
  assert.equal(await text(page, '#inv-go'), 'Send 1 invite');
  await shot('invite-blocked', page);

  await page.click('#inv-blocked-req');
  await until(async () => (await text(page, '#inv-blocked-s')).length, 'the request line');
  assert.equal(await text(page, '#inv-blocked-s'), 'Contact request sent to @gus. Invite them once they accept.');
  assert.deepEqual(double.callsOf('contact_request')[0].args, { handle: 'gus' });

  // Withdraw: a failure enables it again; then it goes and fay can be invited again.
  double.answer('invite_withdraw', { error: 'The service is busy' });
  await page.click('[aria-label="Withdraw the invite to @fay"]');
  await until(async () => (await text(page, '#inv-status')) === 'The service is busy', 'the failure');
  assert.equal(await page.$eval('[data-invwd="fay"]', (b) => b.disabled), false);
  double.answer('invite_withdraw', {});
  await page.click('[data-invwd="fay"]');
  await until(async () => (await text(page, '#inv-status')) === 'Invite to @fay withdrawn.', 'withdrawn');
  assert.deepEqual(double.callsOf('invite_withdraw').at(-1).args, { sid: JAM.sid, uid: FAY.uid });
  assert.deepEqual(await texts(page, '#inv-sent li'), []);

  // A failure keeps the handle selected; then it goes in as one who had asked.
  await page.click('#inv-go');
  await until(async () => (await text(page, '#inv-status')) === 'Nobody on Halvern has that handle.', 'the refusal');
  assert.equal(await text(page, '#inv-go'), 'Send 1 invite');
  outcomes.zed = { value: 'admitted' };
  await page.click('#inv-go');
  await until(async () => (await text(page, '#inv-status')) === '1 invite sent.', 'sent');
  assert.deepEqual(await texts(page, '#inv-sent li'), ['@zed is in - they had asked to join']);
  await page.clock.runFor(880);
  assert.equal(await shown(page, '#dlg-invite'), true);
  await page.clock.runFor(20);
  assert.equal(await shown(page, '#dlg-invite'), false);
});

test('an invite that can be withdrawn keeps the sheet open with its Withdraw', async () => {
  const double = inviteDouble().answer('session_invite', { value: 'invited' });
  const page = await open(double, { storage: RECENT });
  await openInvite(page);
  await page.click('[data-invpick="fay"]');
  await page.click('#inv-go');
  await until(async () => (await text(page, '#inv-status')) === '1 invite sent.', 'sent');
  await page.clock.runFor(5000);
  assert.equal(await shown(page, '#dlg-invite'), true, 'all went out, but the sheet stays');
  assert.deepEqual(await texts(page, '#inv-sent li'), ['@fay invited Withdraw']);
});

test('copying the invite link, and the link row asked for again', async () => {
  const bare = { ...JAM, invite_url: '' };
  let sessions = [bare, OTHER];
  const double = inviteDouble().answer('list_sessions', () => ({ value: { user: ADA, sessions, invites: [] } }));
  const page = await open(double);
  await page.evaluate(() => {
    navigator.clipboard.writeText = async (t) => { window.__copied = t; };
  });
  sessions = [JAM, OTHER];
  const lists = double.callsOf('list_sessions').length;
  await openInvite(page);
  await until(() => shown(page, '#inv-link'), 'the link row');
  assert.equal(double.callsOf('list_sessions').length, lists + 1);
  await page.click('#inv-link [data-invcopy]');
  await until(async () => (await text(page, '#inv-status')).startsWith('Invite link'), 'copied');
  assert.equal(await text(page, '#inv-status'), 'Invite link copied - anyone with it can ask to join.');
  assert.equal(await page.evaluate(() => window.__copied), JAM.invite_url);
  await page.keyboard.press('Escape');
  await tick(page);
  // A co-host's session without a link: Co-host is not offered, and the copy is refused in words.
  await openInvite(page, 'Other');
  assert.equal(await page.$eval('#inv-role [value="cohost"]', (o) => o.disabled), true);
  await page.click('[data-invcopy]');
  assert.equal(await text(page, '#inv-status'), 'Only the owner and co-hosts get the invite link.');
});

// ---- the contacts dialog ----

function contactsDouble() {
  return lobbyDouble()
    .answer('inbox_poll', inbox([], [ASKING]))
    .answer('contacts_list', { value: [GUS, HAL, IVY] })
    .answer('contact_requests_list', { value: { incoming: [ASKING], outgoing: [{ user: DEE, sent_at: '2026-11-10T08:00:00Z' }] } })
    .answer('blocks_list', { value: [] })
    .answer('privacy_get', { value: { session_invites: 'anyone' } })
    .answer('privacy_set', (call) => ({ value: { session_invites: call.args.sessionInvites } }))
    .answer('contact_request', { value: { status: 'accepted' } })
    .answer('contact_remove', {})
    .answer('contact_answer', {});
}

// The lobby with the inbox's request, then the contacts dialog from People,
// opened on its Requests tab.
async function openContactsOnRequests(double) {
  const page = await open(double);
  await until(() => page.$('[data-ruid="7"]'), 'the request in the lobby');
  await page.click('.lb-nav-item[data-nav="people"]');
  await tick(page);
  await until(() => page.$('#ct-list .person-row'), 'the requests');
  assert.equal(await page.getAttribute('#ct-tab-requests', 'aria-selected'), 'true');
  return page;
}

test('the contacts dialog\'s Requests show the lobby\'s request the requests list lacks, inside the dialog\'s box', async () => {
  const double = contactsDouble().answer('contact_requests_list', { value: { incoming: [], outgoing: [] } });
  const page = await openContactsOnRequests(double);
  assert.deepEqual(await texts(page, '#ct-list > *'), ['Asking you', 'C Cy <b>Twombly</b> yesterday 09:00 Decline Block Accept']);
  assert.equal(await page.textContent('#ct-req-n'), '1');
  const box = await page.$eval('#dlg-contacts .dialog', (d) => {
    const r = d.getBoundingClientRect();
    const parts = [...d.querySelectorAll('*')].map((el) => el.getBoundingClientRect()).filter((b) => b.width > 0);
    return { width: r.width, scroll: d.scrollWidth - d.clientWidth,
      past: Math.max(0, ...parts.map((b) => Math.max(r.left - b.left, b.right - r.right))) };
  });
  assert.deepEqual({ scroll: box.scroll, past: Math.round(box.past) }, { scroll: 0, past: 0 }, `the dialog ${box.width} px wide`);
  // Once the inbox no longer lists it (answered elsewhere), neither do the Requests.
  double.answer('inbox_poll', inbox([], []));
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.clock.runFor(15000);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await until(async () => (await texts(page, '#ct-list > *')).join() === 'No requests waiting.', 'the request gone');
});

test('the contacts dialog: tabs loaded once, filter, requests by handle and the row actions', async () => {
  const double = contactsDouble();
  const page = await openContactsOnRequests(double);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'ct-q');
  assert.equal(await page.getAttribute('#ct-q', 'placeholder'), '@handle to add');
  assert.deepEqual(await texts(page, '#ct-list > *'), ['Asking you', 'C Cy <b>Twombly</b> yesterday 09:00 Decline Block Accept',
    'You asked', 'D Dee Dee sent today 08:00 Cancel']);
  await tick(page, 100);
  await shot('contacts-requests', page);

  // Arrow keys move round the tabs; each loads once.
  await page.focus('#ct-tab-requests');
  for (const [key, tab, says] of [['ArrowRight', 'blocked', 'Nobody blocked.'], ['ArrowRight', 'contacts', 'G Gus'],
    ['ArrowLeft', 'blocked', 'Nobody blocked.'], ['ArrowLeft', 'requests', 'Asking you'], ['ArrowLeft', 'contacts', 'G Gus']]) {
    await page.keyboard.press(key);
    await until(async () => (await text(page, '#ct-list')).startsWith(says), `${key} to ${tab}`);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.cttab), tab);
  }
  assert.deepEqual(['contacts_list', 'contact_requests_list', 'blocks_list'].map((c) => double.callsOf(c).length), [1, 1, 1]);
  assert.deepEqual(await texts(page, '#ct-list .person-row .t-cap'), ['@gus - invites from anyone', '@hal - joins by link only', '@ivy']);

  for (const [typed, says] of [['@gus', ['G Gus Grissom @gus - invites from anyone Remove Block']],
    ['zz', ['No contact matches. Press Send request to add @zz.']]]) {
    await page.fill('#ct-q', typed);
    assert.deepEqual(await texts(page, '#ct-list > *'), says, typed);
  }
  // Send request: a bad handle is refused in words; a good one goes and the lists load again.
  await page.fill('#ct-q', 'no way');
  await page.press('#ct-q', 'Enter');
  assert.equal(await text(page, '#ct-status'), 'Type a Halvern handle, like @guestdj.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'ct-q');
  await page.fill('#ct-q', '@newbie');
  await page.click('#ct-send');
  await until(async () => (await text(page, '#ct-status')).startsWith('You and'), 'the answer');
  assert.equal(await text(page, '#ct-status'), 'You and @newbie are contacts now.');
  assert.deepEqual(double.callsOf('contact_request').at(-1).args, { handle: 'newbie' });
  assert.equal(await page.inputValue('#ct-q'), '');
  await until(() => double.callsOf('contacts_list').length === 2, 'the contacts again');

  // Remove asks once in place and forgets after 3 s.
  await until(() => page.$('[data-ctuid="11"] [data-ctdo="remove"]'), 'the rows again');
  const remove = '[data-ctuid="11"] [data-ctdo="remove"]';
  await page.click(remove);
  assert.equal(await text(page, remove), 'Remove?');
  await page.clock.runFor(3000);
  assert.equal(await text(page, remove), 'Remove');
  await page.click(remove);
  await page.click(remove);
  await until(async () => (await text(page, '#ct-status')) === 'Gus Grissom is no longer a contact.', 'removed');
  assert.deepEqual(double.callsOf('contact_remove').map((c) => c.args), [{ uid: 11 }]);

  // Accepting a request: the lobby's row goes too.
  await page.click('#ct-tab-requests');
  await until(() => page.$('[data-ctuid="7"] [data-ctdo="accept"]'), 'the requests again');
  await page.click('[data-ctuid="7"] [data-ctdo="accept"]');
  await until(async () => (await text(page, '#ct-status')) === 'You and Cy <b>Twombly</b> are contacts now.', 'accepted');
  assert.deepEqual(double.callsOf('contact_answer').at(-1).args, { uid: 7, action: 'accept' });
  assert.equal(await page.$('#lb-inv [data-ruid="7"]'), null);
  // A failure is told and the button works again.
  double.answer('contact_answer', { error: 'The service is busy' });
  await until(() => page.$('[data-ctuid="8"] [data-ctdo="cancel"]'), 'the outgoing row');
  await page.click('[data-ctuid="8"] [data-ctdo="cancel"]');
  await until(async () => (await text(page, '#ct-status')) === 'The service is busy', 'the failure');
  assert.equal(await page.$eval('[data-ctuid="8"] [data-ctdo="cancel"]', (b) => b.disabled), false);
});

test('"Who can invite me" waits for its value, saves for both selectors and goes back on a failed save', async () => {
  let release;
  const known = new Promise((r) => { release = r; });
  const double = contactsDouble().answer('inbox_poll', inbox())
    .answer('privacy_get', { wait: known, value: { session_invites: 'anyone' } });
  const page = await open(double);
  // The Settings page's selector is there too, waiting for the same value.
  await page.evaluate(() => document.querySelector('[data-act="settings"]').click());
  await tick(page);
  await page.keyboard.press('Escape');
  await tick(page);
  await page.click('.lb-nav-item[data-nav="people"]');
  await tick(page);
  await until(() => page.$('#ct-list .person-row'), 'the contacts');
  assert.deepEqual(await page.$$eval('select.privacy-choice', (all) => all.map((s) => s.disabled)), [true, true]);
  release();
  await until(() => page.$eval('#ct-privacy', (s) => !s.disabled), 'the value');
  assert.equal(await page.inputValue('#ct-privacy'), 'anyone');
  const cases = [
    ['nobody', {}, 'nobody', ['Saved', 'Nobody can invite you by handle - you join with links only.', 'info']],
    ['contacts', { error: 'The service is busy' }, 'nobody', ['Not saved', 'The service is busy', 'bad']],
    ['contacts', {}, 'contacts', ['Saved', 'Only your contacts can invite you by handle.', 'info']],
  ];
  for (const [choice, script, stays, toast] of cases) {
    if (script.error) double.answer('privacy_set', script);
    else double.answer('privacy_set', (call) => ({ value: { session_invites: call.args.sessionInvites } }));
    await page.selectOption('#ct-privacy', choice);
    await until(async () => JSON.stringify(await lastToast(page)) === JSON.stringify(toast), toast.join());
    assert.deepEqual(double.callsOf('privacy_set').at(-1).args, { sessionInvites: choice });
    assert.deepEqual(await page.$$eval('select.privacy-choice', (all) => all.map((s) => s.value)), [stays, stays],
      `${choice} ${toast[0]}`);
  }
});
