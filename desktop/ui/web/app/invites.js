// @ts-check
// The invite dialog: recent people, contacts and the service's handle search
// in one list, several invites sent one after another, withdrawing, and the
// session's invite link. Recent people are kept per account.

import { ak } from './account.js';
import { $, esc, isShown, onClick, put, putHTML } from './dom.js';
import { icon } from './icons.js';
import { keepAvatar, personAv } from './inbox.js';
import { invoke } from './invoke.js';
import { joinedSid } from './join.js';
import { readStored, writeStored } from './lobby_store.js';
import { lobbySessions, lobbyUser, openInvite, sessionById, signedUser } from './lobby.js';
import { closeModal, openModal } from './modals.js';
import { nice } from './nice.js';
import { okHandle, personMatches, recencyWords, recentFrom, searchText, withRecent } from './people_rules.js';
import { joined } from './state.js';

const RECENT_KEY = 'hv.recent.people';
const RECENT_SHOWN = 6;
const RECENT_SHOWN_SEARCHING = 5;
const SEED_SESSIONS = 6;
const HANDLE_SEARCH_DELAY_MS = 250;
const INVITE_CLOSE_MS = 900;
const BLOCKED_PREFIX = 'blocked:';

const inv = {
  sid: '', title: '', role: '', link: '',
  selected: new Set(), invited: new Set(), here: new Set(), sent: [],
  contacts: [], loading: 0, sending: false, opening: 0,
  searchSeq: 0, searchTimer: 0, pendingQ: '', resultsFor: '', results: [], closeTimer: 0,
};

// ---- recent people ----

function recentPeople() {
  return recentFrom(readStored(ak(RECENT_KEY), []));
}

export function noteRecentPeople(members) {
  const me = lobbyUser || signedUser || {};
  writeStored(ak(RECENT_KEY), withRecent(readStored(ak(RECENT_KEY), []), members, me, Date.now()));
}

// ---- parts ----

function invParts() {
  return {
    dlg: document.getElementById('dlg-invite'),
    q: /** @type {HTMLInputElement} */ (document.getElementById('inv-q')),
    results: document.getElementById('inv-results'),
    status: document.getElementById('inv-status'),
    go: /** @type {HTMLButtonElement} */ (document.getElementById('inv-go')),
    role: /** @type {HTMLSelectElement} */ (document.getElementById('inv-role')),
  };
}

function buildInviteSheet() {
  const box = $('#dlg-invite .dialog');
  if (!box || box.dataset.built) return;
  box.dataset.built = '1';
  box.innerHTML = `
<div class="dlg-head"><h2 id="dlg-invite-h">Invite people</h2><button type="button" class="icon-btn" data-act="inv-close" aria-label="Close">${icon('x')}</button></div>
<p class="t-cap dlg-lead">They get a notification and an email with a link</p>
<label class="dlg-search">${icon('search')}<input id="inv-q" class="field" type="text" placeholder="Name or @handle" aria-label="Name or @handle" autocomplete="off" spellcheck="false"></label>
<div id="inv-results" class="inv-results" aria-live="polite"></div>
<div id="inv-blocked" class="banner inv-blocked" hidden><div class="inv-blocked-body"><p id="inv-blocked-t"></p>
<div class="inv-blocked-acts"><button type="button" class="btn sm" id="inv-blocked-req">Send contact request</button><button type="button" class="btn sm" id="inv-blocked-link" data-invcopy>Copy link</button></div>
<p id="inv-blocked-s" class="t-cap" role="status"></p></div></div>
<p id="inv-status" class="t-cap inv-status" role="status"></p>
<ul id="inv-sent" class="inv-sent"></ul>
<div id="inv-link" class="inv-link" hidden><span class="t-cap">Or send the session link - anyone with it can ask to join</span><button type="button" class="btn sm" data-invcopy>${icon('copy')}Copy link</button></div>
<div class="actions inv-foot"><label class="inv-as"><span class="t-label">Invite as</span><select id="inv-role" class="field sm">
<option value="musician">Musician</option><option value="listener">Listener</option><option value="cohost">Co-host</option></select></label>
<span class="inv-gap"></span><button type="button" class="btn" data-act="inv-close">Cancel</button><button type="button" class="btn primary" id="inv-go" disabled>Send invites</button></div>`;
}

// ---- opening ----

export function openInviteSheet(el) {
  buildInviteSheet();
  const { dlg, q, role } = invParts();
  const sid = (el && el.getAttribute('data-inv')) || joinedSid();
  if (!sid) return;
  const row = sessionById(sid);
  clearTimeout(inv.closeTimer);
  clearTimeout(inv.searchTimer);
  Object.assign(inv, {
    sid, title: (el && el.getAttribute('data-title')) || (row && row.title) || (sid === joinedSid() ? joined.title : '') || '',
    role: (row && row.role) || '', link: (row && row.invite_url) || '', sending: false,
    selected: new Set(), invited: new Set(), here: new Set(), sent: [], contacts: [], loading: 0,
    searchSeq: inv.searchSeq + 1, pendingQ: '', resultsFor: '', results: [], opening: inv.opening + 1,
  });
  q.value = '';
  role.value = 'musician';
  role.querySelector('[value="cohost"]').disabled = Boolean(inv.role) && inv.role !== 'owner';
  put(document.getElementById('dlg-invite-h'), inv.title ? `Invite to ${inv.title}` : 'Invite people');
  put(document.getElementById('inv-status'), '');
  document.getElementById('inv-blocked').hidden = true;
  drawInviteLink();
  drawSent();
  drawInviteResults();
  openModal(dlg, q);
  const opening = inv.opening;
  const current = () => opening === inv.opening && isShown(dlg);
  // Asked for the link alone: the lobby's own list stays as it is.
  if (!inv.link) {
    invoke('list_sessions').then((answer) => {
      const list = answer && Array.isArray(answer.sessions) ? answer.sessions : [];
      const again = list.find((s) => s && s.sid === sid);
      if (!current() || !again) return;
      inv.link = typeof again.invite_url === 'string' ? again.invite_url : '';
      drawInviteLink();
    }, () => { /* the sheet keeps the link it shows */ });
  }
  loadInviteContacts(current);
  seedRecent(current);
}

function track(promise, current) {
  inv.loading++;
  return promise.finally(() => {
    if (!current()) return;
    inv.loading--;
    drawInviteResults();
  });
}

export function loadInviteContacts(current) {
  return track(invoke('contacts_list', {}).then((list) => {
    if (current()) inv.contacts = Array.isArray(list) ? list.filter((c) => c && okHandle(c.handle)) : [];
  }, (error) => {
    if (!current()) return;
    inv.contacts = [];
    put(document.getElementById('inv-status'), nice(error));
  }), current);
}

function seedRecent(current) {
  const others = lobbySessions.filter((s) => s.sid !== inv.sid).map((s) => s.sid);
  const sids = [inv.sid, ...others].slice(0, SEED_SESSIONS);
  const fetched = sids.map((sid) => invoke('members', { sid }).then((answer) => (answer && Array.isArray(answer.members)
    ? answer.members : []), () => []));
  return track(Promise.all(fetched).then((lists) => {
    if (!current()) return;
    // Remembered last to first, so this session's members come out newest.
    for (const members of lists.slice().reverse()) noteRecentPeople(members);
    for (const m of lists.flat()) keepAvatar(m);
    for (const m of lists[0]) if (m && okHandle(m.handle)) inv.here.add(m.handle.toLowerCase());
  }), current);
}

export function closeInviteSheet() {
  clearTimeout(inv.searchTimer);
  clearTimeout(inv.closeTimer);
  inv.opening++;
  closeModal(document.getElementById('dlg-invite'));
}

// ---- the list ----

function isMe(p) {
  const me = lobbyUser || signedUser || {};
  return Boolean((me.uid && p.uid != null && String(p.uid) === String(me.uid)) || (me.handle && p.handle === me.handle));
}

// Who the person's `invites` setting is, from the contacts or the search.
function invitesSetting(handle) {
  const h = handle.toLowerCase();
  const p = inv.contacts.find((c) => c.handle.toLowerCase() === h) ||
    inv.results.find((r) => r && typeof r.handle === 'string' && r.handle.toLowerCase() === h);
  return p ? p.invites : '';
}

// The sections: id, heading and their people.
function inviteSections(q) {
  const taken = new Set();
  const pick = (list, limit) => {
    const out = [];
    for (const p of list) {
      if (out.length >= limit) break;
      if (!p || !okHandle(p.handle) || isMe(p) || taken.has(p.handle.toLowerCase()) || !personMatches(p, q)) continue;
      taken.add(p.handle.toLowerCase());
      out.push(p);
    }
    return out;
  };
  /** @type {[string, string, object[]][]} */
  const sections = [
    ['recent', 'Recent', pick(recentPeople(), q ? RECENT_SHOWN_SEARCHING : RECENT_SHOWN)],
    ['contacts', 'Contacts', pick(inv.contacts, Infinity)],
  ];
  if (q.length >= 2 && inv.resultsFor === q) sections.push(['search', 'On Halvern', pick(inv.results, Infinity)]);
  return sections.filter(([, , people]) => people.length);
}

function pickToggle(handle, label) {
  const on = inv.selected.has(handle);
  return `<button type="button" class="btn sm inv-toggle${on ? ' on' : ''}" data-invpick="${esc(handle)}" aria-pressed="${on}">` +
    `${on ? `${icon('check')}Selected` : esc(label)}</button>`;
}

function invitePersonRow(p, section) {
  const h = p.handle.toLowerCase();
  let sub;
  let end;
  if (inv.here.has(h)) {
    sub = 'Here now';
    end = '<span class="pill inv-tag">In session</span>';
  } else if (inv.invited.has(h)) {
    sub = 'Invited';
    end = '<span class="pill inv-tag">Invited</span>';
  } else if (invitesSetting(p.handle) === 'nobody') {
    sub = 'Joins by link only';
    end = '<button type="button" class="btn sm" data-invcopy>Copy link</button>';
  } else {
    if (section === 'search') sub = 'Not in your contacts';
    else if (section === 'contacts') sub = 'Contact';
    else sub = recencyWords(p.at);
    end = pickToggle(p.handle, 'Invite');
  }
  return `<li class="person-row">${personAv(p)}<span class="person-text"><span class="person-name" dir="auto">${esc(p.name || p.handle)}` +
    ` <span class="person-handle">@${esc(p.handle)}</span></span><span class="t-cap">${esc(sub)}</span></span>${end}</li>`;
}

function searchRunningFor(q) {
  return q.length >= 2 && inv.pendingQ === q && inv.resultsFor !== q;
}

function drawInviteResults() {
  const { q: field, results, go } = invParts();
  if (!results) return;
  const q = searchText(field.value);
  const sections = inviteSections(q);
  const spinner = (words) => `<p class="list-wait"><span class="spinner" aria-hidden="true"></span>${esc(words)}</p>`;
  let html;
  if (sections.length) {
    html = sections.map(([id, heading, people]) => `<h3 class="t-label list-head">${heading}</h3>` +
      `<ul class="person-rows">${people.map((p) => invitePersonRow(p, id)).join('')}</ul>`).join('');
    if (searchRunningFor(q)) html += spinner('Searching Halvern');
  } else if (inv.loading || searchRunningFor(q)) {
    html = spinner('Searching');
  } else if (q && okHandle(q)) {
    html = `<div class="list-none"><p>Nobody on Halvern matches "${esc(q)}" that you can invite.</p>${pickToggle(q, `Invite @${q}`)}</div>`;
  } else if (q) {
    html = `<p class="list-none">Nobody matches "${esc(q)}". A handle has letters, digits, dots, hyphens or underscores.</p>`;
  } else {
    html = '<p class="list-none">Nobody here yet. Type a name or a Halvern handle.</p>';
  }
  putHTML(results, html);
  const n = inv.selected.size;
  put(go, n ? `Send ${n} ${n === 1 ? 'invite' : 'invites'}` : 'Send invites');
  go.disabled = n === 0 || inv.sending;
}

function drawInviteLink() {
  document.getElementById('inv-link').hidden = !inv.link;
  /** @type {HTMLButtonElement} */ (document.getElementById('inv-blocked-link')).hidden = !inv.link;
}

function canWithdraw(s) {
  return s.uid != null && s.uid !== '' && !s.admitted;
}

function drawSent() {
  putHTML(document.getElementById('inv-sent'), inv.sent.map((s) => `<li class="inv-sent-line"><span>${esc(s.line)}</span>` +
    (canWithdraw(s)
      ? `<button type="button" class="btn text sm" data-invwd="${esc(s.handle)}" aria-label="Withdraw the invite to @${esc(s.handle)}">Withdraw</button>`
      : '') + '</li>').join(''));
}

// ---- searching ----

function onInviteInput() {
  const q = searchText(invParts().q.value);
  clearTimeout(inv.searchTimer);
  inv.pendingQ = q.length >= 2 ? q : '';
  if (inv.pendingQ && inv.resultsFor !== q) {
    inv.searchTimer = setTimeout(() => searchHandles(q), HANDLE_SEARCH_DELAY_MS);
  }
  drawInviteResults();
}

function searchHandles(q) {
  const seq = ++inv.searchSeq;
  invoke('handles_search', { q }).then((list) => {
    if (seq !== inv.searchSeq) return;
    inv.results = Array.isArray(list) ? list.filter((p) => p && okHandle(p.handle)) : [];
    inv.resultsFor = q;
    for (const p of inv.results) keepAvatar(p);
    drawInviteResults();
  }, (error) => {
    if (seq !== inv.searchSeq) return;
    inv.results = [];
    inv.resultsFor = q;
    put(invParts().status, nice(error));
    drawInviteResults();
  });
}

// ---- choosing and sending ----

function togglePick(handle) {
  if (!okHandle(handle)) {
    put(invParts().status, 'That is not a Halvern handle.');
    return;
  }
  if (inv.selected.has(handle)) inv.selected.delete(handle);
  else inv.selected.add(handle);
  drawInviteResults();
}

function knownUid(handle) {
  const h = handle.toLowerCase();
  const all = [...inv.contacts, ...inv.results, ...recentPeople()];
  const p = all.find((x) => x && typeof x.handle === 'string' && x.handle.toLowerCase() === h);
  return p && p.uid != null && p.uid !== '' ? p.uid : null;
}

function outcomeText(answer) {
  if (typeof answer === 'string') return answer;
  return answer && typeof answer.status === 'string' ? answer.status : '';
}

async function sendInvites() {
  if (inv.sending || !inv.selected.size) return;
  const { dlg, status, role } = invParts();
  const opening = inv.opening;
  const sid = inv.sid;
  inv.sending = true;
  drawInviteResults();
  let sent = 0;
  let allOut = true;
  for (const handle of [...inv.selected]) {
    let answer;
    try {
      answer = outcomeText(await invoke('session_invite', { sid, handle, role: role.value }));
    } catch (error) {
      if (opening !== inv.opening) return;
      allOut = false;
      put(status, nice(error));
      continue;
    }
    if (opening !== inv.opening) return;
    if (answer.startsWith(BLOCKED_PREFIX)) {
      allOut = false;
      inv.selected.delete(handle);
      showBlocked(handle, answer.slice(BLOCKED_PREFIX.length).trim());
      break;
    }
    const admitted = answer === 'admitted';
    sent++;
    inv.selected.delete(handle);
    inv.invited.add(handle.toLowerCase());
    const line = admitted ? `@${handle} is in - they had asked to join` : `@${handle} invited`;
    inv.sent.unshift({ handle, uid: knownUid(handle), admitted, line });
    put(status, line);
    drawSent();
  }
  inv.sending = false;
  if (sent) put(status, `${sent} ${sent === 1 ? 'invite' : 'invites'} sent.`);
  if (allOut) {
    inv.selected.clear();
    document.getElementById('inv-blocked').hidden = true;
    // An invite that can still be withdrawn keeps the sheet, and its Withdraw, open.
    if (!inv.sent.some(canWithdraw)) {
      inv.closeTimer = setTimeout(() => {
        if (opening === inv.opening && isShown(dlg)) closeInviteSheet();
      }, INVITE_CLOSE_MS);
    }
  }
  drawInviteResults();
}

function showBlocked(handle, why) {
  const panel = document.getElementById('inv-blocked');
  panel.dataset.handle = handle;
  put(document.getElementById('inv-blocked-t'), why);
  put(document.getElementById('inv-blocked-s'), '');
  /** @type {HTMLButtonElement} */ (document.getElementById('inv-blocked-req')).disabled = false;
  panel.hidden = false;
}

function requestFromBlocked(button) {
  const handle = document.getElementById('inv-blocked').dataset.handle || '';
  const line = document.getElementById('inv-blocked-s');
  button.disabled = true;
  invoke('contact_request', { handle }).then((answer) => {
    put(line, answer && answer.status === 'accepted'
      ? `You and @${handle} are contacts now - invite them again.`
      : `Contact request sent to @${handle}. Invite them once they accept.`);
  }, (error) => {
    button.disabled = false;
    put(line, nice(error));
  });
}

function withdrawInvite(button) {
  const entry = inv.sent.find((s) => s.handle === button.getAttribute('data-invwd'));
  if (!entry) return;
  const opening = inv.opening;
  button.disabled = true;
  invoke('invite_withdraw', { sid: inv.sid, uid: entry.uid }).then(() => {
    if (opening !== inv.opening) return;
    inv.sent = inv.sent.filter((s) => s !== entry);
    inv.invited.delete(entry.handle.toLowerCase());
    put(invParts().status, `Invite to @${entry.handle} withdrawn.`);
    drawSent();
    drawInviteResults();
  }, (error) => {
    if (opening !== inv.opening) return;
    button.disabled = false;
    put(invParts().status, nice(error));
  });
}

function copyInviteLink() {
  const status = invParts().status;
  if (!inv.link) {
    put(status, 'Only the owner and co-hosts get the invite link.');
    return;
  }
  const link = inv.link;
  Promise.resolve().then(() => navigator.clipboard.writeText(link)).then(() => {
    put(status, 'Invite link copied - anyone with it can ask to join.');
  }, (error) => put(status, nice(error)));
}

function onInviteKey(e) {
  if (e.key !== 'Enter' || /** @type {Element} */ (e.target).id !== 'inv-q') return;
  e.preventDefault();
  const first = $('#inv-results [data-invpick]');
  if (first) togglePick(first.getAttribute('data-invpick'));
  else void sendInvites();
}

function onInviteClick(e) {
  const el = e.target instanceof Element ? /** @type {Element} */ (e.target).closest('[data-invpick], [data-invwd], [data-invcopy], #inv-go, #inv-blocked-req') : null;
  if (!el || el.disabled) return;
  if (el.hasAttribute('data-invpick')) togglePick(el.getAttribute('data-invpick'));
  else if (el.hasAttribute('data-invwd')) withdrawInvite(el);
  else if (el.hasAttribute('data-invcopy')) copyInviteLink();
  else if (el.id === 'inv-go') void sendInvites();
  else requestFromBlocked(el);
}

export function setupInvites() {
  buildInviteSheet();
  const { dlg, q } = invParts();
  dlg.addEventListener('click', onInviteClick);
  dlg.addEventListener('keydown', onInviteKey);
  q.addEventListener('input', onInviteInput);
  onClick('btn-invite', () => {
    if (joinedSid()) openInvite(joinedSid(), joined.title);
  });
}
