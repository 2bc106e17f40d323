// What the bill forms share: exact decimals for the totals preview (the
// server's arithmetic: a decimal is {c: BigInt coefficient, s: number of
// decimal places}), row grids whose last filled row grows a new one, arrow
// keys between the rows, a picked product filling its row (its rupee price
// put into the document's currency, and again when the currency or its rate
// changes), and a known transporter's ID filled in.
// Loaded before the form's own script.
(function () {
  'use strict';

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
  // a / b, half-up (a half away from zero) to `places` decimals; b not zero.
  function div(a, b, places) {
    var n = a.c * (10n ** BigInt(b.s + places)), d = b.c * (10n ** BigInt(a.s));
    var neg = (n < 0n) !== (d < 0n);
    if (n < 0n) n = -n;
    if (d < 0n) d = -d;
    var q = n / d;
    if ((n % d) * 2n >= d) q += 1n;
    return {c: neg ? -q : q, s: places};
  }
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

  // What a product's price fills into a document in `currency`. Products keep
  // their prices in rupees: a rupee document takes the price as it is; one in
  // another currency takes it at the document's rate (`rate`, rupees for one
  // unit), half-up to cents as its unit prices are printed, and nothing while
  // it has no rate. A rupee figure never stands as a foreign price.
  function productPrice(rupees, currency, rate) {
    if (!currency || currency === 'INR') return rupees;
    var r = dec(rate);
    if (r.c <= 0n || !String(rupees == null ? '' : rupees).trim()) return '';
    return text(div(dec(rupees), r, 2), 2).replace(/,/g, '');
  }

  function setVal(el, v) { if (el) el.value = v == null ? '' : v; }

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
  // The last row of a grid is emptied instead of removed, so there is always
  // one to type into.
  function removeRow(row, after) {
    var body = row.parentNode;
    if (body.children.length > 1) {
      var next = row.nextElementSibling || row.previousElementSibling;
      body.removeChild(row);
      var input = next && next.querySelector('input:not([type=hidden])');
      if (input) input.focus();
    } else {
      Array.prototype.forEach.call(row.querySelectorAll('input'), function (i) { i.value = ''; });
    }
    after();
  }
  function rowFilled(row) {
    return Array.prototype.some.call(row.querySelectorAll('input:not([type=hidden])'), function (i) {
      return i.value.trim() !== '';
    });
  }

  // A product typed or picked in a row's product field fills the row's hidden
  // product id and unit, and its description, HSN and price where they are
  // still empty. `names` gives the row's field names (product, unit, desc,
  // hsn, price) and the form's currency and, where it has one, its exchange
  // rate (currency, rate): the price is the product's in that currency.
  function productPicker(names, after) {
    var options = {};
    Array.prototype.forEach.call(document.querySelectorAll('#product-list option'), function (o) {
      options[o.value] = o;
    });
    return function (input) {
      var row = input.closest('tr');
      var o = options[input.value];
      var hidden = row.querySelector('[name="' + names.product + '"]');
      if (!o) { if (input.value.trim() === '') setVal(hidden, ''); return; }
      setVal(hidden, o.getAttribute('data-id'));
      setVal(row.querySelector('[name="' + names.unit + '"]'), o.getAttribute('data-unit'));
      var desc = row.querySelector('[name="' + names.desc + '"]');
      if (desc && !desc.value.trim()) desc.value = o.value;
      var hsn = row.querySelector('[name="' + names.hsn + '"]');
      if (hsn && !hsn.value.trim()) hsn.value = o.getAttribute('data-hsn') || '';
      var price = row.querySelector('[name="' + names.price + '"]');
      var rupees = o.getAttribute('data-price');
      if (price && !price.value.trim() && rupees !== '0') {
        var form = input.form || row.closest('form');
        price.setAttribute('data-rupees', rupees || '');
        fillPrice(price, form, names);
      }
      after();
    };
  }

  // A price a product filled in stays that product's rupee price in the
  // document's currency: it follows a change of the currency or its rate, so
  // a dollar figure never stays behind as rupees. A price the person typed
  // over is theirs and stays as typed.
  function fillPrice(price, form, names) {
    var of = function (name) { var el = name && form && form.querySelector('[name="' + name + '"]'); return el ? el.value : ''; };
    price.value = productPrice(price.getAttribute('data-rupees'), of(names.currency), of(names.rate));
    price.setAttribute('data-filled', price.value);
  }
  function refillPrices(form, names) {
    Array.prototype.forEach.call(form.querySelectorAll('[name="' + names.price + '"][data-rupees]'), function (price) {
      if (price.value === price.getAttribute('data-filled')) fillPrice(price, form, names);
    });
  }

  // Arrow keys move between the cells of a row grid.
  function arrowKeys(form) {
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
  }

  // A transporter picked from the saved ones brings its ID when none is typed.
  function transporterIds(form) {
    var ids = {};
    Array.prototype.forEach.call(document.querySelectorAll('#transporter-list option'), function (o) {
      ids[o.value] = o.getAttribute('data-id') || '';
    });
    var name = form.querySelector('[name="g_transporter_name"]');
    if (name) name.addEventListener('change', function () {
      var id = form.querySelector('[name="g_transporter_id"]');
      if (Object.prototype.hasOwnProperty.call(ids, name.value) && id && !id.value) id.value = ids[name.value];
    });
  }

  window.VlBillRows = {
    dec: dec, add: add, sub: sub, mul: mul, shift: shift, round: round, half: half, text: text, ZERO: ZERO,
    setVal: setVal, addRow: addRow, removeRow: removeRow, rowFilled: rowFilled, productPrice: productPrice,
    productPicker: productPicker, refillPrices: refillPrices, arrowKeys: arrowKeys, transporterIds: transporterIds
  };
})();
