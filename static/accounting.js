// The accounting pages: asks before a delete, adds voucher lines without a
// reload, and offers a party's pending bills on the payment and receipt form.
(function () {
  'use strict';

  document.querySelectorAll('form[data-confirm]').forEach(function (form) {
    form.addEventListener('submit', function (ev) {
      if (!window.confirm(form.getAttribute('data-confirm'))) ev.preventDefault();
    });
  });

  function addLine(tableBody, rowSelector) {
    var rows = tableBody.querySelectorAll(rowSelector);
    if (!rows.length) return null;
    var copy = rows[rows.length - 1].cloneNode(true);
    copy.querySelectorAll('input').forEach(function (i) { i.value = ''; });
    copy.querySelectorAll('select').forEach(function (s) { s.selectedIndex = 0; });
    tableBody.appendChild(copy);
    return copy;
  }

  var addButton = document.getElementById('add-line');
  if (addButton) {
    addButton.addEventListener('click', function () {
      var body = document.querySelector('.voucher-lines tbody, .payment-lines tbody');
      var row = body && addLine(body, 'tr');
      if (row) {
        var first = row.querySelector('select, input');
        if (first) first.focus();
      }
    });
  }

  // In the desktop window a PDF button asks for the stored file and opens it in
  // the PDF viewer, so the page stays where it is; a plain browser downloads it.
  if (window.pywebview && window.pywebview.api) {
    document.querySelectorAll('a[data-open-pdf]').forEach(function (a) {
      a.addEventListener('click', function (ev) {
        ev.preventDefault();
        fetch(a.getAttribute('data-open-pdf'), { headers: { 'Accept': 'application/json' }, credentials: 'same-origin' })
          .then(window.VELDORA.pdfAnswer)
          .then(function (answer) {
            if (answer && answer.kept) return null;
            if (answer && answer.path) return window.pywebview.api.open_pdf(answer.path);
            window.alert((answer && answer.error) || 'The PDF could not be opened.');
          })
          .catch(function () { window.alert('The PDF could not be opened.'); });
      });
    });
  }

  // Pending bills of the party on a payment or receipt line, offered as references.
  var payForm = document.getElementById('payment-form');
  if (!payForm) return;
  var kind = payForm.getAttribute('data-kind');
  var exclude = payForm.getAttribute('data-exclude');
  var list = document.getElementById('pending-refs');
  var dateField = document.getElementById('p-date');

  function offer(ledger) {
    if (!ledger || !list) return;
    var url = '/accounting/pending-bills?ledger=' + encodeURIComponent(ledger) + '&type=' + encodeURIComponent(kind);
    if (exclude) url += '&exclude=' + encodeURIComponent(exclude);
    if (dateField && dateField.value) url += '&date=' + encodeURIComponent(dateField.value);
    fetch(url, { headers: { 'Accept': 'application/json' }, credentials: 'same-origin' })
      .then(function (r) { return r.ok ? r.json() : { bills: [] }; })
      .then(function (data) {
        list.textContent = '';
        (data.bills || []).forEach(function (b) {
          var o = document.createElement('option');
          o.value = b.ref;
          o.label = b.ref + ' · ' + b.date + ' · ' + b.pending;
          list.appendChild(o);
        });
      })
      .catch(function () {});
  }

  payForm.addEventListener('change', function (ev) {
    if (ev.target && ev.target.name === 'line_ledger') offer(ev.target.value);
  });
  payForm.addEventListener('focusin', function (ev) {
    if (ev.target && ev.target.name === 'line_ref') {
      var row = ev.target.closest('tr');
      var ledger = row && row.querySelector('select[name="line_ledger"]');
      if (ledger) offer(ledger.value);
    }
  });
})();
