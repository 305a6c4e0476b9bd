// Who may take, give and ask for the host role, from a state snapshot; the
// relay enforces the rules, these decide which buttons are worth showing.
// Pure functions, no page access; published as HVHost and, under a module
// system, exported.
(function (root, make) {
  const api = make();
  if (root) root.HVHost = api;
  if (typeof module === "object" && module && module.exports) module.exports = api;
})(typeof self !== "undefined" ? self : typeof globalThis !== "undefined" ? globalThis : null, function () {
  "use strict";

  // Owner and co-hosts moderate.
  function isMod(s) {
    return !!s && (s.my_role === "owner" || s.my_role === "cohost");
  }

  // With the owner deciding, a musician asks instead of taking the role.
  function mustAsk(s) {
    return !!s && !!s.host_lock && !isMod(s) && !s.i_am_host && s.my_role !== "listener";
  }

  // "stop", "asked", "ask" or "host".
  function hostButton(s, sharing) {
    if (sharing) return "stop";
    if (mustAsk(s)) return s.host_asked ? "asked" : "ask";
    return "host";
  }

  function canGive(s, peer) {
    if (!s || !peer) return false;
    const allowed = isMod(s) || (!!s.i_am_host && !s.host_lock);
    return allowed && !peer.host && !peer.me && peer.role !== "listener";
  }

  function canPromote(s, peer) {
    return !!s && !!peer && s.my_role === "owner" && !peer.me && peer.role === "listener";
  }

  function canUndo(s) {
    return !mustAsk(s);
  }

  // The requests to host whose asking peer is not in `seen` (a Set of peer ids).
  function newAsks(s, seen) {
    const asks = s && Array.isArray(s.host_asks) ? s.host_asks : [];
    return asks.filter((a) => Array.isArray(a) && !(seen && seen.has(a[0])));
  }

  return Object.freeze({ isMod, mustAsk, hostButton, canGive, canPromote, canUndo, newAsks });
});
