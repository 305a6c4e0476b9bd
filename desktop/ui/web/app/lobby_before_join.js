// @ts-check
// The lobby's "Before you join" panel: join muted or talking, a local camera
// preview, and the microphone, speakers and camera to use.

import { attr, esc, put, putHTML } from './dom.js';
import { icon, userAv } from './icons.js';
import { invoke } from './invoke.js';
import { writeStored } from './lobby_store.js';
import { readPermissionRows, setupThisPcFix } from './lobby_this_pc.js';
import { lobbyUser } from './lobby.js';
import { nice } from './nice.js';
import { toast } from './toasts.js';

const PJ_UNMUTED_KEY = 'hv.pj.unmuted';
export let pjMicOn = false;
export let pjCamera = false;
let pjStream = null;
let pjFirstEntry = true;

export function buildBeforeJoin() {
  const pj = document.getElementById('lb-pj');
  pj.innerHTML = `
<h2 class="t-section" id="lb-pj-h">Before you join</h2>
<div class="lb-pj-tile"><video id="lb-pj-video" muted playsinline hidden></video><span id="lb-pj-av" class="lb-pj-av"></span></div>
<p class="t-cap" id="lb-pj-cap">Camera off</p>
<div class="lb-pj-toggles">
  <button type="button" class="btn secondary sm" id="lb-pj-mic" aria-pressed="false"></button>
  <button type="button" class="btn secondary sm" id="lb-pj-cam" aria-pressed="false">${icon('video')}Camera</button>
</div>
<p class="lb-pj-hint t-cap" id="lb-pj-hint">${icon('info', 'sm')}<span>Your mic is off. Turn it on so the others can hear you - the level shows only once you are in the session.</span></p>
<p class="lb-pj-perm t-cap" id="lb-pj-perm" hidden>The microphone is not allowed yet. <button type="button" class="btn text xs" data-fix="microphone">Fix</button></p>
<label class="lb-pj-field"><span class="t-label">Microphone</span><select class="field" id="lb-pj-in"></select></label>
<label class="lb-pj-field"><span class="t-label">Speakers</span><select class="field" id="lb-pj-out"></select></label>
<label class="lb-pj-field"><span class="t-label">Camera</span><select class="field" id="lb-pj-camsel"></select></label>`;
}

function drawMicToggle() {
  const b = /** @type {HTMLButtonElement} */ (document.getElementById('lb-pj-mic'));
  putHTML(b, `${icon(pjMicOn ? 'mic' : 'mic-off')}${pjMicOn ? 'Mic on' : 'Mic off'}`);
  attr(b, 'aria-pressed', String(pjMicOn));
  attr(b, 'aria-label', pjMicOn ? 'Mic on - you join talking' : 'Mic off - you join muted');
  document.getElementById('lb-pj-hint').hidden = pjMicOn;
}

export function firstLobbyEntry() {
  if (!pjFirstEntry) return;
  pjFirstEntry = false;
  pjMicOn = false;
  writeStored(PJ_UNMUTED_KEY, '0');
  drawMicToggle();
}

function options(list, chosen) {
  return list.map((o) => `<option value="${esc(o.value)}"${o.value === chosen ? ' selected' : ''}>${esc(o.label)}</option>`).join('');
}

export function fillBeforeJoin(permissions) {
  const soft = (p) => p.catch(() => null);
  drawMicToggle();
  fillBeforeJoinAvatar();
  const cameras = navigator.mediaDevices && navigator.mediaDevices.enumerateDevices
    ? navigator.mediaDevices.enumerateDevices().then((d) => d.filter((x) => x.kind === 'videoinput'), () => null)
    : Promise.resolve(null);
  return Promise.all([permissions || readPermissionRows(), soft(invoke('audio_devices')), soft(invoke('settings_get')), cameras])
    .then(([perm, devices, settings, cams]) => {
      const rows = perm && Array.isArray(perm.rows) ? perm.rows : [];
      const mic = rows.find((r) => r && r.id === 'microphone');
      document.getElementById('lb-pj-perm').hidden = !mic || mic.state === 'granted' || mic.state === 'not_needed';
      const s = settings || {};
      const names = (a) => (Array.isArray(a) ? a.filter((n) => typeof n === 'string') : []);
      const def = [{ value: '', label: 'System default' }];
      putHTML(/** @type {HTMLSelectElement} */ (document.getElementById('lb-pj-in')), options(def.concat(names(devices && devices.inputs).map((n) => ({ value: n, label: n }))), s.mic || ''));
      putHTML(/** @type {HTMLSelectElement} */ (document.getElementById('lb-pj-out')), options(def.concat(names(devices && devices.outputs).map((n) => ({ value: n, label: n }))), s.output || ''));
      let camOptions;
      if (cams === null) camOptions = [{ value: '', label: 'No camera access' }];
      else {
        camOptions = [{ value: '', label: cams.length ? 'Default camera' : 'No camera' }]
          .concat(cams.map((c, i) => ({ value: c.deviceId, label: c.label || `Camera ${i + 1}` })));
      }
      putHTML(/** @type {HTMLSelectElement} */ (document.getElementById('lb-pj-camsel')), options(camOptions, s.camera || ''));
    });
}

export function fillBeforeJoinAvatar() {
  const av = document.getElementById('lb-pj-av');
  if (!av || av.dataset.filled || !lobbyUser) return;
  av.dataset.filled = '1';
  putHTML(av, userAv(lobbyUser, 'lg'));
}

export function stopPreview() {
  if (pjStream) for (const t of pjStream.getTracks()) t.stop();
  pjStream = null;
  const video = /** @type {HTMLVideoElement} */ (document.getElementById('lb-pj-video'));
  if (video) {
    video.srcObject = null;
    video.hidden = true;
  }
  const av = document.getElementById('lb-pj-av');
  if (av) av.hidden = false;
  const cap = document.getElementById('lb-pj-cap');
  if (cap) put(cap, 'Camera off');
}

function startPreview() {
  const chosen = /** @type {HTMLSelectElement} */ (document.getElementById('lb-pj-camsel')).value;
  const video = { width: 640, height: 360 };
  if (chosen) video.deviceId = { exact: chosen };
  const media = navigator.mediaDevices;
  const ask = media && media.getUserMedia ? media.getUserMedia({ video, audio: false }) : Promise.reject('no camera here');
  return ask.then((stream) => {
    if (!pjCamera) {
      for (const t of stream.getTracks()) t.stop();
      return;
    }
    stopPreview();
    pjStream = stream;
    const el = /** @type {HTMLVideoElement} */ (document.getElementById('lb-pj-video'));
    el.srcObject = stream;
    el.hidden = false;
    el.play().catch(() => { /* autoplay refused: the element shows its first frame */ });
    document.getElementById('lb-pj-av').hidden = true;
    put(document.getElementById('lb-pj-cap'), 'Preview - only you see this');
  }, (error) => {
    setCameraToggle(false);
    toast('bad', 'The camera did not start', nice(error));
  });
}

function setCameraToggle(on) {
  pjCamera = on;
  attr(/** @type {HTMLButtonElement} */ (document.getElementById('lb-pj-cam')), 'aria-pressed', String(on));
  if (!on) stopPreview();
}

export function setupBeforeJoin() {
  drawMicToggle();
  /** @type {HTMLButtonElement} */ (document.getElementById('lb-pj-mic')).addEventListener('click', () => {
    pjMicOn = !pjMicOn;
    writeStored(PJ_UNMUTED_KEY, pjMicOn ? '1' : '0');
    drawMicToggle();
  });
  /** @type {HTMLButtonElement} */ (document.getElementById('lb-pj-cam')).addEventListener('click', () => {
    setCameraToggle(!pjCamera);
    if (pjCamera) void startPreview();
  });
  const save = (id, key) => document.getElementById(id).addEventListener('change', (e) => {
    invoke('settings_set', { settings: { [key]: /** @type {HTMLInputElement} */ (e.target).value } }).catch(() => { /* the switch keeps the choice; it is saved again with the next change */ });
    if (key === 'camera' && pjStream) void startPreview();
  });
  save('lb-pj-in', 'mic');
  save('lb-pj-out', 'output');
  save('lb-pj-camsel', 'camera');
  setupThisPcFix();
}
