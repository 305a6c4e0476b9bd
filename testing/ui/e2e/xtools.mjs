// Reading and driving an X server from the end-to-end runs: windows by
// title and their geometry (xdotool), the screen's pixels (xwd), and
// hv-test-window, a window that prints the input it gets.
import readline from 'node:readline';

import { pngModule } from '../lib/screens.mjs';
import { run, startGroup, waitFor } from './harness.mjs';

function onDisplay(display) {
  return { ...process.env, DISPLAY: display };
}

// The windows titled `title` (only viewable ones unless told), with their geometry on the screen.
export async function windowsNamed(display, title, { viewable = true } = {}) {
  let ids;
  try {
    const only = viewable ? ['--onlyvisible'] : [];
    ids = (await run('xdotool', ['search', ...only, '--name', `^${title}$`], onDisplay(display))).split('\n');
  } catch (e) {
    return [];  // xdotool fails when nothing matches
  }
  const found = [];
  for (const id of ids.filter(Boolean)) {
    const shell = await run('xdotool', ['getwindowgeometry', '--shell', id], onDisplay(display));
    const v = Object.fromEntries(shell.trim().split('\n').map((l) => l.split('=')));
    found.push({ id: Number(id), x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) });
  }
  return found;
}

// The root window's pixels: { width, height, at(x, y) as 0xRRGGBB }.
export async function screenImage(display) {
  const xwd = await new Promise((resolve, reject) => {
    const child = startGroup('xwd', ['-root', '-silent', '-display', display], { stdio: ['ignore', 'pipe', 'pipe'] });
    const chunks = [];
    child.stdout.on('data', (d) => chunks.push(d));
    child.on('close', (code) => (code === 0 ? resolve(Buffer.concat(chunks)) : reject(new Error(`xwd: ${child.output()}`))));
  });
  // The XWD header: 25 big-endian 32-bit fields, the window's name, then ncolors 12-byte entries.
  const field = (i) => xwd.readUInt32BE(4 * i);
  const [headerLen, width, height, bitsPerPixel, bytesPerLine, byteOrder, ncolors] =
    [field(0), field(4), field(5), field(11), field(12), field(7), field(19)];
  if (bitsPerPixel !== 32) throw new Error(`xwd: ${bitsPerPixel} bits a pixel`);
  const data = headerLen + 12 * ncolors;
  return {
    width,
    height,
    at(x, y) {
      const o = data + y * bytesPerLine + 4 * x;
      return (byteOrder === 0 ? xwd.readUInt32LE(o) : xwd.readUInt32BE(o)) & 0xffffff;
    },
  };
}

export async function pixelAt(display, x, y) {
  return (await screenImage(display)).at(x, y);
}

// hv-test-window on `display`, mapped; lineStarting(prefix, ms) waits for one of its lines.
export async function testWindow(display, args) {
  if (!process.env.HV_TEST_WINDOW) throw new Error('HV_TEST_WINDOW is not set (CTest sets it)');
  const child = startGroup(process.env.HV_TEST_WINDOW, args, { env: onDisplay(display), stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  readline.createInterface({ input: child.stdout }).on('line', (l) => lines.push(l));
  const lineStarting = (prefix, ms) => waitFor(`a line "${prefix}" from hv-test-window`,
    () => lines.find((l) => l.startsWith(prefix)), ms, child);
  const ready = await lineStarting('ready ', 10000);
  return { id: Number(ready.split(' ')[1]), lines, lineStarting };
}

// The screen's pixels inside `box` ({ x, y, width, height }) as a PNG: a
// helper window (the control banner, the request window) as the person sees it.
export async function screenPicture(display, box) {
  const PNG = await pngModule();
  const image = await screenImage(display);
  const png = new PNG({ width: box.width, height: box.height });
  for (let y = 0; y < box.height; y++) {
    for (let x = 0; x < box.width; x++) {
      const c = image.at(box.x + x, box.y + y);
      const o = 4 * (y * box.width + x);
      png.data[o] = c >> 16;
      png.data[o + 1] = (c >> 8) & 0xff;
      png.data[o + 2] = c & 0xff;
      png.data[o + 3] = 0xff;
    }
  }
  return PNG.sync.write(png);
}
