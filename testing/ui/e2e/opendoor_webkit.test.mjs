// End to end in the real shell (see harness.mjs): with the service double's
// Open Door routes scripted for the run (hv-dev-service --door), a door
// opened in the page gets the scripted knock, accepting it joins the answered
// session through the real program and the relay double, and leaving the
// room opens the session's receipt from the double.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { DOOR, KNOCK, ROOM } from './door_script.mjs';
import { endScripted, serviceSaw, startScripted } from './harness.mjs';

const run = {};
let service;
let driver;

before(async () => {
  await startScripted(run, 'hv-door-', '--door', DOOR);
  ({ service, driver } = run);
});

after(() => endScripted(run));

// A script giving `pick` of the element's text `t` (spaces folded; '' without the element).
const textOf = (selector, pick = 't') => `const e = document.querySelector('${selector}'); ` +
  `const t = e ? e.textContent.replace(/\\s+/g, ' ').trim() : ''; return ${pick};`;
// The Open Door requests the double printed, in order, without their bodies.
const doorRequests = () => service.output().split('\n').filter((l) => l.startsWith('service <- '))
  .map((l) => l.split(' ').slice(2, 4).join(' '));

test('a knock at a door opened in the page is accepted, joins the room through the relay, and leaving opens the receipt', async () => {
  await driver.until("return document.getElementById('od-nav')", 20000, 'the Open Door item');
  await driver.click('#od-nav');
  await driver.until("return document.querySelector('[data-od=\"f-seek\"][data-v=\"vocalist\"]')", 20000, 'the card form');
  await driver.click('[data-od="f-seek"][data-v="vocalist"]');
  await driver.click('[data-od="f-open"]');
  const opened = await serviceSaw(service, 'service <- PUT /session/api/door ');
  assert.equal(JSON.parse(opened.split(' ').slice(4).join(' ')).my_role, 'producer');
  assert.match(await driver.until(textOf('#od-body h2', "t.startsWith('Your door is open') && t"), 20000, 'my open door'),
    /^Your door is open 2 h 59 min left$/);

  // The knock comes with the knocks poll of the open door.
  await driver.until("const k = document.getElementById('od-knock'); return k && !k.hidden", 30000, 'the knock dialog');
  assert.equal(await driver.execute(textOf('.od-knock-who b')), 'Bo Diddley');
  assert.match(await driver.execute(textOf('.od-knock-left')), /^[45]:\d\d to answer$/);
  await serviceSaw(service, 'service <- GET /session/api/door/knocks');
  await driver.click('[data-knock="accept"]');
  await serviceSaw(service, `service <- POST /session/api/door/knocks/${KNOCK}/accept`);

  // The answered session is joined through the program and the relay double.
  await serviceSaw(service, `service <- POST /session/api/sessions/${ROOM}/token`);
  assert.equal(await driver.until("return document.getElementById('s-live-w').textContent === 'Live' && 'Live'", 30000,
    'the live chip'), 'Live');
  assert.equal((await driver.execute('return HVShell.invoke("auth_status")')).joined, ROOM);
  assert.equal(await driver.until("const v = document.getElementById('v-session'); " +
    "return v.classList.contains('od-room') && v.classList.contains('od-stranger')", 20000, 'the Open Door room marks'), true);
  const facts = await driver.execute('return HVShell.invoke("door_room")');
  assert.equal(facts.open_door, true);
  assert.equal(facts.stranger, true);

  await driver.click('#v-session [data-act="leave"]');
  assert.equal(await driver.until(textOf('.od-rc-no'), 20000, 'the receipt'), 'No. 1042');
  assert.equal(await driver.execute(textOf('.od-rc-state')), 'Waiting for both of you to accept this version');
  assert.equal((await driver.execute('return HVShell.invoke("auth_status")')).joined, null);

  // The room's whole log went out, "disconnected" last, before leaving; the receipt after.
  const events = await serviceSaw(service, `service <- POST /session/api/door/sessions/${ROOM}/events`);
  const kinds = JSON.parse(events.split(' ').slice(4).join(' ')).events.map((e) => e.kind);
  assert.equal(kinds[0], 'connected');
  assert.equal(kinds.at(-1), 'disconnected');
  await serviceSaw(service, `service <- GET /session/api/sessions/${ROOM}/receipt`);
  const order = doorRequests().filter((r) => r.includes(`/door/sessions/${ROOM}/`) || r.endsWith(`/${ROOM}/receipt`));
  assert.deepEqual(order, [`POST /session/api/door/sessions/${ROOM}/events`, `POST /session/api/door/sessions/${ROOM}/leave`,
    `GET /session/api/sessions/${ROOM}/receipt`], service.output());
});
