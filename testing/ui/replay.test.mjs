// A recording of a real run (two sessions over the relay double, through the
// real frame sink and state writer) replayed into a page: every state and
// every picture arrives, in order.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { ProgramDouble } from './double/program_double.mjs';
import { closeBrowser, newContext } from './lib/browser.mjs';
import { startServer } from './lib/server.mjs';

const recording = path.join(path.dirname(fileURLToPath(import.meta.url)), 'recordings/two_sessions.jsonl');

let server;
before(async () => { server = await startServer(); });
after(async () => { await closeBrowser(); await server.close(); });

test('the two-session recording replays into a page in order', async () => {
  const lines = fs.readFileSync(recording, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  const context = await newContext();
  const double = new ProgramDouble().answer('video_channel', {});
  const page = await double.attach(await context.newPage());
  await page.goto(`${server.origin}/test/blank.html`);
  await page.evaluate(async () => {
    window.states = [];
    window.pictures = [];
    await HVShell.listen('state', (e) => window.states.push(e.payload.status));
    const ch = new HVShell.Channel();
    ch.onmessage = (buf) => {
      const v = new DataView(buf);
      window.pictures.push({ type: v.getUint8(0), w: v.getUint16(2, true), frame: v.getUint32(8, true), len: buf.byteLength });
    };
    await HVShell.invoke('video_channel', { channel: ch, softwareDecode: false });
  });
  assert.equal(await double.replay(recording), lines.length);
  const got = await page.evaluate(() => ({ states: window.states, pictures: window.pictures }));
  const wantPictures = lines.filter((l) => l.channel).map((l) => Buffer.from(l.channel, 'base64'));
  assert.deepEqual(got.states, lines.filter((l) => l.event === 'state').map((l) => l.payload.status));
  assert.deepEqual(got.pictures.map((p) => p.len), wantPictures.map((b) => b.length));
  assert.ok(got.pictures.length >= 12);
  for (let i = 1; i < got.pictures.length; ++i) assert.equal(got.pictures[i].frame, got.pictures[i - 1].frame + 1);
  assert.ok(got.pictures.every((p) => p.type === 1 && p.w === 320));
  await context.close();
});
