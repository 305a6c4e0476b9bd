// Marks the root with the system look before anything else runs: "mac",
// "win" or "other" (the "os" query parameter wins, for tests and previews).
(function () {
  var os = "";
  try {
    var q = new URLSearchParams(location.search).get("os");
    if (q && (q.toLowerCase() === "mac" || q.toLowerCase() === "win")) os = q.toLowerCase();
  } catch (e) { /* no query: the platform decides */ }
  if (!os) {
    var p = ((navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || "").toLowerCase();
    os = p.indexOf("mac") >= 0 ? "mac" : p.indexOf("win") >= 0 ? "win" : "other";
  }
  document.documentElement.setAttribute("data-os", os);
  if (os === "mac") document.documentElement.classList.add("mac");
})();
