// @ts-check
// The three views of the main window; exactly one shows.

import { drawReturnBar } from './lobby.js';
import { hidePopovers } from './popovers.js';
import { syncUpdatePlaces } from './updates.js';

const VIEWS = ['signin', 'lobby', 'session'];
export let currentView = '';

export function show(view) {
  if (VIEWS.indexOf(view) < 0) return;
  for (const v of VIEWS) {
    const el = document.getElementById(`v-${v}`);
    if (el) el.hidden = v !== view;
  }
  currentView = view;
  hidePopovers();
  syncUpdatePlaces();
  if (view === 'lobby') drawReturnBar();
  document.dispatchEvent(new CustomEvent('hv:view', { detail: view }));
}
