// The pages' fake clock, moved on only by the test.
//
// Playwright's runFor fires the page's timers one at a time and after each
// waits on a real setTimeout(0), which Chromium holds for 4 ms once timers
// nest: a room page's 100 ms and 1 s timers then cost seconds of real time
// per minute of page time. That wait is there so that what the page is owed
// (the answers to its commands) comes in between two timers. So while a
// command of the page waits for its answer the wait stays Playwright's own,
// at the same pace as before; while none does, it is one message-channel
// turn, which nothing holds back.
const QUICK_TURNS = `(() => {
  const clock = globalThis.__pwClock && globalThis.__pwClock.controller;
  const host = window.__hvDouble;
  if (!clock || !clock._embedder || typeof clock._embedder.setTimeout !== 'function' || typeof host !== 'function') return;
  let waiting = 0;
  window.__hvDouble = async (msg) => {
    waiting++;
    try {
      return await host(msg);
    } finally {
      waiting--;
    }
  };
  const slow = clock._embedder.setTimeout;
  const turns = [];
  const channel = new MessageChannel();
  // Looked at once the timer's own promise jobs have run, so that a command
  // they send counts too.
  channel.port1.onmessage = () => {
    const task = turns.shift();
    if (waiting > 0) slow(task);
    else task();
  };
  clock._embedder.setTimeout = (task, timeout) => {
    if (timeout !== undefined || !clock._duringTick || waiting > 0) return slow(task, timeout);
    turns.push(task);
    channel.port2.postMessage(null);
    return () => {};
  };
  window.__hvQuickClock = true;
})();`;

// Installs the clock of `page`'s context at `install` (ms), paused at
// `pause`; call after the program double is attached, before the page opens.
export async function holdClock(page, { install, pause }) {
  await page.clock.install({ time: install });
  await page.clock.pauseAt(pause);
  await page.addInitScript(QUICK_TURNS);
}

// Fails when the quick turns did not take in the page that opened (a
// playwright-core whose clock changed): the tests would still pass, slowly.
export async function expectQuickClock(page) {
  if (!(await page.evaluate(() => window.__hvQuickClock === true))) {
    throw new Error('the fake clock of the page runs without its quick turns (has playwright-core\'s clock changed?)');
  }
}
