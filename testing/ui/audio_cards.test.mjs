// The audio group's DAW and App audio cards, the plug-in status poll and
// the Share app audio dialog, in Chromium against the program double.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { advance, callTimes, openApp, pageSuite, settle, text, visible } from './lib/app_page.mjs';
import { takeContext } from './lib/page_pool.mjs';
import { ANA, argsOf, BEN, HOST, ME, openRoom, peer, showState, state } from './lib/room_page.mjs';
import { expectScreen } from './lib/screens.mjs';
import { until } from './lib/ui_state.mjs';

const suite = pageSuite();

const SHOT = { animations: 'disabled', caret: 'hide' };
const CAL = peer({ peer: 103, uid: 103, name: 'Cal' });
const LOOSE = { settings_set: { value: null }, sound_volume: { value: null }, sound_stop_peer: { value: null },
  sound_policy: { value: null }, sound_stop: { value: null }, sound_level: { value: null } };
const DAW = state().daw;
const daw = (fields) => ({ ...DAW, ...fields, view: { ...DAW.view, ...(fields.view || {}) } });
const meHost = (fields = {}) => state({ host: ME, host_name: 'Ben', i_am_host: true, peers: [{ ...ANA, host: false }, { ...BEN, host: true }], ...fields });
const NOT_SEEN = { installed: '0.4.12', loaded: '', daw: '', seen_ms: null, advice: null, advice_version: '' };
const seen = (fields) => ({ ...NOT_SEEN, loaded: '0.4.12', daw: 'Reaper', seen_ms: 1200, mode: 'send', ...fields });

// The room with plug-in answers the test changes through `plugin.now`.
async function openCards(options = {}) {
  const plugin = { now: options.plugin || NOT_SEEN };
  const opened = await openRoom(suite.server, suite.context, {
    ...options,
    answers: { ...LOOSE, plugin_status: () => (plugin.now instanceof Error ? { error: plugin.now.message } : { value: plugin.now }),
      ...options.answers },
  });
  await opened.page.click('#audio-t');  // the Audio group starts folded
  return { ...opened, plugin };
}

function dawCard(page) {
  return page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    const shown = (id) => !el(id).closest('[hidden]');
    return {
      chip: shown('daw-chip') ? el('daw-chip').textContent : null,
      dot: el('daw-dot').className,
      line: el('daw-playing').textContent,
      tip: el('daw-playing').getAttribute('title'),
      fmt: shown('daw-fmt') ? el('daw-fmt').textContent : null,
      plugin: shown('daw-plugin') ? `${el('daw-plugin').textContent}${el('daw-plugin').classList.contains('note') ? ' [note]' : ''}` : null,
      restart: shown('daw-restart') ? el('daw-restart').textContent : null,
      note: shown('daw-note') ? el('daw-note').textContent : null,
      vol: `${el('daw-vol').value}${el('daw-vol').disabled ? ' disabled' : ''} ${el('daw-vol-v').textContent}`,
      muted: el('daw-mute').getAttribute('aria-pressed'),
    };
  });
}

const NOT_OUT = "Your DAW audio isn't going out yet: put the Halvern plugin on your master track and set it to Send.";
const WAITING = "When the host's Halvern plugin sends the DAW master, it plays here.";
const RESTART = seen({ advice: 'restart_daw', advice_version: '0.5.0', installed: '0.5.0' });

test('the DAW card in each state', async () => {
  const cases = [
    ['host, nothing going out', meHost(), NOT_SEEN,
      { chip: 'Not sending', dot: 'dot warn', line: NOT_OUT, tip: null, fmt: null, plugin: 'Plugin: not open in a DAW on this computer yet [note]',
        restart: null, note: null, vol: '0 disabled 0', muted: 'true' }],
    ['host sending, plug-in seen 4,999 ms ago', meHost({ playing: 'DAW master (PCM 24-bit)', daw: daw({ enabled: true, volume: 1 }) }),
      seen({ seen_ms: 4999 }),
      { chip: null, dot: 'dot live', line: 'You are sending DAW master', tip: null, fmt: 'PCM 24-bit 48 kHz',
        plugin: 'Plugin: connected in Reaper (Send)', restart: null, note: null, vol: '100 100', muted: 'false' }],
    ['sender by uid, plug-in seen 5,000 ms ago counts as not seen: nothing goes out',
      state({ playing: 'DAW master (Opus)', daw: daw({ host_uid: ME, enabled: true, volume: 1 }) }), { ...RESTART, seen_ms: 5000 },
      { chip: 'Not sending', dot: 'dot warn', line: NOT_OUT, tip: null, fmt: null,
        plugin: 'Plugin: not open in a DAW on this computer yet [note]', restart: null, note: null, vol: '100 100', muted: 'false' }],
    ['host named as the DAW host, the own plug-in set to Receive', meHost({ playing: 'DAW master (Opus)', daw: daw({ host_uid: ME, enabled: true, volume: 1 }) }),
      seen({ mode: 'receive' }),
      { chip: 'Not sending', dot: 'dot warn', line: NOT_OUT, tip: null, fmt: null, plugin: 'Plugin: connected in Reaper (Receive)',
        restart: null, note: null, vol: '100 100', muted: 'false' }],
    ['member, playing in the app, FLAC lossless',
      state({ playing: 'DAW master (FLAC lossless)', daw: daw({ host_uid: HOST, host_name: 'Ana', enabled: true, volume: 0.8, view: { playing: true } }) }),
      NOT_SEEN,
      { chip: null, dot: 'dot live', line: "Ana's DAW master", tip: 'Plays in the app', fmt: 'FLAC 48 kHz', plugin: null, restart: null,
        note: null, vol: '80 80', muted: 'false' }],
    ['member, playing in the own plug-in that needs a restart',
      state({ daw: daw({ host_uid: HOST, host_name: 'Ana', enabled: true, volume: 1, plugin_playing: true }) }), RESTART,
      { chip: 'In your plugin', dot: 'dot', line: "Ana's DAW master", tip: 'Plays in your plugin (Reaper)', fmt: '48 kHz',
        plugin: 'Plays in your plugin in Reaper',
        restart: 'Plugin updated to 0.5.0 - restart Reaper (or remove and re-add the plugin) to use it. It still runs 0.4.12.',
        note: null, vol: '100 disabled 100', muted: 'false' }],
    ['member, muted here, with the core\'s note', state({ playing: 'DAW master (Opus)', daw_note: 'DAW audio arrives late.',
      daw: daw({ host_uid: HOST, enabled: false, volume: 1.5, view: { kbps: 96 } }) }), NOT_SEEN,
    { chip: 'Muted here', dot: 'dot', line: "Host's DAW master", tip: 'Plays in the app', fmt: 'Opus 48 kHz', plugin: null, restart: null,
      note: 'DAW audio arrives late.', vol: '150 disabled 150', muted: 'true' }],
    ['member, the host\'s frames arrive but nothing plays yet', state({ playing: 'DAW master (Opus)',
      daw: daw({ host_uid: HOST, host_name: 'Ana', enabled: true, volume: 1, view: { kbps: 96 } }) }), NOT_SEEN,
      { chip: 'Buffering', dot: 'dot warn', line: "Ana's DAW master", tip: 'Plays in the app', fmt: 'Opus 48 kHz', plugin: null, restart: null,
        note: null, vol: '100 100', muted: 'false' }],
    ['member, a DAW host named but no frames come', state({ playing: 'DAW master (Opus)',
      daw: daw({ host_uid: HOST, host_name: 'Ana', enabled: true, volume: 1 }) }), NOT_SEEN,
      { chip: 'No DAW audio yet', dot: 'dot', line: WAITING, tip: null, fmt: null, plugin: null, restart: null, note: null,
        vol: '100 100', muted: 'false' }],
    ['nobody sends', state({ daw: daw({ enabled: true, volume: 1 }) }), NOT_SEEN,
      { chip: 'No DAW audio yet', dot: 'dot', line: WAITING, tip: null, fmt: null, plugin: null, restart: null, note: null,
        vol: '100 100', muted: 'false' }],
  ];
  const { page, double, plugin } = await openCards();
  for (const [name, s, status, want] of cases) {
    plugin.now = status;
    await advance(page, 2000);
    await showState(page, double, s);
    assert.deepEqual(await dawCard(page), want, name);
    if (name.startsWith('host sending')) await expectScreen('audio-host-sending', await page.locator('#daw-card').screenshot(SHOT));
  }
});

test('one account of the DAW master wherever the room shows it', async () => {
  // The room's host is named as the DAW host whether or not a plug-in sends,
  // and `playing` names that stream all the same: neither means sound flows.
  const named = { playing: 'DAW master (Opus)' };
  const cases = [
    ['viewer, a DAW host named but no frames come', state({ ...named, daw: daw({ host_uid: HOST, host_name: 'Ana', enabled: true, volume: 1 }) }),
      NOT_SEEN, { silent: true, sends: null, stage: 'Press Share screen to share yours.', chip: 'No DAW audio yet', sum: '' }],
    ['viewer, the host\'s DAW plays here', state({ ...named,
      daw: daw({ host_uid: HOST, host_name: 'Ana', enabled: true, volume: 1, view: { playing: true, kbps: 96 } }) }),
    NOT_SEEN, { silent: false, sends: 'Ana', stage: 'Press Share screen to share yours. DAW audio is playing.', chip: null, sum: 'DAW 100%' }],
    ['host named as the DAW host, no plug-in here', meHost({ ...named, daw: daw({ host_uid: ME, enabled: true, volume: 1 }) }),
      NOT_SEEN, { silent: true, sends: null, stage: null, chip: 'Not sending', sum: '' }],
    ['host whose plug-in sends', meHost({ ...named, daw: daw({ host_uid: ME, enabled: true, volume: 1 }) }),
      seen({}), { silent: false, sends: 'Ben', stage: null, chip: null, sum: '' }],
  ];
  const { page, double, plugin } = await openCards();
  for (const [name, s, status, want] of cases) {
    plugin.now = status;
    await advance(page, 2000);
    await showState(page, double, s);
    const got = await page.evaluate(() => {
      const el = (id) => document.getElementById(id);
      const rows = [...document.querySelectorAll('#people > li')].filter((li) => li.textContent.includes('Sending DAW master'));
      return {
        silent: el('s-host').textContent.includes('DAW not sending'),
        sends: rows.length ? rows.map((r) => ['Ana', 'Ben'].find((n) => r.textContent.includes(n)) || r.textContent).join() : null,
        stage: el('screen-empty-d').textContent,
        chip: el('daw-chip').closest('[hidden]') ? null : el('daw-chip').textContent,
        sum: el('audio-sum').textContent.split(' · ').filter((w) => w.startsWith('DAW')).join(),
      };
    });
    if (want.stage === null) got.stage = null;  // the host's stage line says nothing of the DAW
    assert.deepEqual(got, want, name);
  }
});

test('the plug-in notices, and the poll every 2 s that keeps its last answer', async () => {
  const { page, double, plugin } = await openCards({ plugin: seen({}) });
  await showState(page, double, meHost({ playing: 'DAW master (Opus)' }));
  const notices = [
    [{ advice: 'restart_daw', advice_version: '', installed: '0.5.1', loaded: '', daw: '' },
      'Plugin updated to 0.5.1 - restart your DAW (or remove and re-add the plugin) to use it. It still runs the old one.'],
    [{ advice: 'install_bundled', advice_version: '0.5.2' }, 'Plugin 0.5.2 is ready on this computer - press Install plugin in Settings.'],
    [{ advice: 'too_old', loaded: '0.3.0' }, 'Plugin 0.3.0 is too old for this service, and no newer one is published yet.'],
    [{ advice: 'something_new' }, null],
  ];
  for (const [fields, want] of notices) {
    plugin.now = seen(fields);
    await advance(page, 2000);
    assert.equal((await dawCard(page)).restart, want, fields.advice);
  }
  plugin.now = seen({ daw: 'Bitwig', mode: 'receive' });
  await advance(page, 2000);
  assert.equal((await dawCard(page)).plugin, 'Plugin: connected in Bitwig (Receive)');
  plugin.now = new Error('the plug-in registry is locked');
  await advance(page, 2000);
  assert.equal((await dawCard(page)).plugin, 'Plugin: connected in Bitwig (Receive)', 'a failure keeps the last answer');
  const times = await callTimes(page, 'plugin_status');
  const gaps = times.slice(-4).map((t, i, all) => (i ? t - all[i - 1] : 2000));
  assert.deepEqual(gaps, [2000, 2000, 2000, 2000]);
  assert.deepEqual(argsOf(double, 'plugin_status').at(-1), { min: null });

  await suite.context.close();
  suite.context = await takeContext(suite.server);
  const signedOut = await openApp(suite.server, suite.context, { answers: { plugin_status: { value: NOT_SEEN } } });
  await advance(signedOut.page, 6000);
  assert.equal(signedOut.double.callsOf('plugin_status').length, 1, 'asked once at start; the sign-in view does not poll');
});

test('the DAW volume and mute, by keyboard and pointer, and a held slider keeps its place', async () => {
  const { page, double } = await openCards();
  const playing = (volume, enabled = true) => state({ playing: 'DAW master (Opus)',
    daw: daw({ host_uid: HOST, host_name: 'Ana', enabled, volume, view: { playing: true } }) });
  await showState(page, double, playing(0.8));
  await page.focus('#daw-vol');
  await page.keyboard.press('ArrowRight');
  await settle(page);
  assert.deepEqual(argsOf(double, 'settings_set').at(-1), { settings: { daw_volume: 0.81 } });
  assert.equal(await text(page, '#daw-vol-v'), '81');

  const box = await page.$eval('#daw-vol', (s) => { s.scrollIntoView({ block: 'center' }); const r = s.getBoundingClientRect(); return { x: r.x, y: r.y + r.height / 2, w: r.width }; });
  await page.mouse.move(box.x + box.w * 0.25, box.y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.w * 0.3, box.y);
  await settle(page);
  const held = await page.$eval('#daw-vol', (s) => s.value);
  await showState(page, double, playing(0.8));
  assert.equal(await page.$eval('#daw-vol', (s) => s.value), held, 'a state does not move a held slider');
  await page.mouse.up();
  await settle(page);
  assert.deepEqual(argsOf(double, 'settings_set').at(-1), { settings: { daw_volume: Number(held) / 100 } });
  await showState(page, double, playing(0.8));
  assert.equal(await page.$eval('#daw-vol', (s) => s.value), '80', 'released, it follows the state again');

  await page.click('#daw-mute');
  await showState(page, double, playing(0.8, false));
  await page.focus('#daw-mute');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual(argsOf(double, 'settings_set').slice(-2), [{ settings: { daw_audio: false } }, { settings: { daw_audio: true } }]);
});

const SOUNDS = [
  { peer: 103, name: 'Cal', label: 'Spotify', playing: false, volume: 0.5, muted: false, level: 0.5, tempo: null },
  { peer: 101, name: 'Ana', label: 'Whole computer', playing: true, muted: true, level: 0.9, tempo: null },
];

function soundCard(page) {
  return page.evaluate(() => {
    const shown = (el) => Boolean(el && !el.closest('[hidden]'));
    return {
      card: shown(document.getElementById('sound-card')),
      button: shown(document.getElementById('btn-sound')) ? document.getElementById('btn-sound').textContent : null,
      more: document.getElementById('more-sound').hidden ? null : document.getElementById('more-sound').textContent,
      rows: Array.from(document.querySelectorAll('#sound-list .snd-row'), (r) => [r.querySelector('.snd-what').textContent,
        Array.from(r.querySelectorAll('button'), (b) => `${b.getAttribute('aria-label')}${b.getAttribute('aria-pressed') === 'true' ? ' (on)' : ''}`).join(' | '),
        `${r.querySelector('input').value} ${r.querySelector('input').getAttribute('aria-valuetext')}`,
        r.querySelector('.meter > span').style.getPropertyValue('--p')]),
    };
  });
}

test('who may share app audio, and when the card shows', async () => {
  const { page, double } = await openCards();
  const note = { sound_note: 'App audio pauses while the host records.' };
  const cases = [
    ['musician, policy musicians', { my_role: 'musician', sound_policy: 'musicians', ...note }, true, 'Share app audio'],
    ['listener, policy musicians', { my_role: 'listener', sound_policy: 'musicians', ...note }, true, null],
    ['listener, no policy given', { my_role: 'listener', sound_policy: undefined, ...note }, true, null],
    ['listener, policy everyone', { my_role: 'listener', sound_policy: 'everyone', ...note }, true, 'Share app audio'],
    ['musician, policy host', { my_role: 'musician', sound_policy: 'host', ...note }, true, null],
    ['the host, policy host', { i_am_host: true, sound_policy: 'host', ...note }, true, 'Share app audio'],
    ['listener sharing under host only', { my_role: 'listener', sound_policy: 'host',
      my_sound: { active: true, label: 'Spotify', kbps: 256, frames: 0, peaks: [0.4, 0.1], tempo: null } }, true, 'Stop app audio'],
    ['nobody shares, no note', { my_role: 'musician' }, false, 'Share app audio'],
    ['someone else shares', { my_role: 'musician', sounds: [SOUNDS[0]] }, true, 'Share app audio'],
  ];
  for (const [name, fields, card, words] of cases) {
    await showState(page, double, state(fields));
    const got = await soundCard(page);
    assert.deepEqual([got.card, got.more], [card, words], name);
    if (card) assert.equal(got.button, words, name);
  }
  await showState(page, double, state({ my_sound: { active: true, label: 'Spotify', kbps: 256, frames: 0, peaks: [0.4, 0.1], tempo: null } }));
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#sound-mine').textContent,
    document.querySelector('#sound-mine b').textContent, document.querySelector('#sound-mine .meter > span').style.getPropertyValue('--p')]),
  ['You share Spotify - 256 kbit/s', 'Spotify', '40%']);
  await page.click('#btn-sound');
  await settle(page);
  assert.equal(double.callsOf('sound_stop').length, 1, 'while sharing the button stops');
  assert.equal(await visible(page, '#dlg-sound'), false);
});

test('others\' sounds: rows, stop for the owner and host, mute and volume, and a held slider', async () => {
  const { page, double } = await openCards();
  const musician = [
    ["Cal's Spotify buffering", "Mute Cal's Spotify", '50 50%', '70%'],
    ["Ana's Whole computer", "Mute Ana's Whole computer (on)", '100 100%', '100%'],
  ];
  await showState(page, double, state({ sounds: SOUNDS }));
  assert.deepEqual((await soundCard(page)).rows.map(([what, buttons, vol, meter]) => [what, buttons, vol, meter]), musician);
  assert.equal(await visible(page, '#sound-policy-row'), false, 'the policy is the owner\'s');
  await showState(page, double, state({ sounds: SOUNDS, my_role: 'owner', sound_policy: 'everyone' }));
  assert.deepEqual((await soundCard(page)).rows.map((r) => r[1]),
    ["Stop Cal's Spotify | Mute Cal's Spotify", "Stop Ana's Whole computer | Mute Ana's Whole computer (on)"]);
  assert.equal(await page.$eval('#sound-policy', (s) => s.value), 'everyone');
  await expectScreen('audio-sounds-owner', await page.locator('#sound-card').screenshot(SHOT));
  await showState(page, double, state({ sounds: SOUNDS, i_am_host: true }));
  assert.equal((await soundCard(page)).rows[0][1], "Stop Cal's Spotify | Mute Cal's Spotify", 'the host may stop');

  await page.click('[data-sndstop="103"]');
  await page.click('[data-sndmute="101"]');
  await page.focus('[data-sndvol="103"]');
  await page.keyboard.press('ArrowRight');
  await settle(page);
  assert.deepEqual(argsOf(double, 'sound_stop_peer'), [{ peer: 103 }]);
  assert.deepEqual(argsOf(double, 'sound_volume'), [{ peer: 101, volume: 1, muted: false }, { peer: 103, volume: 0.51, muted: false }]);
  assert.equal(await page.getAttribute('[data-sndvol="103"]', 'aria-valuetext'), '51%');

  await showState(page, double, state({ sounds: SOUNDS, my_role: 'owner' }));
  await page.$eval('[data-sndvol="103"]', (s) => { s.hvMark = true; });
  const box = await page.$eval('[data-sndvol="103"]', (s) => { s.scrollIntoView({ block: 'center' }); const r = s.getBoundingClientRect(); return { x: r.x, y: r.y + r.height / 2, w: r.width }; });
  await page.mouse.move(box.x + box.w * 0.5, box.y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.w * 0.9, box.y, { steps: 3 });
  const held = await page.$eval('[data-sndvol="103"]', (s) => s.value);
  const louder = [{ ...SOUNDS[0], volume: 0.2, level: 0.1, playing: true }, SOUNDS[1]];
  await showState(page, double, state({ sounds: louder, my_role: 'owner' }));
  assert.deepEqual(await page.$eval('[data-sndvol="103"]', (s) => [s.hvMark === true, s.value]), [true, held],
    'the list is not rebuilt under the pointer');
  assert.equal((await soundCard(page)).rows[0][3], '14%', 'the meters move on');
  await page.mouse.up();
  await settle(page);
  assert.deepEqual((await soundCard(page)).rows[0].slice(0, 3), ["Cal's Spotify", "Stop Cal's Spotify | Mute Cal's Spotify", '20 20%']);

  await page.selectOption('#sound-policy', 'host');
  await settle(page);
  assert.deepEqual(argsOf(double, 'sound_policy'), [{ who: 'host' }]);
});

const APPS = [{ id: '/usr/bin/reaper', name: 'Reaper', pid: 10 }, { id: '/usr/bin/spotify', name: 'Spotify', pid: 11 }];

function dialog(page) {
  return page.evaluate(() => {
    const shown = (id) => Boolean(document.getElementById(id) && !document.getElementById(id).closest('[hidden]'));
    const opts = (id) => Array.from(document.getElementById(id).options, (o) => `${o.textContent}${o.disabled ? ' (off)' : ''}`);
    return {
      open: shown('dlg-sound'),
      app: opts('snd-app'),
      chosen: document.getElementById('snd-app').value,
      level: document.getElementById('snd-l1-t').textContent,
      second: shown('snd-second') ? opts('snd-app2') : null,
      add2: shown('snd-add2'),
      leaveOut: shown('snd-ex-box') ? `${opts('snd-ex').join(',')}${document.getElementById('snd-ex').disabled ? ' disabled' : ''}` : null,
      winNote: shown('snd-ex-win'),
      error: document.getElementById('snd-err').textContent,
      share: document.getElementById('snd-go').disabled ? 'off' : 'on',
    };
  });
}

test('Share app audio: the dialog by pointer and keyboard, computer mode, the request and its failure', async () => {
  let release;
  const listed = new Promise((r) => { release = r; });
  const { page, double } = await openCards({ answers: { sound_apps: { wait: listed, value: APPS } } });
  await showState(page, double, state());
  await page.click('#btn-more');
  await page.click('#more-sound');
  while (double.callsOf('sound_apps').length < 1) await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(await dialog(page), { open: true, app: ['Loading apps... (off)'], chosen: '', level: 'Level', second: null, add2: true,
    leaveOut: null, winNote: false, error: '', share: 'off' });
  release();
  await settle(page);
  assert.deepEqual(await dialog(page), { open: true, app: ['Reaper', 'Spotify', 'Whole computer'], chosen: '/usr/bin/reaper', level: 'Level',
    second: null, add2: true, leaveOut: null, winNote: false, error: '', share: 'on' });
  await page.mouse.move(0, 0);
  await expectScreen('sound-dialog-app', await page.locator('#dlg-sound .dialog').screenshot(SHOT));

  await page.selectOption('#snd-app', '__computer__');
  await page.click('#snd-add2');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'snd-app2', 'the second list takes the focus');
  await page.selectOption('#snd-app2', '/usr/bin/reaper');
  await page.selectOption('#snd-ex', ['/usr/bin/spotify']);
  await page.$eval('#snd-l2', (s) => { s.value = '50'; s.dispatchEvent(new Event('input', { bubbles: true })); });
  assert.deepEqual(await dialog(page), { open: true, app: ['Reaper', 'Spotify', 'Whole computer'], chosen: '__computer__',
    level: 'Computer sound level', second: ['None', 'Reaper', 'Spotify'], add2: false, leaveOut: 'Reaper,Spotify', winNote: false,
    error: '', share: 'on' });
  assert.equal(double.callsOf('sound_level').length, 0, 'levels go to the core only while sharing');

  double.answer('sound_start', { error: 'that app is not running any more' });
  await page.click('#snd-go');
  await settle(page);
  assert.deepEqual(argsOf(double, 'sound_start'), [{ spec: { mode: 'computer', app: '', app_name: '', app2: '/usr/bin/reaper',
    app2_name: 'Reaper', exclude: ['/usr/bin/spotify'], level1: 1, level2: 0.5 } }]);
  assert.deepEqual(await dialog(page).then((d) => [d.open, d.error, d.share]), [true, 'that app is not running any more', 'on']);
  double.answer('sound_start', { value: null });
  await page.click('#snd-go');
  await settle(page);
  assert.equal(await visible(page, '#dlg-sound'), false, 'a started share closes the dialog');

  await page.focus('#btn-more');
  await page.keyboard.press('Enter');
  await page.focus('#more-sound');
  await page.keyboard.press('Enter');
  await settle(page);
  const again = await dialog(page);
  assert.deepEqual([again.open, again.chosen, again.level], [true, '__computer__', 'Computer sound level'], 'the last share\'s mode');
  // Escape closes the top modal: the dialog, once it is on the stack.
  await until(() => page.evaluate(() => HVTest.topModal() === document.getElementById('dlg-sound')),
    'the dialog on top of the modals', 10000);
  await page.keyboard.press('Escape');
  assert.equal(await visible(page, '#dlg-sound'), false);
});

test('the sound dialog takes the focus as it opens, so that a key pressed at once reaches it and not the menu', async () => {
  const { page, double } = await openCards({ answers: { sound_apps: { value: APPS } } });
  await showState(page, double, state());
  await page.click('#btn-more');
  // In one task with the opening click: before the menu's own close and any
  // other timer has run.
  assert.equal(await page.evaluate(() => { document.getElementById('more-sound').click(); return document.activeElement.id; }),
    'snd-app');
  await page.keyboard.press('Escape');
  assert.equal(await visible(page, '#dlg-sound'), false, 'Escape closes the dialog, not only the menu');
});

test('Share app audio on Windows, with no apps, and when the list fails', async () => {
  await suite.context.addInitScript(() => {
    Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'Win32' });
    Object.defineProperty(Navigator.prototype, 'userAgentData', { get: () => ({ platform: 'Windows', brands: [], mobile: false }) });
  });
  const { page, double } = await openCards({ answers: { sound_apps: { value: APPS } } });
  await showState(page, double, state());
  await page.click('#btn-more');
  await page.click('#more-sound');
  await settle(page);
  await page.selectOption('#snd-app', '__computer__');
  const win = await dialog(page);
  assert.deepEqual([win.leaveOut, win.winNote], ['Reaper,Spotify disabled', true]);
  assert.equal(await text(page, '#snd-ex-win'), 'Windows can leave out only Halvern itself.');
  await page.mouse.move(0, 0);
  await expectScreen('sound-dialog-computer-win', await page.locator('#dlg-sound .dialog').screenshot(SHOT));
  await page.click('[data-act="snd-cancel"].btn');

  double.answer('sound_apps', { value: [] });
  await page.click('#btn-more');
  await page.click('#more-sound');
  await settle(page);
  assert.deepEqual(await dialog(page).then((d) => [d.app, d.chosen, d.leaveOut]),
    [['No apps with a window found (off)', 'Whole computer'], '__computer__', ' disabled']);
  await page.click('#dlg-sound .scrim', { position: { x: 5, y: 5 } });
  assert.equal(await visible(page, '#dlg-sound'), false, 'the scrim closes it');

  double.answer('sound_apps', { error: 'could not list the apps' });
  await page.click('#btn-more');
  await page.click('#more-sound');
  await settle(page);
  assert.deepEqual(await dialog(page).then((d) => [d.app, d.error, d.share]), [[], 'could not list the apps', 'off']);
});
