(function () {
  var stored = null;
  try { stored = window.localStorage.getItem("brivane.theme"); } catch (e) { stored = null; }
  var theme = stored === "light" || stored === "dark" ? stored
    : (window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light");
  document.documentElement.setAttribute("data-theme", theme);
  var meta = document.querySelector('meta[name="theme-color"]');
  if (meta) meta.setAttribute("content", theme === "dark" ? "#111b20" : "#f4f6f5");
})();
