// End to end: a walk through every window of the real program as two
// members meet it (hv-dev-session --automation, each on an X server and a
// session bus of its own, signed in as two accounts of one hv-dev-service),
// and a third member against an end-to-end service whose key it lacks, as a
// build without the service's keys is. Each place is photographed and
// compared with its reviewed reference (walk-*.png), and checked where it
// went wrong before: the call bar while asking for control, the control
// notice clear of the view bar, the refused room's texts, the sharer's
// named screen, a download's card at its end, the consent's Cancel, the
// settings and update texts for this system, the Install plugin answer and
// a knock's DAW name. The helper windows (the control request and the
// banner) are read from the host's X server.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';

import { load } from '../lib/modules.mjs';
import { expectScreen, pngModule } from '../lib/screens.mjs';
import { DOOR } from './door_script.mjs';
import {
  pressUntil, serviceSaw, signIn, startDisplay, startMember, startService, stopAll, waitFor, WEBKIT_MAX_SHARE,
} from './harness.mjs';
import { screenImage, screenPicture, testWindow, windowsNamed } from './xtools.mjs';

const SCREEN = { width: 1280, height: 800 };
const REQUEST_TITLE = 'Halvern Session - control request';
const CONTROL_TITLE = 'Halvern Session - remote control';

let work;
let downloads;
let service;
let hostDisplay;
let host;    // Ada, who shares her screen
let guest;   // Bo, who views and asks for control
let refused;  // a member of an encrypted session it cannot check
let sid;
let encryptedSid = '';  // the session the end-to-end service serves
let installAnswer = '';  // what Install plugin answered in Settings
let knockText = '';  // what the knock at the open door said

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'hv-walk-'));
  downloads = path.join(work, 'downloads');
  fs.mkdirSync(downloads);
  const doorFile = path.join(work, 'door.json');
  fs.writeFileSync(doorFile, JSON.stringify(DOOR));
  const apart = path.join(work, 'encrypted');
  fs.mkdirSync(apart);
  let guestDisplay;
  let refusedDisplay;
  [hostDisplay, guestDisplay, refusedDisplay] = await Promise.all([
    startDisplay([`${SCREEN.width}x${SCREEN.height}x24`]), startDisplay(), startDisplay()]);
  const encrypted = startService(apart, ['--e2e']);
  service = await startService(work, ['--accounts', '--door', doorFile]);
  // The member reads the service's key from its state folder: without it, it
  // is a build that has no keys to check the session's statements with.
  await encrypted;
  const info = path.join(apart, 'service/service.json');
  const { e2e_key: _, ...rest } = JSON.parse(fs.readFileSync(info, 'utf8'));
  fs.writeFileSync(info, JSON.stringify(rest));
  encryptedSid = rest.sid;
  [host, guest, refused] = await Promise.all([
    startMember(work, 'ada', hostDisplay),
    startMember(work, 'bo', guestDisplay, { userDirs: { XDG_DOWNLOAD_DIR: downloads } }),
    startMember(apart, 'cy', refusedDisplay),
  ]);
});

after(async () => {
  for (const d of [host, guest, refused]) if (d) await d.end();
  await stopAll();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// The photographs taken, for the run's output, and those unlike their
// references: a test goes on to its end past one, so that the walk keeps
// its state for the tests after it, and fails then.
const taken = [];
const unlike = [];

afterEach(() => {
  const seen = unlike.splice(0);
  if (seen.length) throw new Error(seen.join('\n'));
});

async function compared(name, png) {
  try {
    await expectScreen(name, await png(), { maxShare: WEBKIT_MAX_SHARE });
  } catch (e) {
    unlike.push(e.message.startsWith(name) ? e.message : `${name}: ${e.message}`);
  }
}

// Two pictures alike but for at most 0.1 % of their pixels: a running clock
// or countdown, which on a loaded machine changes between any two pictures.
async function nearlyAlike(a, b) {
  if (a.equals(b)) return true;
  const PNG = await pngModule();
  const pixelmatch = (await load('pixelmatch')).default;
  const [x, y] = [PNG.sync.read(a), PNG.sync.read(b)];
  if (x.width !== y.width || x.height !== y.height) return false;
  const differing = pixelmatch(x.data, y.data, null, x.width, x.height, { threshold: 0.1, includeAA: false });
  return differing <= 0.001 * x.width * x.height;
}

// The picture `take` gives once two in a row are nearly alike.
async function steady(take, what) {
  let last = await take();
  for (let i = 0; i < 50; i++) {
    const next = await take();
    if (await nearlyAlike(last, next)) return next;
    last = next;
  }
  throw new Error(`${what} never painted the same picture twice`);
}

// Before a photo: the passing toasts dismissed (they come and go with the
// timing of the run), and the level meters, which follow each member's
// microphone signal, kept from view.
const STILL = `if (!document.getElementById('walk-still')) {
  const style = document.createElement('style');
  style.id = 'walk-still';
  style.textContent = '.lvl, #set-meter { visibility: hidden !important; }';
  document.head.append(style);
}
for (const t of document.querySelectorAll('.toast')) if (t.hvDismiss) t.hvDismiss();
return ![...document.querySelectorAll('.toast')].some((t) => t.hvDismiss);`;

async function photo(name, driver) {
  taken.push(name);
  await driver.until(STILL, 10000, 'the toasts gone');
  await driver.execute('return document.fonts.ready.then(() => new Promise((r) => ' +
    'requestAnimationFrame(() => requestAnimationFrame(() => r(true)))))');
  await compared(name, () => steady(() => driver.screenshot(), 'the window'));
}

// One element's box, once two pictures in a row are alike.
async function photoOf(name, driver, selector) {
  taken.push(name);
  await driver.until(STILL, 10000, 'the toasts gone');
  await compared(name, () => steady(() => driver.elementScreenshot(selector), selector));
}

// A helper window on the host's screen, the one `pick` finds among those
// titled `title` (given their boxes), once painted alike twice.
async function photoOfWindow(name, title, pick = (found) => found.length === 1 && found[0]) {
  taken.push(name);
  const box = await waitFor(`the window "${title}"`, async () => pick(await windowsNamed(hostDisplay, title)), 20000);
  // Mapped before its page has painted, a helper window is black: it is
  // photographed once its text (light pixels) shows.
  await waitFor(`the window "${title}" painted`, async () => {
    const image = await screenImage(hostDisplay);
    for (let y = box.y; y < box.y + box.height; y += 2) {
      for (let x = box.x; x < box.x + box.width; x += 2) if ((image.at(x, y) & 0xff) > 0xc0) return true;
    }
    return false;
  }, 20000);
  await compared(name, () => steady(() => screenPicture(hostDisplay, box), `the window "${title}"`));
}

// A script giving the element's text, spaces folded ('' without the element).
const textOf = (selector) => `const e = document.querySelector(${JSON.stringify(selector)}); ` +
  "return e ? e.textContent.replace(/\\s+/g, ' ').trim() : '';";
const text = (driver, selector) => driver.execute(textOf(selector));
// Whether the element is drawn at all.
const shows = (driver, selector) => driver.execute(`const e = document.querySelector(${JSON.stringify(selector)}); ` +
  "return Boolean(e && !e.closest('[hidden]') && e.getClientRects().length && getComputedStyle(e).visibility !== 'hidden')");
const box = (driver, selector) => driver.execute(`const r = document.querySelector(${JSON.stringify(selector)})` +
  '.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, height: r.height };');
const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;

// Presses Join on the listed session until the room shows.
// Joins the session listed first, or the one listed as `sid`.
async function join(driver, sid = '') {
  const row = sid ? `[data-sid="${sid}"]` : '[data-sid]';
  const listed = await driver.until(`const c = document.querySelector('${row} [data-lb="join"]');` +
    " return c && c.closest('[data-sid]').dataset.sid", 20000, 'a listed session');
  await pressUntil(driver, `[data-sid="${listed}"] [data-lb="join"]`, "return HVApp.view() !== 'lobby'",
    "return HVApp.view() === 'lobby'", 'the join');
  return listed;
}

async function live(driver) {
  await driver.until("return document.getElementById('s-live-w').textContent === 'Live'", 30000, 'the live chip',
    "return document.getElementById('s-live-w').textContent");
  // The muted hint comes once after a join; the room is photographed without it.
  await driver.until("return !document.getElementById('mute-hint').hidden", 20000, 'the muted hint');
  await driver.until("return document.getElementById('mute-hint').hidden", 20000, 'the muted hint gone');
}

// Opens the account menu's `act` in the lobby.
async function fromAccountMenu(driver, act) {
  await driver.execute("document.getElementById('acct-menu').hidden = false");
  await driver.click(`#acct-menu [data-act="${act}"]`);
}

test('sign-in, the lobby with the listed session, and the room before anything is shared', async () => {
  await host.until("return window.HVApp && HVApp.view() === 'signin'", 20000, 'the sign-in view');
  await photo('walk-signin', host);
  // One after the other: the first sign-in is Ada's account, the second Bo's.
  await signIn(host);
  await signIn(guest);
  await Promise.all([host, guest].map((d) => d.until('return HVApp.user().name', 20000, 'the account named')));
  await host.until("return document.querySelector('[data-sid] [data-lb=\"join\"]')", 20000, 'the listed session');
  await photo('walk-lobby', host);

  sid = await join(host);
  assert.equal(await join(guest), sid, 'the members joined one session');
  await Promise.all([live(host), live(guest)]);
  await photo('walk-room-host', host);
  // The viewer's empty stage names a button it has.
  const empty = await text(guest, '#screen-empty');
  assert.doesNotMatch(empty, /Make me host/, empty);
  await photo('walk-room-guest', guest);
});

test('an encrypted session this build cannot check: the room as it shows', async () => {
  await signIn(refused);
  await join(refused, encryptedSid);
  await refused.until("const e = HVApp.state() && HVApp.state().e2e; return e && e.state !== 'joining'", 30000,
    'the end-to-end state decided', 'return HVApp.state() && HVApp.state().e2e');
  // A room that plays comes with the muted hint once; the photo is taken without it.
  await refused.until("return !document.getElementById('mute-hint').hidden", 10000, 'the muted hint').catch(() => null);
  await refused.until("return document.getElementById('mute-hint').hidden", 20000, 'the muted hint gone');
  await photo('walk-encrypted-session', refused);
});

test('an encrypted session this build cannot check is shown refused where the room is, with its reason',
  async () => {
    const cases = [
      ['#screen-empty-t', "You can't take part in this encrypted session here"],
      ['#s-live-w', 'Not joined'],
      ['#s-host', 'Nothing is sent or played'],
      ['#h-conn', '-'],
    ];
    for (const [selector, want] of cases) assert.equal(await text(refused, selector), want, selector);
    assert.match(await text(refused, '#screen-empty-d'), /made without the keys that check them/);
    assert.equal(await shows(refused, '#share-box'), false, 'no Share in a room that sends nothing');
    assert.deepEqual(await Promise.all(['#btn-mic', '#btn-host'].map((sel) => shows(refused, sel))), [false, false]);
  });

test('sharing: the host names what it shares, the viewer sees it', async () => {
  // A grey desktop with a window on it; the host's own window off the screen,
  // so that the shared picture stays still while the walk goes on.
  await testWindow(hostDisplay, ['--title', 'desktop', '--geometry', `${SCREEN.width}x${SCREEN.height}+0+0`, '--colour', 'c0c0c0']);
  await testWindow(hostDisplay, ['--title', 'red', '--geometry', '400x250+80+80', '--colour', 'ff0000']);
  await host.setRect({ x: SCREEN.width, y: 0, width: SCREEN.width, height: SCREEN.height });
  const monitors = await host.execute('return HVShell.invoke("list_monitors")');
  const screen = monitors.find((m) => !m.window);
  await host.execute('return HVShell.invoke("start_share", {monitor: arguments[0]}).then(() => true)', [screen.id]);
  await host.until("return HVApp.state() && HVApp.state().sharing", 20000, 'the share');
  await host.until("return document.getElementById('share-desc').textContent.endsWith('Nobody controls it.')", 20000,
    "the host card's share line");
  await photo('walk-sharing-host', host);

  await guest.until("const c = document.getElementById('video'); return !c.hidden && c.width > 0", 30000, 'the picture in the view');
  await photo('walk-screen-view', guest);
});

test('the sharer reads the name of what it shares on the stage and in the host card',
  async () => {
    for (const selector of ['#share-desc', '#screen-empty-d']) {
      const said = await text(host, selector);
      assert.doesNotMatch(said, /^(Nobody|Others)/, `${selector}: no name in "${said}"`);
    }
  });

test('asking for control keeps the call bar a bar; the request window, then the notice clear of the view bar and the banner', async () => {
  const barBefore = await box(guest, '#callbar');
  await guest.until("return !document.getElementById('btn-control').hidden", 30000, "the viewer's Control button");
  await guest.click('#btn-control');
  await guest.until('return HVApp.state() && HVApp.state().control_requested', 10000, 'the request sent');
  await host.until("return !document.getElementById('dlg-control').hidden", 30000, "the host's control question");
  const bar = await box(guest, '#callbar');
  assert.equal(bar.height, barBefore.height, `the call bar ${JSON.stringify(bar)} was ${JSON.stringify(barBefore)}`);
  assert.ok(bar.height < 120, JSON.stringify(bar));
  // The card saying what the viewer waits for shows for 5 s, beside the bar.
  await guest.until(`return document.getElementById('state-toasts').textContent.includes("to allow control")`, 10000,
    'the waiting card');
  await photoOf('walk-control-question', host, '#dlg-control .dialog');
  await photoOfWindow('walk-control-request-window', REQUEST_TITLE);
  // Photographed once the card has gone and the request window, drawn on the
  // host's screen, has reached the viewer's picture.
  await guest.until(`return !document.getElementById('state-toasts').textContent.includes("to allow control")`, 20000,
    'the waiting card gone');
  await photo('walk-control-asking', guest);

  await host.click('#ctl-allow');
  await guest.until('return HVApp.state() && HVApp.state().i_have_control', 30000, 'control given');
  await guest.until("return !document.getElementById('ctl-act').hidden", 10000, 'the control notice');
  assert.match(await text(guest, '#ctl-act-t'), /^You control .+'s screen - click to type$/);
  const [notice, viewBar] = [await box(guest, '#ctl-act'), await box(guest, '#view-bar')];
  assert.ok(apart(notice, viewBar), `the notice ${JSON.stringify(notice)} is under the view bar ${JSON.stringify(viewBar)}`);
  assert.equal(await guest.execute("const b = document.getElementById('ctl-act-b').getBoundingClientRect();" +
    " const at = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);" +
    " return at === document.getElementById('ctl-act-b') || (at && at.id + '.' + at.className)"), true, 'Give back is covered');
  assert.equal((await box(guest, '#callbar')).height, barBefore.height);
  // The banner and the edge share the title: the banner is the smaller, in
  // its compact form 5 s after it came (and so in the shared picture too).
  await photoOfWindow('walk-control-banner', CONTROL_TITLE, (found) => {
    const banner = found.length === 2 && found.sort((a, b) => a.width - b.width)[0];
    return banner && banner.height === 44 && banner;
  });
  await photo('walk-control-holding', guest);
  await photo('walk-host-controlled', host);
  await guest.click('#ctl-act-b');
  await guest.until('return HVApp.state() && !HVApp.state().i_have_control', 20000, 'control given back');
  await host.execute('return HVShell.invoke("stop_share").then(() => true)');
  await host.until('return HVApp.state() && !HVApp.state().sharing', 20000, 'the share stopped');
  await host.setRect({ x: 0, y: 0, width: SCREEN.width, height: SCREEN.height });
});

// The side panel with people and chat: the dock's Chat button, shown while the panel is not, opens it.
async function openPanel(driver) {
  if (await driver.execute("return !document.getElementById('btn-chat-dock').hidden")) await driver.click('#btn-chat-dock');
  await driver.until("return document.getElementById('btn-chat-dock').hidden", 10000, 'the side panel');
}

test('people, chat and a file sent, downloaded and shown done', async () => {
  await Promise.all([openPanel(host), openPanel(guest)]);
  await host.until("return document.querySelectorAll('#people > *').length >= 2", 20000, 'both in People');
  await guest.click('#chat-in');
  await guest.keys('Ready when you are');
  await guest.until("return document.getElementById('chat-in').value === 'Ready when you are'", 10000, 'the message typed');
  await guest.keys('\uE007');
  await host.until("return Array.from(document.querySelectorAll('#chat-list .msg-text'), (t) => t.textContent)" +
    ".includes('Ready when you are')", 20000, "the guest's message");

  const file = path.join(work, 'files', 'groove take.wav');
  fs.mkdirSync(path.dirname(file));
  fs.writeFileSync(file, Buffer.alloc(300000, 7));
  await host.sendKeysTo('#chat-file', file);
  const card = '#chat-list .file-card';
  await host.until(`return document.querySelector('${card}') && !document.querySelector('#chat-list .up-card')`, 30000,
    "the file's card in the host's chat");
  await photo('walk-people-chat-host', host);
  await guest.until(`return document.querySelector('${card} [data-chat="dl"]')`, 30000, "the file's card in the guest's chat");
  await guest.click(`${card} [data-chat="dl"]`);
  // The card ends at the download's end, whichever of its events came first.
  await guest.until(`return document.querySelector('${card} [data-chat="show"]')`, 30000, 'the download saved',
    `return ${JSON.stringify(textOf(card))}`);
  assert.doesNotMatch(await text(guest, card), /Downloading/);
  assert.deepEqual(fs.readdirSync(downloads), ['groove take.wav']);
  assert.equal(fs.statSync(path.join(downloads, 'groove take.wav')).size, 300000);
  await photo('walk-people-chat-guest', guest);
});

test('the DAW card, the invite sheet and the translation panel with its consent', async () => {
  if (await shows(host, '#daw-card')) await photo('walk-daw-card', host);
  else taken.push('(no DAW card on the host: none shows without a plug-in)');
  const daw = await text(host, '#daw-card');
  assert.doesNotMatch(daw, /Buffering/, daw);

  await host.click('#btn-invite');
  await host.until("return !document.getElementById('dlg-invite').hidden", 10000, 'the invite sheet');
  await host.until("return document.getElementById('inv-q') === document.activeElement || document.getElementById('inv-q')", 10000,
    'the search field');
  await photo('walk-invite-sheet', host);
  await host.click('#dlg-invite .dlg-head [data-act="inv-close"]');
  await host.until("return document.getElementById('dlg-invite').hidden", 10000, 'the sheet closed');

  await guest.click('#btn-translate');
  await guest.until("const p = document.getElementById('tr-panel'); return p && !p.hidden && p.querySelector('[data-tr-mode]')", 10000,
    'the translation panel');
  await photo('walk-translate-panel', guest);
  // Choosing the server for one's own words asks first, with a way out.
  await guest.execute("const q = document.querySelector('#tr-panel select[data-tr=\"quality\"]');" +
    " q.value = 'server'; q.dispatchEvent(new Event('change', {bubbles: true})); return true");
  await guest.until("return !document.getElementById('dlg-tr-consent').hidden", 10000, 'the consent question');
  assert.deepEqual(await guest.execute("return Array.from(document.querySelectorAll('#dlg-tr-consent .actions button'), (b) => b.textContent)"),
    ['Cancel', 'This device only', 'Best quality']);
  await photo('walk-translate-consent', guest);
  await guest.click('[data-tr-consent="cancel"]');
  await guest.until("return document.getElementById('dlg-tr-consent').hidden", 10000, 'the consent closed');
  assert.equal(await guest.execute("return document.querySelector('#tr-panel select[data-tr=\"quality\"]').value"), 'device');
});

test('every settings page, the update check and the plug-in install, and the help drawer with a search', async () => {
  await guest.click('[data-act="leave"]');
  if (await guest.execute("return !document.getElementById('dlg-leave').hidden")) await guest.click('#leave-go');
  await guest.until("return HVApp.view() === 'lobby'", 20000, 'the lobby again');
  await fromAccountMenu(guest, 'settings');
  await guest.until("return !document.getElementById('v-settings').hidden && document.getElementById('set-app-ver').textContent",
    10000, 'the settings page');
  const pages = await guest.execute("return Array.from(document.querySelectorAll('#v-settings .set-nav-item'), (b) => b.dataset.goto)");
  assert.ok(pages.length >= 10, pages.join());
  for (const page of pages) {
    await guest.click(`#v-settings .set-nav-item[data-goto="${page}"]`);
    await guest.until(`return document.querySelector('#v-settings .set-nav-item[data-goto="${page}"]').getAttribute('aria-current') === 'true'`,
      10000, `the page ${page} marked`);
    await photo(`walk-settings-${page}`, guest);
  }
  // Nothing here that only works on other systems.
  for (const key of ['window_glass', 'hw_encoder']) {
    assert.equal(await shows(guest, `#v-settings [data-set="${key}"]`), false, key);
  }

  await guest.click('#set-check');
  const status = "const t = document.getElementById('set-about-status').textContent;";
  const checked = await guest.until(`${status} return !t.startsWith('Checking') && t`, 20000, 'the update check');
  assert.match(checked, /^Updates are not checked in this build/);
  await photo('walk-settings-update-check', guest);
  await guest.click('#set-install');
  installAnswer = await guest.until(`${status} return !t.startsWith('Installing') && !t.startsWith('Updates') && t`, 20000,
    'the plug-in install');
  await photo('walk-settings-install-plugin', guest);
  await guest.click('#set-back');
  await guest.until("return document.getElementById('v-settings').hidden", 10000, 'the settings page closed');

  await fromAccountMenu(guest, 'help');
  await guest.until("return !document.getElementById('v-help').hidden && document.getElementById('help-q')", 10000, 'the help drawer');
  await guest.click('#help-q');
  await guest.keys('control');
  await guest.until("return document.querySelectorAll('#help-results mark').length > 0", 10000, 'the search marked');
  const [field, head] = [await box(guest, '#help-q'), await box(guest, '#v-help-h')];
  assert.ok(field.top >= head.bottom, `the search field ${JSON.stringify(field)} under the header ${JSON.stringify(head)}`);
  await photo('walk-help-search', guest);
  await guest.keys('\uE00C');  // Escape
});

test("Install plugin names what exists on this system: the bundles' folder, ~/.clap and ~/.vst3",
  () => {
    assert.doesNotMatch(installAnswer, /Setup|\.exe/, installAnswer);
    assert.match(installAnswer, /~\/\.clap.*~\/\.vst3/, installAnswer);
  });

test('Open Door: the card, the knock and the room', async () => {
  await host.click('[data-act="leave"]');
  if (await host.execute("return !document.getElementById('dlg-leave').hidden")) await host.click('#leave-go');
  await host.until("return HVApp.view() === 'lobby'", 20000, 'the lobby again');
  await host.until("return document.getElementById('od-nav')", 20000, 'the Open Door item');
  await host.click('#od-nav');
  await host.until("return document.querySelector('[data-od=\"f-seek\"][data-v=\"vocalist\"]')", 20000, 'the card form');
  await host.click('[data-od="f-seek"][data-v="vocalist"]');
  await photo('walk-door-card', host);
  await host.click('[data-od="f-open"]');
  await serviceSaw(service, 'service <- PUT /session/api/door ');
  await host.until("const k = document.getElementById('od-knock'); return k && !k.hidden", 30000, 'the knock');
  knockText = await host.until("const t = document.getElementById('od-knock-c').textContent; return t.includes('Bo Diddley') && t",
    10000, "the knocker's card");
  await photo('walk-door-knock', host);
  await host.click('[data-knock="accept"]');
  await live(host);
  await photo('walk-door-room', host);
});

test("a knock names the knocker's DAW, not its slug", () => {
  assert.doesNotMatch(knockText, /logic/, knockText);  // "Logic Pro" is the name
});

test('offline: the sign-in error says what could not be reached', async () => {
  await fromAccountMenu(guest, 'signout');
  await guest.until("return HVApp.view() === 'signin'", 20000, 'the sign-out');
  process.kill(-service.pid, 'SIGTERM');
  await waitFor('the service stopped', () => service.exitCode !== null || service.signalCode !== null, 10000);
  await guest.click('#btn-connect');
  await guest.until("return !document.getElementById('signin-error').hidden", 30000, 'the sign-in error');
  const said = await text(guest, '#signin-error-t');
  assert.doesNotMatch(said, /network:|resolve host/, said);
  await photo('walk-offline', guest);
  process.stderr.write(`photographed: ${taken.join(', ')}\n`);
});
