// The decisions of the Open Door pane, without page access: match tiers and
// modes, the entrance check, the card form and the bodies sent for it, the
// doors query, which tiers show, and the sentence for a service answer.
// Published as HVDoor and, under a module system, exported.
(function (root, make) {
  const api = make();
  if (root) root.HVDoor = api;
  if (typeof module === "object" && module && module.exports) module.exports = api;
})(typeof self !== "undefined" ? self : typeof globalThis !== "undefined" ? globalThis : null, function () {
  "use strict";

  const SITE = "%HV_SERVICE_DOMAIN%";
  const RULES_URL = "https://" + SITE + "/session/open-door/rules/";

  // In order; `at` is the second of the search at which a tier is revealed.
  const TIERS = Object.freeze([
    { id: "exact", at: 0, heading: "Exact match", sub: "Shared language and genre, DAW accepted",
      between: "exact match", widening: "" },
    { id: "wider_genres", at: 30, heading: "Wider genres", sub: "Neighbouring genres; everything else fits",
      between: "neighbouring genre", widening: "neighbouring genres" },
    { id: "any_daw", at: 60, heading: "Any DAW", sub: "Another DAW; everything else fits",
      between: "any DAW", widening: "any DAW" },
    { id: "any_genre", at: 90, heading: "Any genre", sub: "Your genres differ; everything else fits",
      between: "any genre", widening: "any genre" },
    { id: "any_language", at: 120, heading: "Any language",
      sub: "No shared language - you both said any language is fine", between: "any language", widening: "any language" },
  ].map((tier) => Object.freeze(tier)));

  const MODES = Object.freeze([
    Object.freeze({ slug: "write", label: "Write" }), Object.freeze({ slug: "mix", label: "Mix" }),
    Object.freeze({ slug: "jam", label: "Jam" }), Object.freeze({ slug: "b2b", label: "B2B" }),
  ]);

  const list = (v) => (Array.isArray(v) ? v : []);
  const has = (v, item) => list(v).indexOf(item) >= 0;
  const slugs = (v) => list(v).map((x) => (x && typeof x === "object" ? x.slug : x)).filter((x) => typeof x === "string");
  const chars = (text) => Array.from(String(text));

  // A door whose tier is not known counts as an exact match.
  function tierOf(door) {
    const t = door && door.tier;
    return TIERS.some((x) => x.id === t) ? t : "exact";
  }

  // "feedback" is an old name of "mix".
  function modeSlug(mode) {
    return mode === "feedback" ? "mix" : mode;
  }
  function isMode(mode) {
    return MODES.some((m) => m.slug === modeSlug(mode));
  }
  function modeLabel(mode, choices) {
    const slug = modeSlug(mode);
    for (const m of list(choices && choices.modes)) {
      if (m && typeof m === "object" && modeSlug(m.slug) === slug && (m.name || m.label)) return m.name || m.label;
    }
    const known = MODES.find((m) => m.slug === slug);
    return known ? known.label : String(slug || "");
  }

  // ---- Entrance ----

  function entrance(profile) {
    const p = profile || {};
    const el = p.eligibility || {};
    const needs = list(el.needs);
    const rules = p.rules || {};
    const askAdult = !!p.adult_required && (!p.adult || needs.includes("adult"));
    const askRules = !rules.accepted || needs.includes("rules");
    const missing = [];
    if (needs.includes("languages") || list(p.languages).length === 0) missing.push("languages");
    if (needs.includes("roles") || list(p.roles).length === 0) missing.push("roles");
    const waiting = needs.includes("account_age");
    return {
      askAdult, askRules, missing,
      ok: !!el.ok && !askAdult && !askRules && missing.length === 0,
      paused: !!el.paused,
      pausedUntil: el.paused_until || "",
      rulesVersion: rules.version,
      rulesUrl: rules.url || RULES_URL,
      waiting,
      waitUntil: waiting ? el.available_from || "" : "",
    };
  }

  // ticks {adult, rules}; chosen: the languages picked on the entrance.
  function canContinue(ent, ticks, chosen) {
    const t = ticks || {};
    return !ent.paused && !ent.waiting && (!ent.askAdult || !!t.adult) && (!ent.askRules || !!t.rules) &&
      !ent.missing.includes("roles") && (!ent.missing.includes("languages") || list(chosen).length > 0);
  }

  function enterHint(ent, ticks, chosen) {
    const t = ticks || {};
    if (ent.paused) return "Open Door is paused for your account while a moderator looks at reports.";
    if (ent.missing.includes("roles")) return "Add at least one role in Studio > Profile on " + SITE + ".";
    if (ent.missing.includes("languages") && list(chosen).length === 0) return "Pick at least one language you can talk in.";
    const unticked = [];
    if (ent.askAdult && !t.adult) unticked.push("the age statement");
    if (ent.askRules && !t.rules) unticked.push("the rules box");
    return unticked.length ? "Tick " + unticked.join(" and ") + " to continue." : "";
  }

  // ---- The card ----

  // The form from my open door, else from the profile; dawBpm is the last
  // positive bpm a session's DAW transport carried (0 when none).
  function defaultForm(profile, door, dawBpm) {
    const p = profile || {};
    if (door) {
      const locks = door.locks || {};
      const mode = modeSlug(door.mode);
      return {
        my_role: door.my_role || door.role || "",
        seeking: slugs(door.seeking),
        mode: isMode(mode) ? mode : "write",
        genres: slugs(door.genres),
        onlyGenres: !!locks.genres,
        languages: list(door.languages).slice(),
        anyLanguage: !locks.languages,
        daws: slugs(door.daws),
        sameDaw: !!locks.daws,
        bpm: door.bpm == null ? "" : String(door.bpm),
        key: door.key || "",
        note: door.note || "",
        hours: "3",
      };
    }
    return {
      my_role: slugs(p.roles)[0] || "",
      seeking: [],
      mode: "write",
      genres: slugs(p.genres).slice(0, 3),
      onlyGenres: false,
      languages: list(p.languages).slice(),
      anyLanguage: true,
      daws: slugs(p.daws),
      sameDaw: false,
      bpm: dawBpm > 0 ? String(Math.round(dawBpm)) : "",
      key: "",
      note: "",
      hours: "3",
    };
  }

  // Lays a stored card over the form, keeping only what still fits the profile.
  function formRestore(form, stored, profile) {
    const out = Object.assign({}, form);
    if (!stored || typeof stored !== "object") return out;
    const p = profile || {};
    if (slugs(p.roles).includes(stored.my_role)) out.my_role = stored.my_role;
    if (Array.isArray(stored.seeking)) out.seeking = slugs(stored.seeking).slice(0, 3);
    if (Array.isArray(stored.genres)) out.genres = slugs(stored.genres).slice(0, 3);
    if (isMode(stored.mode)) out.mode = modeSlug(stored.mode);
    if (Array.isArray(stored.languages)) {
      const langs = stored.languages.filter((l) => has(p.languages, l));
      if (langs.length) out.languages = langs;
    }
    if (Array.isArray(stored.daws)) out.daws = stored.daws.filter((d) => slugs(p.daws).includes(d));
    for (const k of ["anyLanguage", "sameDaw", "onlyGenres"]) {
      if (typeof stored[k] === "boolean") out[k] = stored[k];
    }
    for (const k of ["bpm", "key", "note", "hours"]) {
      if (typeof stored[k] === "string") out[k] = chars(stored[k]).slice(0, 80).join("");
    }
    return out;
  }

  // Ways of being reached that a note may not carry: web addresses, handles,
  // e-mail addresses and phone numbers.
  const CONTACT = [
    /\bhttps?:/i,
    /\bwww\./i,
    /\.com\b/i,
    /@\w/,
    /[^\s@]+@[^\s@]+\.[^\s@]+/,
    /\+?\d[\d\s().-]{7,}\d/,
  ];

  // What the bpm fields keep of what is typed: digits only, at most three.
  function bpmDigits(text) {
    return String(text == null ? "" : text).replace(/[^0-9]/g, "").slice(0, 3);
  }

  function bpmText(form) {
    return form.bpm == null ? "" : String(form.bpm).trim();
  }

  function cardProblem(form) {
    const f = form || {};
    const seeking = list(f.seeking);
    if (!f.my_role) return "Pick who you are.";
    if (!seeking.length) return "Pick who you are looking for (up to 3).";
    if (seeking.length > 3) return "Up to 3 roles.";
    const bpm = bpmText(f);
    if (bpm && !(Number(bpm) >= 40 && Number(bpm) <= 300)) return "BPM must be between 40 and 300.";
    const note = String(f.note || "");
    if (chars(note).length > 80) return "The note can be up to 80 characters.";
    if (CONTACT.some((re) => re.test(note))) return "No links, emails, handles or phone numbers in the note.";
    return "";
  }

  function cardBody(form) {
    const f = form || {};
    const languages = list(f.languages);
    const daws = list(f.daws);
    const genres = list(f.genres);
    const mode = modeSlug(f.mode);
    const body = {
      my_role: f.my_role,
      seeking: list(f.seeking).slice(0, 3),
      mode: isMode(mode) ? mode : "write",
      locks: {
        languages: !f.anyLanguage,
        daws: !!f.sameDaw && daws.length > 0,
        genres: !!f.onlyGenres && genres.length > 0,
      },
    };
    if (languages.length) body.languages = languages.slice(0, 5);
    body.daws = daws.slice(0, 5);
    body.genres = genres.slice(0, 3);
    const bpm = bpmText(f);
    if (bpm && Number.isFinite(Number(bpm))) body.bpm = Math.round(Number(bpm));
    if (f.key) body.key = f.key;
    const note = chars(String(f.note || "").replace(/[\u0000-\u001f\u007f-\u009f]/g, "").trim()).slice(0, 80).join("");
    if (note) body.note = note;
    const hours = Number(f.hours);
    body.hours = Number.isFinite(hours) && String(f.hours).trim() !== "" ? Math.min(8, Math.max(1, Math.round(hours))) : 3;
    body.utc_offset = f.utc_offset;
    return body;
  }

  // ---- Doors that fit me ----

  // The arguments of the "doors" operation for the search settings.
  function doorsQuery(search, role, utcOffset) {
    const s = search || {};
    const q = {};
    if (role) q.role = role;
    const seeking = list(s.seeking).slice(0, 10);
    if (seeking.length) q.seeking = seeking;
    if (s.anyLanguage === false) q.lock_languages = 1;
    if (s.sameDaw) q.lock_daws = true;
    const genres = list(s.genres).slice(0, 3);
    if (genres.length) q.genres = genres;
    if (s.onlyGenres) q.lock_genres = true;
    if (isMode(s.mode)) q.mode = modeSlug(s.mode);
    const bpm = Math.round(Number(s.bpm));
    if (String(s.bpm == null ? "" : s.bpm).trim() !== "" && bpm >= 40 && bpm <= 300) q.bpm = bpm;
    q.utc_offset = utcOffset;
    q.per = 50;
    return q;
  }

  // The tiers to show `seconds` into a search, for the per-tier door counts:
  // those revealed by then, or, when none of them has a door, every tier up
  // to the first that has one.
  function shownTiers(counts, seconds) {
    const c = counts || {};
    const revealed = TIERS.filter((t) => seconds >= t.at);
    if (revealed.some((t) => c[t.id] > 0)) return revealed.map((t) => t.id);
    const first = TIERS.findIndex((t) => c[t.id] > 0);
    const upTo = first < 0 ? revealed : TIERS.slice(0, first + 1);
    return upTo.map((t) => t.id);
  }

  // ---- Error words ----

  const CODES = Object.freeze({
    knock_waiting: "You are already waiting at another door - withdraw that knock first.",
    door_busy: "Three people are already waiting at this door. Try another one, or again in a few minutes.",
    cooling_down: "Take a short break - knocking and opening a door pause for up to 10 minutes.",
    round_limit: "That's a lot of people for one hour. Take a break and press Ready again later.",
    card_needed: "Pick who you are and who you are looking for, then press Ready.",
    slow_down: "Too many tries in a short time - wait a minute and try again.",
    no_such_knock: "That knock is no longer there.",
    gone: "That knock is no longer there.",
    no_such_session: "That session is no longer there.",
    no_receipt: "There is no receipt for this session.",
    session_live: "Answers open once the session has ended.",
    changed: "The receipt changed - here is the new version.",
    declare_first: "Say what you contributed first.",
    locked: "Everyone accepted this receipt; it can't change any more.",
    invalid_split: "The shares must add up to exactly 100%.",
    rules_changed: "The Open Door rules changed - read them and tick the box again.",
    stranger_session: "This opens once you both add each other as contacts.",
    not_owner: "Only the session owner can do this.",
    not_live: "The session isn't live.",
    nowhere: "Pick at least one place to send it to.",
    no_such_destination: "That destination is gone - check Studio > Sessions > Broadcast.",
    not_configured: "Sending to other platforms isn't set up on Halvern yet. Your Halvern page works.",
  });

  function localDate(text, withTime) {
    const d = new Date(text);
    if (!text || Number.isNaN(d.getTime())) return "";
    return withTime ? d.toLocaleString() : d.toLocaleDateString();
  }

  // One sentence for a service answer. `format` may replace how dates are
  // written: {dateTime(text), date(text)}, each giving "" for no date.
  function words(status, body, format) {
    const b = body && typeof body === "object" ? body : {};
    const fmt = Object.assign({ dateTime: (t) => localDate(t, true), date: (t) => localDate(t, false) }, format || {});
    const error = b.error;
    if (error === "no_such_door") return "That door isn't open any more.";
    if (error === "paused") {
      const until = b.paused_until ? fmt.dateTime(b.paused_until) : "";
      return until ? "Open Door is paused for your account until " + until + "."
        : "Open Door is paused for your account until a moderator decides.";
    }
    if (error === "not_eligible") {
      const needs = list(b.needs);
      if (needs.includes("rules")) return CODES.rules_changed;
      if (needs.includes("account_age")) {
        const from = b.available_from ? fmt.date(b.available_from) : "";
        return from ? "Open Door opens for new accounts after a week - for you on " + from + "."
          : "Open Door opens for new accounts after a week.";
      }
      if (needs.includes("adult")) return "Open Door is for adults - confirm that you are 18 or older first.";
      if (needs.includes("languages") || needs.includes("roles")) {
        return "Add at least one language and one role to your profile first.";
      }
    }
    if (typeof b.message === "string" && b.message) return b.message;
    if (typeof error === "string" && Object.prototype.hasOwnProperty.call(CODES, error)) return CODES[error];
    if (status === 429) return CODES.slow_down;
    if (status >= 500) return SITE + " could not do that right now. Please try again.";
    return "That didn't work. Please try again.";
  }

  return Object.freeze({
    SITE, RULES_URL, TIERS, MODES, tierOf, modeSlug, isMode, modeLabel, entrance, canContinue, enterHint, defaultForm,
    formRestore, bpmDigits, cardProblem, cardBody, doorsQuery, shownTiers, words,
  });
});
