// The main window's first paint and boot, from the stored interface files
// against the program double (a signed-out start, as BOOT_ANSWERS gives it),
// in a page whose renderer already runs, as a window that loads its page
// again. Each round loads index.html and reports the first contentful paint
// (the browser's paint entry) and the time at which the sign-in view is
// shown (boot has read auth_status), both in ms from the navigation's start.
// With HV_UI_FILES_BEFORE (another build's ui_files folder) the rounds take
// turns between the two, so that the machine's load falls on both alike, and
// both sides are reported with the ratio of their medians.
//   node bench/ui/first_paint_bench.mjs   (HV_UI_FILES, HV_UI_GRANTS_TOOL as for the browser tests)
import { BOOT_ANSWERS } from '../../testing/ui/lib/app_page.mjs';
import { closeBrowser } from '../../testing/ui/lib/browser.mjs';
import { takeContext, takePage } from '../../testing/ui/lib/page_pool.mjs';
import { filesDir, startServer } from '../../testing/ui/lib/server.mjs';
import { ProgramDouble } from '../../testing/ui/double/program_double.mjs';

const ROUNDS = 40;
const WARM = 3;

const SHOWN = `(() => {
  const watch = () => {
    const view = document.getElementById('v-signin');
    if (view && !view.hidden) window.__hvShownAt = performance.now();
    else requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
})();`;

async function side(name, dir) {
  const server = await startServer(dir);
  const context = await takeContext(server, {}, { clock: false });
  const double = new ProgramDouble();
  for (const [command, script] of Object.entries(BOOT_ANSWERS)) double.answer(command, script);
  const page = await takePage(context, { label: 'main', double, scripts: [SHOWN] });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  return {
    name, server, page, errors, paint: [], shown: [],
    async round(keep) {
      await page.goto(`${server.origin}/index.html`);
      await page.waitForFunction(() => window.__hvShownAt !== undefined &&
        performance.getEntriesByName('first-contentful-paint').length > 0);
      const t = await page.evaluate(() => ({ paint: performance.getEntriesByName('first-contentful-paint')[0].startTime,
        shown: window.__hvShownAt }));
      if (errors.length) throw new Error(`${name}: ${errors.join('; ')}`);
      if (keep) {
        this.paint.push(t.paint);
        this.shown.push(t.shown);
      }
    },
  };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];

const sides = [await side('now', filesDir)];
if (process.env.HV_UI_FILES_BEFORE) sides.push(await side('before', process.env.HV_UI_FILES_BEFORE));
try {
  for (let r = 0; r < WARM + ROUNDS; r++) {
    // Each side first every other round.
    const turn = r % 2 ? [...sides].reverse() : sides;
    for (const s of turn) await s.round(r >= WARM);
  }
  for (const s of sides) {
    console.log(`${s.name.padEnd(7)} first paint median ${median(s.paint).toFixed(1)} ms (p90 ${quantile(s.paint, 0.9).toFixed(1)}), ` +
      `sign-in shown median ${median(s.shown).toFixed(1)} ms (p90 ${quantile(s.shown, 0.9).toFixed(1)}), ${s.paint.length} rounds`);
  }
  if (sides.length === 2) {
    const [now, before] = sides;
    console.log(`now / before: first paint ${(median(now.paint) / median(before.paint)).toFixed(3)}, ` +
      `sign-in shown ${(median(now.shown) / median(before.shown)).toFixed(3)}`);
  }
} finally {
  for (const s of sides) await s.server.close();
  await closeBrowser();
}
