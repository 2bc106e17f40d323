// The Appearance page: theme buttons fill the ten colours, every change
// redraws the preview and the contrast warnings at once (the server checks
// again on saving), and the look-and-feel choices are saved one by one the
// moment they are made.
(function () {
  'use strict';
  var form = document.getElementById('ap-form');
  if (!form) return;
  var data = {};
  try { data = JSON.parse(form.getAttribute('data-preview') || '{}'); } catch (e) { data = {}; }
  var keys = Object.keys(data.labels || {});
  var themeField = document.getElementById('ap-theme');

  function field(key) { return document.getElementById('color_' + key); }
  function valid(c) { return /^#[0-9a-fA-F]{6}$/.test(c || ''); }
  function colours() {
    var out = {};
    keys.forEach(function (k) {
      var v = (field(k).value || '').trim();
      out[k] = valid(v) ? v.toUpperCase() : (data.defaults || {})[k];
    });
    return out;
  }
  function lum(c) {
    var l = 0, w = [0.2126, 0.7152, 0.0722];
    for (var i = 0; i < 3; i++) {
      var v = parseInt(c.substr(1 + 2 * i, 2), 16) / 255;
      v = v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
      l += w[i] * v;
    }
    return l;
  }
  function ratio(a, b) {
    var x = lum(a), y = lum(b);
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  }

  function matchingTheme(c) {
    var themes = data.themes || {};
    for (var t in themes) {
      if (keys.every(function (k) { return themes[t][k] === c[k]; })) return t;
    }
    return 'custom';
  }

  function redraw() {
    var c = colours();
    var box = document.getElementById('ap-preview');
    var vars = {'--pv-bg': c.bg, '--pv-box': c.menu_box, '--pv-btn': c.button, '--pv-btn-text': c.button_text,
      '--pv-heading': c.heading, '--pv-text': c.text};
    Object.keys(vars).forEach(function (k) { box.style.setProperty(k, vars[k]); });
    var font = document.getElementById('ap-font').value;
    box.style.setProperty('--pv-font', (data.fonts || {})[font] || '');
    var list = document.getElementById('ap-problems');
    list.textContent = '';
    (data.pairs || []).forEach(function (p) {
      var r = ratio(c[p[0]], c[p[1]]);
      if (r < data.min) {
        var line = document.createElement('p');
        line.className = 'flash flash-warning';
        line.textContent = (data.warning || '').replace('{label}', p[2]).replace('{ratio}', (Math.round(r * 10) / 10).toFixed(1));
        list.appendChild(line);
      }
    });
    themeField.value = matchingTheme(c);
    document.querySelectorAll('.ap-theme-choice').forEach(function (b) {
      b.setAttribute('aria-pressed', b.getAttribute('data-theme') === themeField.value ? 'true' : 'false');
    });
  }

  document.querySelectorAll('.ap-swatch').forEach(function (s) { s.style.background = s.getAttribute('data-color'); });
  document.querySelectorAll('.ap-theme-choice').forEach(function (b) {
    b.addEventListener('click', function () {
      var t = (data.themes || {})[b.getAttribute('data-theme')];
      if (!t) return;
      keys.forEach(function (k) {
        field(k).value = t[k];
        var picker = form.querySelector('input[type=color][data-for="color_' + k + '"]');
        if (picker) picker.value = t[k].toLowerCase();
      });
      redraw();
    });
  });
  form.querySelectorAll('input[type=color]').forEach(function (picker) {
    picker.addEventListener('input', function () {
      var target = document.getElementById(picker.getAttribute('data-for'));
      target.value = picker.value.toUpperCase();
      redraw();
    });
  });
  keys.forEach(function (k) {
    field(k).addEventListener('input', function () {
      var v = field(k).value.trim();
      var picker = form.querySelector('input[type=color][data-for="color_' + k + '"]');
      if (valid(v) && picker) picker.value = v.toLowerCase();
      redraw();
    });
  });
  document.getElementById('ap-font').addEventListener('change', redraw);
  form.querySelectorAll('input[data-widget]').forEach(function (box) {
    box.addEventListener('change', function () {
      var hidden = [];
      form.querySelectorAll('input[data-widget]').forEach(function (b) { if (!b.checked) hidden.push(b.getAttribute('data-widget')); });
      document.getElementById('ap-dash-hidden').value = hidden.join(',');
    });
  });
  redraw();

  // Look and feel: each choice is posted on its own, the moment it is made.
  var look = document.getElementById('ap-look');
  var status = document.getElementById('ap-look-status');
  var t = (window.VELDORA && window.VELDORA.tr) || function (s) { return s; };
  if (look && window.VELDORA) look.querySelectorAll('[data-key]').forEach(function (input) {
    input.addEventListener('change', function () {
      window.VELDORA.post(look.getAttribute('data-url'), {key: input.getAttribute('data-key'), value: input.value})
        .then(function (r) { return r.json(); })
        .then(function (answer) {
          if (!answer.ok) { status.textContent = answer.error || ''; return; }
          var prefs = answer.prefs || {};
          look.querySelectorAll('[data-key]').forEach(function (other) {
            var v = prefs[other.getAttribute('data-key')];
            if (v !== undefined) other.value = v;
          });
          var root = document.documentElement;
          root.setAttribute('data-ui', JSON.stringify(prefs));
          ['look', 'accent', 'mode', 'theme'].forEach(function (k) { root.setAttribute('data-' + k, prefs['zuv-' + k] || ''); });
          status.textContent = t('Saved.');
        })
        .catch(function () { status.textContent = t('Could not save. Check the connection and try again.'); });
    });
  });
})();
