// Join and leave cues of a session: who arrived or went since the last
// state, with a grace period so that a reconnect blip makes no sound, and one
// cue per member and kind within a while. Pure logic: the caller passes the
// time. Published as HVPresence and, under a module system, exported.
(function (root, make) {
  const api = make();
  if (root) root.HVPresence = api;
  if (typeof module === "object" && module && module.exports) module.exports = api;
})(typeof self !== "undefined" ? self : typeof globalThis !== "undefined" ? globalThis : null, function () {
  "use strict";

  const GRACE = 4000; // ms a member may be gone before the leave is cued
  const SAME = 8000; // ms within which a second cue of one kind for one member is swallowed

  class PresenceCues {
    constructor(options) {
      const o = options || {};
      this.grace = typeof o.grace === "number" ? o.grace : GRACE;
      this.same = typeof o.same === "number" ? o.same : SAME;
      this.prev = null; // uid -> name of the last live state, none before the first
      this.pending = new Map(); // uid -> {name, at} of members gone but within grace
      this.lastCue = new Map(); // kind + ":" + uid -> time of the last cue given
    }

    // The other members of a state with a uid, as uid -> name.
    static others(state) {
      const out = new Map();
      const peers = state && Array.isArray(state.peers) ? state.peers : [];
      for (const p of peers) {
        if (p && !p.me && p.uid) out.set(String(p.uid), p.name || "Someone");
      }
      return out;
    }

    // Called with every state and with none once a second; returns the
    // names to cue now as {join, leave}.
    step(state, now) {
      const cues = { join: [], leave: [] };
      if (state && state.status === "stopped") {
        this.prev = null;
        this.pending.clear();
      } else if (state && state.status === "live") {
        const cur = PresenceCues.others(state);
        if (this.prev) {
          for (const [uid, name] of cur) {
            if (this.prev.has(uid)) continue;
            if (this.pending.has(uid)) this.pending.delete(uid);
            else this.cue(cues.join, "join", uid, name, now);
          }
          for (const [uid, name] of this.prev) {
            if (!cur.has(uid)) this.pending.set(uid, { name, at: now });
          }
        }
        this.prev = cur;
      }
      for (const [uid, p] of this.pending) {
        if (now - p.at < this.grace) continue;
        this.pending.delete(uid);
        this.cue(cues.leave, "leave", uid, p.name, now);
      }
      return cues;
    }

    cue(list, kind, uid, name, now) {
      const key = kind + ":" + uid;
      const last = this.lastCue.get(key);
      if (last !== undefined && now - last < this.same) return;
      this.lastCue.set(key, now);
      list.push(name);
    }
  }

  return Object.freeze({ PresenceCues, GRACE, SAME });
});
