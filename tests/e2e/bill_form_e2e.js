// Browser test of the sales bill form's rows at 900 x 600: typing into the
// last item row grows a new one, the line amount and the totals follow the
// typed figures (half-up to paise per row, a rupee bill's grand total to
// whole rupees), the arrow keys move between rows, a removed row takes its
// figures with it, and the GST details section opens with its fields. A
// product picked on a sales bill, a quotation, a purchase entry or an older
// purchase bill brings its rupee price only into a rupee document: in
// another currency, which these forms give no rate, the price is left to be
// typed.
//
//   node bill_form_e2e.js <build folder>
'use strict';

const assert = require('assert');
const { leaveSetup, run, signUpAndIn } = require('./helpers');

run('veldora-e2e-bill-form-', async ({ page, base, outbox }) => {
  await page.setViewportSize({ width: 900, height: 600 });
  await signUpAndIn(page, base, outbox);
  await page.goto(`${base}/companies`);
  await page.fill('#create-company input[name=company_name]', 'Kaveri Traders');
  await Promise.all([page.waitForURL(/\/setup$/), page.click('#create-company button[type=submit]')]);
  await leaveSetup(page, base);

  await page.goto(`${base}/bills/sales/new`);
  const rows = page.locator('#item-grid tbody tr.item-row');
  assert.strictEqual(await rows.count(), 1);
  // Another state's buyer: the tax is IGST.
  await page.fill('#f-bill_to_state', 'Karnataka');
  const first = rows.nth(0);
  await first.locator('input[name=si_desc]').fill('Steel tumblers');
  assert.strictEqual(await rows.count(), 2, 'a filled last row grows a new one');
  await first.locator('input[name=si_qty]').fill('3');
  await first.locator('input[name=si_rate]').fill('100.335');
  await first.locator('input[name=si_gst]').fill('18');
  // 3 x 100.335 = 301.005 -> 301.01; 18% = 54.1818 -> 54.18.
  assert.strictEqual(await first.locator('.line-amount').textContent(), '355.19');
  const second = rows.nth(1);
  await second.locator('input[name=si_desc]').fill('Brass lamps');
  await second.locator('input[name=si_qty]').fill('1');
  await second.locator('input[name=si_rate]').fill('50');
  assert.strictEqual(await page.textContent('#t-taxable'), '351.01');
  assert.strictEqual(await page.textContent('#t-igst'), '54.18');
  assert.strictEqual(await page.textContent('#t-grand'), '405.00');
  assert.strictEqual(await page.textContent('#t-round'), '-0.19');

  // Arrow up from the second row's quantity lands on the first row's.
  await second.locator('input[name=si_qty]').focus();
  await page.keyboard.press('ArrowUp');
  assert.strictEqual(await page.evaluate(() => document.activeElement.value), '3');

  // Removing the first row leaves the lamps alone in the totals.
  await first.locator('.row-remove').click();
  assert.strictEqual(await page.textContent('#t-taxable'), '50.00');
  assert.strictEqual(await page.textContent('#t-grand'), '50.00');

  // The GST details section is there with the ship-to GST number of a sales bill.
  await page.click('summary:has-text("GST details for e-invoice and e-way bill")');
  assert.ok(await page.isVisible('#f-g_ship_gstin'));
  assert.ok(await page.isVisible('#f-g_transporter_name'));
  assert.strictEqual(await page.locator('#f-g_export_type').count(), 0, 'no export block on a sales bill');

  // A product sold at 235 rupees and bought at 180, and a supplier to buy it from.
  await page.goto(`${base}/suppliers/new`);
  await page.fill('#party-name', 'Kaveri Yarns');
  await Promise.all([page.waitForURL(/\/suppliers$/), page.click('#party-form button[type=submit]')]);
  await page.goto(`${base}/products/new`);
  await page.fill('#f-name', 'Brass bells');
  await page.fill('#f-purchase', '180');
  await page.fill('#f-selling', '235');
  await Promise.all([page.waitForURL(/\/products$/), page.click('#product-form button[type=submit]')]);
  const forms = [
    // page, how the product is picked, the price field, its price in US dollars and in rupees
    ['/bills/sales/new', (p) => p.locator('#item-grid .product-pick').first().fill('Brass bells'),
      '#item-grid input[name=si_rate] >> nth=0', '', '235'],
    ['/quotations/new', (p) => p.locator('#quotation-form select[name=product_id]').first().selectOption({ label: 'Brass bells' }),
      '#quotation-form input[name=rate] >> nth=0', '', '235'],
    ['/purchases/new', (p) => p.locator('#purchase-form select[name=product_id]').first().selectOption({ label: 'Brass bells' }),
      '#purchase-form input[name=rate] >> nth=0', '', '180.0'],
    ['/bills/purchase/new', (p) => p.selectOption('#f-product_id', { label: 'Brass bells' }), '#f-unit_price', '0', '180'],
  ];
  for (const [url, pick, price, dollars, rupees] of forms) {
    for (const [currency, expected] of [['USD', dollars], ['INR', rupees]]) {
      await page.goto(`${base}${url}`);
      await page.selectOption('#f-currency', currency);
      await pick(page);
      assert.strictEqual(await page.inputValue(price), expected, `${url} in ${currency}`);
    }
  }
});
