// The quotation form: rows are added and removed without reloading, and a
// product picked in a row fills its rate and GST rate when they are empty.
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
      [['rate', 'data-rate'], ['gst_rate', 'data-gst']].forEach(function (m) {
        var input = row.querySelector('[name="' + m[0] + '"]');
        if (input && !input.value && o.getAttribute(m[1])) input.value = o.getAttribute(m[1]);
      });
    });
  });
})();
