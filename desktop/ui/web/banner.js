// The control banner: who controls this computer, a way to stop it, and a
// compact form that stays out of the way. The page sizes and places its own
// window; a user's drop in the middle of the screen snaps it to the top.
(function () {
  "use strict";
  var SIZES = {
    full: { width: 420, height: 52, max: 560 },
    compact: { width: 236, height: 44, max: 320 },
  };
  var COMPACT_AFTER_MS = 5000;
  var LEAVE_COMPACT_MS = 1200;
  var SHOW_ANYWAY_MS = 700;
  var SELF_MOVE_MS = 300;
  var SETTLE_MS = 400;
  var WATCH_MS = 250;
  var SNAP_TOP = 10;
  var PILL_KEY = "hv.banner.pill";
  var POS_KEY = "hv.banner.pos";

  var shell = window.HVShell;
  var win = shell ? shell.window : null;
  var banner = document.getElementById("banner");
  var nameEl = document.getElementById("t-name");

  var mode = "full";
  var pinned = false;
  var shownName = "";
  var hoverTimer = 0;
  var moving = false;
  var movingTimer = 0;
  var shown = false;
  var resized = false;
  var lastPos = null;      // physical, as last seen or set by the page
  var settleTimer = 0;
  var busy = Promise.resolve();

  function store(key, value) {
    try { localStorage.setItem(key, value); } catch (e) { /* storage off: the pill choice lasts this run only */ }
  }
  function load(key) {
    try { return localStorage.getItem(key); } catch (e) { return null; }
  }
  pinned = load(PILL_KEY) === "1";

  // One window operation after the other, each failure ignored.
  function queue(step) {
    busy = busy.then(step).catch(function () { /* the window stays as it is; the next operation starts afresh */ });
    return busy;
  }

  function textScale(scaleFactor) {
    var s = Math.round(window.devicePixelRatio / (scaleFactor || 1) * 100) / 100;
    return s >= 1 ? s : 1;
  }

  function markMoving() {
    moving = true;
    clearTimeout(movingTimer);
    movingTimer = setTimeout(function () { moving = false; }, SELF_MOVE_MS);
  }

  function applyContent(m, width) {
    banner.classList.toggle("full", m === "full");
    banner.classList.toggle("compact", m === "compact");
    banner.style.width = width + "px";
  }

  // The width the mode needs for the shown name, in logical pixels.
  function wantedWidth(m) {
    var size = SIZES[m];
    var before = { full: banner.classList.contains("full"), width: banner.style.width };
    applyContent(m, size.width);
    var overflow = Math.max(0, nameEl.scrollWidth - nameEl.clientWidth);
    applyContent(before.full ? "full" : "compact", parseFloat(before.width) || size.width);
    return Math.min(size.max, size.width + overflow);
  }

  function resize() {
    if (!win) return Promise.resolve();
    var m = mode;
    var width = wantedWidth(m);
    var height = SIZES[m].height;
    return queue(function () {
      return Promise.all([win.scaleFactor(), win.outerPosition(), win.innerSize()]).then(function (r) {
        var sf = r[0], pos = r[1], now = r[2];
        var ts = textScale(sf);
        var w = Math.round(width * ts * sf), h = Math.round(height * ts * sf);
        var x = Math.round(pos.x + (now.width - w) / 2);
        var growing = w > now.width || h > now.height;
        if (!growing) applyContent(m, width);
        markMoving();
        lastPos = { x: x, y: pos.y };
        return win.setSize({ width: w, height: h }).then(function () {
          return win.setPosition({ x: x, y: pos.y });
        }).then(function () {
          if (growing) applyContent(m, width);
          resized = true;
          if (!shown) {
            shown = true;
            return win.show();
          }
        });
      });
    });
  }

  function setMode(m) {
    if (m === mode) return;
    mode = m;
    void resize();
  }

  /** @param {UiState | null} s */
  function onState(s) {
    if (!s || typeof s !== "object") return;
    var name = String(s.control_holder_name || "");
    if (!name || name === shownName) return;
    shownName = name;
    nameEl.textContent = name;
    document.title = name + " is controlling your computer";
    void resize();
  }

  // A move by the user: 400 ms after the window came to rest, a top in the
  // middle half of the monitor snaps to its top edge; the place is stored.
  function settle() {
    if (!win) return;
    void queue(function () {
      return Promise.all([win.outerPosition(), win.currentMonitor(), win.scaleFactor()]).then(function (r) {
        var pos = r[0], mon = r[1], sf = r[2] || 1;
        var y = pos.y;
        if (mon && pos.y >= mon.y + mon.height * 0.25 && pos.y <= mon.y + mon.height * 0.75) {
          y = Math.round(mon.y + SNAP_TOP * sf);
          markMoving();
          lastPos = { x: pos.x, y: y };
          return win.setPosition({ x: pos.x, y: y }).then(function () { return { pos: pos, y: y, sf: sf }; });
        }
        return { pos: pos, y: y, sf: sf };
      }).then(function (p) {
        store(POS_KEY, JSON.stringify({ x: Math.round(p.pos.x / p.sf), y: Math.round(p.y / p.sf) }));
      });
    });
  }

  function watch() {
    if (!win || moving) return;
    win.outerPosition().then(function (pos) {
      if (moving) return;
      if (lastPos && (pos.x !== lastPos.x || pos.y !== lastPos.y)) {
        clearTimeout(settleTimer);
        settleTimer = setTimeout(settle, SETTLE_MS);
      }
      lastPos = pos;
    }, function () { /* asked again at the next watch */ });
  }

  function restorePosition() {
    var saved = null;
    try { saved = JSON.parse(load(POS_KEY) || "null"); } catch (e) { /* a damaged place is not restored */ }
    if (!win || !saved || typeof saved.x !== "number" || typeof saved.y !== "number") return;
    void queue(function () {
      return win.scaleFactor().then(function (sf) {
        var pos = { x: Math.round(saved.x * (sf || 1)), y: Math.round(saved.y * (sf || 1)) };
        markMoving();
        lastPos = pos;
        return win.setPosition(pos);
      });
    });
  }

  document.getElementById("b-stop").addEventListener("click", function () {
    if (shell) shell.invoke("revoke_control", { reason: "stopped" }).catch(function () { /* it fails only with no session left, when nobody controls */ });
  });
  document.getElementById("b-small").addEventListener("click", function () {
    pinned = true;
    store(PILL_KEY, "1");
    setMode("compact");
  });
  nameEl.addEventListener("dblclick", function () {
    pinned = false;
    store(PILL_KEY, "0");
    setMode("full");
  });
  document.documentElement.addEventListener("pointerenter", function () {
    clearTimeout(hoverTimer);
    if (!pinned) setMode("full");
  });
  document.documentElement.addEventListener("pointerleave", function () {
    clearTimeout(hoverTimer);
    hoverTimer = setTimeout(function () { setMode("compact"); }, LEAVE_COMPACT_MS);
  });

  // Without a compositor the window's clear corners come out black, so the
  // bar fills its window square instead of rounding them off.
  function setOpaque(shows) {
    document.body.classList.toggle("opaque", shows === false);
  }
  function watchTransparency() {
    if (!win || typeof win.isTransparent !== "function") return;
    // A refused answer keeps the rounded look, as where a compositor runs.
    win.isTransparent().then(setOpaque, function () { setOpaque(true); });
    void shell.listen("shell:transparency", function (e) { setOpaque(e.payload); });
  }

  function watchPixelRatio() {
    var q = window.matchMedia("(resolution: " + window.devicePixelRatio + "dppx)");
    q.addEventListener("change", function once() {
      q.removeEventListener("change", once);
      void resize();
      watchPixelRatio();
    });
  }

  restorePosition();
  if (pinned) mode = "compact";
  applyContent(mode, SIZES[mode].width);
  if (!pinned) setTimeout(function () { setMode("compact"); }, COMPACT_AFTER_MS);
  setTimeout(function () { if (!resized) void resize(); }, SHOW_ANYWAY_MS);
  setInterval(watch, WATCH_MS);
  watchPixelRatio();
  watchTransparency();
  if (shell) void shell.listen("state", function (e) { onState(e.payload); });
})();
