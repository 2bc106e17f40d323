// The keyboard shortcuts of every page with a company open, from the page's
// shortcut record (#shortcut-data): the voucher and menu keys, Esc one step
// up, search anywhere (Ctrl+F) and quick create (Alt+C, or Ctrl+C in an
// empty party, item or ledger field) in small dialogs over the page, and the
// Shortcuts page's own recording, saving and resetting of keys.
//
// Keys pressed while typing in a field act only when they hold Ctrl or Alt,
// or are a function key or Esc; the main-menu letters act only on the main
// menu, after the home page's own letter keys had their turn.
(function () {
  'use strict';

  var holder = document.getElementById('shortcut-data');
  if (!holder) return;
  var cfg;
  try { cfg = JSON.parse(holder.getAttribute('data-config') || '{}'); } catch (e) { return; }

  function tr(text) { return window.VELDORA ? window.VELDORA.tr(text) : text; }
  function post(url, data) { return window.VELDORA.post(url, data); }

  var NAMED = {
    Escape: 'Esc', Delete: 'Delete', Insert: 'Insert', Home: 'Home', End: 'End', PageUp: 'PageUp',
    PageDown: 'PageDown', Backspace: 'Backspace', ' ': 'Space', Tab: 'Tab', Enter: 'Enter',
    ArrowUp: 'ArrowUp', ArrowDown: 'ArrowDown', ArrowLeft: 'ArrowLeft', ArrowRight: 'ArrowRight'
  };

  // The combination of a key event in the written form ("Ctrl+Shift+A"), or
  // '' for a modifier pressed alone.
  function comboOf(e) {
    var key = e.key;
    if (key === 'Control' || key === 'Alt' || key === 'Shift' || key === 'Meta' || key === 'AltGraph') return '';
    if (NAMED[key]) key = NAMED[key];
    else if (/^F([1-9]|1[0-2])$/.test(key)) { /* kept */ }
    else if (/^Key[A-Z]$/.test(e.code || '')) key = e.code.slice(3);
    else if (/^Digit[0-9]$/.test(e.code || '')) key = e.code.slice(5);
    else if (key && key.length === 1) key = key.toUpperCase();
    else return '';
    var mods = '';
    if (e.ctrlKey || e.metaKey) mods += 'Ctrl+';
    if (e.altKey) mods += 'Alt+';
    if (e.shiftKey) mods += 'Shift+';
    return mods + key;
  }

  function typing(el) {
    return el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName));
  }

  function go(url) { if (url) window.location.href = url; }

  function postAndGo(url) {
    if (!url) return;
    var form = document.createElement('form');
    form.method = 'post';
    form.action = url;
    form.hidden = true;
    document.body.appendChild(form);
    if (window.VELDORA && window.VELDORA.prepareForms) window.VELDORA.prepareForms(form.parentNode);
    form.submit();
  }

  // ---- forms: whether something was typed since the page opened

  var dirty = false;
  document.addEventListener('input', function (e) {
    if (e.target && e.target.form && !e.target.closest('.keys-dialog')) dirty = true;
  }, true);
  document.addEventListener('submit', function () { dirty = false; }, true);

  function mainForm() {
    var active = document.activeElement;
    if (active && active.form && !active.closest('.keys-dialog')) return active.form;
    var forms = document.querySelectorAll('main form[method="post"], main form[method="POST"]');
    for (var i = 0; i < forms.length; i++)
      if (!forms[i].closest('.keys-dialog') && forms[i].querySelector('[type=submit], button:not([type])')) return forms[i];
    return null;
  }

  function clickFirst(selectors, ask) {
    for (var i = 0; i < selectors.length; i++) {
      var el = document.querySelector(selectors[i]);
      if (!el) continue;
      if (ask && !window.confirm(tr(ask))) return true;
      el.click();
      return true;
    }
    return false;
  }

  // ---- small dialogs over the page

  function dialog(title) {
    var d = document.createElement('dialog');
    d.className = 'keys-dialog';
    d.setAttribute('aria-label', title);
    var h = document.createElement('h2');
    h.textContent = title;
    d.appendChild(h);
    d.addEventListener('close', function () { d.remove(); });
    document.body.appendChild(d);
    return d;
  }

  function field(parent, labelText, input) {
    var label = document.createElement('label');
    label.textContent = labelText;
    label.appendChild(input);
    parent.appendChild(label);
    return input;
  }

  function input(name, type) {
    var i = document.createElement('input');
    i.name = name;
    i.type = type || 'text';
    i.autocomplete = 'off';
    return i;
  }

  // ---- search anywhere

  function openSearch() {
    if (!cfg.search || document.querySelector('.keys-dialog')) return;
    var d = dialog(tr('Search'));
    var box = field(d, tr('Search customers, items, bills, ledgers and pages'), input('q', 'search'));
    box.id = 'keys-search-input';
    var list = document.createElement('ul');
    list.className = 'keys-results';
    list.id = 'keys-search-results';
    list.setAttribute('role', 'listbox');
    d.appendChild(list);
    var asked = 0;
    function show(results) {
      list.textContent = '';
      if (!results.length) {
        var none = document.createElement('li');
        none.className = 'muted';
        none.textContent = tr('Nothing found.');
        list.appendChild(none);
        return;
      }
      results.forEach(function (r) {
        var li = document.createElement('li');
        var a = document.createElement('a');
        a.href = r.url;
        var main = document.createElement('span');
        main.className = 'keys-result-label';
        main.textContent = r.label;
        var sub = document.createElement('span');
        sub.className = 'keys-result-sub';
        sub.textContent = r.sub;
        a.appendChild(main);
        a.appendChild(sub);
        li.appendChild(a);
        list.appendChild(li);
      });
    }
    function ask() {
      var n = ++asked;
      fetch(cfg.search + '?q=' + encodeURIComponent(box.value), {headers: {'Accept': 'application/json'}, credentials: 'same-origin'})
        .then(function (r) { return r.json(); })
        .then(function (j) { if (n === asked) show(j.results || []); })
        .catch(function () {});
    }
    var timer = null;
    box.addEventListener('input', function () { clearTimeout(timer); timer = setTimeout(ask, 150); });
    d.addEventListener('keydown', function (e) {
      var links = Array.prototype.slice.call(list.querySelectorAll('a'));
      var at = links.indexOf(document.activeElement);
      if (e.key === 'ArrowDown') { e.preventDefault(); if (links.length) links[Math.min(links.length - 1, at + 1)].focus(); }
      else if (e.key === 'ArrowUp') { e.preventDefault(); if (at > 0) links[at - 1].focus(); else box.focus(); }
      else if (e.key === 'Enter' && document.activeElement === box && links.length) { e.preventDefault(); go(links[0].href); }
    });
    d.showModal();
    box.focus();
    ask();
  }

  // ---- quick create

  var KIND_OF_FIELD = {ledger_id: 'ledger', customer_id: 'customer', supplier_id: 'supplier',
                       consignee_id: 'consignee', product_id: 'item'};
  var KIND_LABELS = {ledger: 'Ledger', customer: 'Customer', supplier: 'Supplier', consignee: 'Consignee', item: 'Item'};

  function kindOfField(el) {
    if (!el || !el.name) return '';
    return el.getAttribute('data-quick') || KIND_OF_FIELD[el.name] || '';
  }

  // Puts the new row into the field the dialog was opened from.
  function fill(target, made) {
    if (!target) return;
    if (target.tagName === 'SELECT') {
      var opt = document.createElement('option');
      opt.value = String(made.id);
      opt.textContent = made.name;
      if (made.price !== undefined) opt.setAttribute('data-price', String(made.price));
      target.appendChild(opt);
      target.value = String(made.id);
    } else {
      target.value = made.name;
    }
    target.dispatchEvent(new Event('input', {bubbles: true}));
    target.dispatchEvent(new Event('change', {bubbles: true}));
    target.focus();
  }

  // The document an item's prices are typed over: the form the dialog was
  // opened from when it is a document with products, else the page's one
  // document form. Its currency and exchange rate, or null.
  function isDocument(form) {
    return !!(form && form.querySelector('[name="currency"]') &&
              form.querySelector('.product-pick, [name="product_id"], [name="item_product"], [name="si_product"]'));
  }
  function documentOf(origin) {
    var form = origin && origin.closest ? origin.closest('form') : null;
    if (!isDocument(form)) form = null;
    if (!form) {
      var forms = Array.prototype.filter.call(document.querySelectorAll('main form'), isDocument);
      if (forms.length === 1) form = forms[0];
    }
    if (!form) return null;
    var rate = form.querySelector('[name="exchange_rate"]');
    return {currency: String(form.querySelector('[name="currency"]').value || '').trim().toUpperCase(),
            rate: rate ? String(rate.value || '').trim() : ''};
  }

  function openQuick(preferred) {
    if (!cfg.quickForm || document.querySelector('.keys-dialog')) return;
    var origin = document.activeElement;
    var doc = documentOf(origin);
    fetch(cfg.quickForm, {headers: {'Accept': 'application/json'}, credentials: 'same-origin'})
      .then(function (r) { return r.json(); })
      .then(function (info) { quickDialog(info, preferred || kindOfField(origin), origin, doc); })
      .catch(function () {});
  }

  function quickDialog(info, preferred, origin, doc) {
    var kinds = info.kinds || [];
    if (!kinds.length) return;
    var d = dialog(tr('Quick create'));
    var form = document.createElement('form');
    form.className = 'keys-quick';
    d.appendChild(form);
    var kind = document.createElement('select');
    kind.name = 'kind';
    kinds.forEach(function (k) {
      var o = document.createElement('option');
      o.value = k;
      o.textContent = tr(KIND_LABELS[k] || k);
      kind.appendChild(o);
    });
    if (kinds.indexOf(preferred) >= 0) kind.value = preferred;
    field(form, tr('What to create'), kind);
    var name = field(form, tr('Name'), input('name'));
    name.required = true;
    var extra = document.createElement('div');
    extra.className = 'keys-extra';
    form.appendChild(extra);
    var error = document.createElement('p');
    error.className = 'keys-error';
    error.setAttribute('role', 'alert');
    form.appendChild(error);
    var buttons = document.createElement('p');
    buttons.className = 'keys-buttons';
    var ok = document.createElement('button');
    ok.type = 'submit';
    ok.textContent = tr('Create');
    var cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.className = 'secondary';
    cancel.textContent = tr('Cancel');
    cancel.addEventListener('click', function () { d.close(); });
    buttons.appendChild(ok);
    buttons.appendChild(cancel);
    form.appendChild(buttons);

    function fields() {
      extra.textContent = '';
      var k = kind.value;
      if (k === 'ledger') {
        var g = document.createElement('select');
        g.name = 'group_id';
        (info.groups || []).forEach(function (grp) {
          var o = document.createElement('option');
          o.value = String(grp.id);
          o.textContent = grp.name;
          g.appendChild(o);
        });
        field(extra, tr('Group'), g);
        var opening = field(extra, tr('Opening balance'), input('opening'));
        opening.inputMode = 'decimal';
        var side = document.createElement('select');
        side.name = 'opening_side';
        [['dr', 'Dr'], ['cr', 'Cr']].forEach(function (s) {
          var o = document.createElement('option');
          o.value = s[0];
          o.textContent = tr(s[1]);
          side.appendChild(o);
        });
        field(extra, tr('Dr or Cr'), side);
      } else if (k === 'item') {
        field(extra, tr('Unit'), input('unit')).placeholder = 'meters';
        field(extra, tr('HSN code'), input('hsn_code')).inputMode = 'numeric';
        // Over a document in another currency the prices are typed in that
        // currency, named beside them; the item keeps rupees at the
        // document's rate, and none while it has no rate.
        var foreign = doc && doc.currency && doc.currency !== 'INR';
        var priced = function (label) { return foreign ? tr(label) + ' (' + doc.currency + ')' : tr(label); };
        field(extra, priced('Selling price'), input('selling_price')).inputMode = 'decimal';
        field(extra, priced('Purchase price'), input('purchase_price')).inputMode = 'decimal';
        if (foreign) {
          var note = document.createElement('p');
          note.className = 'keys-note';
          note.textContent = doc.rate
            ? tr('The item keeps its prices in rupees, at this document\'s rate of {rate}.').replace('{rate}', doc.rate)
            : tr('This document has no exchange rate yet: the item\'s prices will be left empty.');
          extra.appendChild(note);
          [['currency', doc.currency], ['exchange_rate', doc.rate]].forEach(function (h) {
            var i = input(h[0], 'hidden');
            i.value = h[1];
            extra.appendChild(i);
          });
        }
      } else {
        field(extra, tr('Phone'), input('phone', 'tel'));
        field(extra, tr('E-mail'), input('email', 'email'));
        field(extra, tr('GST number'), input('gst'));
        var country = field(extra, tr('Country'), input('country'));
        if (k === 'consignee') country.required = true;
      }
    }
    kind.addEventListener('change', fields);
    fields();

    form.addEventListener('submit', function (e) {
      e.preventDefault();
      error.textContent = '';
      var data = {};
      Array.prototype.forEach.call(form.elements, function (el) {
        if (el.name && el.name !== 'kind') data[el.name] = el.value;
      });
      ok.disabled = true;
      post(cfg.quick.replace('KIND', encodeURIComponent(kind.value)), data)
        .then(function (r) { return r.json().then(function (j) { return {status: r.status, body: j}; }); })
        .then(function (a) {
          ok.disabled = false;
          if (a.body && a.body.ok) {
            d.close();
            if (kindOfField(origin) === a.body.kind) fill(origin, a.body);
            announce(a.body.message);
          } else {
            error.textContent = (a.body && a.body.error) || tr('That did not work. Please try again.');
            name.focus();
          }
        })
        .catch(function () { ok.disabled = false; error.textContent = tr('That did not work. Please try again.'); });
    });
    d.showModal();
    name.focus();
  }

  function announce(text) {
    var box = document.getElementById('keys-announce');
    if (!box) {
      box = document.createElement('p');
      box.id = 'keys-announce';
      box.className = 'keys-announce';
      box.setAttribute('role', 'status');
      document.body.appendChild(box);
    }
    box.textContent = text || '';
    clearTimeout(announce.timer);
    announce.timer = setTimeout(function () { box.textContent = ''; }, 6000);
  }

  // ---- the period of the reports

  function openPeriod() {
    if (!cfg.period || document.querySelector('.keys-dialog')) return;
    var d = dialog(tr('Change the period'));
    var form = document.createElement('form');
    d.appendChild(form);
    var now = cfg.periodNow || {};
    var start = field(form, tr('From'), input('start', 'date'));
    var end = field(form, tr('To'), input('end', 'date'));
    start.value = now.start || '';
    end.value = now.end || '';
    var error = document.createElement('p');
    error.className = 'keys-error';
    error.setAttribute('role', 'alert');
    form.appendChild(error);
    var ok = document.createElement('button');
    ok.type = 'submit';
    ok.textContent = tr('Save');
    form.appendChild(ok);
    form.addEventListener('submit', function (e) {
      e.preventDefault();
      post(cfg.period, {start: start.value, end: end.value})
        .then(function (r) { return r.json(); })
        .then(function (j) { if (j.ok) window.location.reload(); else error.textContent = j.error || ''; })
        .catch(function () {});
    });
    d.showModal();
    start.focus();
  }

  // ---- what each action does

  var onMainMenu = cfg.page === 'main_menu';

  function run(action, e) {
    var v = cfg.vouchers || {};
    switch (action) {
      case 'contra': case 'payment': case 'receipt': case 'journal': case 'purchase':
      case 'credit_note': case 'debit_note':
        if (!v[action]) return false;
        go(v[action]);
        return true;
      case 'sales': go(v.sales || cfg.newBill); return true;
      case 'new_bill': go(cfg.newBill); return true;
      case 'challan': go(cfg.newChallan); return true;
      case 'help': go(cfg.help); return true;
      case 'search': openSearch(); return true;
      case 'create': openQuick(''); return true;
      case 'period': openPeriod(); return true;
      case 'change_company': postAndGo(cfg.changeCompany); return true;
      case 'back':
        if (onMainMenu) { postAndGo(cfg.changeCompany); return true; }
        if (dirty && !window.confirm(tr('Leave this page without saving?'))) return true;
        go(cfg.parentUrl || cfg.mainMenu);
        return true;
      case 'save': {
        var form = mainForm();
        if (!form) return false;
        if (form.requestSubmit) form.requestSubmit(); else form.submit();
        return true;
      }
      case 'print':
        return clickFirst(['[data-shortcut="print"]', 'main a[href$=".pdf"]', 'main a[href*="/pdf"]', 'main [data-pdf]']);
      case 'excel':
        return clickFirst(['[data-shortcut="excel"]', 'main a[href$=".xlsx"]', 'main a[href*="excel"]']);
      case 'delete':
        return clickFirst(['[data-shortcut="delete"]', 'main form[action$="/delete"] button']);
      case 'voucher_date': {
        var date = document.querySelector('main input[type="date"]');
        if (!date) return false;
        date.focus();
        return true;
      }
      case 'view_toggle':
        return clickFirst(['[data-shortcut="view_toggle"]', 'main a[href*="condensed"]', 'main a[href*="detailed"]']);
      case 'configure':
        return clickFirst(['[data-shortcut="configure"]']);
      default:
        if (action.indexOf('menu_') === 0) {
          var link = document.querySelector('[data-menu-action="' + action + '"]');
          var href = link && (link.href || (link.querySelector('a') || {}).href);
          if (!href) return false;
          go(href);
          return true;
        }
        return false;
    }
  }

  // Combination (upper case) -> action.
  var byCombo = {};
  Object.keys(cfg.keys || {}).forEach(function (action) {
    byCombo[String(cfg.keys[action]).toUpperCase()] = action;
  });

  function onKey(e) {
    if (e.defaultPrevented || e.isComposing) return;
    if (document.body.hasAttribute('data-tour-open') || document.getElementById('keys-page') && e.target.classList.contains('keys-combo')) return;
    if (document.querySelector('.keys-dialog[open]')) return;
    var combo = comboOf(e);
    if (!combo) return;
    var inField = typing(e.target);
    var plain = combo.indexOf('Ctrl+') < 0 && combo.indexOf('Alt+') < 0;
    // Ctrl+C in an empty party, item or ledger field makes a new one; elsewhere it copies.
    if (combo === 'Ctrl+C' && kindOfField(e.target) && !String(window.getSelection() || '') &&
        !(e.target.selectionStart !== e.target.selectionEnd && e.target.selectionStart !== undefined)) {
      e.preventDefault();
      openQuick(kindOfField(e.target));
      return;
    }
    var action = byCombo[combo.toUpperCase()];
    if (!action) return;
    if (action.indexOf('menu_') === 0) {
      if (!onMainMenu || inField || !plain) return;
    } else if (inField && plain && !/^(Shift\+)?F\d+$/.test(combo) && combo !== 'Esc') {
      return;
    }
    if (run(action, e)) e.preventDefault();
  }

  window.addEventListener('keydown', onKey);

  // ---- the Shortcuts page

  var page = document.getElementById('keys-page');
  if (page) {
    var status = document.getElementById('keys-status');
    var say = function (text, bad) {
      status.textContent = text;
      status.classList.toggle('keys-error', !!bad);
    };
    page.querySelectorAll('.keys-combo').forEach(function (box) {
      // Pressing keys in the box writes them; typing text works too.
      box.addEventListener('keydown', function (e) {
        if (e.key === 'Tab' && !e.ctrlKey && !e.altKey) return;
        if (e.key === 'Enter' && !e.ctrlKey && !e.altKey && !e.shiftKey) return;
        if (e.key === 'Backspace' && !e.ctrlKey && !e.altKey) return;
        var c = comboOf(e);
        if (!c) return;
        var plain = c.indexOf('Ctrl+') < 0 && c.indexOf('Alt+') < 0 && !/^(Shift\+)?F\d+$/.test(c) && c !== 'Esc';
        if (plain && !/^menu_/.test(box.form.elements.action.value)) return;
        if (plain && box.value && box.selectionStart !== 0) return;
        e.preventDefault();
        box.value = c;
      });
    });
    page.querySelectorAll('.keys-form').forEach(function (form) {
      form.addEventListener('submit', function (e) {
        e.preventDefault();
        post(page.getAttribute('data-save-url'), {action: form.elements.action.value, combo: form.elements.combo.value})
          .then(function (r) { return r.json(); })
          .then(function (j) {
            if (j.ok) { say(tr('Saved.') + ' ' + j.combo); window.setTimeout(function () { window.location.reload(); }, 400); }
            else { say(j.error, true); form.elements.combo.focus(); }
          })
          .catch(function () { say(tr('That did not work. Please try again.'), true); });
      });
    });
    page.querySelectorAll('[data-reset]').forEach(function (button) {
      button.addEventListener('click', function () {
        post(page.getAttribute('data-reset-url'), {action: button.getAttribute('data-reset')})
          .then(function (r) { return r.json(); })
          .then(function (j) { if (j.ok) window.location.reload(); else say(j.error, true); })
          .catch(function () { say(tr('That did not work. Please try again.'), true); });
      });
    });
  }
})();
