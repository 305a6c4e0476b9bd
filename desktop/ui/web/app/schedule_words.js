// @ts-check
// Words and rules for scheduled sessions: start and length words, the
// countdown, the start time sent to the service, the dialog's limits and
// when a reminder is due. Local times are the device's.
import { dayText, timeText } from './dates.js';

const SCHED_MINUTE_MS = 60000;
const SCHED_DAY_MS = 86400000;
const SCHEDULE_AHEAD_DAYS = 90;

const schedPad = (n) => String(n).padStart(2, '0');

// "22:05" as the service and the date-and-time field write it, whatever the locale.
function schedClock(d) {
  return `${schedPad(d.getHours())}:${schedPad(d.getMinutes())}`;
}

// Whole calendar days from `now` to `ms` on the device's calendar.
export function calendarDaysFrom(now, ms) {
  const a = new Date(now);
  const b = new Date(ms);
  const dayA = Date.UTC(a.getFullYear(), a.getMonth(), a.getDate());
  const dayB = Date.UTC(b.getFullYear(), b.getMonth(), b.getDate());
  return Math.round((dayB - dayA) / SCHED_DAY_MS);
}

export function fmtStart(ms, now = Date.now()) {
  const days = calendarDaysFrom(now, ms);
  if (days === 0) return `Today at ${timeText(ms)}`;
  if (days === 1) return `Tomorrow at ${timeText(ms)}`;
  return `${dayText(ms)} at ${timeText(ms)}`;
}

export function fmtDur(min) {
  const m = Math.round(Number(min) || 0);
  if (m <= 0) return '';
  const h = Math.floor(m / 60);
  const rest = m % 60;
  if (rest === 0) return `${h} h`;
  return m > 60 ? `${h} h ${rest} min` : `${m} min`;
}

export function countdown(startMs, now = Date.now()) {
  const left = Math.max(0, Math.round((startMs - now) / SCHED_MINUTE_MS));
  if (left >= 1440) return `${Math.floor(left / 1440)} d ${Math.floor((left % 1440) / 60)} h`;
  if (left >= 60) return `${Math.floor(left / 60)} h ${left % 60} min`;
  return `${left} min`;
}

// "+05:30" for a local time `offsetMin` minutes east of UTC.
function utcOffsetText(offsetMin) {
  const sign = offsetMin < 0 ? '-' : '+';
  const abs = Math.abs(offsetMin);
  return `${sign}${schedPad(Math.floor(abs / 60))}:${schedPad(abs % 60)}`;
}

// A date-and-time field's value ("2026-11-12T22:00") as a local time in ms, or null.
export function localFieldMs(value) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(String(value || ''));
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]));
  return Number.isNaN(d.getTime()) ? null : d.getTime();
}

// The field's value as the service takes it: seconds and the offset from UTC
// the device has at that moment (not today's, which differs across a
// daylight-saving change).
export function startsAtText(value) {
  const ms = localFieldMs(value);
  if (ms === null) return null;
  const d = new Date(ms);
  const date = `${d.getFullYear()}-${schedPad(d.getMonth() + 1)}-${schedPad(d.getDate())}`;
  return `${date}T${schedClock(d)}:00${utcOffsetText(-d.getTimezoneOffset())}`;
}

export function localFieldValue(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${schedPad(d.getMonth() + 1)}-${schedPad(d.getDate())}T${schedClock(d)}`;
}

// The next full hour after one hour from now.
export function defaultStartMs(now = Date.now()) {
  const d = new Date(now + 60 * SCHED_MINUTE_MS);
  d.setMinutes(0, 0, 0);
  return d.getTime() + 60 * SCHED_MINUTE_MS;
}

export function scheduleLimits(now = Date.now()) {
  return { min: localFieldValue(now), max: localFieldValue(now + SCHEDULE_AHEAD_DAYS * SCHED_DAY_MS) };
}

export function timeZoneWords() {
  let zone = '';
  try {
    zone = Intl.DateTimeFormat().resolvedOptions().timeZone || '';
  } catch (e) {
    zone = '';
  }
  return zone ? zone.replaceAll('_', ' ') : 'your time';
}

// The dialog's checks in order: {text, field} of the first that fails, or null.
export function newSessionProblem({ name, schedule, value }, now = Date.now()) {
  if (!String(name || '').trim()) return { text: 'Give the session a name.', field: 'name' };
  if (!schedule) return null;
  const ms = localFieldMs(value);
  if (ms === null) return { text: 'Pick the date and time it starts.', field: 'when' };
  if (ms - now < SCHED_MINUTE_MS) return { text: 'Pick a time in the future.', field: 'when' };
  if (ms - now > SCHEDULE_AHEAD_DAYS * SCHED_DAY_MS) {
    return { text: 'Sessions can be scheduled up to 90 days ahead.', field: 'when' };
  }
  return null;
}

export const REMIND_LEADS_MS = [10 * SCHED_MINUTE_MS, 0];
const REMIND_LATE_MS = 5 * SCHED_MINUTE_MS;

// A reminder is due once its moment passed, for five minutes (a computer
// that slept through it does not remind late).
export function reminderDue(startMs, leadMs, now = Date.now()) {
  const late = now - (startMs - leadMs);
  return late >= 0 && late < REMIND_LATE_MS;
}

function reminderKey(sid, startMs, leadMs) {
  return `hv.remind.${sid}.${startMs}.${leadMs}`;
}

// Marks the reminder as given on this computer before it shows; false when
// it was given already (or storage is out of reach, so it never repeats).
export function claimReminder(sid, startMs, leadMs) {
  const key = reminderKey(sid, startMs, leadMs);
  try {
    if (localStorage.getItem(key)) return false;
    localStorage.setItem(key, '1');
    return localStorage.getItem(key) === '1';
  } catch (e) {
    return false;
  }
}

export function reminderTitle(title, leadMs) {
  return leadMs > 0 ? `${title} starts in 10 minutes` : `${title} is starting now`;
}

// An inbox reminder {sid, title, starts_at, starts_in} as {sid, title, start, lead}, or null.
export function inboxReminder(r) {
  if (!r || typeof r.sid !== 'string' || !r.sid) return null;
  const start = Date.parse(r.starts_at);
  if (Number.isNaN(start)) return null;
  return { sid: r.sid, title: r.title || 'Your session', start, lead: Number(r.starts_in) > 90 ? 10 * SCHED_MINUTE_MS : 0 };
}
