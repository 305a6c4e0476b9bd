import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadAppPart } from './load.mjs';

const R = await loadAppPart('app/people_rules.js', ['okHandle', 'searchText', 'personMatches',
  'recentFrom', 'withRecent', 'marksFrom', 'withMark', 'keptInvites', 'keptRequests', 'isUpcoming', 'when', 'recencyWords']);

// Local times, so the words do not depend on the machine's zone.
const local = (y, mo, d, h = 12, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const NOW = local(2026, 3, 10, 12, 0);

test('handles are 1 to 40 of letters, digits, "_", "." and "-"', () => {
  const cases = [['ada', true], ['A.b-c_9', true], ['x'.repeat(40), true], ['x'.repeat(41), false], ['', false],
    ['@ada', false], ['ada lee', false], ['ädä', false], ['ada\n', false], [null, false], [42, false]];
  for (const [h, want] of cases) assert.equal(R.okHandle(h), want, JSON.stringify(h));
});

test('the search text loses its spaces and one leading at-sign, and matches name or handle', () => {
  assert.equal(R.searchText('  @Ada '), 'Ada');
  assert.equal(R.searchText('@@a'), '@a');
  const ada = { name: 'Ada Lovelace', handle: 'countess' };
  for (const [q, want] of [['', true], ['love', true], ['COUNT', true], ['bo', false]]) {
    assert.equal(R.personMatches(ada, q), want, q);
  }
});

test('recent people: newest first, a handle once with its new time, never the member, at most 30', () => {
  const me = { uid: 1, handle: 'me' };
  let list = R.withRecent([], [{ uid: 2, name: 'Bo', handle: 'bo' }, { uid: 1, name: 'Me', handle: 'me' },
    { uid: 3, name: 'Bad', handle: 'bad handle' }], me, 1000);
  assert.deepEqual(list, [{ uid: 2, name: 'Bo', handle: 'bo', at: 1000 }]);
  list = R.withRecent(list, [{ uid: 4, name: 'Cy', handle: 'cy' }], me, 2000);
  list = R.withRecent(list, [{ uid: 2, name: 'Bo D', handle: 'bo' }], me, 3000);
  assert.deepEqual(list.map((e) => [e.handle, e.name, e.at]), [['bo', 'Bo D', 3000], ['cy', 'Cy', 2000]]);
  const many = Array.from({ length: 40 }, (_, i) => ({ uid: 10 + i, name: 'N'.repeat(100), handle: `p${i}` }));
  list = R.withRecent(list, many, me, 4000);
  assert.equal(list.length, 30);
  assert.equal(list[0].name.length, 80);
  // Stored garbage is dropped, not trusted.
  assert.deepEqual(R.recentFrom([null, { handle: '<b>' }, { handle: 'ok', at: 5 }, 'x']).map((e) => e.handle), ['ok']);
  assert.deepEqual(R.recentFrom({ not: 'a list' }), []);
});

test('the key lists keep their last 200 strings, a key once', () => {
  let marks = [];
  for (let i = 0; i < 250; i++) marks = R.withMark(marks, `s${i}|1`);
  assert.equal(marks.length, 200);
  assert.equal(marks[0], 's50|1');
  marks = R.withMark(marks, 's60|1');
  assert.equal(marks.length, 200);
  assert.equal(marks[199], 's60|1');
  assert.equal(R.marksFrom([...Array(300).keys()].map(String).concat([7, null])).length, 200);
  assert.deepEqual(R.marksFrom('nope'), []);
});

test('invitations kept: with a session, not ended, live not false, not removed for good', () => {
  const inv = (over) => ({ sid: 'a', at: '2026-03-01T10:00:00Z', status: 'now', ...over });
  const cases = [
    [inv({}), true], [inv({ sid: '' }), false], [inv({ sid: 5 }), false], [inv({ ended: true }), false],
    [inv({ status: 'ended' }), false], [inv({ live: false }), false], [inv({ live: true }), true],
    [inv({ sid: 'gone' }), false], [null, false],
  ];
  for (const [i, want] of cases) {
    assert.equal(R.keptInvites([i], ['gone|2026-03-01T10:00:00Z']).length, want ? 1 : 0, JSON.stringify(i));
  }
  assert.deepEqual(R.keptInvites('x', []), []);
  assert.equal(R.keptRequests([{ user: { handle: 'ok' } }, { user: { handle: '' } }, { user: null }, {}]).length, 1);
});

test('upcoming means status "upcoming" and a start still ahead', () => {
  const at = (iso, status = 'upcoming') => R.isUpcoming({ status, starts_at: iso }, Date.parse('2026-03-10T12:00:00Z'));
  assert.equal(at('2026-03-10T12:30:00Z'), true);
  assert.equal(at('2026-03-10T11:30:00Z'), false);
  assert.equal(at('2026-03-10T12:30:00Z', 'now'), false);
  assert.equal(at('soon'), false);
});

test('relative words of a time', () => {
  const iso = (ms) => new Date(ms).toISOString();
  // The clock is the locale's this process runs in: 12 or 24 hours.
  const twelve = /^h1[12]$/.test(new Intl.DateTimeFormat(undefined, { hour: 'numeric' }).resolvedOptions().hourCycle);
  const cases = [
    [iso(local(2026, 3, 10, 9, 5)), twelve ? 'today 9:05 AM' : 'today 09:05'],
    [iso(local(2026, 3, 9, 23, 59)), twelve ? 'yesterday 11:59 PM' : 'yesterday 23:59'],
    [iso(local(2026, 3, 8, 0, 1)), '2 days ago'],
    [iso(local(2026, 3, 4, 12, 0)), '6 days ago'],
    // A date with its month's name, never the ambiguous "3/3/2026".
    [iso(local(2026, 3, 3, 12, 0)), new Date(local(2026, 3, 3)).toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' })],
    ['not a time', ''], ['', ''], [null, ''],
  ];
  for (const [t, want] of cases) assert.equal(R.when(t, NOW), want, String(t));
  const recency = [[0, 'From your sessions'], [local(2026, 3, 10, 1), 'Last session today'],
    [local(2026, 3, 9, 22), 'Last session yesterday'], [local(2026, 2, 28), 'Last session 10 days ago']];
  for (const [at, want] of recency) assert.equal(R.recencyWords(at, NOW), want, want);
});
