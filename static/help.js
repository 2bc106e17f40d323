// The Help page's update check: asks the program whether a newer version is
// published and says so in a sentence.
(function () {
  'use strict';

  function tr(text) { return window.VELDORA ? window.VELDORA.tr(text) : text; }

  document.addEventListener('DOMContentLoaded', function () {
    var button = document.getElementById('help-update-check');
    var out = document.getElementById('help-update-result');
    if (!button || !out) return;
    button.addEventListener('click', function () {
      button.disabled = true;
      out.textContent = tr('Checking…');
      fetch(button.getAttribute('data-url'), {credentials: 'same-origin', headers: {'Accept': 'application/json'}})
        .then(function (r) { return r.json(); })
        .then(function (info) {
          if (info && info.ok && info.update_available) out.textContent = tr('VELDORA {version} is available.').replace('{version}', info.latest);
          else if (info && info.ok) out.textContent = tr('You have the newest version.');
          else out.textContent = tr('The update check could not reach the server. Please try again later.');
        })
        .catch(function () { out.textContent = tr('The update check could not reach the server. Please try again later.'); })
        .then(function () { button.disabled = false; });
    });
  });
})();
