// The export pages: a refused form of the export invoice page marks the
// field its sentence names, removing a realization or an attached file asks
// first, and in the desktop window the month-end PDF button asks the server
// for the stored file and opens it in the PDF viewer, so the page stays where
// it is. In a plain browser the PDF simply downloads.
(function () {
  'use strict';

  function say(text) {
    var status = document.querySelector('.pdf-status');
    if (status) status.textContent = text;
    else window.alert(text);
  }

  function openStored(url) {
    fetch(url, {headers: {'Accept': 'application/json'}, credentials: 'same-origin'})
      .then(function (r) { return r.json(); })
      .then(function (answer) {
        if (answer && answer.path) return window.pywebview.api.open_pdf(answer.path);
        say((answer && answer.error) || 'The PDF could not be opened.');
      })
      .catch(function () { say('The PDF could not be opened.'); });
  }

  document.addEventListener('DOMContentLoaded', function () {
    Array.prototype.forEach.call(document.querySelectorAll('form[data-error-field]'), function (f) {
      window.VELDORA.markRefused(f);
    });
    Array.prototype.forEach.call(document.querySelectorAll('form[data-confirm]'), function (f) {
      f.addEventListener('submit', function (e) {
        if (!window.confirm(f.getAttribute('data-confirm'))) e.preventDefault();
      });
    });
    if (!(window.pywebview && window.pywebview.api)) return;
    Array.prototype.forEach.call(document.querySelectorAll('a[data-pdf-open]'), function (a) {
      a.addEventListener('click', function (e) {
        e.preventDefault();
        var url = a.getAttribute('href');
        openStored(url + (url.indexOf('?') < 0 ? '?' : '&') + 'open=1');
      });
    });
  });
})();
