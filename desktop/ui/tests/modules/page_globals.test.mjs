import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadAsPage, loadModule } from './load.mjs';

// In a page there is no module system: each module publishes one global,
// the same object a module system gets.
test('each page module publishes its global when loaded by a page', () => {
  const cases = [
    ['viewmath.js', 'HVView', 'layout'],
    ['refine.js', 'HVRefine', 'create'],
    ['hostrule-core.js', 'HVHost', 'hostButton'],
    ['presence-core.js', 'HVPresence', 'PresenceCues'],
    ['translate-core.js', 'HVTranslateCore', 'visible'],
    ['opendoor-core.js', 'HVDoor', 'cardProblem'],
  ];
  for (const [file, name, member] of cases) {
    const page = loadAsPage(file);
    assert.deepEqual(Object.keys(page), [name], file);
    assert.equal(typeof page[name][member], 'function', file);
    assert.deepEqual(Object.keys(page[name]), Object.keys(loadModule(file)), file);
  }
});
