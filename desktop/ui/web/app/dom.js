// Finding elements and writing to the page only where a value changed.

function $(selector, root) {
  return (root || document).querySelector(selector);
}

function $$(selector, root) {
  return Array.from((root || document).querySelectorAll(selector));
}

function put(el, text) {
  if (!el) return;
  const t = text == null ? '' : String(text);
  if (el.textContent !== t) el.textContent = t;
}

// The markup last written is kept on the element: reading innerHTML back
// would give the browser's serialisation, which differs from ours.
function putHTML(el, markup) {
  if (!el) return;
  const m = markup == null ? '' : String(markup);
  if (el.hvMarkup === m) return;
  el.hvMarkup = m;
  el.innerHTML = m;
}

// A null or missing value removes the attribute.
// Writes `hidden` only when it changes: an unchanged write is still a mutation.
function setHidden(el, hidden) {
  if (!el) return;
  const v = Boolean(hidden);
  if (el.hidden !== v) el.hidden = v;
}

function setDisabled(el, disabled) {
  if (!el) return;
  const v = Boolean(disabled);
  if (el.disabled !== v) el.disabled = v;
}

function setClass(el, name) {
  if (el && el.className !== name) el.className = name;
}

function attr(el, name, value) {
  if (!el) return;
  if (value == null) {
    if (el.hasAttribute(name)) el.removeAttribute(name);
    return;
  }
  const v = String(value);
  if (el.getAttribute(name) !== v) el.setAttribute(name, v);
}

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function esc(value) {
  return value == null ? '' : String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// Whether an element is in the page and neither it nor a parent is hidden.
function isShown(el) {
  return Boolean(el && el.isConnected && !el.closest('[hidden]'));
}

// `fn` once after the current task, however often it is asked for meanwhile
// (a render per state would queue one timer each).
const soonQueued = new Set();

function soon(fn) {
  if (soonQueued.has(fn)) return;
  soonQueued.add(fn);
  setTimeout(() => {
    soonQueued.delete(fn);
    fn();
  }, 0);
}

// A click listener on the element of that id, when the page has it.
function onClick(id, fn) {
  const el = document.getElementById(id);
  if (el) el.addEventListener('click', fn);
}
