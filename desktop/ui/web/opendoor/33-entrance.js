// The entrance: the age statement, the rules, languages and DAWs before
// the first door, and Continue.

import { D, SITE, SITE_BASE, app, doorOp, doorWords, esc, od, paneActions, paneChanges } from './10-ops.js';
import { probe, setProfile } from './30-feature.js';
import { entrancePassed, renderPane } from './31-pane.js';
import { addSelect, chips, choicesOf, dawName, languageName, profileList, row, slugOf, toggled } from './32-kit.js';

export function entranceScreen() {
  const ent = D.entrance(od.profile);
  const chosen = od.enterLanguages;
  const langs = chosen.map((c) => [c, languageName(c)]);
  const daws = od.enterDaws.map((d) => [d, dawName(d)]);
  const pickLangs = choicesOf('languages').map((l) => l && l.code).filter((c) => c && chosen.indexOf(c) < 0)
    .map((c) => [c, languageName(c)]);
  const pickDaws = choicesOf('daws').map(slugOf).filter((d) => d && od.enterDaws.indexOf(d) < 0).map((d) => [d, dawName(d)]);
  const roles = profileList('roles').map((r) => (r && r.name) || slugOf(r)).filter(Boolean);
  const hint = D.enterHint(ent, od.ticks, chosen);
  const pauseOrAge = ent.paused ? D.words(403, { error: 'paused', paused_until: ent.pausedUntil })
    : ent.waiting ? D.words(403, { error: 'not_eligible', needs: ['account_age'], available_from: ent.waitUntil }) : '';
  const can = D.canContinue(ent, od.ticks, chosen);
  let card = row('Languages', `${chips(langs, chosen, 'enter-lang', 'el')}` +
    `${chosen.length < 5 ? addSelect(pickLangs, 'enter-lang-add', 'el-add', 'Add a language') : ''}`,
  'Languages you can talk in during a session. Up to 5, the first is the one you prefer.');
  card += row('DAWs', `${chips(daws, od.enterDaws, 'enter-daw', 'ed')}` +
    `${od.enterDaws.length < 5 ? addSelect(pickDaws, 'enter-daw-add', 'ed-add', 'Add a DAW') : ''}`, 'Optional. Up to 5.');
  card += row('Your roles', `<p class="od-roles">${esc(roles.length ? roles.join(', ') : 'None yet')}</p>` +
    `<p class="t-cap od-help">From your Halvern profile. <a href="#" data-od-url="${SITE_BASE}/dashboard/profile/">Edit on ${esc(SITE)}</a></p>`, '');
  if (ent.askAdult) {
    card += row('Age', `<label class="od-tick"><input type="checkbox" class="check" data-oc="tick-adult" data-f="tick-adult"` +
      `${od.ticks.adult ? ' checked' : ''}><span>I am 18 or older</span></label>`,
    "Open Door is for adults. We ask once and don't ask for documents.");
  }
  if (ent.askRules) {
    card += row('Rules', `<label class="od-tick"><input type="checkbox" class="check" data-oc="tick-rules" data-f="tick-rules"` +
      `${od.ticks.rules ? ' checked' : ''}><span>I have read and accept the Open Door rules</span></label>` +
      `<p class="t-cap od-help"><a href="#" data-od-url="${esc(ent.rulesUrl)}">Read the Open Door rules</a> - they open in your browser.</p>`, '');
  }
  const rules = ['Microphone and camera work from the start. You decide whether to switch your camera on.',
    'Screen sharing and remote control open only after you both add each other as contacts.',
    'Skip is for good and silent: neither of you sees the other in Open Door again, and nobody is told.',
    'If you report someone, the last 30 seconds you saw and heard are sent to our moderators. Until then they stay in this computer\'s memory only.'];
  const note = od.enterError || hint;
  const main = '<h2 class="t-h2">Find someone to make music with tonight</h2>' +
    '<p class="t-body od-lead">Open a door with what you are looking for, or knock on someone else\'s. One session, two people, microphone and camera from the first second.</p>' +
    (pauseOrAge ? `<p class="banner warn od-hint" role="status">${esc(pauseOrAge)}</p>` : '') +
    `<div class="od-card">${card}</div>` +
    `<h3 class="t-h3">How it works</h3><ul class="od-rules">${rules.map((r) => `<li>${esc(r)}</li>`).join('')}</ul>` +
    `<div class="od-actions"><button type="button" class="btn primary" data-od="enter-go" data-f="enter-go"` +
    `${can ? '' : ' aria-disabled="true"'}${od.enterBusy ? ' disabled' : ''}>${od.enterBusy ? 'Saving...' : 'Continue'}</button>` +
    `<p class="${od.enterError ? 'od-error' : 't-cap'}" role="${od.enterError ? 'alert' : 'status'}">${esc(note)}</p></div>`;
  const side = '<h3 class="t-h3">Who can take part</h3><p class="t-body">Any Halvern member in good standing with at least one language and one role' +
    `${od.profile.adult_required ? ', aged 18 or older' : ''}, who accepted the current Open Door rules. The stamp isn't needed.</p>`;
  return { main, side };
}

paneActions['enter-lang'] = (el) => {
  od.enterLanguages = toggled(od.enterLanguages, el.dataset.v, 5);
  renderPane();
};
paneActions['enter-daw'] = (el) => {
  od.enterDaws = toggled(od.enterDaws, el.dataset.v, 5);
  renderPane();
};
paneChanges['enter-lang-add'] = (el) => {
  if (el.value) od.enterLanguages = toggled(od.enterLanguages, el.value, 5);
  renderPane();
};
paneChanges['enter-daw-add'] = (el) => {
  if (el.value) od.enterDaws = toggled(od.enterDaws, el.value, 5);
  renderPane();
};
paneChanges['tick-adult'] = (el) => {
  od.ticks.adult = el.checked;
  od.enterError = '';
  renderPane();
};
paneChanges['tick-rules'] = (el) => {
  od.ticks.rules = el.checked;
  od.enterError = '';
  renderPane();
};

paneActions['enter-go'] = () => {
  const ent = D.entrance(od.profile);
  if (!D.canContinue(ent, od.ticks, od.enterLanguages)) {
    od.enterError = D.enterHint(ent, od.ticks, od.enterLanguages);
    renderPane();
    return;
  }
  // An unticked box is never sent.
  const body = { languages: od.enterLanguages.slice(0, 5), daws: od.enterDaws.slice(0, 5) };
  if (ent.askAdult && od.ticks.adult) body.adult = true;
  if (ent.askRules && od.ticks.rules) {
    body.rules = true;
    body.rules_version = ent.rulesVersion;
  }
  od.enterBusy = true;
  od.enterError = '';
  renderPane();
  doorOp('profile_set', body).then((a) => {
    if (a.status === 200) {
      const choices = od.choices;
      setProfile(a.body);
      od.choices = choices;
      if (entrancePassed()) od.tab = 'door';
    } else if (a.status === 409 && a.body.error === 'rules_changed') {
      od.profile.rules = Object.assign({}, od.profile.rules, { accepted: false, version: a.body.rules_version,
        url: a.body.rules_url || D.RULES_URL });
      od.ticks.rules = false;
      od.enterError = D.words(409, { error: 'rules_changed' });
    } else {
      od.enterError = doorWords(a);
      if (a.body.error === 'not_eligible') probe(true);
    }
  }, (error) => {
    od.enterError = app.nice(error);
  }).finally(() => {
    od.enterBusy = false;
    renderPane();
  });
};
