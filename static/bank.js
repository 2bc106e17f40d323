// Bank statement pages: a file over the size limit is stopped before it is
// sent, a form that removes something asks first, and on the review page each
// line's bill-or-ledger list follows its entry (the lists come with the page
// as data and are filled in when a list is first opened).
(function () {
  'use strict';

  var tr = (window.VELDORA && window.VELDORA.tr) || function (t) { return t; };

  Array.prototype.forEach.call(document.querySelectorAll('form[data-max-file]'), function (form) {
    form.addEventListener('submit', function (ev) {
      var input = form.querySelector('input[type=file]');
      var limit = parseInt(form.getAttribute('data-max-file'), 10);
      var problem = form.querySelector('.form-problem');
      if (input && input.files && input.files[0] && limit > 0 && input.files[0].size > limit) {
        ev.preventDefault();
        if (problem) problem.hidden = false;
        input.focus();
      } else if (problem) {
        problem.hidden = true;
      }
    });
  });

  Array.prototype.forEach.call(document.querySelectorAll('form[data-confirm]'), function (form) {
    form.addEventListener('submit', function (ev) {
      if (!window.confirm(form.getAttribute('data-confirm'))) ev.preventDefault();
    });
  });

  var review = document.getElementById('bank-review-form');
  if (!review) return;
  var data = {};
  try {
    data = JSON.parse(review.getAttribute('data-choices') || '{}');
  } catch (e) {
    data = {};
  }

  // The choices an entry offers, in groups.
  function groups(action) {
    switch (action) {
      case 'receipt': return [['Bills', data.bills], ['On account', data.parties]];
      case 'payment': return [['Purchases', data.purchases], ['On account', data.parties]];
      case 'fx': return [['Export invoices', data.fx]];
      case 'ledger': return [['New standard ledgers', data.kinds], ['Ledgers', data.ledgers]];
      default: return [];
    }
  }

  function fill(select, action) {
    var keep = select.value;
    var keptText = select.selectedIndex >= 0 ? select.options[select.selectedIndex].textContent : '';
    while (select.firstChild) select.removeChild(select.firstChild);
    var blank = document.createElement('option');
    blank.value = '';
    blank.textContent = '';
    select.appendChild(blank);
    var found = keep === '';
    groups(action).forEach(function (g) {
      var list = g[1] || [];
      if (!list.length) return;
      var group = document.createElement('optgroup');
      group.label = tr(g[0]);
      list.forEach(function (c) {
        var o = document.createElement('option');
        o.value = c.v;
        o.textContent = c.t;
        if (c.v === keep) {
          o.selected = true;
          found = true;
        }
        group.appendChild(o);
      });
      select.appendChild(group);
    });
    if (!found) {
      // A choice no list offers any more stays as it was.
      var old = document.createElement('option');
      old.value = keep;
      old.textContent = keptText;
      old.selected = true;
      select.appendChild(old);
    }
    select.setAttribute('data-filled', action);
  }

  Array.prototype.forEach.call(review.querySelectorAll('tr.bank-line'), function (row) {
    var action = row.querySelector('select.entry-action');
    var target = row.querySelector('select.entry-target');
    var fc = row.querySelector('input.entry-fc');
    var tick = row.querySelector('input[type=checkbox]');
    if (!action || !target) return;
    var ensure = function () {
      if (target.getAttribute('data-filled') !== action.value) fill(target, action.value);
    };
    target.addEventListener('focus', ensure);
    target.addEventListener('mousedown', ensure);
    action.addEventListener('change', function () {
      target.value = '';
      fill(target, action.value);
      if (fc) fc.hidden = action.value !== 'fx';
      if (tick) tick.checked = action.value !== 'skip';
    });
  });
})();
