// End to end: a local recording in the real program (hv-dev-session
// --automation under Xvfb, on hv-dev-service's relay double), started from
// the More menu's Record dialog and stopped from the REC chip. The member's
// Music and Videos folders are temporary ones, so the files the saved toasts
// speak of are read back from disk: there, named as asked for, and finished.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { joinListed, signIn, startDisplay, startMember, startService, stopAll, waitFor } from './harness.mjs';

const PRODUCT = 'Halvern Session';
const STEMS = [' - DAW and app audio.wav', ' - other voices.wav', ' - my microphone.wav'];

let work;
let music;
let videos;
let driver;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'hv-recording-'));
  music = path.join(work, 'music');
  videos = path.join(work, 'videos');
  const display = await startDisplay();
  await startService(work);
  driver = await startMember(work, 'host', display, { userDirs: { XDG_MUSIC_DIR: music, XDG_VIDEOS_DIR: videos } });
  await signIn(driver);
  await joinListed(driver);
});

after(async () => {
  if (driver) await driver.end();
  await stopAll();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

const fourcc = (buf, at) => buf.toString('latin1', at, at + 4);

// A finished movie with media: "ftyp", then "mdat" with its 64-bit size and
// something in it, then "moov" to the end.
function assertFinishedMovie(file) {
  const buf = fs.readFileSync(file);
  assert.equal(fourcc(buf, 4), 'ftyp', file);
  const mdat = buf.readUInt32BE(0);
  assert.equal(fourcc(buf, mdat + 4), 'mdat', file);
  assert.equal(buf.readUInt32BE(mdat), 1, `${file}: the media box's size is in its 64-bit field`);
  const mdatSize = Number(buf.readBigUInt64BE(mdat + 8));
  assert.ok(mdatSize > 16, `${file}: media were written`);
  const moov = mdat + mdatSize;
  assert.equal(fourcc(buf, moov + 4), 'moov', `${file}: the movie box follows the media`);
  assert.equal(moov + buf.readUInt32BE(moov), buf.length, `${file}: the movie box ends the file`);
}

// A finished WAV with samples: its RIFF size is the file's, its chunks fill
// it, and the data chunk is not empty.
function assertFinishedWav(file) {
  const buf = fs.readFileSync(file);
  assert.equal(fourcc(buf, 0), 'RIFF', file);
  assert.equal(fourcc(buf, 8), 'WAVE', file);
  assert.equal(buf.readUInt32LE(4), buf.length - 8, `${file}: the RIFF size was written at the end`);
  const chunks = {};
  let at = 12;
  for (; at + 8 <= buf.length; at += 8 + buf.readUInt32LE(at + 4) + (buf.readUInt32LE(at + 4) & 1)) {
    chunks[fourcc(buf, at)] = buf.readUInt32LE(at + 4);
  }
  assert.equal(at, buf.length, `${file}: the chunks fill the file`);
  assert.ok(chunks['fmt '] > 0 && chunks.data > 0, `${file}: ${JSON.stringify(chunks)}`);
}

const toasts = () => driver.execute("return Array.from(document.querySelectorAll('#toasts .toast'), (t) => " +
  "[t.querySelector('.title').textContent, (t.querySelector('.body') || {}).textContent || ''])");

// Presses the action of the toast titled `title`.
async function toastAction(title) {
  const at = await driver.execute("return Array.from(document.getElementById('toasts').children)" +
    '.findIndex((t) => t.matches(".toast") && t.querySelector(".title").textContent === arguments[0])', [title]);
  assert.ok(at >= 0, `a toast "${title}"`);
  await driver.click(`#toasts > :nth-child(${at + 1}) .toast-actions button`);
}

const lastOpened = () => fs.readFileSync(path.join(driver.dir, 'opened.txt'), 'utf8').trim().split('\n').at(-1);

test('a recording started and stopped from the page: the saved toasts count the files on disk, each finished', async () => {
  await driver.click('#btn-more');
  await driver.click('#more-menu [data-act="rec"]');
  await driver.until("return !document.getElementById('dlg-rec').hidden", 10000, 'the Record dialog');
  // The picture is ticked already; the separate tracks and the reels video too.
  assert.equal(await driver.execute("return document.getElementById('rec-picture').checked"), true);
  for (const box of ['rec-stems', 'rec-reels']) {
    if (!await driver.execute(`return document.getElementById('${box}').checked`)) await driver.click(`#${box}`);
  }
  await driver.click('#rec-go');
  await driver.until("return document.getElementById('dlg-rec').hidden", 20000, 'the recording to start');

  // The chip's clock runs from rec_status.
  const clockSecs = async () => {
    const words = await driver.execute("const c = document.getElementById('rec-chip'); return c.hidden ? '' : c.textContent");
    const m = /^REC (\d+):(\d\d)$/.exec(words);
    return m ? Number(m[1]) * 60 + Number(m[2]) : -1;
  };
  const first = await waitFor('the REC chip with my clock', async () => {
    const secs = await clockSecs();
    return secs >= 0 && { secs };
  }, 20000);
  await waitFor(`the clock to advance from ${first.secs} s`, async () => (await clockSecs()) > first.secs, 20000);

  await driver.click('#rec-chip');
  await driver.until("return Array.from(document.querySelectorAll('#toasts .title')).some((t) => t.textContent === 'Reels video saved')",
    40000, 'the saved toasts');
  await driver.until("return document.getElementById('rec-chip').hidden", 10000, 'the chip to go with the recording');
  assert.deepEqual(await driver.execute('return HVShell.invoke("rec_status")'), { on: false });

  // One recording folder in Music, one reels movie in Videos; every file named for it.
  const musicRoot = path.join(music, PRODUCT);
  const folders = fs.readdirSync(musicRoot);
  assert.equal(folders.length, 1, JSON.stringify(folders));
  const [name] = folders;
  // Named from the page's stamp of the local time, not the program's UTC one.
  assert.match(name, /^\d{4}-\d\d-\d\d \d\d-\d\d (?!UTC )\S/);
  const folder = path.join(musicRoot, name);
  const files = fs.readdirSync(folder).sort();
  assert.deepEqual(files, [`${name}.mov`, ...STEMS.map((s) => name + s)].sort());
  const reels = fs.readdirSync(path.join(videos, PRODUCT));
  assert.deepEqual(reels, [`${name} - reels.mov`]);

  // The count is of the files in Music: the reels video is told apart.
  assert.deepEqual(await toasts(), [
    ['Recording saved', `${files.length} files in Music > ${PRODUCT}, the reels video in Videos > ${PRODUCT}.`],
    ['Reels video saved', 'Vertical 9:16, ready to post.'],
  ]);
  for (const f of [path.join(folder, `${name}.mov`), path.join(videos, PRODUCT, reels[0])]) assertFinishedMovie(f);
  for (const s of STEMS) assertFinishedWav(path.join(folder, name + s));

  // Each toast's Show in folder opens the folder its files are in.
  const opened = (folder) => waitFor(`${folder} opened`, () => lastOpened() === fs.realpathSync(folder), 10000);
  await toastAction('Recording saved');
  await opened(folder);
  await toastAction('Reels video saved');
  await opened(path.join(videos, PRODUCT));
});
