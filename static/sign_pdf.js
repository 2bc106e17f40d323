// "Sign PDF" on a bill page: asks for the bill's usual PDF with the signing
// headers, so the server signs that exact document. The PIN of a hardware
// token travels only in a header of this one request and is never put in the
// address, a form field or storage. In the desktop window the signed copy is
// opened from the Bills folder; in a plain browser it downloads.
(function () {
  'use strict';

  function say(box, name, values) {
    var t = box.getAttribute('data-msg-' + name) || '';
    Object.keys(values || {}).forEach(function (k) { t = t.replace('{' + k + '}', values[k]); });
    var note = box.querySelector('.sign-note');
    if (note) note.textContent = t;
  }

  // The address the page's own PDF button would open: a form's action with its
  // chosen copy or language, else the element's data-url.
  function pdfAddress(box) {
    var form = box.closest('form');
    if (form) {
      var query = new URLSearchParams(new FormData(form)).toString();
      return form.getAttribute('action') + (query ? '?' + query : '');
    }
    if (box.getAttribute('data-url')) return box.getAttribute('data-url');
    // Else the PDF button beside it.
    var link = box.parentElement && box.parentElement.querySelector('a[data-pdf-open]');
    return link ? link.getAttribute('href') : '';
  }

  function tr(text) { return window.VELDORA && window.VELDORA.tr ? window.VELDORA.tr(text) : text; }

  // The sentences of a refusal beside the button; a wrong PIN is typed again.
  function refused(box, pinInput, texts) {
    var note = box.querySelector('.sign-note');
    if (note) note.textContent = texts.join(' ');
    if (pinInput) pinInput.focus();
  }

  function download(blob, name) {
    var a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = name || 'signed.pdf';
    document.body.appendChild(a);
    a.click();
    setTimeout(function () { URL.revokeObjectURL(a.href); a.remove(); }, 1000);
  }

  function sign(box, button) {
    var pinInput = box.querySelector('.sign-pin');
    var headers = {'X-DSC-Sign': '1', 'X-CSRF-Token': window.VELDORA.csrf()};
    if (pinInput) {
      if (!pinInput.value) { say(box, 'need-pin'); pinInput.focus(); return; }
      headers['X-DSC-PIN'] = encodeURIComponent(pinInput.value);
    }
    var desktop = !!(window.pywebview && window.pywebview.api);
    var url = pdfAddress(box);
    if (desktop) {
      url += (url.indexOf('?') < 0 ? '?' : '&') + 'open=1';
      headers.Accept = 'application/json';
    }
    button.disabled = true;
    fetch(url, {headers: headers, credentials: 'same-origin'})
      .then(function (r) {
        var type = r.headers.get('Content-Type') || '';
        if (type.indexOf('application/pdf') === 0) {
          var disposition = r.headers.get('Content-Disposition') || '';
          var m = /filename="?([^";]+)"?/.exec(disposition);
          // The signed copy keeps the bill's file name, marked so it is not taken for the unsigned one.
          var name = (m ? m[1] : 'document.pdf').replace(/\.pdf$/i, '') + '-signed.pdf';
          return r.blob().then(function (b) { download(b, name); say(box, 'signed', {path: name}); });
        }
        if (type.indexOf('application/json') === 0) {
          return r.json().then(function (answer) {
            if (answer && answer.path) {
              say(box, 'signed', {path: answer.path});
              if (desktop) window.pywebview.api.open_pdf(answer.path);
              return;
            }
            if (answer && answer.error) refused(box, pinInput, [tr(answer.error)]);
            else say(box, 'failed');
          });
        }
        // A refusal outside the desktop window is flashed and answered with
        // the page the request came from, which took the sentence with it (a
        // reload would find nothing left): read it from that page.
        return r.text().then(function (html) {
          var page = new DOMParser().parseFromString(html, 'text/html');
          var texts = Array.prototype.map.call(page.querySelectorAll('.flash'), function (f) {
            return f.textContent.trim();
          }).filter(Boolean);
          if (texts.length) refused(box, pinInput, texts);
          else say(box, 'failed');
        });
      })
      .catch(function () { say(box, 'failed'); })
      .then(function () {
        button.disabled = false;
        if (pinInput) pinInput.value = '';
      });
  }

  document.addEventListener('DOMContentLoaded', function () {
    Array.prototype.forEach.call(document.querySelectorAll('[data-sign-pdf]'), function (box) {
      var button = box.querySelector('.sign-button');
      if (!button) return;
      button.addEventListener('click', function () { sign(box, button); });
      // Enter in the PIN box signs instead of submitting the unsigned PDF form.
      var pinInput = box.querySelector('.sign-pin');
      if (pinInput) pinInput.addEventListener('keydown', function (e) {
        if (e.key === 'Enter') { e.preventDefault(); sign(box, button); }
      });
    });
  });
})();
