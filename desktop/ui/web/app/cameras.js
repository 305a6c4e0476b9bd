// @ts-check
// Cameras: the own camera captured and encoded here and handed to the
// program frame by frame, other people's camera pictures decoded per person,
// the floating strip of tiles and the Camera button. Cameras are the lowest
// priority: on a weak connection they pause first.

import { readLocal, removeLocal, writeLocal } from './device_store.js';
import { attr, drawnFromSame, esc, onClick, putHTML, setHidden } from './dom.js';
import { avHtml, icon } from './icons.js';
import { invoke, rawInvoke } from './invoke.js';
import { avatarMap } from './side_panel.js';
import { lastState } from './state.js';
import { toast } from './toasts.js';
import { MOD } from './words.js';

const CAM_CODEC = 'avc1.42E01F';
const CAM_CAPTURE = { width: 640, height: 360, frameRate: 15 };
const CAM_W = 320;
const CAM_H = 180;
const CAM_BITRATE = 250000;
const CAM_FPS = 15;
const CAM_TICK_MS = 66;
const CAM_FRAME_US = 66666;
const CAM_KEY_EVERY = 30;
const CAM_QUEUE_MAX = 2;
const CAM_HEAD_LEN = 12;
const CAM_WEAK = ['poor', 'down'];
const CAM_MANY_TILES = 7;
const CAM_HIDDEN_KEY = 'hv.cams.hidden';
const CAM_POS_KEY = 'hv.cams.pos';
// Set while an encoder is being configured and until its first chunk: some
// web views end their process there, and the reloaded page must not try again.
const CAM_TRY_KEY = 'hv.cam.try';
const CAM_NEEDS_NEWER = 'Camera needs a newer system web view (macOS 14, or Windows 10/11 with WebView2).';
const CAM_CANT_TALK = 'Only people who can talk can turn on a camera. Raise your hand to ask.';
const CAM_GATE_TIP = 'Their camera is on. It stays hidden until you choose to see it.';

const cam = { on: false, run: 0, stream: null, encoder: null, timer: 0, frame: 0, sent: false, video: null, canvas: null, ctx: null };
const camDecoders = new Map();  // source peer id -> {decoder, canvas, needKey}
const camTiles = new Map();     // 'me' or a peer id -> tile element
let camGate = null;             // {hidden(uid), open(uid)} or null
let camsHidden = readLocal(CAM_HIDDEN_KEY) === '1';
const camEncoderBroke = readLocal(CAM_TRY_KEY) !== null;

// ---- whether the camera can work here ----

function camUnavailable() {
  const media = navigator.mediaDevices;
  if (camEncoderBroke || !media || typeof media.getUserMedia !== 'function' || typeof VideoEncoder !== 'function') {
    return CAM_NEEDS_NEWER;
  }
  if (lastState && lastState.can_talk === false) return CAM_CANT_TALK;
  return '';
}

function renderCamButton() {
  const btn = /** @type {HTMLButtonElement} */ (document.getElementById('btn-cam'));
  if (!btn) return;
  const reason = camUnavailable();
  // Only this function writes the button: the same facts leave it as it is.
  if (drawnFromSame('cam-button', [cam.on, reason])) return;
  attr(btn, 'aria-pressed', cam.on ? 'true' : 'false');
  btn.classList.toggle('unavailable', Boolean(reason) && !cam.on);
  attr(btn, 'title', reason && !cam.on ? reason : `Camera on or off (${MOD}+Shift+O)`);
  attr(btn, 'aria-label', reason && !cam.on ? `Camera not available: ${reason}` : 'Camera');
  const look = cam.on ? 'video-fill' : reason ? 'video-off' : 'video';
  if (btn.hvIcon !== look) {
    btn.hvIcon = look;
    btn.innerHTML = icon(look);
  }
}

// The Camera button and its shortcut.
function toggleCamera() {
  if (cam.on) {
    camOff();
    return;
  }
  const reason = camUnavailable();
  if (reason) {
    toast('info', 'Camera not available', reason);
    return;
  }
  void startCamera();
}

// ---- capture and sending ----

function camErrorName(e) {
  return String((e && e.name) || '');
}

// The browser's names (not messages) of the failures of a camera start.
const CAM_REPLACEABLE_ERRORS = new Set(['NotFoundError', 'OverconstrainedError']);
const CAM_BLOCKED_ERRORS = new Set(['NotAllowedError', 'SecurityError', 'PermissionDeniedError']);
const CAM_MISSING_ERRORS = new Set(['NotFoundError', 'OverconstrainedError', 'DevicesNotFoundError']);
const CAM_BUSY_ERRORS = new Set(['NotReadableError', 'TrackStartError', 'AbortError']);

async function openCameraStream(deviceId) {
  /** @type {MediaTrackConstraints} */
  const video = { ...CAM_CAPTURE };
  if (deviceId) video.deviceId = { exact: deviceId };
  try {
    return await navigator.mediaDevices.getUserMedia({ video, audio: false });
  } catch (e) {
    // The saved camera may be unplugged or renamed: any camera will do.
    if (deviceId && CAM_REPLACEABLE_ERRORS.has(camErrorName(e))) {
      return navigator.mediaDevices.getUserMedia({ video: { ...CAM_CAPTURE }, audio: false });
    }
    throw e;
  }
}

function onCamChunk(chunk) {
  const bytes = new Uint8Array(chunk.byteLength);
  chunk.copyTo(bytes);
  if (!cam.sent) {
    cam.sent = true;
    removeLocal(CAM_TRY_KEY);
  }
  rawInvoke('send_camera', bytes, { 'x-key': chunk.type === 'key' ? '1' : '0', 'x-w': String(CAM_W), 'x-h': String(CAM_H) })
    .catch(() => { /* a lost camera frame is not resent; the next keyframe makes up for it */ });
}

function makeCamEncoder(run) {
  const encoder = new VideoEncoder({
    output: (chunk) => { if (cam.run === run) onCamChunk(chunk); },
    error: () => { if (cam.run === run) camOff(); },
  });
  writeLocal(CAM_TRY_KEY, '1');
  encoder.configure({
    codec: CAM_CODEC, width: CAM_W, height: CAM_H, bitrate: CAM_BITRATE, framerate: CAM_FPS,
    latencyMode: 'realtime', avc: { format: 'annexb' },
  });
  return encoder;
}

function camTick() {
  const enc = cam.encoder;
  if (!cam.on || !enc || enc.state !== 'configured' || enc.encodeQueueSize > CAM_QUEUE_MAX) return;
  const quality = lastState && lastState.quality;
  if (quality && CAM_WEAK.indexOf(quality.level) >= 0) return;
  if (cam.video.readyState < 2) return;  // no picture yet
  cam.ctx.drawImage(cam.video, 0, 0, CAM_W, CAM_H);
  const frame = new VideoFrame(cam.canvas, { timestamp: cam.frame * CAM_FRAME_US });
  try {
    enc.encode(frame, { keyFrame: cam.frame % CAM_KEY_EVERY === 0 });
    cam.frame++;
  } finally {
    frame.close();
  }
}

async function startCamera() {
  if (cam.on || cam.stream === 'starting') return;
  const run = ++cam.run;
  cam.stream = 'starting';
  let stream = null;
  try {
    let chosen = '';
    try {
      const s = (await invoke('settings_get')) || /** @type {Partial<Settings>} */ ({});
      chosen = typeof s.camera === 'string' ? s.camera : '';
    } catch (e) { /* the default camera */ }
    stream = await openCameraStream(chosen);
    if (cam.run !== run) throw null;  // stopped while asking
    cam.video = document.createElement('video');
    cam.video.muted = true;
    cam.video.playsInline = true;
    cam.video.srcObject = stream;
    cam.video.play().catch(() => { /* autoplay refused: the element shows its first frame */ });
    cam.canvas = document.createElement('canvas');
    cam.canvas.width = CAM_W;
    cam.canvas.height = CAM_H;
    cam.ctx = cam.canvas.getContext('2d', { alpha: false });
    cam.sent = false;
    cam.encoder = makeCamEncoder(run);
  } catch (e) {
    const mine = cam.run === run;
    if (stream) for (const t of stream.getTracks()) t.stop();
    if (mine) dropCamera();
    if (mine && e) void camError(e);
    return;
  }
  cam.stream = stream;
  cam.frame = 0;
  cam.on = true;
  cam.timer = setInterval(camTick, CAM_TICK_MS);
  renderCamButton();
  renderCams();
}

// Ends the own camera's capture and encoder; true when one ran or started.
function dropCamera() {
  const had = Boolean(cam.stream);
  cam.run++;
  clearInterval(cam.timer);
  cam.timer = 0;
  if (cam.encoder) {
    try {
      if (cam.encoder.state !== 'closed') cam.encoder.close();
    } catch (e) { /* already closed */ }
  }
  cam.encoder = null;
  if (cam.stream && cam.stream !== 'starting') for (const t of cam.stream.getTracks()) t.stop();
  cam.stream = null;
  if (cam.video) cam.video.srcObject = null;
  cam.video = null;
  cam.on = false;
  // The web view lived through the encoder: it may be tried again.
  removeLocal(CAM_TRY_KEY);
  return had;
}

// Stops the own camera (the button, leaving, an ended session, an encoder error).
export function camOff() {
  if (!dropCamera()) return;
  invoke('camera_off').catch(() => { /* the next state shows whether the camera is still on */ });
  renderCamButton();
  renderCams();
}

async function countVideoInputs() {
  try {
    const devices = await navigator.mediaDevices.enumerateDevices();
    return devices.filter((d) => d.kind === 'videoinput').length;
  } catch (e) {
    return -1;
  }
}

function openCameraSettings() {
  invoke('open_permission_settings', { kind: 'camera' }).catch(() => { /* the system settings did not open; the button stays for another try */ });
}

// What blocks a camera, on each system.
const CAM_BLOCKED_WORDS = {
  win: 'Windows privacy settings block the camera. Turn on "Camera access" and "Let desktop apps access your camera", then try again.',
  mac: 'Your system\'s privacy settings block the camera for this app. Allow it there, then try again.',
  other: 'The desktop\'s privacy settings block the camera for apps. Turn the camera on there, then try again.',
};

// Tells why the camera did not start.
async function camError(e) {
  const name = camErrorName(e);
  const inputs = await countVideoInputs();
  const settings = { act: 'Open Settings', fn: openCameraSettings };
  if (CAM_BLOCKED_ERRORS.has(name)) {
    toast('bad', 'Camera blocked', CAM_BLOCKED_WORDS[document.documentElement.dataset.os] || CAM_BLOCKED_WORDS.other, settings);
  } else if (CAM_MISSING_ERRORS.has(name) || inputs === 0) {
    toast('warn', 'No camera found', 'Connect a camera (or turn on the built-in one), then try again. ' +
      'Some laptops have a camera key or a privacy shutter.');
  } else if (CAM_BUSY_ERRORS.has(name)) {
    toast('warn', 'Camera is busy', 'Another app is using it - close Zoom, Teams, OBS, the Camera app or a browser tab ' +
      'with the camera, then try again.', settings);
  } else {
    toast('warn', 'Camera not available', (e && e.message) || 'Unknown error', settings);
  }
}

// ---- receiving ----

function dropCamDecoder(peer) {
  const d = camDecoders.get(peer);
  if (!d) return;
  camDecoders.delete(peer);
  try {
    if (d.decoder.state !== 'closed') d.decoder.close();
  } catch (e) { /* already closed */ }
}

function camListed(peer) {
  const list = lastState && Array.isArray(lastState.cameras) ? lastState.cameras : [];
  return list.some((p) => Number(p) === peer);
}

function makeCamDecoder(peer) {
  const canvas = document.createElement('canvas');
  canvas.width = CAM_W;
  canvas.height = CAM_H;
  const ctx = canvas.getContext('2d', { alpha: false });
  const d = { canvas, needKey: true, decoder: null };
  d.decoder = new VideoDecoder({
    output: (frame) => {
      try {
        if (canvas.width !== frame.displayWidth) canvas.width = frame.displayWidth;
        if (canvas.height !== frame.displayHeight) canvas.height = frame.displayHeight;
        ctx.drawImage(frame, 0, 0);
      } finally {
        frame.close();
      }
    },
    error: () => {
      if (camDecoders.get(peer) !== d) return;
      dropCamDecoder(peer);
      renderCams();
    },
  });
  d.decoder.configure({ codec: CAM_CODEC, optimizeForLatency: true });
  camDecoders.set(peer, d);
  return d;
}

// A type 3 message of the video channel: one camera picture of one peer.
export function onCameraMessage(buf) {
  if (buf.byteLength <= CAM_HEAD_LEN || typeof VideoDecoder !== 'function') return;
  const v = new DataView(buf);
  const key = v.getUint8(1) === 1;
  const peer = v.getUint32(8, true);
  let d = camDecoders.get(peer);
  if (!d) {
    // A camera that is not on (any more) gets no tile, even with frames in flight.
    if (!key || !camListed(peer)) return;
    try {
      d = makeCamDecoder(peer);
    } catch (e) {
      return;
    }
    renderCams();
  }
  if (d.needKey && !key) return;
  try {
    d.decoder.decode(new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp: Math.round(performance.now() * 1000),
      data: new Uint8Array(buf, CAM_HEAD_LEN) }));
    d.needKey = false;
  } catch (e) {
    d.needKey = true;
  }
}

// ---- tiles and the strip ----

function camPeer(id) {
  return ((lastState && lastState.peers) || []).find((p) => p && Number(p.peer) === id) || null;
}

function camTile(key) {
  let tile = camTiles.get(key);
  if (tile) return tile;
  tile = document.createElement('div');
  tile.className = 'cam-tile';
  tile.dataset.cam = key;
  tile.innerHTML = '<div class="cam-pic"></div><span class="cam-name"></span>';
  camTiles.set(key, tile);
  return tile;
}

function fillOwnTile(tile) {
  const pic = tile.querySelector('.cam-pic');
  let preview = pic.querySelector('video');
  if (!preview) {
    preview = document.createElement('video');
    preview.className = 'cam-own';
    preview.muted = true;
    preview.playsInline = true;
    pic.replaceChildren(preview);
  }
  if (preview.srcObject !== cam.stream) {
    preview.srcObject = cam.stream;
    preview.play().catch(() => { /* autoplay refused: the element shows its first frame */ });
  }
  putHTML(tile.querySelector('.cam-name'), esc('You'));
}

function fillPeerTile(tile, id, d) {
  const p = camPeer(id);
  const name = p ? p.name : '';
  const gated = Boolean(camGate && p && camGate.hidden(p.uid));
  const pic = tile.querySelector('.cam-pic');
  if (gated) {
    if (!pic.querySelector('.cam-show')) {
      pic.innerHTML = `<button type="button" class="cam-show" title="${esc(CAM_GATE_TIP)}">${icon('eye')}Show video</button>`;
      pic.firstChild.addEventListener('click', () => {
        const uid = (camPeer(id) || {}).uid;
        if (camGate && uid != null) camGate.open(uid);
        renderCams();
      });
    }
  } else if (pic.firstChild !== d.canvas) {
    pic.replaceChildren(d.canvas);
  }
  const avatar = p && avatarMap.get(String(p.uid));
  putHTML(tile.querySelector('.cam-name'), (avatar ? avHtml(name, avatar, 'cam-av') : '') + `<span>${esc(name)}</span>`);
}

function renderCams() {
  const strip = document.getElementById('cams');
  if (!strip) return;
  for (const peer of [...camDecoders.keys()]) if (!camListed(peer)) dropCamDecoder(peer);
  const keys = [];
  if (cam.on && cam.stream && cam.stream !== 'starting') keys.push('me');
  for (const peer of camDecoders.keys()) keys.push(String(peer));
  for (const [key, tile] of [...camTiles]) {
    if (keys.indexOf(key) >= 0) continue;
    tile.remove();
    camTiles.delete(key);
  }
  const area = document.getElementById('cams-tiles');
  keys.forEach((key, i) => {
    const tile = camTile(key);
    if (key === 'me') fillOwnTile(tile);
    else fillPeerTile(tile, Number(key), camDecoders.get(Number(key)));
    if (area.children[i] !== tile) area.insertBefore(tile, area.children[i] || null);
  });
  strip.classList.toggle('many', keys.length >= CAM_MANY_TILES);
  setHidden(strip, camsHidden || keys.length === 0);
}

// The Settings switch and the strip's Hide button.
export function setCamsShown(on) {
  camsHidden = !on;
  writeLocal(CAM_HIDDEN_KEY, on ? '0' : '1');
  renderCams();
}

export function toggleCams() {
  setCamsShown(camsHidden);
}

// While set, a gated person's tile asks before it shows the picture.
export function setCamGate(gate) {
  camGate = gate && typeof gate.hidden === 'function' && typeof gate.open === 'function' ? gate : null;
  renderCams();
}

function placeStrip(strip, x, y) {
  const box = strip.parentElement.getBoundingClientRect();
  const size = strip.getBoundingClientRect();
  const left = Math.max(0, Math.min(Math.floor(box.width - size.width), Math.round(x)));
  const top = Math.max(0, Math.min(Math.floor(box.height - size.height), Math.round(y)));
  strip.style.left = `${left}px`;
  strip.style.top = `${top}px`;
  strip.style.right = 'auto';
  strip.style.bottom = 'auto';
  return { x: left, y: top };
}

function readStripPos() {
  try {
    const p = JSON.parse(readLocal(CAM_POS_KEY) || 'null');
    return p && Number.isFinite(p.x) && Number.isFinite(p.y) ? p : null;
  } catch (e) {
    return null;
  }
}

function setupStripDrag(strip) {
  const grip = strip.querySelector('.cams-grip');
  let grab = null;
  grip.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || /** @type {Element} */ (e.target).closest('button')) return;
    const r = strip.getBoundingClientRect();
    grab = { dx: e.clientX - r.left, dy: e.clientY - r.top, pos: null };
    grip.setPointerCapture(e.pointerId);
    e.preventDefault();
  });
  grip.addEventListener('pointermove', (e) => {
    if (!grab) return;
    const box = strip.parentElement.getBoundingClientRect();
    grab.pos = placeStrip(strip, e.clientX - box.left - grab.dx, e.clientY - box.top - grab.dy);
  });
  const drop = () => {
    if (grab && grab.pos) writeLocal(CAM_POS_KEY, JSON.stringify(grab.pos));
    grab = null;
  };
  grip.addEventListener('pointerup', drop);
  grip.addEventListener('pointercancel', drop);
}

export function onCamState(s) {
  if (!s) return;
  if (s.status === 'stopped' && cam.on) camOff();
  renderCamButton();
  if (!drawnFromSame('cams', [s.cameras || [], (s.peers || []).map((p) => [p.peer, p.uid, p.name]), avatarMap.size])) renderCams();
}

export function setupCameras() {
  const strip = document.getElementById('cams');
  if (strip) {
    setupStripDrag(strip);
    const pos = readStripPos();
    if (pos) requestAnimationFrame(() => placeStrip(strip, pos.x, pos.y));
  }
  onClick('btn-cam', toggleCamera);
  // After leaving no state lists a camera: the pictures' decoders go.
  document.addEventListener('hv:view', () => renderCams());
  renderCamButton();
}

// The camera after a join, when "Before you join" had it on.
export function startJoinCamera() {
  toggleCamera();
}
