// The note form: lines are added and removed without a reload, a product
// picked fills its HSN code, unit and GST rate, and picking another original
// bill fills the party and the lines from that bill (the server checks
// everything again when the note is saved).
(function () {
  'use strict';

  function lines() { return document.querySelector('.note-lines tbody'); }

  function field(row, name) { return row.querySelector('[name="' + name + '"]'); }

  function blankLine() {
    var rows = lines().querySelectorAll('tr.note-line');
    var copy = rows[rows.length - 1].cloneNode(true);
    Array.prototype.forEach.call(copy.querySelectorAll('input'), function (i) { i.value = ''; });
    copy.querySelector('select').value = '';
    return copy;
  }

  function fillLine(row, item) {
    field(row, 'description').value = item.description || '';
    field(row, 'hsn_code').value = item.hsn || '';
    field(row, 'quantity').value = item.quantity;
    field(row, 'unit').value = item.unit || '';
    field(row, 'rate').value = item.rate;
    field(row, 'gst_rate').value = item.gst_rate;
    field(row, 'product_id').value = item.product_id ? String(item.product_id) : '';
  }

  function fillFromBill(bill) {
    var set = function (id, value) { var el = document.getElementById(id); if (el) el.value = value || ''; };
    set('party-name', bill.party.name);
    set('party-gstin', bill.party.gstin);
    set('party-state', bill.party.state);
    set('party-address', bill.party.address);
    if (!bill.items.length) return;
    var body = lines();
    var template = blankLine();
    while (body.firstChild) body.removeChild(body.firstChild);
    bill.items.forEach(function (item) {
      var row = template.cloneNode(true);
      fillLine(row, item);
      body.appendChild(row);
    });
  }

  document.addEventListener('DOMContentLoaded', function () {
    var form = document.getElementById('note-form');
    if (!form) return;
    document.getElementById('note-add-line').addEventListener('click', function () {
      lines().appendChild(blankLine());
    });
    lines().addEventListener('click', function (e) {
      if (!e.target.classList.contains('row-remove')) return;
      var rows = lines().querySelectorAll('tr.note-line');
      if (rows.length > 1) e.target.closest('tr').remove();
      else Array.prototype.forEach.call(rows[0].querySelectorAll('input'), function (i) { i.value = ''; });
    });
    lines().addEventListener('change', function (e) {
      if (e.target.name !== 'product_id' || !e.target.value) return;
      var opt = e.target.selectedOptions[0];
      var row = e.target.closest('tr');
      if (!field(row, 'description').value) field(row, 'description').value = opt.textContent;
      field(row, 'hsn_code').value = opt.getAttribute('data-hsn') || '';
      field(row, 'unit').value = opt.getAttribute('data-unit') || '';
      field(row, 'gst_rate').value = opt.getAttribute('data-gst') || '';
    });
    var source = document.getElementById('note-source');
    source.addEventListener('change', function () {
      if (!source.value) return;
      fetch(source.getAttribute('data-source-url') + '?source=' + encodeURIComponent(source.value),
            {headers: {'Accept': 'application/json'}, credentials: 'same-origin'})
        .then(function (r) { return r.ok ? r.json() : null; })
        .then(function (bill) { if (bill) fillFromBill(bill); });
    });
  });
})();
