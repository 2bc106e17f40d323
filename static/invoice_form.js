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
    var hidden = row.querySelector('[name="item_product"]');
    if (!o) { if (input.value.trim() === '') setVal(hidden, ''); return; }
    setVal(hidden, o.getAttribute('data-id'));
    setVal(row.querySelector('[name="item_unit"]'), o.getAttribute('data-unit'));
    var desc = row.querySelector('[name="item_desc"]');
    if (desc && !desc.value.trim()) desc.value = o.value;
    var hsn = row.querySelector('[name="item_hsn"]');
    if (hsn && !hsn.value.trim()) hsn.value = o.getAttribute('data-hsn') || '';
    var price = row.querySelector('[name="item_price"]');
    if (price && !price.value.trim() && o.getAttribute('data-price') !== '0') price.value = o.getAttribute('data-price');
    recalc();
  }

  form.addEventListener('input', function (ev) {
    var t = ev.target;
    if (t.classList.contains('product-pick')) pickProduct(t);
    if (t.name === 'exchange_rate') {
      setVal(field('exchange_rate_source'), '');
      setVal(field('exchange_rate_updated'), '');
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
  // Arrow keys move between the cells of a row grid.
  form.addEventListener('keydown', function (ev) {
    var t = ev.target;
    var cell = t.closest && t.closest('.row-grid td');
    if (!cell || ev.altKey || ev.ctrlKey || ev.metaKey) return;
    if (ev.key !== 'ArrowUp' && ev.key !== 'ArrowDown') return;
    if (t.getAttribute('list') && t.value === '') return;  // let the suggestion list open
    var row = cell.parentNode;
    var other = ev.key === 'ArrowUp' ? row.previousElementSibling : row.nextElementSibling;
    if (!other) return;
    var inputs = row.querySelectorAll('input:not([type=hidden])');
    var idx = Array.prototype.indexOf.call(inputs, t);
    var target = other.querySelectorAll('input:not([type=hidden])')[idx];
    if (target) { ev.preventDefault(); target.focus(); }
  });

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

  // The typed ship-to block becomes a consignee of the company without
  // leaving the form; the new one is added to the list and chosen, so the
  // invoice refers to it when saved.
  // A refused save: mark the field the sentence names and put the cursor
  // there (for a row column, the first row whose value is empty or else the first).
  var errorField = form.getAttribute('data-error-field');
  if (errorField) {
    var named = Array.prototype.slice.call(form.querySelectorAll('[name="' + errorField + '"]'))
      .filter(function (el) { return !el.closest('template'); });
    var target = named.filter(function (el) { return !el.value; })[0] || named[0];
    if (target) {
      if (target.closest('.ship-block') && different && !different.checked) { different.checked = true; showShip(); }
      var box = target.closest('.field') || target.closest('td');
      if (box) box.classList.add('field-error');
      target.setAttribute('aria-invalid', 'true');
      target.focus();
    }
  }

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
  var transporters = {};
  Array.prototype.forEach.call(document.querySelectorAll('#transporter-list option'), function (o) {
    transporters[o.value] = o.getAttribute('data-id') || '';
  });
  var tname = field('g_transporter_name');
  if (tname) tname.addEventListener('change', function () {
    var tid = field('g_transporter_id');
    if (Object.prototype.hasOwnProperty.call(transporters, tname.value) && tid && !tid.value) tid.value = transporters[tname.value];
  });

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
