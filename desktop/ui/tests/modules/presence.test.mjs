import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule } from './load.mjs';

const { PresenceCues, GRACE, SAME } = loadModule('presence-core.js');

const ME = { uid: 'me', name: 'Me', me: true };
const live = (...names) => ({ status: 'live', peers: [ME, ...names.map((n) => ({ uid: n.toLowerCase(), name: n }))] });
const none = { join: [], leave: [] };

// Runs [time, state or null, expected cues] steps on one cue object.
function script(steps, options) {
  const cues = new PresenceCues(options);
  for (const [at, state, want] of steps) {
    assert.deepEqual(cues.step(state, at), want || none, `at ${at} ms`);
  }
}

test('the first live state gives no cues; later arrivals are cued in list order', () => {
  assert.equal(GRACE, 4000);
  assert.equal(SAME, 8000);
  script([
    [0, live('Ana')],
    [100, live('Ana', 'Bo', 'Cy', 'Di'), { join: ['Bo', 'Cy', 'Di'], leave: [] }],
  ]);
});

test('a member gone under 4 s gives no cue; 4 s or more gives one leave', () => {
  script([
    [0, live('Ana', 'Bo')],
    [1000, live('Ana')],
    [4999, live('Ana', 'Bo')], // back within the grace: silently cancelled
    [6000, live('Ana')],
    [9999, null],
    [10000, null, { join: [], leave: ['Bo'] }],
    [11000, null],
    [12000, live('Ana', 'Bo'), { join: ['Bo'], leave: [] }],
  ]);
});

test('a second cue of one kind for one member within 8 s is swallowed', () => {
  script([
    [0, live('Ana', 'Bo')],
    [1000, live('Ana')],
    [5000, live('Ana'), { join: [], leave: ['Bo'] }],
    [6000, live('Ana', 'Bo'), { join: ['Bo'], leave: [] }],
    [7000, live('Ana')],
    [11000, null], // leave due, but 6 s after the last leave cue
    [12000, live('Ana', 'Bo')], // join 6 s after the last join cue
    [20000, live('Ana')],
    [24000, live('Ana'), { join: [], leave: ['Bo'] }],
  ]);
});

test('a reconnect of this member is no news; stopped forgets the room', () => {
  script([
    [0, live('Ana', 'Bo')],
    [1000, { status: 'reconnecting', peers: [ME] }],
    [9000, { status: 'connecting', peers: [] }],
    [10000, live('Ana', 'Bo')],
    [11000, live('Ana')], // Bo pending ...
    [12000, { status: 'stopped', peers: [] }], // ... and forgotten
    [20000, null],
    [21000, live('Cy')], // first live state after stopped
    [22000, live('Cy', 'Di'), { join: ['Di'], leave: [] }],
  ]);
});

test('grace and swallow times can be chosen', () => {
  script([
    [0, live('Ana')],
    [10, live()],
    [110, null, { join: [], leave: ['Ana'] }],
  ], { grace: 100, same: 0 });
});

test('others are the members with a uid other than this member', () => {
  const s = { peers: [ME, { uid: 'a', name: 'Ana' }, { uid: 'b' }, { name: 'No uid' }, { uid: 'c', name: '' }] };
  assert.deepEqual([...PresenceCues.others(s)], [['a', 'Ana'], ['b', 'Someone'], ['c', 'Someone']]);
  assert.equal(PresenceCues.others(null).size, 0);
});
