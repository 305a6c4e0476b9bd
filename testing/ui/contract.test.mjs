// The shell's script interface (SHELL_INTERFACE.md) as a page sees it,
// passed here by the program double.
import assert from 'node:assert/strict';
import { after, before, beforeEach, afterEach, test } from 'node:test';

import { ProgramDouble } from './double/program_double.mjs';
import { closeBrowser } from './lib/browser.mjs';
import { takeContext, takePage } from './lib/page_pool.mjs';
import { startServer } from './lib/server.mjs';

let server;
let context;
before(async () => { server = await startServer(); });
after(async () => { await closeBrowser(); await server.close(); });
beforeEach(async () => { context = await takeContext(server, {}, { clock: false }); });
afterEach(async () => { await context.close(); });

async function open(double, label = 'main', page = '/test/blank.html') {
  const p = await takePage(context, { label, double });
  await p.goto(`${server.origin}${page}`);
  return p;
}

test('invoke answers values, rejects with error texts and their kinds, and refuses what the grants refuse', async () => {
  const double = new ProgramDouble()
    .answer('auth_status', { value: { signed_in: true, acct: 'ab12', joined: null, title: null } })
    .answer('set_muted', { error: 'not in a session', kind: 'no_session' })
    .answer('set_volume', { error: 'bad volume' })
    .answer('focus_main', {});
  const page = await open(double);
  const got = await page.evaluate(async () => {
    const settle = (p) => p.then((v) => ({ v }), (e) => ({ text: String(e), message: e.message, kind: e.kind }));
    return {
      value: await settle(HVShell.invoke('auth_status')),
      nothing: await settle(HVShell.invoke('focus_main', {})),
      error: await settle(HVShell.invoke('set_muted', { muted: true })),
      kindless: await settle(HVShell.invoke('set_volume', {})),
      unknown: await settle(HVShell.invoke('no_such_command', {})),
    };
  });
  assert.deepEqual(got.value, { v: { signed_in: true, acct: 'ab12', joined: null, title: null } });
  assert.deepEqual(got.nothing, { v: null });
  assert.deepEqual(got.error, { text: 'not in a session', message: 'not in a session', kind: 'no_session' });
  assert.deepEqual(got.kindless, { text: 'bad volume', message: 'bad volume', kind: null });
  const acl = 'Command no_such_command not allowed by ACL';
  assert.deepEqual(got.unknown, { text: acl, message: acl, kind: null });
  assert.deepEqual(double.callsOf('set_muted')[0].args, { muted: true });
  assert.deepEqual(double.callsOf('auth_status')[0].args, {});

  const edge = await open(double, 'control-edge');
  const refused = await edge.evaluate(() => HVShell.invoke('auth_status').then(() => 'answered', (e) => String(e)));
  assert.equal(refused, 'Command auth_status not allowed by ACL');
});

test('answers settle in their own time, and a command that never answers stays pending', async () => {
  const double = new ProgramDouble()
    .answer('app_info', { delay: 300, value: { version: '0.1.0' } })
    .answer('glass_state', { value: { os: 'other' } })
    .answer('take_rejoin', { none: true });
  const page = await open(double);
  const order = await page.evaluate(async () => {
    const seen = [];
    const slow = HVShell.invoke('app_info').then(() => seen.push('slow'));
    const fast = HVShell.invoke('glass_state').then(() => seen.push('fast'));
    const never = HVShell.invoke('take_rejoin').then(() => 'answered', () => 'failed');
    const timer = new Promise((r) => setTimeout(() => r('pending'), 500));
    await Promise.all([slow, fast]);
    return { seen, never: await Promise.race([never, timer]) };
  });
  assert.deepEqual(order, { seen: ['fast', 'slow'], never: 'pending' });
});

test('rawInvoke carries every byte value and lower-cased string headers', async () => {
  const double = new ProgramDouble().answer('chat_hash', (call) => ({ value: { len: call.raw.length } }));
  const page = await open(double);
  const got = await page.evaluate(async () => {
    const bytes = new Uint8Array(512);
    for (let i = 0; i < bytes.length; ++i) bytes[i] = i & 0xff;
    const view = new Uint8Array(bytes.buffer, 256, 256);  // a view into a larger buffer
    return HVShell.rawInvoke('chat_hash', view, { 'X-Key': 'k1', 'x-done': '1' });
  });
  assert.deepEqual(got, { len: 256 });
  const call = double.callsOf('chat_hash')[0];
  assert.deepEqual([...call.raw], Array.from({ length: 256 }, (_, i) => i));
  assert.deepEqual(call.headers, { 'x-key': 'k1', 'x-done': '1' });
});

test('events reach every window in the order sent, and unlisten stops them', async () => {
  const double = new ProgramDouble();
  const pages = [await open(double, 'main'), await open(double, 'control-banner')];
  for (const p of pages) {
    await p.evaluate(async () => {
      window.seen = [];
      window.stop = await HVShell.listen('state', (e) => window.seen.push([e.event, e.payload.n]));
    });
  }
  for (let n = 0; n < 20; ++n) await double.emit('state', { n });
  await double.emit('other', { n: -1 });
  for (const p of pages) {
    assert.deepEqual(await p.evaluate(() => window.seen), Array.from({ length: 20 }, (_, n) => ['state', n]));
  }
  await pages[0].evaluate(() => window.stop());
  await double.emit('state', { n: 20 });
  assert.equal(await pages[0].evaluate(() => window.seen.length), 20);
  assert.equal(await pages[1].evaluate(() => window.seen.length), 21);
});

test('the channel object travels as its number and gets binary messages whole and in order', async () => {
  const double = new ProgramDouble().answer('video_channel', {});
  const page = await open(double);
  await page.evaluate(async () => {
    window.got = [];
    const ch = new HVShell.Channel();
    ch.onmessage = (buf) => window.got.push(Array.from(new Uint8Array(buf)));
    await HVShell.invoke('video_channel', { channel: ch, softwareDecode: false });
  });
  const call = double.callsOf('video_channel')[0];
  assert.equal(typeof call.args.channel, 'number');
  assert.equal(call.args.softwareDecode, false);
  const messages = [Buffer.from([1, 0, 255, 128]), Buffer.alloc(70000, 7), Buffer.from([4, 0, 0, 0, 0, 0, 0, 0])];
  for (const m of messages) assert.equal(await double.sendChannel(m), true);
  const got = await page.evaluate(() => window.got.map((m) => [m.length, m[0], m[m.length - 1]]));
  assert.deepEqual(got, [[4, 1, 128], [70000, 7, 7], [8, 4, 0]]);
});

test('window operations answer and a press on a drag region starts dragging', async () => {
  const double = new ProgramDouble();
  const page = await open(double);
  const got = await page.evaluate(async () => {
    await HVShell.window.setSize({ width: 900, height: 600 });
    const size = await HVShell.window.innerSize();
    const scale = await HVShell.window.scaleFactor();
    document.body.innerHTML = '<div data-hv-drag-region style="height:60px"><button id="b">x</button></div>';
    return { label: HVShell.window.label, size, scale };
  });
  assert.deepEqual(got, { label: 'main', size: { width: 900, height: 600 }, scale: 1 });
  // The button's press comes first: once the region's press has arrived, a
  // drag from the button would have arrived before it.
  await page.click('#b');
  await page.mouse.click(300, 30);
  await page.evaluate(() => HVShell.window.isVisible());
  assert.deepEqual(double.calls.filter((c) => c.command.startsWith('window.')).map((c) => c.command),
    ['window.setSize', 'window.innerSize', 'window.scaleFactor', 'window.startDragging', 'window.isVisible']);
  const banner = await open(double, 'control-banner');
  const refused = await banner.evaluate(() => HVShell.window.setFullscreen(true).then(() => 'done', (e) => String(e)));
  assert.equal(refused, 'main window only');
});
