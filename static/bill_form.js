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

  var R = window.VlBillRows;
  var dec = R.dec, add = R.add, sub = R.sub, mul = R.mul, shift = R.shift, round = R.round, half = R.half,
      text = R.text, ZERO = R.ZERO, setVal = R.setVal, addRow = R.addRow, rowFilled = R.rowFilled;

  // ------------------------------------------------------------ helpers
  function field(name) { return form.querySelector('[name="' + name + '"]'); }
  function val(row, name) { var el = row.querySelector('[name="' + name + '"]'); return el ? el.value : ''; }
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
  function removeRow(row) { R.removeRow(row, recalc); }

  var priceNames = {product: 'si_product', unit: 'si_unit', desc: 'si_desc', hsn: 'si_hsn', price: 'si_rate',
                    currency: 'currency'};
  var pickProduct = R.productPicker(priceNames, recalc);
  var currencySelect = field('currency');
  if (currencySelect) currencySelect.addEventListener('change', function () { R.refillPrices(form, priceNames); });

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
  R.arrowKeys(form);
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
    if (o && o.value && price && (price.value.trim() === '' || price.value.trim() === '0')) {
      var p = R.productPrice(o.getAttribute('data-price') || '0', (field('currency') || {}).value, '');
      if (p !== '') price.value = p;
    }
    recalc();
  });
  var same = document.getElementById('ship-same');
  var shipBlock = document.getElementById('ship-block');
  function showShip() { if (shipBlock) shipBlock.style.display = same && same.checked ? 'none' : ''; }
  if (same) same.addEventListener('change', showShip);
  showShip();
  R.transporterIds(form);

  recalc();
})();
