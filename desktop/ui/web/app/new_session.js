// @ts-check
// The "New session" dialog: start one now or schedule it.

import { $, $$, attr, put } from './dom.js';
import { invoke } from './invoke.js';
import { lobbySessions, openInvite, reloadSessions, renderLobby, sessionById } from './lobby.js';
import { closeModal, openModal } from './modals.js';
import { nice } from './nice.js';
import {
  defaultStartMs, fmtStart, localFieldMs, localFieldValue, newSessionProblem, scheduleLimits, startsAtText,
  timeZoneWords,
} from './schedule_words.js';
import { toast } from './toasts.js';

const LENGTHS = [['', 'Open end'], ['30', '30 min'], ['60', '1 h'], ['90', '1 h 30 min'], ['120', '2 h'],
  ['180', '3 h'], ['240', '4 h'], ['360', '6 h']];
const LENGTH_DEFAULT = '120';
let newSchedule = false;

function newParts() {
  const dlg = document.getElementById('dlg-new');
  return {
    dlg,
    name: /** @type {HTMLInputElement} */ (document.getElementById('ns-name')),
    when: /** @type {HTMLInputElement} */ (document.getElementById('ns-when')),
    length: /** @type {HTMLSelectElement} */ (document.getElementById('ns-length')),
    error: document.getElementById('ns-error'),
    go: /** @type {HTMLButtonElement} */ (document.getElementById('ns-go')),
  };
}

function buildNewSession() {
  const box = $('#dlg-new .dialog');
  if (!box || box.dataset.built) return;
  box.dataset.built = '1';
  box.innerHTML = `
<h2 id="dlg-new-h">New session</h2>
<label class="ns-field"><span class="t-label">Name</span><input id="ns-name" class="field" type="text" maxlength="80" placeholder="Night drive - vocal edit" autocomplete="off"></label>
<div class="ns-field"><span class="t-label" id="ns-when-l">When</span>
  <div class="seg ns-seg" role="radiogroup" aria-labelledby="ns-when-l">
    <button type="button" role="radio" id="ns-now" data-ns="now">Start now</button>
    <button type="button" role="radio" id="ns-sched" data-ns="schedule">Schedule</button>
  </div>
</div>
<div class="ns-schedule" id="ns-schedule" hidden>
  <label class="ns-field"><span class="t-label" id="ns-starts-l"></span><input id="ns-when" class="field" type="datetime-local"></label>
  <label class="ns-field"><span class="t-label">Length</span><select id="ns-length" class="field">${LENGTHS.map(([v, t]) => `<option value="${v}"${v === LENGTH_DEFAULT ? ' selected' : ''}>${t}</option>`).join('')}</select></label>
</div>
<p class="t-cap ns-hint" id="ns-hint"></p>
<p class="ns-error" id="ns-error" role="alert"></p>
<div class="actions"><button type="button" class="btn" data-act="new-cancel">Cancel</button><button type="button" class="btn primary" id="ns-go"></button></div>`;
}

function setNewChoice(schedule, focus) {
  newSchedule = schedule;
  const { when } = newParts();
  for (const b of $$('[data-ns]')) {
    const on = (b.dataset.ns === 'schedule') === schedule;
    attr(b, 'aria-checked', String(on));
    b.tabIndex = on ? 0 : -1;
    if (on && focus) b.focus();
  }
  document.getElementById('ns-schedule').hidden = !schedule;
  put(/** @type {HTMLButtonElement} */ (document.getElementById('ns-go')), schedule ? 'Schedule' : 'Create');
  put(document.getElementById('ns-hint'), schedule
    ? 'Everyone in it gets a reminder 10 minutes before. People can join from 10 minutes before the start.'
    : 'You are the owner. Next you invite your contacts or anyone by handle.');
  if (schedule) {
    const limits = scheduleLimits();
    when.min = limits.min;
    when.max = limits.max;
    if (!when.value) when.value = localFieldValue(defaultStartMs());
  }
}

export function openNewSession(choice) {
  buildNewSession();
  const { dlg, name, when, error, go } = newParts();
  name.value = '';
  when.value = '';
  put(error, '');
  go.disabled = false;
  put(document.getElementById('ns-starts-l'), `Starts (${timeZoneWords()})`);
  setNewChoice(choice === 'schedule', false);
  openModal(dlg, name);
}

export function closeNewSession() {
  closeModal(document.getElementById('dlg-new'));
}

function submitNewSession() {
  const { name, when, length, error, go } = newParts();
  if (go.disabled) return;
  const problem = newSessionProblem({ name: name.value, schedule: newSchedule, value: when.value });
  if (problem) {
    put(error, problem.text);
    (problem.field === 'name' ? name : when).focus();
    return;
  }
  put(error, '');
  const title = name.value.trim();
  const args = { title };
  let start = 0;
  if (newSchedule) {
    args.startsAt = startsAtText(when.value);
    start = localFieldMs(when.value);
    if (length.value) args.durationMin = Number(length.value);
  }
  go.disabled = true;
  invoke('session_create', args).then((created) => {
    go.disabled = false;
    closeNewSession();
    const s = created && typeof created === 'object' ? created : null;
    void reloadSessions(true).then(() => {
      if (s && s.sid && !sessionById(s.sid)) {
        lobbySessions.push(s);
        renderLobby();
      }
    });
    if (newSchedule) {
      toast('info', `${title} is scheduled`, `${fmtStart(start)} - invite people now; they get a reminder 10 minutes before.`);
    } else {
      toast('info', `${title} is ready`, 'Invite people now, or join and invite from inside.');
    }
    if (s && s.sid) openInvite(s.sid, s.title);
  }, (e) => {
    go.disabled = false;
    put(error, nice(e));
  });
}

export function setupNewSession() {
  buildNewSession();
  const { dlg, name, go } = newParts();
  dlg.addEventListener('click', (e) => {
    const seg = /** @type {Element} */ (e.target).closest('[data-ns]');
    if (seg) setNewChoice(seg.dataset.ns === 'schedule', true);
  });
  dlg.addEventListener('keydown', (e) => {
    if (/** @type {Element} */ (e.target).closest('[role="radiogroup"]') && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) {
      e.preventDefault();
      setNewChoice(!newSchedule, true);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      closeNewSession();
    }
  });
  name.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      submitNewSession();
    }
  });
  go.addEventListener('click', submitNewSession);
}
