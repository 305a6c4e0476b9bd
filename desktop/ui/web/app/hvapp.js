// @ts-check
// `HVApp`: what the feature scripts loaded after this one may use.

import { ak } from './account.js';
import { announce } from './announce.js';
import { setCamGate } from './cameras.js';
import { setChatFileRule } from './chat.js';
import { esc } from './dom.js';
import { errorAction } from './error_kinds.js';
import { avHtml, icon, userAv } from './icons.js';
import { invoke, listen } from './invoke.js';
import { prejoin } from './join.js';
import { reloadSessions, sessionList, signedUser } from './lobby.js';
import { closeModal, openModal } from './modals.js';
import { nice } from './nice.js';
import { setReadyRoom } from './people.js';
import { joined, lastState, leaveNow, renderState } from './state.js';
import { toast } from './toasts.js';
import { currentView, show } from './views.js';
import { MOD, elapsedSince, isMac } from './words.js';

function appApi() {
  return Object.freeze({
    invoke,
    listen,
    esc,
    nice,
    // What to do with a failed command, by the kind the core names (error_kinds.js).
    errorAction,
    toast,
    announce,
    openModal,
    closeModal,
    icon,
    state: () => lastState,
    meta: () => (joined ? { sid: joined.sid, title: joined.title } : null),
    view: () => currentView,
    show,
    sessions: () => (sessionList ? JSON.parse(JSON.stringify(sessionList)) : null),
    user: () => Object.assign({}, signedUser || {}),
    avHtml,
    userAv,
    // The Before you join join, as every Join button of the lobby.
    join: (sid, title, options) => prejoin(sid, title, options),
    reloadSessions: (quiet) => reloadSessions(quiet),
    leaveNow,
    setCamGate: (gate) => setCamGate(gate),
    setReadyRoom: (on) => setReadyRoom(on),
    setChatFileRule: (rule) => setChatFileRule(rule),
    rerender: renderState,
    elapsedSince,
    isMac,
    MOD,
    acctKey: ak,
  });
}
/** @typedef {ReturnType<typeof appApi>} AppApi */

export function publishApp() {
  window.HVApp = appApi();
}
