// Applies the stored appearance to the root element before the first paint,
// so that no window flashes the default palette or the light theme. Loaded as
// a plain script with data-storage-prefix; reads the same keys and sets the
// same attributes as the pages' appearance store.
(function () {
  var own = Object.prototype.hasOwnProperty;
  var BRANDS = { toffee: 'toffee', cocoa: 'cocoa', forest: 'forest', sunset: 'toffee' };
  var THEMES = { system: 'system', light: 'light', dark: 'dark' };
  var MOTIONS = { system: 'system', full: 'full', reduced: 'reduced' };
  var LANGUAGES = { ru: 'ru', en: 'en' };

  function pick(table, value) {
    return typeof value === 'string' && own.call(table, value) ? table[value] : null;
  }

  var script = document.currentScript;
  var prefix = script && script.hasAttribute('data-storage-prefix')
    ? script.getAttribute('data-storage-prefix')
    : 'wisp';

  function stored(field) {
    try {
      return window.localStorage.getItem(prefix + '.' + field);
    } catch (e) {
      return null;
    }
  }

  // The host's choice from the page address: query first, then the fragment
  // (the text after its first "?", or all of it), so a fragment value wins.
  var host = {};
  if (script && script.hasAttribute('data-url-appearance')) {
    var fragment = window.location.hash.slice(1);
    var mark = fragment.indexOf('?');
    var sources = [window.location.search, mark < 0 ? fragment : fragment.slice(mark + 1)];
    var readers = { brand: BRANDS, theme: THEMES, motion: MOTIONS, lang: LANGUAGES };
    for (var i = 0; i < sources.length; i++) {
      var params = new URLSearchParams(sources[i]);
      for (var key in readers) {
        var value = pick(readers[key], params.get(key));
        if (value) host[key] = value;
      }
    }
  }

  var root = document.documentElement;
  root.setAttribute('data-brand', host.brand || pick(BRANDS, stored('brand')) || 'toffee');

  var theme = host.theme || stored('theme');
  if (theme === 'light' || theme === 'dark') root.setAttribute('data-theme', theme);
  else root.removeAttribute('data-theme');

  var motion = host.motion || stored('motion');
  if (motion === 'full') root.setAttribute('data-reduce-motion', 'false');
  else if (motion === 'reduced') root.setAttribute('data-reduce-motion', 'true');
  else root.removeAttribute('data-reduce-motion');

  if (host.lang) root.setAttribute('lang', host.lang);
})();
