// Browser test of what a new user meets on a first walk through the program,
// each where the user meets it:
//   - a quotation to a customer in India becomes a domestic tax invoice (its
//     number series, its ledger, GSTR-1 B2B and GSTR-3B taxable supplies),
//     one to a customer abroad an export invoice (exports, zero rated);
//   - the header's language buttons work on an invoice page, and the invoice
//     copy is named as a noun in Tamil and Hindi;
//   - a company made today has no overdue GST returns on its dashboard or
//     returns page, and GSTR-1 and GSTR-3B can be read for the current month;
//   - a refused invoice names whose city is wrong and puts the cursor there,
//     and a date typed day first (DD/MM/YYYY) is read;
//   - the invoice grid shows a whole 8-digit HSN code at 1280 px and its last
//     columns without scrolling at 900 px;
//   - a challan keeps the lines of a customer's address on its page and PDF;
//   - the quotation's WhatsApp link carries the country code;
//   - the purchase form's number check works in Chromium, and "New supplier"
//     comes back to the form with what was typed and the new supplier chosen;
//   - the GST portal page offers the company's GSTIN.
//
//   node new_user_e2e.js <build folder>
'use strict';

const assert = require('assert');
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { flashes, leaveSetup, run, signUpAndIn } = require('./helpers');

const GSTIN = '33ABCDE1234F1Z5';
const BUYER_GSTIN = '33AAACM1234A1Z5';

run('veldora-e2e-new-user-', async ({ page, base, outbox }) => {
  await page.setViewportSize({ width: 1280, height: 820 });
  await signUpAndIn(page, base, outbox);
  const submit = (selector, url) => Promise.all([page.waitForURL(url), page.click(selector)]);
  const consoleErrors = [];
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
  async function pdfText(url) {
    const r = await page.request.get(`${base}${url}`);
    assert.strictEqual(r.status(), 200, url);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veldora-e2e-pdf-'));
    fs.writeFileSync(path.join(dir, 'out.pdf'), await r.body());
    const text = execFileSync('pdftotext', ['-layout', path.join(dir, 'out.pdf'), '-'], { encoding: 'utf8' });
    fs.rmSync(dir, { recursive: true, force: true });
    return text;
  }
  const now = new Date();
  const thisMonth = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}`;

  // A company made today, in Tamil Nadu, with its series' short names.
  await page.goto(`${base}/companies`);
  await page.fill('#create-company input[name=company_name]', 'Asha Exports');
  await submit('#create-company button[type=submit]', /\/setup$/);
  await leaveSetup(page, base);
  await page.goto(`${base}/settings`);
  await page.fill('#settings-form input[name=gst]', GSTIN);
  await page.fill('#settings-form input[name=gst_state]', 'Tamil Nadu');
  await page.fill('#settings-form input[name=export_short_name]', 'EXP');
  await page.fill('#settings-form input[name=domestic_short_name]', 'TN');
  await Promise.all([page.waitForEvent('load'), page.click('#settings-form button[type=submit]')]);

  // No false alarms: nothing is overdue for months before the company existed.
  await page.goto(`${base}/dashboard`);
  assert.strictEqual(await page.locator('.dash-alert', { hasText: 'GSTR' }).count(), 0,
    await page.textContent('.dash-alerts'));
  await page.goto(`${base}/gst/returns`);
  assert.strictEqual(await page.locator('.gst-returns .state-unpaid').count(), 0, 'no return is overdue');

  // The GST portal page offers the company's GSTIN.
  await page.goto(`${base}/settings/gst-portal`);
  assert.strictEqual(await page.inputValue('#gsp-gstin'), GSTIN);

  // A product, a customer in India and a customer in Karnataka with an
  // address of two lines.
  await page.goto(`${base}/products/new`);
  await page.fill('#product-form input[name=name]', 'Cotton 40s');
  await page.fill('#product-form input[name=hsn_code]', '52081190');
  await page.fill('#product-form input[name=selling_price]', '100');
  await page.fill('#product-form input[name=opening_stock]', '500');
  await submit('#product-form button[type=submit]', /\/products$/);
  const customer = async (fields) => {
    await page.goto(`${base}/customers/new`);
    for (const [sel, value] of fields) await page.fill(sel, value);
    await submit('#party-form button[type=submit]', /\/customers$/);
  };
  await customer([['#party-name', 'Meena Stores'], ['#party-gst', BUYER_GSTIN], ['#party-phone', '98400 12345'],
    ['#party-address', '12 Car Street'], ['#party-country', 'India'], ['#party-state', 'Tamil Nadu'], ['#party-city', 'Chennai']]);
  await customer([['#party-name', 'Lakshmi Traders'], ['#party-address', 'Chickpet\nBengaluru 560053'],
    ['#party-country', 'India'], ['#party-state', 'Karnataka'], ['#party-city', 'Bengaluru'], ['#party-pin', '560053']]);

  // A quotation to the customer in India: its WhatsApp link carries 91.
  const quotation = async (fill) => {
    await page.goto(`${base}/quotations/new`);
    await fill();
    await page.selectOption('#quotation-form select[name=product_id]', { label: 'Cotton 40s' });
    await page.fill('#quotation-form input[name=quantity]', '10');
    await page.fill('#quotation-form input[name=rate]', '100');
    await page.fill('#quotation-form input[name=gst_rate]', '5');
    await submit('#quotation-form button[type=submit]', /\/quotations\/\d+$/);
  };
  await quotation(() => page.selectOption('#f-customer', { label: 'Meena Stores' }));
  assert.match(await page.getAttribute('a[href^="https://wa.me/"]', 'href'), /^https:\/\/wa\.me\/919840012345\?text=QT/);
  await submit('form[action$="/convert"] button[type=submit]', /\/invoices\/\d+$/);
  assert.deepStrictEqual(await flashes(page), ['Quotation converted to an invoice.']);
  const domesticInvoice = new URL(page.url()).pathname;
  const domesticNo = (await page.textContent('h1')).match(/TN\/\d+\/\d\d-\d\d/);
  assert.ok(domesticNo, `a domestic number: ${await page.textContent('h1')}`);
  assert.match(await page.textContent('.doc-kind'), /Tax invoice|Domestic/);

  // One to a customer abroad, in rupees: an export invoice.
  await quotation(async () => {
    await page.fill('#f-name', 'Harbor Imports LLC');
    await page.fill('#f-country', 'United States');
  });
  await submit('form[action$="/convert"] button[type=submit]', /\/invoices\/\d+$/);
  const exportNo = (await page.textContent('h1')).match(/EXP\/\d+\/\d\d-\d\d/);
  assert.ok(exportNo, `an export number: ${await page.textContent('h1')}`);
  assert.match(await page.textContent('.doc-kind'), /Export/);

  // The books: the domestic sale in Sales, the export in Export Sales.
  const ledgerText = async (name) => {
    await page.goto(`${base}/ledgers`);
    await page.click(`table a:text-is("${name}")`);
    await page.waitForURL(/\/accounting\/report\/ledger\?id=\d+/);
    return page.textContent('.report-table');
  };
  let text = await ledgerText('Sales');
  assert.ok(text.includes(domesticNo[0]) && !text.includes(exportNo[0]), text);
  text = await ledgerText('Export Sales');
  assert.ok(text.includes(exportNo[0]) && !text.includes(domesticNo[0]), text);

  // GSTR-1 and GSTR-3B of the current month, picked on their own pages.
  const sections = async () => page.$$eval('h2', (hs) => Object.fromEntries(hs.map((h) => {
    let t = '';
    for (let e = h.nextElementSibling; e && e.tagName !== 'H2'; e = e.nextElementSibling) t += e.textContent;
    return [h.textContent.trim(), t];
  })));
  await page.goto(`${base}/gst/gstr1`);
  await page.selectOption('#f-period', thisMonth);
  await submit('form.filter-bar button[type=submit]', new RegExp(`/gst/gstr1\\?period=${thisMonth}$`));
  let s = await sections();
  assert.ok(s['B2B (registered buyers)'].includes(domesticNo[0]), JSON.stringify(s));
  assert.ok(!s.Exports.includes(domesticNo[0]) && s.Exports.includes(exportNo[0]), JSON.stringify(s));
  await page.goto(`${base}/gst/gstr3b`);
  await page.selectOption('#f-period', thisMonth);
  await submit('form.filter-bar button[type=submit]', new RegExp(`/gst/gstr3b\\?period=${thisMonth}$`));
  const row = (label) => page.textContent(`tr:has(th:text-is("${label}")) td.num >> nth=0`);
  assert.strictEqual(await row('(a) Outward taxable supplies'), '1,000.00');
  assert.strictEqual(await row('(b) Zero rated supplies'), '1,000.00');

  // The invoice page's header: its language buttons are named and work.
  await page.goto(`${base}${domesticInvoice}`);
  assert.deepStrictEqual(await page.$$eval('#frame-language button', (b) => b.map((e) => e.textContent)),
    ['English', 'தமிழ்', 'हिन्दी']);
  for (const [lang, copy, make] of [['ta', 'நகல்', 'நகல் எடு'], ['hi', 'प्रति', 'कॉपी बनाएँ']]) {
    const [answer] = await Promise.all([page.waitForNavigation(), page.click(`#frame-language button[value=${lang}]`)]);
    assert.strictEqual(answer.status(), 200);
    assert.strictEqual(new URL(page.url()).pathname, domesticInvoice);
    assert.strictEqual(await page.getAttribute('html', 'lang'), lang);
    // "Copy" beside the copy choice is the noun; the button that copies the invoice the verb.
    assert.strictEqual(await page.$eval('label:has(select[name=copy])', (l) => l.firstChild.textContent.trim()), copy);
    assert.strictEqual((await page.textContent('.doc-head a[href*="copy="]')).trim(), make);
  }
  await submit('#frame-language button[value=en]', /\/invoices\/\d+$/);

  // The invoice grid: a whole HSN code at 1280 px, the last columns in view at 900 px.
  await page.goto(`${base}/invoices/new?type=domestic`);
  const hsn = page.locator('#goods-grid tr.goods-row input[name=item_hsn] >> nth=0');
  await hsn.fill('52081190');
  assert.ok(await hsn.evaluate((el) => el.scrollWidth <= el.clientWidth), 'the 8-digit HSN code fits');
  await page.setViewportSize({ width: 900, height: 600 });
  await page.reload();
  const hidden = await page.$$eval('#goods-grid thead th', (ths) => {
    const box = document.querySelector('#goods-grid').closest('.table-scroll').getBoundingClientRect();
    return ths.filter((th) => /Disc|GST|Amount/.test(th.textContent))
      .filter((th) => th.getBoundingClientRect().right > box.right + 0.5).map((th) => th.textContent);
  });
  assert.deepStrictEqual(hidden, [], 'Disc. %, GST % and Amount are in view');
  await page.setViewportSize({ width: 1280, height: 820 });

  // A refused invoice names whose city is wrong and puts the cursor there.
  await page.goto(`${base}/invoices/new`);
  await page.fill('#invoice-form input[name=exchange_rate]', '83.25');
  await page.fill('#f-bill_to_name', 'Harbor Imports LLC');
  await page.check('#consignee-different');
  await page.fill('#f-ship_to_name', 'Harbor Warehouse');
  await page.fill('#f-ship_to_country', 'India');
  await page.fill('#f-ship_to_state', 'Tamil Nadu');
  await page.fill('#f-ship_to_city', 'Bengaluru');
  await Promise.all([page.waitForEvent('load'), page.click('#invoice-form button[type=submit]')]);
  assert.deepStrictEqual(await flashes(page), ['Consignee: Choose a city from the selected state or region.']);
  assert.strictEqual(await page.evaluate(() => document.activeElement.name), 'ship_to_city');
  assert.strictEqual(await page.locator('.field-error #f-ship_to_city').count(), 1);

  // A date typed day first is read; an impossible one is refused with the format.
  await page.goto(`${base}/invoices/new?type=domestic`);
  // The buyer's choice may carry a risk note after its name by now: pick it by its name.
  await page.selectOption('#customer-pick', await page.$eval('#customer-pick',
    (s) => [...s.options].find((o) => o.dataset.name === 'Meena Stores').value));
  await page.fill('#goods-grid tr.goods-row .product-pick >> nth=0', 'Cotton 40s');
  await page.fill('#goods-grid tr.goods-row input[name=item_qty] >> nth=0', '2');
  await page.fill('#goods-grid tr.goods-row input[name=item_price] >> nth=0', '100');
  await page.click('details:has(#f-g_trans_doc_date) > summary');
  await page.fill('#f-g_trans_doc_date', '31/02/2026');
  await Promise.all([page.waitForEvent('load'), page.click('#invoice-form button[type=submit]')]);
  assert.deepStrictEqual(await flashes(page), ['Enter the transport document date as DD/MM/YYYY.']);
  assert.strictEqual(await page.evaluate(() => document.activeElement.name), 'g_trans_doc_date');
  await page.fill('#f-g_trans_doc_date', '05/12/2026');
  await submit('#invoice-form button[type=submit]', /\/invoices\/\d+$/);
  assert.strictEqual((await flashes(page))[0], 'Invoice saved.');

  // A challan for the Karnataka customer keeps the address's lines, once.
  await page.goto(`${base}/challans/new`);
  await page.selectOption('#f-customer', { label: 'Lakshmi Traders' });
  assert.strictEqual(await page.inputValue('#f-cee-address'), 'Chickpet\nBengaluru 560053');
  await page.fill('#challan-form input[name=description]', 'Cotton 40s');
  await page.fill('#challan-form input[name=quantity]', '12');
  await page.fill('#challan-form input[name=approx_value]', '1440');
  await submit('#challan-form button[type=submit]', /\/challans\/\d+$/);
  const challan = new URL(page.url()).pathname;
  const consignee = await page.innerText('.field:has(.detail-label:text-is("Consignee")) .detail-value >> nth=0');
  assert.match(consignee, /Chickpet\nBengaluru 560053\n/);
  assert.strictEqual(consignee.split('560053').length, 2, `the PIN once: ${consignee}`);
  const pdf = await pdfText(`${challan}/pdf?copies=original`);
  assert.match(pdf, /Address\s*: Chickpet[^\n]*\n\s*Bengaluru 560053/);
  assert.ok(!/560053\s*-\s*560053|560053 560053/.test(pdf), pdf);

  // The purchase form: its number check is a valid pattern in Chromium, and a
  // new supplier brings the form back with what was typed.
  await page.goto(`${base}/suppliers/new`);
  await page.fill('#party-name', 'Kaveri Yarns');
  await submit('#party-form button[type=submit]', /\/suppliers$/);
  await page.goto(`${base}/purchases/new`);
  const number = page.locator('#f-purchase-no');
  await number.fill('KY 451');
  assert.strictEqual(await number.evaluate((el) => el.validity.patternMismatch), true, 'the pattern is checked');
  await number.fill('KY/2026/0451');
  assert.strictEqual(await number.evaluate((el) => el.checkValidity()), true);
  await page.fill('#purchase-rows tr:first-child input[name=description]', 'Yarn 40s');
  await page.fill('#purchase-rows tr:first-child input[name=quantity]', '12.5');
  await page.fill('#purchase-rows tr:first-child input[name=rate]', '240');
  await page.click('#add-row');
  await page.fill('#purchase-rows tr:nth-child(2) input[name=description]', 'Freight from the mill');
  await page.fill('#purchase-rows tr:nth-child(2) input[name=quantity]', '1');
  await page.fill('#purchase-rows tr:nth-child(2) input[name=rate]', '850');
  await page.fill('#f-notes', 'Second lot');
  await submit('#new-supplier', /\/suppliers\/new\?return_to=purchase$/);
  await page.fill('#party-name', 'Sri Murugan Mills');
  await submit('#party-form button[type=submit]', /\/purchases\/new\?supplier=\d+$/);
  assert.strictEqual(await page.$eval('#f-supplier', (s) => s.options[s.selectedIndex].textContent.trim()), 'Sri Murugan Mills');
  assert.strictEqual(await number.inputValue(), 'KY/2026/0451');
  assert.strictEqual(await page.inputValue('#purchase-rows tr:first-child input[name=quantity]'), '12.5');
  assert.strictEqual(await page.inputValue('#purchase-rows tr:nth-child(2) input[name=description]'), 'Freight from the mill');
  assert.strictEqual(await page.inputValue('#f-notes'), 'Second lot');
  assert.strictEqual(await page.textContent('#purchase-gross'), '3850.00', 'the total counts the kept rows');
  await submit('#purchase-form button[type=submit]', /\/purchases\/\d+$/);
  assert.deepStrictEqual(await flashes(page), ['Purchase saved.']);

  const patternErrors = consoleErrors.filter((e) => /pattern/i.test(e));
  assert.deepStrictEqual(patternErrors, []);
  console.log('e2e: the new user\'s walk meets no fault');
});
