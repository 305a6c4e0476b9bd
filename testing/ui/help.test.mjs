// The Help drawer in Chromium against the program double: topics and
// results on a small fixture text and on the shipped one, search with its
// marks taken literally, the inline markup and links, Copy diagnostics line
// for line, and Show log file.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { advance, pageSuite, openApp, settle, SIGNED_IN, text, visible } from './lib/app_page.mjs';
import { expectScreen } from './lib/screens.mjs';

const suite = pageSuite();

const FIXTURE = `# Fixture help

<!--
## Not a topic
-->

## Basics

### How do I start?
Press **New session** and pick \`C:\\Sessions\` as the folder.
Read more at <https://halvern.app/help/start>.
- First bullet
- Second bullet
1. Step one
2. Step two
A paragraph after the steps.
Tags: begin, first

### What does a+b (c) mean?
It means the sum [of] both, <b>not markup</b>.
Tags: math

### Only in the DAW
The plugin shows this.
Applies to: plugin

## Plug-in corner

### Where is the knob?
On the plugin.
Applies to: plugin

### Listed for both
The desktop reader leaves this out.
Applies to: plugin, app

## Sound

### Why is my sound late?
Delay starts at the session. Start it again.
Tags: delay, start
`;

async function app({ fixture = true, answers = {}, session = false } = {}) {
  const auth = session ? { value: { signed_in: true, acct: 'ab', joined: 'abcdefghijklmnopqrstuv', title: 'Band' } } : SIGNED_IN;
  return openApp(suite.server, suite.context, {
    answers: { auth_status: auth, open_halvern_url: { value: null },
      list_sessions: { value: { user: { name: 'Me' }, sessions: [], invites: [] } }, ...answers },
    files: fixture ? { '/vendor/faq.md': FIXTURE } : {},
  });
}

// Through "Help" of the account menu, or of the session's More menu.
async function openDrawer(page, menu = '#acct-menu') {
  await page.evaluate((m) => document.querySelector(`${m} [data-act="help"]`).click(), menu);
  await page.waitForFunction(() => document.querySelector('#help-cats .help-cat'));
  await page.clock.runFor(1);
}

const topics = (page) => page.$$eval('#help-cats .help-cat', (l) => l.map((b) => [b.textContent, b.getAttribute('aria-pressed')]));
const results = (page) => page.$$eval('#help-results .help-topic', (l) => l.map((t) => [t.querySelector('h3').textContent,
  ...Array.from(t.querySelectorAll('details')).map((d) => `${d.open ? 'open' : 'closed'}: ${d.querySelector('summary span').innerHTML}`)]));

test('topics and results on a fixture: plug-in-only entries and topics left out, a topic selected by pointer and keyboard', async () => {
  const { page } = await app({ session: true });
  await openDrawer(page, '#more-menu');
  assert.equal(await visible(page, '#v-help'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'help-q', 'the search field takes the focus');
  assert.deepEqual(await topics(page), [['All 3', 'true'], ['Basics 2', 'false'], ['Sound 1', 'false']]);
  assert.deepEqual(await results(page), [['Basics', 'closed: How do I start?', 'closed: What does a+b (c) mean?'],
    ['Sound', 'closed: Why is my sound late?']]);
  await page.click('#help-results summary');
  assert.equal(await page.$eval('#help-results .help-text', (t) => t.innerHTML),
    '<p>Press <b>New session</b> and pick <code>C:\\Sessions</code> as the folder. Read more at ' +
    '<a href="#" data-url="https://halvern.app/help/start">https://halvern.app/help/start</a>.</p>' +
    '<ul><li>First bullet</li><li>Second bullet</li></ul><ol><li>Step one</li><li>Step two</li></ol><p>A paragraph after the steps.</p>');
  await expectScreen('help-drawer', await page.locator('#v-help').screenshot({ animations: 'disabled', caret: 'hide' }));

  await page.click('#help-results a[data-url]');
  await settle(page);
  assert.deepEqual((await page.evaluate(() => window.__hvLog().log.filter((c) => c.command === 'open_halvern_url').length)), 1);

  await page.click('[data-cat="Sound"]');
  assert.deepEqual(await topics(page), [['All 3', 'false'], ['Basics 2', 'false'], ['Sound 1', 'true']]);
  assert.deepEqual(await results(page), [['Sound', 'closed: Why is my sound late?']]);
  await page.focus('[data-cat=""]');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('[data-cat=""]').getAttribute('aria-pressed') === 'true');
  assert.equal((await results(page)).length, 2);

  await page.keyboard.press('Escape');
  assert.equal(await visible(page, '#v-help'), false);
  await openDrawer(page);
  await page.click('#help-close');
  assert.equal(await visible(page, '#v-help'), false, 'Close closes it');
});

test('search: every word must occur, all categories, items opened and words marked literally', async () => {
  const { page } = await app();
  await openDrawer(page);
  const cases = [
    // the query, the results, the topic buttons' counts of matches (All, Basics, Sound)
    ['start session', [['Basics', 'open: How do I <mark>start</mark>?'], ['Sound', 'open: Why is my sound late?']], [2, 1, 1]],
    ['  LATE  sound ', [['Sound', 'open: Why is my <mark>sound</mark> <mark>late</mark>?']], [1, 0, 1]],
    ['a+b (c)', [['Basics', 'open: What does <mark>a+b</mark> <mark>(c)</mark> mean?']], [1, 1, 0]],
    ['[of]', [['Basics', 'open: What does a+b (c) mean?']], [1, 1, 0]],
    ['<b>', [['Basics', 'open: What does a+b (c) mean?']], [1, 1, 0]],
    ['knob', [], [0, 0, 0]],
  ];
  const counts = async () => (await topics(page)).map(([words]) => Number(words.split(' ').at(-1)));
  for (const [query, want, counted] of cases) {
    await page.fill('#help-q', query);
    assert.deepEqual(await results(page), want, query);
    assert.deepEqual(await counts(), counted, `${query}: the topics count the matches`);
  }
  assert.equal(await text(page, '#help-results'), 'Nothing found. Try other words, or write to support@halvern.app.');
  await page.fill('#help-q', '<b>');
  assert.equal(await page.$eval('#help-results .help-text p', (p) => p.innerHTML), 'It means the sum [of] both, &lt;b&gt;not markup&lt;/b&gt;.');
  await page.fill('#help-q', 'zebra');
  await expectScreen('help-nothing', await page.locator('#v-help').screenshot({ animations: 'disabled', caret: 'hide' }));
  await page.fill('#help-q', '');
  assert.equal((await results(page)).length, 2, 'an empty search shows the topic again');
  assert.deepEqual(await counts(), [3, 2, 1], 'and the topics count all their entries again');
});

test('the shipped text: nine topics with their counts, the plug-in-only questions absent', async () => {
  const { page } = await app({ fixture: false });
  await openDrawer(page);
  const shown = await topics(page);
  assert.equal(shown.length, 10);
  assert.deepEqual(shown[0], ['All 75', 'true']);
  const counts = shown.slice(1).map(([t]) => Number(t.split(' ').pop()));
  assert.equal(counts.reduce((a, b) => a + b, 0), 75);
  assert.ok(counts.every((n) => n > 0));
  assert.equal(shown[1][0], `Getting started ${counts[0]}`);
  const titles = await page.$$eval('#help-results summary span', (l) => l.map((s) => s.textContent));
  assert.equal(titles.length, 75);
  assert.ok(titles.includes('Where is the app after installing it?'));
  assert.ok(!titles.includes('FL Studio: delay, fixed size buffers and PDC'), 'plug-in only');
  assert.ok(!titles.some((t) => t.startsWith('The plugin asks me to sign in on the website')), '"plugin, app" is not shown here');
  assert.ok(!(await text(page, '#help-results')).includes('{site}'), 'the build filled in the names');
});

test('the search field stays whole under the header: its focus ring, and while the topics scroll', async () => {
  const { page } = await app({ fixture: false });
  await openDrawer(page);
  await page.focus('#help-q');
  // [the field's top with its 3 px ring, the body's top, the header's bottom]
  const tops = () => page.evaluate(() => {
    const field = document.getElementById('help-q').getBoundingClientRect();
    const body = document.querySelector('.help-body').getBoundingClientRect();
    const header = document.querySelector('#v-help > header').getBoundingClientRect();
    return [field.top - 3, body.top, header.bottom];
  });
  let [ring, body, header] = await tops();
  assert.ok(ring >= body && ring >= header, `the ring from ${ring} is cut at ${Math.max(body, header)}`);
  await page.$eval('.help-body', (b) => { b.scrollTop = b.scrollHeight; });
  [ring, body, header] = await tops();
  assert.ok(await page.$eval('.help-body', (b) => b.scrollTop > 0), 'the shipped text scrolls');
  assert.ok(ring >= body && ring >= header, `scrolled, the field goes under the header (ring at ${ring})`);
});

test('Keyboard shortcuts opens the list over the drawer', async () => {
  const { page } = await app();
  await openDrawer(page);
  await page.click('#help-keys');
  await page.clock.runFor(1);
  assert.equal(await visible(page, '#dlg-keys'), true);
  assert.equal(await visible(page, '#v-help'), true);
  await page.keyboard.press('Escape');
  assert.equal(await visible(page, '#dlg-keys'), false);
  assert.equal(await visible(page, '#v-help'), true, 'Escape closes only the list on top');
});

const QUALITY = { words: 'Good connection', level: 'good', rtt_ms: 42, up_kbps: 812, down_kbps: 2400, video_fps: 14.6,
  video_kbps_target: 1800, encoder: 'OpenH264 (software)', reconnects: 2, path: 'quic', path_detail: 'udp 443' };

test('Copy diagnostics, line for line: in a session with every answer, and outside one with the answers failing', async () => {
  await suite.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: suite.server.origin });
  const cases = [
    { name: 'in a session', session: true, state: { status: 'Live', my_role: 'musician', quality: QUALITY },
      answers: {
        plugin_copies: { value: [{ version: '0.1.100', path: 'C:\\Program Files\\Common Files\\CLAP\\HalvernSession.clap' },
          { version: '', path: 'D:\\VST3\\HalvernSession.vst3' }] },
        diag_recent: { value: 't+0 rtt 40\nt+1 rtt 44' },
        perm_diagnostics: { value: { exe: 'C:\\Halvern\\HalvernSession.exe', microphone: 'granted', mic_note: '', camera: 'denied', cam_note: 'off for all apps' } },
      },
      want: ['status: Live', 'role: musician', 'connection: Good connection', 'rtt 42 ms, up 812 / down 2400 kbit/s',
        'media path: quic (udp 443)', 'screen 15 fps, target 1800 kbit/s, encoder OpenH264 (software)', 'reconnects 2',
        'webcodecs true', 'pictures: 0 loaded, people list not loaded yet', 'plugin in use: not seen',
        'plugin on disk: 0.1.100 - C:\\Program Files\\Common Files\\CLAP\\HalvernSession.clap',
        'plugin on disk: ? - D:\\VST3\\HalvernSession.vst3', '', 't+0 rtt 40\nt+1 rtt 44',
        'Permissions diagnostics', 'app: C:\\Halvern\\HalvernSession.exe', 'microphone: granted', 'camera: denied (off for all apps)'] },
    { name: 'in the lobby, answers failing', session: false,
      answers: { plugin_copies: { error: 'no plug-in folders' }, diag_recent: { error: 'busy' }, perm_diagnostics: { error: 'no consent store' } },
      want: ['status: lobby', 'role: -', 'connection: -', 'rtt - ms, up 0 / down 0 kbit/s', 'media path: -',
        'screen 0 fps, target 0 kbit/s, encoder -', 'reconnects 0', 'webcodecs true',
        'pictures: 0 loaded, people list not loaded yet', 'plugin in use: not seen', '', '', 'Permissions diagnostics: not available'] },
  ];
  for (const c of cases) {
    const { page, double } = await app({ session: c.session, answers: c.answers });
    if (c.state) {
      await double.emit('state', c.state);
      await advance(page, 20);
    }
    await openDrawer(page);
    await page.click('#help-diag');
    await settle(page);
    const lines = (await page.evaluate(() => navigator.clipboard.readText())).split('\n');
    assert.match(lines[0], /^Halvern Session 0\.1\.100 \(.+\)$/, c.name);
    assert.deepEqual(lines.slice(1).join('\n'), c.want.join('\n'), c.name);
    assert.equal(await page.$eval('.toast:last-child', (t) => t.textContent), 'Diagnostics copiedPaste them into your message.', c.name);
    await page.close();
  }
});

test('Show log file: the path in a toast, or "No log" in plain words', async () => {
  const cases = [
    ['opened', { value: '/home/me/.local/share/HalvernSession/logs/halvern.log' }, 'Log file/home/me/.local/share/HalvernSession/logs/halvern.log', 'toast toast-info'],
    ['failed', { error: 'The logs folder is not there' }, 'No logThe logs folder is not there', 'toast toast-bad'],
  ];
  for (const [name, answer, want, cls] of cases) {
    const { page } = await app({ answers: { open_logs: answer } });
    await openDrawer(page);
    await page.click('#help-log');
    await settle(page);
    assert.deepEqual(await page.$eval('.toast', (t) => [t.querySelector('.toast-text').textContent, t.className]), [want, cls], name);
    await page.close();
  }
});
