// End to end in the real shell (see harness.mjs): an invite sent from the
// invite dialog reaches the service double, and an invitation from the
// double's inbox, accepted in the lobby, joins through the relay double.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { endScripted, pressUntil, serviceSaw as saw, startScripted } from './harness.mjs';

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

// What the lobby shows, for a wait that times out.
const LOBBY_SEEN = "return {view: HVApp.view(), cards: Array.from(document.querySelectorAll('.lb-card'), (c) => c.dataset.sid)," +
  " menu: (document.querySelector('.lb-menu') || {}).outerHTML || null," +
  " invitations: Array.from(document.querySelectorAll('[data-ikey]'), (r) => r.dataset.ikey)," +
  " open: Array.from(document.querySelectorAll('dialog[open], [role=dialog]:not([hidden])'), (d) => d.id)," +
  " focus: document.activeElement && (document.activeElement.id || document.activeElement.className)}";

// The card's More button pressed until its menu opens (see pressUntil).
const openCardMenu = (more) => pressUntil(driver, more, "return document.querySelector('.lb-menu [data-inv]')",
  "return !document.querySelector('.lb-menu') && HVApp.view() === 'lobby'", 'the card menu', LOBBY_SEEN);

const invitationRow = `[data-ikey^="${INVITED}|"]`;

test('an invite sent from the dialog reaches the service', async () => {
  await driver.until(`return document.querySelector('.lb-card[data-sid="${LISTED}"] .lb-more')`, 20000, 'the listed session');
  // The inbox's invitation comes in above the cards: a click aimed at the card
  // while it comes in lands on the invitation, so the clicks wait for it.
  await driver.until(`return document.querySelector('${invitationRow}')`, 30000, 'the invitation in the lobby', LOBBY_SEEN);
  await openCardMenu(`.lb-card[data-sid="${LISTED}"] .lb-more`);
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
  // The invite can still be withdrawn: the sheet stays open with it until closed.
  await driver.until("return document.querySelector('[data-invwd=\"bo\"]')", 10000, 'Withdraw beside the sent invite');
  assert.equal(await driver.execute("return document.getElementById('dlg-invite').hidden"), false);
  await driver.click('#dlg-invite .dlg-head [data-act="inv-close"]');
  await driver.until("return document.getElementById('dlg-invite').hidden", 10000, 'the dialog closed');
});

test('an invitation from the inbox accepted in the lobby joins through the relay', async () => {
  const row = invitationRow;
  await driver.until(`return document.querySelector('${row}')`, 30000, 'the invitation in the lobby', LOBBY_SEEN);
  assert.match(await driver.execute(`return document.querySelector('${row}').textContent`), /Bo invited you to Friday jam/);
  await driver.click(`${row} [data-invans="accept"]`);
  await serviceSaw(`service <- POST /session/api/invites/${INVITED}`);
  assert.equal(await driver.until(`return HVShell.invoke("auth_status").then((a) => a.joined === "${INVITED}" && a.joined)`,
    30000, 'the join'), INVITED);
  assert.equal(await driver.until("return HVApp.view() === 'session' && HVApp.view()", 10000, 'the session view'), 'session');
});
