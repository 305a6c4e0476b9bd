// A whole `UiState` for page tests: the first state of the recorded real run
// with the test's own members laid over it.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const recording = path.join(path.dirname(fileURLToPath(import.meta.url)), '../recordings/two_sessions.jsonl');
const first = JSON.parse(fs.readFileSync(recording, 'utf8').split('\n')[0]);
if (first.event !== 'state') throw new Error(`${recording} does not open with a state`);
const BASE = first.payload;

export function uiState(over = {}) {
  return { ...structuredClone(BASE), ...over };
}

// Waits (in real time) until `fn` gives something truthy; fails naming `what`.
export async function until(fn, what, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`waited ${timeoutMs} ms for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
