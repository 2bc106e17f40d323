// Browser test of an export invoice from the form to its PDF at 900 x 600:
// an invoice with goods and packing rows is made through the real form (the
// buyer's state, typed for another country, is kept and said not to fit, and
// "New York" is taken as New York City) and saved, its page shows the figures, its invoice and packing-list PDFs hold
// the rows and totals (read with pdftotext), the list finds it by its kind,
// its public packing page opens without signing in, and the list, the
// invoice page and the packing page are read in light and dark mode
// (contrast 4.5:1, nothing scrolls sideways). A product picked on a dollar
// invoice fills its price in dollars at the invoice's rate, and nothing
// while the invoice has no rate; switched to rupees it takes the rupee
// price; an item made by quick create over it keeps its prices in rupees.
// With VELDORA_SHOTS=<folder> a screenshot of every page is kept there.
//
//   node invoice_e2e.js <build folder>
'use strict';

const assert = require('assert');
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { flashes, openCompany, run, skipTour } = require('./helpers');

run('veldora-e2e-invoice-', async ({ page, base, outbox }) => {
  const { submit, look, problems, measured } = await openCompany(page, base, outbox, { shots: 'invoice' });

  // The text of a PDF the program answers for `url`.
  async function pdfText(url) {
    const r = await page.request.get(`${base}${url}`);
    assert.strictEqual(r.status(), 200, url);
    assert.strictEqual(r.headers()['content-type'], 'application/pdf', url);
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'veldora-e2e-pdf-')), 'out.pdf');
    fs.writeFileSync(file, await r.body());
    const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
    fs.rmSync(path.dirname(file), { recursive: true, force: true });
    return text;
  }

  // The menu's Export section leads to the export invoices, whose tabs lead
  // to every invoice; an empty list offers the first invoice.
  await skipTour(page);
  await submit('.lv-tile[href="/section/export"]', /\/section\/export$/);
  await submit('.lv-tile[href="/invoices?type=export"] >> nth=0', /\/invoices\?type=export$/);
  await submit('nav.tabs a[href="/invoices"]', /\/invoices$/);
  assert.match(await page.textContent('.empty-state'), /No invoices yet/);
  await look('light-list-empty');

  // An export invoice through the real form: two goods rows, two packing rows.
  await page.goto(`${base}/invoices/new`);
  // A refused save names the problem, marks its field and puts the cursor there.
  await page.fill('#invoice-form input[name=exchange_rate]', '0');
  await page.fill('#f-bill_to_name', 'Harbor Imports LLC');
  await submit('#invoice-form button[type=submit]', /\/invoices\/new$/);
  assert.deepStrictEqual(await flashes(page), ['Enter an exchange rate greater than 0.']);
  assert.strictEqual(await page.evaluate(() => document.activeElement.name), 'exchange_rate');
  assert.strictEqual(await page.locator('.field-error #f-exchange_rate').count(), 1);
  assert.strictEqual(await page.inputValue('#f-bill_to_name'), 'Harbor Imports LLC', 'what was typed stays');
  await look('light-form-refused');
  await page.fill('#invoice-form input[name=exchange_rate]', '83.25');
  await page.fill('#f-bill_to_name', 'Harbor Imports LLC');
  await page.fill('#f-bill_to_address', '200 Water Street, New York');
  await page.fill('#f-bill_to_email', 'buying@harbor.example');
  await page.fill('#f-bill_to_phone', '+1 212 555 0100');
  // The buyer's place: a state typed for another country stays as typed and
  // the page says it does not fit the country; a city's usual other name
  // ("New York") is taken as the listed city ("New York City").
  await page.fill('#f-bill_to_country', 'India');
  await page.press('#f-bill_to_country', 'Tab');
  await page.fill('#f-bill_to_state', 'Kerala');
  await page.press('#f-bill_to_state', 'Tab');
  await page.fill('#f-bill_to_city', 'Kochi');
  assert.strictEqual(await page.locator('.loc-note:visible').count(), 0);
  await page.fill('#f-bill_to_country', 'United States');
  await page.press('#f-bill_to_country', 'Tab');
  const placeNote = page.locator('#f-bill_to_state ~ .loc-note');
  await placeNote.waitFor();
  assert.strictEqual(await placeNote.textContent(),
    'Kerala is not a state or region of United States: choose one from its list, then the city.');
  assert.strictEqual(await page.inputValue('#f-bill_to_state'), 'Kerala', 'the typed state stays');
  assert.strictEqual(await page.inputValue('#f-bill_to_city'), 'Kochi', 'the typed city stays');
  assert.strictEqual(await page.getAttribute('#f-bill_to_state', 'aria-invalid'), 'true');
  await look('light-form-place');
  await page.fill('#f-bill_to_state', 'New York');
  await page.press('#f-bill_to_state', 'Tab');
  await placeNote.waitFor({ state: 'hidden' });
  await page.fill('#f-bill_to_city', 'New York');
  await page.fill('#f-port_of_loading', 'Chennai');
  await page.fill('#f-port_of_discharge', 'New York');
  const goods = [['Cotton shirts', '100', '10.50', '6205'], ['Linen scarves', '20', '9.225', '6214']];
  for (let i = 0; i < goods.length; i++) {
    if ((await page.locator('#goods-grid tr.goods-row').count()) <= i) await page.click('#add-goods-row');
    const row = page.locator('#goods-grid tr.goods-row').nth(i);
    const [desc, qty, price, hsn] = goods[i];
    await row.locator('input[name=item_desc]').fill(desc);
    await row.locator('input[name=item_qty]').fill(qty);
    await row.locator('input[name=item_price]').fill(price);
    await row.locator('input[name=item_hsn]').fill(hsn);
    await row.locator('input[name=item_unit]').fill('pcs');
  }
  const packing = [['AT/1-5', '5 CARTONS', 'Cotton shirts', '5', '48.5', '52'],
    ['AT/6', '1 BALE', 'Linen scarves', '1', '9.25', '10']];
  for (let i = 0; i < packing.length; i++) {
    if ((await page.locator('#packing-grid tr.packing-row').count()) <= i) await page.click('#add-packing-row');
    const row = page.locator('#packing-grid tr.packing-row').nth(i);
    const names = ['pk_marks', 'pk_kind', 'pk_desc', 'pk_bundles', 'pk_net', 'pk_gross'];
    for (let k = 0; k < names.length; k++) await row.locator(`input[name=${names[k]}]`).fill(packing[i][k]);
  }
  // A consignee typed on the form is saved to the masters without leaving it:
  // a missing country is refused in place, then the new one is chosen.
  await page.check('#consignee-different');
  await page.fill('#f-ship_to_name', 'Harbor Warehouse Newark');
  await page.fill('#f-ship_to_address', '12 Dock Road, Newark');
  await page.click('#save-consignee');
  await page.waitForFunction(() => document.querySelector('#consignee-note').textContent.length > 0);
  assert.strictEqual(await page.textContent('#consignee-note'), 'Choose a country for the consignee.');
  assert.strictEqual(await page.inputValue('#consignee-pick'), '');
  await page.fill('#f-ship_to_country', 'India');
  await page.click('#save-consignee');
  await page.waitForFunction(() => document.querySelector('#consignee-pick').value !== '');
  assert.strictEqual(await page.textContent('#consignee-note'), 'Consignee Harbor Warehouse Newark saved and chosen.');
  assert.strictEqual(await page.textContent('#consignee-pick option:checked'), 'Harbor Warehouse Newark');
  await look('light-form-consignee');

  await submit('#invoice-form button[type=submit]', /\/invoices\/\d+$/);
  assert.ok((await flashes(page)).includes('Invoice saved.'), (await flashes(page)).join(' | '));
  // The consignee is in the masters and the invoice refers to it.
  await page.goto(`${base}/consignees`);
  assert.match(await page.textContent('main'), /Harbor Warehouse Newark/);
  await page.goBack();
  const view = new URL(page.url()).pathname;
  const number = (await page.textContent('h1')).replace('Invoice', '').replace(/Unpaid/, '').trim();
  assert.ok(number.length > 0, 'the invoice has a number');

  // The page: 1,234.50 of goods rounded up to 1,235, in words, both packing rows.
  assert.match(await page.textContent('.totals .grand-total'), /\$1,235\.00/);
  assert.match(await page.textContent('.amount-words'), /One Thousand Two Hundred Thirty Five US Dollars/);
  assert.match(await page.textContent('.invoice-packing'), /5 CARTONS[\s\S]*1 BALE/);
  assert.match(await page.getAttribute('a[href^="https://wa.me/"]', 'href'), /^https:\/\/wa\.me\/12125550100\?text=Hello\+Harbor/);
  assert.match(await page.textContent('main'), /New York City New York United States/);
  await look('light-view');

  // The invoice PDF and the packing list hold the rows and the totals.
  const text = await pdfText(`${view}/pdf?language=en`);
  for (const shown of ['Cotton shirts', 'Linen scarves', 'Harbor Imports LLC', '1,235.00', number])
    assert.ok(text.includes(shown), `the invoice PDF shows ${shown}:\n${text}`);
  const packingText = await pdfText(`${view}/packing-pdf`);
  for (const shown of ['AT/1-5', '5 CARTONS', '1 BALE', '57.75'])
    assert.ok(packingText.includes(shown), `the packing list shows ${shown}:\n${packingText}`);

  // With signing on, the page offers "Sign PDF": the signed copy of the same
  // PDF comes back (a download in a plain browser), its name marked signed.
  assert.strictEqual(await page.locator('[data-sign-pdf]').count(), 0, 'no Sign PDF while signing is off');
  await page.goto(`${base}/settings#digital-signature`);
  await submit('#dsc-test-form button[type=submit]', /\/settings/);
  await page.goto(`${base}${view}`);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-sign-pdf] .sign-button')]);
  assert.match(download.suggestedFilename(), /-signed\.pdf$/);
  const signed = fs.readFileSync(await download.path());
  assert.strictEqual(signed.subarray(0, 5).toString(), '%PDF-');
  assert.ok(signed.includes('/ByteRange') && signed.includes('/adbe.pkcs7.detached'), 'the PDF carries a signature');
  await page.waitForFunction(() => document.querySelector('[data-sign-pdf] .sign-note').textContent.length > 0);
  assert.match(await page.textContent('[data-sign-pdf] .sign-note'), /-signed\.pdf/);
  await look('light-view-signing');

  // The list finds it among the export invoices, not the domestic ones.
  await page.goto(`${base}/invoices?type=export`);
  assert.match(await page.textContent('.invoice-table'), new RegExp(number.replace(/[/.]/g, '\\$&')));
  assert.match(await page.textContent('.invoice-table'), /\$1,235\.00/);
  await look('light-list');
  await page.goto(`${base}/invoices?type=domestic`);
  assert.match(await page.textContent('.empty-state'), /No invoice matches these filters/);

  // The public packing page answers without any sign-in (a request with no cookie).
  await page.goto(`${base}${view}`);
  const link = await page.getAttribute('a[href^="/packing/"]', 'href');
  const anonymous = await fetch(`${base}${link}`, { redirect: 'manual' });
  assert.strictEqual(anonymous.status, 200);
  assert.match(await anonymous.text(), /5 CARTONS/);
  await page.goto(`${base}${link}`);
  await look('light-packing');

  // Dark mode, from the frame's own button.
  await page.goto(`${base}/invoices`);
  await submit('#frame-mode button[value=dark]', /\/invoices$/);
  assert.strictEqual(await page.getAttribute('html', 'class'), 'dark');
  await look('dark-list');
  await page.goto(`${base}${view}`);
  await look('dark-view');
  await page.goto(`${base}${link}`);
  await look('dark-packing');

  // Cancelling asks first; the page then offers the restore.
  await page.goto(`${base}${view}`);
  page.once('dialog', (d) => d.accept());
  await submit('form[action$="/status"] button[type=submit]', /\/invoices\/\d+$/);
  assert.deepStrictEqual(await flashes(page), ['Invoice cancelled.']);
  assert.strictEqual(await page.locator('form[action$="/status"] input[value=unpaid]').count(), 1);
  await look('dark-view-cancelled');
  const gone = await fetch(`${base}${link}`, { redirect: 'manual' });
  assert.strictEqual(gone.status, 404, 'a cancelled invoice has no public packing page');

  // A product kept at 235 rupees, picked on a dollar invoice: no price while
  // the invoice has no rate, then 235 / 79.66 = 2.95 dollars; a domestic
  // invoice takes the rupees.
  await page.goto(`${base}/products/new`);
  await page.fill('#f-name', 'Silk stoles');
  await page.fill('#f-selling', '235');
  await submit('#product-form button[type=submit]', /\/products$/);
  await page.goto(`${base}/invoices/new`);
  assert.strictEqual(await page.inputValue('#f-currency'), 'USD');
  assert.strictEqual(await page.inputValue('#f-exchange_rate'), '');
  const rows = page.locator('#goods-grid tr.goods-row');
  await rows.nth(0).locator('.product-pick').fill('Silk stoles');
  assert.strictEqual(await rows.nth(0).locator('input[name=item_desc]').inputValue(), 'Silk stoles', 'the product was picked');
  assert.strictEqual(await rows.nth(0).locator('input[name=item_price]').inputValue(), '', 'no rate, no price');
  await page.fill('#f-exchange_rate', '79.66');
  await rows.nth(1).locator('.product-pick').fill('Silk stoles');
  assert.strictEqual(await rows.nth(1).locator('input[name=item_price]').inputValue(), '2.95');
  await rows.nth(1).locator('input[name=item_qty]').fill('3000');
  assert.strictEqual(await rows.nth(1).locator('.line-amount').textContent(), '8,850.00');
  await page.goto(`${base}/invoices/new?type=domestic`);
  await page.locator('#goods-grid tr.goods-row .product-pick').first().fill('Silk stoles');
  assert.strictEqual(await page.locator('#goods-grid input[name=item_price]').first().inputValue(), '235');

  // The dollar invoice switched to rupees takes the product's 235 rupees, not
  // its 2.95 dollars; back in dollars the price follows the rate typed, while
  // a price typed over stays as typed.
  await page.goto(`${base}/invoices/new`);
  await page.fill('#f-exchange_rate', '79.66');
  await rows.nth(0).locator('.product-pick').fill('Silk stoles');
  await rows.nth(1).locator('.product-pick').fill('Silk stoles');
  await rows.nth(1).locator('input[name=item_price]').fill('3.10');
  assert.strictEqual(await rows.nth(0).locator('input[name=item_price]').inputValue(), '2.95');
  await page.selectOption('#f-currency', 'INR');
  assert.strictEqual(await rows.nth(0).locator('input[name=item_price]').inputValue(), '235', 'rupees, not dollars');
  assert.strictEqual(await rows.nth(1).locator('input[name=item_price]').inputValue(), '3.10');
  await page.selectOption('#f-currency', 'USD');
  await page.waitForFunction(() => /No live rate/.test(document.getElementById('rate-note').textContent) ||
    document.getElementById('f-exchange_rate').value !== '');
  await page.fill('#f-exchange_rate', '80');
  assert.strictEqual(await rows.nth(0).locator('input[name=item_price]').inputValue(), '2.94');

  // Quick create over the dollar invoice: the dialog names the currency its
  // prices are typed in, and the item keeps them in rupees at the invoice's
  // rate, so a rupee invoice then takes 235.
  await rows.nth(2).locator('.product-pick').focus();
  await page.keyboard.press('Alt+C');
  const dialog = page.locator('dialog.keys-dialog[open]');
  await dialog.waitFor();
  await dialog.locator('select[name=kind]').selectOption('item');
  assert.match(await dialog.locator('label:has(input[name=selling_price])').textContent(), /^Selling price \(USD\)/);
  assert.match(await dialog.locator('.keys-note').textContent(), /rupees, at this document's rate of 80\./);
  await dialog.locator('input[name=name]').fill('Silk scarves');
  await dialog.locator('input[name=selling_price]').fill('2.95');
  await look('quick-item-dollars');
  await dialog.locator('button[type=submit]').click();
  await page.waitForFunction(() => !document.querySelector('dialog.keys-dialog'));
  assert.match(await page.textContent('#keys-announce'), /Its prices were typed in USD and are kept in rupees at 80\./);
  await page.goto(`${base}/invoices/new?type=domestic`);
  await page.locator('#goods-grid tr.goods-row .product-pick').first().fill('Silk scarves');
  assert.strictEqual(await page.locator('#goods-grid input[name=item_price]').first().inputValue(), '236');

  assert.ok(measured() > 100, `only ${measured()} texts were measured`);
  assert.deepStrictEqual(problems, []);
  console.log(`e2e: invoice ${number} saved through the form, its PDFs read; ${measured()} texts measured in light and dark at 900x600`);
});
