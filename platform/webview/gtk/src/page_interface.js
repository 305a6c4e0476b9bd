// The shell's script interface of one window, run before the page's own
// scripts. The shell wraps this text in a function of two arguments: the
// run's invoke key and the window's label. Commands and the shell's own
// operations are POST requests on the own origin carrying the key; events
// arrive through __hvShellDeliver; a channel is one streaming response whose
// messages are each framed by a 4-byte little-endian length. Where the
// shell's web-process extension has given the page __hvRingTake, a large
// message comes as a descriptor (its length word's top bit set: slot,
// length, sequence) of a slot of a shared ring, taken out in its place
// behind the shell's copy into the slot. Where it has given __hvRingWatch
// too, the channel is watched before it opens: the shell wakes the extension
// as a large message starts into its slot, and the extension hands the
// message over at once with its number on the channel (its place in the
// stream), without waiting for the descriptor, which the stream then skips.
// Either way each message is handed to onmessage once, in the order sent.
'use strict';
const ORIGIN = 'hvapp://app';
const KEY_HEADER = 'x-hv-key';
const PAGE_HEADER = 'x-hv-h-';
const RING_HEADER = 'x-hv-ring';
const WAKE_HEADER = 'x-hv-wake';
const ERROR_KIND_HEADER = 'x-hv-error-kind';
// A message comes ahead of the stream by a full channel queue at most (64
// messages); more held would mean a web process writing the ring wrongly.
const MAX_HELD = 64;

// A command's failure: its text, and the kind of failure a page acts on
// (null when the core names none). It reads as its text where a string is
// wanted.
function failure(text, kind) {
  return Object.freeze({message: text, kind: kind || null, toString: () => text});
}

async function call(path, body, headers) {
  let response;
  try {
    response = await fetch(ORIGIN + path, {
      method: 'POST',
      body,
      headers: Object.assign({[KEY_HEADER]: KEY}, headers),
      cache: 'no-store',
    });
  } catch (e) {
    throw String(e && e.message ? e.message : e);
  }
  const text = await response.text();
  if (response.status !== 200) throw failure(text, response.headers.get(ERROR_KIND_HEADER));
  return text === '' ? null : JSON.parse(text);
}

class Channel {
  constructor() {
    const words = new Uint32Array(2);
    crypto.getRandomValues(words);
    // 1 .. 2^53 - 1: exact as a JSON number.
    this.id = (words[0] & 0x1fffff) * 0x100000000 + words[1] || 1;
    this.onmessage = null;
    this.ready = openChannel(this);
    this.ready.catch(() => {});
  }
}

// Open channels, so that a stream waiting for its next message is never
// collected (which would end it).
const openChannels = new Set();

async function openChannel(channel) {
  const take = typeof window.__hvRingTake === 'function' ? window.__hvRingTake : null;
  const watch = take && typeof window.__hvRingWatch === 'function' ? window.__hvRingWatch : null;
  const order = inOrder(channel);
  const headers = {[KEY_HEADER]: KEY};
  if (take) headers[RING_HEADER] = '1';
  // Before the request, so that no message the shell sends is missed.
  const wake = watch ? watch(KEY, channel.id, directArrival(order)) : null;
  const unwatch = () => { if (wake !== null) watch(KEY, channel.id, null); };
  if (typeof wake === 'number') headers[WAKE_HEADER] = String(wake);
  let response;
  try {
    response = await fetch(ORIGIN + '/__channel/' + channel.id, {headers, cache: 'no-store'});
    if (response.status !== 200) throw await response.text();
  } catch (e) {
    unwatch();
    throw e;
  }
  const reader = response.body.getReader();
  openChannels.add(reader);
  pump(order, reader, take).finally(() => {
    openChannels.delete(reader);
    unwatch();
  });
}

// Hands a channel's messages to its onmessage by their numbers (1, 2, ...,
// their places in the stream): each once, in the order sent. `settled` is
// the number up to which every message has been handed over or is known
// lost; one that comes ahead of the stream waits in `held` for those before it.
function inOrder(channel) {
  let settled = 0;
  const held = new Map();
  const hand = (buffer) => {
    if (!buffer || typeof channel.onmessage !== 'function') return;
    try {
      channel.onmessage(buffer);
    } catch (e) {
      setTimeout(() => { throw e; });
    }
  };
  return {
    settled: () => settled,
    // Message `index` (null: lost).
    settle(index, buffer) {
      if (index !== settled + 1) {
        if (index > settled && held.size < MAX_HELD) held.set(index, buffer);
        return;
      }
      settled = index;
      hand(buffer);
      while (held.has(settled + 1)) {
        const next = held.get(++settled);
        held.delete(settled);
        hand(next);
      }
    },
  };
}

// A message the extension hands over ahead of the stream. JavaScriptCore
// runs the promise reactions that onmessage queues as the extension's call
// returns, as it would after a task of WebKit's own.
function directArrival(order) {
  return (index, buffer) => {
    if (Number.isSafeInteger(index) && index >= 1 && buffer instanceof ArrayBuffer) order.settle(index, buffer);
  };
}

// The message a ring descriptor stands for (null when the slot no longer
// holds it, undefined when the shell's copy into it has stalled).
function fromRing(take, d) {
  const v = new DataView(d.buffer, d.byteOffset, d.byteLength);
  if (!take || d.length !== 16) return null;
  const seq = v.getUint32(8, true) + v.getUint32(12, true) * 0x100000000;
  return take(KEY, v.getUint32(0, true), seq, v.getUint32(4, true));
}

// Reassembles the framed messages from the stream's chunks, after the
// stream's 4-byte preamble. A message already handed over from the ring
// directly is skipped.
async function pump(order, reader, ringTake) {
  const head = new Uint8Array(4);
  let headLen = 0;
  let preamble = 4;
  let message = null;
  let messageLen = 0;
  let descriptor = false;
  let index = 0;
  for (;;) {
    let chunk;
    try {
      const next = await reader.read();
      if (next.done) return;
      chunk = next.value;
    } catch (e) {
      return;
    }
    let at = Math.min(preamble, chunk.length);
    preamble -= at;
    while (at < chunk.length) {
      if (message === null) {
        const take = Math.min(4 - headLen, chunk.length - at);
        head.set(chunk.subarray(at, at + take), headLen);
        headLen += take;
        at += take;
        if (headLen < 4) break;
        descriptor = (head[3] & 0x80) !== 0;
        const len = (head[0] | head[1] << 8 | head[2] << 16) + (head[3] & 0x7f) * 0x1000000;
        message = new Uint8Array(len);
        messageLen = 0;
        headLen = 0;
      }
      const take = Math.min(message.length - messageLen, chunk.length - at);
      message.set(chunk.subarray(at, at + take), messageLen);
      messageLen += take;
      at += take;
      if (messageLen === message.length) {
        ++index;
        let done = descriptor ? (index > order.settled() ? fromRing(ringTake, message) : null) : message.buffer;
        while (done === undefined && index > order.settled()) {
          await new Promise((resolve) => setTimeout(resolve, 1));
          if (index > order.settled()) done = fromRing(ringTake, message);
        }
        message = null;
        if (index > order.settled()) order.settle(index, done);
      }
    }
  }
}

function invoke(command, args) {
  const channels = [];
  let body;
  try {
    body = JSON.stringify(args === undefined || args === null ? {} : args, (key, value) => {
      if (value instanceof Channel) {
        channels.push(value);
        return value.id;
      }
      return value;
    });
  } catch (e) {
    return Promise.reject(String(e && e.message ? e.message : e));
  }
  return Promise.all(channels.map((c) => c.ready)).then(
      () => call('/__cmd/' + encodeURIComponent(command), body, {'content-type': 'application/json'}));
}

function rawInvoke(command, bytes, headers) {
  const sent = {'content-type': 'application/octet-stream'};
  for (const [name, value] of Object.entries(headers || {})) sent[PAGE_HEADER + String(name).toLowerCase()] = String(value);
  return call('/__cmd/' + encodeURIComponent(command), bytes, sent);
}

function shellOp(name, args) {
  return call('/__shell/' + name, JSON.stringify(args || {}), {'content-type': 'application/json'});
}

const listeners = new Map();
let nextListener = 1;

function listen(event, handler) {
  const id = nextListener++;
  if (!listeners.has(event)) listeners.set(event, []);
  listeners.get(event).push({id, handler});
  return Promise.resolve(() => {
    const list = listeners.get(event);
    if (!list) return;
    const at = list.findIndex((l) => l.id === id);
    if (at >= 0) list.splice(at, 1);
  });
}

// The shell calls this with the event's name and its payload as JSON text.
function deliver(event, payloadText) {
  const list = listeners.get(event);
  if (!list || list.length === 0) return;
  let payload;
  try {
    payload = JSON.parse(payloadText);
  } catch (e) {
    return;
  }
  for (const l of list.slice()) {
    try {
      l.handler({event, payload});
    } catch (e) {
      setTimeout(() => { throw e; });
    }
  }
}

const win = Object.freeze({
  label: LABEL,
  outerPosition: () => shellOp('outerPosition'),
  innerSize: () => shellOp('innerSize'),
  scaleFactor: () => shellOp('scaleFactor'),
  isFullscreen: () => shellOp('isFullscreen'),
  isMaximized: () => shellOp('isMaximized'),
  isVisible: () => shellOp('isVisible'),
  isTransparent: () => shellOp('isTransparent'),
  currentMonitor: () => shellOp('currentMonitor'),
  availableMonitors: () => shellOp('availableMonitors'),
  cursorPosition: () => shellOp('cursorPosition'),
  setPosition: (p) => shellOp('setPosition', {x: p && p.x, y: p && p.y}),
  setSize: (s) => shellOp('setSize', {width: s && s.width, height: s && s.height}),
  show: () => shellOp('show'),
  startDragging: () => shellOp('startDragging'),
  setFullscreen: (on) => shellOp('setFullscreen', {on: !!on}),
});

// Window dragging from the drag regions; a double click toggles maximised.
const NO_DRAG = 'button, a, input, textarea, select, label, [contenteditable], [data-hv-no-drag]';
document.addEventListener('mousedown', (e) => {
  if (e.button !== 0 || !(e.target instanceof Element)) return;
  const region = e.target.closest('[data-hv-drag-region]');
  if (!region) return;
  const noDrag = e.target.closest(NO_DRAG);
  if (noDrag && region.contains(noDrag)) return;
  e.preventDefault();
  const op = e.detail === 2 ? 'toggleMaximize' : e.detail === 1 ? 'startDragging' : null;
  if (op) shellOp(op).catch(() => {});
}, true);

Object.defineProperty(window, '__hvShellDeliver', {value: deliver});
Object.defineProperty(window, 'HVShell', {
  value: Object.freeze({
    invoke,
    rawInvoke,
    listen,
    emit: (event, payload) => shellOp('emit', {event, payload: payload === undefined ? null : payload}),
    emitTo: (label, event, payload) =>
        shellOp('emitTo', {target: label, event, payload: payload === undefined ? null : payload}),
    Channel,
    window: win,
  }),
});
