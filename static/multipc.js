// The office network's own pages: the owner's settings page (check this PC),
// the connect page (find Main PCs, test an address and code step by step),
// the connecting page (checks the Main PC, then opens it in the window) and
// the page shown after joining (on to the Main PC's sign-in page).
(function () {
  'use strict';

  function tr(text) { return window.VELDORA ? window.VELDORA.tr(text) : text; }

  function getJson(url) {
    return fetch(url, {headers: {'Accept': 'application/json'}, credentials: 'same-origin'})
      .then(function (r) { return r.json(); });
  }

  // A check's steps as a list: each with its finding and, when it failed, what to do.
  function showSteps(list, result) {
    list.textContent = '';
    (result && result.steps || []).forEach(function (s) {
      var li = document.createElement('li');
      li.className = s.ok ? 'mpc-step-ok' : 'mpc-step-bad';
      var state = document.createElement('span');
      state.className = 'state ' + (s.ok ? 'state-paid' : 'state-unpaid');
      state.textContent = s.ok ? tr('OK') : tr('Problem');
      var name = document.createElement('strong');
      name.textContent = ' ' + s.name + ': ';
      li.appendChild(state);
      li.appendChild(name);
      li.appendChild(document.createTextNode(s.text));
      if (s.fix) {
        var fix = document.createElement('div');
        fix.className = 'small';
        fix.textContent = s.fix;
        li.appendChild(fix);
      }
      list.appendChild(li);
    });
  }

  function confirmForms() {
    Array.prototype.forEach.call(document.querySelectorAll('form[data-confirm]'), function (f) {
      f.addEventListener('submit', function (e) {
        if (!window.confirm(f.getAttribute('data-confirm'))) e.preventDefault();
      });
    });
  }

  function settingsPage() {
    var button = document.getElementById('mpc-selftest');
    var list = document.getElementById('mpc-selftest-steps');
    if (!button || !list) return;
    button.addEventListener('click', function () {
      button.disabled = true;
      list.textContent = tr('Checking...');
      getJson('/multipc/selftest')
        .then(function (result) { showSteps(list, result); })
        .catch(function () { list.textContent = tr('The check could not run.'); })
        .then(function () { button.disabled = false; });
    });
  }

  function connectPage() {
    var form = document.getElementById('mpc-connect-form');
    if (!form) return;
    var ip = document.getElementById('mpc-server-ip');
    var code = document.getElementById('mpc-code');
    var find = document.getElementById('mpc-discover');
    var found = document.getElementById('mpc-found');
    var status = document.getElementById('mpc-discover-status');
    find.addEventListener('click', function () {
      find.disabled = true;
      status.textContent = tr('Looking for Main PCs...');
      found.textContent = '';
      getJson('/multipc/discover')
        .then(function (answer) {
          var pcs = (answer && answer.pcs) || [];
          status.textContent = pcs.length ? '' : tr('No Main PC answered. Type its IP address instead.');
          pcs.forEach(function (pc) {
            var li = document.createElement('li');
            var pick = document.createElement('button');
            pick.type = 'button';
            pick.className = 'button secondary';
            pick.textContent = tr('Use');
            pick.addEventListener('click', function () {
              ip.value = pc.ip;
              code.focus();
            });
            li.appendChild(document.createTextNode(pc.name + ' (' + pc.ip + ') '));
            li.appendChild(pick);
            found.appendChild(li);
          });
        })
        .catch(function () { status.textContent = tr('No Main PC answered. Type its IP address instead.'); })
        .then(function () { find.disabled = false; });
    });
    var test = document.getElementById('mpc-test');
    var steps = document.getElementById('mpc-test-steps');
    test.addEventListener('click', function () {
      test.disabled = true;
      steps.textContent = tr('Checking...');
      var q = new URLSearchParams({ip: ip.value, code: code.value});
      getJson('/multipc/test?' + q.toString())
        .then(function (result) { showSteps(steps, result); })
        .catch(function () { steps.textContent = tr('The check could not run.'); })
        .then(function () { test.disabled = false; });
    });
  }

  function connectingPage() {
    var box = document.getElementById('mpc-connecting');
    if (!box) return;
    var manage = box.getAttribute('data-manage') === '1';
    var status = document.getElementById('mpc-connecting-status');
    var open = document.getElementById('mpc-open-main');
    var target = null;
    open.addEventListener('click', function () { if (target) window.location.href = target; });
    var check = function () {
      getJson('/multipc/connecting/check')
        .then(function (answer) {
          if (answer && answer.ok) {
            target = answer.url;
            status.className = 'flash flash-ok';
            status.textContent = tr('The Main PC answered.');
            open.hidden = false;
            if (!manage) window.location.href = answer.url;
            return;
          }
          status.className = 'flash ' + (answer && answer.code_wrong ? 'flash-error' : 'flash-warning');
          status.textContent = (answer && answer.error) || tr('Main PC not reachable');
          if (!(answer && answer.code_wrong)) window.setTimeout(check, 5000);
        })
        .catch(function () { window.setTimeout(check, 5000); });
    };
    check();
  }

  function joinedPage() {
    var link = document.getElementById('mpc-sign-in');
    if (!link || !document.getElementById('mpc-joined')) return;
    window.setTimeout(function () { window.location.href = link.getAttribute('href'); }, 1500);
  }

  document.addEventListener('DOMContentLoaded', function () {
    confirmForms();
    settingsPage();
    connectPage();
    connectingPage();
    joinedPage();
  });
})();
