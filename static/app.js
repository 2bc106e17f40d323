// Page scripts shared by every page: the one-time form key of each shown
// form, the form token for scripts, and the once-per-session update check.
//
//   VELDORA.post(url, {field: value}) -> Promise of the fetch Response
//   VELDORA.csrf()                    -> the page's form token
//   VELDORA.newKey()                  -> a fresh 64-digit one-time key
//   VELDORA.tr(text)                  -> the text in the user's language
//   VELDORA.pdfAnswer(response)       -> Promise of a PDF button's answer
//   VELDORA.notice(text, category)    -> a notice shown at the top of the page
//   VELDORA.markRefused(form, reveal) -> the field a refused save names, marked
(function () {
  'use strict';

  function newKey() {
    var bytes = new Uint8Array(32);
    window.crypto.getRandomValues(bytes);
    var out = '';
    for (var i = 0; i < bytes.length; i++) out += ('0' + bytes[i].toString(16)).slice(-2);
    return out;
  }

  function csrf() {
    return (document.body && document.body.getAttribute('data-csrf')) || '';
  }

  function ensureField(form, name, value) {
    var field = form.querySelector('input[name="' + name + '"]');
    if (!field) {
      field = document.createElement('input');
      field.type = 'hidden';
      field.name = name;
      form.appendChild(field);
    }
    if (value !== undefined && !field.value) field.value = value;
    return field;
  }

  // Every POST form gets the token and one key per showing of the form: a
  // double click sends the same key twice (the second is refused), a reload
  // makes a new one.
  function prepareForms(root) {
    var forms = (root || document).querySelectorAll('form');
    for (var i = 0; i < forms.length; i++) {
      var form = forms[i];
      if ((form.getAttribute('method') || 'get').toLowerCase() !== 'post') continue;
      ensureField(form, '_csrf', csrf());
      ensureField(form, '_idempotency_key', newKey());
      // Where to come back to (pages send no Referer header).
      ensureField(form, '_back', window.location.pathname + window.location.search);
    }
  }

  function post(url, data, options) {
    var body = new URLSearchParams();
    data = data || {};
    Object.keys(data).forEach(function (k) {
      var v = data[k];
      if (Array.isArray(v)) v.forEach(function (x) { body.append(k, x); });
      else if (v !== undefined && v !== null) body.append(k, v);
    });
    if (!body.has('_csrf')) body.append('_csrf', csrf());
    if (!body.has('_idempotency_key')) body.append('_idempotency_key', newKey());
    if (!body.has('_back')) body.append('_back', window.location.pathname + window.location.search);
    return fetch(url, Object.assign({
      method: 'POST',
      body: body,
      credentials: 'same-origin',
      headers: {'Accept': 'application/json'}
    }, options || {}));
  }

  function checkUpdatesOnce() {
    try {
      if (window.sessionStorage.getItem('veldora-update-checked')) return;
      window.sessionStorage.setItem('veldora-update-checked', '1');
    } catch (e) { return; }
    fetch('/updates/check', {credentials: 'same-origin', headers: {'Accept': 'application/json'}})
      .then(function (r) { return r.json(); })
      .then(function (info) {
        if (!info || !info.update_available) return;
        var bar = document.createElement('div');
        bar.className = 'flash flash-info update-bar';
        bar.textContent = tr('VELDORA {version} is available.').replace('{version}', info.latest);
        var flashes = document.querySelector('main.page') || document.body;
        flashes.insertBefore(bar, flashes.firstChild);
      })
      .catch(function () {});
  }

  // A page text in the user's language (the text itself when it has none).
  // The language's texts come from the file the frame names before this
  // script (VELDORA_TEXTS); English pages name none.
  function tr(text) {
    var texts = window.VELDORA_TEXTS;
    if (!texts || typeof texts !== 'object') return text;
    return Object.prototype.hasOwnProperty.call(texts, text) ? texts[text] : text;
  }

  // "Send a new code" buttons carry the seconds left before the server
  // accepts another request: they stay disabled and count down until then.
  function holdResendButtons() {
    var buttons = document.querySelectorAll('button[data-wait]');
    Array.prototype.forEach.call(buttons, function (button) {
      var left = parseInt(button.getAttribute('data-wait'), 10);
      if (!(left > 0)) return;
      var label = button.textContent;
      var tick = function () {
        if (left <= 0) {
          button.disabled = false;
          button.textContent = label;
          return;
        }
        button.disabled = true;
        button.textContent = label + ' (' + left + ')';
        left -= 1;
        window.setTimeout(tick, 1000);
      };
      tick();
    });
  }

  function downloadName(r) {
    var d = r.headers.get('Content-Disposition') || '';
    var star = /filename\*=UTF-8''([^;]+)/i.exec(d);
    if (star) {
      try { return decodeURIComponent(star[1]); } catch (e) { /* the plain name below */ }
    }
    var m = /filename="?([^";]+)"?/i.exec(d);
    return m ? m[1] : 'document.pdf';
  }

  // The answer to a PDF button's request. This computer's server answers
  // with JSON ({path} of the stored file, or {error}); the office network's
  // Main PC sends the PDF itself to another computer, which keeps it in its
  // own Bills folder ("From Main PC") and opens it: the answer is then
  // {kept: true, path} or {error}.
  function pdfAnswer(r) {
    var type = r.headers.get('Content-Type') || '';
    if (type.indexOf('application/pdf') !== 0) return r.json();
    var api = window.pywebview && window.pywebview.api;
    var name = downloadName(r);
    return r.blob().then(function (blob) {
      return new Promise(function (resolve) {
        var reader = new FileReader();
        reader.onload = function () {
          var data = String(reader.result || '');
          resolve(data.slice(data.indexOf(',') + 1));
        };
        reader.onerror = function () { resolve(''); };
        reader.readAsDataURL(blob);
      });
    }).then(function (base64) {
      if (!api) return {error: tr('The PDF could not be opened.')};
      return api.open_pdf_data(name, base64, 'open').then(function (answer) {
        if (answer && answer.ok) return {kept: true, path: answer.path};
        return {error: (answer && answer.error) || tr('The PDF could not be opened.')};
      });
    });
  }

  // A refused save is answered with its page again, the sentence at the top
  // and the form as typed; the form's data-error-field names the field the
  // sentence is about. That field is marked and gets the cursor (for a row
  // column, the first row whose value is empty, else the first), after
  // `reveal(field)` has shown whatever part of the form hides it. The page
  // scrolls down towards the field only as far as keeps the sentence in view.
  function markRefused(form, reveal) {
    var name = form && form.getAttribute('data-error-field');
    if (!name) return null;
    var named = Array.prototype.slice.call(form.querySelectorAll('[name="' + name + '"]'))
      .filter(function (el) { return !el.closest('template'); });
    var target = named.filter(function (el) { return !el.value; })[0] || named[0];
    if (!target) return null;
    if (reveal) reveal(target);
    var folded = target.closest('details');
    if (folded) folded.open = true;
    var box = target.closest('.field') || target.closest('td');
    if (box) box.classList.add('field-error');
    target.setAttribute('aria-invalid', 'true');
    target.focus({preventScroll: true});
    var sentence = document.querySelector('.flashes');
    var margin = 16;
    var top = sentence ? sentence.getBoundingClientRect().top + window.scrollY - margin : 0;
    var bottom = target.getBoundingClientRect().bottom + window.scrollY + margin;
    window.scrollTo(0, Math.max(0, Math.min(top, bottom - window.innerHeight)));
    return target;
  }

  // A notice of a script's own at the top of the page, as the server's
  // flashed ones stand (a PDF that was left unsigned, say).
  function notice(text, category) {
    var main = document.querySelector('main') || document.body;
    var box = main.querySelector('.flashes');
    if (!box) {
      box = document.createElement('div');
      box.className = 'flashes';
      main.insertBefore(box, main.firstChild);
    }
    var flash = document.createElement('div');
    flash.className = 'flash flash-' + (category || 'warning');
    flash.setAttribute('role', 'status');
    flash.textContent = text;
    box.appendChild(flash);
    return flash;
  }

  window.VELDORA = {post: post, csrf: csrf, newKey: newKey, prepareForms: prepareForms, tr: tr, pdfAnswer: pdfAnswer,
                    markRefused: markRefused, notice: notice};

  // A field whose typed value its pattern refuses says the program's own
  // sentence (its data-invalid) instead of the browser's general one.
  document.addEventListener('invalid', function (e) {
    var field = e.target;
    var sentence = field && field.getAttribute && field.getAttribute('data-invalid');
    if (sentence && field.validity.patternMismatch) field.setCustomValidity(sentence);
  }, true);
  document.addEventListener('input', function (e) {
    var field = e.target;
    if (field && field.getAttribute && field.getAttribute('data-invalid')) field.setCustomValidity('');
  }, true);

  document.addEventListener('DOMContentLoaded', function () {
    prepareForms(document);
    holdResendButtons();
    checkUpdatesOnce();
  });
})();
