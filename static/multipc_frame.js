// Office network parts of every page: an edit page keeps its document's edit
// lock while it is open (renewed well inside the 90 seconds after which a
// lock counts as free) and gives it back when it is left; on another computer
// of the office the "This PC" buttons lead back to that computer's own
// connection page through the desktop bridge.
(function () {
  'use strict';
  if (window.__veldoraMpcFrame) return;
  window.__veldoraMpcFrame = true;

  var RENEW_MS = 30000;

  function tr(text) { return window.VELDORA ? window.VELDORA.tr(text) : text; }

  function warn(text) {
    var box = document.getElementById('mpc-lock-warning');
    if (!box) {
      box = document.createElement('div');
      box.id = 'mpc-lock-warning';
      box.className = 'flash flash-warning';
      box.setAttribute('role', 'alert');
      var main = document.querySelector('main.page') || document.body;
      main.insertBefore(box, main.firstChild);
    }
    box.textContent = text;
  }

  function keepLock(el) {
    var kind = el.getAttribute('data-kind');
    var id = el.getAttribute('data-id');
    if (!kind || !id || !window.VELDORA) return;
    var renew = function () {
      window.VELDORA.post('/multipc/lock/ping', {kind: kind, id: id})
        .then(function (r) { return r.json(); })
        .then(function (answer) {
          if (answer && answer.ok === false && answer.error) warn(answer.error);
        })
        .catch(function () {});
    };
    window.setInterval(renew, RENEW_MS);
    window.addEventListener('pagehide', function () {
      var body = new URLSearchParams();
      body.append('_csrf', window.VELDORA.csrf());
      body.append('_idempotency_key', window.VELDORA.newKey());
      body.append('kind', kind);
      body.append('id', id);
      if (navigator.sendBeacon) navigator.sendBeacon('/multipc/lock/release', body);
    });
  }

  function thisPcButtons() {
    var api = window.pywebview && window.pywebview.api;
    Array.prototype.forEach.call(document.querySelectorAll('[data-open-this-pc]'), function (b) {
      if (!api) return;
      b.hidden = false;
      b.addEventListener('click', function () {
        api.open_this_pc().then(function (answer) {
          if (!answer || !answer.ok) window.alert(tr('The connection page of this PC could not be opened.'));
        });
      });
    });
  }

  document.addEventListener('DOMContentLoaded', function () {
    var lock = document.getElementById('mpc-lock');
    if (lock) keepLock(lock);
    thisPcButtons();
  });
})();
