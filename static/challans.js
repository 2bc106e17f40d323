// The challan form: rows are added and removed without reloading, a product
// name typed or picked in a row fills its HSN code, unit and GST rate, and a
// saved customer fills the consignee.
(function () {
  'use strict';
  document.addEventListener('DOMContentLoaded', function () {
    var form = document.getElementById('challan-form');
    if (!form) return;
    var body = document.querySelector('#challan-rows tbody');
    var products = {};
    Array.prototype.forEach.call(document.querySelectorAll('#challan-products option'), function (o) {
      products[o.value] = o;
    });
    function blank(row) {
      Array.prototype.forEach.call(row.querySelectorAll('input'), function (i) { i.value = ''; });
      return row;
    }
    document.getElementById('challan-add-row').addEventListener('click', function () {
      var row = blank(body.rows[body.rows.length - 1].cloneNode(true));
      body.appendChild(row);
      row.querySelector('input').focus();
    });
    body.addEventListener('click', function (e) {
      if (!e.target.classList.contains('row-remove')) return;
      var row = e.target.closest('tr');
      if (body.rows.length > 1) row.remove(); else blank(row);
    });
    body.addEventListener('change', function (e) {
      if (e.target.name !== 'description') return;
      var p = products[e.target.value];
      if (!p) return;
      var row = e.target.closest('tr');
      var fill = function (name, value) {
        var input = row.querySelector('[name="' + name + '"]');
        if (input && !input.value && value) input.value = value;
      };
      fill('hsn_code', p.getAttribute('data-hsn'));
      fill('unit', p.getAttribute('data-unit'));
      fill('gst_rate', p.getAttribute('data-gst'));
    });
    var customer = document.getElementById('f-customer');
    customer.addEventListener('change', function () {
      var o = customer.options[customer.selectedIndex];
      if (!o || !o.value) return;
      [['name', 'name'], ['gstin', 'gst'], ['address', 'address'], ['state', 'state'], ['pin', 'pin']].forEach(function (m) {
        var input = form.querySelector('[name="consignee_' + m[0] + '"]');
        if (input) input.value = o.getAttribute('data-' + m[1]) || '';
      });
    });
  });
})();
