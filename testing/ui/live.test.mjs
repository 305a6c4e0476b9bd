// Broadcasting and the viewer chat in Chromium against the program double:
// the On air badge and the owner's menu item, the Go live dialog, going live
// with the room told first, stopping, the quiet time after a "not_found",
// and the viewer chat's answers, writing and moderation.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { advance, openApp, pageSuite, settle, START_TIME, text, visible } from './lib/app_page.mjs';
import { expectScreen } from './lib/screens.mjs';

const suite = pageSuite();

const SID = 'S1';
const HOOKS = "seedSessions: (a) => { sessionList = a; document.dispatchEvent(new CustomEvent('hv:sessions', { detail: a })); }";
const LIVE = { live: true, started_at: new Date(START_TIME.getTime() - 29000).toISOString(), page: true, destinations: [], chat: true };
const OFF = { status: 404, body: { error: 'not_found' } };
const MINUTE = 60000;

function rowOf(extra = {}) {
  return { sid: SID, title: 'Friday jam', role: 'musician', ...extra };
}

// `ops`: door_api op -> {status, body} | function(args) giving one | 'throw'.
async function openRoom({ ops = {}, row = rowOf(), role = 'musician', answers = {} } = {}) {
  const door = (call) => {
    const { op, args } = call.args;
    let a = ops[op];
    if (typeof a === 'function') a = a(args);
    if (a === 'throw') return { error: 'timed out', kind: 'network' };
    return { value: a || { status: 500, body: {} } };
  };
  const opened = await openApp(suite.server, suite.context, {
    hooks: HOOKS,
    answers: {
      auth_status: { value: { signed_in: true, acct: '0a1b2c', joined: SID, title: 'Friday jam' } },
      door_api: door,
      chat_send: { value: { id: 1 } },
      open_halvern_url: { value: null },
      ...answers,
    },
  });
  const { page, double } = opened;
  await page.evaluate((r) => HVTest.seedSessions({ user: {}, sessions: r ? [r] : [], invites: [] }), row);
  await double.emit('state', { status: 'live', my_role: role, peers: [] });
  await advance(page, 20);
  return opened;
}

const doorCalls = (double, op) => double.callsOf('door_api').filter((c) => c.args.op === op);

// The item itself, whether or not its menu is open.
const itemShown = (page) => page.$eval('#mm-live', (el) => !el.hidden);

async function openMore(page) {
  await page.click('#btn-more');
  await settle(page);
}

test('the badge shows for everyone, the Go live item only for the owner', async () => {
  const cases = [
    // [state role, row role, broadcast answer, item shown, item words]
    ['owner', 'musician', null, true, 'Go live...'],
    ['musician', 'owner', null, true, 'Go live...'],
    ['owner', 'owner', LIVE, true, 'Stop the broadcast'],
    ['cohost', 'musician', LIVE, false, null],
    ['listener', 'listener', LIVE, false, null],
  ];
  for (const [role, rowRole, live, shown, words] of cases) {
    const { page } = await openRoom({ role, row: rowOf({ role: rowRole }),
      ops: { broadcast: { status: 200, body: { broadcast: live } } } });
    await advance(page, 15000);
    const label = `${role}/${rowRole}`;
    assert.equal(await visible(page, '#onair'), Boolean(live), label);
    assert.equal(await itemShown(page), shown, label);
    if (words) assert.equal((await text(page, '#mm-live')).trim(), words, label);
    await page.close();
  }
});

test('the badge counts from started_at every second and says where it goes out', async () => {
  const tips = [
    [{ ...LIVE, page: true, destinations: [] }, "Live on the host's Halvern page"],
    [{ ...LIVE, page: true, destinations: ['yt1'] }, "Live on the host's Halvern page and elsewhere"],
    [{ ...LIVE, page: false, destinations: ['yt1'] }, 'This session is being broadcast'],
  ];
  for (const [broadcast, tip] of tips) {
    const { page } = await openRoom({ ops: { broadcast: { status: 200, body: { broadcast } } } });
    await advance(page, 15000);
    assert.equal(await page.$eval('#onair', (el) => el.title), tip);
    const before = await text(page, '#onair .onair-time');
    await advance(page, 1000);
    assert.notEqual(await text(page, '#onair .onair-time'), before);
    await page.close();
  }
  const { page } = await openRoom({ ops: { broadcast: { status: 200, body: { broadcast: LIVE } } } });
  await advance(page, 15000);
  assert.equal(await text(page, '#onair'), 'On air0:45');
  await expectScreen('live-onair-badge', await page.locator('#v-session .titlebar').screenshot());
});

test('answers of the broadcast poll: 200 replaces, other answers keep, live false clears', async () => {
  let answer = { status: 200, body: { broadcast: LIVE } };
  const { page } = await openRoom({ ops: { broadcast: () => answer } });
  await advance(page, 15000);
  assert.equal(await visible(page, '#onair'), true);
  for (const [next, shown] of [[{ status: 500, body: {} }, true], ['throw', true], [{ status: 404, body: { error: 'gone' } }, true],
    [{ status: 200, body: { broadcast: { ...LIVE, live: false } } }, false]]) {
    answer = next;
    await advance(page, 15000);
    assert.equal(await visible(page, '#onair'), shown, JSON.stringify(next));
  }
});

test('a 404 "not_found" quiets broadcasting and the viewer chat for 10 minutes', async () => {
  const bodies = [{ error: 'not_found' }, {}, null];
  for (const body of bodies) {
    let answer = { status: 200, body: { broadcast: LIVE } };
    const { page, double } = await openRoom({ role: 'owner', row: rowOf({ broadcast: LIVE }),
      ops: { broadcast: () => answer, stream_chat: { status: 200, body: { live: true, messages: [], me: {}, chat: {} } } } });
    await advance(page, 15000);
    assert.equal(await visible(page, '#onair'), true);
    answer = { status: 404, body };
    await advance(page, 15000);
    const asked = doorCalls(double, 'broadcast').length;
    const chats = doorCalls(double, 'stream_chat').length;
    assert.equal(await visible(page, '#onair'), false);
    assert.equal(await itemShown(page), false);
    assert.equal(await visible(page, '#vchat'), false);
    answer = { status: 200, body: { broadcast: LIVE } };
    await advance(page, 10 * MINUTE - 15000);
    assert.equal(doorCalls(double, 'broadcast').length, asked, 'no broadcast poll in the quiet time');
    assert.equal(doorCalls(double, 'stream_chat').length, chats, 'no chat poll in the quiet time');
    // The quiet time counts from when the answer was taken, so the first poll
    // after it may be the next one of the 15 s interval.
    await advance(page, 15000);
    await advance(page, 15000);
    assert.ok(doorCalls(double, 'broadcast').length > asked);
    assert.ok(doorCalls(double, 'stream_chat').length > chats);
    assert.equal(await visible(page, '#onair'), true);
    await page.close();
  }
});

test('a chat "not_found" quiets the badge and the menu item too', async () => {
  const { page, double } = await openRoom({ role: 'owner', row: rowOf({ broadcast: LIVE }),
    ops: { broadcast: { status: 200, body: { broadcast: LIVE } }, stream_chat: OFF } });
  await advance(page, 3000);
  assert.equal(await visible(page, '#onair'), false);
  assert.equal(await itemShown(page), false);
  const asked = doorCalls(double, 'broadcast').length;
  await advance(page, 5 * MINUTE);
  assert.equal(doorCalls(double, 'broadcast').length, asked);
});

const DESTS = { status: 200, body: { destinations: [{ id: 'yt1', name: 'My <b>channel</b>', kind: 'youtube', key_last4: 'a1b2' },
  { id: 'tw1', name: 'Twitch main', kind: 'twitch', key_last4: 'zz99' }, { id: 'r1', name: 'Studio box', kind: 'custom' }],
show_on_page: true, external_ready: true } };

async function openGoLive(ops, extra = {}) {
  const opened = await openRoom({ role: 'owner', ops: { broadcast: { status: 200, body: { broadcast: null } }, ...ops }, ...extra });
  await openMore(opened.page);
  await opened.page.click('#mm-live');
  await settle(opened.page);
  await advance(opened.page, 10);
  return opened;
}

test('Go live: the room is told in the chat first, then the broadcast starts', async () => {
  const order = [];
  const { page, double } = await openGoLive({
    broadcast_destinations: DESTS,
    stream_links: { status: 200, body: {} },
    broadcast_start: (args) => { order.push('start'); return { status: 201, body: { broadcast: { ...LIVE, watch_url: 'https://halvern.app/@me/live' } } }; },
  }, { answers: { chat_send: () => { order.push('chat'); return { value: { id: 7 } }; } } });
  assert.equal(await visible(page, '#dlg-live'), true);
  assert.equal(await page.isChecked('#dlg-live [name="page"]'), true);
  assert.match(await text(page, '#dlg-live'), /My <b>channel<\/b>YouTube · key ending a1b2/);
  assert.match(await text(page, '#dlg-live'), /Studio boxRTMP/);
  await expectScreen('live-go-live-dialog', await page.locator('#dlg-live .dialog').screenshot());
  // The page box and the link box exclude each other.
  await page.check('#dlg-live [name="link"]');
  assert.equal(await page.isChecked('#dlg-live [name="page"]'), false);
  await page.check('#dlg-live [name="page"]');
  assert.equal(await page.isChecked('#dlg-live [name="link"]'), false);
  await page.check('#dlg-live [name="dest"][value="tw1"]');
  await page.click('#dlg-live [data-live="go"]');
  await settle(page);
  assert.deepEqual(order, ['chat', 'start']);
  assert.deepEqual(double.callsOf('chat_send')[0].args, { sid: SID, text: 'Going live now on my Halvern page, Twitch main. ' +
    'This session is public while On air shows - anything you say or show can be seen by viewers.' });
  assert.deepEqual(doorCalls(double, 'broadcast_start')[0].args.args, { sid: SID, destinations: ['tw1'], page: true, link: false });
  assert.equal(await visible(page, '#dlg-live'), false);
  assert.equal(await visible(page, '#onair'), true);
  assert.match(await text(page, '#toasts'), /You are liveViewers can watch on your Halvern page\.Open page/);
  await page.click('#toasts .toast button.primary');
  await settle(page);
  assert.deepEqual(double.callsOf('open_halvern_url').at(-1).args, { url: 'https://halvern.app/@me/live' });
});

test('Go live to listeners with a link asks for a 24-hour link', async () => {
  const cases = [
    [{ status: 201, body: { link: { url: 'https://halvern.app/l/abc' } } }, /You are live for listeners with a linkThe link works for 24 hours\. Revoke it any time on halvern\.app\.Copy link/],
    [{ status: 403, body: {} }, /^You are live$/],
  ];
  for (const [linkAnswer, toast] of cases) {
    const { page, double } = await openGoLive({
      broadcast_destinations: { status: 200, body: { destinations: [], show_on_page: false, external_ready: false } },
      stream_links: { status: 200, body: {} },
      broadcast_start: { status: 200, body: { broadcast: { ...LIVE, page: false, link: true } } },
      stream_link_add: linkAnswer,
    });
    assert.match(await text(page, '#dlg-live'), /No other platforms saved yet\./);
    assert.equal(await page.isDisabled('#dlg-live [data-live="go"]'), true);
    await page.check('#dlg-live [name="link"]');
    await page.click('#dlg-live [data-live="go"]');
    await settle(page);
    assert.match(double.callsOf('chat_send')[0].args.text, /^Going live now on halvern\.app for listeners with a link\. /);
    assert.deepEqual(doorCalls(double, 'broadcast_start')[0].args.args, { sid: SID, destinations: [], page: false, link: true });
    assert.deepEqual(doorCalls(double, 'stream_link_add')[0].args.args, { sid: SID, ttl: '24h' });
    assert.match(await text(page, '#toasts .toast .toast-text'), toast);
    await page.close();
  }
});

// The link is shown nowhere else in the app, so one the clipboard refuses
// must come back in words.
test('Copy link puts the link on the clipboard, or shows it when the clipboard refuses', async () => {
  const URL = 'https://halvern.app/l/abc';
  // name, whether the clipboard refuses, the warning shown
  const cases = [
    ['copied', false, ''],
    ['refused', true, `Couldn't copy the link${URL}`],
  ];
  for (const [name, refuse, shown] of cases) {
    const { page } = await openGoLive({
      broadcast_destinations: { status: 200, body: { destinations: [], show_on_page: false, external_ready: false } },
      stream_links: { status: 200, body: {} },
      broadcast_start: { status: 200, body: { broadcast: { ...LIVE, page: false, link: true } } },
      stream_link_add: { status: 201, body: { link: { url: URL } } },
    });
    await page.evaluate((no) => {
      navigator.clipboard.writeText = async (t) => {
        if (no) throw new DOMException('Write permission denied.', 'NotAllowedError');
        window.__copied = t;
      };
    }, refuse);
    await page.check('#dlg-live [name="link"]');
    await page.click('#dlg-live [data-live="go"]');
    await settle(page);
    await page.click('#toasts .toast button.primary');
    await settle(page);
    const warned = await page.$$eval('#toasts .toast-warn .toast-text', (l) => l.map((t) => t.textContent).join(''));
    assert.equal(warned, shown, name);
    assert.equal(await page.evaluate(() => window.__copied || ''), refuse ? '' : URL, name);
    await page.close();
  }
});

test('the Go live dialog: stranger rooms, platforms not ready, failures', async () => {
  {
    const { page } = await openGoLive({ broadcast_destinations: DESTS, stream_links: { status: 404, body: {} } },
      { row: rowOf({ role: 'owner', stranger: true }) });
    assert.match(await text(page, '#dlg-live'), /Broadcasting opens once you both add each other as contacts\./);
    assert.equal(await page.$$eval('#dlg-live input', (l) => l.every((b) => b.disabled)), true);
    assert.equal(await page.isDisabled('#dlg-live [data-live="go"]'), true);
    assert.equal(await page.$('#dlg-live [name="link"]'), null);
    await page.close();
  }
  {
    const { page } = await openGoLive({ broadcast_destinations: { status: 200, body: { ...DESTS.body, external_ready: false } },
      stream_links: { status: 404, body: {} } });
    assert.match(await text(page, '#dlg-live'), /Sending to other platforms isn't set up on Halvern yet\. Your Halvern page works\./);
    assert.equal(await page.$$eval('#dlg-live [name="dest"]', (l) => l.every((b) => b.disabled)), true);
    await page.keyboard.press('Escape');
    assert.equal(await visible(page, '#dlg-live'), false);
    await page.close();
  }
  {
    const { page, double } = await openGoLive({ broadcast_destinations: OFF });
    assert.equal(await visible(page, '#dlg-live'), false);
    assert.match(await text(page, '#toasts'), /Broadcasting isn't available yet/);
    assert.equal(doorCalls(double, 'stream_links').length, 0);
    assert.equal(await itemShown(page), false);
    await page.close();
  }
  const starts = [
    [{ status: 409, body: { error: 'no_such_destination' } }, 'That destination is gone - check Studio > Sessions > Broadcast.'],
    ['throw', "Can't reach halvern.app. Check your internet connection and try again."],
  ];
  for (const [answer, error] of starts) {
    const { page } = await openGoLive({ broadcast_destinations: DESTS, stream_links: { status: 404, body: {} }, broadcast_start: answer });
    await page.click('#dlg-live [data-live="go"]');
    await settle(page);
    assert.equal(await visible(page, '#dlg-live'), true);
    assert.equal(await text(page, '#dlg-live .live-error'), error);
    assert.equal(await page.isDisabled('#dlg-live [data-live="go"]'), false);
    await page.close();
  }
});

test('stopping asks first and tells how it went', async () => {
  const cases = [
    [{ status: 200, body: {} }, 'Broadcast stopped', false],
    [{ status: 500, body: {} }, 'halvern.app could not do that right now. Please try again.', true],
    ['throw', 'Could not stop the broadcast', true],
  ];
  for (const [answer, toast, still] of cases) {
    let polled = { status: 200, body: { broadcast: LIVE } };
    const { page, double } = await openRoom({ role: 'owner', ops: { broadcast: () => polled, broadcast_stop: answer } });
    await advance(page, 15000);
    await openMore(page);
    await page.click('#mm-live');
    await settle(page);
    await advance(page, 10);
    assert.match(await text(page, '.modal:not([hidden]) [role="alertdialog"]'), /Stop the broadcast\?Viewers see that it has ended\. The session itself keeps going\.CancelStop/);
    if (answer === cases[0][0]) polled = { status: 200, body: { broadcast: null } };
    await page.click('.modal:not([hidden]) [data-ok="1"]');
    await settle(page);
    assert.deepEqual(doorCalls(double, 'broadcast_stop')[0].args.args, { sid: SID });
    assert.match(await text(page, '#toasts'), new RegExp(toast.replace(/[.?]/g, '\\$&')));
    assert.equal(await visible(page, '#onair'), still);
    await page.close();
  }
  // Cancel stops nothing.
  const { page, double } = await openRoom({ role: 'owner', ops: { broadcast: { status: 200, body: { broadcast: LIVE } } } });
  await advance(page, 15000);
  await openMore(page);
  await page.click('#mm-live');
  await advance(page, 10);
  await page.keyboard.press('Escape');
  await settle(page);
  assert.equal(doorCalls(double, 'broadcast_stop').length, 0);
});

// ---- the viewer chat ----

const msg = (id, extra = {}) => ({ id, name: `Viewer ${id}`, handle: `v${id}`, text: `hello ${id}`, badge: '', ...extra });

async function openChat(answer, { ops = {} } = {}) {
  let current = answer;
  const opened = await openRoom({ row: rowOf({ broadcast: LIVE }),
    ops: { broadcast: { status: 200, body: { broadcast: LIVE } }, stream_chat: (args) => (typeof current === 'function' ? current(args) : current), ...ops } });
  await advance(opened.page, 3000);
  opened.set = (next) => { current = next; };
  return opened;
}

const chatBody = (extra = {}) => ({ status: 200, body: { live: true, messages: [], deleted: [], hidden: [], rev: 1,
  me: { handle: 'me', mod: false, host: false, can_chat: false }, chat: { on: true, slow: 0 }, ...extra } });

test('the viewer chat polls every 3 s, or 15 s while hidden, with the newest id and revision', async () => {
  const { page, double } = await openChat((args) => chatBody({ messages: args.after ? [] : [msg(4), msg(9)], rev: 5 }));
  const first = doorCalls(double, 'stream_chat').length;
  // The next poll is set once the answer is in, so the 9 s go three at a time:
  // each answer is taken before the clock goes on, however slow the machine.
  for (let i = 0; i < 3; i++) await advance(page, 3000);
  const chats = doorCalls(double, 'stream_chat');
  assert.equal(chats.length, first + 3);
  assert.deepEqual(chats.at(-1).args.args, { sid: SID, after: 9, rev: 5 });
  await page.evaluate(() => {
    Object.defineProperty(document, 'hidden', { value: true, configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  const before = doorCalls(double, 'stream_chat').length;
  await advance(page, 3000);
  await advance(page, 3000);
  const hiddenCount = doorCalls(double, 'stream_chat').length;
  assert.ok(hiddenCount <= before + 1, 'no 3 s polls while hidden');
  await advance(page, 15000);
  assert.ok(doorCalls(double, 'stream_chat').length > hiddenCount);
});

test('without a chat in the row, or not live, the panel hides', async () => {
  const { page, double } = await openRoom({ row: rowOf({ broadcast: { ...LIVE, chat: false } }),
    ops: { stream_chat: chatBody({ messages: [msg(1)] }) } });
  await advance(page, 10000);
  assert.equal(doorCalls(double, 'stream_chat').length, 0);
  await page.close();
  const opened = await openChat(chatBody({ messages: [msg(1)] }));
  assert.equal(await visible(opened.page, '#vchat'), true);
  opened.set({ status: 200, body: { live: false } });
  await advance(opened.page, 3000);
  assert.equal(await visible(opened.page, '#vchat'), false);
});

test('applying answers: deletions, at most 200 kept, names and texts as text, state words', async () => {
  const first = Array.from({ length: 150 }, (_, i) => msg(i + 1));
  const { page, set } = await openChat(chatBody({ messages: first }));
  assert.equal(await page.$$eval('#vchat .vchat-list .vchat-msg', (l) => l.length), 150);
  set(chatBody({ messages: Array.from({ length: 80 }, (_, i) => msg(i + 151)), deleted: [200, 151] }));
  await advance(page, 3000);
  const ids = await page.$$eval('#vchat .vchat-list .vchat-msg', (l) => l.map((r) => Number(r.dataset.id)));
  assert.equal(ids.length, 200);
  assert.equal(ids.includes(151) || ids.includes(200), false);
  assert.equal(ids.at(-1), 230);
  assert.equal(ids[0], 29);
  const words = [
    [{ on: false, slow: 0 }, ' · off'],
    [{ on: true, slow: 30 }, ' · slow 30 s'],
    [{ on: true, slow: 0 }, ''],
  ];
  for (const [chat, word] of words) {
    set(chatBody({ chat, messages: [msg(300, { name: '<img src=x onerror=alert(1)>', text: '<b>bold</b>' })] }));
    await advance(page, 3000);
    assert.equal(await text(page, '#vchat .vchat-state'), word);
  }
  assert.equal(await page.$('#vchat img'), null);
  assert.match(await text(page, '#vchat .vchat-list'), /<img src=x onerror=alert\(1\)> @v300<b>bold<\/b>/);
});

test('moderation never shows on the host\'s or one\'s own messages', async () => {
  const list = [msg(1, { badge: 'host', handle: 'host1' }), msg(2, { handle: 'me' }), msg(3, { badge: 'mod', handle: 'othermod' }), msg(4)];
  const cases = [
    // [me, ids with actions]
    [{ handle: 'me', mod: false, host: false, can_chat: false }, []],
    [{ handle: 'me', mod: true, host: false, can_chat: true }, [4]],
    [{ handle: 'me', mod: true, host: true, can_chat: true }, [3, 4]],
  ];
  const { page, set } = await openChat(chatBody({ messages: list }));
  for (const [me, withActions] of cases) {
    set(chatBody({ me }));
    await advance(page, 3000);
    const got = await page.$$eval('#vchat .vchat-list .vchat-msg', (l) => l.filter((r) => r.querySelector('[data-mod]')).map((r) => Number(r.dataset.id)));
    assert.deepEqual(got, withActions, JSON.stringify(me));
    assert.equal(await visible(page, '#vchat .vchat-form'), me.can_chat);
  }
  assert.deepEqual(await page.$$eval('#vchat [data-id="4"] [data-mod]', (l) => l.map((b) => b.getAttribute('aria-label'))),
    ['Delete - message from @v4', 'Time out for 10 minutes - message from @v4', 'Ban - message from @v4']);
});

test('moderating: ban asks first; answers forget the revision or tell why', async () => {
  const me = { handle: 'me', mod: true, host: true, can_chat: true };
  const cases = [
    ['timeout', { status: 200, body: {} }, { action: 'timeout', message: 4, seconds: 600 }, null],
    ['delete', { status: 403, body: { message: 'Not your stream' } }, { action: 'delete', message: 4 }, 'Not your stream'],
    ['delete', { status: 403, body: {} }, { action: 'delete', message: 4 }, "That didn't work."],
    ['delete', 'throw', { action: 'delete', message: 4 }, "That didn't work"],
  ];
  for (const [action, answer, args, toast] of cases) {
    const { page, double } = await openChat(chatBody({ messages: [msg(4)], me, rev: 8 }), { ops: { stream_mod: answer } });
    await page.click(`#vchat [data-id="4"] [data-mod="${action}"]`);
    await settle(page);
    assert.deepEqual(doorCalls(double, 'stream_mod')[0].args.args, { sid: SID, ...args });
    if (toast) assert.match(await text(page, '#toasts'), new RegExp(toast.replace(/[.]/g, '\\.')));
    else assert.equal(doorCalls(double, 'stream_chat').at(-1).args.args.rev, null);
    await page.close();
  }
  const { page, double } = await openChat(chatBody({ messages: [msg(4)], me, hidden: [msg(5)] }), { ops: { stream_mod: { status: 200, body: {} } } });
  assert.match(await text(page, '#vchat .vchat-hidden'), /^1 hidden after reports/);
  assert.equal(await page.getAttribute('#vchat .vchat-hidden [data-mod="restore"]', 'aria-label'), 'Restore the message from @v5');
  await page.click('#vchat [data-id="4"] [data-mod="ban"]');
  await advance(page, 10);
  assert.match(await text(page, '.modal:not([hidden]) [role="alertdialog"]'),
    /Ban this viewer\?They can't write in the chat of the host's streams until the host lifts it on halvern\.app\./);
  await page.click('.modal:not([hidden]) [data-ok="0"]');
  await settle(page);
  assert.equal(doorCalls(double, 'stream_mod').length, 0);
  await page.click('#vchat [data-id="4"] [data-mod="ban"]');
  await advance(page, 10);
  await page.click('.modal:not([hidden]) [data-ok="1"]');
  await settle(page);
  assert.deepEqual(doorCalls(double, 'stream_mod')[0].args.args, { sid: SID, action: 'ban', message: 4 });
});

test('writing to viewers: Enter sends the trimmed text, Shift+Enter a new line', async () => {
  const me = { handle: 'me', mod: true, host: true, can_chat: true };
  const cases = [
    [{ status: 201, body: {} }, null, ''],
    [{ status: 429, body: { message: 'Slow mode: wait 20 s' } }, 'Slow mode: wait 20 s', 'hi\nthere'],
    [{ status: 400, body: {} }, "That didn't send.", 'hi\nthere'],
    ['throw', 'Could not send', 'hi\nthere'],
  ];
  for (const [answer, toast, left] of cases) {
    const { page, double } = await openChat(chatBody({ messages: [msg(1, { badge: 'host', name: 'Sam', handle: 'me' }), msg(2)], me }),
      { ops: { stream_say: answer } });
    if (answer === cases[0][0]) {
      await expectScreen('live-viewer-chat', await page.locator('#vchat').screenshot());
    }
    await page.click('#vchat .vchat-in');
    await page.keyboard.type('  hi');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('there ');
    await page.keyboard.press('Enter');
    await settle(page);
    assert.deepEqual(doorCalls(double, 'stream_say').map((c) => c.args.args), [{ sid: SID, text: 'hi\nthere' }]);
    assert.equal(await page.inputValue('#vchat .vchat-in'), left.length ? `  ${left} ` : '');
    if (toast) assert.match(await text(page, '#toasts'), new RegExp(toast.replace(/[.]/g, '\\.')));
    await page.close();
  }
});

test('new viewer messages scroll the list when at its end, else count as unread until scrolled back', async () => {
  let next = 30;
  const more = (n) => { const list = Array.from({ length: n }, (_, i) => msg(next + i)); next += n; return chatBody({ messages: list }); };
  const { page, set } = await openChat(chatBody({ messages: Array.from({ length: 30 }, (_, i) => msg(i)) }));
  const atEnd = () => page.$eval('#vchat .vchat-list', (l) => l.scrollHeight - l.scrollTop - l.clientHeight <= 1);
  assert.equal(await atEnd(), true);
  set(more(2));
  await advance(page, 3000);
  assert.equal(await atEnd(), true);
  assert.equal(await visible(page, '#vchat .vchat-badge'), false);
  await page.$eval('#vchat .vchat-list', (l) => { l.scrollTop = 120; });
  await advance(page, 3000);
  assert.equal(await page.$eval('#vchat .vchat-list', (l) => l.scrollTop), 120, 'a poll with nothing new keeps the place');
  set(more(3));
  await advance(page, 3000);
  set(more(2));
  await advance(page, 3000);
  assert.equal(await text(page, '#vchat .vchat-badge'), '5');
  assert.equal(await atEnd(), false);
  // The browser sends the scroll event with its next frame, on its own clock.
  await page.$eval('#vchat .vchat-list', (l) => { l.scrollTop = l.scrollHeight; });
  await page.waitForSelector('#vchat .vchat-badge', { state: 'hidden' });
});

test('before any answer the lobby row\'s broadcast shows; an answer then wins', async () => {
  let answer = { status: 500, body: {} };
  const { page } = await openRoom({ row: rowOf({ broadcast: LIVE }), ops: { broadcast: () => answer } });
  await advance(page, 15000);
  assert.equal(await visible(page, '#onair'), true);
  answer = { status: 200, body: { broadcast: null } };
  await advance(page, 15000);
  assert.equal(await visible(page, '#onair'), false);
});

test('the keyboard goes live: the menu item, a box ticked with Space, Go live with Enter', async () => {
  const { page, double } = await openGoLive({ broadcast_destinations: { status: 200, body: { ...DESTS.body, show_on_page: false } },
    stream_links: { status: 404, body: {} }, broadcast_start: { status: 201, body: { broadcast: LIVE } } });
  await page.keyboard.press('Escape');
  await settle(page);
  await page.focus('#btn-more');
  await page.keyboard.press('Enter');
  await settle(page);
  await page.keyboard.press('End');
  for (let i = 0; i < 20 && await page.evaluate(() => document.activeElement.id) !== 'mm-live'; i++) {
    await page.keyboard.press('ArrowUp');
  }
  await page.keyboard.press('Enter');
  await settle(page);
  await advance(page, 10);
  assert.equal(await page.evaluate(() => document.activeElement.name), 'page');
  assert.equal(await page.isDisabled('#dlg-live [data-live="go"]'), true);
  await page.keyboard.press('Space');
  await page.focus('#dlg-live [data-live="go"]');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual(doorCalls(double, 'broadcast_start')[0].args.args, { sid: SID, destinations: [], page: true, link: false });
});
