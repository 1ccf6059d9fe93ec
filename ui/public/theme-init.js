(function () {
  var stored = null;
  try {
    stored = window.localStorage.getItem('brivane.theme');
  } catch (error) {
    stored = null;
  }
  var theme = stored === 'light' || stored === 'dark' ? stored : null;
  if (!theme) {
    var dark = false;
    try {
      dark = window.matchMedia('(prefers-color-scheme: dark)').matches;
    } catch (error) {
      dark = false;
    }
    theme = dark ? 'dark' : 'light';
  }
  document.documentElement.setAttribute('data-theme', theme);
  var meta = document.querySelector('meta[name="theme-color"]');
  if (meta) meta.setAttribute('content', theme === 'dark' ? '#111b20' : '#f4f6f5');
})();
