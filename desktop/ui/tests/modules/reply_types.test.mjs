// The pages' declarations of command replies (types/replies.d.ts) against
// the program double's scripted answers, which drift_test.cc holds to the
// bridge's: a member declared but not answered, answered but not declared,
// or of another kind, fails here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const TYPES = path.resolve(HERE, '../../types');
const ANSWERS = path.resolve(HERE, '../../../../testing/ui/double/answers.json');

// interface name -> its body text, for the one-member-a-line form we write.
function interfaces(text) {
  const out = new Map();
  for (const m of text.matchAll(/^interface (\w+) \{\n([\s\S]*?)^\}/gm)) out.set(m[1], m[2]);
  return out;
}

// [{name, optional, type}] of an interface body or an inline `{ a: T; b?: U }`.
function members(body) {
  const out = [];
  let depth = 0;
  let cur = '';
  const flush = () => {
    const m = /^\s*'?([\w-]+)'?(\?)?:\s*([\s\S]+?)\s*$/.exec(cur.replace(/\/\/[^\n]*/g, ''));
    if (m) out.push({ name: m[1], optional: Boolean(m[2]), type: m[3] });
    cur = '';
  };
  for (const c of body) {
    if (c === '{' || c === '[' || c === '(') depth++;
    if (c === '}' || c === ']' || c === ')') depth--;
    if ((c === ';' || c === '\n') && depth === 0) flush();
    else cur += c;
  }
  flush();
  return out;
}

// Differences between `value` and the type text `type`, as lines.
function check(decls, type, value, at, out) {
  let t = type.trim();
  if (/ \| null$/.test(t)) {
    if (value === null) return;
    t = t.replace(/ \| null$/, '');
  }
  if (t.endsWith('[]')) {
    if (!Array.isArray(value)) return void out.push(`${at}: not a list`);
    value.forEach((v, i) => check(decls, t.slice(0, -2), v, `${at}[${i}]`, out));
    return;
  }
  if (['number', 'string', 'boolean'].includes(t)) {
    if (typeof value !== t) out.push(`${at}: ${JSON.stringify(value)} is not a ${t}`);
    return;
  }
  const body = t.startsWith('{') ? t.slice(1, -1) : decls.get(t);
  if (body === undefined) return void out.push(`${at}: no declaration of ${t}`);
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return void out.push(`${at}: not a record`);
  const declared = members(body);
  for (const m of declared) {
    if (!(m.name in value)) {
      if (!m.optional) out.push(`${at}.${m.name}: declared, not answered`);
    } else {
      check(decls, m.type, value[m.name], `${at}.${m.name}`, out);
    }
  }
  for (const k of Object.keys(value)) if (!declared.some((m) => m.name === k)) out.push(`${at}.${k}: answered, not declared`);
}

function declarations(text) {
  const decls = interfaces(text);
  const replies = new Map(members(decls.get('CommandReplies')).map((m) => [m.name, m.type]));
  return { decls, replies };
}

test('the declared replies have the members the double answers, of the same kinds', () => {
  const { decls, replies } = declarations(fs.readFileSync(path.join(TYPES, 'replies.d.ts'), 'utf8'));
  const answers = JSON.parse(fs.readFileSync(ANSWERS, 'utf8'));
  const checked = Object.keys(answers).filter((command) => replies.has(command));
  assert.ok(checked.length >= 5, `only ${checked} are both declared and scripted`);
  for (const command of checked) {
    const drift = [];
    check(decls, replies.get(command), answers[command].value, command, drift);
    assert.deepEqual(drift, [], command);
  }
});

test('the reply check finds each kind of drift', () => {
  const { decls, replies } = declarations(`interface CommandReplies {
  a: R;
  b: R | null;
}
interface R {
  n: number;
  s?: string;
  rows: { id: string; on: boolean }[];
}
`);
  const cases = [
    { name: 'as declared', value: { n: 1, s: 'x', rows: [{ id: 'i', on: true }] }, want: 0 },
    { name: 'an optional member left out', value: { n: 1, rows: [] }, want: 0 },
    { name: 'a member missing', value: { s: 'x', rows: [] }, want: 1 },
    { name: 'a member more', value: { n: 1, rows: [], extra: 0 }, want: 1 },
    { name: 'another kind', value: { n: '1', rows: [{ id: 'i', on: 1 }] }, want: 2 },
    { name: 'a row member missing and one more', value: { n: 1, rows: [{ id: 'i', off: true }] }, want: 2 },
  ];
  for (const c of cases) {
    const drift = [];
    check(decls, replies.get('a'), c.value, 'a', drift);
    assert.equal(drift.length, c.want, `${c.name}: ${drift}`);
  }
  const none = [];
  check(decls, replies.get('b'), null, 'b', none);
  assert.deepEqual(none, []);
});
