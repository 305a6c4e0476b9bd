// The control request window: who asks to control this computer, and the
// three answers. The main window denies by itself after 60 s; this page
// only shows the seconds it reads from the program.
(function () {
  "use strict";
  var REFRESH_MS = 1000;

  var shell = window.HVShell;
  var $ = function (id) { return document.getElementById(id); };
  var deny = $("r-deny"), mouse = $("r-mouse"), allow = $("r-allow");
  var forSession = /** @type {HTMLInputElement} */ ($("r-session"));
  var avatar = /** @type {HTMLImageElement} */ ($("r-avatar"));
  var pointer = $("r-pointer"), leftEl = $("r-left");

  var peer = 0;
  var shownAvatar = "";
  var failed = false;

  if (self.HV_ICONS && self.HV_ICONS["mouse-pointer-click"]) pointer.innerHTML = self.HV_ICONS["mouse-pointer-click"];

  /**
   * @template {keyof CommandReplies} K
   * @param {K} command
   * @param {object} [args]
   * @returns {Promise<ReplyOf<K>>}
   */
  function call(command, args) {
    if (!shell) return Promise.reject("no shell");
    return shell.invoke(command, args || {});
  }
  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  function refresh() {
    call("control_request_info").then(function (info) {
      if (!info || typeof info !== "object") return;
      peer = Number(info.peer) || 0;
      var name = String(info.name || "");
      var face = typeof info.avatar === "string" && info.avatar.indexOf("data:image/") === 0 ? info.avatar : "";
      if (face && face !== shownAvatar) {
        shownAvatar = face;
        avatar.src = face;
        avatar.hidden = false;
        pointer.hidden = true;
      }
      setText($("r-title"), name + " wants to control your computer");
      setText($("r-session-text"), "Allow " + name + " for this session (don't ask again)");
      setText($("r-what"), "Mouse and keyboard on " + (info.display || "the shared screen") + ".");
      if (!failed) setText(leftEl, "Denied by itself in " + (Number(info.left) || 0) + " s.");
    }, function () { /* asked again in a second */ });
  }

  function sendDeny() {
    if (peer) call("deny_control", { peer: peer }).catch(function () { /* it fails only with no session left, when there is nothing to deny */ });
  }
  function sendAllow(mouseOnly) {
    if (!peer) return;
    call("allow_control", { peer: peer, mouseOnly: mouseOnly, forSession: forSession.checked }).catch(function () {
      failed = true;
      setText(leftEl, "Turn on Accessibility for Halvern Session first.");
      call("focus_main").catch(function () { /* the text above says what to do */ });
    });
  }

  deny.addEventListener("click", sendDeny);
  allow.addEventListener("click", function () { sendAllow(false); });
  mouse.addEventListener("click", function () { sendAllow(true); });

  // Allowing takes a click or Space: Enter on the allowing buttons does
  // nothing; Enter anywhere else and Escape deny.
  document.addEventListener("keydown", function (e) {
    if (e.key === "Escape" || e.key === "Enter") {
      e.preventDefault();
      if (e.key === "Enter" && (e.target === allow || e.target === mouse)) return;
      sendDeny();
    }
  });

  deny.focus();
  refresh();
  setInterval(refresh, REFRESH_MS);
})();
