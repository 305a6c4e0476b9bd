// Live translation in Chromium against the program double: subtitles from
// "tr_line" on the page's clock, the panel and its answers, the consent
// question, the pack buttons and "tr_pack", and the people list's pieces.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { advance, pageSuite, openApp, settle, text, visible } from './lib/app_page.mjs';
import { expectScreen } from './lib/screens.mjs';

const suite = pageSuite();

const IN_SESSION = { value: { signed_in: true, acct: 'ab', joined: 'abcdefghijklmnopqrstuv', title: 'Band' } };
const PEOPLE = ['Me', 'Ana', 'Boris', 'Chen', 'Dara', 'Emil'];
const STATE = { status: 'live', me: 1, can_talk: true, peers: PEOPLE.map((name, i) =>
  ({ peer: i + 1, uid: 100 + i + 1, name, me: i === 0, talk: true, role: 'musician' })) };

function trView({ mode = 'subtitles', quality = 'server', pack = 'installed', to_lang = 'en', asr = 'streaming', ...over } = {}) {
  const packs = {
    installed: { installed: { mb: 1650, streaming: true }, configured: true, downloading: false, progress_mb: 0 },
    none: { installed: null, configured: true, downloading: false, progress_mb: 0 },
    downloading: { installed: null, configured: true, downloading: true, progress_mb: 0 },
    unconfigured: { installed: null, configured: false, downloading: false, progress_mb: 0 },
  };
  return { settings: { mode, to_lang, quality, asr }, session_server: null, pack: packs[pack],
    voices: { en: true, ru: false }, muted: [], ...over };
}

async function room(answers = {}) {
  const opened = await openApp(suite.server, suite.context, { answers: { auth_status: IN_SESSION,
    translate_get: { value: trView() }, translate_set: (call) => ({ value: trView(call.args.patch) }), ...answers } });
  await opened.double.emit('state', STATE);
  await advance(opened.page, 20);
  return opened;
}

const line = (peer, seq, over = {}) => ({ peer, seq, text: `words ${peer}.${seq}`, orig: `слова ${peer}.${seq}`,
  orig_lang: 'ru', fin: false, via: '', check: false, skipped: false, ...over });

const rows = (page) => page.$$eval('#tr-subs .tr-line', (list) => list.map((r) => ({
  key: r.dataset.key, who: r.querySelector('.tr-who').textContent, said: r.querySelector('.tr-said').textContent,
  tags: r.querySelector('.tr-tags').textContent, orig: r.querySelector('.tr-orig').hidden ? null : r.querySelector('.tr-orig').textContent,
  kind: r.className.replace('tr-line ', ''),
})));

const toasts = (page) => page.$$eval('.toast', (list) => list.map((t) => [t.querySelector('.title').textContent,
  (t.querySelector('.body') || {}).textContent || '', t.className.replace('toast toast-', '')]));

async function say(page, double, payload) {
  await double.emit('tr_line', payload);
  await settle(page);
}

test('one utterance is one row that changes in place; a local version after the server\'s is ignored', async () => {
  const { page, double } = await room();
  await say(page, double, line(2, 7));
  assert.deepEqual(await rows(page), [{ key: '2:7', who: 'Ana', said: 'words 2.7', tags: 'machine translation', orig: null, kind: 'draft' }]);
  await say(page, double, line(2, 7, { text: 'final words', fin: true }));
  await say(page, double, line(2, 7, { text: 'server words', fin: true, via: 'halvern' }));
  await say(page, double, line(2, 7, { text: 'late local words', fin: true }));
  assert.deepEqual(await rows(page), [{ key: '2:7', who: 'Ana', said: 'server words',
    tags: 'machine translation · Halvern server', orig: null, kind: 'final' }]);

  await say(page, double, line(9, 1, { check: true, skipped: true, text: '<b>not markup</b>' }));
  const [, doubtful] = await rows(page);
  assert.deepEqual(doubtful, { key: '9:1', who: 'Someone', said: '<b>not markup</b>',
    tags: 'machine translation · not voiced - too far behind · check the original', orig: 'Original (Russian)слова 9.1', kind: 'doubtful' });
  assert.equal(await page.$eval('#tr-subs', (b) => `${b.getAttribute('aria-live')} ${b.getAttribute('aria-label')}`), 'polite Translated speech');
  await expectScreen('translate-subtitles', await page.locator('#tr-subs').screenshot({ animations: 'disabled' }));
});

test('a final line goes 9 s after its last change unless its original is open; at most four rows show', async () => {
  const { page, double } = await room();
  await say(page, double, line(2, 1, { fin: true }));
  await say(page, double, line(3, 1, { fin: true }));
  await page.click('#tr-subs [data-key="3:1"]');
  assert.equal(await page.$eval('[data-key="3:1"]', (r) => `${r.getAttribute('aria-expanded')} ${r.title}`), 'true Hide the original');
  await advance(page, 8000);
  assert.deepEqual((await rows(page)).map((r) => r.key), ['2:1', '3:1']);
  await advance(page, 2000);
  assert.deepEqual((await rows(page)).map((r) => r.key), ['3:1'], 'gone at the next second\'s redraw; the open one stays');
  await page.keyboard.press('Enter');
  assert.equal(await visible(page, '#tr-subs'), false, 'closed by the keyboard, it goes too');

  for (const peer of [2, 3, 4, 5, 6]) await say(page, double, line(peer, 2));
  assert.deepEqual((await rows(page)).map((r) => r.who), ['Boris', 'Chen', 'Dara', 'Emil']);
});

test('turning translation off hides every subtitle at once; turned on again, the lines still in time come back', async () => {
  const { page, double } = await room();
  await say(page, double, line(2, 1));
  await say(page, double, line(3, 1, { fin: true }));
  await page.click('#btn-translate');
  await settle(page);
  await page.click('[data-tr-mode="off"]');
  await settle(page);
  assert.deepEqual(double.callsOf('translate_set').map((c) => c.args), [{ patch: { mode: 'off' } }]);
  assert.equal(await visible(page, '#tr-subs'), false);
  await say(page, double, line(4, 1));
  assert.equal(await visible(page, '#tr-subs'), false, 'nothing shows while off');
  await advance(page, 9000);
  await page.click('[data-tr-mode="subtitles"]');
  await settle(page);
  assert.deepEqual((await rows(page)).map((r) => r.key), ['2:1', '4:1'], 'drafts come back, the old final does not');
});

test('the panel: fetched on opening, its rows for the view and status, closed by a click outside', async () => {
  const { page, double } = await room({ translate_get: { value: trView({ mode: 'voice', to_lang: 'ru' }) } });
  const reads = double.callsOf('translate_get').length;
  await page.click('#btn-translate');
  await settle(page);
  assert.equal(double.callsOf('translate_get').length, reads + 1);
  assert.equal(await page.$eval('#btn-translate', (b) => `${b.title}|${b.getAttribute('aria-expanded')}`), "Translate other people's voices|true");
  const body = () => page.$eval('#tr-panel', (p) => Array.from(p.querySelectorAll('p, .tr-pack, .tr-check')).map((e) => e.textContent));
  assert.deepEqual(await body(), [
    'No Russian voice on this PC. Add it in Settings > Time & language > Speech > Add voices.',
    'The person\'s own voice gets quieter under the translation. Headphones keep it from reaching your mic.',
    'Use the server in this session', 'Waiting for the translation server...', 'English and Russian installed (1650 MB)Remove',
  ]);
  await double.emit('tr_status', { capable_peers: [2], server_peers: [3], server_on: true, engine: 'pack_error', asr_fallback: true, strained: true });
  await settle(page);
  assert.deepEqual((await body()).slice(3), [
    'Your words (text only, never audio) go to the Halvern translation server and are not kept.',
    'Streaming could not start on this computer. Classic is used for now.',
    'English and Russian installed (1650 MB)Remove',
    'The language pack on this computer is damaged. Remove it and download it again.',
    'Subtitles only for now: your computer is busy. The voice comes back by itself.',
  ]);
  await expectScreen('translate-panel', await page.locator('#tr-panel').screenshot({ animations: 'disabled', caret: 'hide' }));

  const cases = [
    ['select[data-tr="to_lang"]', (el) => el.selectOption('ru'), { to_lang: 'ru' }],
    ['select[data-tr="asr"]', (el) => el.selectOption('classic'), { asr: 'classic' }],
    ['select[data-tr="quality"]', (el) => el.selectOption('device'), { quality: 'device', session_server: null }],
  ];
  for (const [selector, act, patch] of cases) {
    const before = double.callsOf('translate_set').length;
    await act(page.locator(`#tr-panel ${selector}`));
    await settle(page);
    assert.deepEqual(double.callsOf('translate_set').slice(before).map((c) => c.args.patch), [patch], selector);
  }
  assert.equal(await page.$eval('[data-tr="session_server"]', (b) => b.disabled), true, 'device quality: no server box');

  await page.mouse.click(20, 300);
  assert.equal(await visible(page, '#tr-panel'), false);
  assert.equal(await page.$eval('#btn-translate', (b) => b.getAttribute('aria-expanded')), 'false');
});

test('consent is asked once, when the server is first chosen for my words; a mode never asks, and without a pack tells about it', async () => {
  let view = trView({ mode: 'off', quality: null, pack: 'none' });
  const { page, double } = await room({
    translate_get: () => ({ value: view }),
    translate_set: (call) => {
      view = { ...view, settings: { ...view.settings, ...call.args.patch } };
      return { value: view };
    },
  });
  const sets = () => double.callsOf('translate_set').map((c) => c.args.patch);
  // What the panel says about my words: the quality shown, the server box, the server line.
  const mine = () => page.evaluate(() => {
    const box = document.querySelector('#tr-panel [data-tr="session_server"]');
    return [document.querySelector('#tr-panel [data-tr="quality"]').value, box.checked, box.disabled,
      [...document.querySelectorAll('#tr-panel p')].map((p) => p.textContent).find((t) => t.startsWith('Your words')) || ''];
  });
  const onDevice = ['device', false, true, "Your words are translated on each listener's device."];
  await page.click('#btn-translate');
  await settle(page);
  assert.deepEqual(await mine(), onDevice, 'before any choice the panel says what applies: nothing goes to the server');

  await page.click('[data-tr-mode="subtitles"]');
  await settle(page);
  assert.equal(await visible(page, '#dlg-tr-consent'), false, 'subtitles of the others ask nothing about my words');
  assert.deepEqual(sets(), [{ mode: 'subtitles' }]);
  assert.deepEqual((await toasts(page)).filter((t) => t[0].startsWith('Translation needs')), [
    ['Translation needs the language pack', 'Download it once in this panel (about 1.7 GB).', 'info'],
  ]);
  await double.emit('tr_status', { capable_peers: [], server_peers: [], server_on: false, strained: true });
  await settle(page);
  assert.equal(await page.$$eval('#tr-panel .tr-warn', (l) => l.length), 0, 'a strain pauses only the voice: no line for subtitles');

  const ask = async () => {
    await page.locator('#tr-panel select[data-tr="quality"]').selectOption('server');
    await page.clock.runFor(1);
    assert.equal(await visible(page, '#dlg-tr-consent'), true);
  };
  await ask();
  assert.equal(await text(page, '#dlg-tr-consent-h'), 'How should your words be translated?');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Best quality');
  assert.deepEqual(await page.$$eval('#dlg-tr-consent .actions button', (l) => l.map((b) => b.textContent)),
    ['Cancel', 'This device only', 'Best quality']);
  await expectScreen('translate-consent', await page.locator('#dlg-tr-consent .dialog').screenshot({ animations: 'disabled' }));
  const leaves = [
    ['Cancel', () => page.click('[data-tr-consent="cancel"]')],
    ['Escape', () => page.keyboard.press('Escape')],
    ['the backdrop', () => page.mouse.click(10, 10)],
  ];
  for (const [name, leave] of leaves) {
    if (name !== 'Cancel') {
      if (!(await visible(page, '#tr-panel'))) await page.click('#btn-translate');
      await settle(page);
      await ask();
    }
    await leave();
    await settle(page);
    assert.equal(await visible(page, '#dlg-tr-consent'), false, name);
    assert.deepEqual(sets(), [{ mode: 'subtitles' }], `${name} changes nothing`);
    if (name !== 'Escape') assert.equal(await visible(page, '#tr-panel'), true, `${name}: the panel stays open`);
    assert.deepEqual(await mine(), onDevice, `${name}: the panel shows what applies again`);
  }

  await ask();
  await page.click('[data-tr-consent="server"]');
  await settle(page);
  assert.deepEqual(sets().slice(1), [{ quality: 'server', session_server: null }], 'the answer is the quality alone, the mode stays');
  assert.equal(view.settings.mode, 'subtitles');
  assert.deepEqual((await mine()).slice(0, 3), ['server', true, false]);

  await page.locator('#tr-panel select[data-tr="quality"]').selectOption('device');
  await page.locator('#tr-panel select[data-tr="quality"]').selectOption('server');
  await settle(page);
  assert.equal(await visible(page, '#dlg-tr-consent'), false, 'asked only once');
  assert.deepEqual(sets().slice(2), [{ quality: 'device', session_server: null }, { quality: 'server', session_server: null }]);
});

test('pack buttons, "tr_pack" progress, done and error; a refused change is told', async () => {
  let pack = 'none';
  const { page, double } = await room({
    translate_get: () => ({ value: trView({ pack }) }),
    translate_pack_download: () => { pack = 'downloading'; return { value: null }; },
    translate_pack_cancel: { error: 'nothing to cancel' },
    translate_pack_remove: { value: trView({ pack: 'none' }) },
    translate_set: { error: 'Translation settings could not be saved' },
  });
  await page.click('#btn-translate');
  await settle(page);
  const packLine = () => text(page, '#tr-panel .tr-pack');
  assert.equal(await packLine(), 'English and Russian need a one-time download (about 1.7 GB).Download');
  await page.click('[data-tr-pack="download"]');
  await settle(page);
  assert.equal(await packLine(), 'Downloading... 0 MB' + 'Cancel download');
  for (const mb of [8, 16]) {
    await double.emit('tr_pack', { mb, total_mb: 1700 });
    await settle(page);
    assert.equal(await packLine(), `Downloading... ${mb} MB` + 'Cancel download');
  }
  const reads = double.callsOf('translate_get').length;
  await double.emit('tr_pack', { error: 'The language pack failed its check.' });
  await settle(page);
  assert.equal(double.callsOf('translate_get').length, reads + 1, 'an error reads the view again');
  pack = 'installed';
  await double.emit('tr_pack', { done: true });
  await settle(page);
  assert.equal(await packLine(), 'English and Russian installed (1650 MB)Remove');
  await page.click('[data-tr-pack="remove"]');
  await settle(page);
  assert.equal(await packLine(), 'English and Russian need a one-time download (about 1.7 GB).Download');
  await page.click('[data-tr-mode="voice"]');
  await settle(page);
  assert.deepEqual((await toasts(page)).filter((t) => t[2] !== 'info' || t[0] === 'Translation is ready'), [
    ['Language pack', 'The language pack failed its check.', 'bad'],
    ['Translation is ready', 'English and Russian are installed on this computer.', 'info'],
    ['Translation', 'Translation settings could not be saved', 'bad'],
  ]);

  const cases = [
    ['not set up', { error: 'Language packs are not set up in this build yet.' }, 'Language packs are not set up in this build yet.'],
  ];
  for (const [name, answer, want] of cases) {
    double.answer('translate_get', { value: trView({ pack: 'none' }) }).answer('translate_pack_download', answer);
    await page.click('[data-tr-pack="download"]');
    await settle(page);
    assert.deepEqual((await toasts(page)).at(-1), ['Language pack', want, 'bad'], name);
  }
  double.answer('translate_get', { value: trView({ mode: 'off', pack: 'unconfigured' }) });
  await page.click('#btn-translate');
  await page.click('#btn-translate');
  await settle(page);
  assert.equal(await packLine(), 'Language packs are not available in this build yet.');
  const modeButtons = () => page.$$eval('#tr-panel [data-tr-mode]', (l) => l.map((b) => [b.textContent, b.disabled]));
  assert.deepEqual(await modeButtons(), [['Off', false], ['Subtitles', true], ['Subtitles + voice', true]],
    'nothing can be translated here: only Off');
  const before = double.callsOf('translate_set').length;
  await page.click('[data-tr-mode="subtitles"]', { force: true });
  await settle(page);
  assert.equal(double.callsOf('translate_set').length, before);
  double.answer('translate_get', { value: trView({ mode: 'subtitles', pack: 'unconfigured' }) });
  await page.click('#btn-translate');
  await page.click('#btn-translate');
  await settle(page);
  assert.deepEqual(await modeButtons(), [['Off', false], ['Subtitles', false], ['Subtitles + voice', true]],
    'a mode already on stays shown as chosen and can be turned off');
});

test('the people list\'s marks and "Don\'t translate" buttons', async () => {
  const { page, double } = await room({ translate_get: { value: trView({ muted: [3] }) }, translate_mute: { value: null } });
  await double.emit('tr_status', { capable_peers: [2, 3], server_peers: [4], server_on: false });
  await settle(page);
  // Each piece as it shows: [class, text, title, accessible name, pressed], or null for nothing.
  const pieces = () => page.evaluate(() => [2, 3, 4, 5].map((p) => [HVTranslate.badge(p), HVTranslate.muteBtn(p, `P${p}`)]
    .map((markup) => {
      const holder = document.createElement('div');
      holder.innerHTML = markup;
      const el = holder.firstElementChild;
      return el ? [el.className, el.textContent, el.title, el.getAttribute('aria-label'), el.getAttribute('aria-pressed')] : null;
    })));
  const device = ['tr-badge', 'on device', 'translation: device', 'translation: device', null];
  const server = ['tr-badge server', 'Halvern server', 'translation: Halvern server', 'translation: Halvern server', null];
  assert.deepEqual(await pieces(), [
    [device, ['btn xs tr-mute', "Don't translate", '', "Don't translate P2", 'false']],
    [device, ['btn xs tr-mute', 'Translate again', '', 'Translate P3', 'true']],
    [server, ['btn xs tr-mute', "Don't translate", '', "Don't translate P4", 'false']],
    [null, ['btn xs tr-mute', "Don't translate", '', "Don't translate P5", 'false']],
  ]);

  // In the people list: the mark after each other person's line, the button in their volume row.
  const marks = () => page.$$eval('#people .person', (l) => l.map((r) => {
    const b = r.querySelector('.who .tr-badge');
    return `${r.querySelector('.name').textContent}:${b ? b.textContent : ''}`;
  }));
  assert.deepEqual(await marks(), ['Me (you):', 'Ana:on device', 'Boris:on device', 'Chen:Halvern server', 'Dara:', 'Emil:']);
  await page.click('#people [data-volfor="3"]');
  await settle(page);
  const reads = double.callsOf('translate_get').length;
  assert.equal(await text(page, '#people .vol-row [data-tr-mute]'), 'Translate again');
  await page.click('#people .vol-row [data-tr-mute]');
  await settle(page);
  assert.deepEqual(double.callsOf('translate_mute').map((c) => c.args), [{ peer: 3, muted: false }]);
  assert.equal(double.callsOf('translate_get').length, reads + 1);

  double.answer('translate_get', { value: trView({ mode: 'off' }) });
  await page.click('#btn-translate');
  await settle(page);
  assert.deepEqual(await pieces(), [[null, null], [null, null], [server, null], [null, null]],
    'off here: only the server mark, no buttons');
  double.answer('translate_get', { error: 'Translation is not answering - please try again' });
  await page.click('#btn-translate');
  await page.click('#btn-translate');
  await settle(page);
  assert.equal(await page.$eval('#tr-panel', (p) => p.childElementCount), 0, 'no view: an empty panel');
});
