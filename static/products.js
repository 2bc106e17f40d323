// The product form: the field a refused save is about (or the name) takes the
// focus, and archiving asks first.
(function () {
  'use strict';
  document.addEventListener('DOMContentLoaded', function () {
    var form = document.getElementById('product-form');
    if (form) {
      var field = form.querySelector('[name="' + (form.getAttribute('data-focus') || 'name') + '"]');
      if (field) field.focus();
    }
    var asks = document.querySelectorAll('form[data-confirm]');
    Array.prototype.forEach.call(asks, function (f) {
      f.addEventListener('submit', function (e) {
        if (!window.confirm(f.getAttribute('data-confirm'))) e.preventDefault();
      });
    });
  });
})();
