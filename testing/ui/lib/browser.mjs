// Debian's Chromium headless shell driven by the pinned playwright-core (the
// browser without its windows and their user interface: a page opens in about
// half the time it takes in the full browser's headless mode, with the same
// engine and the same pictures); one browser per test process, contexts with
// their own clock, time zone, locale, scale and media features, each lent
// again to the later tests of the file that ask for the same ones
// (page_pool.mjs). Offline: no browser download, no background traffic,
// fonts limited to the page's own and DejaVu.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { load } from './modules.mjs';

export const CHROMIUM = process.env.HV_CHROMIUM || '/usr/bin/chromium-headless-shell';

// Playwright's own switches already turn off the browser's background
// features (translation, media router, optimization hints); a second
// --disable-features would replace its list, not add to it.
const FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-default-apps', '--disable-extensions',
  // The full browser's hinting, which the reference screenshots were taken with.
  '--font-render-hinting=full',
  '--force-color-profile=srgb', '--hide-scrollbars'];

function fontConfig(dir) {
  const file = path.join(dir, 'fonts.conf');
  fs.writeFileSync(file, `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>${path.join(dir, 'fc-cache')}</cachedir>
  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias><family>serif</family><prefer><family>DejaVu Serif</family></prefer></alias>
  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
</fontconfig>
`);
  return file;
}

let browserPromise = null;
let profileDir = null;
let moreFlags = [];

// Flags for this process's browser, set before its first use (a test file
// that needs Chromium's fake camera, for one).
export function addBrowserFlags(flags) {
  if (browserPromise) throw new Error('the browser of this process already runs');
  moreFlags = moreFlags.concat(flags);
}

// The one browser of this process; a Chromium that does not start fails the test.
export async function browser() {
  if (!browserPromise) {
    if (!fs.existsSync(CHROMIUM)) throw new Error(`no Chromium at ${CHROMIUM} (scripts/setup installs it)`);
    const pw = await load('playwright-core');
    const chromium = pw.chromium || pw.default.chromium;
    profileDir = fs.mkdtempSync(path.join(os.tmpdir(), 'hv-ui-'));
    browserPromise = chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: FLAGS.concat(moreFlags),
      env: { ...process.env, FONTCONFIG_FILE: fontConfig(profileDir), HOME: profileDir },
    });
  }
  return browserPromise;
}

export async function closeBrowser() {
  if (!browserPromise) return;
  const b = await browserPromise;
  browserPromise = null;
  await b.close();
  fs.rmSync(profileDir, { recursive: true, force: true });
}

// The fixed defaults of every context: 1280 x 800 at scale 1, UTC, English,
// the dark system theme, no reduced motion.
export const CONTEXT_DEFAULTS = Object.freeze({
  viewport: { width: 1280, height: 800 },
  deviceScaleFactor: 1,
  timezoneId: 'UTC',
  locale: 'en-GB',
  colorScheme: 'dark',
  reducedMotion: 'no-preference',
  contrast: 'no-preference',
  serviceWorkers: 'block',
});

// A new context with `options` over CONTEXT_DEFAULTS.
export async function newContext(options = {}) {
  const b = await browser();
  return b.newContext({ ...CONTEXT_DEFAULTS, ...options });
}

// Chromium's major version, as the browser reports it.
export async function chromiumMajor() {
  const b = await browser();
  return Number(String(b.version()).split('.')[0]);
}
