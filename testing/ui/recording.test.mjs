// Local recording in Chromium against the program double: the REC chip and
// the More menu's item for each state, who is told when, the Record dialog
// and its start, the clock from rec_status, and the saved-files toasts of
// rec_stop and "rec-saved".
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { advance, pageSuite, openApp, settle, text, visible } from './lib/app_page.mjs';
import { expectScreen } from './lib/screens.mjs';

const suite = pageSuite();

const IN_SESSION = { value: { signed_in: true, acct: 'ab', joined: 'abcdefghijklmnopqrstuv', title: 'Band' } };
const PEERS = [{ peer: 1, uid: 'u1', name: 'Me', ver: '0.2.0' }, { peer: 2, uid: 'u2', name: 'Ana', ver: '0.2.0' },
  { peer: 3, uid: 'u3', name: 'Boris', ver: '0.1.99' }];
const base = { status: 'Live', me: 1, my_role: 'owner', i_am_host: false, my_rec: false, rec_note: '', recording: [], peers: PEERS };

async function room(answers = {}) {
  return openApp(suite.server, suite.context, { answers: { auth_status: IN_SESSION, rec_open_folder: { value: null }, ...answers } });
}

async function push(page, double, over = {}) {
  await double.emit('state', { ...base, ...over });
  await advance(page, 20);
}

const chip = (page) => page.$eval('#rec-chip', (c) => (c.closest('[hidden]') ? null : [c.textContent, c.title, c.getAttribute('role')]));
const item = (page) => page.$eval('#more-menu [data-act="rec"]', (i) => [i.textContent, i.getAttribute('aria-disabled'), i.title]);
const toasts = (page) => page.$$eval('.toast', (list) => list.map((t) => [t.querySelector('.title').textContent,
  (t.querySelector('.body') || {}).textContent || '', t.className.replace('toast toast-', '').replace(' toast-wide', ''),
  (t.querySelector('.toast-actions button') || {}).textContent || '']));
const regions = async (page) => {
  await page.clock.runFor(60);
  return [await text(page, '#sr-polite'), await text(page, '#sr-alert')];
};

test('the chip and the menu item for each state', async () => {
  const { page, double } = await room();
  const cases = [
    ['nobody records', {}, null, ['Record this session', null, '']],
    ['one other', { recording: [[2, 'u2', 'Ana']] }, ['REC - Ana records', 'Ana is recording this session on their computer.', null],
      ['Record this session', null, '']],
    ['two others, I may not record', { my_role: 'musician', recording: [[2, 'u2', 'Ana'], [3, 'u3', 'Boris']] },
      ['REC - 2 people record', 'Ana, Boris are recording this session on their computer.', null],
      ['Record this session', 'true', 'Only the owner, co-hosts and the host can record.']],
    ['the host may record', { my_role: 'musician', i_am_host: true }, null, ['Record this session', null, '']],
    ['a co-host may record', { my_role: 'cohost' }, null, ['Record this session', null, '']],
    ['I record', { my_rec: true, recording: [[1, 'u1', 'Me']] },
      ['REC 0:00', 'You are recording this session on your computer. Click to stop.', 'button'], ['Stop recording', null, '']],
  ];
  for (const [name, over, wantChip, wantItem] of cases) {
    await push(page, double, over);
    assert.deepEqual(await chip(page), wantChip, name);
    assert.deepEqual(await item(page), wantItem, name);
  }
});

test('who is told: the others at the first state in one toast, then each who starts, and a stop', async () => {
  const { page, double } = await room();
  await push(page, double, { recording: [[2, 'u2', 'Ana'], [3, 'u3', 'Boris']] });
  assert.deepEqual(await toasts(page), [['Ana, Boris are recording this session', 'On their computer. You see REC at the top while it runs.', 'warn', '']]);
  await push(page, double, { recording: [[2, 'u2', 'Ana'], [3, 'u3', 'Boris']] });
  assert.equal((await toasts(page)).length, 1, 'nothing new, nothing told');
  await push(page, double, { recording: [[3, 'u3', 'Boris']] });
  assert.deepEqual(await regions(page), ['Recording stopped', '']);
  await push(page, double, { recording: [[3, 'u3', 'Boris'], [2, 'u2', 'Ana']] });
  assert.deepEqual((await toasts(page)).at(-1), ['Ana started recording', 'This session is being recorded on their computer.', 'warn', '']);
  assert.equal((await regions(page))[1], 'Ana started recording this session');
  await advance(page, 12000);
  assert.deepEqual(await toasts(page), [], 'each goes after 12 s');
});

test('starting: who may, members on older programs, and the dialog', async () => {
  const { page, double } = await room();
  await push(page, double, { my_role: 'musician' });
  await page.evaluate(() => document.querySelector('#more-menu [data-act="rec"]').click());
  assert.deepEqual((await toasts(page)).at(-1), ['Recording is for the owner, co-hosts and the host',
    'Ask one of them to record, or to make you host.', 'info', '']);

  const older = [
    ['one older', [...PEERS, { peer: 4, name: 'Chen', ver: '0.1.98' }], "Chen's app is older - ask them to update for recording",
      'Recording needs Halvern Session 0.1.99 or newer for everyone in the session, so they can see it is on.'],
    ['no version counts as old', [...PEERS, { peer: 5, name: 'Dara' }, { peer: 4, name: 'Chen', ver: '0.1.2' }, { peer: 6, name: 'Emil', ver: '0.0.9' }],
      "Dara's app is older - ask them to update for recording",
      'Recording needs Halvern Session 0.1.99 or newer for everyone in the session, so they can see it is on. 2 more need it too.'],
  ];
  for (const [name, peers, title, body] of older) {
    await push(page, double, { peers });
    await page.evaluate(() => document.querySelector('#more-menu [data-act="rec"]').click());
    assert.deepEqual((await toasts(page)).at(-1), [title, body, 'warn', ''], name);
    assert.equal(await visible(page, '#dlg-rec'), false, name);
  }

  await push(page, double, {});
  await page.click('#btn-more');
  await page.click('#more-menu [data-act="rec"]');
  await page.clock.runFor(1);
  assert.equal(await visible(page, '#dlg-rec'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'rec-go');
  assert.deepEqual(await page.$$eval('#dlg-rec input', (l) => l.map((b) => b.checked)), [true, false, false]);
  await expectScreen('rec-dialog', await page.locator('#dlg-rec .dialog').screenshot({ animations: 'disabled' }));
  await page.keyboard.press('Escape');
  assert.equal(await visible(page, '#dlg-rec'), false);
});

test('Start recording: nothing ticked, only reels, a refusal, and the choices kept', async () => {
  let answer = { error: 'The server did not confirm that everyone was told, so nothing was recorded. The session server may need an update (media6).' };
  const { page, double } = await room({ rec_start: () => answer });
  await push(page, double, {});
  const open = async () => {
    await page.evaluate(() => document.querySelector('#more-menu [data-act="rec"]').click());
    await page.clock.runFor(1);
  };
  await open();
  await page.click('#rec-picture');
  await page.click('#rec-go');
  assert.equal(await text(page, '#rec-error'), 'Pick at least one thing to record.');
  assert.equal(double.callsOf('rec_start').length, 0);

  await page.click('#rec-reels');
  await page.click('#rec-go');
  await settle(page);
  assert.deepEqual(double.callsOf('rec_start').map((c) => c.args), [{ picture: false, stems: false, reels: true, stamp: '2026-03-02 10-00' }]);
  assert.equal(await text(page, '#rec-error'), answer.error);
  assert.equal(await page.$eval('#rec-go', (b) => b.disabled), false);
  await push(page, double, { rec_note: 'The relay refused the announcement.' });
  assert.equal(await text(page, '#rec-error'), 'The relay refused the announcement.', 'a note shows while the dialog is open');

  answer = { value: { dir: '/home/me/Music/Halvern Session/Band 2026-03-02 10-00', reels_dir: '/home/me/Videos/Halvern Session' } };
  await page.click('#rec-stems');
  await page.focus('#rec-go');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.equal(await visible(page, '#dlg-rec'), false);
  assert.equal((await regions(page))[1], 'Recording. Everyone sees REC.');
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('hv.rec.stems'), localStorage.getItem('hv.rec.reels')]), ['1', '1']);
  await push(page, double, { my_rec: false });
  await open();
  assert.deepEqual(await page.$$eval('#dlg-rec input', (l) => l.map((b) => b.checked)), [true, true, true], 'the last choices come back');
});

test('the clock from rec_status, paused while reconnecting; a recorder error stops the recording', async () => {
  let status = { value: { on: true, secs: 65, paused: false, error: '' } };
  const { page, double } = await room({ rec_status: () => status,
    rec_stop: { value: { dir: '/rec/Band', files: ['/rec/Band/Band.mov', '/rec/Band/Band - mic.wav'], error: '' } } });
  await push(page, double, { my_rec: true, recording: [[1, 'u1', 'Me']] });
  assert.equal(double.callsOf('rec_status').length, 0);
  await advance(page, 1000);
  assert.equal(double.callsOf('rec_status').length, 1);
  await push(page, double, { my_rec: true, recording: [[1, 'u1', 'Me']] });
  assert.equal((await chip(page))[0], 'REC 1:05');
  status = { value: { on: true, secs: 3723, paused: true, error: '' } };
  await advance(page, 1000);
  assert.equal((await chip(page))[0], 'REC 62:03 - paused, reconnecting');
  await expectScreen('rec-chip', await page.locator('#rec-chip').screenshot({ animations: 'disabled' }));

  status = { value: { on: true, secs: 70, paused: false, error: 'The disk is full.' } };
  await advance(page, 1000);
  assert.equal(double.callsOf('rec_stop').length, 1);
  assert.deepEqual((await toasts(page)).slice(0, 2), [['Recording stopped', 'The disk is full.', 'bad', ''],
    ['Recording saved', '2 files in Music > Halvern Session.', 'info', 'Show in folder']]);
  const polls = double.callsOf('rec_status').length;
  await advance(page, 3000);
  assert.equal(double.callsOf('rec_status').length, polls, 'no more polls once stopped');
});

test('stopping from the chip, and the saved toasts of rec_stop and "rec-saved"', async () => {
  const reelsSaved = { dir: '/rec/Band', files: ['/rec/Band/Band.mov', '/home/me/Videos/Halvern Session/Band - reels.mov'], error: '' };
  const { page, double } = await room({ rec_status: { value: { on: true, secs: 3, paused: false } }, rec_stop: { value: reelsSaved } });
  await push(page, double, { my_rec: true, recording: [[1, 'u1', 'Me']] });
  await page.focus('#rec-chip');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual(await toasts(page), [
    ['Recording saved', '1 file in Music > Halvern Session, the reels video in Videos > Halvern Session.', 'info', 'Show in folder'],
    ['Reels video saved', 'Vertical 9:16, ready to post.', 'info', 'Show in folder'],
  ]);
  await page.locator('.toast').nth(1).locator('.toast-actions button').click();
  await page.click('.toast .toast-actions button');
  await settle(page);
  assert.deepEqual(double.callsOf('rec_open_folder').map((c) => c.args.path), ['/home/me/Videos/Halvern Session', '/rec/Band']);
  await advance(page, 15000);
  assert.deepEqual(await toasts(page), []);

  const cases = [
    ['left by itself with an error', { dir: '/rec/B', files: ['/rec/B/B.mov'], error: 'The camera track was cut short.', why: 'ended' }, [
      ['Recording stopped', 'The camera track was cut short.', 'bad', ''],
      ['Recording saved', '1 file in Music > Halvern Session.', 'info', 'Show in folder']]],
    ['nothing written', { dir: '/rec/C', files: [], error: '', why: 'left' }, [['Recording saved', '0 files in Music > Halvern Session.', 'info', 'Show in folder']]],
  ];
  for (const [name, payload, want] of cases) {
    await double.emit('rec-saved', payload);
    assert.deepEqual(await toasts(page), want, name);
    await page.$$eval('.toast', (l) => l.forEach((t) => t.remove()));
  }

  double.answer('rec_stop', { error: 'Not recording' });
  await page.click('#rec-chip');
  await settle(page);
  assert.deepEqual(await toasts(page), [['Could not finish the recording', 'Not recording', 'bad', '']]);
  await push(page, double, { my_rec: false, recording: [] });
  assert.equal(await chip(page), null);
});
