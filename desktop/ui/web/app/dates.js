// @ts-check
// Every date and time the pages show, in one style: the order, the month and
// weekday names and the 12- or 24-hour clock are the locale's the page runs
// in, the time zone the device's. Each takes ms since 1970 (or a Date) and
// gives '' for a time that is not one.

/** @type {Map<string, Intl.DateTimeFormat>} */
const formats = new Map();

/** @param {Intl.DateTimeFormatOptions} options */
function format(options) {
  const key = JSON.stringify(options);
  let f = formats.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(undefined, options);
    formats.set(key, f);
  }
  return f;
}

// A 24-hour clock reads "09:05", a 12-hour one "9:05 AM", as each is written.
const TWELVE_HOURS = /^h1[12]$/.test(String(format({ hour: 'numeric' }).resolvedOptions().hourCycle || ''));
const TIME = { hour: TWELVE_HOURS ? 'numeric' : '2-digit', minute: '2-digit' };
const DAY = { weekday: 'short', day: 'numeric', month: 'short' };
const DATE = { day: 'numeric', month: 'short', year: 'numeric' };

/** @param {number | Date} t @param {Intl.DateTimeFormatOptions} options */
function text(t, options) {
  const ms = t instanceof Date ? t.getTime() : Number(t);
  return Number.isFinite(ms) && t !== null ? format(options).format(ms) : '';
}

/** "18:30" or "6:30 PM". @param {number | Date} t */
export const timeText = (t) => text(t, /** @type {Intl.DateTimeFormatOptions} */ (TIME));
/** "Tue 10 Nov" or "Tue, Nov 10". @param {number | Date} t */
export const dayText = (t) => text(t, /** @type {Intl.DateTimeFormatOptions} */ (DAY));
/** "Tue 10 Nov, 18:30" or "Tue, Nov 10, 6:30 PM". @param {number | Date} t */
export const dayTimeText = (t) => text(t, /** @type {Intl.DateTimeFormatOptions} */ ({ ...DAY, ...TIME }));
/** "10 Nov 2026" or "Nov 10, 2026", for dates further off than a week. @param {number | Date} t */
export const dateText = (t) => text(t, /** @type {Intl.DateTimeFormatOptions} */ (DATE));
/** "TUE", the weekday alone. @param {number | Date} t */
export const weekdayText = (t) => text(t, { weekday: 'short' });
/** "10", the day of the month alone. @param {number | Date} t */
export const monthDayText = (t) => text(t, { day: 'numeric' });

/** ms of an ISO time text, or NaN. @param {unknown} iso */
export const isoMs = (iso) => (typeof iso === 'string' && iso ? Date.parse(iso) : NaN);
