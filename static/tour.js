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

    function place(target) {
      box.classList.toggle('tour-free', !target);
      box.style.top = box.style.left = '';
      if (!target) return;
      target.scrollIntoView({block: 'center', behavior: 'auto'});
      var r = target.getBoundingClientRect();
      var top = r.bottom + 10 + window.scrollY;
      if (r.bottom + box.offsetHeight + 20 > window.innerHeight) top = Math.max(window.scrollY + 8, r.top + window.scrollY - box.offsetHeight - 10);
      var left = Math.min(Math.max(8, r.left + window.scrollX), window.scrollX + document.documentElement.clientWidth - box.offsetWidth - 8);
      box.style.top = top + 'px';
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
