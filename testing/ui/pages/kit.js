// The kit page: icons from the stored map, the theme from "?theme=".
(function () {
  var theme = new URLSearchParams(location.search).get("theme");
  if (theme && window.HVTheme) window.HVTheme.apply({ mode: theme });
  document.querySelectorAll("i[data-icon]").forEach(function (el) {
    var svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("aria-hidden", "true");
    svg.setAttribute("class", ("i " + el.className).trim());
    svg.innerHTML = (self.HV_ICONS || {})[el.dataset.icon] || "";
    el.replaceWith(svg);
  });
  document.documentElement.setAttribute("data-kit-ready", "1");
})();
