// The filing pages keep the company's portal session alive while they are
// open: every four minutes a keep-alive is posted; when the session has ended
// the page says so instead of failing at the next click.
(function () {
  'use strict';
  var marker = document.getElementById('gst-keepalive');
  if (!marker || !window.VELDORA) return;
  var url = marker.getAttribute('data-url');
  function beat() {
    window.VELDORA.post(url, {})
      .then(function (r) { return r.json(); })
      .then(function (j) {
        if (!j.active) {
          window.clearInterval(timer);
          var left = document.getElementById('gst-remaining');
          if (left) left.textContent = '0';
          var note = document.createElement('div');
          note.className = 'flash flash-error';
          note.setAttribute('role', 'status');
          note.textContent = j.message || '';
          var main = document.querySelector('main.page');
          if (main) main.insertBefore(note, main.firstChild);
        }
      })
      .catch(function () {});
  }
  var timer = window.setInterval(beat, 4 * 60 * 1000);
})();
