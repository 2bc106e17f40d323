// The bill form: item rows and tax rows added and removed in place, a picked
// customer, supplier or product filling its values, the ship-to block hidden
// while it is the bill-to block, and the totals worked out as the person types.
//
// The totals here are a preview that follows the server's arithmetic
// (decimal, half-up to paise per row; a rupee sales bill's grand total half-up
// to whole rupees); the save computes what is stored.
(function () {
  'use strict';

  var form = document.getElementById('bill-form');
  if (!form) return;
  var sales = form.getAttribute('data-kind') === 'sales';

  // ------------------------------------------------------------ decimals
  // A decimal is {c: BigInt coefficient, s: number of decimal places}.
  var NUM_RE = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

  function dec(text) {
    var t = String(text == null ? '' : text).trim();
    if (t === '' || !NUM_RE.test(t)) return {c: 0n, s: 0};
    var exp = 0;
    var e = t.search(/[eE]/);
    if (e >= 0) { exp = parseInt(t.slice(e + 1), 10); t = t.slice(0, e); }
    var neg = t.charAt(0) === '-';
    t = t.replace(/^[+-]/, '');
    var dot = t.indexOf('.');
    var scale = 0;
    if (dot >= 0) { scale = t.length - dot - 1; t = t.slice(0, dot) + t.slice(dot + 1); }
    var c = BigInt(t || '0');
    scale -= exp;
    if (scale < 0) { c = c * (10n ** BigInt(-scale)); scale = 0; }
    return {c: neg ? -c : c, s: scale};
  }
  function align(a, s) { return a.c * (10n ** BigInt(s - a.s)); }
  function add(a, b) { var s = Math.max(a.s, b.s); return {c: align(a, s) + align(b, s), s: s}; }
  function sub(a, b) { return add(a, {c: -b.c, s: b.s}); }
  function mul(a, b) { return {c: a.c * b.c, s: a.s + b.s}; }
  // Exact division by 10^k.
  function shift(a, k) { return {c: a.c, s: a.s + k}; }
  // Half-up (a half away from zero) to `places` decimals.
  function round(a, places) {
    if (a.s <= places) return {c: align(a, places), s: places};
    var f = 10n ** BigInt(a.s - places);
    var neg = a.c < 0n;
    var m = neg ? -a.c : a.c;
    var q = m / f, r = m % f;
    if (r * 2n >= f) q += 1n;
    return {c: neg ? -q : q, s: places};
  }
  // tax / 2, half-up to paise
  function half(a) { return round({c: a.c * 5n, s: a.s + 1}, 2); }
  function text(a, places) {
    var r = round(a, places);
    var neg = r.c < 0n;
    var digits = (neg ? -r.c : r.c).toString().padStart(places + 1, '0');
    var whole = digits.slice(0, digits.length - places);
    var frac = places ? '.' + digits.slice(digits.length - places) : '';
    whole = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
    return (neg && r.c !== 0n ? '-' : '') + whole + frac;
  }
  var ZERO = {c: 0n, s: 0};

  // ------------------------------------------------------------ helpers
  function field(name) { return form.querySelector('[name="' + name + '"]'); }
  function val(row, name) { var el = row.querySelector('[name="' + name + '"]'); return el ? el.value : ''; }
  function setVal(el, v) { if (el) el.value = v == null ? '' : v; }
  function sameState(a, b) {
    var x = String(a || '').trim().toLocaleLowerCase();
    return x !== '' && x === String(b || '').trim().toLocaleLowerCase();
  }
  function show(id, v) { var el = document.getElementById(id); if (el) el.textContent = text(v, 2); }

  // ------------------------------------------------------------ totals
  function recalcSales() {
    var within = sameState(form.getAttribute('data-seller-state'), (field('bill_to_state') || {}).value);
    var taxable = ZERO, cgst = ZERO, sgst = ZERO, igst = ZERO;
    Array.prototype.forEach.call(form.querySelectorAll('#item-grid tbody tr'), function (row) {
      var base = mul(dec(val(row, 'si_qty')), dec(val(row, 'si_rate')));
      var keep = shift(sub({c: 100n, s: 0}, dec(val(row, 'si_disc'))), 2);
      var t = round(mul(base, keep), 2);
      var tax = round(shift(mul(t, dec(val(row, 'si_gst'))), 2), 2);
      taxable = add(taxable, t);
      if (within) {
        var c = half(tax);
        cgst = add(cgst, c);
        sgst = add(sgst, sub(tax, c));
      } else {
        igst = add(igst, tax);
      }
      var cell = row.querySelector('.line-amount');
      if (cell) cell.textContent = text(add(t, tax), 2);
    });
    var charges = dec((field('other_charges') || {}).value);
    var gross = round(add(add(add(add(taxable, cgst), sgst), igst), charges), 2);
    var rupees = (field('currency') || {}).value === 'INR';
    var grand = rupees ? round(gross, 0) : gross;
    show('t-taxable', taxable);
    show('t-cgst', cgst);
    show('t-sgst', sgst);
    show('t-igst', igst);
    show('t-charges', charges);
    show('t-round', sub(grand, gross));
    show('t-grand', grand);
  }
  function recalcPurchase() {
    var base = add(mul(dec((field('quantity') || {}).value), dec((field('unit_price') || {}).value)),
                   dec((field('other_charges') || {}).value));
    var tax = ZERO;
    Array.prototype.forEach.call(form.querySelectorAll('#tax-grid tbody tr'), function (row) {
      var a = shift(mul(base, dec(val(row, 'tax_rate'))), 2);
      tax = add(tax, a);
      var cell = row.querySelector('.line-amount');
      if (cell) cell.textContent = text(a, 2);
    });
    show('t-base', base);
    show('t-tax', tax);
    show('t-grand', add(base, tax));
  }
  function recalc() { if (sales) recalcSales(); else recalcPurchase(); }

  // ------------------------------------------------------------ rows
  function addRow(gridId, templateId, focus) {
    var tpl = document.getElementById(templateId);
    var body = document.querySelector('#' + gridId + ' tbody');
    if (!tpl || !body) return null;
    var row = tpl.content.firstElementChild.cloneNode(true);
    body.appendChild(row);
    if (focus) {
      var first = row.querySelector('input:not([type=hidden])');
      if (first) first.focus();
    }
    return row;
  }
  function removeRow(row) {
    var body = row.parentNode;
    if (body.children.length > 1) {
      var next = row.nextElementSibling || row.previousElementSibling;
      body.removeChild(row);
      var input = next && next.querySelector('input:not([type=hidden])');
      if (input) input.focus();
    } else {
      Array.prototype.forEach.call(row.querySelectorAll('input'), function (i) { i.value = ''; });
    }
    recalc();
  }
  function rowFilled(row) {
    return Array.prototype.some.call(row.querySelectorAll('input:not([type=hidden])'), function (i) {
      return i.value.trim() !== '';
    });
  }

  var productOptions = {};
  Array.prototype.forEach.call(document.querySelectorAll('#product-list option'), function (o) {
    productOptions[o.value] = o;
  });
  function pickProduct(input) {
    var row = input.closest('tr');
    var o = productOptions[input.value];
    var hidden = row.querySelector('[name="si_product"]');
    if (!o) { if (input.value.trim() === '') setVal(hidden, ''); return; }
    setVal(hidden, o.getAttribute('data-id'));
    setVal(row.querySelector('[name="si_unit"]'), o.getAttribute('data-unit'));
    var desc = row.querySelector('[name="si_desc"]');
    if (desc && !desc.value.trim()) desc.value = o.value;
    var hsn = row.querySelector('[name="si_hsn"]');
    if (hsn && !hsn.value.trim()) hsn.value = o.getAttribute('data-hsn') || '';
    var rate = row.querySelector('[name="si_rate"]');
    if (rate && !rate.value.trim() && o.getAttribute('data-price') !== '0') rate.value = o.getAttribute('data-price');
    recalc();
  }

  form.addEventListener('input', function (ev) {
    var t = ev.target;
    if (t.classList.contains('product-pick')) pickProduct(t);
    var row = t.closest('tr');
    if (row && row.parentNode && !row.nextElementSibling && rowFilled(row)) {
      if (row.classList.contains('item-row')) addRow('item-grid', 'item-row-template', false);
      else if (row.classList.contains('tax-row') && row.parentNode.children.length < 20) addRow('tax-grid', 'tax-row-template', false);
    }
    recalc();
  });
  form.addEventListener('change', function (ev) {
    if (ev.target.classList.contains('product-pick')) pickProduct(ev.target);
    recalc();
  });
  form.addEventListener('click', function (ev) {
    var b = ev.target.closest('.row-remove');
    if (b) { ev.preventDefault(); removeRow(b.closest('tr')); }
  });
  // Arrow keys move between the cells of a row grid.
  form.addEventListener('keydown', function (ev) {
    var t = ev.target;
    var cell = t.closest && t.closest('.row-grid td');
    if (!cell || ev.altKey || ev.ctrlKey || ev.metaKey) return;
    if (ev.key !== 'ArrowUp' && ev.key !== 'ArrowDown') return;
    if (t.getAttribute('list') && t.value === '') return;
    var row = cell.parentNode;
    var other = ev.key === 'ArrowUp' ? row.previousElementSibling : row.nextElementSibling;
    if (!other) return;
    var inputs = row.querySelectorAll('input:not([type=hidden])');
    var idx = Array.prototype.indexOf.call(inputs, t);
    var target = other.querySelectorAll('input:not([type=hidden])')[idx];
    if (target) { ev.preventDefault(); target.focus(); }
  });
  var addItem = document.getElementById('add-item-row');
  if (addItem) addItem.addEventListener('click', function () { addRow('item-grid', 'item-row-template', true); });
  var addTax = document.getElementById('add-tax-row');
  if (addTax) addTax.addEventListener('click', function () { addRow('tax-grid', 'tax-row-template', true); });

  // ------------------------------------------------------------ parties
  var party = document.getElementById('party-pick');
  if (party) party.addEventListener('change', function () {
    var o = party.options[party.selectedIndex];
    if (!o || !o.value) return;
    ['address', 'country', 'state', 'city', 'email', 'gst'].forEach(function (k) {
      setVal(field('bill_to_' + k), o.getAttribute('data-' + k) || '');
    });
    setVal(field('g_buyer_legal_name'), o.getAttribute('data-legal-name'));
    setVal(field('g_buyer_pin'), o.getAttribute('data-pin'));
    setVal(field('g_buyer_state_code'), o.getAttribute('data-state-code'));
    recalc();
  });
  var productSelect = field('product_id');
  if (productSelect && productSelect.tagName === 'SELECT') productSelect.addEventListener('change', function () {
    var o = productSelect.options[productSelect.selectedIndex];
    var price = field('unit_price');
    if (o && o.value && price && (price.value.trim() === '' || price.value.trim() === '0')) price.value = o.getAttribute('data-price') || '0';
    recalc();
  });
  var same = document.getElementById('ship-same');
  var shipBlock = document.getElementById('ship-block');
  function showShip() { if (shipBlock) shipBlock.style.display = same && same.checked ? 'none' : ''; }
  if (same) same.addEventListener('change', showShip);
  showShip();
  var transporters = {};
  Array.prototype.forEach.call(document.querySelectorAll('#transporter-list option'), function (o) {
    transporters[o.value] = o.getAttribute('data-id') || '';
  });
  var tname = field('g_transporter_name');
  if (tname) tname.addEventListener('change', function () {
    var tid = field('g_transporter_id');
    if (Object.prototype.hasOwnProperty.call(transporters, tname.value) && tid && !tid.value) tid.value = transporters[tname.value];
  });

  recalc();
})();
