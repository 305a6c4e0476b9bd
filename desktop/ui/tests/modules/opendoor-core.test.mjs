import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SITE, loadModule } from './load.mjs';

const D = loadModule('opendoor-core.js');

const PROFILE = {
  eligibility: { ok: true, needs: [] },
  rules: { accepted: true, version: 3, url: 'https://halvern.test/rules/v3' },
  adult_required: true, adult: true,
  languages: ['en', 'de'],
  roles: [{ slug: 'producer', name: 'Producer' }, { slug: 'singer', name: 'Singer' }],
  daws: ['ableton', 'reaper'],
  genres: [{ slug: 'house' }, { slug: 'techno' }, { slug: 'dub' }, { slug: 'jazz' }],
};
const profile = (over) => Object.assign({}, PROFILE, over);
const elig = (e) => ({ eligibility: Object.assign({ ok: false, needs: [] }, e) });

test('the entrance: what is asked, what is missing, and whether Continue can go', () => {
  const cases = [
    ['all fine', profile(), { ok: true, askAdult: false, askRules: false, missing: [] }],
    ['adult not yet said', profile({ adult: false }), { ok: false, askAdult: true }],
    ['adults not required', profile({ adult_required: false, adult: false }), { ok: true, askAdult: false }],
    ['service asks for age', profile(elig({ needs: ['adult'] })), { askAdult: true, ok: false }],
    ['rules not accepted', profile({ rules: { accepted: false, version: 4 } }),
      { askRules: true, rulesVersion: 4, rulesUrl: `https://${SITE.domain}/session/open-door/rules/` }],
    ['rules changed', profile(elig({ needs: ['rules'] })), { askRules: true, rulesUrl: 'https://halvern.test/rules/v3' }],
    ['no languages', profile({ languages: [] }), { missing: ['languages'], ok: false }],
    ['roles needed', profile(elig({ needs: ['roles'] })), { missing: ['roles'] }],
    ['paused', profile(elig({ paused: true, paused_until: '2027-01-01T00:00:00Z' })),
      { paused: true, pausedUntil: '2027-01-01T00:00:00Z', ok: false }],
    ['new account', profile(elig({ needs: ['account_age'], available_from: '2027-01-08' })),
      { waiting: true, waitUntil: '2027-01-08' }],
    ['not ok by the service', profile(elig({})), { ok: false, askAdult: false, missing: [] }],
  ];
  for (const [name, p, want] of cases) {
    const got = D.entrance(p);
    for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, `${name}: ${k}`);
  }
  assert.equal(D.entrance(null).ok, false);
});

test('the entrance hint and Continue', () => {
  const ask = D.entrance(profile({ adult: false, rules: { accepted: false } }));
  const cases = [
    ['paused', D.entrance(profile(elig({ paused: true }))), {}, [],
      'Open Door is paused for your account while a moderator looks at reports.', false],
    ['no roles', D.entrance(profile({ roles: [] })), {}, ['en'], `Add at least one role in Studio > Profile on ${SITE.domain}.`, false],
    ['no languages chosen', D.entrance(profile({ languages: [] })), {}, [], 'Pick at least one language you can talk in.', false],
    ['a language chosen', D.entrance(profile({ languages: [] })), {}, ['en'], '', true],
    ['both unticked', ask, {}, [], 'Tick the age statement and the rules box to continue.', false],
    ['age ticked', ask, { adult: true }, [], 'Tick the rules box to continue.', false],
    ['rules ticked', ask, { rules: true }, [], 'Tick the age statement to continue.', false],
    ['both ticked', ask, { adult: true, rules: true }, [], '', true],
    ['waiting for the account age', D.entrance(profile(elig({ needs: ['account_age'] }))), {}, [], '', false],
  ];
  for (const [name, ent, ticks, chosen, hint, can] of cases) {
    assert.equal(D.enterHint(ent, ticks, chosen), hint, name);
    assert.equal(D.canContinue(ent, ticks, chosen), can, name);
  }
});

test('the form starts from my open door or from the profile', () => {
  const door = { my_role: 'singer', seeking: ['producer'], mode: 'feedback', genres: ['dub'],
    locks: { languages: true, daws: false, genres: true }, languages: ['de'], daws: ['reaper'], bpm: 98, key: 'Am', note: 'hi' };
  assert.deepEqual(D.defaultForm(PROFILE, door, 120), {
    my_role: 'singer', seeking: ['producer'], mode: 'mix', genres: ['dub'], onlyGenres: true, languages: ['de'],
    anyLanguage: false, daws: ['reaper'], sameDaw: false, bpm: '98', key: 'Am', note: 'hi', hours: '3' });
  assert.deepEqual(D.defaultForm(PROFILE, null, 123.6), {
    my_role: 'producer', seeking: [], mode: 'write', genres: ['house', 'techno', 'dub'], onlyGenres: false,
    languages: ['en', 'de'], anyLanguage: true, daws: ['ableton', 'reaper'], sameDaw: false, bpm: '124', key: '',
    note: '', hours: '3' });
  assert.equal(D.defaultForm(PROFILE, null, 0).bpm, '');
});

test('a stored card is laid over the form only where it still fits', () => {
  const form = D.defaultForm(PROFILE, null, 0);
  const cases = [
    ['a role still mine', { my_role: 'singer' }, { my_role: 'singer' }],
    ['a role no longer mine', { my_role: 'drummer' }, { my_role: 'producer' }],
    ['lists cut to three', { seeking: ['a', 'b', 'c', 'd'], genres: ['w', 'x', 'y', 'z'] },
      { seeking: ['a', 'b', 'c'], genres: ['w', 'x', 'y'] }],
    ['an old mode name', { mode: 'feedback' }, { mode: 'mix' }],
    ['an unknown mode', { mode: 'karaoke' }, { mode: 'write' }],
    ['languages still spoken', { languages: ['de', 'fr'] }, { languages: ['de'] }],
    ['no language left keeps the profile\'s', { languages: ['fr'] }, { languages: ['en', 'de'] }],
    ['DAWs may all go', { daws: ['logic'] }, { daws: [] }],
    ['booleans only as booleans', { anyLanguage: false, sameDaw: 'yes', onlyGenres: true },
      { anyLanguage: false, sameDaw: false, onlyGenres: true }],
    ['texts only as texts, cut to 80', { bpm: 120, key: 'C#', note: 'n'.repeat(90), hours: '6' },
      { bpm: '', key: 'C#', note: 'n'.repeat(80), hours: '6' }],
  ];
  for (const [name, stored, want] of cases) {
    const got = D.formRestore(form, stored, PROFILE);
    for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, `${name}: ${k}`);
  }
  assert.deepEqual(D.formRestore(form, null, PROFILE), form);
  assert.deepEqual(D.formRestore(form, 'junk', PROFILE), form);
});

test('card problems, first match wins', () => {
  const ok = { my_role: 'producer', seeking: ['singer'], bpm: '', note: '' };
  const card = (over) => Object.assign({}, ok, over);
  const CONTACT = 'No links, emails, handles or phone numbers in the note.';
  const BPM = 'BPM must be between 40 and 300.';
  const cases = [
    ['no role, bad bpm', card({ my_role: '', bpm: '10' }), 'Pick who you are.'],
    ['no seeking', card({ seeking: [] }), 'Pick who you are looking for (up to 3).'],
    ['four roles', card({ seeking: ['a', 'b', 'c', 'd'] }), 'Up to 3 roles.'],
    ['BPM 39', card({ bpm: '39' }), BPM],
    ['BPM 40', card({ bpm: '40' }), ''],
    ['BPM 300', card({ bpm: '300' }), ''],
    ['BPM 301', card({ bpm: '301' }), BPM],
    ['BPM not a number', card({ bpm: '1x' }), BPM],
    ['81 characters', card({ note: 'x'.repeat(81) }), 'The note can be up to 80 characters.'],
    ['80 characters', card({ note: 'x'.repeat(80) }), ''],
    ['80 emoji are 80 characters', card({ note: '🎸'.repeat(80) }), ''],
    ['a web address', card({ note: 'see https://x.example/me' }), CONTACT],
    ['a scheme in capitals', card({ note: 'HTTP:stuff' }), CONTACT],
    ['www', card({ note: 'find me at www.mysite' }), CONTACT],
    ['.com at a word end', card({ note: 'mysite.com tonight' }), CONTACT],
    ['.com inside a word', card({ note: 'a .community jam' }), ''],
    ['an at-sign before a word', card({ note: 'ping @djmoon' }), CONTACT],
    ['a lone at-sign', card({ note: 'meet @ 9' }), ''],
    ['an e-mail', card({ note: 'mail dj.moon@mail.de' }), CONTACT],
    ['a phone number with country code, brackets and hyphens', card({ note: 'call +44 (20) 7946-0958' }), CONTACT],
    ['a 2-digit number', card({ note: 'two takes, 90 bpm, 16 bars' }), ''],
    ['a time and a metre', card({ note: 'from 21:30 in 7/8' }), ''],
  ];
  for (const [name, form, want] of cases) assert.equal(D.cardProblem(form), want, name);
});

test('the bpm fields keep the first three digits', () => {
  for (const [typed, kept] of [['a1b2c3d4', '123'], ['120', '120'], ['1 2 0 bpm', '120'], ['bpm', ''], [null, '']]) {
    assert.equal(D.bpmDigits(typed), kept, String(typed));
  }
});

test('the card body', () => {
  const form = { my_role: 'producer', seeking: ['a', 'b', 'c', 'd'], mode: 'feedback', genres: ['g1', 'g2', 'g3', 'g4'],
    onlyGenres: true, languages: ['en', 'de', 'fr', 'es', 'it', 'pt'], anyLanguage: false, daws: [], sameDaw: true,
    bpm: '120.6', key: 'Am', note: '  hi\u0007 there\n ', hours: '6', utc_offset: 60 };
  assert.deepEqual(D.cardBody(form), {
    my_role: 'producer', seeking: ['a', 'b', 'c'], mode: 'mix', locks: { languages: true, daws: false, genres: true },
    languages: ['en', 'de', 'fr', 'es', 'it'], daws: [], genres: ['g1', 'g2', 'g3'], bpm: 121, key: 'Am',
    note: 'hi there', hours: 6, utc_offset: 60 });
  const bare = D.cardBody({ my_role: 'r', seeking: ['s'], mode: 'karaoke', languages: [], anyLanguage: true, daws: ['x'],
    sameDaw: true, genres: [], onlyGenres: true, bpm: '', key: '', note: ' \u0001 ', hours: 'soon', utc_offset: -300 });
  assert.deepEqual(bare, { my_role: 'r', seeking: ['s'], mode: 'write', locks: { languages: false, daws: true, genres: false },
    daws: ['x'], genres: [], hours: 3, utc_offset: -300 });
  for (const [hours, want] of [['0', 1], ['9', 8], ['', 3], ['2', 2]]) {
    assert.equal(D.cardBody(Object.assign({}, form, { hours })).hours, want, `hours ${hours}`);
  }
  assert.equal(D.cardBody(Object.assign({}, form, { note: 'é'.repeat(85) })).note, 'é'.repeat(80));
});

test('the doors query', () => {
  const full = { seeking: Array.from({ length: 12 }, (_, i) => `r${i}`), anyLanguage: false, sameDaw: true,
    genres: ['a', 'b', 'c', 'd'], onlyGenres: true, mode: 'jam', bpm: '99.5' };
  assert.deepEqual(D.doorsQuery(full, 'producer', 120), {
    role: 'producer', seeking: full.seeking.slice(0, 10), lock_languages: 1, lock_daws: true, genres: ['a', 'b', 'c'],
    lock_genres: true, mode: 'jam', bpm: 100, utc_offset: 120, per: 50 });
  assert.deepEqual(D.doorsQuery({ seeking: [], anyLanguage: true, sameDaw: false, genres: [], onlyGenres: false, mode: '',
    bpm: '' }, '', 0), { utc_offset: 0, per: 50 });
  const cases = [['feedback', 'mix'], ['karaoke', undefined]];
  for (const [mode, want] of cases) assert.equal(D.doorsQuery({ mode }, 'x', 0).mode, want, mode);
  for (const [bpm, want] of [['39', undefined], ['40', 40], ['300', 300], ['301', undefined], ['abc', undefined]]) {
    assert.equal(D.doorsQuery({ bpm }, 'x', 0).bpm, want, `bpm ${bpm}`);
  }
});

test('which tiers show', () => {
  const cases = [
    ['only an any-DAW door shows at once with the tiers before it', { any_daw: 2 }, 0, ['exact', 'wider_genres', 'any_daw']],
    ['an exact door: the rest waits', { exact: 1, any_genre: 3 }, 0, ['exact']],
    ['revealed at 30 s', { exact: 1, any_genre: 3 }, 30, ['exact', 'wider_genres']],
    ['29 s is not 30', { exact: 1 }, 29.9, ['exact']],
    ['revealed but empty, a wider one has doors', { any_language: 1 }, 60,
      ['exact', 'wider_genres', 'any_daw', 'any_genre', 'any_language']],
    ['no doors at all', {}, 60, ['exact', 'wider_genres', 'any_daw']],
    ['everything after two minutes', { exact: 1 }, 120, D.TIERS.map((t) => t.id)],
  ];
  for (const [name, counts, secs, want] of cases) assert.deepEqual(D.shownTiers(counts, secs), want, name);
  assert.deepEqual(D.TIERS.map((t) => [t.id, t.at]),
    [['exact', 0], ['wider_genres', 30], ['any_daw', 60], ['any_genre', 90], ['any_language', 120]]);
  assert.equal(D.tierOf({ tier: 'any_daw' }), 'any_daw');
  assert.equal(D.tierOf({ tier: 'sideways' }), 'exact');
  assert.equal(D.tierOf({}), 'exact');
});

test('modes', () => {
  assert.deepEqual(D.MODES.map((m) => [m.slug, m.label]), [['write', 'Write'], ['mix', 'Mix'], ['jam', 'Jam'], ['b2b', 'B2B']]);
  const choices = { modes: ['write', { slug: 'mix', label: 'Mixing' }, { slug: 'jam', name: 'Jam session' }] };
  assert.equal(D.modeLabel('feedback', choices), 'Mixing');
  assert.equal(D.modeLabel('jam', choices), 'Jam session');
  assert.equal(D.modeLabel('write', choices), 'Write');
  assert.equal(D.modeLabel('b2b', null), 'B2B');
});

test('error words, every row', () => {
  const fmt = { dateTime: (t) => `[${t}]`, date: (t) => `<${t}>` };
  const w = (status, body) => D.words(status, body, fmt);
  const rows = [
    ['knock_waiting', 'You are already waiting at another door - withdraw that knock first.'],
    ['door_busy', 'Three people are already waiting at this door. Try another one, or again in a few minutes.'],
    ['cooling_down', 'Take a short break - knocking and opening a door pause for up to 10 minutes.'],
    ['round_limit', "That's a lot of people for one hour. Take a break and press Ready again later."],
    ['card_needed', 'Pick who you are and who you are looking for, then press Ready.'],
    ['slow_down', 'Too many tries in a short time - wait a minute and try again.'],
    ['no_such_knock', 'That knock is no longer there.'],
    ['gone', 'That knock is no longer there.'],
    ['no_such_session', 'That session is no longer there.'],
    ['no_receipt', 'There is no receipt for this session.'],
    ['session_live', 'Answers open once the session has ended.'],
    ['changed', 'The receipt changed - here is the new version.'],
    ['declare_first', 'Say what you contributed first.'],
    ['locked', "Everyone accepted this receipt; it can't change any more."],
    ['invalid_split', 'The shares must add up to exactly 100%.'],
    ['rules_changed', 'The Open Door rules changed - read them and tick the box again.'],
    ['stranger_session', 'This opens once you both add each other as contacts.'],
    ['not_owner', 'Only the session owner can do this.'],
    ['not_live', "The session isn't live."],
    ['nowhere', 'Pick at least one place to send it to.'],
    ['no_such_destination', 'That destination is gone - check Studio > Sessions > Broadcast.'],
    ['not_configured', "Sending to other platforms isn't set up on Halvern yet. Your Halvern page works."],
  ];
  for (const [error, want] of rows) assert.equal(w(400, { error }), want, error);

  const cases = [
    ['no door, whatever the message', 404, { error: 'no_such_door', message: 'x' }, "That door isn't open any more."],
    ['paused with a date', 403, { error: 'paused', paused_until: 'T' }, 'Open Door is paused for your account until [T].'],
    ['paused without', 403, { error: 'paused' }, 'Open Door is paused for your account until a moderator decides.'],
    ['rules', 403, { error: 'not_eligible', needs: ['adult', 'rules'] },
      'The Open Door rules changed - read them and tick the box again.'],
    ['account age with a date', 403, { error: 'not_eligible', needs: ['account_age'], available_from: 'F' },
      'Open Door opens for new accounts after a week - for you on <F>.'],
    ['account age without', 403, { error: 'not_eligible', needs: ['account_age'] },
      'Open Door opens for new accounts after a week.'],
    ['adult', 403, { error: 'not_eligible', needs: ['adult'] },
      'Open Door is for adults - confirm that you are 18 or older first.'],
    ['roles', 403, { error: 'not_eligible', needs: ['roles'] }, 'Add at least one language and one role to your profile first.'],
    ['not eligible for nothing known', 403, { error: 'not_eligible', needs: [] }, "That didn't work. Please try again."],
    ['a message beats a code', 409, { error: 'door_busy', message: 'Busy now.' }, 'Busy now.'],
    ['429', 429, {}, 'Too many tries in a short time - wait a minute and try again.'],
    ['500', 500, null, `${SITE.domain} could not do that right now. Please try again.`],
    ['503 with an unknown code', 503, { error: 'mystery' }, `${SITE.domain} could not do that right now. Please try again.`],
    ['anything else', 400, { error: 'toString' }, "That didn't work. Please try again."],
  ];
  for (const [name, status, body, want] of cases) assert.equal(w(status, body), want, name);
  assert.match(D.words(403, { error: 'paused', paused_until: '2027-03-04T05:06:00Z' }), /^Open Door is paused for your account until .+\d.+\.$/);
  assert.equal(D.words(403, { error: 'paused', paused_until: 'not a date' }),
    'Open Door is paused for your account until a moderator decides.');
});
