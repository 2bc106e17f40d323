// The home hub's pages: the Main Menu (live cards, today's timeline, the ask
// bar, the section tiles) and the section pages.
//
// Keys, when no text field is being typed in: a tile's underlined letter
// opens it; the arrow keys move between tiles and Enter opens the chosen
// one; "/" goes to the ask bar; Esc on a section page goes back to the Main
// Menu. The live numbers are asked for again every minute while the page is
// shown and the person has used it in the last five minutes, so an open
// Main Menu never keeps the screen from locking.
(function () {
  'use strict';

  function tr(text) { return window.VELDORA ? window.VELDORA.tr(text) : text; }

  function typing(target) {
    return target && (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName));
  }

  function tiles() {
    return Array.prototype.slice.call(document.querySelectorAll('.lv-tile[data-key], .lv-box[data-key]'));
  }

  // The tile in the next row (or the row before) nearest to this one's column.
  function vertical(list, from, down) {
    var box = from.getBoundingClientRect();
    var best = null, bestScore = Infinity;
    list.forEach(function (t) {
      var r = t.getBoundingClientRect();
      var dy = down ? r.top - box.top : box.top - r.top;
      if (dy <= 4) return;
      var score = dy * 10 + Math.abs(r.left - box.left);
      if (score < bestScore) { best = t; bestScore = score; }
    });
    return best;
  }

  function onKey(e) {
    if (e.ctrlKey || e.altKey || e.metaKey || document.body.hasAttribute('data-tour-open')) return;
    if (typing(e.target)) return;
    var list = tiles();
    if (e.key === 'Escape') {
      var back = document.querySelector('[data-back]');
      if (back) { e.preventDefault(); window.location.href = back.href; }
      return;
    }
    if (e.key === '/') {
      var ask = document.getElementById('lv-ask-input');
      if (ask) { e.preventDefault(); ask.focus(); }
      return;
    }
    var at = list.indexOf(document.activeElement);
    var next = null;
    if (e.key === 'ArrowRight') next = list[at < 0 ? 0 : Math.min(list.length - 1, at + 1)];
    else if (e.key === 'ArrowLeft') next = list[at < 0 ? 0 : Math.max(0, at - 1)];
    else if (e.key === 'ArrowDown') next = at < 0 ? list[0] : vertical(list, list[at], true);
    else if (e.key === 'ArrowUp') next = at < 0 ? list[0] : vertical(list, list[at], false);
    if (next) { e.preventDefault(); next.focus(); return; }
    if (e.key && e.key.length === 1) {
      var key = e.key.toUpperCase();
      for (var i = 0; i < list.length; i++) {
        if (list[i].getAttribute('data-key') === key) {
          e.preventDefault();
          window.location.href = list[i].href;
          return;
        }
      }
    }
  }

  // ---- the ask bar: typed words against the commands' words

  function setUpAsk() {
    var form = document.getElementById('lv-ask');
    if (!form) return;
    var input = document.getElementById('lv-ask-input');
    var list = document.getElementById('lv-ask-list');
    var commands = [], pages = [];
    try { commands = JSON.parse(form.getAttribute('data-commands') || '[]'); } catch (e) { commands = []; }
    try { pages = JSON.parse(form.getAttribute('data-pages') || '[]'); } catch (e) { pages = []; }
    pages.forEach(function (p) { p.find = p.find.map(function (t) { return t.toLowerCase(); }); });

    // The commands first, then the menu's pages by their titles (a page
    // whose title is the text before the others).
    function matches(text) {
      var q = text.trim().toLowerCase();
      if (!q) return [];
      var seen = {}, out = [];
      function add(c) {
        if (!seen[c.url + '|' + c.label]) { seen[c.url + '|' + c.label] = true; out.push(c); }
      }
      commands.forEach(function (c) {
        var hit = c.label.toLowerCase().indexOf(q) >= 0 || c.words.some(function (w) {
          return w.indexOf(q) === 0 || q.indexOf(w) >= 0;
        });
        if (hit) add(c);
      });
      pages.filter(function (p) { return p.find.indexOf(q) >= 0; }).forEach(add);
      pages.forEach(function (p) {
        if (p.find.some(function (t) { return t.indexOf(q) >= 0; })) add(p);
      });
      return out.slice(0, 6);
    }

    function show() {
      var found = matches(input.value);
      list.innerHTML = '';
      if (!input.value.trim()) { list.hidden = true; return; }
      if (!found.length) {
        var none = document.createElement('li');
        none.className = 'lv-ask-none';
        none.textContent = tr('No page matches. Try other words, or open a section below.');
        list.appendChild(none);
      }
      found.forEach(function (c) {
        var li = document.createElement('li');
        var a = document.createElement('a');
        a.href = c.url;
        a.textContent = c.label;
        li.appendChild(a);
        list.appendChild(li);
      });
      list.hidden = false;
    }

    input.addEventListener('input', show);
    input.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') { input.value = ''; show(); input.blur(); }
      if (e.key === 'ArrowDown') {
        var first = list.querySelector('a');
        if (first) { e.preventDefault(); first.focus(); }
      }
    });
    list.addEventListener('keydown', function (e) {
      var links = Array.prototype.slice.call(list.querySelectorAll('a'));
      var at = links.indexOf(document.activeElement);
      if (e.key === 'ArrowDown' && at >= 0 && at + 1 < links.length) { e.preventDefault(); links[at + 1].focus(); }
      if (e.key === 'ArrowUp') { e.preventDefault(); if (at > 0) links[at - 1].focus(); else input.focus(); }
    });
    form.addEventListener('submit', function (e) {
      e.preventDefault();
      var found = matches(input.value);
      if (found.length) window.location.href = found[0].url;
      else show();
    });
  }

  // ---- live cards and today's timeline

  var rupees = (window.Intl && Intl.NumberFormat)
    ? new Intl.NumberFormat('en-IN', {style: 'currency', currency: 'INR', maximumFractionDigits: 0})
    : null;
  function money(v) {
    var n = Number(v || 0);
    return rupees ? rupees.format(n) : '\u20B9' + Math.round(n);
  }

  var ICONS = {
    invoice: 'M6 2h12v20l-2-1.5-2 1.5-2-1.5-2 1.5-2-1.5-2 1.5zM9 7h6M9 11h6M9 15h4',
    payment: 'M4 13h4l2 3h4l2-3h4M4 13v6h16v-6M12 3v9M8 8l4 4 4-4',
    alert: 'M12 3 2 20h20zM12 9v5M12 17h.01',
    due: 'M4 5h16v16H4zM4 9h16M8 3v4M16 3v4'
  };

  function svgIcon(kind) {
    var ns = 'http://www.w3.org/2000/svg';
    var svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('class', 'lv-icon lv-timeline-icon');
    svg.setAttribute('aria-hidden', 'true');
    var path = document.createElementNS(ns, 'path');
    path.setAttribute('d', ICONS[kind] || ICONS.due);
    svg.appendChild(path);
    return svg;
  }

  function spark(svg, values) {
    if (!svg || !values || !values.length) return;
    var ns = 'http://www.w3.org/2000/svg';
    var max = Math.max.apply(null, values.concat([0])), min = Math.min.apply(null, values.concat([0]));
    var span = max - min || 1, w = 120, h = 28, step = w / Math.max(1, values.length - 1);
    var points = values.map(function (v, i) {
      return (i * step).toFixed(1) + ',' + (h - 2 - (v - min) / span * (h - 4)).toFixed(1);
    }).join(' ');
    svg.innerHTML = '';
    var line = document.createElementNS(ns, 'polyline');
    line.setAttribute('points', points);
    svg.appendChild(line);
  }

  function card(name, value, note) {
    var el = document.querySelector('.lv-card[data-card="' + name + '"]');
    if (!el) return null;
    el.querySelector('.lv-card-value').textContent = value;
    el.querySelector('.lv-card-note').textContent = note || '';
    return el;
  }

  function sparkOf(el) { return el ? el.querySelector('svg') : null; }

  function draw(data) {
    var clock = document.getElementById('lv-clock');
    if (clock) clock.textContent = data.time || '';
    var summary = document.getElementById('lv-summary');
    if (summary) summary.textContent = data.summary || '';
    if (data.owner && data.sales) {
      spark(sparkOf(card('sales', money(data.sales.value), tr('Today') + ': ' + money(data.sales.today))),
            data.sales.spark);
      spark(sparkOf(card('collections', money(data.collections.value), '')), data.collections.spark);
      card('payables', money(data.payables.value), tr('To collect') + ': ' + money(data.payables.receivable));
      card('bank', money(data.bank.value), tr('Cash') + ' ' + money(data.bank.cash) + ' \u00B7 ' + tr('Bank') + ' ' +
           money(data.bank.bank));
      card('export', String(data.export.overdue), tr('Due soon') + ': ' + data.export.soon);
      if (data.gst) card('gst', data.gst.name, (data.gst.label ? data.gst.label + ' \u00B7 ' : '') + tr('Due') + ' ' + data.gst.due);
      else card('gst', '\u2014', tr('Nothing to file'));
    }
    var list = document.getElementById('lv-timeline');
    if (!list) return;
    list.innerHTML = '';
    (data.timeline || []).forEach(function (t) {
      var li = document.createElement('li');
      li.className = 'lv-event lv-event-' + t.kind;
      var inner = document.createElement(t.url ? 'a' : 'span');
      if (t.url) inner.href = t.url;
      inner.className = 'lv-event-link';
      inner.appendChild(svgIcon(t.kind));
      var text = document.createElement('span');
      text.className = 'lv-event-text';
      var title = document.createElement('strong');
      title.textContent = t.title;
      text.appendChild(title);
      if (t.sub) {
        var sub = document.createElement('span');
        sub.className = 'lv-event-sub';
        sub.textContent = t.sub;
        text.appendChild(sub);
      }
      inner.appendChild(text);
      li.appendChild(inner);
      list.appendChild(li);
    });
    var empty = document.getElementById('lv-timeline-empty');
    if (empty) empty.hidden = (data.timeline || []).length > 0;
  }

  function setUpLive() {
    var home = document.querySelector('.lv-home[data-live-url]');
    if (!home) return;
    var url = home.getAttribute('data-live-url');
    var lastUse = Date.now();
    ['keydown', 'mousedown', 'touchstart', 'wheel'].forEach(function (ev) {
      document.addEventListener(ev, function () { lastUse = Date.now(); }, {passive: true});
    });
    function load() {
      fetch(url, {credentials: 'same-origin', headers: {'Accept': 'application/json'}})
        .then(function (r) { return r.ok ? r.json() : null; })
        .then(function (data) { if (data) draw(data); })
        .catch(function () {});
    }
    load();
    window.setInterval(function () {
      if (document.hidden || Date.now() - lastUse > 5 * 60 * 1000) return;
      load();
    }, 60 * 1000);
  }

  document.addEventListener('keydown', onKey);
  document.addEventListener('DOMContentLoaded', function () {
    setUpAsk();
    setUpLive();
  });
})();
