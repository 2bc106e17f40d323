// Browser test of how the pages read, at the 900 x 600 window the program
// must work in: signs in, makes a company with a password and a few changes,
// then opens the main pages in light and dark mode (chosen with the page
// frame's own buttons) with each kind of message showing, and checks that
//   - every visible text has a contrast of 4.5:1 or more against what is
//     painted behind it (the lock icon 3:1, as a graphic),
//   - no page scrolls sideways (a wide table scrolls inside its own box),
//   - the frame's language buttons bring the same page back in Tamil.
// With VELDORA_SHOTS=<folder> a screenshot of every page is kept there.
//
//   node look_e2e.js <build folder>
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { KEEP_WORDS, PASSWORD, flashes, openCompany, run, untranslated } = require('./helpers');

const NEW_PASSWORD = 'Cashew#Trade-77';
const WAITING = 'A password change is already waiting for its code. Enter the code, or cancel to start again.';

run('veldora-e2e-look-', async ({ page, base, outbox }) => {
  const { submit, look, problems, measured } = await openCompany(page, base, outbox, {
    // Every page's header offers the three languages by name.
    beforeLook: async (name, problems) => {
      const languages = await page.$$eval('#frame-language button', (els) => els.map((e) => e.textContent.trim()));
      if (languages.join('|') !== 'English|தமிழ்|हिन्दी') problems.push(`${name}: the header's language buttons read ${JSON.stringify(languages)}`);
    },
  });
  // Words that stay English on purpose: product and file names, units and
  // signs (codes in capitals pass by themselves); and what this walk types
  // into name and free-text fields, which is shown as typed.
  const keepWords = [...KEEP_WORDS, 'meters', 'fabric', 'km'];
  const typed = ['Asha Exports', 'Asha Rao', 'Asha', 'Cotton 40s', 'Zari thread',
    'HandloomSilkSareeWithZariBorderFromKanchipuramInDeepMaroonAndGold', 'Kaveri Yarns', 'kaveri-bill.pdf',
    'ChennaiSilksAndHandloomWeaversCooperativeSocietyOfKanchipuram', 'Meena Stores', 'Ravi Dyeing Works',
    '14/2 Bazaar Road, Mattancherry, Kochi 682002, Kerala, India', 'Tamil Nadu', 'Chennai', 'India',
    'Freight from Coimbatore mill', 'Rounding of the June cash count', 'Lorry hire to Kochi port', 'Transport',
    // the headings an HSN list file must carry, as the file names them
    'HSN, Description', 'GST rate)'];
  const english = [];
  async function translatedAll(name) {
    for (const w of await page.evaluate(untranslated, [keepWords, typed])) english.push(`${name}: "${w.word}" in "${w.text}"`);
  }

  // A company with a password and a few changes for the audit trail, one of
  // them a long unbroken value.
  await page.goto(`${base}/settings`);
  await page.fill('#settings-form input[name=slogan]', 'SpicesFromTheMalabarCoastShippedWorldwideSince1987ByAshaExportsOfKochiKeralaIndia');
  await page.fill('#settings-form textarea[name=address]', '14/2 Bazaar Road, Mattancherry, Kochi 682002, Kerala, India');
  await submit('#settings-form button[type=submit]', /\/settings/);
  await page.fill('#company-login input[name=access_login]', 'asha');
  await page.fill('#company-login input[name=access_password]', 'pepper-4');
  await page.fill('#company-login input[name=access_password_again]', 'pepper-4');
  await submit('#company-login button[type=submit]', /\/settings/);

  // The company list draws the lock as an icon, not a character.
  await page.goto(`${base}/companies`);
  assert.strictEqual(await page.locator('.company-card .lock svg.icon').count(), 1);
  assert.ok(!/\u{1F512}/u.test(await page.textContent('.company-card')), 'no lock emoji');
  assert.strictEqual(await page.getAttribute('.company-card .lock', 'aria-label'), 'Asks for a password');
  await submit('.company-card .open-company button[type=submit]', /\/menu$/);

  // Products, one of them low on stock and one with a long unbroken name,
  // for the product and stock pages.
  const products = [['Cotton 40s', '120', '50', '5'], ['Zari thread', '85.5', '2', '5'],
    ['HandloomSilkSareeWithZariBorderFromKanchipuramInDeepMaroonAndGold', '4500', '12', '0']];
  for (const [name, price, opening, minimum] of products) {
    await page.goto(`${base}/products/new`);
    await page.fill('#product-form input[name=name]', name);
    await page.fill('#product-form input[name=purchase_price]', price);
    await page.fill('#product-form input[name=opening_stock]', opening);
    await page.fill('#product-form input[name=min_stock]', minimum);
    await submit('#product-form button[type=submit]', /\/products$/);
  }
  assert.deepStrictEqual(await flashes(page), ['Product saved.']);
  const productEdit = await page.getAttribute('.product-table tbody tr:first-child a[href$="/edit"]', 'href');
  const stockItem = await page.getAttribute('.product-table tbody tr:first-child a[href^="/stock/item/"]', 'href');
  // A journal typed in the voucher form, for the voucher page and the reports.
  await page.goto(`${base}/accounting/vouchers/new`);
  await page.fill('#voucher-form input[name=vdate]', '2025-06-10');
  await page.selectOption('#voucher-form select[name=ledger_id] >> nth=0', { label: 'Round Off' });
  await page.fill('#voucher-form input[name=debit] >> nth=0', '1,500');
  await page.selectOption('#voucher-form select[name=ledger_id] >> nth=1', { label: 'Cash' });
  await page.fill('#voucher-form input[name=credit] >> nth=1', '1500');
  await page.fill('#voucher-form textarea[name=narration]', 'Rounding of the June cash count');
  await submit('#voucher-form button[type=submit] >> nth=0', /\/accounting\/vouchers\/\d+$/);
  const voucherView = new URL(page.url()).pathname;

  // A customer with a long unbroken name, for the statement pages.
  await page.goto(`${base}/customers/new`);
  await page.fill('#party-name', 'ChennaiSilksAndHandloomWeaversCooperativeSocietyOfKanchipuram');
  await page.fill('#party-country', 'India');
  await page.fill('#party-state', 'Tamil Nadu');
  await page.fill('#party-city', 'Chennai');
  await submit('#party-form button[type=submit]', /\/customers$/);
  await page.goto(`${base}/statements`);
  const statement = await page.getAttribute('.statements tbody tr:first-child a', 'href');
  // A supplier with a purchase entry (a bill attached), a payment and an
  // expense, for the purchase, ledger and expense pages.
  await page.goto(`${base}/suppliers/new`);
  await page.fill('#party-name', 'Kaveri Yarns');
  await submit('#party-form button[type=submit]', /\/suppliers$/);
  await page.goto(`${base}/purchases/new`);
  await page.fill('#purchase-form input[name=purchase_no]', 'KY/2026/0451');
  await page.selectOption('#purchase-form select[name=product_id]', { index: 1 });
  await page.fill('#purchase-form input[name=quantity]', '12.5');
  await page.fill('#purchase-form input[name=gst_rate]', '5');
  await page.click('#add-row');
  await page.fill('#purchase-rows tr:nth-child(2) input[name=description]', 'Freight from Coimbatore mill');
  await page.fill('#purchase-rows tr:nth-child(2) input[name=quantity]', '1');
  await page.fill('#purchase-rows tr:nth-child(2) input[name=rate]', '850');
  await page.setInputFiles('#purchase-form input[name=attachment]',
    { name: 'kaveri-bill.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\n%%EOF\n') });
  await submit('#purchase-form button[type=submit]', /\/purchases\/\d+$/);
  assert.deepStrictEqual(await flashes(page), ['Purchase saved.']);
  const purchaseView = new URL(page.url()).pathname;
  // With signing on, the entry's "Sign PDF" signs the entry's own PDF.
  await page.goto(`${base}/settings#digital-signature`);
  await submit('#dsc-test-form button[type=submit]', /\/settings/);
  await page.goto(`${base}${purchaseView}`);
  // This PDF route always stores the file in the Bills folder and answers its path.
  await page.click('[data-sign-pdf] .sign-button');
  await page.waitForFunction(() => document.querySelector('[data-sign-pdf] .sign-note').textContent.length > 0);
  const signedNote = await page.textContent('[data-sign-pdf] .sign-note');
  const signedPath = signedNote.replace(/^Signed PDF saved: /, '');
  assert.match(signedPath, /-signed\.pdf$/, signedNote);
  assert.ok(fs.readFileSync(signedPath).includes('/adbe.pkcs7.detached'), 'the purchase PDF is signed');
  const ledger = await page.getAttribute('a[href$="/ledger"]', 'href');
  await page.goto(`${base}${ledger}`);
  await page.fill('#payment-form input[name=amount]', '500');
  await submit('#payment-form button[type=submit]', /\/ledger$/);
  assert.deepStrictEqual(await flashes(page), ['Supplier payment recorded.']);
  await page.goto(`${base}/expenses`);
  await page.fill('#expense-form input[name=category]', 'Transport');
  await page.fill('#expense-form input[name=amount]', '1250');
  await page.fill('#expense-form input[name=notes]', 'Lorry hire to Kochi port');
  await submit('#expense-form button[type=submit]', /\/expenses$/);
  assert.deepStrictEqual(await flashes(page), ['Expense saved.']);
  const purchasePages = [['purchases', '/purchases'], ['purchase-new', '/purchases/new'], ['purchase-view', purchaseView],
    ['supplier-ledger', ledger], ['expenses', '/expenses'], ['expenses-report', '/expenses/report']];
  // In Tamil and Hindi the two pages with the longest words are enough.
  const purchasePagesOtherLanguages = [['purchase-view', purchaseView], ['supplier-ledger', ledger]];
  // A customer for the ledger pages and a credit note for the note pages,
  // through their own forms.
  await page.goto(`${base}/customers/new`);
  await page.fill('#party-name', 'Meena Stores');
  await submit('#party-form button[type=submit]', /\/customers$/);
  await page.goto(`${base}/customer-ledgers`);
  const customerLedger = await page.getAttribute('.customer-ledgers tbody tr:first-child a', 'href');
  await page.goto(`${base}/notes/new`);
  await page.fill('#party-name', 'Meena Stores');
  await page.fill('#note-form input[name=description] >> nth=0', 'Cotton 40s');
  await page.fill('#note-form input[name=quantity] >> nth=0', '4');
  await page.fill('#note-form input[name=rate] >> nth=0', '120');
  await page.fill('#note-form input[name=gst_rate] >> nth=0', '5');
  await submit('#note-form button[type=submit]', /\/notes\/\d+$/);
  assert.deepStrictEqual(await flashes(page), ['Credit note saved.']);
  const noteView = new URL(page.url()).pathname;

  // A sales bill with one product row, for the bill list and the bill page.
  await page.goto(`${base}/bills/sales/new`);
  await page.fill('#bill-form input[name=bill_no]', 'SB-1');
  await page.fill('#bill-form .product-pick >> nth=0', 'Cotton 40s');
  await page.fill('#bill-form input[name=si_qty] >> nth=0', '3');
  await page.fill('#bill-form input[name=si_rate] >> nth=0', '150');
  await submit('#bill-form button[type=submit]', /\/bills\/sales$/);
  assert.deepStrictEqual(await flashes(page), ['Sales Bill saved.']);
  const salesBill = await page.getAttribute('.bill-table tbody tr:first-child a', 'href');

  // A delivery challan and a quotation, made through their forms, for their pages.
  await page.goto(`${base}/challans/new`);
  await page.fill('#challan-form input[name=consignee_name]', 'Ravi Dyeing Works');
  await page.fill('#challan-form input[name=description]', 'Cotton 40s');
  await page.fill('#challan-form input[name=quantity]', '12');
  await page.fill('#challan-form input[name=approx_value]', '1440');
  await page.click('#challan-add-row');
  assert.strictEqual(await page.locator('#challan-rows tbody tr').count(), 2);
  await submit('#challan-form button[type=submit]', /\/challans\/\d+$/);
  assert.deepStrictEqual(await flashes(page), ['Delivery challan saved.']);
  const challanView = new URL(page.url()).pathname;
  await page.goto(`${base}/quotations/new`);
  await page.fill('#quotation-form input[name=customer_name]', 'Meena Stores');
  await page.selectOption('#quotation-form select[name=product_id]', { label: 'Zari thread' });
  await page.fill('#quotation-form input[name=quantity]', '4');
  await page.fill('#quotation-form input[name=rate]', '85.5');
  await submit('#quotation-form button[type=submit]', /\/quotations\/\d+$/);
  assert.deepStrictEqual(await flashes(page), ['Quotation created.']);
  const quotationView = new URL(page.url()).pathname;

  // The e-way-bill pages of the sales bill (its panel shows on the bill's page).
  const gstBill = salesBill.replace('/bills/sales/', '/gst/sales_bill/');
  // Every page of the walk, in light and dark, then in Tamil and in Hindi.
  const allPages = [['companies', '/companies'], ['menu', '/menu'], ['settings', '/settings'],
      ['staff', '/settings/staff'], ['audit', '/audit'], ['missing', '/no/such/page'],
      ['products', '/products'], ['product-edit', productEdit], ['stock', '/stock'], ['stock-item', stockItem],
      ['stock-godowns', '/stock/godowns'],
      ['customers', '/customers'], ['customer-new', '/customers/new'], ['suppliers', '/suppliers'],
      ['supplier-new', '/suppliers/new'], ['consignees', '/consignees'], ['consignee-new', '/consignees/new'],
      ['invoice-new', '/invoices/new'], ['invoice-new-domestic', '/invoices/new?type=domestic'],
      ['invoices', '/invoices'], ['invoices-export', '/invoices?type=export&status=unpaid'],
      ['gst-summary', '/gst-summary'], ['gst-returns', '/gst/returns'], ['gstr1', '/gst/gstr1'], ['gstr3b', '/gst/gstr3b'], ['gstr9', '/gst/gstr9'], ['gstr2b', '/gst/gstr2b'],
      ['gst-filing', '/gst/filing'], ['gst-filing-challan', '/gst/filing/challan'], ['gst-filing-log', '/gst/filing/log'],
      ['statements', '/statements'], ['statement', statement],
      ['statement-custom', `${statement}?period=custom&start=2025-04-01&end=2026-03-31`], ...purchasePages,

['customer-ledgers', '/customer-ledgers'], ['customer-ledger', customerLedger], ['notes', '/notes'],
      ['note-new', '/notes/new'], ['note-new-purchase', '/notes/new?type=debit&side=purchase'], ['note-view', noteView],

      ['acc-ledgers', '/accounting/ledgers'], ['ledgers', '/ledgers'], ['acc-ledger-new', '/accounting/ledgers/new'],
      ['acc-voucher-new', '/accounting/vouchers/new'], ['acc-payment-new', '/accounting/payment/new'],
      ['acc-receipt-new', '/accounting/payment/new?type=receipt'], ['acc-voucher-view', voucherView],
      ['acc-home', '/accounting?fy=2025-26'], ['acc-day-book', '/accounting/report/day_book?fy=2025-26'],
      ['acc-trial-balance', '/accounting/report/trial_balance?fy=2025-26'],
      ['acc-balance-sheet', '/accounting/report/balance_sheet?fy=2025-26'],
      ['acc-ledger', '/accounting/report/ledger?fy=2025-26'],
      ['sales-bills', '/bills/sales'], ['sales-bill', salesBill], ['sales-bill-new', '/bills/sales/new'],
      ['purchase-bills', '/bills/purchase'], ['purchase-bill-new', '/bills/purchase/new'],
      ['challans', '/challans'], ['challan-new', '/challans/new'], ['challan-view', challanView],
      ['challan-edit', `${challanView}/edit`], ['challans-empty', '/challans?q=nothing-like-this'],
      ['quotations', '/quotations'], ['quotation-new', '/quotations/new'], ['quotation-view', quotationView],
      ['gst-portal', '/settings/gst-portal'], ['gst-ewb', `${gstBill}/ewb`], ['gst-ewb-manual', `${gstBill}/ewb/manual`],
      ['dashboard', '/dashboard'], ['pending-payments', '/reports/pending-payments?credit=0'],
      ['reports', '/reports'], ['hsn', '/hsn']];
  for (const mode of ['light', 'dark']) {
    // The colour mode from the frame, coming back to the same page.
    await page.goto(`${base}/settings/profile`);
    if (mode === 'dark') {
      await submit('#frame-mode button[value=dark]', /\/settings\/profile$/);
      assert.strictEqual(await page.getAttribute('html', 'class'), 'dark');
      assert.deepStrictEqual(await flashes(page), ['Preferences saved.']);
    }
    await look(`${mode}-profile-saved`);

    // "ok" and "info": a name saved, then the same form sent again.
    await page.fill('#profile-form input[name=name]', 'Asha');
    await page.evaluate(async () => {
      const body = new URLSearchParams(new FormData(document.getElementById('profile-form')));
      for (let i = 0; i < 2; i++) await fetch('/settings/profile', { method: 'POST', body, redirect: 'manual' });
    });
    await page.goto(`${base}/settings/profile`);
    assert.strictEqual((await flashes(page)).length, 2);
    await look(`${mode}-profile-twice`);

    // "error": a wrong old password.
    await page.goto(`${base}/settings/security`);
    await page.fill('#password-form input[name=old]', 'Not-the-password-1');
    await page.fill('#password-form input[name=new]', NEW_PASSWORD);
    await page.fill('#password-form input[name=new2]', NEW_PASSWORD);
    await submit('#password-form button[type=submit]', /\/settings\/security$/);
    assert.deepStrictEqual(await flashes(page), ['Your old password is not correct.']);
    await look(`${mode}-security-error`);

    // "warning": a second change while the first waits for its code.
    for (let i = 0; i < 2; i++) {
      await page.goto(`${base}/settings/security`);
      await page.fill('#password-form input[name=old]', PASSWORD);
      await page.fill('#password-form input[name=new]', NEW_PASSWORD);
      await page.fill('#password-form input[name=new2]', NEW_PASSWORD);
      await submit('#password-form button[type=submit]', /\/settings\/password\/verify$/);
    }
    assert.deepStrictEqual(await flashes(page), [WAITING]);
    await look(`${mode}-code-waiting`);
    await submit('.auth-actions form:last-child button', /\/settings\/security$/);
    await look(`${mode}-security-cancelled`);

    for (const [name, url] of allPages) {
      await page.goto(`${base}${url}`);
      await look(`${mode}-${name}`);
    }
    // A refused product form: its sentence on top, the field it names marked.
    await page.goto(`${base}/products/new`);
    await page.fill('#product-form input[name=name]', 'cotton 40S');
    await Promise.all([page.waitForEvent('load'), page.click('#product-form button[type=submit]')]);
    assert.deepStrictEqual(await flashes(page), ['A product with this name already exists.']);
    assert.strictEqual(await page.evaluate(() => document.activeElement.name), 'name');
    await look(`${mode}-product-refused`);
    // A refused invoice: the sentence on top, every typed row kept.
    await page.goto(`${base}/invoices/new`);
    await page.fill('#invoice-form input[name=exchange_rate]', '83.25');
    await page.fill('#invoice-form input[name=bill_to_name]', 'Meena Stores');
    await page.fill('#invoice-form input[name=item_desc]', 'Cotton 40s');
    await page.fill('#invoice-form input[name=item_qty]', '12');
    await page.fill('#invoice-form input[name=item_price]', '4.5');
    await page.fill('#invoice-form input[name=freight]', '-1');
    await Promise.all([page.waitForEvent('load'), page.click('#invoice-form button[type=submit]')]);
    assert.deepStrictEqual(await flashes(page), ['Freight and insurance cannot be negative.']);
    assert.strictEqual(await page.inputValue('#invoice-form input[name=item_desc] >> nth=0'), 'Cotton 40s');
    await look(`${mode}-invoice-refused`);
  }

  // The language from the frame: the same page comes back in Tamil.
  await page.goto(`${base}/audit`);
  await submit('#frame-language button[value=ta]', /\/audit$/);
  assert.strictEqual(await page.getAttribute('html', 'lang'), 'ta');
  assert.deepStrictEqual(await flashes(page), ['விருப்பங்கள் சேமிக்கப்பட்டன.']);
  assert.match(await page.textContent('.audit-table'), /நிறுவனத்தின் பெயர்/);
  await look('dark-ta-audit');
  // Every page again in Tamil and in Hindi: their longer words must still
  // fit, and every text shown must be in the reader's language.
  for (const lang of ['ta', 'hi']) {
    if (lang === 'hi') {
      await submit('#frame-language button[value=hi]', /\/settings\/security$/);
      assert.strictEqual(await page.getAttribute('html', 'lang'), 'hi');
    }
    for (const [name, url] of [...allPages, ['security', '/settings/security']]) {
      await page.goto(`${base}${url}`);
      if (name === 'products' && lang === 'hi') assert.strictEqual((await page.textContent('h1')).trim(), 'उत्पाद');
      await look(`dark-${lang}-${name}`);
      await translatedAll(`${lang}-${name}`);
    }
  }
  await submit('#frame-language button[value=en]', /\/settings\/security$/);
  assert.strictEqual(await page.getAttribute('html', 'lang'), 'en');

  // Signed out, the sign-in and registration pages offer the language too
  // and are read in it; the choice stays until changed.
  await submit('#logout-form button[type=submit]', /\/login$/);
  for (const lang of ['ta', 'hi']) {
    await submit(`#frame-language button[value=${lang}]`, /\/login$/);
    assert.strictEqual(await page.getAttribute('html', 'lang'), lang);
    await look(`dark-${lang}-login`);
    await translatedAll(`${lang}-login`);
    await page.click('#register-link');
    await page.waitForURL(/\/register$/);
    assert.strictEqual(await page.getAttribute('html', 'lang'), lang);
    await look(`dark-${lang}-register`);
    await translatedAll(`${lang}-register`);
    await page.goto(`${base}/password/reset`);
    await look(`dark-${lang}-password-reset`);
    await translatedAll(`${lang}-password-reset`);
    await page.goto(`${base}/login`);
  }
  await submit('#frame-language button[value=en]', /\/login$/);
  assert.strictEqual(await page.getAttribute('html', 'lang'), 'en');

  assert.ok(measured() > 500, `only ${measured()} texts were measured`);
  assert.deepStrictEqual(problems, []);
  if (english.length) assert.fail(`${english.length} English words on the Tamil and Hindi pages:\n${english.join('\n')}`);
  console.log(`e2e: ${measured()} texts measured in light and dark at 900x600, all at 4.5:1 or more; no page scrolls sideways`);
});
