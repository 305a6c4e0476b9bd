// @ts-check
// Remote input: pointer, wheel and keys over the picture go to the host
// while this member controls; without control the same gestures pan. Every
// button pressed on the picture is let go on the host whatever happens.
// Point mode places a ring on the host's screen for everyone.

import { announce } from './announce.js';
import { fire } from './clicks.js';
import { isShown, setHidden } from './dom.js';
import { invoke } from './invoke.js';
import { nice } from './nice.js';
import { wake } from './picture_chrome.js';
import { elementSize, lastLayout, present, video } from './screen_view.js';
import { lastState } from './state.js';
import { transportNow } from './status_line.js';
import { toast } from './toasts.js';
import {
  drawing, elementPoint, panApplies, renderViewBar, reportNeed, setView, setVmode, vmode,
} from './view_modes.js';
import { isMac } from './words.js';

const INPUT_BATCH = 32;
const MOVE_GAP_MS = 8;
const WHEEL_LINE_PX = 40;
const NOT_INPUT = '.ov, .ov-handle, .minimap, .mode-pill, button, select, input, a, .toast';
const BUTTON_MAP = [0, 2, 1, 3, 4];
const META_SWAP = { MetaLeft: 'ControlLeft', MetaRight: 'ControlRight', ControlLeft: 'MetaLeft', ControlRight: 'MetaRight' };
const POINT_WAKE_MS = 2500;

export const input = {
  pending: [], frameQueued: false, soonQueued: false, pressed: new Set(), lastPt: { x: 0, y: 0 },
  spaceDown: false, spaceUsed: false, drag: null, lastMoveAt: -Infinity,
};
export let pointMode = false;

export function controlling() {
  return Boolean(lastState && lastState.i_have_control);
}

// Moves and wheel turns go once a frame; keys, buttons and releases go as
// soon as the handler that queued them returns, with whatever moves wait
// before them. A frame can be long in coming on a loaded machine, and none
// comes while the window is hidden: a key-up held back past the host's
// repeat delay repeats the key there, one held back for good leaves it down.
function queue(event) {
  if (!controlling()) return;
  input.pending.push(event);
  if (event.k === 'move' || event.k === 'wheel') {
    if (!input.frameQueued) {
      input.frameQueued = true;
      requestAnimationFrame(flushFrame);
    }
  } else if (!input.soonQueued) {
    input.soonQueued = true;
    queueMicrotask(flushAll);
  }
}

function sendInput(events) {
  invoke('send_input', { events }).catch(() => { /* input is not resent: the next move or key supersedes it */ });
}

function flushFrame() {
  input.frameQueued = false;
  if (!input.pending.length) return;
  sendInput(input.pending.splice(0, INPUT_BATCH));
  if (input.pending.length) {
    input.frameQueued = true;
    requestAnimationFrame(flushFrame);
  }
}

function flushAll() {
  input.soonQueued = false;
  while (input.pending.length) sendInput(input.pending.splice(0, INPUT_BATCH));
}

// The host-screen position (0..65535) under a pointer event, or null.
function positionOf(e) {
  if (!lastLayout) return null;
  const p = HVView.toSource(elementPoint(e), lastLayout, Math.max(16, video.frame.width), Math.max(9, video.frame.height));
  return p ? { x: Math.round(p.x * 65535), y: Math.round(p.y * 65535) } : null;
}

function onInterface(e) {
  return e.target instanceof Element && Boolean(/** @type {Element} */ (e.target).closest(NOT_INPUT));
}

function onScreenMove(e) {
  if (input.drag) {
    const d = input.drag;
    setVmode(HVView.panBy(d.view, d.layout, d.start.x - e.clientX, d.start.y - e.clientY));
    present();
    reportNeed();
    return;
  }
  if (pointMode || !controlling()) return;
  const now = Date.now();
  if (now - input.lastMoveAt < MOVE_GAP_MS) return;
  const pos = positionOf(e);
  if (!pos) return;
  input.lastMoveAt = now;
  input.lastPt = pos;
  queue({ k: 'move', x: pos.x, y: pos.y });
}

async function sendPoint(pos) {
  const t = transportNow();
  try {
    await invoke('send_point', { x: pos.x, y: pos.y, tag: t && t.fresh ? t.tag : '' });
  } catch (e) {
    toast('warn', 'Could not point', nice(e));
  }
}

function onScreenDown(e) {
  if (onInterface(e) || drawing) return;
  const screen = document.getElementById('screen');
  screen.focus({ preventScroll: true });
  if (pointMode) {
    const pos = positionOf(e);
    if (e.button === 0 && pos) void sendPoint(pos);
    return;
  }
  if (panApplies() && lastLayout) {
    input.drag = { start: { x: e.clientX, y: e.clientY }, view: Object.assign({}, vmode), layout: lastLayout };
    if (input.spaceDown) input.spaceUsed = true;
    e.preventDefault();
    return;
  }
  const pos = positionOf(e);
  if (!pos || !controlling()) return;
  const b = BUTTON_MAP[e.button] ?? e.button;
  input.pressed.add(b);
  input.lastPt = pos;
  queue({ k: 'btn', b, d: true, x: pos.x, y: pos.y });
  e.preventDefault();
}

function onWindowUp(e) {
  if (input.drag) {
    input.drag = null;
    return;
  }
  const b = BUTTON_MAP[e.button] ?? e.button;
  if (!input.pressed.has(b)) return;
  input.pressed.delete(b);
  const pos = positionOf(e) || input.lastPt;
  queue({ k: 'btn', b, d: false, x: pos.x, y: pos.y });
}

function onScreenWheel(e) {
  if (onInterface(e)) return;
  e.preventDefault();
  const el = elementSize();
  const vw = Math.max(16, video.frame.width);
  const vh = Math.max(9, video.frame.height);
  if (e.ctrlKey || e.metaKey) {
    setVmode(HVView.zoomAt(vmode, Math.exp(-e.deltaY * 0.0025), elementPoint(e), el.w, el.h, vw, vh, window.devicePixelRatio || 1));
    setView({});
    return;
  }
  const lines = e.deltaMode === 1 ? WHEEL_LINE_PX : 1;
  if (panApplies()) {
    let dx = e.deltaX * lines;
    let dy = e.deltaY * lines;
    if (e.shiftKey && !dx) {
      dx = dy;
      dy = 0;
    }
    if (lastLayout) setView(HVView.panBy(vmode, lastLayout, dx, dy));
    return;
  }
  queue({ k: 'wheel', dx: Math.round(-e.deltaX * lines * 1.2), dy: Math.round(-e.deltaY * lines * 1.2) });
}

function mapCode(code) {
  const s = lastState;
  const hostOs = s && s.screen_os;
  if (isMac && hostOs && hostOs !== 'macos') return META_SWAP[code] || code;
  if (!isMac && hostOs === 'macos') return META_SWAP[code] || code;
  return code;
}

function releaseKeyboard(message) {
  queue({ k: 'release' });
  const screen = document.getElementById('screen');
  if (document.activeElement === screen) screen.blur();
  const btn = /** @type {HTMLButtonElement} */ (document.getElementById('btn-control'));
  if (isShown(btn)) btn.focus({ preventScroll: true });
  announce(message, true);
}

function onScreenKey(e) {
  const down = e.type === 'keydown';
  const mod = e.ctrlKey || e.metaKey;
  if (e.code === 'Space' && !mod && !e.altKey) {
    if (down) {
      if (!input.spaceDown) {
        input.spaceDown = true;
        input.spaceUsed = false;
        renderViewBar();
      }
    } else {
      const used = input.spaceUsed;
      input.spaceDown = false;
      renderViewBar();
      if (controlling() && !used) {
        queue({ k: 'key', code: 'Space', d: true });
        queue({ k: 'key', code: 'Space', d: false });
      }
    }
    if (controlling()) e.preventDefault();
    return;
  }
  if (!controlling()) return;
  e.preventDefault();
  e.stopPropagation();
  if (!down) {
    queue({ k: 'key', code: mapCode(e.code), d: false });
    return;
  }
  if (mod && e.shiftKey && e.code === 'KeyK') {
    releaseKeyboard('Control given back.');
    fire('revoke_control', { reason: 'given_back' });
    return;
  }
  if (hostKeyHeld(e) && /^(Control|Alt|Shift)(Left|Right)$/.test(e.code)) {
    releaseKeyboard('Keyboard back in Halvern. Press Enter on Give back control, or click the picture to type again.');
    return;
  }
  if (mod && e.shiftKey && e.code === 'KeyV') {
    wake(4000);
    return;
  }
  if (!e.repeat) queue({ k: 'key', code: mapCode(e.code), d: true });
}

function hostKeyHeld(e) {
  return e.ctrlKey && e.altKey && e.shiftKey;
}

export function clearPressed() {
  input.pressed.clear();
  input.spaceDown = false;
}

export function releaseInput() {
  input.drag = null;
  if (controlling() && (input.pressed.size || input.spaceDown)) {
    for (const b of input.pressed) queue({ k: 'btn', b, d: false, x: input.lastPt.x, y: input.lastPt.y });
    queue({ k: 'release' });
  }
  input.pressed.clear();
  input.spaceDown = false;
}

export function setPoint(on) {
  pointMode = Boolean(on);
  document.getElementById('screen').classList.toggle('pointing', pointMode);
  setHidden(document.getElementById('point-hint'), !pointMode);
  renderViewBar();
  wake(POINT_WAKE_MS);
  announce(pointMode ? 'Point mode on: click the picture to show a spot to everyone. Esc or the Exit button turns it off.' : 'Point mode off.');
}

export function startPoint() {
  setPoint(!pointMode);
}

export function onControlClick() {
  const s = lastState;
  if (!s) return;
  if (s.i_have_control) {
    announce('Control given back.');
    fire('revoke_control', { reason: 'given_back' });
  } else if (s.control_requested) {
    announce('Control request cancelled.');
    fire('cancel_control_request');
  } else if (s.control_locked) {
    toast('info', 'Remote control opens once you both add each other as contacts.');
  } else {
    fire('request_control');
  }
}

export function setupRemoteInput() {
  const screen = document.getElementById('screen');
  screen.addEventListener('pointermove', onScreenMove);
  window.addEventListener('pointermove', (e) => { if (input.drag) onScreenMove(e); });
  screen.addEventListener('pointerdown', onScreenDown);
  window.addEventListener('pointerup', onWindowUp);
  screen.addEventListener('wheel', onScreenWheel, { passive: false });
  screen.addEventListener('keydown', onScreenKey);
  screen.addEventListener('keyup', onScreenKey);
  screen.addEventListener('contextmenu', (e) => { if (controlling()) e.preventDefault(); });
  screen.addEventListener('pointerleave', () => { if (!input.drag) releaseInput(); });
  screen.addEventListener('blur', () => {
    input.spaceDown = false;
    queue({ k: 'release' });
  });
  window.addEventListener('blur', releaseInput);
  document.addEventListener('visibilitychange', () => { if (document.hidden) releaseInput(); });
  /** @type {HTMLButtonElement} */ (document.getElementById('point-exit')).addEventListener('click', () => setPoint(false));
  window.__hvReleaseInput = releaseInput;
}
