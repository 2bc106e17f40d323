// Applies the look-and-feel choices the server sent on the html element
// before the page is painted, and keeps a copy in the browser as a cache only
// (the desktop window's storage is lost at each start; the server's copy is
// the one that counts).
(function () {
  'use strict';
  var root = document.documentElement;
  var prefs = {};
  try { prefs = JSON.parse(root.getAttribute('data-ui') || '{}') || {}; } catch (e) { prefs = {}; }
  try { window.localStorage.setItem('zuv-prefs', JSON.stringify(prefs)); } catch (e) { /* storage off */ }
  var font = prefs['zuv-font'];
  if (font === '115' || font === '130') {
    var base = parseFloat(window.getComputedStyle(root).fontSize) || 16;
    root.style.fontSize = (base * Number(font) / 100).toFixed(2) + 'px';
  }
  var reduce = prefs['zuv-reduce'];
  if (reduce === '1' || (reduce === 'auto' && window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches))
    root.setAttribute('data-reduce', '1');
  if (prefs['zuv-sound']) root.setAttribute('data-sound', prefs['zuv-sound']);
})();
