// Marks on a form the field that an error message names ("Please fill in
// invoice no.", "... Please use a different name."): the field whose name,
// with underscores read as spaces, is the field word of the message is
// outlined and, when nothing else has the focus, focused.
(function () {
  'use strict';

  var PATTERNS = [/Please use a different (.+)\.$/, /^Please fill in (.+)\.$/];

  document.addEventListener('DOMContentLoaded', function () {
    var flashes = document.querySelectorAll('.flash-error');
    Array.prototype.forEach.call(flashes, function (flash) {
      var text = (flash.textContent || '').trim();
      PATTERNS.forEach(function (re) {
        var m = re.exec(text);
        if (!m) return;
        var word = m[1].toLowerCase();
        var fields = document.querySelectorAll('form input[name], form select[name], form textarea[name]');
        for (var i = 0; i < fields.length; i++) {
          var f = fields[i];
          if (f.type === 'hidden' || f.name.replace(/_/g, ' ').toLowerCase() !== word) continue;
          f.setAttribute('aria-invalid', 'true');
          var holder = f.closest('.field') || f.parentElement;
          if (holder) holder.classList.add('field-error');
          if (!document.activeElement || document.activeElement === document.body) f.focus();
          break;
        }
      });
    });
  });
})();
