// Rendering an unchanged 20-person room state, beside JSON.parse of its
// payload, in the same page and run; the page's mutations during the
// unchanged renders are counted (there should be none).
//   node bench/ui/room_render_bench.mjs   (HV_UI_FILES, HV_UI_GRANTS_TOOL as for the browser tests)
import { closeBrowser, newContext } from '../../testing/ui/lib/browser.mjs';
import { ANA, BEN, openRoom, peer, state } from '../../testing/ui/lib/room_page.mjs';
import { startServer } from '../../testing/ui/lib/server.mjs';

const RUNS = 2000;

const HOOKS = 'renderBench: { render: (s) => { lastState = s; renderState(); } }';

const others = Array.from({ length: 18 }, (_, i) => peer({ peer: 200 + i, uid: 200 + i, name: `Player ${i + 1}`,
  level: i % 3 ? 0 : 0.05, muted: i % 4 === 0, hand: i === 5, hand_pos: i === 5 ? 1 : 0 }));
const payload = JSON.stringify(state({ peers: [ANA, BEN, ...others], screen_on: true, screen_label: 'Display 1',
  quality: { level: 'good', words: 'Good connection', rtt_ms: 80, up_kbps: 900, down_kbps: 4000 } }));

const server = await startServer();
const context = await newContext();
try {
  const { page, double } = await openRoom(server, context, { hooks: HOOKS, clock: false });
  await double.emit('state', JSON.parse(payload));
  await page.waitForFunction(() => document.querySelectorAll('#people .person').length === 20);
  const result = await page.evaluate(async ([text, runs]) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    // Settle the first drawing: avatars, fills after the task and the call bar's fit.
    for (let i = 0; i < 5; i++) {
      HVTest.renderBench.render(JSON.parse(text));
      await frame();
    }
    const states = Array.from({ length: runs }, () => JSON.parse(text));
    let mutations = 0;
    const seen = [];
    const watch = new MutationObserver((list) => {
      mutations += list.length;
      for (const m of list) if (seen.length < 8) seen.push(`${m.type} ${m.target.id || m.target.className || m.target.nodeName} ${m.attributeName || ''}`);
    });
    watch.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    const t0 = performance.now();
    for (const s of states) HVTest.renderBench.render(s);
    const renderMs = performance.now() - t0;
    await frame();
    await frame();
    watch.disconnect();
    mutations += watch.takeRecords().length;
    let sink = 0;
    const t1 = performance.now();
    for (let i = 0; i < runs; i++) sink += JSON.parse(text).peers.length;
    const parseMs = performance.now() - t1;
    return { renderUs: (renderMs / runs) * 1000, parseUs: (parseMs / runs) * 1000, mutations, seen, sink };
  }, [payload, RUNS]);
  console.log(`room_render_bench: ${RUNS} renders of an unchanged 20-person state (${payload.length} bytes of payload)`);
  console.log(`  render       ${result.renderUs.toFixed(1)} us`);
  console.log(`  JSON.parse   ${result.parseUs.toFixed(1)} us`);
  console.log(`  ratio ${(result.renderUs / result.parseUs).toFixed(2)}x; goal under 10x`);
  console.log(`  page mutations during the renders: ${result.mutations}${result.seen.length ? ` (${result.seen.join('; ')})` : ''}`);
} finally {
  await context.close();
  await closeBrowser();
  await server.close();
}
