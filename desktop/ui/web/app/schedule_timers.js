// @ts-check
// The lobby's clocks for scheduled sessions: countdowns every 30 s (and a
// quiet reload when a start comes near, so its Join button shows on time)
// and the reminders every 20 s.

import { $$, put } from './dom.js';
import { invoke } from './invoke.js';
import { prejoin } from './join.js';
import { SOON_MS, lobbySessions, lobbyShows, lobbyUpcoming, reloadSessions, schedOf } from './lobby.js';
import {
  REMIND_LEADS_MS, claimReminder, countdown, inboxReminder, reminderDue, reminderTitle,
} from './schedule_words.js';
import { toast } from './toasts.js';

const COUNTDOWN_EVERY_MS = 30000;
const REMIND_EVERY_MS = 20000;
const REMINDER_TOAST_MS = 60000;

export function refreshCountdowns() {
  const now = Date.now();
  for (const el of $$('.lb-countdown[data-start]')) put(el, countdown(Number(el.dataset.start), now));
}

function remind(sid, title, start, lead) {
  if (!reminderDue(start, lead) || !claimReminder(sid, start, lead)) return;
  const text = reminderTitle(title, lead);
  toast('info', text, '', { act: 'Join', ms: REMINDER_TOAST_MS, fn: () => prejoin(sid, title) });
  invoke('notify_user', { title: text, body: 'Open Halvern Session to join.' }).catch(() => { /* no desktop notification here; the page shows its own badge */ });
}

function remindUpcoming() {
  for (const s of lobbyUpcoming) {
    const sc = schedOf(s);
    if (!sc) continue;
    for (const lead of REMIND_LEADS_MS) remind(s.sid, s.title || 'Your session', sc.start, lead);
  }
}

// The inbox's reminders share the keys, so none shows twice.
export function remindFromInbox(list) {
  for (const raw of Array.isArray(list) ? list : []) {
    const r = inboxReminder(raw);
    if (r) remind(r.sid, r.title, r.start, r.lead);
  }
}

export function setupScheduleTimers() {
  setInterval(() => {
    refreshCountdowns();
    if (!lobbyShows()) return;
    const now = Date.now();
    if (lobbySessions.some((s) => { const sc = schedOf(s); return sc && sc.start - now <= SOON_MS; })) void reloadSessions(true);
  }, COUNTDOWN_EVERY_MS);
  setInterval(remindUpcoming, REMIND_EVERY_MS);
}
