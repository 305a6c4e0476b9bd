// The shell's script interface as the program double gives it to a page:
// the same global HVShell a web-view back end installs, talking to the
// double's node side through one exposed binding.
(() => {
  if (window.HVShell) return;
  const host = (msg) => window.__hvDouble(msg);
  const channels = new Map();
  const listeners = new Map();
  let nextChannel = 1;
  let nextListener = 1;

  // A failure as the web-view back end gives it: the text, and the kind of
  // failure the core names (null for none); it reads as its text.
  function failure(text, kind) {
    return Object.freeze({ message: text, kind: kind || null, toString: () => text });
  }
  function settle(reply) {
    if (reply && reply.ok) return reply.value === undefined ? null : reply.value;
    throw failure(reply ? reply.error : 'no answer', reply && reply.kind);
  }
  function toBase64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }
  function fromBase64(text) {
    const s = atob(text);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; ++i) out[i] = s.charCodeAt(i);
    return out.buffer;
  }

  class Channel {
    constructor() {
      this.id = nextChannel++;
      this.onmessage = null;
      channels.set(this.id, this);
    }
    toJSON() {
      return this.id;
    }
  }

  async function invoke(command, args) {
    const json = JSON.stringify(args === undefined || args === null ? {} : args);
    return settle(await host({ kind: 'invoke', command: String(command), args: json }));
  }
  async function rawInvoke(command, bytes, headers) {
    const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const lower = {};
    for (const [k, v] of Object.entries(headers || {})) lower[String(k).toLowerCase()] = String(v);
    return settle(await host({ kind: 'raw', command: String(command), body: toBase64(view), headers: lower }));
  }
  async function listen(event, handler) {
    const id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return () => {
      const m = listeners.get(event);
      if (m) m.delete(id);
    };
  }
  async function emit(event, payload) {
    return settle(await host({ kind: 'emit', event: String(event), payload: JSON.stringify(payload ?? null) }));
  }
  async function emitTo(label, event, payload) {
    return settle(await host({ kind: 'emit', to: String(label), event: String(event), payload: JSON.stringify(payload ?? null) }));
  }

  const label = (window.__hvDoubleLabel || 'main');
  const win = {
    label,
  };
  for (const op of ['outerPosition', 'innerSize', 'scaleFactor', 'isFullscreen', 'isMaximized', 'isVisible', 'isTransparent',
    'currentMonitor', 'availableMonitors', 'cursorPosition', 'setPosition', 'setSize', 'show', 'startDragging',
    'setFullscreen']) {
    win[op] = async (arg) => settle(await host({ kind: 'window', op, arg: arg === undefined ? null : arg }));
  }
  Object.freeze(win);

  // What the node side delivers, in order.
  window.__hvDeliver = (item) => {
    if (item.type === 'event') {
      const m = listeners.get(item.event);
      if (!m) return;
      const payload = JSON.parse(item.payload);
      for (const fn of [...m.values()]) {
        try {
          fn({ event: item.event, payload });
        } catch (e) {
          setTimeout(() => { throw e; });
        }
      }
    } else if (item.type === 'channel') {
      const ch = channels.get(item.id);
      if (ch && typeof ch.onmessage === 'function') ch.onmessage(fromBase64(item.body));
    }
  };

  const NO_DRAG = 'button, a, input, select, textarea, [data-hv-no-drag]';
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest('[data-hv-drag-region]') || e.target.closest(NO_DRAG)) return;
    if (e.detail === 2) host({ kind: 'window', op: 'toggleMaximize', arg: null });
    else win.startDragging();
  }, true);

  Object.defineProperty(window, 'HVShell', {
    value: Object.freeze({ invoke, rawInvoke, listen, emit, emitTo, Channel, window: win }),
    enumerable: false,
    writable: false,
  });
})();
