// @ts-check
// The contacts dialog: contacts, requests and blocked members (each tab
// loaded once when first shown), sending a request by handle, the row
// actions, and who may invite the member, shared with the Settings page.

import { $, $$, attr, esc, isShown, put, putHTML } from './dom.js';
import { icon } from './icons.js';
import { dropInboxRequest, inboxRequests, personAv } from './inbox.js';
import { loadInviteContacts } from './invites.js';
import { invoke } from './invoke.js';
import { closeModal, openModal } from './modals.js';
import { nice } from './nice.js';
import { keptRequests, okHandle, personMatches, searchText, when } from './people_rules.js';
import { toast } from './toasts.js';

const CONTACT_TABS = ['contacts', 'requests', 'blocked'];
const SURE_MS = 3000;
const PRIVACY_CHOICES = [['contacts', 'My contacts'], ['anyone', 'Anyone on Halvern'], ['nobody', 'Nobody - link only']];
const PRIVACY_SAVED = {
  contacts: 'Only your contacts can invite you by handle.',
  anyone: 'Anyone on Halvern can invite you by handle.',
  nobody: 'Nobody can invite you by handle - you join with links only.',
};

const ct = { tab: 'contacts', lists: {}, errors: {}, opening: 0 };
let privacyChoice = null;  // the last value the service gave; null until one came

// A destructive button: the first press arms it ("?" added), a second one
// within 3 s acts; after 3 s it returns to its text.
function sure(button, action) {
  if (button.hvSure) {
    clearTimeout(button.hvSure.timer);
    put(button, button.hvSure.text);
    button.hvSure = null;
    action();
    return;
  }
  const text = button.textContent;
  button.hvSure = { text, timer: setTimeout(() => { button.hvSure = null; put(button, text); }, SURE_MS) };
  put(button, `${text}?`);
}

// ---- building ----

function buildContacts() {
  const box = $('#dlg-contacts .dialog');
  if (!box || box.dataset.built) return;
  box.dataset.built = '1';
  const tabs = CONTACT_TABS.map((t) => `<button type="button" role="tab" id="ct-tab-${t}" data-cttab="${t}" aria-controls="ct-list">` +
    `${t === 'contacts' ? 'Contacts' : t === 'requests' ? 'Requests<span class="badge" id="ct-req-n" hidden></span>' : 'Blocked'}</button>`).join('');
  box.innerHTML = `
<div class="dlg-head"><h2 id="dlg-contacts-h">Contacts</h2><button type="button" class="icon-btn" data-act="ct-close" aria-label="Close">${icon('x')}</button></div>
<div class="seg ct-tabs" role="tablist" aria-label="Contacts, requests and blocked">${tabs}</div>
<div class="ct-add"><input id="ct-q" class="field" type="text" autocomplete="off" spellcheck="false" aria-label="Search or add by handle">
<button type="button" class="btn" id="ct-send">${icon('user-plus')}Send request</button></div>
<p id="ct-status" class="t-cap inv-status" role="status"></p>
<div id="ct-list" class="ct-list" role="tabpanel"></div>
<label class="ct-privacy"><span class="t-label">Who can invite me to sessions</span>${privacySelect('ct-privacy')}</label>`;
}

function privacySelect(id) {
  return `<select id="${id}" class="field sm privacy-choice" disabled>` +
    PRIVACY_CHOICES.map(([v, label]) => `<option value="${v}">${esc(label)}</option>`).join('') + '</select>';
}

// ---- opening and loading ----

export function openContacts() {
  buildContacts();
  const dlg = document.getElementById('dlg-contacts');
  ct.opening++;
  ct.lists = {};
  ct.errors = {};
  /** @type {HTMLInputElement} */ (document.getElementById('ct-q')).value = '';
  put(document.getElementById('ct-status'), '');
  readPrivacyChoice();
  chooseContactTab(inboxRequests.length ? 'requests' : 'contacts', false);
  openModal(dlg, /** @type {HTMLInputElement} */ (document.getElementById('ct-q')));
}

export function closeContacts() {
  ct.opening++;
  closeModal(document.getElementById('dlg-contacts'));
}

const CONTACT_LOADS = {
  contacts: () => invoke('contacts_list', {}).then((l) => (Array.isArray(l) ? l : [])),
  requests: () => invoke('contact_requests_list').then((r) => ({
    incoming: keptRequests(r && r.incoming), outgoing: keptRequests(r && r.outgoing),
  })),
  blocked: () => invoke('blocks_list').then((l) => (Array.isArray(l) ? l : [])),
};

function loadContactTab(tab) {
  if (ct.lists[tab] !== undefined) return;
  ct.lists[tab] = null;
  const opening = ct.opening;
  CONTACT_LOADS[tab]().then((list) => {
    if (opening !== ct.opening) return;
    ct.lists[tab] = list;
    drawContacts();
  }, (error) => {
    if (opening !== ct.opening) return;
    ct.errors[tab] = nice(error);
    drawContacts();
  });
}

// After a change: every list loads again when next shown, this one now.
function reloadContactLists() {
  ct.lists = {};
  ct.errors = {};
  loadContactTab(ct.tab);
  drawContacts();
}

function chooseContactTab(tab, focus) {
  ct.tab = tab;
  for (const b of $$('[data-cttab]')) {
    const on = b.dataset.cttab === tab;
    attr(b, 'aria-selected', String(on));
    attr(b, 'aria-pressed', String(on));
    b.tabIndex = on ? 0 : -1;
    if (on && focus) b.focus();
  }
  attr(/** @type {HTMLInputElement} */ (document.getElementById('ct-q')), 'placeholder', tab === 'contacts' ? 'Search, or @handle to add' : '@handle to add');
  loadContactTab(tab);
  drawContacts();
}

// ---- the lists ----

function contactRow(p, sub, buttons) {
  const name = p.name || p.handle || '';
  return `<li class="person-row" data-ctuid="${esc(p.uid)}" data-ctname="${esc(name)}">${personAv(p)}` +
    `<span class="person-text"><span class="person-name" dir="auto">${esc(name)}</span><span class="t-cap">${esc(sub)}</span></span>` +
    `<span class="person-acts">${buttons.map(([act, label, kind]) =>
      `<button type="button" class="btn sm ${kind || ''}" data-ctdo="${act}">${label}</button>`).join('')}</span></li>`;
}

function contactsHtml(q) {
  const list = ct.lists.contacts;
  if (!list.length) {
    return '<p class="list-none">No contacts yet. Type someone\'s @handle above and send a request - once they accept, you can invite them to sessions.</p>';
  }
  const shown = list.filter((p) => personMatches(p, q));
  if (!shown.length) return `<p class="list-none">No contact matches. Press <b>Send request</b> to add @${esc(q)}.</p>`;
  const setting = { anyone: ' - invites from anyone', nobody: ' - joins by link only' };
  return `<ul class="person-rows">${shown.map((p) => contactRow(p, `@${p.handle}${setting[p.invites] || ''}`,
    [['remove', 'Remove', 'secondary'], ['block', 'Block', 'danger']])).join('')}</ul>`;
}

// The requests asking this member: the list's, and the inbox's it lacks (the
// two come from different service calls and times; the lobby shows the inbox's).
function incomingRequests() {
  const listed = ct.lists.requests ? ct.lists.requests.incoming : [];
  const uids = new Set(listed.map((r) => String(r.user.uid)));
  return listed.concat(inboxRequests.filter((r) => !uids.has(String(r.user.uid))));
}

function requestsHtml(q) {
  const { outgoing } = ct.lists.requests;
  const incoming = incomingRequests();
  const asking = incoming.filter((r) => personMatches(r.user, q));
  const asked = outgoing.filter((r) => personMatches(r.user, q));
  if (!asking.length && !asked.length) return '<p class="list-none">No requests waiting.</p>';
  let html = '';
  if (asking.length) {
    html += `<h3 class="t-label list-head">Asking you</h3><ul class="person-rows">${asking.map((r) => contactRow(r.user, when(r.sent_at),
      [['decline', 'Decline', 'secondary'], ['block', 'Block', 'danger'], ['accept', 'Accept', 'primary']])).join('')}</ul>`;
  }
  if (asked.length) {
    html += `<h3 class="t-label list-head">You asked</h3><ul class="person-rows">${asked.map((r) => contactRow(r.user,
      `sent ${when(r.sent_at)}`, [['cancel', 'Cancel', 'secondary']])).join('')}</ul>`;
  }
  return html;
}

function blockedHtml(q) {
  const shown = ct.lists.blocked.filter((p) => personMatches(p, q));
  if (!shown.length) {
    return '<p class="list-none">Nobody blocked. People you block can\'t send you requests or invites, and they aren\'t told.</p>';
  }
  return `<ul class="person-rows">${shown.map((p) => contactRow(p, 'blocked', [['unblock', 'Unblock', 'secondary']])).join('')}</ul>`;
}

export function drawContacts() {
  const el = document.getElementById('ct-list');
  if (!el) return;
  const waiting = incomingRequests().length;
  const badge = document.getElementById('ct-req-n');
  put(badge, waiting || '');
  badge.hidden = !waiting;
  const tab = ct.tab;
  const q = searchText(/** @type {HTMLInputElement} */ (document.getElementById('ct-q')).value);
  let html;
  if (ct.errors[tab]) html = `<p class="list-none">${esc(ct.errors[tab])}</p>`;
  else if (!ct.lists[tab]) html = '<p class="list-wait"><span class="spinner" aria-hidden="true"></span><span class="sr-only">Loading</span></p>';
  else if (tab === 'contacts') html = contactsHtml(q);
  else if (tab === 'requests') html = requestsHtml(q);
  else html = blockedHtml(q);
  putHTML(el, html);
  attr(el, 'aria-labelledby', `ct-tab-${tab}`);
}

// ---- actions ----

function sendContactRequest() {
  const field = /** @type {HTMLInputElement} */ (document.getElementById('ct-q'));
  const status = document.getElementById('ct-status');
  const handle = searchText(field.value);
  if (!okHandle(handle)) {
    put(status, 'Type a Halvern handle, like @guestdj.');
    field.focus();
    return;
  }
  const send = /** @type {HTMLButtonElement} */ (document.getElementById('ct-send'));
  send.disabled = true;
  invoke('contact_request', { handle }).then((answer) => {
    put(status, answer && answer.status === 'accepted'
      ? `You and @${handle} are contacts now.`
      : `Request sent to @${handle}. They become a contact when they accept.`);
    field.value = '';
    reloadContactLists();
  }, (error) => put(status, nice(error))).finally(() => {
    send.disabled = false;
  });
}

const CONTACT_ACTIONS = {
  remove: (uid) => ['contact_remove', { uid }, (n) => `${n} is no longer a contact.`],
  block: (uid) => ['block_member', { uid }, (n) => `${n} is blocked.`],
  unblock: (uid) => ['unblock_member', { uid }, (n) => `${n} is unblocked.`],
  accept: (uid) => ['contact_answer', { uid, action: 'accept' }, (n) => `You and ${n} are contacts now.`],
  decline: (uid) => ['contact_answer', { uid, action: 'decline' }, (n) => `Request from ${n} declined.`],
  cancel: (uid) => ['contact_answer', { uid, action: 'cancel' }, (n) => `Request to ${n} cancelled.`],
};

function contactAction(button) {
  const row = button.closest('[data-ctuid]');
  const act = button.getAttribute('data-ctdo');
  const raw = row.dataset.ctuid;
  const uid = /^\d+$/.test(raw) ? Number(raw) : raw;
  const name = row.dataset.ctname;
  const [command, args, words] = CONTACT_ACTIONS[act](uid);
  const status = document.getElementById('ct-status');
  button.disabled = true;
  invoke(command, args).then(() => {
    put(status, words(name));
    dropInboxRequest(uid);
    reloadContactLists();
    if (isShown(document.getElementById('dlg-invite'))) loadInviteContacts(() => isShown(document.getElementById('dlg-invite')));
  }, (error) => {
    button.disabled = false;
    put(status, nice(error));
  });
}

function onContactsClick(e) {
  const el = e.target instanceof Element ? /** @type {Element} */ (e.target).closest('[data-cttab], [data-ctdo], #ct-send') : null;
  if (!el || el.disabled) return;
  if (el.hasAttribute('data-cttab')) chooseContactTab(el.dataset.cttab, true);
  else if (el.id === 'ct-send') sendContactRequest();
  else if (el.closest('[data-ctuid]')) {
    const act = el.getAttribute('data-ctdo');
    if (ct.tab === 'contacts' && (act === 'remove' || act === 'block')) sure(el, () => contactAction(el));
    else contactAction(el);
  }
}

function onContactsKey(e) {
  if (e.target.matches('[data-cttab]') && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) {
    e.preventDefault();
    const at = CONTACT_TABS.indexOf(ct.tab) + (e.key === 'ArrowRight' ? 1 : -1);
    chooseContactTab(CONTACT_TABS[(at + CONTACT_TABS.length) % CONTACT_TABS.length], true);
  } else if (/** @type {Element} */ (e.target).id === 'ct-q' && e.key === 'Enter') {
    e.preventDefault();
    sendContactRequest();
  }
}

// ---- who can invite me ----

function privacySelects() {
  const holder = document.getElementById('set-privacy-choice');
  if (holder && !holder.querySelector('select')) {
    holder.innerHTML = privacySelect('set-invites-choice');
    holder.querySelector('select').setAttribute('aria-label', 'Who can invite me to sessions');
  }
  return $$('select.privacy-choice');
}

function showPrivacy() {
  for (const s of privacySelects()) {
    s.disabled = privacyChoice === null;
    if (privacyChoice !== null) s.value = privacyChoice;
  }
}

function privacyValue(answer, fallback) {
  const v = answer && answer.session_invites;
  return PRIVACY_CHOICES.some(([c]) => c === v) ? v : fallback;
}

export function readPrivacyChoice() {
  showPrivacy();
  invoke('privacy_get').then((answer) => {
    privacyChoice = privacyValue(answer, 'contacts');
    showPrivacy();
  }, () => showPrivacy());
}

function savePrivacy(select) {
  const want = select.value;
  invoke('privacy_set', { sessionInvites: want }).then((answer) => {
    privacyChoice = privacyValue(answer, want);
    showPrivacy();
    toast('info', 'Saved', PRIVACY_SAVED[privacyChoice]);
  }, (error) => {
    showPrivacy();
    toast('bad', 'Not saved', nice(error));
  });
}

export function setupContacts() {
  buildContacts();
  const dlg = document.getElementById('dlg-contacts');
  dlg.addEventListener('click', onContactsClick);
  dlg.addEventListener('keydown', onContactsKey);
  /** @type {HTMLInputElement} */ (document.getElementById('ct-q')).addEventListener('input', drawContacts);
  document.addEventListener('change', (e) => {
    if (e.target instanceof Element && e.target.matches('select.privacy-choice')) savePrivacy(e.target);
  });
}
