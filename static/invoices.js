// The invoice page: actions that change or delete an invoice ask first, and
// in the desktop window the PDF buttons ask the server for the stored file
// and open it in the PDF viewer, so the page stays where it is. In a plain
// browser the PDF simply downloads.
(function () {
  'use strict';

  function openStored(url) {
    fetch(url, {headers: {'Accept': 'application/json'}, credentials: 'same-origin'})
      .then(window.VELDORA.pdfAnswer)
      .then(function (answer) {
        if (answer && answer.note) window.VELDORA.notice(answer.note);
        if (answer && answer.kept) return null;
        if (answer && answer.path) return window.pywebview.api.open_pdf(answer.path);
        window.alert((answer && answer.error) || 'The PDF could not be opened.');
      })
      .catch(function () { window.alert('The PDF could not be opened.'); });
  }

  function withOpen(url) { return url + (url.indexOf('?') < 0 ? '?' : '&') + 'open=1'; }

  document.addEventListener('DOMContentLoaded', function () {
    Array.prototype.forEach.call(document.querySelectorAll('form[data-confirm]'), function (f) {
      f.addEventListener('submit', function (e) {
        if (!window.confirm(f.getAttribute('data-confirm'))) e.preventDefault();
      });
    });
    if (!(window.pywebview && window.pywebview.api)) return;
    Array.prototype.forEach.call(document.querySelectorAll('[data-pdf-open]'), function (el) {
      if (el.tagName === 'FORM') {
        el.addEventListener('submit', function (e) {
          e.preventDefault();
          var query = new URLSearchParams(new FormData(el)).toString();
          openStored(withOpen(el.getAttribute('action') + (query ? '?' + query : '')));
        });
      } else {
        el.addEventListener('click', function (e) {
          e.preventDefault();
          openStored(withOpen(el.getAttribute('href')));
        });
      }
    });
  });
})();
