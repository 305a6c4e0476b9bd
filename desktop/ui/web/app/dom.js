// @ts-check
// Finding elements and writing to the page only where a value changed.

// The page's selectors name HTML elements (an icon's svg is reached through its holder).
/**
 * @param {string} selector
 * @param {ParentNode} [root]
 * @returns {HTMLElement | null}
 */
export function $(selector, root) {
  return /** @type {HTMLElement | null} */ ((root || document).querySelector(selector));
}

/**
 * @param {string} selector
 * @param {ParentNode} [root]
 * @returns {HTMLElement[]}
 */
export function $$(selector, root) {
  return /** @type {HTMLElement[]} */ (Array.from((root || document).querySelectorAll(selector)));
}

export function put(el, text) {
  if (!el) return;
  const t = text == null ? '' : String(text);
  if (el.textContent !== t) el.textContent = t;
}

// The markup last written is kept on the element: reading innerHTML back
// would give the browser's serialisation, which differs from ours.
export function putHTML(el, markup) {
  if (!el) return;
  const m = markup == null ? '' : String(markup);
  if (el.hvMarkup === m) return;
  el.hvMarkup = m;
  el.innerHTML = m;
}

// A null or missing value removes the attribute.
// Writes `hidden` only when it changes: an unchanged write is still a mutation.
export function setHidden(el, hidden) {
  if (!el) return;
  const v = Boolean(hidden);
  if (el.hidden !== v) el.hidden = v;
}

export function setDisabled(el, disabled) {
  if (!el) return;
  const v = Boolean(disabled);
  if (el.disabled !== v) el.disabled = v;
}

export function setClass(el, name) {
  if (el && el.className !== name) el.className = name;
}

export function attr(el, name, value) {
  if (!el) return;
  if (value == null) {
    if (el.hasAttribute(name)) el.removeAttribute(name);
    return;
  }
  const v = String(value);
  if (el.getAttribute(name) !== v) el.setAttribute(name, v);
}

// Whether two values made of plain data (as JSON gives them) are equal,
// member by member: cheaper than comparing their JSON texts, and it stops at
// the first difference.
export function sameData(a, b) {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  const list = Array.isArray(a);
  if (list !== Array.isArray(b)) return false;
  if (list) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) {
      const x = a[i];
      if (x !== b[i] && !(typeof x === 'object' && sameData(x, b[i]))) return false;
    }
    return true;
  }
  for (const k in a) {
    const x = a[k];
    const y = b[k];
    if (x !== y && !(typeof x === 'object' && sameData(x, y))) return false;
    if (y === undefined && !(k in b)) return false;
  }
  for (const k in b) if (!(k in a)) return false;
  return true;
}

// Whether a part of the page, named `slot`, was last drawn from the same
// `inputs` (plain data); keeps them for the next call. The inputs must not be
// changed afterwards.
const drawnFrom = new Map();

export function drawnFromSame(slot, inputs) {
  const had = drawnFrom.get(slot);
  drawnFrom.set(slot, inputs);
  return had !== undefined && sameData(had, inputs);
}

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function esc(value) {
  return value == null ? '' : String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// Whether an element is in the page and neither it nor a parent is hidden.
// Walked by hand: the page asks often, and reading `hidden` up the parents is
// cheaper than matching a selector on each.
export function isShown(el) {
  if (!el || !el.isConnected) return false;
  for (let e = el; e; e = e.parentElement) {
    const h = e.hidden;
    if (h || (h === undefined && e.hasAttribute('hidden'))) return false;
  }
  return true;
}

// `fn` once after the current task, however often it is asked for meanwhile
// (a render per state would queue one timer each).
const soonQueued = new Set();

export function soon(fn) {
  if (soonQueued.has(fn)) return;
  soonQueued.add(fn);
  setTimeout(() => {
    soonQueued.delete(fn);
    fn();
  }, 0);
}

// A click listener on the element of that id, when the page has it.
export function onClick(id, fn) {
  const el = document.getElementById(id);
  if (el) el.addEventListener('click', fn);
}
