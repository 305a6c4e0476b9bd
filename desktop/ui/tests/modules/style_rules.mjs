// The classes the interface's style parts name in their selectors, read
// without a browser: enough of CSS for the parts we write (rules, @layer,
// @media and @supports blocks; the blocks of @keyframes and @font-face hold
// no selectors).
import fs from 'node:fs';
import path from 'node:path';

const SKIPPED_AT_RULES = /^@(keyframes|font-face|property|counter-style|page)\b/;

// The rules' selector texts of one style sheet, at-rule blocks (@layer,
// @media, @supports) opened, comments and strings gone.
export function selectorTexts(text) {
  const bare = text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'/g, '""');
  const out = [];
  const walk = (from, to) => {
    let i = from;
    while (i < to) {
      const open = bare.indexOf('{', i);
      const semi = bare.indexOf(';', i);
      if (open < 0 || open >= to) return;
      if (semi >= 0 && semi < open) { i = semi + 1; continue; }  // @layer a, b; @import
      let depth = 1;
      let close = open + 1;
      for (; close < to && depth > 0; close++) {
        if (bare[close] === '{') depth++;
        else if (bare[close] === '}') depth--;
      }
      const head = bare.slice(i, open).trim();
      if (head.startsWith('@')) {
        if (!SKIPPED_AT_RULES.test(head)) walk(open + 1, close - 1);
      } else if (head) {
        out.push(head);
      }
      i = close;
    }
  };
  walk(0, bare.length);
  return out;
}

// Splits at the commas outside parentheses.
function splitList(text) {
  const parts = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '(') depth++;
    else if (text[i] === ')') depth--;
    else if (text[i] === ',' && depth === 0) { parts.push(text.slice(start, i)); start = i + 1; }
  }
  parts.push(text.slice(start));
  return parts.map((p) => p.trim()).filter(Boolean);
}

// The compounds of one selector, left to right (combinators dropped);
// the classes inside :not(), :is() and the like count as the compound's.
function compounds(selector) {
  const out = [];
  let depth = 0;
  let current = '';
  for (const c of selector) {
    if (c === '(') depth++;
    if (c === ')') depth--;
    if (depth === 0 && /[\s>+~]/.test(c)) {
      if (current) out.push(current);
      current = '';
    } else {
      current += c;
    }
  }
  if (current) out.push(current);
  return out;
}

const classesOf = (compound) => [...compound.matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)].map((m) => m[1]);
const scopes = (compound) => /[.#]/.test(compound.replace(/:[\w-]+\([^)]*\)/g, ''));

// [{file, selector, cls, bare, with}] for every class the selectors of
// `parts` ([{file, text}]) name: `bare` when the class stands alone in a
// compound with no scope before it (the rule reaches every element of that
// class on every page), `with` the other classes of its compound.
export function classUses(parts) {
  const uses = [];
  for (const { file, text } of parts) {
    for (const list of selectorTexts(text)) {
      for (const selector of splitList(list)) {
        const chain = compounds(selector);
        chain.forEach((compound, index) => {
          const scoped = chain.slice(0, index).some(scopes);
          const own = classesOf(compound.replace(/:[\w-]+\([^)]*\)/g, ''));
          const alone = !scoped && own.length === 1 && !compound.includes('#');
          for (const cls of classesOf(compound)) {
            uses.push({ file, selector, cls, bare: alone && own[0] === cls, with: own.filter((c) => c !== cls) });
          }
        });
      }
    }
  }
  return uses;
}

// The style parts of `dir`, in name order.
export function styleParts(dir) {
  return fs.readdirSync(dir).filter((n) => n.endsWith('.css')).sort()
    .map((file) => ({ file, text: fs.readFileSync(path.join(dir, file), 'utf8') }));
}

// A class one part styles bare owns that part's meaning of it. The shared
// kit's classes are meant to be combined with others; any other part's class
// that another part puts on an element of a third owner's class (`.call-btn.x`
// where `.x` is a component elsewhere) is one name with two meanings: the
// bare rule reaches that element too. Returns "cls: owner <- file selector".
export function classClashes(uses, shared) {
  const owners = new Map();
  for (const u of uses) {
    if (!u.bare) continue;
    if (!owners.has(u.cls)) owners.set(u.cls, new Set());
    owners.get(u.cls).add(u.file);
  }
  const clashes = [];
  for (const u of uses) {
    for (const owner of owners.get(u.cls) || []) {
      if (shared(owner) || owner === u.file) continue;
      const strangers = u.with.filter((c) => owners.has(c) && !owners.get(c).has(owner));
      if (strangers.length) clashes.push(`.${u.cls}: ${owner} <- ${u.file} ${u.selector}`);
    }
  }
  return clashes;
}

// The classes and ids a page's markup and scripts give its elements: class
// and id attributes, className and id assignments, classList calls; enough
// for the pages we write.
export function pageNames(texts) {
  const classes = new Set();
  const ids = new Set();
  const words = (s) => s.split(/\s+/).filter((w) => /^-?[_a-zA-Z][\w-]*$/.test(w));
  for (const text of texts) {
    for (const m of text.matchAll(/\bclass(?:Name)?\s*[=:]\s*(["'`])([^"'`]*)\1/g)) words(m[2]).forEach((c) => classes.add(c));
    for (const m of text.matchAll(/classList\.(?:add|remove|toggle|contains|replace)\(([^)]*)\)/g)) {
      for (const s of m[1].matchAll(/(["'`])([^"'`]*)\1/g)) words(s[2]).forEach((c) => classes.add(c));
    }
    for (const m of text.matchAll(/\bid\s*[=:]\s*(["'`])([\w-]+)\1/g)) ids.add(m[2]);
  }
  return { classes, ids };
}

// Whether `selector` can match an element of a page with `names` (from
// pageNames): every class and id it names, in every compound, is one the
// page gives out. Tags, attributes and states are taken to be there.
function canMatch(selector, names) {
  const bare = selector.replace(/:(?:not)\([^)]*\)/g, '');
  for (const compound of compounds(bare)) {
    const inner = compound.replace(/:[\w-]+\(([^)]*)\)/g, (_, args) => ` ${args}`);
    if (classesOf(inner).some((c) => !names.classes.has(c))) return false;
    if ([...inner.matchAll(/#([\w-]+)/g)].some((m) => !names.ids.has(m[1]))) return false;
  }
  return true;
}

// A rule reaches a window it is not written for when its selector can match
// there: `windows` is [{name, names, own(file)}], `shared(file)` the parts
// every window takes (the kit). Returns "file selector -> window".
export function windowReach(parts, windows, shared) {
  const out = [];
  for (const { file, text } of parts) {
    if (shared(file)) continue;
    for (const list of selectorTexts(text)) {
      for (const selector of splitList(list)) {
        for (const w of windows) {
          if (!w.own(file) && canMatch(selector, w.names)) out.push(`${file} ${selector} -> ${w.name}`);
        }
      }
    }
  }
  return out;
}
