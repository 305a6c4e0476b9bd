// The session room against the program double: a joined start, states made
// from the recorded viewer's state with fields overridden, and the page's
// calls of one command read from the double's log.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { openApp, settle } from './app_page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const RECORDING = path.join(here, '../recordings/two_sessions.jsonl');
const recorded = fs.readFileSync(RECORDING, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
const BASE = recorded.find((l) => l.event === 'state').payload;

export const SID = 'abcdefghijklmnopqrstuv';
export const ME = 102;
export const HOST = 101;

export function peer(fields) {
  return { control: false, hand: false, hand_pos: 0, host: false, level: 0, me: false, muted: false, name: 'Someone',
    peer: 0, rec: false, role: 'musician', talk: true, uid: 0, ver: '0.2.0', volume: 1, ...fields };
}

export const ANA = peer({ peer: HOST, uid: 101, name: 'Ana', role: 'owner', host: true });
export const BEN = peer({ peer: ME, uid: 102, name: 'Ben', me: true });

// A whole state: the recorded one with `fields` over it.
export function state(fields = {}) {
  return { ...structuredClone(BASE), status: 'live', me: ME, my_role: 'musician', host: HOST, host_name: 'Ana',
    i_am_host: false, peers: [ANA, BEN], muted: false, can_talk: true, can_host: true, ...fields };
}

// The app signed in and joined, with `answers` over the room's usual ones.
export async function openRoom(server, context, { answers = {}, title = 'Friday band', ...rest } = {}) {
  const opened = await openApp(server, context, {
    answers: {
      auth_status: { value: { signed_in: true, acct: '0a1b2c', joined: SID, title } },
      members: { value: { members: [] } },
      video_channel: { value: null },
      request_keyframe: { value: null },
      diag_view: { value: null },
      set_view_need: { value: null },
      send_input: { value: null },
      ...answers,
    },
    ...rest,
  });
  return opened;
}

// Emits `s` and lets the page draw it.
export async function showState(page, double, s) {
  await double.emit('state', s);
  await page.clock.runFor(20);
  return settle(page);
}

export function argsOf(double, command) {
  return double.callsOf(command).map((c) => c.args);
}

// The side panel's Audio group in boxes rather than pixels: whether it is open,
// the heights of the host card and the connection lines, and how far below the
// group's heading the chat starts.
export function audioGroupBoxes(page) {
  return page.evaluate(() => {
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    return {
      open: document.getElementById('audio-t').getAttribute('aria-expanded') === 'true',
      hostCard: box('host-card').height,
      connection: box('conn-sec').height,
      chatBelowHeading: box('chat-panel').top - document.querySelector('#audio-sec > .rail-h').getBoundingClientRect().bottom,
    };
  });
}
