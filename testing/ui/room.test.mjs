// The session room in Chromium against the program double: the stage, the
// call bar, the side panel, the state toasts, leaving, the status line and
// chrome, people, hands and the host role, the cues and announcements.
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, test } from 'node:test';

import { closeBrowser } from './lib/browser.mjs';
import { advance, resizeViewport, settle, text, visible } from './lib/app_page.mjs';
import { rgba, screenMessage } from './lib/pictures.mjs';
import { ANA, argsOf, BEN, ME, openRoom, peer, showState, SID, state } from './lib/room_page.mjs';
import { takeContext } from './lib/page_pool.mjs';
import { checkChromiumVersion, expectScreen } from './lib/screens.mjs';
import { startServer } from './lib/server.mjs';

let server;
let context;
before(async () => {
  server = await startServer();
  await checkChromiumVersion();
});
after(async () => { await closeBrowser(); await server.close(); });
beforeEach(async () => { context = await takeContext(server); });
afterEach(async () => { await context.close(); });

const SHOT = { animations: 'disabled', caret: 'hide' };
const CAL = peer({ peer: 103, uid: 103, name: 'Cal' });
const LEO = peer({ peer: 104, uid: 104, name: 'Leo', role: 'listener' });
const ANA_GUEST = { ...ANA, host: false };
const meHost = (fields = {}) => state({ host: ME, host_name: 'Ben', i_am_host: true,
  peers: [ANA_GUEST, { ...BEN, host: true }], ...fields });

test('the stage: the empty-stage texts, the share box and the chip per state', async () => {
  const { page, double, errors } = await openRoom(server, context);
  const cases = [
    ['host sharing', meHost({ sharing: true, screen_label: 'Display 1' }), 'You are sharing your screen',
      'Display 1 - others see it now. Keep working in your DAW, this window can stay in the back.', false],
    ['host not sharing', meHost(), 'Share your screen',
      'You are the host. Voice and DAW audio keep going; press Share screen when you want others to see your DAW.', true],
    ['host, screen locked', meHost({ screen_locked: true }), 'Share your screen',
      'Screen sharing opens once you both add each other as contacts.', true],
    ['host sharing a screen without a name', meHost({ sharing: true, screen_label: '' }), 'You are sharing your screen',
      'Others see it now. Keep working in your DAW, this window can stay in the back.', false],
    ['another host', state(), 'Ana is not sharing a screen yet', 'Press Share screen to share yours.', false],
    ['another host, the owner decides', state({ host_lock: true }), 'Ana is not sharing a screen yet', 'Press Ask to host to share yours.', false],
    ['another host, asked', state({ host_lock: true, host_asked: true }), 'Ana is not sharing a screen yet',
      'You asked to host; waiting for an answer.', false],
    ['nobody, may not host', state({ host: 0, host_name: '', can_host: false, peers: [{ ...ANA, host: false }, BEN] }),
      'Nobody is sharing a screen', '', false],
    ['DAW audio playing here', state({ can_host: false, playing: 'DAW master (Opus)',
      daw: { ...state().daw, host_uid: 101, enabled: true, view: { ...state().daw.view, playing: true } } }),
      'Ana is not sharing a screen yet', 'DAW audio is playing.', false],
  ];
  const hostButtonWords = () => page.$eval('#host-words', (w) => w.querySelector(`[data-w="${w.dataset.state}"]`).textContent);
  for (const [name, s, title, line, shareBox] of cases) {
    await showState(page, double, s);
    assert.equal(await text(page, '#screen-empty-t'), title, name);
    assert.equal(await text(page, '#screen-empty-d'), line, name);
    if (line.startsWith('Press ')) {
      assert.equal(await visible(page, '#btn-host'), true, `${name}: the button the line names`);
      assert.ok(line.startsWith(`Press ${await hostButtonWords()} `), `${name}: the line names the host button's words`);
    }
    assert.equal(await visible(page, '#share-box'), shareBox, name);
  }
  assert.equal(await page.$eval('#btn-open-share', (b) => b.disabled), false);
  await showState(page, double, meHost({ screen_locked: true }));
  assert.equal(await page.$eval('#btn-open-share', (b) => [b.disabled, b.title].join('|')),
    'true|Screen sharing opens once you both add each other as contacts.');

  await showState(page, double, state({ screen_on: true, screen_label: 'Display 1' }));
  assert.equal(await visible(page, '#screen-empty'), false);
  assert.equal(await visible(page, '#video'), true);
  assert.equal(await text(page, '#stage-who-t'), "Ana's screen");
  assert.equal(await page.getAttribute('#screen', 'aria-label'), "Ana's screen");
  assert.deepEqual(errors, []);
});

test('the room as a member sees it, and as the sharing host', async () => {
  const { page, double } = await openRoom(server, context);
  await showState(page, double, state({ peers: [ANA, BEN, CAL], quality: { ...state().quality, level: 'good', rtt_ms: 84 } }));
  await expectScreen('room-member', await page.screenshot(SHOT));
  await showState(page, double, meHost({ sharing: true, screen_label: 'Display 1', control_holder: 101,
    control_holder_name: 'Ana', hands: [[103, 103, 'Cal']], my_role: 'owner', peers: [{ ...ANA_GUEST, control: true }, { ...BEN, host: true, role: 'owner' }, { ...CAL, hand: true, hand_pos: 1 }] }));
  await expectScreen('room-host-controlled', await page.screenshot(SHOT));
});

test('the microphone button: words, names, tooltips and clicks by state', async () => {
  const { page, double } = await openRoom(server, context);
  const cases = [
    [{ muted: false }, 'on', 'Mic on', 'Microphone (Ctrl+Shift+M)', 'true', false],
    [{ muted: true }, 'muted', 'Muted - microphone off', 'Microphone (Ctrl+Shift+M)', 'false', false],
    [{ ptt: true }, 'ptt', 'Mic - push to talk, hold the key (Right Alt)', 'Hold Right Alt to talk', 'false', false],
    [{ ptt: true, ptt_held: true }, 'talking', 'Mic - talking (Right Alt)', 'Hold Right Alt to talk', 'true', false],
    [{ can_talk: false }, 'cant', "Muted - you can't talk here, raise your hand to ask",
      "You can't talk here - raise your hand to ask", 'false', true],
  ];
  for (const [fields, words, name, tip, pressed, disabled] of cases) {
    await showState(page, double, state(fields));
    const got = await page.$eval('#btn-mic', (b) => [document.getElementById('mic-words').dataset.state,
      b.getAttribute('aria-label'), b.title, b.getAttribute('aria-pressed'), b.disabled]);
    assert.deepEqual(got, [words, name, tip, pressed, disabled], JSON.stringify(fields));
  }
  const width = async () => page.$eval('#btn-mic', (b) => b.getBoundingClientRect().width);
  await showState(page, double, state({ muted: false }));
  const w1 = await width();
  await page.click('#btn-mic');
  await settle(page);
  assert.deepEqual(argsOf(double, 'set_muted'), [{ muted: true }]);
  await showState(page, double, state({ muted: true }));
  assert.equal(await width(), w1, 'a state change never changes the width');
  await showState(page, double, state({ ptt: true }));
  await page.click('#btn-mic');
  await settle(page);
  assert.equal(argsOf(double, 'set_muted').length, 1, 'a click on push to talk does nothing');
});

test('the control button: who sees it, locking, the call bar\'s box, and the countdown without the core\'s seconds', async () => {
  const { page, double } = await openRoom(server, context);
  const barBox = () => page.$eval('#callbar', (b) => { const r = b.getBoundingClientRect(); return [r.top, r.height].join(' '); });
  const viewing = { screen_on: true };
  const cases = [
    ['listener', state({ ...viewing, my_role: 'listener' }), false, false, 'ask'],
    ['viewer', state(viewing), true, false, 'ask'],
    ['locked', state({ ...viewing, control_locked: true }), true, true, 'ask'],
    ['locked but asked', state({ ...viewing, control_locked: true, control_requested: true }), true, false, 'wait'],
    ['in control', state({ ...viewing, i_have_control: true }), true, false, 'back'],
    ['no picture', state(), false, false, 'ask'],
  ];
  await showState(page, double, state());
  const box = await barBox();
  for (const [name, s, shown, disabled, words] of cases) {
    await showState(page, double, s);
    assert.equal(await barBox(), box, `${name}: the call bar keeps its place and height`);
    assert.equal(await visible(page, '#btn-control'), shown, name);
    if (shown) {
      assert.equal(await page.$eval('#btn-control', (b) => b.disabled), disabled, name);
      assert.equal(await page.$eval('#ctl-words', (w) => w.dataset.state), words, name);
    }
  }
  await showState(page, double, state({ ...viewing, control_requested: true, control_request_left: 0 }));
  assert.equal(await text(page, '#ctl-cd'), '60');
  await page.clock.runFor(30000);
  await showState(page, double, state({ ...viewing, control_requested: true, control_request_left: 0 }));
  assert.equal(await text(page, '#ctl-cd'), '30');
  await page.clock.runFor(40000);
  await showState(page, double, state({ ...viewing, control_requested: true, control_request_left: 0 }));
  assert.equal(await text(page, '#ctl-cd'), '1', 'never 0');
  await showState(page, double, state({ ...viewing, control_requested: true, control_request_left: 12 }));
  assert.equal(await text(page, '#ctl-cd'), '12');
  assert.equal(await page.$eval('#btn-control', (b) => b.title), 'Waiting for Ana - press to cancel');
});

test('tooltips and the permissions\' words are this system\'s: its shortcut modifier, what blocks a microphone there', async () => {
  const intro = { win: 'Windows can block the microphone and camera for desktop apps. Turn them on in Settings; this window checks again by itself.',
    mac: 'Your system can block the microphone and camera for desktop apps. Allow them in its settings; this window checks again by itself.',
    linux: 'On Linux the sound server (PipeWire or PulseAudio) can mute the microphone, and the privacy settings can turn ' +
      'it and the camera off for apps. Check both; this window checks again by itself.' };
  const cases = [['', 'Ctrl', intro.linux], ['?os=mac', 'Cmd', intro.mac], ['?os=win', 'Ctrl', intro.win]];
  for (const [query, mod, words] of cases) {
    const { page, double } = await openRoom(server, context, { query });
    await showState(page, double, state({ screen_on: true }));
    const titles = await page.evaluate(() => ['[data-act="leave"]', '#btn-hand-up', '#btn-pin']
      .map((s) => document.querySelector(s).title));
    assert.deepEqual(titles, [`Leave the session (${mod}+Shift+L)`, `Ask to speak (${mod}+Shift+H)`,
      `Keep these controls visible (${mod}+Shift+V shows them)`], query || 'other');
    await page.evaluate(() => HVTest.showPerms());
    await settle(page);
    assert.equal(await text(page, '#perm-intro'), words, query || 'other');
    await page.close();
  }
});

test('the live chip\'s dot is green only while live', async () => {
  const { page, double } = await openRoom(server, context, { answers: { list_sessions: { value: { user: {}, sessions: [], invites: [] } } } });
  const cases = [['connecting', 'Connecting', 'dot warn'], ['live', 'Live', 'dot live'], ['reconnecting', 'Reconnecting', 'dot warn'],
    ['stopped', 'Ended', 'dot']];
  for (const [status, words, dot] of cases) {
    await showState(page, double, state({ status }));
    assert.equal(await text(page, '#s-live-w'), words, status);
    assert.equal(await page.$eval('#s-live .dot', (d) => d.className.baseVal ?? d.className), dot, status);
  }
});

test('a stopped state returns to the lobby after 1.5 s unless a live one came in between', async () => {
  const { page, double } = await openRoom(server, context, { answers: { list_sessions: { value: { user: {}, sessions: [], invites: [] } } } });
  await showState(page, double, state({ status: 'stopped', stop_reason: 'The host ended the session' }));
  await page.clock.runFor(1000);
  await showState(page, double, state());
  await page.clock.runFor(1000);
  assert.equal(await page.evaluate(() => HVApp.view()), 'session');
  await showState(page, double, state({ status: 'stopped', stop_reason: 'The host ended the session' }));
  await page.clock.runFor(1460);
  assert.equal(await page.evaluate(() => HVApp.view()), 'session');
  await page.clock.runFor(60);
  assert.equal(await page.evaluate(() => HVApp.view()), 'lobby');
  assert.equal(await text(page, '#page-toasts .toast .title'), 'The host ended the session');
});

test('leaving: at once without risk, the dialog for the host, the controller and the owner', async () => {
  const { page, double } = await openRoom(server, context, {
    answers: { leave: { value: null }, list_sessions: { value: { user: {}, sessions: [], invites: [] } },
      end_session: { error: 'This session has ended.' }, give_host: { value: null } },
  });
  const dialogFor = async (s) => {
    await showState(page, double, s);
    await page.click('[data-act="leave"]');
    await settle(page);
    return (await visible(page, '#dlg-leave')) ? text(page, '#leave-d') : null;
  };
  const cases = [
    ['sharing host, controlled', meHost({ sharing: true, control_holder: 101, control_holder_name: 'Ana', peers: [ANA_GUEST, { ...BEN, host: true }, CAL] }),
      'Your screen and DAW audio stop for 2 people. Ana loses control of your computer.'],
    ['host sending DAW audio', meHost({ daw: { ...state().daw, host_uid: 102 } }), 'Your screen and DAW audio stop for 1 person.'],
    ['controller', state({ screen_on: true, i_have_control: true }), 'You give control back to Ana.'],
    ['owner with nothing running', state({ my_role: 'owner' }), 'The session stays open for 1 person. End it to disconnect everyone.'],
    ['owner alone, nothing running', state({ my_role: 'owner', peers: [BEN] }), 'The session stays open after you leave. End it to close it.'],
    ['owner hosting alone, sharing', meHost({ my_role: 'owner', sharing: true, peers: [{ ...BEN, host: true }] }),
      'The session stays open after you leave. End it to close it.'],
  ];
  for (const [name, s, want] of cases) {
    assert.equal(await dialogFor(s), want, name);
    await page.clock.runFor(1);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'leave-stay', name);
    await page.keyboard.press('Escape');
    assert.equal(await visible(page, '#dlg-leave'), false, name);
  }
  assert.equal(double.callsOf('leave').length, 0);

  // the host is offered the first other member who is not a listener
  await dialogFor(meHost({ sharing: true, peers: [{ ...LEO }, { ...BEN, host: true }, CAL] }));
  assert.equal(await text(page, '#leave-give'), 'Make Cal host');
  await page.click('#leave-give');
  await settle(page);
  assert.deepEqual(argsOf(double, 'give_host'), [{ peer: 103 }]);
  assert.equal(double.callsOf('leave').length, 0, 'this member stays');

  // ending fails: a bad toast and the member stays
  await dialogFor(state({ my_role: 'owner' }));
  await page.click('#leave-end');
  await settle(page);
  assert.deepEqual(argsOf(double, 'end_session'), [{ sid: SID }]);
  assert.equal(await text(page, '#toasts .toast-bad .title'), 'Could not end the session');
  assert.equal(await page.evaluate(() => HVApp.view()), 'session');

  // a musician with nothing running leaves without a dialog
  await page.keyboard.press('Escape');
  await page.click('#toasts .toast-bad .toast-close');
  // a host sharing with nobody else there leaves without a dialog too
  assert.equal(await dialogFor(meHost({ sharing: true, peers: [{ ...BEN, host: true }] })), null);
  await settle(page, 'leave', 1);
  assert.equal(await page.evaluate(() => HVApp.view()), 'lobby');
  await page.evaluate(() => HVApp.show('session'));
  assert.equal(await dialogFor(state()), null);
  await settle(page, 'leave', 2);
  assert.equal(await page.evaluate(() => HVApp.view()), 'lobby');

  // leaving fails: a bad toast says why and the member stays in the session
  double.answer('leave', { error: 'Leaving is not answering - please try again', kind: 'not_answering' });
  await page.evaluate(() => HVApp.show('session'));
  assert.equal(await dialogFor(state()), null);
  await settle(page, 'leave', 3);
  assert.equal(await text(page, '#toasts .toast-bad .title'), 'Could not leave');
  assert.equal(await page.evaluate(() => HVApp.view()), 'session');
});

test('the side panel floats below 1,120 px and sits beside the stage from 1,120 px', async () => {
  const { page, double } = await openRoom(server, context);
  await showState(page, double, state());
  const layout = () => page.evaluate(() => {
    const rail = document.getElementById('rail').getBoundingClientRect();
    const stage = document.getElementById('stage').getBoundingClientRect();
    return { floats: rail.left < stage.right, faces: !document.getElementById('faces').hidden,
      shown: getComputedStyle(document.getElementById('rail')).visibility === 'visible' };
  });
  const resize = (width) => resizeViewport(page, { width, height: 800 });
  await resize(1120);
  assert.deepEqual(await layout(), { floats: false, faces: false, shown: true });
  await resize(1119);
  assert.deepEqual(await layout(), { floats: true, faces: true, shown: false });
  await page.click('.sw-top [data-act="rail"]');
  await page.clock.runFor(300);
  assert.equal((await layout()).shown, true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'people-t');
  await page.click('.sw-top [data-act="rail"]');
  assert.equal(await page.getAttribute('.sw-top [data-act="rail"]', 'aria-expanded'), 'false');

  // wide: the panel turns off and the choice is kept
  await resize(1280);
  await page.click('.sw-top [data-act="rail"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('hv.panel.off')), '1');
  assert.equal(await page.$eval('#v-session', (v) => v.classList.contains('panel-off')), true);
  assert.equal(await page.getAttribute('.sw-top [data-act="rail"]', 'title'), 'Show side panel');
  assert.equal(await visible(page, '#faces'), true);
  assert.equal(await page.$$eval('#faces .face', (f) => f.map((x) => x.title).join('|')), 'Ana|Ben');
});

test('the "You\'re muted" hint: never in the first 1.2 s, at most once a minute and three times a session', async () => {
  const { page, double } = await openRoom(server, context);
  const loud = state({ muted: true, mic_level: 0.2 });
  await showState(page, double, state({ muted: true }));
  assert.equal(await visible(page, '#mute-hint'), false, 'not within 1.2 s of joining');
  await page.clock.runFor(1200);
  await showState(page, double, state({ muted: true }));
  assert.equal(await text(page, '#mute-hint'), 'You joined muted - press M or click the mic to talk');
  await page.clock.runFor(6000);
  assert.equal(await visible(page, '#mute-hint'), false, 'gone after 6 s');
  let shown = 1;
  for (let minute = 0; minute < 5; minute++) {
    await page.clock.runFor(60000);
    await showState(page, double, loud);
    await page.clock.runFor(800);
    await showState(page, double, loud);
    if (await visible(page, '#mute-hint')) {
      shown++;
      assert.equal(await text(page, '#mute-hint'), "You're muted - press M or click the mic to talk");
    }
    await page.clock.runFor(6000);
    await showState(page, double, state({ muted: false }));
  }
  assert.equal(shown, 3);
});

test('the muted hint and an arrival\'s toast stand one over the other above the call bar', async () => {
  const { page, double } = await openRoom(server, context);
  await showState(page, double, state({ muted: true }));
  await page.clock.runFor(1200);
  await showState(page, double, state({ muted: true, peers: [ANA, BEN, peer({ peer: 201, uid: 201, name: 'Dee' })] }));
  await page.clock.runFor(400);
  const b = await page.evaluate(() => {
    const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
    // The stack's own box: a toast slides in by a transform, on the browser's clock.
    return { hint: box(document.getElementById('mute-hint')), toast: box(document.getElementById('presence')),
      bar: box(document.getElementById('callbar')) };
  });
  assert.equal(await text(page, '#presence .presence-toast'), 'Dee joined');
  assert.equal(await visible(page, '#mute-hint'), true);
  assert.ok(b.toast.bottom <= b.hint.top, `the toast ${JSON.stringify(b.toast)} overlaps the hint ${JSON.stringify(b.hint)}`);
  assert.ok(b.hint.bottom <= b.bar.top, 'the hint is above the call bar');
  await page.clock.runFor(6000);
  assert.equal(await visible(page, '#mute-hint'), false);
  const alone = await page.$eval('#presence', (p) => p.getBoundingClientRect().bottom);
  assert.equal(alone, b.hint.bottom, 'without the hint the toasts come down to its place');
});

test('the people count and the avatars: one per account, a members failure retried after 15 s', async () => {
  let calls = 0;
  const { page, double } = await openRoom(server, context, {
    answers: { members: () => (++calls === 1 ? { error: 'timed out' }
      : { value: { members: [{ uid: 101, name: 'Ana', handle: 'ana', avatar: 'data:image/png;base64,iVBORw0KGgo=' },
        { uid: 103, name: 'Cal', handle: 'cal', avatar: 'https://example.org/cal.png' }] } }) },
  });
  const twice = peer({ peer: 105, uid: 101, name: 'Ana', role: 'owner' });
  await showState(page, double, state({ peers: [ANA, BEN, twice] }));
  assert.equal(await text(page, '#p-count'), '2');
  assert.equal(double.callsOf('members').length, 1);
  await page.clock.runFor(14900);
  await settle(page);
  assert.equal(double.callsOf('members').length, 1, 'no load before the retry time');
  await page.clock.runFor(2000);
  await settle(page);
  assert.equal(double.callsOf('members').length, 2, 'loaded again with the first render after 15 s');
  assert.equal(await page.$$eval('#people .person', (p) => p.length), 2, 'one row per account and side');
  assert.equal(await page.$$eval('#people .avatar img', (i) => i.length), 1, 'Ana with her picture');
  await page.clock.runFor(10000);
  assert.equal(double.callsOf('members').length, 2, 'the same people are not loaded again');
  await showState(page, double, state({ peers: [ANA, BEN, CAL] }));
  assert.equal(double.callsOf('members').length, 3, 'a new member loads again');
  assert.equal(await page.$$eval('#people .avatar img', (i) => i.length), 1, 'only data:image/ pictures are kept');
});

test('the own row\'s level follows this computer\'s microphone, as the others\' follow their voices', async () => {
  const { page, double } = await openRoom(server, context);
  const rows = () => page.$$eval('#people li.person', (l) => l.map((r) => [r.querySelector('.name').textContent,
    r.querySelector('[role="img"], .lvl-btn').getAttribute('aria-label').split(' - ')[0]]));
  const cases = [
    ['both quiet', state({ mic_level: 0, peers: [{ ...ANA, level: 0 }, { ...BEN, level: 0 }] }), [['Ana', 'Quiet'], ['Ben (you)', 'Quiet']]],
    // The core has no level for the own voice: it is not received here.
    ['I talk', state({ mic_level: 0.2, peers: [{ ...ANA, level: 0 }, { ...BEN, level: 0 }] }), [['Ana', 'Quiet'], ['Ben (you)', 'Talking']]],
    ['Ana talks', state({ mic_level: 0, peers: [{ ...ANA, level: 0.2 }, { ...BEN, level: 0 }] }), [['Ana', 'Talking'], ['Ben (you)', 'Quiet']]],
    ['I talk muted', state({ mic_level: 0.2, peers: [{ ...ANA, level: 0 }, { ...BEN, level: 0, muted: true }] }),
      [['Ana', 'Quiet'], ['Ben (you)', 'Muted']]],
  ];
  for (const [name, s, want] of cases) {
    await showState(page, double, s);
    assert.deepEqual(await rows(page), want, name);
  }
});

test('the status line, the delay and the live clock', async () => {
  const { page, double } = await openRoom(server, context);
  const daw = state().daw;
  const line = () => page.$eval('#s-host', (el) => el.innerHTML);
  await showState(page, double, meHost({ sharing: true, screen_label: 'Display 1', daw: { ...daw, host_uid: 102 } }));
  assert.equal(await line(), 'You are hosting<span class="sep"> · </span>Display 1 <span class="st-warn">DAW not sending</span>');
  await showState(page, double, state({ my_role: 'owner', mute_all: true, hands: [[103, 103, 'Cal']],
    sounds: [{ peer: 103, label: 'Spotify' }, { peer: 104, label: 'Chrome' }, { peer: 105, label: 'Third' }] }));
  assert.equal(await text(page, '#s-host'), 'Ana is hosting · Spotify · Chrome · Only hosts can talk 1 hand');

  const delayCases = [
    [200, 500, 'Delay 0.6 s', 'ok'],
    [1000, 1000, 'Delay 1.5 s', 'bad'],
    [600, 700, 'Delay 1.0 s', 'warn'],
  ];
  for (const [rtt, buffer, words, kind] of delayCases) {
    await showState(page, double, state({ quality: { ...state().quality, rtt_ms: rtt }, daw: { ...daw, view: { ...daw.view, buffer_ms: buffer } } }));
    assert.equal((await text(page, '#sl-delay')).replace(/\s+/g, ' ').trim(), words);
    assert.equal(await page.$eval('#sl-delay', (b, k) => b.classList.contains(k), kind), true, words);
  }
  await showState(page, double, state({ status: 'reconnecting' }));
  assert.equal(await text(page, '#s-live-w'), 'Reconnecting');
  await page.clock.runFor(3000);
  await showState(page, double, state({ status: 'reconnecting' }));
  assert.equal(await text(page, '#s-live-c'), '3 s');
  await showState(page, double, state());
  assert.equal(await text(page, '#s-live-w'), 'Live');
});

test('the transport strip: bars and beats by signature, and a stopped report going stale after 8 s', async () => {
  const { page, double } = await openRoom(server, context);
  const t = (fields) => ({ bpm: 120, ppq: 0, playing: false, looping: false, num: 4, den: 4, at_ms: 1, ...fields });
  const cases = [
    [t({ num: 3, den: 4, ppq: 6.5 }), '3.1', '3/4'],
    [t({ num: 6, den: 8, ppq: 3 }), '2.1', '6/8'],
    [t({ num: 0, den: 0, ppq: 4.5 }), '2.1', ''],
  ];
  for (const [transport, tag, sig] of cases) {
    await showState(page, double, state({ screen_on: true, transport: { ...transport, at_ms: transport.at_ms + Math.random() } }));
    assert.equal(await text(page, '#tp-tag'), tag, JSON.stringify(transport));
    assert.equal(await visible(page, '#tp-sig'), Boolean(sig));
  }
  await showState(page, double, state({ screen_on: true, transport: t({ at_ms: 50, looping: true }) }));
  assert.equal(await page.getAttribute('#transport', 'aria-label'), "Host's DAW stopped at bar 1 beat 1, 120 BPM, loop on");
  await page.clock.runFor(7900);
  assert.equal(await visible(page, '#transport'), true);
  await page.clock.runFor(200);
  assert.equal(await visible(page, '#transport'), false, 'stale 8 s after the last report');
  await showState(page, double, state({ screen_on: true, transport: t({ at_ms: 60, playing: true }) }));
  await page.clock.runFor(30000);
  assert.equal(await visible(page, '#transport'), true, 'a playing transport never goes stale');
  assert.equal(await text(page, '#tp-tag'), '16.1', '30 s at 120 BPM moves 60 beats on');
});

test('the control notice, the host card and the connection lines', async () => {
  const { page, double } = await openRoom(server, context, { answers: { revoke_control: { value: null } } });
  await showState(page, double, meHost({ sharing: true, screen_label: 'Display 1', control_holder: 101, control_holder_name: 'Ana' }));
  assert.equal(await text(page, '#ctl-act-t'), 'Ana is controlling your screen');
  assert.equal(await text(page, '#share-chip'), 'Ana is controlling');
  assert.equal(await text(page, '#share-desc'), 'Ana is controlling your computer. Hold Esc for 1 second, or press Stop control, to take it back.');
  assert.equal(await visible(page, '#btn-stop-control'), true);
  await page.click('#ctl-act-b');
  await settle(page);
  assert.deepEqual(argsOf(double, 'revoke_control'), [{ reason: 'stopped' }]);
  for (const [label, desc] of [['Display 1', 'Display 1. Nobody controls it.'], ['', 'Nobody controls it.']]) {
    await showState(page, double, meHost({ sharing: true, screen_label: label }));
    assert.equal(await text(page, '#share-desc'), desc, `the screen named "${label}"`);
  }
  await showState(page, double, state({ screen_on: true, i_have_control: true, control_holder: ME, control_holder_name: 'Ben' }));
  assert.equal(await text(page, '#ctl-act-t'), "You control Ana's screen - click to type");
  await showState(page, double, state({ screen_on: true, control_holder: 103, control_holder_name: 'Cal' }));
  assert.equal(await text(page, '#ctl-act-t'), "Cal is controlling Ana's screen");
  assert.equal(await visible(page, '#ctl-act-b'), false);

  const q = state().quality;
  await showState(page, double, meHost({ sharing: true, quality: { ...q, level: 'poor', words: 'Some loss', send_h: 1080, video_fps_sent: 9.6, video_fps: 9.4, mode: 'balanced', rtt_ms: 84 } }));
  assert.equal(await text(page, '#h-conn'), 'Weak');
  assert.equal(await page.getAttribute('#h-conn', 'title'), 'Some loss');
  assert.equal(await text(page, '#h-screen'), '1080p · 10 fps · auto');
  assert.equal(await page.getAttribute('#h-screen', 'class'), 'tone-warn');
  assert.equal(await text(page, '#h-voice'), '0.08 s');
  // A still screen: few pictures go out while the rate plans 30, and nothing
  // going out reads 0, not the plan.
  for (const [sent, want] of [[2, '1080p · 2 fps · auto'], [0, '1080p · 0 fps · auto']]) {
    await showState(page, double, meHost({ sharing: true, quality: { ...q, send_h: 1080, video_fps_sent: sent, video_fps: 30, mode: 'auto' } }));
    assert.equal(await text(page, '#h-screen'), want);
    assert.equal((await page.getAttribute('#h-screen', 'class')) || '', '', `${sent} sent of 30 planned`);
  }
  await showState(page, double, state({ quality: { ...q, level: '' } }));
  assert.deepEqual([await text(page, '#h-conn'), await text(page, '#h-screen'), await text(page, '#h-voice')], ['-', '-', '-']);
});

test('a viewer\'s picture line: the pictures it drew, red only for the host\'s pictures it missed', async () => {
  const { page, double } = await openRoom(server, context);
  const viewing = state({ screen_on: true, screen_label: 'Display 1', quality: { ...state().quality, mode: 'auto', video_fps: 15 } });
  await showState(page, double, viewing);
  assert.equal(await text(page, '#h-screen'), '0 fps', 'nothing drawn yet reads 0, not a plan of the viewer\'s own');
  // One stats window of 2 s passes first, so that each step below fills exactly one.
  await page.clock.runFor(2000);
  const steps = [
    { name: 'a still screen: three pictures, none missed', ids: [0, 1, 2], want: '36p · 2 fps', tone: '' },
    { name: 'moving, all drawn', ids: Array.from({ length: 30 }, (_, i) => 3 + i), want: '36p · 15 fps', tone: '' },
    { name: 'every other picture missed', ids: Array.from({ length: 20 }, (_, i) => 34 + 2 * i), want: '36p · 10 fps', tone: 'tone-warn' },
    { name: 'two of three missed', ids: Array.from({ length: 20 }, (_, i) => 75 + 3 * i), want: '36p · 10 fps', tone: 'tone-danger' },
    { name: 'a new encoder\'s ids start far away', ids: [900000, 900001, 900002, 900003], want: '36p · 2 fps', tone: '' },
  ];
  for (const step of steps) {
    for (const frame of step.ids) await double.sendChannel(screenMessage({ w: 64, h: 36, frame, data: rgba(64, 36, [90, 90, 90]) }));
    await page.clock.runFor(2000);
    await showState(page, double, viewing);
    assert.equal(await text(page, '#h-screen'), step.want, step.name);
    assert.equal((await page.getAttribute('#h-screen', 'class')) || '', step.tone, step.name);
  }
});

test('the host\'s live preview: one picture a second while sharing', async () => {
  const rgba = Buffer.from(new Uint8Array([255, 0, 0, 255, 0, 255, 0, 255])).toString('base64');
  const { page, double } = await openRoom(server, context, { answers: { share_preview: { value: { w: 2, h: 1, rgba } } } });
  await showState(page, double, meHost({ sharing: true }));
  await page.click('#audio-t');  // the Audio group starts folded
  await advance(page, 1000);
  assert.equal(double.callsOf('share_preview').length, 1);
  const px = await page.$eval('#host-prev', (c) => [c.width, c.height, ...c.getContext('2d').getImageData(0, 0, 2, 1).data]);
  assert.deepEqual(px, [2, 1, 255, 0, 0, 255, 0, 255, 0, 255]);
  await showState(page, double, meHost());
  await advance(page, 3000);
  assert.equal(double.callsOf('share_preview').length, 1, 'not while not sharing');
});

test('entering the mini window from full screen leaves full screen first', async () => {
  const { page, double } = await openRoom(server, context, { answers: { set_mini: { value: null } } });
  await showState(page, double, state({ screen_on: true }));
  await page.evaluate(() => document.querySelector('#view-bar [data-act="fullscreen"]').click());
  assert.equal(await page.$eval('#v-session', (v) => v.classList.contains('full')), true);
  await page.evaluate(() => document.querySelector('#view-bar [data-act="mini"]').click());
  await settle(page);
  const classes = await page.$eval('#v-session', (v) => [v.classList.contains('full'), v.classList.contains('mini')]);
  assert.deepEqual(classes, [false, true]);
  const order = double.calls.filter((c) => c.command === 'window.setFullscreen' || c.command === 'set_mini').map((c) => [c.command, c.args]);
  assert.deepEqual(order, [['window.setFullscreen', true], ['window.setFullscreen', false], ['set_mini', { on: true }]]);
  assert.equal(await visible(page, '#mini-exit'), true);
});

test('the host button by role with the owner deciding or not', async () => {
  const { page, double } = await openRoom(server, context, { answers: { host_ask: { value: null } } });
  const cases = [
    ['musician, lock on', { host_lock: true }, 'ask', false],
    ['musician, lock on, asked', { host_lock: true, host_asked: true }, 'asked', true],
    ['co-host, lock on', { host_lock: true, my_role: 'cohost' }, 'host', false],
    ['musician, lock off', {}, 'host', false],
    ['listener, lock on', { host_lock: true, my_role: 'listener' }, 'host', false],
  ];
  for (const [name, fields, words, disabled] of cases) {
    await showState(page, double, state(fields));
    assert.deepEqual(await page.$eval('#btn-host', (b) => [document.getElementById('host-words').dataset.state, b.disabled]),
      [words, disabled], name);
  }
  await showState(page, double, state({ host_lock: true }));
  await page.click('#btn-host');
  await settle(page);
  assert.equal(double.callsOf('host_ask').length, 1);
  await showState(page, double, state());
  await page.click('#btn-host');
  await page.clock.runFor(1);
  assert.equal(await text(page, '#host-d'), "Ana's screen and DAW audio stop for everyone, and yours go out instead. Ana can take it back.");
  assert.equal(await page.evaluate(() => document.activeElement.id), 'host-cancel');
});

test('people rows: make host, make musician and the word by role and rule', async () => {
  const { page, double } = await openRoom(server, context, {
    answers: { give_host: { value: null }, dismiss_host_ask: { value: null }, voice_permit: { value: null },
      grant_speak: { value: null }, set_member_role: { error: 'That member left.' } },
  });
  const buttons = async (name) => page.$$eval('#people .person', (rows, n) => {
    const row = rows.find((r) => r.querySelector('.name').textContent.startsWith(n));
    return [...row.querySelectorAll('.acts button')].map((b) => b.textContent.trim()).filter(Boolean);
  }, name);
  const hostPeers = [ANA_GUEST, { ...BEN, host: true, role: 'owner' }, CAL, LEO];
  await showState(page, double, meHost({ my_role: 'owner', peers: hostPeers }));
  assert.deepEqual(await buttons('Cal'), ['Make host']);
  assert.deepEqual(await buttons('Leo'), ['Take word', 'Make musician']);
  await showState(page, double, meHost({ my_role: 'musician', peers: [ANA_GUEST, { ...BEN, host: true }, CAL, LEO] }));
  assert.deepEqual(await buttons('Cal'), ['Make host'], 'the host with the lock off');
  assert.deepEqual(await buttons('Leo'), [], 'never beside a listener');
  await showState(page, double, meHost({ my_role: 'musician', host_lock: true, peers: [ANA_GUEST, { ...BEN, host: true }, CAL, LEO] }));
  assert.deepEqual(await buttons('Cal'), [], 'with the lock on only moderators give');

  // the listener's word: voice_permit while everyone may talk, grant_speak while only hosts can
  await showState(page, double, meHost({ my_role: 'owner', peers: [ANA_GUEST, { ...BEN, host: true, role: 'owner' }, CAL, { ...LEO, talk: false }] }));
  await page.click('#people [aria-label="Give word to Leo"]');
  await showState(page, double, meHost({ my_role: 'owner', mute_all: true, peers: [ANA_GUEST, { ...BEN, host: true, role: 'owner' }, CAL, { ...LEO, talk: false }] }));
  await page.click('#people [aria-label="Give word to Leo"]');
  await settle(page);
  assert.deepEqual(argsOf(double, 'voice_permit'), [{ uid: 104, allow: true }]);
  assert.deepEqual(argsOf(double, 'grant_speak'), [{ uid: 104, allow: true }]);
  await page.click('#people [aria-label="Make Leo a musician"]');
  await settle(page);
  assert.deepEqual(argsOf(double, 'set_member_role'), [{ sid: SID, uid: 104, role: 'musician' }]);
  assert.equal(await text(page, '#toasts .toast-warn .title'), "Couldn't change the role");

  // handing over through Make host never says someone took over
  await page.click('#people [aria-label="Make Cal host"]');
  await settle(page);
  assert.deepEqual(argsOf(double, 'give_host'), [{ peer: 103 }]);
  assert.deepEqual(argsOf(double, 'dismiss_host_ask'), [{ peer: 103 }]);
  await showState(page, double, state({ host: 103, host_name: 'Cal', peers: [ANA_GUEST, BEN, { ...CAL, host: true }] }));
  assert.equal(await page.$$eval('#toasts .toast', (t) => t.filter((x) => x.textContent.includes('took over')).length), 0);
});

test('losing the host role to someone else: the toast with Undo, which asks for the role again', async () => {
  const { page, double } = await openRoom(server, context, { answers: { host_request: { value: null } } });
  await showState(page, double, meHost({ sharing: true }));
  await showState(page, double, state({ host: 103, host_name: 'Cal', peers: [ANA_GUEST, BEN, { ...CAL, host: true }] }));
  assert.equal(await text(page, '#toasts .toast:not(.state-toast) .title'), 'Cal took over hosting');
  await page.click('#toasts .toast .btn.primary');
  await settle(page);
  assert.equal(double.callsOf('host_request').length, 1);
});

test('host requests and hands for moderators', async () => {
  const { page, double } = await openRoom(server, context, {
    answers: { give_host: { value: null }, dismiss_hand: { value: null }, grant_speak: { value: null }, lower_all_hands: { value: null } },
  });
  const owner = (fields) => meHost({ my_role: 'owner', peers: [ANA_GUEST, { ...BEN, host: true, role: 'owner' }, CAL], ...fields });
  await showState(page, double, owner({ host_asks: [[103, 103, 'Cal']] }));
  await showState(page, double, owner({ host_asks: [[103, 103, 'Cal']] }));
  assert.equal(await page.$$eval('#toasts .toast', (t) => t.filter((x) => x.textContent.includes('Cal asks to host')).length), 1,
    'each request is toasted once');
  await showState(page, double, owner({ hands: [[103, 103, 'Cal'], [101, 101, 'Ana']] }));
  assert.equal(await text(page, '#hands-t'), 'Hands (2)');
  assert.equal(await page.$$eval('#hands-list li .name', (n) => n.map((x) => x.textContent).join(',')), 'Cal,Ana');
  await page.click('[aria-label="Give word to Cal"]');
  await page.click('[aria-label="Dismiss Ana\'s hand"]');
  await page.click('#btn-lower-all');
  await settle(page);
  assert.deepEqual(argsOf(double, 'grant_speak'), [{ uid: 103, allow: true }]);
  assert.deepEqual(argsOf(double, 'dismiss_hand'), [{ peer: 101 }]);
  assert.equal(double.callsOf('lower_all_hands').length, 1);
  await showState(page, double, state({ hands: [[103, 103, 'Cal']] }));
  assert.equal(await visible(page, '#hands'), false, 'musicians never see the hands');
});

test('join and leave cues: one chime and one toast for three arrivals, none for a blip, one leave after 4 s', async () => {
  const { page, double } = await openRoom(server, context);
  await page.evaluate(() => {
    window.chimes = [];
    const start = OscillatorNode.prototype.start;
    OscillatorNode.prototype.start = function (at) {
      window.chimes.push({ f: this.frequency.value, at });
      return start.call(this, at);
    };
    window.ramps = [];
    const ramp = AudioParam.prototype.exponentialRampToValueAtTime;
    AudioParam.prototype.exponentialRampToValueAtTime = function (v, at) {
      window.ramps.push([v, at]);
      return ramp.call(this, v, at);
    };
  });
  const D = peer({ peer: 201, uid: 201, name: 'Dee' });
  const E = peer({ peer: 202, uid: 202, name: 'Eli' });
  const F = peer({ peer: 203, uid: 203, name: 'Fay' });
  await showState(page, double, state());
  assert.equal(await page.$$eval('#presence .presence-toast', (t) => t.length), 0, 'the people there at the join are no news');
  await showState(page, double, state({ peers: [ANA, BEN, D, E, F] }));
  assert.equal(await text(page, '#presence .presence-toast'), 'Dee and 2 others joined');
  const chime = await page.evaluate(() => {
    const t0 = window.chimes[0].at;
    const ms = (t) => Math.round((t - t0) * 1000);
    return { notes: window.chimes.map((c) => [Math.round(c.f * 100) / 100, ms(c.at)]), ramps: window.ramps.map(([v, at]) => [v, ms(at)]) };
  });
  assert.deepEqual(chime.notes, [[659.25, 0], [1318.5, 0], [1977.75, 0], [987.77, 85], [1975.54, 85], [2963.31, 85]],
    'one chime: two notes of three partials, the second 85 ms later');
  assert.deepEqual(chime.ramps, [[0.1, 12], [0.0001, 450], [0.1, 97], [0.0001, 535]], 'rising to 0.1 in 12 ms, gone at 0.45 s');
  assert.equal(await page.$eval('#presence', (p) => p.getAttribute('aria-hidden')), 'true');

  await showState(page, double, state({ peers: [ANA, BEN, D, E] }));
  await page.clock.runFor(3000);
  await showState(page, double, state({ peers: [ANA, BEN, D, E, F] }));
  await page.clock.runFor(6000);
  assert.equal(await page.$$eval('#presence .presence-toast', (t) => t.filter((x) => x.textContent.includes('left')).length), 0,
    'back within 4 s: no cue');
  await showState(page, double, state({ peers: [ANA, BEN, D, E] }));
  await page.clock.runFor(5000);
  assert.equal(await text(page, '#presence .presence-toast:last-child'), 'Fay left', 'within a second of the 4 s grace');
  await page.clock.runFor(3500);
  assert.equal(await page.$$eval('#presence .presence-toast', (t) => t.length), 0, 'gone 3.2 s and 250 ms later');
});

test('announcements of the room\'s changes', async () => {
  const { page, double } = await openRoom(server, context);
  const heard = async () => {
    await page.clock.runFor(60);
    return [await text(page, '#sr-polite'), await text(page, '#sr-alert')];
  };
  await showState(page, double, state());
  const cases = [
    [state({ screen_on: true, i_have_control: true }), ['', "You control the host's computer. Ctrl+Alt+Shift gives your keyboard back."]],
    [state({ screen_on: true, control_note: 'Ana took control back' }), ['', 'Ana took control back']],
    [state({ hands: [[103, 103, 'Cal']] }), ['Cal raised a hand', '']],
    [state({ mute_all: true }), ['Only hosts can talk now. Raise your hand to speak.', '']],
    [state({ mute_all: true, status: 'reconnecting' }), ['', 'Connection lost, reconnecting']],
    [state({ mute_all: true }), ['Reconnected', '']],
    [state({ mute_all: true, can_talk: false }), ["You can't talk now", '']],
    [meHost({ mute_all: true, can_talk: false }), ['You are now the host', '']],
    [meHost({ can_talk: false }), ['Everyone can talk again', '']],
  ];
  for (const [s, want] of cases) {
    await page.evaluate(() => { document.getElementById('sr-polite').textContent = ''; document.getElementById('sr-alert').textContent = ''; });
    await showState(page, double, s);
    assert.deepEqual(await heard(), want, JSON.stringify(want));
  }
});

test('the connection details popover: its lines, redrawn with every render while open, and the picture-details switch', async () => {
  const { page, double } = await openRoom(server, context);
  const q = state().quality;
  await showState(page, double, state({ quality: { ...q, path: '', rtt_ms: 84, streams: [['Voice', 'Opus 48 kHz']] } }));
  await page.click('#audio-t');  // the Audio group starts folded
  await page.click('#conn-sec [data-act="details"]');
  const rows = () => page.$$eval('#details .dt-row', (r) => r.map((x) => x.textContent));
  assert.equal(await text(page, '#details h2'), 'Connection details');
  assert.deepEqual((await rows()).slice(0, 2), ['Media pathWebSocket (TCP)', 'Round trip to Halvern84 ms']);
  assert.equal((await rows()).at(-1), 'VoiceOpus 48 kHz');
  await showState(page, double, state({ quality: { ...q, path: 'QUIC (UDP)', path_detail: 'relay eu-1', rtt_ms: 30, streams: [] } }));
  assert.deepEqual((await rows()).slice(0, 2), ['Media pathQUIC (UDP)', 'Round trip to Halvern30 ms']);
  assert.equal(await text(page, '#details .dt-extra'), 'relay eu-1');
  await page.click('#details [data-act="stats"]');
  assert.equal(await text(page, '#details [data-act="stats"]'), 'Hide picture details in the bottom bar');
  assert.equal(await visible(page, '#stats-ov'), true);
  await page.click('#conn-sec [data-act="details"]');
  assert.equal(await visible(page, '#details'), false);
});
