// New and scheduled sessions in the main window against the double: the
// New session dialog by keyboard and pointer (its checks, the start sent
// with the device's offset, the service's refusal), the lobby's countdowns
// and the reminders, given once per computer. Timers run on page.clock.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { ADA, BO, lobbyDouble, mainWindowTests, session, sid } from './lib/main_window.mjs';
import { expectScreen } from './lib/screens.mjs';
import { until } from './lib/ui_state.mjs';

const suite = mainWindowTests();

const NOW = Date.parse('2026-11-10T12:00:00Z');
const MIN = 60000;

async function open(double, options) {
  const page = await suite.open(double, options);
  await until(() => page.evaluate(() => !document.getElementById('v-lobby').hidden &&
    Boolean(document.getElementById('lb-empty')) && !document.querySelector('#lb-empty .spinner')), 'the lobby');
  return page;
}

const text = (page, selector) => page.$eval(selector, (e) => e.innerText.replace(/\s+/g, ' ').trim());
const tick = (page, ms = 20) => page.clock.runFor(ms);
const focusedId = (page) => page.evaluate(() => document.activeElement.id);
const dialogOpen = (page) => page.$eval('#dlg-new', (e) => !e.hidden);

test('scheduling under Asia/Kolkata sends the start with +05:30, by keyboard', async () => {
  const created = session('Night drive', { status: 'upcoming', starts_at: '2026-11-10T13:30:00Z', duration_min: 120 });
  const double = lobbyDouble().answer('session_create', { value: created });
  const page = await open(double, { timezoneId: 'Asia/Kolkata' });
  await page.focus('.lb-new');
  await page.keyboard.press('Enter');
  await tick(page);
  assert.equal(await dialogOpen(page), true);
  assert.equal(await focusedId(page), 'ns-name');
  assert.equal(await text(page, '#ns-go'), 'Create');
  // Enter in the name presses the main button: the first check.
  await page.keyboard.press('Enter');
  assert.equal(await text(page, '#ns-error'), 'Give the session a name.');
  await page.keyboard.type('Night drive');
  await page.focus('#ns-now');
  await page.keyboard.press('ArrowRight');
  assert.equal(await focusedId(page), 'ns-sched');
  assert.equal(await page.getAttribute('#ns-sched', 'aria-checked'), 'true');
  assert.equal(await text(page, '#ns-go'), 'Schedule');
  // ICU may name the zone by its older alias.
  assert.match(await text(page, '#ns-starts-l'), /^Starts \(Asia\/(Kolkata|Calcutta)\)$/);
  // 17:30 there: one hour on, the full hour, one more hour.
  assert.equal(await page.inputValue('#ns-when'), '2026-11-10T19:00');
  assert.deepEqual(await page.$eval('#ns-when', (e) => [e.min, e.max]), ['2026-11-10T17:30', '2027-02-08T17:30']);
  assert.equal(await page.inputValue('#ns-length'), '120');
  assert.equal(await text(page, '#ns-hint'), 'Everyone in it gets a reminder 10 minutes before. People can join from 10 minutes before the start.');
  await expectScreen('new-session-schedule', await page.screenshot({ animations: 'disabled', caret: 'hide' }));
  await page.focus('#ns-name');
  await page.keyboard.press('Enter');
  await until(() => double.callsOf('session_create').length, 'session_create');
  assert.deepEqual(double.callsOf('session_create')[0].args,
    { title: 'Night drive', startsAt: '2026-11-10T19:00:00+05:30', durationMin: 120 });
  await until(async () => !(await dialogOpen(page)), 'the dialog closed');
  await until(() => page.$('.toast'), 'the toast');
  assert.equal(await text(page, '.toast .title'), 'Night drive is scheduled');
  assert.equal(await text(page, '.toast .body'), 'Today at 19:00 - invite people now; they get a reminder 10 minutes before.');
  // The reload did not bring it: it is added to the list anyway.
  await until(async () => (await page.$$('#lb-up .lb-row')).length === 1, 'the new row');
});

test('the dialog\'s checks and the service\'s refusal show in its error line, focusing the field', async () => {
  let answer = { error: 'The length must be between 15 minutes and 12 hours' };
  const double = lobbyDouble().answer('session_create', () => answer);
  const page = await open(double);
  const cases = [
    { name: 'Jam', when: '', want: 'Pick the date and time it starts.', field: 'ns-when' },
    { name: 'Jam', when: '2026-11-10T12:00', want: 'Pick a time in the future.', field: 'ns-when' },
    { name: 'Jam', when: '2027-02-08T12:01', want: 'Sessions can be scheduled up to 90 days ahead.', field: 'ns-when' },
    { name: '   ', when: '2026-11-11T12:00', want: 'Give the session a name.', field: 'ns-name' },
  ];
  await page.click('.lb-new');
  await tick(page);
  await page.click('#ns-sched');
  for (const c of cases) {
    await page.fill('#ns-name', c.name);
    await page.fill('#ns-when', c.when);
    await page.click('#ns-go');
    assert.equal(await text(page, '#ns-error'), c.want, c.want);
    assert.equal(await focusedId(page), c.field, c.want);
  }
  assert.equal(double.callsOf('session_create').length, 0);
  await page.fill('#ns-name', 'Jam');
  await page.fill('#ns-when', '2027-02-08T12:00');
  await page.selectOption('#ns-length', '');
  await page.click('#ns-go');
  await until(async () => (await text(page, '#ns-error')) !== '', 'the refusal');
  assert.equal(await text(page, '#ns-error'), 'The length must be between 15 minutes and 12 hours');
  assert.deepEqual(double.callsOf('session_create')[0].args, { title: 'Jam', startsAt: '2027-02-08T12:00:00+00:00' });
  assert.equal(await page.$eval('#ns-go', (b) => b.disabled), false);
  // Cancel closes; opening again starts clean with "Start now".
  await page.click('[data-act="new-cancel"].btn');
  assert.equal(await dialogOpen(page), false);
  await page.click('.lb-new');
  await tick(page);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('ns-name').value, document.getElementById('ns-error').textContent,
    document.getElementById('ns-now').getAttribute('aria-checked')]), ['', '', 'true']);
  answer = { value: session('Jam') };
  await page.fill('#ns-name', ' Jam ');
  await page.click('#ns-go');
  await until(() => page.$('.toast'), 'the toast');
  assert.deepEqual([await text(page, '.toast .title'), await text(page, '.toast .body')],
    ['Jam is ready', 'Invite people now, or join and invite from inside.']);
  assert.deepEqual(double.callsOf('session_create')[1].args, { title: 'Jam' });
});

test('countdowns move every 30 s, and a start 10 minutes away reloads the list quietly', async () => {
  const sessions = [session('Soon', { role: 'musician', owner: BO, status: 'upcoming', starts_at: new Date(NOW + 12 * MIN).toISOString() })];
  const double = lobbyDouble({ sessions });
  const page = await open(double);
  const countdown = () => page.$eval('#lb-up .lb-countdown', (e) => e.textContent);
  assert.equal(await countdown(), '12 min');
  assert.equal(await text(page, '#lb-up .lb-row .pill'), 'Accepted');
  await page.clock.runFor(30000);
  assert.equal(await countdown(), '12 min');
  await page.clock.runFor(60000);
  assert.equal(await countdown(), '11 min');
  const before = double.callsOf('list_sessions').length;
  await page.clock.runFor(30000);
  await until(() => double.callsOf('list_sessions').length > before, 'the quiet reload');
  await until(async () => (await page.$('#lb-up .lb-row button')) !== null, 'the Join button');
  assert.equal(await page.$('#lb-empty .spinner'), null);
});

test('reminders 10 minutes before and at the start, once per computer, not after 5 minutes late', async () => {
  const cases = [
    { name: 'ten minutes before', start: NOW + 10 * MIN + 10000, want: ['Jam starts in 10 minutes'] },
    { name: 'at the start', start: NOW + 10000, want: ['Jam is starting now'] },
    { name: 'slept through it', start: NOW - 6 * MIN, want: [] },
  ];
  for (const c of cases) {
    const s = session('Jam', { role: 'musician', owner: BO, status: 'upcoming', starts_at: new Date(c.start).toISOString() });
    const double = lobbyDouble({ sessions: [s] });
    const page = await open(double);
    const titles = () => page.$$eval('.toast .title', (els) => els.map((e) => e.textContent));
    await page.clock.runFor(20000);
    await until(async () => (await titles()).length >= c.want.length, `${c.name}: the toasts`);
    await page.evaluate(() => HVShell.invoke('app_info'));
    assert.deepEqual(await titles(), c.want, c.name);
    assert.deepEqual(double.callsOf('notify_user').map((n) => n.args), c.want.map((t) => ({ title: t, body: 'Open Halvern Session to join.' })), c.name);
    if (c.want.length) {
      const lead = c.name === 'at the start' ? 0 : 600000;
      assert.equal(await page.evaluate((k) => localStorage.getItem(k), `hv.remind.${sid('Jam')}.${Date.parse(s.starts_at)}.${lead}`), '1');
      // After a reload the reminder is not given again.
      await page.reload();
      await until(() => page.evaluate(() => Boolean(document.querySelector('#lb-up .lb-row'))), 'the lobby again');
      await page.clock.runFor(20000);
      await page.evaluate(() => HVShell.invoke('app_info'));
      assert.deepEqual(await titles(), [], `${c.name} after the reload`);
      assert.equal(double.callsOf('notify_user').length, 1, c.name);
    }
    await suite.close(c.name);
  }
});

test('a reminder\'s Join joins the session', async () => {
  const s = session('Jam', { role: 'musician', owner: BO, status: 'upcoming', starts_at: new Date(NOW + 5000).toISOString() });
  const double = lobbyDouble({ sessions: [s], user: ADA });
  const page = await open(double);
  await page.clock.runFor(20000);
  await until(() => page.$('.toast button.primary'), 'the reminder');
  await page.click('.toast button.primary');
  await until(() => double.callsOf('join').length, 'the join');
  assert.deepEqual(double.callsOf('join')[0].args, { sid: sid('Jam'), title: 'Jam' });
});
