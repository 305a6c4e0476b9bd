// Screenshots against the reviewed references in desktop/ui/tests/screens/:
// pixelmatch at threshold 0.1 with antialiased pixels ignored, at most 0.2 %
// of the pixels differing. HV_UI_UPDATE=1 writes the references (never under
// CI). The Chromium major version the references were taken with is stored
// beside them; another version fails, naming both.
import fs from 'node:fs';
import path from 'node:path';

import { chromiumMajor } from './browser.mjs';
import { load, sourceDir } from './modules.mjs';

export const screensDir = path.join(sourceDir, 'desktop/ui/tests/screens');
const versionFile = path.join(screensDir, 'chromium-major.txt');
const MAX_DIFF = 0.002;

function updating() {
  if (process.env.HV_UI_UPDATE !== '1') return false;
  if (process.env.CI === 'true') throw new Error('HV_UI_UPDATE=1 is refused under CI: references are reviewed by hand');
  return true;
}

export async function checkChromiumVersion() {
  const running = await chromiumMajor();
  if (updating()) {
    fs.mkdirSync(screensDir, { recursive: true });
    fs.writeFileSync(versionFile, `${running}\n`);
    return;
  }
  const stored = fs.existsSync(versionFile) ? Number(fs.readFileSync(versionFile, 'utf8').trim()) : null;
  if (stored !== running) {
    throw new Error(`the reference screenshots were taken with Chromium ${stored}, this is Chromium ${running}: ` +
      'review them again with HV_UI_UPDATE=1');
  }
}

// Compares a PNG screenshot with the reference `name`.png; the failure names
// the share of differing pixels and leaves the actual and diff beside it.
// `maxShare` widens the 0.2 % for references of another engine.
export async function expectScreen(name, png, { maxShare = MAX_DIFF } = {}) {
  const pngjs = await load('pngjs');
  const PNG = pngjs.PNG || pngjs.default.PNG;
  const pixelmatch = (await load('pixelmatch')).default;
  const ref = path.join(screensDir, `${name}.png`);
  if (updating()) {
    fs.mkdirSync(screensDir, { recursive: true });
    fs.writeFileSync(ref, png);
    return;
  }
  if (!fs.existsSync(ref)) throw new Error(`no reference screenshot ${ref} (take it with HV_UI_UPDATE=1 and review it)`);
  const want = PNG.sync.read(fs.readFileSync(ref));
  const got = PNG.sync.read(png);
  if (want.width !== got.width || want.height !== got.height) {
    throw new Error(`${name}: ${got.width}x${got.height}, the reference is ${want.width}x${want.height}`);
  }
  const diff = new PNG({ width: got.width, height: got.height });
  const differing = pixelmatch(want.data, got.data, diff.data, got.width, got.height, { threshold: 0.1, includeAA: false });
  const share = differing / (got.width * got.height);
  if (share > maxShare) {
    const out = path.join(process.env.HV_UI_OUT || path.join(sourceDir, 'build/ui-screens'), name);
    fs.mkdirSync(path.dirname(out), { recursive: true });
    fs.writeFileSync(`${out}.actual.png`, png);
    fs.writeFileSync(`${out}.diff.png`, PNG.sync.write(diff));
    throw new Error(`${name}: ${(share * 100).toFixed(3)} % of pixels differ (at most ${maxShare * 100} %); see ${out}.diff.png`);
  }
}
