// The owner's dashboard: fills the box of live exchange rates to rupees.
(function () {
  'use strict';
  var box = document.getElementById('dash-rates');
  if (!box) return;
  var note = box.querySelector('.dash-rates-note');
  var list = box.querySelector('.dash-rates-list');
  function empty() { if (note) note.textContent = box.getAttribute('data-empty') || ''; }
  fetch('/rates/live?cached=1', {credentials: 'same-origin', headers: {'Accept': 'application/json'}})
    .then(function (r) { return r.ok ? r.json() : {}; })
    .then(function (data) {
      var codes = (data && data.common) || [];
      if (!codes.length || !data.rates) { empty(); return; }
      codes.slice(0, 8).forEach(function (code) {
        var r = data.rates[code];
        if (!r || !(r.inr > 0)) return;
        var li = document.createElement('li');
        li.textContent = code + ' ' + (Math.round(r.inr * 100) / 100).toFixed(2);
        list.appendChild(li);
      });
      if (note) note.textContent = data.fetched_text || '';
      if (!list.children.length) empty();
    })
    .catch(empty);
})();
