// The quotation form: rows are added and removed without reloading, and a
// product picked in a row fills its rate (in the quotation's currency) and
// GST rate when they are empty.
(function () {
  'use strict';
  document.addEventListener('DOMContentLoaded', function () {
    var body = document.querySelector('#quotation-rows tbody');
    if (!body) return;
    function blank(row) {
      Array.prototype.forEach.call(row.querySelectorAll('input'), function (i) { i.value = ''; });
      row.querySelector('select').selectedIndex = 0;
      return row;
    }
    document.getElementById('quotation-add-row').addEventListener('click', function () {
      var row = blank(body.rows[body.rows.length - 1].cloneNode(true));
      body.appendChild(row);
      row.querySelector('select').focus();
    });
    body.addEventListener('click', function (e) {
      if (!e.target.classList.contains('row-remove')) return;
      var row = e.target.closest('tr');
      if (body.rows.length > 1) row.remove(); else blank(row);
    });
    body.addEventListener('change', function (e) {
      if (e.target.name !== 'product_id') return;
      var o = e.target.options[e.target.selectedIndex];
      var row = e.target.closest('tr');
      var currency = e.target.form ? e.target.form.querySelector('[name=currency]') : null;
      var values = {
        rate: window.VlBillRows.productPrice(o.getAttribute('data-rate') || '', currency ? currency.value : '', ''),
        gst_rate: o.getAttribute('data-gst') || ''
      };
      Object.keys(values).forEach(function (name) {
        var input = row.querySelector('[name="' + name + '"]');
        if (input && !input.value && values[name]) input.value = values[name];
      });
    });
  });
})();
