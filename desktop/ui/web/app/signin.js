// @ts-check
// Sign-in by device code: a short code approved on the service's site while
// the page polls; cancel; sign-out.

import { clearAccountData, setAccount } from './account.js';
import { announce } from './announce.js';
import { onClick, put } from './dom.js';
import { errorKind } from './error_kinds.js';
import { invoke } from './invoke.js';
import { enterLobby } from './lobby.js';
import { closeModal } from './modals.js';
import { askMicOnce } from './permissions.js';
import { forgetSession } from './state.js';
import { show } from './views.js';
import { SITE } from './words.js';

const SIGNIN_DEFAULT_EXPIRES_S = 600;
const SIGNIN_DEFAULT_INTERVAL_S = 2;
const SIGNIN_SLOW_DOWN_S = 2;
const SIGNIN_TICK_MS = 1000;

let pollTimer = 0;
let countdownTimer = 0;
let pollInterval = SIGNIN_DEFAULT_INTERVAL_S;
let signinRun = 0;  // bumped by every start and reset: late answers of an older run are dropped

function signinParts() {
  const id = (name) => document.getElementById(name);
  return {
    start: id('signin-start'), code: id('signin-code'), error: id('signin-error'), errorText: id('signin-error-t'),
    retry: id('btn-retry'), userCode: id('user-code'), devName: id('dev-name'), bar: id('code-bar'),
    valid: id('code-valid'), connect: id('btn-connect'),
  };
}

// The banner's button is the one way on: the start button, which would do
// the same, hides while it shows.
function showSigninError(text, retryLabel) {
  const p = signinParts();
  put(p.errorText, text);
  put(p.retry, retryLabel);
  p.error.hidden = false;
  if (p.connect) p.connect.hidden = true;
  announce(text, true);
}

// A start that failed: a network failure in words a person reads, naming
// the host; any other text as it came.
function signinStartFailureText(e) {
  const text = (typeof e === 'string' ? e : e && e.message) || '';
  if (!text) return `Could not reach ${SITE}. Check your connection.`;
  if (errorKind(e) === 'network') {
    return `Couldn't reach ${SITE}: this computer seems to be offline. Check your connection, then try again.`;
  }
  return text;
}

function resetSignin() {
  signinRun++;
  clearTimeout(pollTimer);
  clearInterval(countdownTimer);
  pollTimer = 0;
  countdownTimer = 0;
  const p = signinParts();
  if (p.start) p.start.hidden = false;
  if (p.code) p.code.hidden = true;
}

// The code's face is fetched only when first drawn, and a face still loading
// draws nothing: asked for with the sign-in view, it is there before a code is.
const CODE_FACE = '700 1em "Big Shoulders HV"';

export function showSignin() {
  resetSignin();
  show('signin');
  document.fonts.load(CODE_FACE).catch(() => { /* the code shows in the fallback face */ });
}

function codeClock(seconds) {
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

function startCountdown(totalS) {
  const p = signinParts();
  const started = Date.now();
  const draw = () => {
    const elapsedS = (Date.now() - started) / 1000;
    const left = Math.max(0, Math.round(totalS - elapsedS));
    const fraction = Math.max(0, 1 - elapsedS / totalS);
    p.bar.style.transform = `scaleX(${fraction})`;
    put(p.valid, left > 0 ? `Code valid for ${codeClock(left)}` : 'Code expired');
    return fraction;
  };
  clearInterval(countdownTimer);
  p.bar.style.transform = 'scaleX(1)';
  draw();
  countdownTimer = setInterval(() => {
    if (draw() <= 0) {
      clearInterval(countdownTimer);
      countdownTimer = 0;
    }
  }, SIGNIN_TICK_MS);
}

function schedulePoll(run) {
  clearTimeout(pollTimer);
  pollTimer = setTimeout(() => pollSignin(run), pollInterval * 1000);
}

async function pollSignin(run) {
  pollTimer = 0;
  let answer;
  try {
    answer = await invoke('signin_poll');
  } catch (e) {
    if (run !== signinRun) return;
    pollInterval *= 2;
    schedulePoll(run);
    return;
  }
  if (run !== signinRun) return;
  const status = answer && answer.status;
  if (status === 'approved') {
    resetSignin();
    setAccount(answer.acct, false);
    void enterLobby();
    void askMicOnce();
  } else if (status === 'pending') {
    schedulePoll(run);
  } else if (status === 'slow_down') {
    pollInterval += SIGNIN_SLOW_DOWN_S;
    schedulePoll(run);
  } else if (status === 'denied') {
    resetSignin();
    showSigninError(`Connection was denied on ${SITE}.`, 'Try again');
  } else {
    resetSignin();
    showSigninError('This code expired.', 'Get a new code');
  }
}

async function startSignin() {
  const p = signinParts();
  p.error.hidden = true;
  if (p.connect) p.connect.hidden = false;
  resetSignin();
  const run = signinRun;
  let answer;
  try {
    answer = (await invoke('signin_start')) || {};
  } catch (e) {
    if (run !== signinRun) return;
    showSigninError(signinStartFailureText(e), 'Try again');
    return;
  }
  if (run !== signinRun) return;
  p.start.hidden = true;
  p.code.hidden = false;
  put(p.userCode, answer.user_code || '----');
  if (answer.device_name) put(p.devName, answer.device_name);
  startCountdown(Number(answer.expires_in) > 0 ? Number(answer.expires_in) : SIGNIN_DEFAULT_EXPIRES_S);
  pollInterval = Number(answer.interval) > 0 ? Number(answer.interval) : SIGNIN_DEFAULT_INTERVAL_S;
  announce(`Approve the code ${answer.user_code || ''} on ${SITE}.`);
  schedulePoll(run);
}

function cancelSignin() {
  invoke('signin_cancel').catch(() => { /* the sign-in view is left anyway; the code expires by itself */ });
  resetSignin();
}

function copyUserCode() {
  const text = signinParts().userCode.textContent;
  if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(text).catch(() => { /* the code stays on screen to type */ });
}

// A failed sign-out leaves the window as it was.
export async function signOut() {
  try {
    await invoke('signout');
  } catch (e) {
    return;
  }
  clearAccountData();
  forgetSession();
  closeModal(document.getElementById('v-settings'));
  closeModal(document.getElementById('v-help'));
  showSignin();
}

export function setupSignin() {
  onClick('btn-connect', startSignin);
  onClick('btn-retry', startSignin);
  onClick('btn-open-verify', () => invoke('open_verify_url').catch(() => { /* the browser did not open; the page shows the address to type */ }));
  onClick('btn-copy-code', copyUserCode);
  onClick('btn-cancel-signin', cancelSignin);
}
