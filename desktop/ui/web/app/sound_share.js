// @ts-check
// The "Share app audio" dialog: one or two applications, or the whole
// computer with some applications left out, each input with its level.

import { sharingSound } from './daw_cards.js';
import { esc, isShown, put, putHTML } from './dom.js';
import { platformText } from './help_drawer.js';
import { hydrateIcons } from './icons.js';
import { invoke } from './invoke.js';
import { closeModal, openModal } from './modals.js';
import { errorText } from './nice.js';
import { fillSlider } from './sliders.js';
import { lastState } from './state.js';

const COMPUTER_APP = '__computer__';
const LEAVE_OUT_ROWS = 4;

let soundLastMode = 'app';   // what the last share used: 'app' or 'computer'
let soundStarting = false;

function soundDialog() {
  return document.getElementById('dlg-sound');
}

// Windows can leave nothing out of the computer's sound but this program.
function leaveOutLimited() {
  return platformText().indexOf('Win') >= 0;
}

function levelRow(id, words, hidden) {
  return `<div class="snd-level"${hidden ? ' hidden' : ''} id="${id}-row"><label for="${id}" id="${id}-t">${esc(words)}</label>` +
    `<input type="range" class="range" id="${id}" min="0" max="200" value="100" data-default="100">` +
    `<span class="range-num num" data-for="${id}">100</span></div>`;
}

function fillSoundDialog() {
  const box = soundDialog().querySelector('.dialog');
  putHTML(box, '<h2 id="dlg-sound-h">Share app audio</h2>' +
    "<p class=\"t-body\">Everyone hears it next to the DAW master, each with their own volume. It never changes anyone's DAW.</p>" +
    '<div class="snd-form">' +
    '<label class="snd-field"><span class="t-label">Choose an app</span>' +
    '<select id="snd-app" class="field"><option value="" disabled selected>Loading apps...</option></select></label>' +
    levelRow('snd-l1', 'Level', false) +
    '<button type="button" id="snd-add2" class="btn text sm snd-add2"><i data-icon="plus"></i>Add a second app</button>' +
    '<div id="snd-second" class="snd-second" hidden>' +
    '<label class="snd-field"><span class="t-label">Second app</span><select id="snd-app2" class="field"><option value="">None</option></select></label>' +
    levelRow('snd-l2', 'Second app level', false) + '</div>' +
    '<div id="snd-ex-box" class="snd-ex-box" hidden><label class="snd-field"><span class="t-label">Leave out (Halvern is always left out)</span>' +
    `<select id="snd-ex" class="field snd-ex" multiple size="${LEAVE_OUT_ROWS}"></select></label>` +
    '<p id="snd-ex-win" class="t-cap" hidden>Windows can leave out only Halvern itself.</p></div>' +
    '</div>' +
    '<p id="snd-err" class="rec-error" role="alert"></p>' +
    '<div class="actions"><button type="button" class="btn" data-act="snd-cancel">Cancel</button>' +
    '<button type="button" id="snd-go" class="btn primary">Share</button></div>');
  hydrateIcons(box);
  /** @type {HTMLSelectElement} */ (document.getElementById('snd-app')).addEventListener('change', applySoundMode);
  /** @type {HTMLButtonElement} */ (document.getElementById('snd-add2')).addEventListener('click', showSecondApp);
  /** @type {HTMLButtonElement} */ (document.getElementById('snd-go')).addEventListener('click', startSoundShare);
  for (const [id, input] of /** @type {[string, number][]} */ ([['snd-l1', 0], ['snd-l2', 1]])) {
    const slider = document.getElementById(id);
    fillSlider(slider);
    slider.addEventListener('input', () => {
      put(box.querySelector(`.range-num[data-for="${id}"]`), slider.value);
      if (sharingSound(lastState)) invoke('sound_level', { input, level: Number(slider.value) / 100 }).catch(() => { /* the slider keeps the value; the next move sends it again */ });
    });
  }
}

function appOptions(apps) {
  return apps.map((a) => `<option value="${esc(a.id)}">${esc(a.name)}</option>`).join('');
}

function fillSoundApps(apps) {
  const first = apps.length ? appOptions(apps) : '<option value="" disabled>No apps with a window found</option>';
  putHTML(/** @type {HTMLSelectElement} */ (document.getElementById('snd-app')), `${first}<option value="${COMPUTER_APP}">Whole computer</option>`);
  putHTML(/** @type {HTMLSelectElement} */ (document.getElementById('snd-app2')), `<option value="">None</option>${appOptions(apps)}`);
  putHTML(/** @type {HTMLSelectElement} */ (document.getElementById('snd-ex')), appOptions(apps));
  const limited = leaveOutLimited();
  /** @type {HTMLSelectElement} */ (document.getElementById('snd-ex')).disabled = limited;
  document.getElementById('snd-ex-win').hidden = !limited;
  const select = /** @type {HTMLSelectElement} */ (document.getElementById('snd-app'));
  if (soundLastMode === 'computer' || !apps.length) select.value = COMPUTER_APP;
  applySoundMode();
}

function soundMode() {
  return /** @type {HTMLSelectElement} */ (document.getElementById('snd-app')).value === COMPUTER_APP ? 'computer' : 'app';
}

function applySoundMode() {
  const computer = soundMode() === 'computer';
  put(document.getElementById('snd-l1-t'), computer ? 'Computer sound level' : 'Level');
  document.getElementById('snd-ex-box').hidden = !computer;
  /** @type {HTMLButtonElement} */ (document.getElementById('snd-go')).disabled = !/** @type {HTMLSelectElement} */ (document.getElementById('snd-app')).value;
}

function showSecondApp() {
  document.getElementById('snd-second').hidden = false;
  /** @type {HTMLButtonElement} */ (document.getElementById('snd-add2')).hidden = true;
  /** @type {HTMLSelectElement} */ (document.getElementById('snd-app2')).focus({ preventScroll: true });
}

export async function openSoundShare() {
  if (sharingSound(lastState)) {
    invoke('sound_stop').catch(() => { /* the next state shows whether the sound still goes out */ });
    return;
  }
  fillSoundDialog();
  openModal(soundDialog(), /** @type {HTMLSelectElement} */ (document.getElementById('snd-app')));
  /** @type {HTMLButtonElement} */ (document.getElementById('snd-go')).disabled = true;
  let apps = null;
  try {
    const answer = await invoke('sound_apps');
    apps = (Array.isArray(answer) ? answer : []).filter((a) => a && typeof a.id === 'string' && a.id);
  } catch (e) {
    putHTML(/** @type {HTMLSelectElement} */ (document.getElementById('snd-app')), '');
    put(document.getElementById('snd-err'), errorText(e));
    return;
  }
  if (!isShown(soundDialog())) return;
  fillSoundApps(apps);
}

function selectedName(select) {
  const o = select.selectedOptions[0];
  return o ? o.textContent : '';
}

function soundSpec() {
  const computer = soundMode() === 'computer';
  const app = /** @type {HTMLSelectElement} */ (document.getElementById('snd-app'));
  const second = !document.getElementById('snd-second').hidden;
  const app2 = /** @type {HTMLSelectElement} */ (document.getElementById('snd-app2'));
  const ex = /** @type {HTMLSelectElement} */ (document.getElementById('snd-ex'));
  const level = (id) => Number(document.getElementById(id).value) / 100;
  return {
    mode: computer ? 'computer' : 'app',
    app: computer ? '' : app.value,
    app_name: computer ? '' : selectedName(app),
    app2: second ? app2.value : '',
    app2_name: second && app2.value ? selectedName(app2) : '',
    exclude: computer && !ex.disabled ? Array.from(ex.selectedOptions, (o) => o.value) : [],
    level1: level('snd-l1'),
    level2: level('snd-l2'),
  };
}

async function startSoundShare() {
  if (soundStarting) return;
  const go = /** @type {HTMLButtonElement} */ (document.getElementById('snd-go'));
  const spec = soundSpec();
  soundStarting = true;
  go.disabled = true;
  put(document.getElementById('snd-err'), '');
  try {
    await invoke('sound_start', { spec });
    soundLastMode = spec.mode;
    closeModal(soundDialog());
  } catch (e) {
    put(document.getElementById('snd-err'), errorText(e));
  } finally {
    soundStarting = false;
    go.disabled = false;
  }
}

export function cancelSoundShare() {
  closeModal(soundDialog());
}
