// @ts-check
// Rules shared by the invite dialog, the contacts dialog and the inbox:
// handles, the search text, recent people, the inbox's key lists and the
// relative-time words. No page access here.

import { dateText, timeText } from './dates.js';
import { calendarDaysFrom } from './schedule_words.js';

const HANDLE_RULE = /^[A-Za-z0-9_.-]{1,40}$/;
const RECENT_MAX = 30;
const RECENT_NAME_MAX = 80;
const MARKS_MAX = 200;
const WEEK_DAYS = 7;

export function okHandle(handle) {
  return typeof handle === 'string' && HANDLE_RULE.test(handle);
}

// What a search box holds, trimmed, without a leading "@".
export function searchText(raw) {
  return String(raw == null ? '' : raw).trim().replace(/^@/, '');
}

export function personMatches(person, q) {
  if (!q) return true;
  const want = q.toLowerCase();
  const p = person || {};
  return String(p.name || '').toLowerCase().includes(want) || String(p.handle || '').toLowerCase().includes(want);
}

// The stored recent people, cleaned: entries with a valid handle, newest first.
export function recentFrom(raw) {
  if (!Array.isArray(raw)) return [];
  const seen = new Set();
  const out = [];
  for (const e of raw) {
    if (!e || !okHandle(e.handle) || seen.has(e.handle.toLowerCase())) continue;
    seen.add(e.handle.toLowerCase());
    out.push({ uid: e.uid == null ? '' : e.uid, name: String(e.name || '').slice(0, RECENT_NAME_MAX), handle: e.handle,
      at: Number(e.at) || 0 });
  }
  return out.sort((a, b) => b.at - a.at).slice(0, RECENT_MAX);
}

// `list` with `members` remembered at `now`, the member `me` left out.
export function withRecent(list, members, me, now) {
  const own = me || {};
  const fresh = [];
  for (const m of Array.isArray(members) ? members : []) {
    if (!m || !okHandle(m.handle)) continue;
    if ((own.uid && String(m.uid) === String(own.uid)) || (own.handle && m.handle === own.handle)) continue;
    fresh.push({ uid: m.uid == null ? '' : m.uid, name: m.name, handle: m.handle, at: now });
  }
  if (!fresh.length) return recentFrom(list);
  const renewed = new Set(fresh.map((m) => m.handle.toLowerCase()));
  return recentFrom([...fresh, ...recentFrom(list).filter((e) => !renewed.has(e.handle.toLowerCase()))]);
}

// A stored key list: strings only, the last 200.
export function marksFrom(raw) {
  return Array.isArray(raw) ? raw.filter((k) => typeof k === 'string').slice(-MARKS_MAX) : [];
}

export function withMark(list, key) {
  const kept = marksFrom(list).filter((k) => k !== key);
  kept.push(key);
  return kept.slice(-MARKS_MAX);
}

export function inviteKey(inv) {
  return `${inv.sid}|${inv.at}`;
}

export function requestKey(r) {
  return `${r.user.uid}|${r.sent_at}`;
}

// The invitations worth showing: with a session, not over, not removed for good.
export function keptInvites(list, gone) {
  const removed = new Set(gone || []);
  return (Array.isArray(list) ? list : []).filter((inv) => inv && typeof inv.sid === 'string' && inv.sid &&
    !inv.ended && inv.status !== 'ended' && inv.live !== false && !removed.has(inviteKey(inv)));
}

export function keptRequests(list) {
  return (Array.isArray(list) ? list : []).filter((r) => r && r.user && typeof r.user === 'object' && okHandle(r.user.handle));
}

export function inviteStart(inv) {
  const start = Date.parse(inv && inv.starts_at);
  return Number.isNaN(start) ? null : start;
}

export function isUpcoming(inv, now) {
  const start = inviteStart(inv);
  return Boolean(inv && inv.status === 'upcoming' && start !== null && start > now);
}

// "today 14:05", "yesterday 09:30", "3 days ago" or the local date; '' when unparsable.
export function when(iso, now = Date.now()) {
  const ms = typeof iso === 'number' ? iso : Date.parse(iso);
  if (iso == null || iso === '' || Number.isNaN(ms)) return '';
  const days = -calendarDaysFrom(now, ms);
  if (days <= 0) return `today ${timeText(ms)}`;
  if (days === 1) return `yesterday ${timeText(ms)}`;
  if (days < WEEK_DAYS) return `${days} days ago`;
  return dateText(ms);
}

// The sub-line of a recent person in the invite dialog.
export function recencyWords(at, now = Date.now()) {
  if (!at) return 'From your sessions';
  const days = -calendarDaysFrom(now, at);
  if (days <= 0) return 'Last session today';
  if (days === 1) return 'Last session yesterday';
  return `Last session ${days} days ago`;
}
