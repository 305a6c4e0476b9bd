// The words and rules of scheduled sessions on the device's clock and time
// zone: each case runs in a page of its own zone with page.clock fixed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { closeBrowser } from './lib/browser.mjs';
import { sourceDir } from './lib/modules.mjs';
import { takeContext, takePage } from './lib/page_pool.mjs';
import { startServer } from './lib/server.mjs';

// The module and the date words it imports run as one script in the page's
// own realm (for the page's clock, zone and locale) once their imports are
// gone and their exports are plain names.
const read = (name) => fs.readFileSync(path.join(sourceDir, 'desktop/ui/web/app', name), 'utf8');
const MODULE = read('schedule_words.js');
const IMPORTS = MODULE.match(/^import .*$/gm) || [];
if (IMPORTS.join('\n') !== "import { dayText, timeText } from './dates.js';") {
  throw new Error(`schedule_words.js imports ${IMPORTS.join(', ')}: load those too`);
}
const SOURCE = [read('dates.js'), MODULE].join('\n').replace(/^import .*$/gm, '').replace(/^export /gm, '');
const NAMES = ['fmtStart', 'fmtDur', 'countdown', 'startsAtText', 'defaultStartMs', 'localFieldMs', 'localFieldValue',
  'scheduleLimits', 'timeZoneWords', 'newSessionProblem', 'reminderDue', 'claimReminder', 'inboxReminder'];

let server;
before(async () => { server = await startServer(); });
after(async () => { await closeBrowser(); await server.close(); });

// A page in `timezoneId` whose clock stands at the local time `now`
// ("2026-11-10T12:00"), with the rules as window.rules.
async function rulesAt(timezoneId, now, locale = 'en-GB') {
  const context = await takeContext(server, { timezoneId, locale });
  const page = await takePage(context);
  await page.goto(`${server.origin}/test/blank.html`);
  const nowMs = await page.evaluate((v) => {
    const [d, t] = v.split('T');
    const [y, m, day] = d.split('-').map(Number);
    const [h, min] = t.split(':').map(Number);
    return new Date(y, m - 1, day, h, min).getTime();
  }, now);
  await page.clock.setFixedTime(nowMs);
  await page.evaluate(`(() => { ${SOURCE}\n window.rules = { ${NAMES.join(', ')} }; })()`);
  return { context, page, nowMs };
}

const local = (page, value) => page.evaluate((v) => window.rules.localFieldMs(v), value);

test('start words count calendar days of the device and take their day and clock from the page\'s locale', async () => {
  const cases = [
    { now: '2026-11-10T12:00', start: '2026-11-10T18:30', want: 'Today at 18:30' },
    { now: '2026-11-10T12:00', start: '2026-11-11T00:05', want: 'Tomorrow at 00:05' },
    { now: '2026-11-10T23:50', start: '2026-11-11T00:10', want: 'Tomorrow at 00:10' },
    { now: '2026-11-10T00:10', start: '2026-11-09T23:50', want: 'Mon 9 Nov at 23:50' },
    { now: '2026-11-10T12:00', start: '2026-11-12T09:07', want: 'Thu 12 Nov at 09:07' },
    { now: '2026-12-31T20:00', start: '2027-01-01T08:00', want: 'Tomorrow at 08:00' },
    // Across the clock change a calendar day is 25 hours long.
    { now: '2026-10-24T12:00', start: '2026-10-25T12:30', want: 'Tomorrow at 12:30' },
    // The locale's order, names and 12- or 24-hour clock.
    { locale: 'en-US', now: '2026-11-10T12:00', start: '2026-11-10T18:30', want: 'Today at 6:30 PM' },
    { locale: 'en-US', now: '2026-11-10T12:00', start: '2026-11-11T00:05', want: 'Tomorrow at 12:05 AM' },
    { locale: 'en-US', now: '2026-11-10T12:00', start: '2026-11-12T09:07', want: 'Thu, Nov 12 at 9:07 AM' },
    { locale: 'de-DE', now: '2026-11-10T12:00', start: '2026-11-12T09:07', want: 'Do., 12. Nov. at 09:07' },
  ];
  for (const c of cases) {
    const { context, page } = await rulesAt('Europe/Berlin', c.now, c.locale);
    assert.equal(await page.evaluate(async (s) => window.rules.fmtStart(window.rules.localFieldMs(s)), c.start), c.want,
      `${c.locale || 'en-GB'} ${c.now} -> ${c.start}`);
    await context.close();
  }
});

test('length words and countdowns', async () => {
  const { context, page, nowMs } = await rulesAt('UTC', '2026-11-10T12:00');
  const durations = [[0, ''], [-5, ''], [30, '30 min'], [59, '59 min'], [60, '1 h'], [61, '1 h 1 min'],
    [90, '1 h 30 min'], [120, '2 h'], [720, '12 h']];
  for (const [min, want] of durations) assert.equal(await page.evaluate((m) => window.rules.fmtDur(m), min), want, `${min} min`);
  const countdowns = [[-600, '0 min'], [0, '0 min'], [29, '0 min'], [31, '1 min'], [59 * 60 + 20, '59 min'],
    [59 * 60 + 40, '1 h 0 min'], [1439 * 60, '23 h 59 min'], [1440 * 60, '1 d 0 h'], [1500 * 60, '1 d 1 h'],
    [3 * 1440 * 60 + 125 * 60, '3 d 2 h']];
  for (const [s, want] of countdowns) {
    assert.equal(await page.evaluate(([at, n]) => window.rules.countdown(at + n * 1000), [nowMs, s]), want, `${s} s`);
  }
  await context.close();
});

test('the start is sent with the offset the device has at that time, half hours included', async () => {
  const cases = [
    { zone: 'Asia/Kolkata', now: '2026-11-10T12:00', value: '2026-11-12T22:00', want: '2026-11-12T22:00:00+05:30' },
    { zone: 'America/St_Johns', now: '2026-11-10T12:00', value: '2026-11-12T07:05', want: '2026-11-12T07:05:00-03:30' },
    { zone: 'UTC', now: '2026-11-10T12:00', value: '2026-11-12T22:00', want: '2026-11-12T22:00:00+00:00' },
    { zone: 'Asia/Kathmandu', now: '2026-11-10T12:00', value: '2027-01-02T09:30', want: '2027-01-02T09:30:00+05:45' },
    // Scheduled in summer for a winter evening: the winter offset.
    { zone: 'Europe/Berlin', now: '2026-07-01T12:00', value: '2026-11-12T18:00', want: '2026-11-12T18:00:00+01:00' },
    { zone: 'Europe/Berlin', now: '2026-07-01T12:00', value: 'tomorrow', want: null },
    { zone: 'Europe/Berlin', now: '2026-07-01T12:00', value: '', want: null },
  ];
  for (const c of cases) {
    const { context, page } = await rulesAt(c.zone, c.now);
    assert.equal(await page.evaluate((v) => window.rules.startsAtText(v), c.value), c.want, `${c.zone} ${c.value}`);
    await context.close();
  }
});

test('the dialog\'s date: first value, limits, zone words and checks in order', async () => {
  const { context, page, nowMs } = await rulesAt('America/St_Johns', '2026-11-10T10:20');
  const valueOf = (ms) => page.evaluate((m) => window.rules.localFieldValue(m), ms);
  assert.equal(await valueOf(await page.evaluate(() => window.rules.defaultStartMs())), '2026-11-10T12:00');
  assert.deepEqual(await page.evaluate(() => window.rules.scheduleLimits()), { min: '2026-11-10T10:20', max: '2027-02-08T10:20' });
  assert.equal(await page.evaluate(() => window.rules.timeZoneWords()), 'America/St Johns');
  assert.equal(await valueOf(await page.evaluate((n) => window.rules.defaultStartMs(n), await local(page, '2026-11-10T23:30'))),
    '2026-11-11T01:00');

  const minute = 60000;
  const day = 86400000;
  const cases = [
    { name: '  ', schedule: false, at: null, want: { text: 'Give the session a name.', field: 'name' } },
    { name: 'Jam', schedule: false, at: null, want: null },
    { name: '', schedule: true, at: null, want: { text: 'Give the session a name.', field: 'name' } },
    { name: 'Jam', schedule: true, at: null, want: { text: 'Pick the date and time it starts.', field: 'when' } },
    { name: 'Jam', schedule: true, at: -minute, want: { text: 'Pick a time in the future.', field: 'when' } },
    { name: 'Jam', schedule: true, at: 0, want: { text: 'Pick a time in the future.', field: 'when' } },
    { name: 'Jam', schedule: true, at: minute, want: null },
    { name: 'Jam', schedule: true, at: 90 * day, want: null },
    { name: 'Jam', schedule: true, at: 90 * day + minute,
      want: { text: 'Sessions can be scheduled up to 90 days ahead.', field: 'when' } },
  ];
  for (const c of cases) {
    const value = c.at === null ? '' : await valueOf(nowMs + c.at);
    const got = await page.evaluate((a) => window.rules.newSessionProblem(a), { name: c.name, schedule: c.schedule, value });
    assert.deepEqual(got, c.want, `${JSON.stringify(c.name)} ${c.at}`);
  }
  await context.close();
});

test('a reminder is due for five minutes after its moment, and given once per computer', async () => {
  const { context, page, nowMs } = await rulesAt('UTC', '2026-11-10T12:00');
  const lead = 600000;
  const cases = [
    { start: nowMs + lead + 1, want: false },
    { start: nowMs + lead, want: true },
    { start: nowMs + lead - 299999, want: true },
    { start: nowMs + lead - 300000, want: false },
    { start: nowMs - 3600000, want: false },
  ];
  for (const c of cases) {
    assert.equal(await page.evaluate(([s, l]) => window.rules.reminderDue(s, l), [c.start, lead]), c.want, `${c.start - nowMs}`);
  }
  const claims = await page.evaluate(() => [window.rules.claimReminder('abc', 5, 0), window.rules.claimReminder('abc', 5, 0),
    window.rules.claimReminder('abc', 5, 600000), localStorage.getItem('hv.remind.abc.5.0')]);
  assert.deepEqual(claims, [true, false, true, '1']);

  const inbox = [
    { r: { sid: 's1', title: 'Jam', starts_at: '2026-11-10T12:10:00Z', starts_in: 91 },
      want: { sid: 's1', title: 'Jam', start: Date.parse('2026-11-10T12:10:00Z'), lead: 600000 } },
    { r: { sid: 's1', title: '', starts_at: '2026-11-10T12:10:00Z', starts_in: 90 },
      want: { sid: 's1', title: 'Your session', start: Date.parse('2026-11-10T12:10:00Z'), lead: 0 } },
    { r: { sid: 's1', starts_at: 'soon', starts_in: 600 }, want: null },
    { r: { title: 'Jam', starts_at: '2026-11-10T12:10:00Z', starts_in: 600 }, want: null },
  ];
  for (const c of inbox) assert.deepEqual(await page.evaluate((r) => window.rules.inboxReminder(r), c.r), c.want);
  await context.close();
});
