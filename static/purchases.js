// Purchase pages: the item rows of the purchase form (add, remove, a picked
// product fills its unit, rate (in the entry's currency) and HSN code, a
// preview of the total), and the PDF buttons, which ask the server to build
// and store the PDF and open the stored file in the desktop window (in a
// plain browser the stored path is shown instead).
(function () {
  'use strict';

  function status(text) {
    var el = document.querySelector('.pdf-status');
    if (el) el.textContent = text;
  }

  function openStored(url) {
    fetch(url, {headers: {'Accept': 'application/json'}, credentials: 'same-origin'})
      .then(window.VELDORA.pdfAnswer)
      .then(function (answer) {
        if (answer && answer.note) window.VELDORA.notice(answer.note);
        if (answer && answer.kept) return null;
        if (answer && answer.path) {
          if (window.pywebview && window.pywebview.api) return window.pywebview.api.open_pdf(answer.path);
          status(answer.path);
          return null;
        }
        status((answer && answer.error) || 'The PDF could not be opened.');
        return null;
      })
      .catch(function () { status('The PDF could not be opened.'); });
  }

  function num(v) {
    var n = parseFloat(String(v || '').replace(/,/g, ''));
    return isFinite(n) ? n : 0;
  }

  function gross() {
    var total = 0;
    Array.prototype.forEach.call(document.querySelectorAll('#purchase-rows .item-row'), function (row) {
      var q = num(row.querySelector('[name=quantity]').value);
      var r = num(row.querySelector('[name=rate]').value);
      var g = num(row.querySelector('[name=gst_rate]').value);
      var taxable = Math.round(q * r * 100) / 100;
      total += taxable + Math.round(taxable * g) / 100;
    });
    var out = document.getElementById('purchase-gross');
    if (out) out.textContent = total.toFixed(2);
  }

  function wireRow(row) {
    var pick = row.querySelector('[name=product_id]');
    pick.addEventListener('change', function () {
      var opt = pick.options[pick.selectedIndex];
      if (!opt || !opt.value) return;
      var unit = row.querySelector('[name=unit]');
      var rate = row.querySelector('[name=rate]');
      var hsn = row.querySelector('[name=hsn_code]');
      if (!unit.value) unit.value = opt.getAttribute('data-unit') || '';
      var currency = pick.form ? pick.form.querySelector('[name=currency]') : null;
      if (!rate.value) rate.value = window.VlBillRows.productPrice(opt.getAttribute('data-rate') || '', currency ? currency.value : '', '');
      if (!hsn.value) hsn.value = opt.getAttribute('data-hsn') || '';
      gross();
    });
    row.querySelector('.remove-row').addEventListener('click', function () {
      var body = row.parentNode;
      if (body.querySelectorAll('.item-row').length > 1) body.removeChild(row);
      gross();
    });
    row.addEventListener('input', gross);
  }

  function addRow() {
    var body = document.getElementById('purchase-rows');
    var first = body.querySelector('.item-row');
    var row = first.cloneNode(true);
    Array.prototype.forEach.call(row.querySelectorAll('input'), function (i) { i.value = i.name === 'gst_rate' ? '0' : ''; });
    row.querySelector('select').selectedIndex = 0;
    body.appendChild(row);
    wireRow(row);
    return row;
  }

  // "New supplier" leaves the form for the supplier form, which comes back
  // here with the new supplier chosen: what was typed is kept in the tab's
  // session storage meanwhile (not the attached file, which a page cannot
  // set again) and put back once.
  var DRAFT = 'veldora-purchase-draft';

  function keepDraft(form) {
    var fields = [];
    Array.prototype.forEach.call(form.elements, function (el) {
      if (!el.name || el.name.charAt(0) === '_' || el.type === 'file' || el.name === 'supplier_id') return;
      fields.push([el.name, el.type === 'checkbox' ? (el.checked ? '1' : '') : el.value]);
    });
    var rows = form.querySelectorAll('#purchase-rows .item-row').length;
    try { window.sessionStorage.setItem(DRAFT, JSON.stringify({at: Date.now(), rows: rows, fields: fields})); } catch (e) { /* full or off */ }
  }

  function restoreDraft(form) {
    var draft = null;
    try {
      draft = JSON.parse(window.sessionStorage.getItem(DRAFT) || 'null');
      window.sessionStorage.removeItem(DRAFT);
    } catch (e) { draft = null; }
    // A draft left behind long ago (the supplier form was never finished) is dropped.
    if (!draft || !draft.fields || !(Date.now() - draft.at < 3600 * 1000)) return;
    for (var n = form.querySelectorAll('#purchase-rows .item-row').length; n < draft.rows; n++) addRow();
    var seen = {};
    draft.fields.forEach(function (pair) {
      var same = form.querySelectorAll('[name="' + pair[0] + '"]');
      var i = seen[pair[0]] || 0;
      seen[pair[0]] = i + 1;
      var el = same[i];
      if (!el) return;
      if (el.type === 'checkbox') el.checked = pair[1] === '1';
      else el.value = pair[1];
    });
    gross();
  }

  document.addEventListener('DOMContentLoaded', function () {
    var body = document.getElementById('purchase-rows');
    if (body) {
      Array.prototype.forEach.call(body.querySelectorAll('.item-row'), wireRow);
      document.getElementById('add-row').addEventListener('click', function () {
        addRow().querySelector('select').focus();
      });
    }
    var form = document.getElementById('purchase-form');
    if (form) {
      restoreDraft(form);
      var newSupplier = document.getElementById('new-supplier');
      if (newSupplier) newSupplier.addEventListener('click', function () { keepDraft(form); });
    }
    Array.prototype.forEach.call(document.querySelectorAll('[data-pdf-open]'), function (el) {
      if (el.tagName === 'FORM') {
        el.addEventListener('submit', function (e) {
          e.preventDefault();
          var query = new URLSearchParams(new FormData(el)).toString();
          openStored(el.getAttribute('action') + (query ? '?' + query : ''));
        });
      } else {
        el.addEventListener('click', function (e) {
          e.preventDefault();
          openStored(el.getAttribute('href'));
        });
      }
    });
  });
})();
