// The decisions of the translation view, without page access: the store of
// subtitle lines and which of them show, how a row is labelled, and the
// words of the "Live translation" panel for a translation view and status.
// Published as HVTranslateCore and, under a module system, exported.
//
// A line is a `tr_line` payload {peer, seq, text, orig, orig_lang, fin, via,
// check, skipped}; the view is the answer of `translate_get`; the status is
// the last `tr_status`.
(function (root, make) {
  const api = make();
  if (root) root.HVTranslateCore = api;
  if (typeof module === "object" && module && module.exports) module.exports = api;
})(typeof self !== "undefined" ? self : typeof globalThis !== "undefined" ? globalThis : null, function () {
  "use strict";

  const LANGS = Object.freeze({ en: "English", ru: "Russian" });
  const MAX_LINES = 40;
  const MAX_SHOWN = 4;
  const FINAL_MS = 9000; // a final line stays this long after its last change
  const NAME_CHARS = 40;

  function langName(code) {
    return LANGS[code] || String(code || "");
  }

  function lineKey(line) {
    return line.peer + ":" + line.seq;
  }

  const fromServer = (line) => line.via === "halvern";

  // The line store: entries {key, line, at, open} in arrival order.
  function createLines() {
    return { keys: [], byKey: new Map() };
  }

  // Stores a line; false when it was not applied (a local version never
  // replaces the server's).
  function applyLine(store, line, now) {
    if (!line || typeof line !== "object") return false;
    const key = lineKey(line);
    const known = store.byKey.get(key);
    if (known) {
      if (fromServer(known.line) && !fromServer(line)) return false;
      known.line = line;
      known.at = now;
      return true;
    }
    store.byKey.set(key, { key, line, at: now, open: false });
    store.keys.push(key);
    while (store.keys.length > MAX_LINES) store.byKey.delete(store.keys.shift());
    return true;
  }

  // The lines on screen: drafts, recent finals and opened originals; the last four.
  function visible(store, now) {
    const out = [];
    for (const key of store.keys) {
      const e = store.byKey.get(key);
      if (!e.line.fin || now - e.at < FINAL_MS || e.open) out.push(e);
    }
    return out.slice(-MAX_SHOWN);
  }

  // Opens or closes a line's original; returns whether it is now open.
  function toggleOpen(store, key) {
    const e = store.byKey.get(key);
    if (!e) return false;
    e.open = !e.open;
    return e.open;
  }

  function tags(line) {
    const out = ["machine translation"];
    if (fromServer(line)) out.push("Halvern server");
    if (line.skipped) out.push("not voiced - too far behind");
    if (line.check) out.push("check the original");
    return out;
  }

  function rowKind(line) {
    return line.check ? "doubtful" : line.fin ? "final" : "draft";
  }

  function showsOriginal(entry) {
    return !!(entry.open || entry.line.check);
  }

  function originalLabel(line) {
    return "Original (" + langName(line.orig_lang) + ")";
  }

  function speakerName(state, peer) {
    const peers = state && Array.isArray(state.peers) ? state.peers : [];
    const p = peers.find((x) => x && x.peer === peer);
    const name = p && p.name ? String(p.name) : "Someone";
    return Array.from(name).slice(0, NAME_CHARS).join("");
  }

  // ---- The panel ----

  const settingsOf = (view) => (view && view.settings) || {};
  const isOn = (view) => !!view && (settingsOf(view).mode || "off") !== "off";

  // The quality shown as chosen: what applies, so "device" until the server
  // is chosen (the program sends nothing to the server before that).
  function shownQuality(view) {
    return settingsOf(view).quality === "server" ? "server" : "device";
  }

  // Whether this member's words go to the server in this session.
  function serverWanted(view) {
    const choice = view ? view.session_server : null;
    if (choice === true || choice === false) return choice;
    return settingsOf(view).quality === "server";
  }

  function sessionServerBox(view) {
    return { checked: serverWanted(view), disabled: shownQuality(view) === "device" };
  }

  function serverLine(view, status) {
    if (!serverWanted(view)) return "Your words are translated on each listener's device.";
    if (status && status.server_on) {
      return "Your words (text only, never audio) go to the Halvern translation server and are not kept.";
    }
    if (status && status.note) return String(status.note);
    return "Waiting for the translation server...";
  }

  function voiceNotes(view) {
    const s = settingsOf(view);
    if (s.mode !== "voice") return [];
    const out = [];
    const voices = (view && view.voices) || {};
    if (!voices[s.to_lang]) {
      out.push("No " + langName(s.to_lang) + " voice on this PC. Add it in Settings > Time & language > Speech > Add voices.");
    }
    out.push("The person's own voice gets quieter under the translation. Headphones keep it from reaching your mic.");
    return out;
  }

  function asrNote(view, status) {
    if (settingsOf(view).asr === "classic") return "";
    const installed = view && view.pack ? view.pack.installed : null;
    if (installed && installed.streaming === false) {
      return "Streaming needs the updated language pack. Classic is used until then.";
    }
    if (status && status.asr_fallback) return "Streaming could not start on this computer. Classic is used for now.";
    return "";
  }

  // The pack line and its button: {text, action: "remove" | "cancel" | "download" | null, label}.
  function packLine(view) {
    const pack = (view && view.pack) || {};
    if (pack.installed) {
      return { text: "English and Russian installed (" + pack.installed.mb + " MB)", action: "remove", label: "Remove" };
    }
    if (!pack.configured) return { text: "Language packs are not available in this build yet.", action: null, label: "" };
    if (pack.downloading) {
      return { text: "Downloading... " + (pack.progress_mb || 0) + " MB", action: "cancel", label: "Cancel download" };
    }
    return { text: "English and Russian need a one-time download (about 1.7 GB).", action: "download", label: "Download" };
  }

  const ENGINE = Object.freeze({
    restarting: "Translation on this device stopped for a moment. Starting it again...",
    pack_error: "The language pack on this computer is damaged. Remove it and download it again.",
    sandbox_error: "Translation on this device could not start safely on this computer, so it stays off. " +
      "Lines translated by the Halvern server still show.",
    error: "Translation on this device is off for this session.",
  });

  function engineLine(status) {
    const e = status && status.engine;
    return (e && Object.prototype.hasOwnProperty.call(ENGINE, e) && ENGINE[e]) || "";
  }

  // Only the spoken translation pauses under strain, so the line is for the voice mode alone;
  // the strain can come from anything on the computer, not only a DAW.
  function strainedLine(view, status) {
    if (!status || !status.strained || settingsOf(view).mode !== "voice") return "";
    return "Subtitles only for now: your computer is busy. The voice comes back by itself.";
  }

  // The question is about this member's own words: it is asked when the server
  // is first chosen for them, not when the member turns subtitles of others on.
  function needsConsent(view, quality) {
    return quality === "server" && !settingsOf(view).quality;
  }

  // Without a pack on this computer and none to download, nothing can be translated here.
  function modesAvailable(view) {
    const pack = (view && view.pack) || {};
    return Boolean(pack.installed) || Boolean(pack.configured);
  }

  function needsPack(view, mode) {
    return mode !== "off" && !(view && view.pack && view.pack.installed);
  }

  // ---- People rows ----

  // The mark beside another member, or null: {text, title, server}.
  function badge(view, status, peer) {
    if (!status) return null;
    const has = (list) => Array.isArray(list) && list.indexOf(peer) >= 0;
    if (has(status.server_peers)) {
      return { text: "Halvern server", title: "translation: Halvern server", server: true };
    }
    if (isOn(view) && has(status.capable_peers)) return { text: "on device", title: "translation: device", server: false };
    return null;
  }

  function isMuted(view, peer) {
    return !!view && Array.isArray(view.muted) && view.muted.indexOf(peer) >= 0;
  }

  return Object.freeze({
    LANGS, MAX_LINES, MAX_SHOWN, FINAL_MS, langName, lineKey, createLines, applyLine, visible, toggleOpen, tags,
    rowKind, showsOriginal, originalLabel, speakerName, isOn, shownQuality, serverWanted, sessionServerBox, serverLine,
    voiceNotes, asrNote, packLine, engineLine, strainedLine, needsConsent, needsPack, modesAvailable, badge, isMuted,
  });
});
