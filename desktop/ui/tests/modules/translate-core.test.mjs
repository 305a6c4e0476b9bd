import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule } from './load.mjs';

const T = loadModule('translate-core.js');

const line = (peer, seq, more) => Object.assign({ peer, seq, text: `t${peer}.${seq}`, orig: 'o', orig_lang: 'ru' }, more);
const shown = (store, now) => T.visible(store, now).map((e) => `${e.key}=${e.line.text}`);

test('one utterance is one row: draft, final, then the server version; a local one after that is ignored', () => {
  const s = T.createLines();
  assert.ok(T.applyLine(s, line(1, 7, { text: 'dra' }), 0));
  assert.ok(T.applyLine(s, line(1, 7, { text: 'draft done', fin: true }), 100));
  assert.equal(T.toggleOpen(s, '1:7'), true);
  assert.ok(T.applyLine(s, line(1, 7, { text: 'server', fin: true, via: 'halvern' }), 200));
  assert.equal(T.applyLine(s, line(1, 7, { text: 'late local', fin: true }), 300), false);
  assert.deepEqual(T.visible(s, 300).map((e) => [e.key, e.line.text, e.open, e.at]), [['1:7', 'server', true, 200]]);
  assert.equal(T.applyLine(s, null, 0), false);
});

test('a final line goes 9 s after its last change unless its original is open', () => {
  const s = T.createLines();
  T.applyLine(s, line(1, 1, { fin: true }), 1000);
  T.applyLine(s, line(2, 1), 1000); // a draft stays
  assert.deepEqual(shown(s, 9999), ['1:1=t1.1', '2:1=t2.1']);
  assert.deepEqual(shown(s, 10000), ['2:1=t2.1']);
  T.toggleOpen(s, '1:1');
  assert.deepEqual(shown(s, 60000), ['1:1=t1.1', '2:1=t2.1']);
  assert.equal(T.toggleOpen(s, '1:1'), false);
  assert.deepEqual(shown(s, 60000), ['2:1=t2.1']);
});

test('at most four rows show and forty lines are kept', () => {
  const s = T.createLines();
  for (let p = 1; p <= 5; p++) T.applyLine(s, line(p, 1), p);
  assert.deepEqual(shown(s, 10), ['2:1=t2.1', '3:1=t3.1', '4:1=t4.1', '5:1=t5.1']);
  for (let q = 2; q <= 36; q++) T.applyLine(s, line(9, q), 10);
  assert.equal(s.keys.length, 40);
  T.applyLine(s, line(9, 37), 10);
  assert.equal(s.keys.length, 40);
  assert.equal(s.byKey.has('1:1'), false, 'the oldest went');
  assert.equal(T.toggleOpen(s, '1:1'), false);
});

test('row words', () => {
  const cases = [
    [line(1, 1), 'draft', ['machine translation'], false],
    [line(1, 1, { fin: true, via: 'halvern' }), 'final', ['machine translation', 'Halvern server'], false],
    [line(1, 1, { fin: true, skipped: true, check: true }), 'doubtful',
      ['machine translation', 'not voiced - too far behind', 'check the original'], true],
  ];
  for (const [l, kind, tags, original] of cases) {
    assert.equal(T.rowKind(l), kind);
    assert.deepEqual(T.tags(l), tags);
    assert.equal(T.showsOriginal({ line: l, open: false }), original);
  }
  assert.equal(T.originalLabel(line(1, 1)), 'Original (Russian)');
  assert.equal(T.originalLabel(line(1, 1, { orig_lang: 'de' })), 'Original (de)');
  const state = { peers: [{ peer: 3, name: 'Ana' }, { peer: 4, name: 'x'.repeat(39) + '🎹🎹' }] };
  assert.equal(T.speakerName(state, 3), 'Ana');
  assert.equal(T.speakerName(state, 4), 'x'.repeat(39) + '🎹', 'forty characters, not code units');
  assert.equal(T.speakerName(state, 9), 'Someone');
  assert.equal(T.speakerName(null, 3), 'Someone');
});

test('the panel lines for a view and a status', () => {
  const view = (settings, more) => Object.assign({ settings, session_server: null, pack: { configured: true } }, more);
  const server = view({ mode: 'subtitles', quality: 'server' });
  const device = view({ mode: 'subtitles', quality: 'device' });
  const unset = view({ mode: 'off' });
  const cases = [
    ['device quality', device, { server_on: true }, "Your words are translated on each listener's device."],
    ['this session off', view({ quality: 'server' }, { session_server: false }), { server_on: true },
      "Your words are translated on each listener's device."],
    ['no quality yet', unset, { server_on: true }, "Your words are translated on each listener's device."],
    ['server on', server, { server_on: true },
      'Your words (text only, never audio) go to the Halvern translation server and are not kept.'],
    ['this session on over device quality', view({ quality: 'device' }, { session_server: true }), { server_on: true },
      'Your words (text only, never audio) go to the Halvern translation server and are not kept.'],
    ['a note', server, { note: 'Server busy' }, 'Server busy'],
    ['waiting', server, null, 'Waiting for the translation server...'],
  ];
  for (const [name, v, st, want] of cases) assert.equal(T.serverLine(v, st), want, name);

  assert.deepEqual(T.sessionServerBox(device), { checked: false, disabled: true });
  assert.deepEqual(T.sessionServerBox(view({ quality: 'device' }, { session_server: true })), { checked: true, disabled: true });
  assert.deepEqual(T.sessionServerBox(server), { checked: true, disabled: false });
  // Before a choice nothing goes to the server: the quality and the box both say so.
  assert.equal(T.shownQuality(unset), 'device');
  assert.deepEqual(T.sessionServerBox(unset), { checked: false, disabled: true });
  assert.equal(T.shownQuality(device), 'device');
  assert.equal(T.shownQuality(server), 'server');

  const packs = [
    [{ installed: { mb: 1650, streaming: true }, configured: true }, 'English and Russian installed (1650 MB)', 'remove'],
    [{ configured: false }, 'Language packs are not available in this build yet.', null],
    [{ configured: true, downloading: true, progress_mb: 12 }, 'Downloading... 12 MB', 'cancel'],
    [{ configured: true, downloading: true }, 'Downloading... 0 MB', 'cancel'],
    [{ configured: true }, 'English and Russian need a one-time download (about 1.7 GB).', 'download'],
  ];
  for (const [pack, text, action] of packs) {
    const got = T.packLine(view({}, { pack }));
    assert.deepEqual([got.text, got.action], [text, action]);
  }

  const oldPack = view({ asr: 'streaming' }, { pack: { installed: { mb: 1, streaming: false } } });
  assert.equal(T.asrNote(oldPack, { asr_fallback: true }), 'Streaming needs the updated language pack. Classic is used until then.');
  assert.equal(T.asrNote(server, { asr_fallback: true }), 'Streaming could not start on this computer. Classic is used for now.');
  assert.equal(T.asrNote(view({ asr: 'classic' }, { pack: oldPack.pack }), { asr_fallback: true }), '');
  assert.equal(T.asrNote(server, {}), '');

  assert.deepEqual(T.voiceNotes(view({ mode: 'voice', to_lang: 'ru' }, { voices: { en: true, ru: false } })), [
    'No Russian voice on this PC. Add it in Settings > Time & language > Speech > Add voices.',
    "The person's own voice gets quieter under the translation. Headphones keep it from reaching your mic."]);
  assert.equal(T.voiceNotes(view({ mode: 'voice', to_lang: 'en' }, { voices: { en: true } })).length, 1);
  assert.deepEqual(T.voiceNotes(server), []);

  assert.equal(T.engineLine({ engine: 'pack_error' }),
    'The language pack on this computer is damaged. Remove it and download it again.');
  assert.equal(T.engineLine({ engine: 'toString' }), '');
  assert.equal(T.engineLine(null), '');
  const strained = [
    ['voice', { strained: true }, 'Subtitles only for now: your computer is busy. The voice comes back by itself.'],
    ['subtitles', { strained: true }, ''],
    ['off', { strained: true }, ''],
    ['voice', { strained: false }, ''],
    ['voice', null, ''],
  ];
  for (const [mode, st, want] of strained) assert.equal(T.strainedLine(view({ mode }), st), want, `${mode} ${JSON.stringify(st)}`);

  // Asked about the member's own words when the server is first chosen for them, never for a mode.
  assert.equal(T.needsConsent(unset, 'server'), true);
  assert.equal(T.needsConsent(unset, 'device'), false);
  assert.equal(T.needsConsent(device, 'server'), false);
  assert.equal(T.needsConsent(unset, 'subtitles'), false);

  const modes = [
    [{ configured: false }, false],
    [{ configured: false, installed: { mb: 1 } }, true],
    [{ configured: true }, true],
  ];
  for (const [pack, want] of modes) assert.equal(T.modesAvailable(view({}, { pack })), want, JSON.stringify(pack));
  assert.equal(T.modesAvailable(null), false);
  assert.equal(T.needsPack(device, 'voice'), true);
  assert.equal(T.needsPack(view({}, { pack: { installed: { mb: 1 } } }), 'voice'), false);
});

test('people marks and the mute state', () => {
  const on = { settings: { mode: 'subtitles' }, muted: [5] };
  const off = { settings: { mode: 'off' } };
  const status = { server_peers: [2], capable_peers: [2, 3] };
  assert.deepEqual(T.badge(off, status, 2), { text: 'Halvern server', title: 'translation: Halvern server', server: true });
  assert.deepEqual(T.badge(on, status, 3), { text: 'on device', title: 'translation: device', server: false });
  assert.equal(T.badge(off, status, 3), null, 'on device only while translation is on here');
  assert.equal(T.badge(on, status, 4), null);
  assert.equal(T.badge(on, null, 2), null, 'no status yet');
  assert.equal(T.isMuted(on, 5), true);
  assert.equal(T.isMuted(on, 2), false);
  assert.equal(T.isMuted(null, 5), false);
});
