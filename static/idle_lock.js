// Keeps a signed-in session from locking while the person works on one page
// without sending requests (typing a long form), and shows the lock screen
// as soon as the session is locked.
//
// While there was activity since the last call, /lock/keepalive is called at
// most once a minute; a 423 answer means the screen is locked, so the page
// goes to the lock screen and comes back here after unlocking. A 401 answer
// (signed out) stops the calls.
(function () {
  'use strict';

  var INTERVAL_MS = 60000;
  var active = false;
  var stopped = false;

  function markActive() { active = true; }

  function goToLock() {
    var here = window.location.pathname + window.location.search;
    window.location.assign('/lock?next=' + encodeURIComponent(here));
  }

  function tick() {
    if (stopped || !active) return;
    active = false;
    fetch('/lock/keepalive', {credentials: 'same-origin', headers: {'Accept': 'application/json'}})
      .then(function (r) {
        if (r.status === 423) goToLock();
        else if (r.status === 401) stopped = true;
      })
      .catch(function () {});
  }

  ['keydown', 'mousedown', 'input', 'touchstart', 'wheel'].forEach(function (name) {
    document.addEventListener(name, markActive, {passive: true, capture: true});
  });
  window.setInterval(tick, INTERVAL_MS);
})();
