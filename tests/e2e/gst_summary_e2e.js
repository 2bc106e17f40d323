// Browser test of the monthly GST summary at 900 x 600: the GST menu leads to
// it, an export invoice saved through the real form shows on it converted to
// rupees, another month is chosen from its filter, a month that is not real
// is refused, and the page is read in light and dark mode and in Tamil and
// Hindi (contrast 4.5:1, nothing scrolls sideways).
// With VELDORA_SHOTS=<folder> a screenshot of every page is kept there.
//
//   node gst_summary_e2e.js <build folder>
'use strict';

const assert = require('assert');
const { openCompany, run, skipTour } = require('./helpers');

run('veldora-e2e-gst-summary-', async ({ page, base, outbox }) => {
  const { submit, look, problems, measured } = await openCompany(page, base, outbox, { shots: 'gst-summary' });

  // An empty month from the GST menu.
  await skipTour(page);
  await submit('.lv-tile[href="/section/gst"]', /\/section\/gst$/);
  await submit('.lv-tile[href="/gst-summary"]', /\/gst-summary$/);
  assert.match(await page.textContent('h1'), /GST summary/);
  assert.strictEqual(await page.locator('.empty-state').count(), 2);
  await look('light-empty');

  // An export invoice of this month: 1,234.50 dollars of goods at 83.25.
  await page.goto(`${base}/invoices/new`);
  await page.fill('#invoice-form input[name=exchange_rate]', '83.25');
  await page.fill('#f-bill_to_name', 'Harbor Imports LLC');
  await page.fill('#f-bill_to_address', '200 Water Street, New York');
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
  await submit('#invoice-form button[type=submit]', /\/invoices\/\d+$/);
  const number = (await page.textContent('h1')).replace('Invoice', '').replace(/Unpaid/, '').trim();

  // 1234.50 x 83.25 = 102772.125, an exact tie: to the even digit.
  await page.goto(`${base}/gst-summary`);
  const table = await page.textContent('.gst-summary-table');
  assert.match(table, /102,772\.12/);
  const bills = await page.textContent('section.gst-summary');
  assert.ok(bills.includes(number), `the summary lists ${number}`);
  assert.match(bills, /Export invoice/);
  await look('light-month');

  // Another month from the filter: empty again, kept in the address.
  await page.fill('.filter-bar input[name=month]', '2020-02');
  await submit('.filter-bar button[type=submit]', /\/gst-summary\?month=2020-02$/);
  assert.match(await page.textContent('h1'), /February 2020/);
  assert.strictEqual(await page.inputValue('.filter-bar input[name=month]'), '2020-02');

  // A month that is not real.
  const refused = await page.goto(`${base}/gst-summary?month=2026-13`);
  assert.strictEqual(refused.status(), 400);
  assert.match(await page.textContent('body'), /Choose a valid month\./);
  await look('light-refused');

  // Dark mode, from the frame's own button.
  await page.goto(`${base}/gst-summary`);
  await submit('#frame-mode button[value=dark]', /\/gst-summary$/);
  assert.strictEqual(await page.getAttribute('html', 'class'), 'dark');
  await look('dark-month');
  await page.goto(`${base}/gst-summary?month=2020-02`);
  await look('dark-empty');

  // Tamil and Hindi: the longer words still fit.
  await page.goto(`${base}/gst-summary`);
  await submit('#frame-language button[value=ta]', /\/gst-summary$/);
  assert.match(await page.textContent('h1'), /GST சுருக்கம்/);
  await look('dark-ta-month');
  await submit('#frame-language button[value=hi]', /\/gst-summary$/);
  assert.match(await page.textContent('h1'), /GST सारांश/);
  await look('dark-hi-month');
  await submit('#frame-mode button[value=light]', /\/gst-summary$/);
  await look('light-hi-month');
  await submit('#frame-language button[value=en]', /\/gst-summary$/);

  assert.ok(measured() > 100, `only ${measured()} texts were measured`);
  assert.deepStrictEqual(problems, []);
  console.log(`e2e: GST summary of invoice ${number} read; ${measured()} texts measured in light and dark at 900x600`);
});
