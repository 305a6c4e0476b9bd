// Appearance: Dark, Light or Auto, kept per device under "hv.theme" as
// {mode, size} and shared live by every window of the program.
(function () {
  var KEY = "hv.theme";
  var MODES = ["dark", "light", "auto"];
  var DEF = { mode: "dark", size: 14 };
  var dark = window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;

  function migrate(raw) {
    var v = raw;
    if (typeof raw === "string") {
      try { v = JSON.parse(raw); } catch (e) { v = null; }
    }
    if (!v || typeof v !== "object" || Array.isArray(v)) v = {};
    var mode = v.mode;
    if (mode === "palette") mode = ["paper", "latte", "ice"].indexOf(v.palette) >= 0 ? "light" : "dark";
    else if (mode === "system") mode = "auto";
    else if (MODES.indexOf(mode) < 0) mode = "dark";
    var size = typeof v.size === "number" && v.size >= 10 && v.size <= 24 ? v.size : 14;
    return { mode: mode, size: size };
  }

  function themeOf(rec) {
    if (rec.mode !== "auto") return rec.mode;
    return !dark || dark.matches ? "dark" : "light";
  }

  var current = DEF;
  function paint() {
    var theme = themeOf(current);
    var root = document.documentElement;
    root.setAttribute("data-theme", theme);
    root.style.colorScheme = theme;
    return theme;
  }
  function announce(theme) {
    document.dispatchEvent(new CustomEvent("hv-theme", { detail: { mode: current.mode, size: current.size, theme: theme } }));
  }
  function read() {
    try { return localStorage.getItem(KEY); } catch (e) { return null; }
  }
  function apply(changes) {
    var merged = Object.assign({}, current, changes || {});
    current = migrate(merged);
    var theme = paint();
    try { localStorage.setItem(KEY, JSON.stringify(current)); } catch (e) { /* storage off: the choice lasts this run only */ }
    announce(theme);
  }

  current = migrate(read());
  apply({});
  if (dark && dark.addEventListener) {
    dark.addEventListener("change", function () {
      if (current.mode === "auto") announce(paint());
    });
  }
  window.addEventListener("storage", function (e) {
    if (e.key !== KEY) return;
    current = migrate(e.newValue);
    announce(paint());
  });

  window.HVTheme = {
    apply: apply,
    get: function () { return Object.assign({}, current); },
    MODES: MODES.slice(),
    DEF: Object.assign({}, DEF),
    migrate: migrate,
  };
})();
