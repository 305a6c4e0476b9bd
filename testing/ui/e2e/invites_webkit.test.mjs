// End to end in the real shell (see harness.mjs): an invite sent from the
// invite dialog reaches the service double, and an invitation from the
// double's inbox, accepted in the lobby, joins through the relay double.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { endScripted, serviceSaw as saw, startScripted } from './harness.mjs';

const LISTED = 'abcdefghijklmnopqrstuv';  // the session the service double lists
const INVITED = 'invitedSession_0123456';
const INBOX = {
  invites: [{ sid: INVITED, title: 'Friday jam', role: 'musician', at: '2030-01-01T10:00:00Z', status: 'now',
    members: 2, live: true, ended: false, from: { name: 'Bo', handle: 'bo', uid: 7 }, owner: { name: 'Bo', handle: 'bo', uid: 7 } }],
  contact_requests: [],
  reminders: [],
};

const run = {};
let service;
let driver;

before(async () => {
  await startScripted(run, 'hv-invites-', '--inbox', INBOX);
  ({ service, driver } = run);
});

after(() => endScripted(run));

const serviceSaw = (what) => saw(service, what);

test('an invite sent from the dialog reaches the service', async () => {
  await driver.until(`return document.querySelector('.lb-card[data-sid="${LISTED}"] .lb-more')`, 20000, 'the listed session');
  await driver.click(`.lb-card[data-sid="${LISTED}"] .lb-more`);
  await driver.until("return document.querySelector('.lb-menu [data-inv]')", 10000, 'the card menu');
  await driver.click('.lb-menu [data-inv]');
  await driver.until("return !document.getElementById('dlg-invite').hidden", 10000, 'the invite dialog');
  await driver.execute("const q = document.getElementById('inv-q'); q.value = 'bo'; q.dispatchEvent(new Event('input'));");
  await driver.until("return document.querySelector('[data-invpick=\"bo\"]')", 20000, 'Bo in the list');
  await driver.click('[data-invpick="bo"]');
  await driver.click('#inv-go');
  assert.equal(await driver.until("const t = document.getElementById('inv-status').textContent; return t.endsWith('sent.') && t",
    20000, 'the invite sent'), '1 invite sent.');
  const line = await serviceSaw(`service <- POST /session/api/sessions/${LISTED}/invite`);
  assert.match(line, /"handle":"bo"/);
  assert.match(line, /"role":"musician"/);
  await driver.until("return document.getElementById('dlg-invite').hidden", 10000, 'the dialog closed');
});

test('an invitation from the inbox accepted in the lobby joins through the relay', async () => {
  const row = `[data-ikey^="${INVITED}|"]`;
  await driver.until(`return document.querySelector('${row}')`, 30000, 'the invitation in the lobby');
  assert.match(await driver.execute(`return document.querySelector('${row}').textContent`), /Bo invited you to Friday jam/);
  await driver.click(`${row} [data-invans="accept"]`);
  await serviceSaw(`service <- POST /session/api/invites/${INVITED}`);
  assert.equal(await driver.until(`return HVShell.invoke("auth_status").then((a) => a.joined === "${INVITED}" && a.joined)`,
    30000, 'the join'), INVITED);
  assert.equal(await driver.until("return HVApp.view() === 'session' && HVApp.view()", 10000, 'the session view'), 'session');
});
