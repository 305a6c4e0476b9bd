import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { WEB, loadAppPart } from './load.mjs';

const { parseFaq, searchFaq } = await loadAppPart('app/faq.js', ['parseFaq', 'searchFaq']);
const HELP = path.resolve(WEB, '../../../help');
const titles = (topics) => topics.map((t) => ({ title: t.title, entries: t.entries.map((e) => e.title) }));

test('the readers\' shared case table, as this app reads it', () => {
  const { documents } = JSON.parse(fs.readFileSync(path.join(HELP, 'reader_cases.json'), 'utf8'));
  assert.ok(documents.length > 0);
  for (const c of documents) assert.deepEqual(titles(parseFaq(c.text)), c.app, c.name);
});

test('an entry\'s lines, blocks and tags', () => {
  const [topic] = parseFaq('# Doc\n<!-- a\n## Hidden\n### Hidden\n-->\n## Cat\n### Q\nFirst line\n  second line.  \r\n\n' +
    'More **text**.\n- item\n123. step\n7. seven\nTAGS: Sound, Cable \nAPPLIES TO: App: yes\n## Next\n### R\nx\n');
  assert.equal(topic.title, 'Cat');
  const [e] = topic.entries;
  assert.deepEqual(e.lines, ['First line', '  second line.', '', 'More **text**.', '- item', '123. step', '7. seven']);
  assert.deepEqual(e.blocks, [
    { kind: 'p', text: 'First line second line.' }, { kind: 'p', text: 'More **text**.' },
    { kind: 'bullet', text: 'item' }, { kind: 'step', text: 'step' }, { kind: 'step', text: 'seven' }]);
  assert.equal(e.tags, 'Sound, Cable');
  assert.equal(e.search, 'q first line   second line.  more **text**. - item 123. step 7. seven sound, cable');
});

test('a later applies-to line replaces an earlier one; an empty one shows the entry', () => {
  const text = '# D\n## Cat\n### A\nx\nApplies to: plugin\nApplies to: app\n### B\nx\nApplies to: app\nApplies to: plugin\n' +
    '### C\nx\nApplies to:\n';
  assert.deepEqual(titles(parseFaq(text)), [{ title: 'Cat', entries: ['A', 'C'] }]);
});

test('search: every word must occur, best first within a topic, topics in text order', () => {
  const topics = parseFaq('# D\n## One\n### Plain\nThe sound cable.\n### Sound cable\nx\n### Tagged\nx\nTags: sound\n' +
    '### Sound only\nno match for the other word\n## Two\n### Cable (sound)\ny\n### a+b [x]\nregex a+b (c)\n');
  const found = (q) => searchFaq(topics, q).map((t) => [t.title, t.entries.map((e) => e.title)]);
  assert.deepEqual(found('sound cable'), [['One', ['Sound cable', 'Plain']], ['Two', ['Cable (sound)']]]);
  assert.deepEqual(found('SOUND'), [['One', ['Sound cable', 'Sound only', 'Tagged', 'Plain']], ['Two', ['Cable (sound)']]]);
  assert.deepEqual(found('  sound   zebra '), []);
  assert.deepEqual(found('a+b (c)'), [['Two', ['a+b [x]']]], 'taken literally');
  assert.deepEqual(found('   '), []);
  assert.deepEqual(found(''), []);
});

test('the shipped help text: nine topics, the plug-in-only questions left out', () => {
  const topics = parseFaq(fs.readFileSync(path.join(HELP, 'help.md'), 'utf8'));
  assert.deepEqual(topics.map((t) => t.title), ['Getting started', 'Sessions and invites', 'Audio quality and delay',
    'DAW setup', 'Voice and screen', 'Remote control and safety', 'Troubleshooting', 'Privacy and security', 'Plans']);
  const all = topics.flatMap((t) => t.entries.map((e) => e.title));
  assert.equal(all.length, 75);
  for (const plugin of ['FL Studio: delay, fixed size buffers and PDC', 'What happens when I export or bounce my song?',
    'The plugin asks me to sign in on the website (or shows an old version)']) {
    assert.equal(all.includes(plugin), false, plugin);
  }
  assert.ok(all.includes('Where is the app after installing it?'));
});
