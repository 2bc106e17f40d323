// The invoice form: goods and packing rows added and removed in place, a
// picked customer, consignee or product filling its values, the live rate put
// into the exchange rate, the live check of the typed number, and the totals
// worked out as the person types.
//
// The totals here are a preview. They follow the server's arithmetic exactly
// (decimal, half-up to paise per line, the grand total half-up to whole units)
// so that what the page shows is what the save stores.
(function () {
  'use strict';

  var form = document.getElementById('invoice-form');
  if (!form) return;

  var R = window.VlBillRows;
  var dec = R.dec, add = R.add, sub = R.sub, mul = R.mul, shift = R.shift, round = R.round, half = R.half,
      text = R.text, ZERO = R.ZERO, setVal = R.setVal, addRow = R.addRow, rowFilled = R.rowFilled;

  // ------------------------------------------------------------ helpers
  function field(name) { return form.querySelector('[name="' + name + '"]'); }
  function val(row, name) { var el = row.querySelector('[name="' + name + '"]'); return el ? el.value : ''; }
  function sameState(a, b) {
    return String(a || '').trim().toLocaleLowerCase() === String(b || '').trim().toLocaleLowerCase();
  }
  function msg(name, values) {
    var t = form.getAttribute('data-msg-' + name) || '';
    Object.keys(values || {}).forEach(function (k) { t = t.replace('{' + k + '}', values[k]); });
    return t;
  }

  // ------------------------------------------------------------ totals
  function recalc() {
    var buyerState = (field('bill_to_state') || {}).value;
    var within = sameState(form.getAttribute('data-seller-state'), buyerState);
    var taxable = ZERO, cgst = ZERO, sgst = ZERO, igst = ZERO;
    var rows = form.querySelectorAll('#goods-grid tbody tr');
    Array.prototype.forEach.call(rows, function (row) {
      var base = mul(dec(val(row, 'item_qty')), dec(val(row, 'item_price')));
      var keep = shift(sub({c: 100n, s: 0}, dec(val(row, 'item_discount'))), 2);
      var t = round(mul(base, keep), 2);
      var tax = round(shift(mul(t, dec(val(row, 'item_gst_rate'))), 2), 2);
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
    var charges = add(dec((field('freight') || {}).value), dec((field('insurance') || {}).value));
    var total = add(add(add(add(taxable, cgst), sgst), igst), charges);
    var grand = round(total, 0);
    var show = function (id, v, places) { var el = document.getElementById(id); if (el) el.textContent = text(v, places); };
    show('t-taxable', taxable, 2);
    show('t-cgst', cgst, 2);
    show('t-sgst', sgst, 2);
    show('t-igst', igst, 2);
    show('t-charges', charges, 2);
    show('t-round', round(sub(grand, total), 2), 2);
    show('t-grand', grand, 2);
  }

  // ------------------------------------------------------------ rows
  function removeRow(row) { R.removeRow(row, recalc); }

  var priceNames = {product: 'item_product', unit: 'item_unit', desc: 'item_desc', hsn: 'item_hsn', price: 'item_price',
                    currency: 'currency', rate: 'exchange_rate'};
  var pickProduct = R.productPicker(priceNames, recalc);
  function refillPrices() { R.refillPrices(form, priceNames); recalc(); }

  form.addEventListener('input', function (ev) {
    var t = ev.target;
    if (t.classList.contains('product-pick')) pickProduct(t);
    if (t.name === 'exchange_rate') {
      setVal(field('exchange_rate_source'), '');
      setVal(field('exchange_rate_updated'), '');
      R.refillPrices(form, priceNames);
    }
    var row = t.closest('tr');
    if (row && row.parentNode && !row.nextElementSibling && rowFilled(row)) {
      if (row.classList.contains('goods-row')) addRow('goods-grid', 'goods-row-template', false);
      else if (row.classList.contains('packing-row')) addRow('packing-grid', 'packing-row-template', false);
    }
    recalc();
  });
  form.addEventListener('change', function (ev) {
    if (ev.target.classList.contains('product-pick')) pickProduct(ev.target);
  });
  form.addEventListener('click', function (ev) {
    var b = ev.target.closest('.row-remove');
    if (b) { ev.preventDefault(); removeRow(b.closest('tr')); }
  });
  R.arrowKeys(form);

  var addGoods = document.getElementById('add-goods-row');
  if (addGoods) addGoods.addEventListener('click', function () { addRow('goods-grid', 'goods-row-template', true); });
  var addPacking = document.getElementById('add-packing-row');
  if (addPacking) addPacking.addEventListener('click', function () { addRow('packing-grid', 'packing-row-template', true); });

  // ------------------------------------------------------------ parties
  function fillParty(select, prefix, gstPrefix) {
    var o = select.options[select.selectedIndex];
    if (!o || !o.value) return;
    ['name', 'address', 'country', 'state', 'city', 'phone', 'email', 'gst'].forEach(function (k) {
      var el = field(prefix + '_' + k);
      if (el) el.value = o.getAttribute('data-' + k) || '';
    });
    setVal(field(gstPrefix + '_legal_name'), o.getAttribute('data-legal-name'));
    setVal(field(gstPrefix + '_pin'), o.getAttribute('data-pin'));
    setVal(field(gstPrefix + '_state_code'), o.getAttribute('data-state-code'));
    // The country, state and city lists (static/locations.js) follow the party's place.
    var country = field(prefix + '_country');
    if (country) country.dispatchEvent(new Event('change'));
    recalc();
  }
  var cust = document.getElementById('customer-pick');
  if (cust) cust.addEventListener('change', function () { fillParty(cust, 'bill_to', 'g_buyer'); });
  var cons = document.getElementById('consignee-pick');
  if (cons) cons.addEventListener('change', function () { fillParty(cons, 'ship_to', 'g_ship'); });
  var different = document.getElementById('consignee-different');
  var shipBlock = document.getElementById('ship-block');
  function showShip() { if (shipBlock) shipBlock.style.display = different && different.checked ? '' : 'none'; }
  if (different) different.addEventListener('change', showShip);
  showShip();

  // A refused save: the field the sentence names is marked and gets the
  // cursor; one in the hidden ship-to block shows the block first.
  window.VELDORA.markRefused(form, function (target) {
    if (target.closest('.ship-block') && different && !different.checked) { different.checked = true; showShip(); }
  });

  // The typed ship-to block becomes a consignee of the company without
  // leaving the form; the new one is added to the list and chosen, so the
  // invoice refers to it when saved.
  var saveConsignee = document.getElementById('save-consignee');
  var consigneeNote = document.getElementById('consignee-note');
  if (saveConsignee && cons) saveConsignee.addEventListener('click', function () {
    var data = {};
    ['name', 'address', 'country', 'state', 'city', 'phone', 'email', 'gst'].forEach(function (k) {
      var el = field('ship_to_' + k);
      data[k] = el ? el.value : '';
    });
    saveConsignee.disabled = true;
    window.VELDORA.post('/consignees/inline', data)
      .then(function (r) {
        return r.json().catch(function () { return {}; }).then(function (body) { return {ok: r.ok, body: body}; });
      })
      .then(function (res) {
        if (!res.ok || !res.body.id) {
          if (consigneeNote) consigneeNote.textContent = res.body.error || msg('consignee-failed');
          return;
        }
        var c = res.body;
        var o = document.createElement('option');
        o.value = String(c.id);
        o.textContent = c.name;
        ['name', 'address', 'country', 'state', 'city', 'phone', 'email', 'gst'].forEach(function (k) {
          o.setAttribute('data-' + k, c[k] || '');
        });
        cons.appendChild(o);
        cons.value = String(c.id);
        // The saved spelling of places and GSTIN; the GST extras typed below stay as they are.
        ['name', 'address', 'country', 'state', 'city', 'phone', 'email', 'gst'].forEach(function (k) {
          setVal(field('ship_to_' + k), c[k] || '');
        });
        if (consigneeNote) consigneeNote.textContent = msg('consignee-saved', {name: c.name});
      })
      .catch(function () { if (consigneeNote) consigneeNote.textContent = msg('consignee-failed'); })
      .then(function () { saveConsignee.disabled = false; });
  });
  R.transporterIds(form);

  // ------------------------------------------------------------ live rate
  var rateNote = document.getElementById('rate-note');
  function useLiveRate() {
    var currency = (field('currency') || {}).value;
    var rate = field('exchange_rate');
    if (!rate || !currency || currency === 'INR') return;
    fetch('/rates/live', {credentials: 'same-origin', headers: {'Accept': 'application/json'}})
      .then(function (r) { return r.ok ? r.json() : {}; })
      .then(function (data) {
        var r = data && data.rates && data.rates[currency];
        if (!r || !(r.inr > 0)) { if (rateNote) rateNote.textContent = msg('no-rate'); return; }
        rate.value = String(Math.round(r.inr * 1e6) / 1e6);
        refillPrices();
        setVal(field('exchange_rate_source'), 'live');
        setVal(field('exchange_rate_updated'), (r.updated_text || '').slice(0, 40));
        if (rateNote) rateNote.textContent = r.updated_text ? msg('rate-from', {time: r.updated_text}) : '';
      })
      .catch(function () { if (rateNote) rateNote.textContent = msg('no-rate'); });
  }
  var liveButton = document.getElementById('use-live-rate');
  if (liveButton) liveButton.addEventListener('click', useLiveRate);
  var currencySelect = field('currency');
  if (currencySelect && field('exchange_rate')) currencySelect.addEventListener('change', function () {
    setVal(field('exchange_rate'), '');
    setVal(field('exchange_rate_source'), '');
    setVal(field('exchange_rate_updated'), '');
    refillPrices();
    useLiveRate();
  });

  // ------------------------------------------------------------ number check
  var numberInput = field('invoice_no');
  var numberNote = document.getElementById('number-note');
  var timer = null, asked = 0;
  function checkNumber() {
    if (!numberInput || !numberNote) return;
    var q = new URLSearchParams({
      series: form.getAttribute('data-type') || 'export',
      date: (field('invoice_date') || {}).value || '',
      exclude: form.getAttribute('data-exclude') || '0',
      number: numberInput.value.trim()
    });
    var mine = ++asked;
    fetch('/bill-numbers/check?' + q.toString(), {credentials: 'same-origin', headers: {'Accept': 'application/json'}})
      .then(function (r) { return r.ok ? r.json() : null; })
      .then(function (data) {
        if (!data || mine !== asked) return;
        numberInput.setAttribute('placeholder', data.suggested || '');
        var wrap = numberInput.closest('.field');
        if (wrap) wrap.classList.toggle('field-error', !!data.exists);
        if (data.exists) numberNote.textContent = msg('taken', {next: data.suggested});
        else if (numberInput.value.trim()) numberNote.textContent = msg('free');
        else numberNote.textContent = msg('next', {next: data.suggested});
      })
      .catch(function () {});
  }
  function later() { window.clearTimeout(timer); timer = window.setTimeout(checkNumber, 250); }
  if (numberInput) numberInput.addEventListener('input', later);
  var dateInput = field('invoice_date');
  if (dateInput) dateInput.addEventListener('change', later);

  recalc();
})();
