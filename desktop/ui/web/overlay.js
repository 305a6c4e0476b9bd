// The share frame: a border around the shared area, the points members
// place on it, and the controlling member's name at the system pointer.
(function () {
  "use strict";
  var POLL_MS = 50;
  var TAG_FADE_MS = 6000;
  var MARK_FADE_MS = 2600;
  var MARK_GONE_MS = 3100;

  var frame = document.getElementById("frame");
  var tag = document.getElementById("tag");
  var who = document.getElementById("who");
  var marksLayer = document.getElementById("marks");

  var marks = new Map();   // "peer:at" -> element on screen
  var seen = new Set();    // "peer:at" already shown, while the state still lists them
  var holderName = "";
  var pollTimer = 0;
  var busy = false;

  /**
   * @template {keyof CommandReplies} K
   * @param {K} command
   * @param {object} [args]
   * @returns {Promise<ReplyOf<K>>}
   */
  function call(command, args) {
    if (!window.HVShell) return Promise.reject("no shell");
    return window.HVShell.invoke(command, args || {});
  }

  function removeMark(key) {
    var el = marks.get(key);
    if (el) el.remove();
    marks.delete(key);
  }

  function showMark(p) {
    var peer = p[0], name = String(p[2] || ""), x = p[3], y = p[4], bar = String(p[5] || ""), at = p[6];
    var key = peer + ":" + at;
    marks.forEach(function (_, k) {
      if (k.split(":")[0] === String(peer)) removeMark(k);
    });
    var el = document.createElement("div");
    el.className = "point";
    el.style.left = (Math.min(65535, Math.max(0, x)) / 65535 * 100) + "%";
    el.style.top = (Math.min(65535, Math.max(0, y)) / 65535 * 100) + "%";
    el.dataset.key = key;
    var ring = document.createElement("div");
    ring.className = "ring";
    var label = document.createElement("div");
    label.className = "glass-tag";
    label.textContent = bar ? name + " - bar " + bar : name;
    el.append(ring, label);
    marksLayer.append(el);
    marks.set(key, el);
    setTimeout(function () { el.classList.add("fading"); }, MARK_FADE_MS);
    setTimeout(function () { if (marks.get(key) === el) removeMark(key); }, MARK_GONE_MS);
  }

  function onPoints(points) {
    var listed = new Set();
    (Array.isArray(points) ? points : []).forEach(function (p) {
      if (!Array.isArray(p) || p.length < 7) return;
      var key = p[0] + ":" + p[6];
      listed.add(key);
      if (seen.has(key)) return;
      seen.add(key);
      showMark(p);
    });
    seen.forEach(function (k) { if (!listed.has(k)) seen.delete(k); });
  }

  function hideWho() {
    who.hidden = true;
  }

  function poll() {
    if (busy) return;
    busy = true;
    call("overlay_info").then(function (info) {
      busy = false;
      if (!info) return;
      frame.hidden = !info.frame;
      tag.hidden = !info.frame;
      var pointer = info.pointer;
      if (info.mark && holderName && Array.isArray(pointer) && pointer.length === 2) {
        who.textContent = holderName;
        who.style.left = (pointer[0] / 65535 * window.innerWidth + 18) + "px";
        who.style.top = (pointer[1] / 65535 * window.innerHeight + 20) + "px";
        who.hidden = false;
      } else {
        hideWho();
      }
    }, function () {
      busy = false;
      hideWho();
    });
  }

  /** @param {UiState | null} s */
  function onState(s) {
    if (!s || typeof s !== "object") return;
    onPoints(s.points);
    holderName = s.i_am_host && s.control_holder ? String(s.control_holder_name || "") : "";
    if (holderName && !pollTimer) {
      pollTimer = setInterval(poll, POLL_MS);
    } else if (!holderName && pollTimer) {
      clearInterval(pollTimer);
      pollTimer = 0;
    }
    if (!holderName) hideWho();
    poll();
  }

  setTimeout(function () { tag.classList.add("gone"); }, TAG_FADE_MS);
  if (window.HVShell) void window.HVShell.listen("state", function (e) { onState(e.payload); });
})();
