// The chat list of 2,000 messages: a redraw whose key is unchanged beside a
// full draw, and the full draw beside setting the same markup once.
//   node: the chat's modules with the page's few other helpers stubbed;
//         the key check beside building the list's markup.
//   Chromium: the real page against the program double; renderChat with an
//         unchanged key, a full draw (key, markup, write, scroll), and the
//         same markup written with the same scroll.
//   node bench/ui/chat_render_bench.mjs   (HV_UI_FILES, HV_UI_GRANTS_TOOL as for the browser tests)
// Each figure is the median of rounds of at least 200 ms; the two whole draws
// are medians of 15 turns each.
import { createRequire } from 'node:module';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const WEB = path.join(root, 'desktop/ui/web');
const NUM_MESSAGES = 2000;
const ROUND_MS = 200;
const ROUNDS = 7;
const DRAW_PAIRS = 15;

// 2,000 messages of three members: texts, quotes, links and file cards, a
// new block now and then, over two days.
function messages(start) {
  const people = [{ uid: 101, name: 'Ana', handle: 'ana' }, { uid: 103, name: 'Cal', handle: 'cal' }, { uid: 104, name: 'Leo', handle: 'leo' }];
  const out = [];
  for (let i = 0; i < NUM_MESSAGES; i++) {
    const m = { id: i + 1, created: new Date(start + i * 90000).toISOString(), author: people[Math.floor(i / 3) % 3], file: null };
    if (i % 25 === 0) m.file = { id: `f${i}`, name: `take ${i}.wav`, size: 1000 + i * 4099, uploader: 101, deleted: false };
    else if (i % 7 === 0) m.text = `> Ana: the bridge at bar ${i}\nyes, see https://example.com/take/${i}.`;
    else m.text = `message ${i}: the bass comes in a bar later & the drums <stay> where they are`;
    out.push(m);
  }
  return out;
}

// Also run in the page, as text: it names nothing outside itself.
function time(fn, roundMs, rounds) {
  const out = [];
  for (let r = 0; r < rounds; r++) {
    let n = 0;
    const t0 = performance.now();
    let t = t0;
    while (t - t0 < roundMs) {
      fn();
      n++;
      t = performance.now();
    }
    out.push((t - t0) / n);
  }
  out.sort((a, b) => a - b);
  return out[Math.floor(rounds / 2)];
}

function us(ms) {
  return `${(ms * 1000).toFixed(1)} us`;
}

// The chat's modules bundled with stand-ins for the page's other modules
// (whatever they import from outside `parts`), in a context of its own whose
// `document` is a stand-in too; the bundle's names are the modules' own, so
// the list's inner functions are reachable at its end.
async function nodeBench() {
  const parts = new Set(['dom.js', 'icons.js', 'chat_text.js', 'chat.js', 'chat_render.js']);
  const stubs = `
    export const SITE = 'halvern.app';
    export const lastState = { my_role: 'musician', peers: [{ me: true, uid: 102 }] };
    export const signedUser = { uid: 102, name: 'Ben' };
    export const currentView = 'session';
    export const joined = null;
    export const settingsRecord = {};
    const avatarMap = new Map();
    export function roomAv(uid, name, classes) { return avHtml(name, avatarMap.get(String(uid)), classes); }
    export function ak(key) { return key; }
    export function readLocal() { return null; }
    export function writeLocal() { /* nothing is kept */ }
    export function panelShown() { return true; }
    export function drawQuote() { /* no composer here */ }
    export function invoke() { return Promise.resolve(null); }
    export function errorText(e) { return String(e); }
    export function playChime() { /* silent */ }
    export function roomSid() { return 's1'; }`;
  const appDir = path.join(WEB, 'app');
  const esbuild = createRequire(path.join(root, '.deps/ui/node_modules/'))('esbuild');
  const stand = {
    name: 'stand-ins',
    setup(build) {
      build.onResolve({ filter: /^\.\/[\w-]+\.js$/ }, (a) => (a.path === './stubs.js' || !parts.has(a.path.slice(2))
        ? { path: 'stubs.js', namespace: 'stub' } : { path: path.join(appDir, a.path) }));
      build.onLoad({ filter: /.*/, namespace: 'stub' }, () => ({ contents: `import { avHtml } from '${path.join(appDir, 'icons.js')}';\n${stubs}`,
        loader: 'js', resolveDir: appDir }));
    },
  };
  const out = (await esbuild.build({
    stdin: { contents: "import './chat_render.js';\n", resolveDir: appDir, sourcefile: 'bench.js' },
    bundle: true, format: 'iife', treeShaking: false, write: false, logLevel: 'silent', plugins: [stand],
  })).outputFiles[0].text;
  const body = out.replace(/\}\)\(\);\s*$/, 'return { chat, takeMessages, chatKey, chatListHtml, chatUnread, sameData };\n})()');
  const document = { hidden: false, documentElement: { dataset: { os: 'other' } }, getElementById: () => null, hasFocus: () => true };
  const scope = vm.runInNewContext(`'use strict';\n${body}`, { document, self: {}, setTimeout, clearTimeout, console });
  scope.takeMessages(messages(Date.parse('2026-03-01T08:00:00Z')));
  const now = Date.parse('2026-03-02T10:00:00Z');
  scope.chat.key = scope.chatKey();
  const unchanged = time(() => {
    // The key is a list, compared as renderChat compares it.
    if (!scope.sameData(scope.chatKey(), scope.chat.key)) throw new Error('the key moved');
    scope.chatUnread();
  }, ROUND_MS, ROUNDS);
  const build = time(() => scope.chatListHtml(now), ROUND_MS, ROUNDS);
  console.log(`node: unchanged key ${us(unchanged)}, building the markup ${us(build)}: ${(100 * unchanged / build).toFixed(3)} %`);
}

async function chromiumBench() {
  const { startServer } = await import('../../testing/ui/lib/server.mjs');
  const { closeBrowser, newContext } = await import('../../testing/ui/lib/browser.mjs');
  const { openRoom, showState, state } = await import('../../testing/ui/lib/room_page.mjs');
  const server = await startServer();
  const context = await newContext();
  try {
    const { page, double } = await openRoom(server, context, {
      clock: false, hooks: 'chat, takeMessages, renderChat',
      answers: { chat_list: { value: { messages: [] } }, set_unread: { value: null } },
    });
    await showState(page, double, state());
    await page.evaluate(`window.__benchTime = ${time.toString()}`);
    const figures = await page.evaluate(([list, roundMs, rounds, pairs]) => {
      const { chat, takeMessages, renderChat } = window.HVTest;
      takeMessages(list);
      renderChat(true);
      const el = document.getElementById('chat-list');
      const markup = el.hvMarkup;
      const timeIt = (fn) => window.__benchTime(fn, roundMs, rounds);
      const unchanged = timeIt(() => renderChat());
      // The two draws take turns, so that both meet the same load on the machine.
      const fulls = [];
      const sets = [];
      for (let r = 0; r < pairs; r++) {
        let t0 = performance.now();
        chat.key = '';
        el.hvMarkup = null;
        renderChat();
        fulls.push(performance.now() - t0);
        t0 = performance.now();
        el.innerHTML = markup;
        el.scrollTop = el.scrollHeight;
        sets.push(performance.now() - t0);
      }
      const median = (a) => a.sort((x, y) => x - y)[Math.floor(a.length / 2)];
      const full = median(fulls);
      const setOnce = median(sets);
      return { unchanged, full, setOnce, count: el.querySelectorAll('.msg').length };
    }, [messages(Date.now() - 2 * 86400000), ROUND_MS, ROUNDS, DRAW_PAIRS]);
    if (figures.count !== NUM_MESSAGES) throw new Error(`${figures.count} messages drawn`);
    console.log(`chromium: unchanged key ${us(figures.unchanged)}, full draw ${us(figures.full)}: ` +
      `${(100 * figures.unchanged / figures.full).toFixed(3)} % (under 1 %)`);
    console.log(`chromium: full draw ${us(figures.full)}, the same markup set once ${us(figures.setOnce)}: ` +
      `${(figures.full / figures.setOnce).toFixed(3)}x (under 1.3x)`);
  } finally {
    await context.close();
    await closeBrowser();
    await server.close();
  }
}

await nodeBench();
await chromiumBench();
