// The welcome tour over the Main Menu: one short tip at a time, pointing at
// its part of the page when that part is shown (a staff member's menu has no
// Reports or Settings tile: the tip then stands in the middle). Next and Skip
// are always offered; finishing or skipping tells the program, which then
// stops offering the tour (Help > Show the tour again brings it back).
(function () {
  'use strict';

  function tr(text) { return window.VELDORA ? window.VELDORA.tr(text) : text; }

  function start() {
    var data = document.getElementById('tour-data');
    if (!data) return;
    var steps = [];
    try { steps = JSON.parse(data.getAttribute('data-steps') || '[]'); } catch (e) { steps = []; }
    if (!steps.length) return;
    var doneUrl = data.getAttribute('data-done-url');
    var at = 0, marked = null;

    var box = document.createElement('div');
    box.className = 'tour-box';
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'false');
    box.setAttribute('aria-labelledby', 'tour-title');
    box.innerHTML = '<p class="tour-count small"></p><h2 id="tour-title" class="tour-title"></h2>' +
      '<p class="tour-text"></p><div class="tour-actions">' +
      '<button type="button" class="tour-next"></button>' +
      '<button type="button" class="secondary tour-skip"></button></div>';
    document.body.appendChild(box);
    document.body.setAttribute('data-tour-open', '');
    var next = box.querySelector('.tour-next'), skip = box.querySelector('.tour-skip');
    skip.textContent = tr('Skip');

    function unmark() {
      if (marked) marked.classList.remove('tour-target');
      marked = null;
    }

    // A target that fits on the screen with the tip stands in its middle. A
    // taller one (the whole menu of tip 1) shows its top instead, with the
    // page's header when it starts on the first screen, and the tip stands
    // over it, inside the screen: centring it would scroll the header away
    // and cut off the top of the target and of the tip.
    function place(target) {
      box.classList.toggle('tour-free', !target);
      box.style.top = box.style.left = '';
      if (!target) return;
      var view = window.innerHeight, room = box.offsetHeight;
      var r = target.getBoundingClientRect();
      if (r.height + room + 30 <= view) {
        target.scrollIntoView({block: 'center', behavior: 'auto'});
      } else {
        var start = r.top + window.scrollY;
        window.scrollTo(window.scrollX, start < view / 2 ? 0 : start - 8);
      }
      r = target.getBoundingClientRect();
      var top;
      if (r.bottom + room + 20 <= view) top = r.bottom + 10;
      else if (r.top - room - 10 >= 8) top = r.top - room - 10;
      else top = Math.max(8, Math.min(r.top + 10, view - room - 8));
      var left = Math.min(Math.max(8, r.left + window.scrollX), window.scrollX + document.documentElement.clientWidth - box.offsetWidth - 8);
      box.style.top = (top + window.scrollY) + 'px';
      box.style.left = Math.max(8, left) + 'px';
    }

    function show() {
      var step = steps[at];
      unmark();
      var target = step.target ? document.querySelector(step.target) : null;
      if (target && target.getClientRects().length === 0) target = null;
      if (target) { marked = target; target.classList.add('tour-target'); }
      box.querySelector('.tour-count').textContent = tr('Tip {n} of {count}').replace('{n}', at + 1).replace('{count}', steps.length);
      box.querySelector('.tour-title').textContent = step.title;
      box.querySelector('.tour-text').textContent = step.text;
      next.textContent = at + 1 < steps.length ? tr('Next') : tr('Finish');
      place(target);
      next.focus();
    }

    function finish() {
      unmark();
      box.remove();
      document.body.removeAttribute('data-tour-open');
      document.removeEventListener('keydown', onKey, true);
      if (doneUrl) fetch(doneUrl, {credentials: 'same-origin', headers: {'Accept': 'application/json'}}).catch(function () {});
    }

    function onKey(e) {
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); finish(); }
    }

    next.addEventListener('click', function () {
      if (at + 1 < steps.length) { at += 1; show(); } else finish();
    });
    skip.addEventListener('click', finish);
    document.addEventListener('keydown', onKey, true);
    window.addEventListener('resize', function () { if (box.isConnected) place(marked); });
    show();
  }

  document.addEventListener('DOMContentLoaded', start);
})();
