// Rendering an unchanged 20-person room state, beside JSON.parse of its
// payload, in the same page and run, in turns: each round renders freshly
// parsed copies of the state and parses the payload, in slices of 50 taking
// turns, so that a pause of the machine falls on both sides by their share of
// the time; the medians and 90th percentiles of the rounds' means of both
// sides are reported. The page's mutations during the unchanged renders are
// counted (there should be none).
//
// Two things on the page change with time alone, not with the state, and are
// kept out of the rounds: the session clock in the title bar (a round starts
// just after its second turned, with the clock drawn, and one in which it
// turned again is run anew), and the screen note, which its own timer shows
// for a viewer without a picture (the rounds start once it is up).
//   node bench/ui/room_render_bench.mjs   (HV_UI_FILES, HV_UI_GRANTS_TOOL as for the browser tests)
import { closeBrowser, newContext } from '../../testing/ui/lib/browser.mjs';
import { ANA, BEN, openRoom, peer, state } from '../../testing/ui/lib/room_page.mjs';
import { startServer } from '../../testing/ui/lib/server.mjs';

const ROUNDS = 80;
const BATCH = 200;
const SLICE = 50;

const HOOKS = `renderBench: {
  render: (s) => { lastState = s; renderState(); },
  sinceStart: () => Date.now() - sessionStart,
}`;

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
  await page.waitForFunction(() => {
    const note = document.querySelector('#screen .screen-note');
    return note && !note.hidden;
  });
  const result = await page.evaluate(async ([text, rounds, batch, slice]) => {
    const bench = HVTest.renderBench;
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    // Settle the first drawing: avatars, fills after the task and the call bar's fit.
    for (let i = 0; i < 5; i++) {
      bench.render(JSON.parse(text));
      await frame();
    }
    let mutations = 0;
    const seen = [];
    const watch = new MutationObserver(() => {});
    const note = (list) => {
      mutations += list.length;
      for (const m of list) if (seen.length < 8) seen.push(`${m.type} ${m.target.id || m.target.className || m.target.nodeName} ${m.attributeName || ''}`);
    };
    const renderUs = [];
    const parseUs = [];
    let rerun = 0;
    let sink = 0;
    for (let round = 0; round < rounds; round++) {
      const states = Array.from({ length: batch }, () => JSON.parse(text));
      // Well inside one second of the session clock, with the clock drawn.
      if (1000 - (bench.sinceStart() % 1000) < 400) await sleep(1005 - (bench.sinceStart() % 1000));
      bench.render(JSON.parse(text));
      await frame();
      const second = Math.floor(bench.sinceStart() / 1000);
      watch.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
      let renderMs = 0;
      let parseMs = 0;
      for (let from = 0; from < batch; from += slice) {
        const t0 = performance.now();
        for (let i = from; i < from + slice; i++) bench.render(states[i]);
        const t1 = performance.now();
        for (let i = 0; i < slice; i++) sink += JSON.parse(text).peers.length;
        parseMs += performance.now() - t1;
        renderMs += t1 - t0;
      }
      await frame();
      await frame();
      const records = watch.takeRecords();
      watch.disconnect();
      if (Math.floor(bench.sinceStart() / 1000) !== second) {
        rerun++;
        if (rerun > rounds) throw new Error('the rounds keep crossing the session clock\'s second');
        round--;
        continue;
      }
      note(records);
      renderUs.push((renderMs / batch) * 1000);
      parseUs.push((parseMs / batch) * 1000);
    }
    return { renderUs, parseUs, mutations, seen, rerun, sink };
  }, [payload, ROUNDS, BATCH, SLICE]);
  const at = (a, q) => { const s = [...a].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };
  const render = { median: at(result.renderUs, 0.5), p90: at(result.renderUs, 0.9) };
  const parse = { median: at(result.parseUs, 0.5), p90: at(result.parseUs, 0.9) };
  console.log(`room_render_bench: ${ROUNDS} rounds of ${BATCH} renders of an unchanged 20-person state and ${BATCH} parses ` +
    `of its payload (${payload.length} bytes), in turns of ${SLICE}${result.rerun ? `; ${result.rerun} rounds run again (the clock turned)` : ''}`);
  console.log(`  render       median ${render.median.toFixed(1)} us  p90 ${render.p90.toFixed(1)} us`);
  console.log(`  JSON.parse   median ${parse.median.toFixed(1)} us  p90 ${parse.p90.toFixed(1)} us`);
  console.log(`  ratio (medians) ${(render.median / parse.median).toFixed(2)}x, (p90) ${(render.p90 / parse.p90).toFixed(2)}x; goal under 10x`);
  console.log(`  page mutations during the renders: ${result.mutations}${result.seen.length ? ` (${result.seen.join('; ')})` : ''}`);
} finally {
  await context.close();
  await closeBrowser();
  await server.close();
}
