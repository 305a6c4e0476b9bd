import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule } from './load.mjs';

const H = loadModule('hostrule-core.js');

test('the host button and asking, per role, with the owner deciding and without', () => {
  // [role, i_am_host, host_lock, host_asked] -> isMod, mustAsk, hostButton, canUndo
  const cases = [
    ['owner', false, true, false, true, false, 'host', true],
    ['cohost', false, true, false, true, false, 'host', true],
    ['musician', false, true, false, false, true, 'ask', false],
    ['musician', false, true, true, false, true, 'asked', false],
    ['musician', true, true, false, false, false, 'host', true],
    ['listener', false, true, false, false, false, 'host', true],
    ['listener', false, true, true, false, false, 'host', true],
    ['owner', false, false, false, true, false, 'host', true],
    ['musician', false, false, true, false, false, 'host', true],
    ['listener', false, false, false, false, false, 'host', true],
  ];
  for (const [role, host, lock, asked, mod, ask, button, undo] of cases) {
    const s = { my_role: role, i_am_host: host, host_lock: lock, host_asked: asked };
    const name = `${role}${host ? ' (host)' : ''}, lock ${lock}, asked ${asked}`;
    assert.equal(H.isMod(s), mod, name);
    assert.equal(H.mustAsk(s), ask, name);
    assert.equal(H.hostButton(s, false), button, name);
    assert.equal(H.hostButton(s, true), 'stop', name);
    assert.equal(H.canUndo(s), undo, name);
  }
  assert.equal(H.isMod(null), false);
  assert.equal(H.mustAsk(null), false);
  assert.equal(H.hostButton(null, false), 'host');
});

test('who may hand the host role to whom, and make a listener a musician', () => {
  const musician = { role: 'musician' };
  const listener = { role: 'listener' };
  const host = { role: 'musician', host: true };
  const self = { role: 'owner', me: true };
  // [my role, i_am_host, host_lock, peer] -> canGive, canPromote
  const cases = [
    ['owner', false, true, musician, true, false],
    ['owner', false, true, listener, false, true],
    ['owner', false, true, host, false, false],
    ['owner', false, false, self, false, false],
    ['cohost', false, true, musician, true, false],
    ['cohost', false, true, listener, false, false],
    ['musician', true, false, musician, true, false],
    ['musician', true, false, listener, false, false],
    ['musician', true, true, musician, false, false],
    ['musician', false, false, musician, false, false],
    ['listener', false, false, musician, false, false],
  ];
  for (const [role, iHost, lock, peer, give, promote] of cases) {
    const s = { my_role: role, i_am_host: iHost, host_lock: lock };
    const name = `${role}${iHost ? ' (host)' : ''}, lock ${lock}, peer ${JSON.stringify(peer)}`;
    assert.equal(H.canGive(s, peer), give, name);
    assert.equal(H.canPromote(s, peer), promote, name);
  }
  assert.equal(H.canGive(null, musician), false);
  assert.equal(H.canGive({ my_role: 'owner' }, null), false);
});

test('host requests not seen before', () => {
  const s = { host_asks: [[4, 'x', 'Ana'], [7, 'y', 'Bo'], 'junk'] };
  assert.deepEqual(H.newAsks(s, new Set([4])), [[7, 'y', 'Bo']]);
  assert.deepEqual(H.newAsks(s, new Set()), [[4, 'x', 'Ana'], [7, 'y', 'Bo']]);
  assert.deepEqual(H.newAsks({}, new Set()), []);
  assert.deepEqual(H.newAsks(null, new Set()), []);
});
