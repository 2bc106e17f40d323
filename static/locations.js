// Country, state and city suggestions for address blocks. A block marked
// [data-locations] holds inputs marked data-loc="country", "state" and
// "city"; each gets a list of choices from /locations/data (the installation's
// offline list, fetched once per page): every country, the chosen country's
// states, the chosen state's cities. The fields stay free text, so the form
// works without this script; the server checks what is posted (and takes a
// city's usual other names, such as Kochi, as the listed city).
(function () {
  'use strict';

  var data = null;

  function tr(text) { return window.VELDORA && window.VELDORA.tr ? window.VELDORA.tr(text) : text; }

  function load() {
    if (!data) {
      data = fetch('/locations/data', {credentials: 'same-origin', headers: {'Accept': 'application/json'}})
        .then(function (r) { if (!r.ok) throw new Error('locations ' + r.status); return r.json(); })
        .then(function (list) { return Array.isArray(list) ? list : []; });
    }
    return data;
  }

  function same(a, b) {
    return String(a || '').trim().toLocaleLowerCase() === String(b || '').trim().toLocaleLowerCase();
  }

  // The first country whose name or code equals the text, as the server checks.
  function findCountry(list, text) {
    if (!String(text || '').trim()) return null;
    for (var i = 0; i < list.length; i++) {
      if (same(list[i].name, text) || (list[i].code && same(list[i].code, text))) return list[i];
    }
    return null;
  }

  function findState(country, text) {
    var states = (country && country.states) || [];
    for (var i = 0; i < states.length; i++) if (same(states[i].name, text)) return states[i];
    return null;
  }

  var seq = 0;
  function listFor(input) {
    var id = input.getAttribute('list');
    var dl = id && document.getElementById(id);
    if (!dl) {
      dl = document.createElement('datalist');
      dl.id = 'loc-list-' + (++seq);
      input.parentNode.appendChild(dl);
      input.setAttribute('list', dl.id);
    }
    return dl;
  }

  function fill(input, names) {
    if (!input) return;
    var dl = listFor(input);
    var frag = document.createDocumentFragment();
    for (var i = 0; i < names.length; i++) {
      var opt = document.createElement('option');
      opt.value = names[i];
      frag.appendChild(opt);
    }
    dl.textContent = '';
    dl.appendChild(frag);
  }

  function wire(block, list) {
    var country = block.querySelector('[data-loc=country]');
    var state = block.querySelector('[data-loc=state]');
    var city = block.querySelector('[data-loc=city]');
    if (!country) return;

    function showStates() {
      var c = findCountry(list, country.value);
      fill(state, c ? (c.states || []).map(function (s) { return s.name; }) : []);
      return c;
    }
    function showCities() {
      var s = findState(findCountry(list, country.value), state && state.value);
      fill(city, s ? (s.cities || []) : []);
    }

    // A state typed for another country is kept as typed (the save says
    // what is wrong with it); a note beside it says so now, and goes once the
    // state fits the country.
    var note = null;
    function checkState() {
      var c = findCountry(list, country.value);
      var wrong = !!(c && state && state.value.trim() && !findState(c, state.value));
      if (state) {
        if (wrong) state.setAttribute('aria-invalid', 'true');
        else state.removeAttribute('aria-invalid');
      }
      if (!wrong) {
        if (note) { note.textContent = ''; note.hidden = true; }
        return;
      }
      if (!note) {
        note = document.createElement('p');
        note.className = 'small loc-note';
        note.setAttribute('role', 'status');
        note.id = 'loc-note-' + (++seq);
        state.parentNode.appendChild(note);
        state.setAttribute('aria-describedby', note.id);
      }
      var typed = state.value.trim();
      note.hidden = false;
      note.textContent = tr('{state} is not a state or region of {country}: choose one from its list, then the city.')
        .replace('{state}', function () { return typed; }).replace('{country}', function () { return c.name; });
    }

    fill(country, list.map(function (c) { return c.name; }));
    showStates();
    showCities();

    country.addEventListener('change', function () {
      showStates();
      showCities();
      checkState();
    });
    if (state) state.addEventListener('change', function () { showCities(); checkState(); });
    if (state) state.addEventListener('input', showCities);
    country.addEventListener('input', showStates);
  }

  document.addEventListener('DOMContentLoaded', function () {
    var blocks = document.querySelectorAll('[data-locations]');
    if (!blocks.length) return;
    load().then(function (list) {
      Array.prototype.forEach.call(blocks, function (b) { wire(b, list); });
    }).catch(function () { /* free text still works */ });
  });

  window.VELDORA_LOCATIONS = {load: load, findCountry: findCountry, findState: findState};
})();
