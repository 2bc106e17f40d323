// The page side of the desktop bridge. The desktop window injects this file
// into every page before the page's own scripts run; in an ordinary browser
// (the headless run) it does nothing but offer window.ZUV.askQuit.
//
//   window.pywebview.api.open_pdf(path).then(function (answer) { ... })
//
// Every method returns a promise of the answer record ({ok: true|false,
// error, printed, path, folder}); it never rejects.
(function () {
  'use strict';
  if (window.__veldoraBridge) return;

  var METHODS = [
    'quit_app', 'quit_cancelled', 'set_window_title', 'open_pdf', 'print_pdf',
    'open_pdf_data', 'open_this_pc', 'open_bills_folder', 'open_external',
    'share_whatsapp', 'choose_folder'
  ];
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.veldora;
  var pending = {};
  var nextId = 1;

  function call(method, args) {
    return new Promise(function (resolve) {
      if (!channel) {
        resolve({ok: false, error: 'This works only in the VELDORA window.'});
        return;
      }
      var id = nextId++;
      pending[id] = resolve;
      try {
        channel.postMessage(JSON.stringify({id: id, method: method, args: args}));
      } catch (e) {
        delete pending[id];
        resolve({ok: false, error: 'This works only in the VELDORA window.'});
      }
    });
  }

  // The window answers by calling resolve(id, answer).
  Object.defineProperty(window, '__veldoraBridge', {
    value: Object.freeze({
      resolve: function (id, answer) {
        var done = pending[id];
        if (!done) return;
        delete pending[id];
        done(answer && typeof answer === 'object' ? answer : {ok: false});
      }
    }),
    writable: false,
    configurable: false
  });

  if (channel) {
    var api = {};
    METHODS.forEach(function (name) {
      api[name] = function () { return call(name, Array.prototype.slice.call(arguments)); };
    });
    window.pywebview = {api: Object.freeze(api)};
    var announce = function () {
      window.dispatchEvent(new Event('pywebviewready'));
    };
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', announce);
    } else {
      setTimeout(announce, 0);
    }
  }

  // ---- The quit question -------------------------------------------------
  // Closing the window runs ZUV.askQuit(): it shows Yes/No in the page and
  // answers 'asked' at once; Yes quits, No keeps the window. A page that is
  // still loading answers 'none', and the window closes without asking.

  var QUIT_ID = 'veldora-quit-question';

  function closeQuestion() {
    var box = document.getElementById(QUIT_ID);
    if (box && box.parentNode) box.parentNode.removeChild(box);
    document.removeEventListener('keydown', onKey, true);
  }

  function answer(yes) {
    closeQuestion();
    if (!window.pywebview) return;
    if (yes) {
      window.pywebview.api.quit_app();
    } else {
      window.pywebview.api.quit_cancelled();
    }
  }

  function onKey(ev) {
    if (ev.key === 'Escape') { ev.preventDefault(); answer(false); }
    if (ev.key === 'Enter') { ev.preventDefault(); answer(true); }
  }

  function button(label, yes, primary) {
    var b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    b.setAttribute('data-quit', yes ? 'yes' : 'no');
    b.style.cssText = 'min-width:88px;padding:8px 16px;border-radius:6px;font:inherit;cursor:pointer;' +
      (primary ? 'background:#2f5bb7;color:#fff;border:1px solid #2f5bb7;'
               : 'background:#fff;color:#1b2a4e;border:1px solid #b8c0d0;');
    b.addEventListener('click', function () { answer(yes); });
    return b;
  }

  function askQuit() {
    if (document.readyState === 'loading' || !document.body) return 'none';
    if (document.getElementById(QUIT_ID)) return 'asked';
    var shade = document.createElement('div');
    shade.id = QUIT_ID;
    shade.setAttribute('role', 'dialog');
    shade.setAttribute('aria-modal', 'true');
    shade.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:rgba(16,19,26,.45);' +
      'display:flex;align-items:center;justify-content:center;font:15px system-ui,sans-serif;';
    var card = document.createElement('div');
    card.style.cssText = 'background:#fff;color:#1b2a4e;border-radius:10px;padding:22px 24px;' +
      'box-shadow:0 10px 40px rgba(0,0,0,.3);max-width:380px;';
    var text = document.createElement('p');
    text.textContent = 'Do you want to close VELDORA?';
    text.style.cssText = 'margin:0 0 18px;';
    var row = document.createElement('div');
    row.style.cssText = 'display:flex;gap:10px;justify-content:flex-end;';
    var no = button('No', false, false);
    var yes = button('Yes', true, true);
    row.appendChild(no);
    row.appendChild(yes);
    card.appendChild(text);
    card.appendChild(row);
    shade.appendChild(card);
    document.body.appendChild(shade);
    document.addEventListener('keydown', onKey, true);
    yes.focus();
    return 'asked';
  }

  // Page scripts may set window.ZUV to their own object; the question stays.
  var zuv = (window.ZUV && typeof window.ZUV === 'object') ? window.ZUV : {};
  if (typeof zuv.askQuit !== 'function') zuv.askQuit = askQuit;
  Object.defineProperty(window, 'ZUV', {
    configurable: true,
    enumerable: true,
    get: function () { return zuv; },
    set: function (value) {
      if (!value || typeof value !== 'object') return;
      if (typeof value.askQuit !== 'function') value.askQuit = askQuit;
      zuv = value;
    }
  });
})();
