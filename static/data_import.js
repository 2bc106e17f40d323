// The progress page of a background import or check: asks the job's status
// route once a second, moves the bar, and goes to the job's done page once
// the job has ended. The cancel button asks the job to stop without leaving
// the page.
(function () {
  'use strict';
  var box = document.getElementById('import-job');
  if (!box) return;
  var statusUrl = box.getAttribute('data-status-url');
  var doneUrl = box.getAttribute('data-done-url');
  function set(id, text) {
    var el = document.getElementById(id);
    if (el) el.textContent = text;
  }
  function poll() {
    fetch(statusUrl, { headers: { 'X-Requested-With': 'fetch', 'Accept': 'application/json' }, credentials: 'same-origin' })
      .then(function (r) { return r.json(); })
      .then(function (job) {
        var bar = document.getElementById('job-bar');
        if (bar) bar.value = job.percent;
        set('job-percent', job.percent);
        set('job-phase', job.phase || '');
        set('job-records', job.records);
        set('job-seconds', job.seconds);
        set('job-message', job.message || '');
        if (job.status !== 'running') {
          window.location.href = job.done_url || doneUrl;
          return;
        }
        setTimeout(poll, 1000);
      })
      .catch(function () { setTimeout(poll, 3000); });
  }
  var cancel = document.getElementById('job-cancel');
  if (cancel) {
    cancel.addEventListener('submit', function (e) {
      e.preventDefault();
      fetch(cancel.getAttribute('action'), {
        method: 'POST',
        headers: { 'X-Requested-With': 'fetch' },
        body: new FormData(cancel),
        credentials: 'same-origin'
      });
      var button = cancel.querySelector('button');
      if (button) button.disabled = true;
    });
  }
  setTimeout(poll, 500);
})();
