// Screenshots against the reviewed references in desktop/ui/tests/screens/,
// compared as picture_compare.mjs does: what a browser update changes
// (antialiasing, a pixel of font rounding, sub-pixel text placement, colour
// rounding) passes, a region of differing pixels larger than a glyph's specks
// fails. HV_UI_UPDATE=1 writes the references (never under CI). The Chromium
// major version the references were taken with is stored beside them; another
// version is noted in the output and the pictures are compared all the same.
// The WebKit runs' references keep pixelmatch's share of differing pixels.
import fs from 'node:fs';
import path from 'node:path';

import { chromiumMajor } from './browser.mjs';
import { load, sourceDir } from './modules.mjs';
import { comparePictures } from './picture_compare.mjs';

export const screensDir = path.join(sourceDir, 'desktop/ui/tests/screens');
const VERSION_FILE = path.join(screensDir, 'chromium-major.txt');

function updating() {
  if (process.env.HV_UI_UPDATE !== '1') return false;
  if (process.env.CI === 'true') throw new Error('HV_UI_UPDATE=1 is refused under CI: references are reviewed by hand');
  return true;
}

// Notes (on stderr, and returns) when the running Chromium is not the major
// version of `versionFile`; null when it is.
export async function checkChromiumVersion({ versionFile = VERSION_FILE } = {}) {
  const running = await chromiumMajor();
  if (updating()) {
    fs.mkdirSync(path.dirname(versionFile), { recursive: true });
    fs.writeFileSync(versionFile, `${running}\n`);
    return null;
  }
  const stored = fs.existsSync(versionFile) ? Number(fs.readFileSync(versionFile, 'utf8').trim()) : null;
  if (stored === running) return null;
  const note = `note: the reference screenshots were taken with Chromium ${stored ?? '(unknown)'}, this is ` +
    `Chromium ${running}; they are compared all the same (review them again with HV_UI_UPDATE=1 when one fails)`;
  process.stderr.write(`${note}\n`);
  return note;
}

export async function pngModule() {
  const pngjs = await load('pngjs');
  return pngjs.PNG || pngjs.default.PNG;
}

// The share of pixels pixelmatch finds differing (threshold 0.1, antialiased
// pixels left out), with its diff picture.
async function differingShare(want, got) {
  const PNG = await pngModule();
  const pixelmatch = (await load('pixelmatch')).default;
  if (want.width !== got.width || want.height !== got.height) {
    return { same: false, why: `${got.width}x${got.height}, the reference is ${want.width}x${want.height}`, diff: null };
  }
  const diff = new PNG({ width: got.width, height: got.height });
  const differing = pixelmatch(want.data, got.data, diff.data, got.width, got.height, { threshold: 0.1, includeAA: false });
  return { share: differing / (got.width * got.height), diff };
}

// Compares a PNG screenshot with the reference `name`.png; the failure names
// the largest differing region and leaves the actual picture and the diff
// beside it. `compare` overrides picture_compare.mjs's defaults. `maxShare`
// instead allows that share of pixels to differ at all (the WebKit runs'
// references, whose streamed pictures differ all over by a little).
export async function expectScreen(name, png, { compare = {}, maxShare = null } = {}) {
  const PNG = await pngModule();
  const ref = path.join(screensDir, `${name}.png`);
  if (updating()) {
    fs.mkdirSync(screensDir, { recursive: true });
    fs.writeFileSync(ref, png);
    return;
  }
  if (!fs.existsSync(ref)) throw new Error(`no reference screenshot ${ref} (take it with HV_UI_UPDATE=1 and review it)`);
  const want = PNG.sync.read(fs.readFileSync(ref));
  const got = PNG.sync.read(png);
  let result;
  if (maxShare === null) {
    result = comparePictures(want, got, compare);
  } else {
    result = await differingShare(want, got);
    if (result.share !== undefined) {
      result.same = result.share <= maxShare;
      result.why = `${(result.share * 100).toFixed(3)} % of pixels differ (at most ${maxShare * 100} %)`;
    }
  }
  if (result.same) return;
  const out = path.join(process.env.HV_UI_OUT || path.join(sourceDir, 'build/ui-screens'), name);
  fs.mkdirSync(path.dirname(out), { recursive: true });
  fs.writeFileSync(`${out}.actual.png`, png);
  if (result.diff) {
    const diff = new PNG({ width: result.diff.width, height: result.diff.height });
    Buffer.from(result.diff.data).copy(diff.data);
    fs.writeFileSync(`${out}.diff.png`, PNG.sync.write(diff));
  }
  throw new Error(`${name}: ${result.why}; see ${out}.${result.diff ? 'diff' : 'actual'}.png`);
}
