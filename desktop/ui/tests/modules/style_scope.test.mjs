// One class name, one meaning: the one style sheet serves the main window
// and the helper windows, so a rule written for one page reaches every
// element of its class on the others.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { WEB } from './load.mjs';
import { classClashes, classUses, pageNames, selectorTexts, styleParts, windowReach } from './style_rules.mjs';

const KIT = (file) => /^0[0-5]\d-/.test(file);
const HELPER_PART = '100-helpers.css';
const HELPER_PAGES = ['overlay.html', 'banner.html', 'request.html', 'edge.html'];

test('the clash check finds a class that two parts give two meanings, and only that', () => {
  const cases = [
    { name: 'a helper\'s bare class as another window\'s button state',
      parts: { '100-a.css': '.req { height: 100vh; }', '060-b.css': '.call-btn { color: red; }',
        '180-c.css': '@layer app { @media (min-width: 1px) { .fbar .call-btn.req { color: blue; } } }' },
      want: ['.req: 100-a.css <- 180-c.css .fbar .call-btn.req', '.call-btn: 060-b.css <- 180-c.css .fbar .call-btn.req'] },
    { name: 'the first compound of a descendant rule is bare too',
      parts: { '100-a.css': '.req h1, .x { margin: 0; }', '060-b.css': '.btn2 { color: red; }', '180-c.css': '.btn2:not(.off).req { top: 0; }' },
      want: ['.req: 100-a.css <- 180-c.css .btn2:not(.off).req', '.btn2: 060-b.css <- 180-c.css .btn2:not(.off).req'] },
    { name: 'a scoped helper rule owns nothing',
      parts: { '100-a.css': 'body.control-request .req { height: 100vh; }', '060-b.css': '.call-btn { color: red; }',
        '180-c.css': '.fbar .call-btn.req { color: blue; }' },
      want: [] },
    { name: 'kit classes combine with any part\'s, and a part with its own',
      parts: { '050-kit.css': '.btn { color: red; } .chip.warn { color: red; }', '110-a.css': '.lb-go { top: 0; } .btn.lb-go { top: 1px; }',
        '120-b.css': '.pane { top: 0; } .pane.wide { top: 1px; } .lb-go.wide { left: 0; }' },
      want: [] },
    { name: 'strings, comments and keyframes name no classes',
      parts: { '100-a.css': '/* .req { } */ @keyframes k { from { top: 0; } } .q::after { content: ".req{"; }',
        '060-b.css': '.call-btn { color: red; }', '180-c.css': '.call-btn.req { top: 0; }' },
      want: [] },
  ];
  for (const c of cases) {
    const parts = Object.entries(c.parts).map(([file, text]) => ({ file, text }));
    assert.deepEqual(classClashes(classUses(parts), KIT).sort(), c.want.sort(), c.name);
  }
});

test('no class of the style sheet is styled by two unrelated parts', () => {
  assert.deepEqual(classClashes(classUses(styleParts(path.join(WEB, 'style'))), KIT), []);
});

test('every rule of the helper windows sits under a helper page\'s body class', () => {
  const bodies = new Set(HELPER_PAGES.flatMap((page) => {
    const body = /<body class="([^"]*)"/.exec(fs.readFileSync(path.join(WEB, page), 'utf8'));
    assert.ok(body, `${page} has no body class`);
    return body[1].split(/\s+/);
  }));
  const main = /<body(?: class="([^"]*)")?/.exec(fs.readFileSync(path.join(WEB, 'index.html'), 'utf8'));
  for (const cls of (main[1] || '').split(/\s+/).filter(Boolean)) bodies.delete(cls);
  const text = fs.readFileSync(path.join(WEB, 'style', HELPER_PART), 'utf8');
  const loose = selectorTexts(text).flatMap((list) => list.split(','))
    .map((s) => s.trim()).filter((s) => !bodies.has(/^(?:body)?\.([\w-]+)/.exec(s)?.[1]));
  assert.deepEqual(loose, []);
});

// Each window's elements, as its markup and scripts name them.
const MAIN_PAGE = ['index.html', 'app', 'opendoor', 'live.js', 'e2e.js', 'viewerchat.js', 'translate.js'];
const HELPER_WINDOWS = [['overlay.html', 'overlay.js'], ['banner.html', 'banner.js'], ['request.html', 'request.js'], ['edge.html']];
function pageTexts(entries) {
  return entries.flatMap((entry) => {
    const at = path.join(WEB, entry);
    if (!fs.statSync(at).isDirectory()) return [fs.readFileSync(at, 'utf8')];
    return fs.readdirSync(at).filter((n) => n.endsWith('.js')).map((n) => fs.readFileSync(path.join(at, n), 'utf8'));
  });
}

test('the reach check finds a rule that can match in a window it is not written for, and only that', () => {
  const page = (text) => pageNames([text]);
  const cases = [
    { name: 'a main-window class the helper page gives out too',
      parts: { '180-room.css': '.point { top: 0; } .call-btn { top: 0; }' },
      want: ['180-room.css .point -> helper'] },
    { name: 'every compound must be able to match',
      parts: { '180-room.css': '.stage .point { top: 0; } .point.pinned { top: 0; }' },
      want: [] },
    { name: 'ids count as classes do',
      parts: { '180-room.css': '#tag { top: 0; } #stage { top: 0; }' },
      want: ['180-room.css #tag -> helper'] },
    { name: 'a class named inside :is() must be there, one inside :not() need not',
      parts: { '180-room.css': ':is(.stage) .point { top: 0; } .point:not(.stage) { top: 0; }' },
      want: ['180-room.css .point:not(.stage) -> helper'] },
    { name: 'the helper part and the kit reach the helper page as they should',
      parts: { '100-helpers.css': '.point { top: 0; }', '050-kit.css': '.point { top: 0; }' },
      want: [] },
  ];
  const helper = page('<div id="tag" class="point"></div><script>el.classList.add("ring"); x.className = "glass-tag";</script>');
  assert.deepEqual([...helper.classes].sort(), ['glass-tag', 'point', 'ring']);
  for (const c of cases) {
    const parts = Object.entries(c.parts).map(([file, text]) => ({ file, text }));
    const windows = [{ name: 'helper', names: helper, own: (file) => file === HELPER_PART }];
    assert.deepEqual(windowReach(parts, windows, KIT), c.want, c.name);
  }
});

test('no rule of one window can match an element of another', () => {
  const windows = [
    { name: 'main', names: pageNames(pageTexts(MAIN_PAGE)), own: (file) => file !== HELPER_PART },
    ...HELPER_WINDOWS.map((files) => ({ name: files[0], names: pageNames(pageTexts(files)), own: (file) => file === HELPER_PART })),
  ];
  assert.deepEqual(windowReach(styleParts(path.join(WEB, 'style')), windows, KIT), []);
});
