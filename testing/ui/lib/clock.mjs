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
export const QUICK_TURNS = `(() => {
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

// A context's clock cannot be taken off: Playwright logs every install, pause
// and run of the context's clock and replays that log into each new document,
// so a page of a reused context (page_pool.mjs) would start with the earlier
// cases' runs added to its performance.now() and timer ticks. Every case
// starts with its own install, so a document replays the log from the last
// install on, as the first case of a new context does. Runs before
// Playwright's own scripts, which set __pwClock and then log.
const FROM_LAST_INSTALL = `(() => {
  let clock;
  Object.defineProperty(globalThis, '__pwClock', {
    configurable: true,
    get: () => clock,
    set: (value) => {
      const controller = value.controller;
      const log = controller.log;
      controller.log = function (type, ...rest) {
        if (type === 'install') this._log.length = 0;
        return log.call(this, type, ...rest);
      };
      clock = value;
      window.__hvClockFromInstall = true;
    },
  });
})();`;

// Gives a new `context` the fake clock, before any page of it has init
// scripts of its own: the clock's scripts then come before the pages'
// (QUICK_TURNS looks for the clock when it runs).
export async function clockContext(context) {
  await context.addInitScript(FROM_LAST_INSTALL);
  await context.clock.install();
}

// Sets the clock of `page`'s context to `install` (ms), paused at `pause`;
// call after the program double is attached, before the page opens.
export async function holdClock(page, { install, pause }) {
  await page.clock.install({ time: install });
  await page.clock.pauseAt(pause);
}

// Fails when the clock of the page that opened is not the harness's (a
// playwright-core whose clock changed): without the quick turns the tests
// would still pass, slowly; without the replay from the last install a case
// would start at the times an earlier case left.
export async function expectQuickClock(page) {
  const { quick, fromInstall } = await page.evaluate(() => ({
    quick: window.__hvQuickClock === true, fromInstall: window.__hvClockFromInstall === true }));
  if (!quick) throw new Error('the fake clock of the page runs without its quick turns (has playwright-core\'s clock changed?)');
  if (!fromInstall) {
    throw new Error('the fake clock of the page replays more than its own case (has playwright-core\'s clock changed?)');
  }
}
