// End to end: the chat between two real programs (hv-dev-session
// --automation, each on an X server and a session bus of its own) in one
// session of hv-dev-service, signed in as two accounts, Ada and Bo. Ada
// writes while Bo's chat is closed, and Bo's badges count it until Bo opens
// the chat; Bo's answer counts for Ada. Ada then sends a 20 MB file through
// the page's file picker: the service's log shows the upload started with
// the file's SHA-256 and sent in three 8 MiB slices. Bo downloads it into a
// temporary Downloads folder, and its Show in folder reaches the file
// manager double on Bo's session bus.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';

import { joinListed, signIn, startDisplay, startMember, startService, stopAll, waitFor } from './harness.mjs';

const SLICE = 8388608;
const FILE_LEN = 20000000;
const FILE_NAME = 'groove take.wav';

let work;
let downloads;
let service;
let ada;
let bo;
let sid;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'hv-chat-'));
  downloads = path.join(work, 'downloads');
  fs.mkdirSync(downloads);
  const [adaDisplay, boDisplay] = await Promise.all([startDisplay(), startDisplay()]);
  service = await startService(work, ['--print-files', '--accounts']);
  [ada, bo] = await Promise.all([
    startMember(work, 'ada', adaDisplay),
    startMember(work, 'bo', boDisplay, { userDirs: { XDG_DOWNLOAD_DIR: downloads }, fileManager: true }),
  ]);
  // One after the other: the first sign-in is Ada's account, the second Bo's.
  await signIn(ada);
  await signIn(bo);
  const named = (driver) => driver.until('return HVApp.user().name', 20000, 'the account named');
  assert.deepEqual([await named(ada), await named(bo)], ['Ada', 'Bo']);
  sid = await joinListed(ada);
  assert.equal(await joinListed(bo), sid, 'the members joined one session');
});

after(async () => {
  for (const d of [ada, bo]) if (d) await d.end();
  await stopAll();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// The side panel with the chat: the dock's Chat button, shown while the panel is not, opens both.
async function openChat(driver) {
  if (await driver.execute("return !document.getElementById('btn-chat-dock').hidden")) await driver.click('#btn-chat-dock');
  await driver.until("return document.getElementById('btn-chat-dock').hidden", 10000, 'the side panel');
}

async function closeChat(driver) {
  if (await driver.execute("return document.getElementById('btn-chat-dock').hidden")) {
    await driver.click('.sw-top [data-act="rail"]');
  }
  await driver.until("return !document.getElementById('btn-chat-dock').hidden", 10000, 'the side panel closed');
}

// The badges' counts ('' for a hidden one), and whether the side panel button's dot shows.
const badges = (driver) => driver.execute("const n = (id) => { const el = document.getElementById(id);" +
  " return el.hidden ? '' : el.firstChild.textContent; };" +
  " return { dock: n('dock-chat-n'), chat: n('chat-badge'), dot: !document.getElementById('rail-badge').hidden }");

const listed = (driver) => driver.execute("return Array.from(document.querySelectorAll('#chat-list .msg-text'), (t) => t.textContent)");
const authors = (driver) => driver.execute("return Array.from(document.querySelectorAll('#chat-list .msg-who'), (t) => t.textContent)");

// Waits for `driver`'s dock badge to show `count`; a wait that times out
// says what both members' chats showed and ends with the waiting member's log.
async function countReaches(driver, who, count) {
  try {
    await waitFor(`${who}'s count at ${count}`, async () => (await badges(driver)).dock === count, 30000);
  } catch (e) {
    const chatOf = async (d) => ({ badges: await badges(d), listed: await listed(d),
      error: await d.execute("const e = document.querySelector('#chat-list .chat-err'); return e && e.textContent"),
      view: await d.execute("return [innerWidth, innerHeight, document.getElementById('v-session').className]") });
    const seen = { ada: await chatOf(ada), bo: await chatOf(bo) };
    throw new Error(`${e.message.trimEnd()}; the chats showed ${JSON.stringify(seen)}\n${who}:${driver.logTail()}`);
  }
}

// The text is in the field before Enter, and listed after: keys that went
// elsewhere would leave the field as empty as a sent message does.
async function write(driver, text) {
  await driver.click('#chat-in');
  await driver.keys(text);
  await driver.until(`return document.getElementById('chat-in').value === ${JSON.stringify(text)}`, 10000, `"${text}" typed`,
    "return [document.activeElement && document.activeElement.id, document.getElementById('chat-in').value]");
  await driver.keys('\uE007');  // Enter sends
  await driver.until("return document.getElementById('chat-in').value === ''", 20000, `"${text}" sent`);
  await driver.until(`return Array.from(document.querySelectorAll('#chat-list .msg-text'), (t) => t.textContent)` +
    `.includes(${JSON.stringify(text)})`, 20000, `"${text}" listed`);
}

test("messages while the other's chat is closed: the badges count the unread ones of the other; opening the chat reads them", async () => {
  await openChat(ada);
  await closeChat(bo);
  assert.deepEqual(await badges(bo), { dock: '', chat: '', dot: false });

  await write(ada, 'Ready when you are');
  await countReaches(bo, 'Bo', '1');
  await write(ada, 'Take two?');
  await countReaches(bo, 'Bo', '2');
  assert.deepEqual(await badges(bo), { dock: '2', chat: '2', dot: true });
  // Ada's chat is open: what comes in is read.
  assert.deepEqual(await badges(ada), { dock: '', chat: '', dot: false });

  await closeChat(ada);
  await openChat(bo);
  assert.deepEqual(await listed(bo), ['Ready when you are', 'Take two?']);
  assert.deepEqual(await authors(bo), ['Ada']);
  assert.deepEqual(await badges(bo), { dock: '', chat: '', dot: false });

  // Bo's answer is the one unread for Ada: her own are not.
  await write(bo, 'On it');
  await countReaches(ada, 'Ada', '1');
  assert.deepEqual(await badges(ada), { dock: '1', chat: '1', dot: true });
  await openChat(ada);
  assert.deepEqual(await listed(ada), ['Ready when you are', 'Take two?', 'On it']);
  assert.deepEqual(await authors(ada), ['Ada', 'Bo']);
  assert.deepEqual(await badges(ada), { dock: '', chat: '', dot: false });
  // Read stays read with the chat closed again.
  await closeChat(bo);
  assert.deepEqual(await badges(bo), { dock: '', chat: '', dot: false });
  await openChat(bo);
});

// The requests of the chat's files, as hv-dev-service printed them.
const fileLines = () => service.output().split('\n').filter((l) => l.startsWith('service <- '));

test('a 20 MB file goes up in three 8 MiB slices, is downloaded into Downloads whole and shown in the file manager', async () => {
  const file = path.join(work, 'files', FILE_NAME);
  fs.mkdirSync(path.dirname(file));
  const bytes = crypto.randomBytes(FILE_LEN);
  fs.writeFileSync(file, bytes);
  const sha256 = crypto.createHash('sha256').update(bytes).digest('hex');

  await openChat(ada);
  await ada.sendKeysTo('#chat-file', file);
  const chunks = 'service <- PUT /session/api/files/';
  await waitFor('the three slices', () => fileLines().filter((l) => l.startsWith(chunks)).length >= 3, 120000, service)
    .catch(async (e) => {
      throw new Error(`${e.message}\nAda's chat: ${await ada.execute("return document.getElementById('chat-list').textContent")}`);
    });
  const [begin, ...rest] = fileLines();
  const started = /^service <- POST \/session\/api\/sessions\/([^/]+)\/files (.*)$/.exec(begin);
  assert.ok(started, begin);
  assert.equal(started[1], sid);
  assert.deepEqual(JSON.parse(started[2]), { name: FILE_NAME, size: FILE_LEN, sha256 });
  assert.deepEqual(rest, [0, SLICE, 2 * SLICE].map((at) =>
    `service <- PUT /session/api/files/f1/chunk?offset=${at} ${Math.min(SLICE, FILE_LEN - at)} bytes`));
  // The upload card goes once the file's message is in Ada's list.
  await ada.until("return document.querySelector('#chat-list .file-card[data-fid=\"f1\"]') && " +
    "!document.querySelector('#chat-list .up-card')", 30000, "the file's card in Ada's chat");

  const card = '#chat-list .file-card[data-fid="f1"]';
  await bo.until(`return document.querySelector('${card} [data-chat="dl"]')`, 30000, "the file's card in Bo's chat");
  assert.equal((await authors(bo)).at(-1), 'Ada');
  // Ada's file: Bo, no owner, may not remove it.
  assert.equal(await bo.execute(`return document.querySelector('${card} [data-chat="rm"]')`), null);
  await bo.click(`${card} [data-chat="dl"]`);
  const show = await bo.until(`const b = document.querySelector('${card} [data-chat="show"]'); return b && b.textContent`,
    60000, 'the download saved');
  assert.equal(show, 'Show in folder');
  assert.ok(fileLines().includes('service <- GET /session/api/files/f1 '), fileLines().join('\n'));
  const saved = path.join(downloads, FILE_NAME);
  assert.deepEqual(fs.readdirSync(downloads), [FILE_NAME]);
  assert.equal(crypto.createHash('sha256').update(fs.readFileSync(saved)).digest('hex'), sha256);

  await bo.click(`${card} [data-chat="show"]`);
  const uri = pathToFileURL(fs.realpathSync(saved)).href;
  await waitFor('the file manager asked to show the file', () =>
    fs.readFileSync(bo.fileManagerLog, 'utf8').split('\n').includes(`shown ${uri}`), 20000, bo.bus);
  assert.deepEqual(fs.readFileSync(bo.fileManagerLog, 'utf8').trim().split('\n'), ['ready', `shown ${uri}`]);
});
