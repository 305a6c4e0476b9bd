// Live translation in the session view: the subtitles over the picture, the
// "Live translation" panel behind the call bar's Translate button, the
// one-time question about the translation server, and the marks and
// buttons the people list takes from HVTranslate. The decisions are
// HVTranslateCore's; this script only draws them and talks to the program.
(() => {
  'use strict';
  const app = window.HVApp;
  const core = window.HVTranslateCore;
  if (!app || !core) return;

  const SUBS_TICK_MS = 1000;

  const lines = core.createLines();
  let view = null;        // the last TranslateView, null until one is read
  let status = null;      // the last tr_status
  let consentAsked = false; // the consent question is open over the panel's quality choice

  const byId = (id) => document.getElementById(id);

  function make(tag, cls, text) {
    const el = document.createElement(tag);
    if (cls) el.className = cls;
    if (text != null) el.textContent = String(text);
    return el;
  }

  // ---- the places: made here when the room's markup has none ----

  function stage() {
    return byId('stage');
  }

  function translateButton() {
    let b = byId('btn-translate');
    if (b) return b;
    const bar = byId('callbar');
    if (!bar) return null;
    b = make('button', 'call-btn');
    b.id = 'btn-translate';
    b.setAttribute('aria-label', 'Translate');
    b.title = "Translate other people's voices";
    b.setAttribute('aria-expanded', 'false');
    b.setAttribute('aria-controls', 'tr-panel');
    b.innerHTML = app.icon('translate');
    bar.insertBefore(b, byId('btn-more'));
    return b;
  }

  // A box of the stage made once, hidden at first.
  function stageBox(id, cls, attrs) {
    let el = byId(id);
    if (el) return el;
    const host = stage();
    if (!host) return null;
    el = make('div', cls);
    el.id = id;
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
    el.hidden = true;
    host.append(el);
    return el;
  }

  function panel() {
    return stageBox('tr-panel', 'popover tr-panel', { role: 'dialog', 'aria-label': 'Live translation' });
  }

  function subsBox() {
    return stageBox('tr-subs', 'tr-subs', { role: 'region', 'aria-live': 'polite', 'aria-label': 'Translated speech' });
  }

  // ---- subtitles ----

  function fillRow(row, entry) {
    const line = entry.line;
    const open = core.showsOriginal(entry);
    row.className = `tr-line ${core.rowKind(line)}`;
    row.setAttribute('aria-expanded', open ? 'true' : 'false');
    row.title = open ? 'Hide the original' : 'Show what was said';
    row.querySelector('.tr-who').textContent = core.speakerName(app.state(), line.peer);
    row.querySelector('.tr-said').textContent = line.text == null ? '' : String(line.text);
    row.querySelector('.tr-tags').textContent = core.tags(line).join(' · ');
    const orig = row.querySelector('.tr-orig');
    orig.hidden = !open;
    orig.querySelector('.tr-orig-label').textContent = core.originalLabel(line);
    orig.querySelector('.tr-orig-text').textContent = line.orig == null ? '' : String(line.orig);
  }

  function newRow(key) {
    const row = make('button', 'tr-line');
    row.type = 'button';
    row.dataset.key = key;
    row.append(make('span', 'tr-who'), make('span', 'tr-said'), make('span', 'tr-tags'));
    const orig = make('span', 'tr-orig');
    orig.append(make('span', 'tr-orig-label'), make('span', 'tr-orig-text'));
    row.append(orig);
    return row;
  }

  function renderSubs() {
    const box = subsBox();
    if (!box) return;
    const shown = core.isOn(view) ? core.visible(lines, Date.now()) : [];
    const keep = new Set(shown.map((e) => e.key));
    for (const row of Array.from(box.children)) {
      if (!keep.has(row.dataset.key)) row.remove();
    }
    const rows = new Map(Array.from(box.children).map((r) => [r.dataset.key, r]));
    for (const entry of shown) {
      let row = rows.get(entry.key);
      if (!row) {
        row = newRow(entry.key);
        box.append(row);
      }
      fillRow(row, entry);
    }
    if (box.hidden !== !shown.length) box.hidden = !shown.length;
  }

  /** @param {TrLine} line */
  function onLine(line) {
    if (core.applyLine(lines, line, Date.now())) renderSubs();
  }

  // ---- the panel ----

  const LANG_CHOICES = [['ru', 'Russian'], ['en', 'English']];
  const MODES = [['off', 'Off'], ['subtitles', 'Subtitles'], ['voice', 'Subtitles + voice']];
  const QUALITIES = [['server', 'Best (Halvern server)'], ['device', 'This device only']];
  const ASR = [['streaming', 'Streaming (new)'], ['classic', 'Classic']];

  function options(choices, selected) {
    return choices.map(([value, label]) =>
      `<option value="${app.esc(value)}"${value === selected ? ' selected' : ''}>${app.esc(label)}</option>`).join('');
  }

  function note(text, cls) {
    return text ? `<p class="t-cap ${cls || ''}">${app.esc(text)}</p>` : '';
  }

  function panelMarkup() {
    if (!view) return '';
    const s = view.settings || {};
    const mode = s.mode || 'off';
    const box = core.sessionServerBox(view);
    const pack = core.packLine(view);
    const canRun = core.modesAvailable(view);
    const seg = MODES.map(([value, label]) => {
      const off = value !== 'off' && value !== mode && !canRun;
      return `<button type="button" data-tr-mode="${value}" aria-pressed="${value === mode}"` +
        `${off ? ' disabled title="Needs the language pack, which this build does not have"' : ''}>${app.esc(label)}</button>`;
    }).join('');
    return '<h3 class="t-h3">Live translation</h3>' +
      `<label class="tr-field"><span class="t-label">Translate voices to</span>` +
      `<select class="field sm" data-tr="to_lang">${options(LANG_CHOICES, s.to_lang)}</select></label>` +
      `<div class="seg tr-modes" role="group" aria-label="Translation">${seg}</div>` +
      core.voiceNotes(view).map((t) => note(t)).join('') +
      `<label class="tr-field"><span class="t-label">Quality of my words</span>` +
      `<select class="field sm" data-tr="quality">${options(QUALITIES, core.shownQuality(view))}</select></label>` +
      `<label class="tr-check"><input type="checkbox" class="check" data-tr="session_server"` +
      `${box.checked ? ' checked' : ''}${box.disabled ? ' disabled' : ''}>Use the server in this session</label>` +
      note(core.serverLine(view, status)) +
      `<label class="tr-field"><span class="t-label">Speech recognition</span>` +
      `<select class="field sm" data-tr="asr">${options(ASR, s.asr === 'classic' ? 'classic' : 'streaming')}</select></label>` +
      note(core.asrNote(view, status)) +
      `<div class="tr-pack"><span class="t-cap">${app.esc(pack.text)}</span>` +
      (pack.action ? `<button type="button" class="btn sm" data-tr-pack="${pack.action}">${app.esc(pack.label)}</button>` : '') +
      '</div>' +
      note(core.engineLine(status), 'tr-warn') + note(core.strainedLine(view, status), 'tr-warn');
  }

  function panelOpen() {
    const p = byId('tr-panel');
    return Boolean(p && !p.hidden);
  }

  function buildPanel() {
    const p = panel();
    if (!p) return;
    const markup = panelMarkup();
    if (p.hvMarkup === markup) {
      syncQuality();
      return;
    }
    const focused = document.activeElement;
    const focusKey = focused && p.contains(focused)
      ? focused.getAttribute('data-tr') || focused.getAttribute('data-tr-mode') || focused.getAttribute('data-tr-pack')
      : null;
    p.hvMarkup = markup;
    p.innerHTML = markup;
    if (focusKey) {
      const again = /** @type {HTMLElement | null} */ (p.querySelector(`[data-tr="${focusKey}"],[data-tr-mode="${focusKey}"],[data-tr-pack="${focusKey}"]`));
      if (again) again.focus({ preventScroll: true });
    }
  }

  // After every answer and status: the panel and the people marks.
  function viewChanged() {
    buildPanel();
    renderSubs();
    app.rerender();
  }

  async function fetchView() {
    try {
      view = (await app.invoke('translate_get')) || null;
    } catch (e) {
      view = null;
    }
    viewChanged();
  }

  async function send(patch) {
    try {
      view = (await app.invoke('translate_set', { patch })) || view;
    } catch (e) {
      app.toast('bad', 'Translation', app.nice(e));
    }
    viewChanged();
  }

  // The quality select shows what applies until a choice of it is sent
  // (a consent question left without an answer changes nothing).
  function syncQuality() {
    const q = panel() && panel().querySelector('[data-tr="quality"]');
    if (q && !consentAsked && q.value !== core.shownQuality(view)) q.value = core.shownQuality(view);
  }

  function chooseQuality(quality) {
    if (core.needsConsent(view, quality)) {
      openConsent();
      return;
    }
    void send({ quality, session_server: null });
  }

  function chooseMode(mode) {
    const needsPack = core.needsPack(view, mode);
    void send({ mode });
    if (needsPack) app.toast('info', 'Translation needs the language pack', 'Download it once in this panel (about 1.7 GB).');
  }

  async function packAction(action) {
    if (action === 'download') {
      try {
        await app.invoke('translate_pack_download');
      } catch (e) {
        app.toast('bad', 'Language pack', app.nice(e));
      }
      await fetchView();
    } else if (action === 'cancel') {
      await app.invoke('translate_pack_cancel').catch(() => { /* the view read next shows whether it stopped */ });
      await fetchView();
    } else if (action === 'remove') {
      try {
        view = (await app.invoke('translate_pack_remove')) || view;
      } catch (e) { /* the view stays */ }
      viewChanged();
    }
  }

  /** @param {TrPackProgress} p */
  function onPack(p) {
    const progress = p || {};
    if (progress.error) app.toast('bad', 'Language pack', String(progress.error));
    if (progress.done) app.toast('info', 'Translation is ready', 'English and Russian are installed on this computer.');
    if (progress.mb != null && view && view.pack) view.pack.progress_mb = progress.mb;
    if (progress.done || progress.error) void fetchView();
    else buildPanel();
  }

  /** @param {TrStatus} s */
  function onStatus(s) {
    status = s || null;
    viewChanged();
  }

  function setPanelOpen(open) {
    const p = panel();
    const b = translateButton();
    if (!p) return;
    p.hidden = !open;
    if (b) b.setAttribute('aria-expanded', open ? 'true' : 'false');
  }

  async function togglePanel() {
    if (panelOpen()) {
      setPanelOpen(false);
      return;
    }
    await fetchView();
    setPanelOpen(true);
  }

  // ---- consent ----

  function consentDialog() {
    return byId('dlg-tr-consent');
  }

  function fillConsent() {
    const dlg = consentDialog();
    const box = dlg && dlg.querySelector('.dialog');
    if (!box || box.querySelector('[data-tr-consent]')) return;
    box.innerHTML = '<h2 id="dlg-tr-consent-h">How should your words be translated?</h2>' +
      '<p class="t-body">Other people hear and read your words in their language. Studio, DJ and street slang come out best with the Halvern translation server.</p>' +
      '<p class="t-body"><b>Best quality:</b> the text of what you say (never the sound) goes to the Halvern translation server and is not kept. Everyone in the session sees a &quot;Halvern server&quot; mark next to your name, and you can turn it off for any session.</p>' +
      "<p class=\"t-body\"><b>This device only:</b> nothing leaves the listeners' computers; slang is translated less well.</p>" +
      '<p class="t-cap">All translation is machine translation. Prices and splits are agreed on the split screen, not by voice.</p>' +
      '<div class="actions"><button type="button" class="btn" data-tr-consent="cancel">Cancel</button>' +
      '<button type="button" class="btn" data-tr-consent="device">This device only</button>' +
      '<button type="button" class="btn primary" data-tr-consent="server" autofocus>Best quality</button></div>';
  }

  function openConsent() {
    fillConsent();
    const dlg = consentDialog();
    if (!dlg) return;
    consentAsked = true;
    if (!dlg.hvWatched) {
      // However it closes (a button, the backdrop, Escape), the panel shows the quality that applies again.
      dlg.hvWatched = true;
      new MutationObserver(() => {
        if (!dlg.hidden) return;
        consentAsked = false;
        syncQuality();
      }).observe(dlg, { attributes: true, attributeFilter: ['hidden'] });
    }
    app.openModal(dlg, dlg.querySelector('[data-tr-consent="server"]'));
  }

  function answerConsent(answer) {
    app.closeModal(consentDialog());
    if (answer !== 'cancel') void send({ quality: answer, session_server: null });
  }

  // ---- people rows ----

  function badge(peer) {
    const b = core.badge(view, status, peer);
    if (!b) return '';
    const t = app.esc(b.title);
    return `<span class="tr-badge${b.server ? ' server' : ''}" title="${t}" aria-label="${t}">${app.esc(b.text)}</span>`;
  }

  function muteBtn(peer, name) {
    if (!core.isOn(view)) return '';
    const muted = core.isMuted(view, peer);
    const label = muted ? `Translate ${name}` : `Don't translate ${name}`;
    return `<button type="button" class="btn xs tr-mute" data-tr-mute="${app.esc(peer)}" aria-pressed="${muted}" ` +
      `aria-label="${app.esc(label)}">${muted ? 'Translate again' : "Don't translate"}</button>`;
  }

  async function toggleMute(el) {
    const peer = Number(el.getAttribute('data-tr-mute'));
    const muted = el.getAttribute('aria-pressed') !== 'true';
    await app.invoke('translate_mute', { peer, muted }).catch(() => { /* the view read next shows the mute that applies */ });
    await fetchView();
  }

  // ---- wiring ----

  function onClick(e) {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const row = t.closest('#tr-subs .tr-line');
    if (row) {
      core.toggleOpen(lines, row.dataset.key);
      renderSubs();
      return;
    }
    if (t.closest('#btn-translate')) {
      void togglePanel();
      return;
    }
    const mode = t.closest('#tr-panel [data-tr-mode]');
    if (mode) {
      chooseMode(mode.getAttribute('data-tr-mode'));
      return;
    }
    const pack = t.closest('#tr-panel [data-tr-pack]');
    if (pack) {
      void packAction(pack.getAttribute('data-tr-pack'));
      return;
    }
    const consent = t.closest('#dlg-tr-consent [data-tr-consent]');
    if (consent) {
      answerConsent(consent.getAttribute('data-tr-consent'));
      return;
    }
    if (t.closest('#dlg-tr-consent .scrim')) {
      app.closeModal(consentDialog());
      return;
    }
    const mute = t.closest('[data-tr-mute]');
    if (mute) void toggleMute(mute);
  }

  function onChange(e) {
    const el = e.target instanceof Element ? e.target.closest('#tr-panel [data-tr]') : null;
    if (!el) return;
    const key = el.getAttribute('data-tr');
    if (key === 'session_server') void send({ session_server: el.checked });
    else if (key === 'quality') chooseQuality(el.value);
    else void send({ [key]: el.value });
  }

  function onOutside(e) {
    if (!panelOpen()) return;
    const t = e.target;
    const b = byId('btn-translate');
    if (byId('tr-panel').contains(t) || (b && b.contains(t))) return;
    // The consent question is the panel's own: answering it leaves the panel open.
    const consent = consentDialog();
    if (consent && !consent.hidden && consent.contains(t)) return;
    setPanelOpen(false);
  }

  translateButton();
  panel();
  subsBox();
  document.addEventListener('click', onClick);
  document.addEventListener('change', onChange);
  document.addEventListener('pointerdown', onOutside, true);
  void app.listen('tr_line', onLine);
  void app.listen('tr_status', onStatus);
  void app.listen('tr_pack', onPack);
  setInterval(renderSubs, SUBS_TICK_MS);
  void fetchView();

  window.HVTranslate = Object.freeze({ badge, muteBtn });
})();
