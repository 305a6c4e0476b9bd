// @ts-check
// Every range input of the page: the fill up to the thumb (`--p`), a
// double-click back to the default, and a typed value on the number beside it.

export function fillSlider(el) {
  const min = Number(el.min || 0);
  const max = Number(el.max === '' ? 100 : el.max);
  const span = max - min || 1;
  const p = `${((Number(el.value) - min) / span) * 100}%`;
  if (el.hvFill === p) return;
  el.hvFill = p;
  el.style.setProperty('--p', p);
}

// A live list: the browser keeps it without a new search while the page is unchanged.
let pageInputs = null;

export function fillAll() {
  if (!pageInputs) pageInputs = document.getElementsByTagName('input');
  for (let i = 0; i < pageInputs.length; i++) {
    const el = pageInputs[i];
    if (el.type === 'range') fillSlider(el);
  }
}

function sliderDefault(el) {
  if (el.dataset.default !== undefined && el.dataset.default !== '') return Number(el.dataset.default);
  const min = Number(el.min || 0);
  const max = Number(el.max === '' ? 100 : el.max);
  return (min + max) / 2;
}

function setSlider(el, value) {
  el.value = String(value);
  fillSlider(el);
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
}

// The slider a `range-num` shows: named by data-for, else its neighbour.
function sliderOf(num) {
  if (num.dataset.for) return document.getElementById(num.dataset.for);
  return num.parentElement ? num.parentElement.querySelector('input[type="range"]') : null;
}

function sliderLabel(el) {
  const own = el.getAttribute('aria-label');
  if (own) return own;
  const label = el.labels && el.labels[0] ? el.labels[0].textContent.trim() : '';
  return label || 'Value';
}

// A typed value: a comma is a decimal point, other characters are dropped;
// the number is rounded half up to the step and kept in range. Null when
// the text holds no number.
function typedSliderValue(el, text) {
  const cleaned = String(text).replace(/,/g, '.').replace(/[^0-9.-]/g, '');
  if (!/\d/.test(cleaned)) return null;
  const v = Number(cleaned);
  if (!Number.isFinite(v)) return null;
  const step = Number(el.step) > 0 ? Number(el.step) : 1;
  const min = Number(el.min || 0);
  const max = Number(el.max === '' ? 100 : el.max);
  const decimals = (String(step).split('.')[1] || '').length;
  const rounded = Number((Math.floor(v / step + 0.5) * step).toFixed(decimals));
  return Math.min(max, Math.max(min, rounded));
}

let rangeEdit = null;  // {field, num, slider} of the one open field

function closeRangeEdit(commit) {
  if (!rangeEdit) return;
  const { field, num, slider } = rangeEdit;
  rangeEdit = null;
  const value = commit ? typedSliderValue(slider, field.value) : null;
  field.remove();
  num.hidden = false;
  if (value !== null) setSlider(slider, value);
  slider.focus({ preventScroll: true });
}

function openRangeEdit(num) {
  const slider = sliderOf(num);
  if (!slider || slider.disabled) return;
  closeRangeEdit(false);
  const field = document.createElement('input');
  field.className = 'range-edit field';
  field.inputMode = 'decimal';
  field.maxLength = 5;
  field.value = slider.value;
  field.setAttribute('aria-label', `${sliderLabel(slider)}, ${slider.min || 0} to ${slider.max || 100}`);
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      closeRangeEdit(true);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeRangeEdit(false);
    }
  });
  field.addEventListener('blur', () => {
    if (rangeEdit && rangeEdit.field === field) closeRangeEdit(false);
  });
  rangeEdit = { field, num, slider };
  num.hidden = true;
  num.after(field);
  field.focus({ preventScroll: true });
  field.select();
}

export function setupSliders() {
  document.addEventListener('input', (e) => {
    if (e.target instanceof HTMLInputElement && e.target.type === 'range') fillSlider(e.target);
  });
  document.addEventListener('dblclick', (e) => {
    const slider = /** @type {Element} */ (e.target).closest('input[type="range"]');
    if (slider && !slider.disabled) {
      setSlider(slider, sliderDefault(slider));
      return;
    }
    const num = /** @type {Element} */ (e.target).closest('.range-num');
    if (num) openRangeEdit(num);
  });
  fillAll();
}
