// Browser test of export management at 900 x 600: an export invoice saved
// through the real form is followed from the menu's export tracking, its
// shipping bill is entered, a refused shipping bill and a refused
// realisation keep what was typed with their sentence in view, a
// realisation is saved with its exchange gain
// (which the trial balance then shows), a document is attached and
// downloaded, the shipment's costs give its profit, and the month-end
// report, the customer risk, the container calculator and the three export
// reports open; every new page is read in light and dark mode and in Tamil
// and Hindi (contrast 4.5:1, nothing scrolls sideways), and so is the
// accounting overview with the realisation's receipt.
// With VELDORA_SHOTS=<folder> a screenshot of every page is kept there.
//
//   node exports_e2e.js <build folder>
'use strict';

const assert = require('assert');
const { englishWords, flashes, openCompany, run, skipTour } = require('./helpers');

run('veldora-e2e-exports-', async ({ page, base, outbox }) => {
  const { submit, look, problems, measured } = await openCompany(page, base, outbox, { shots: 'exports' });

  // A refused form: its sentence is in the window, the field it names is
  // marked and has the cursor, and every field holds what was typed.
  async function refused(sentence, field, typed) {
    assert.deepStrictEqual(await flashes(page), [sentence]);
    const box = await page.$eval('.flash-error', (el) => {
      const r = el.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, height: window.innerHeight };
    });
    assert.ok(box.top >= 0 && box.bottom <= box.height, `the sentence is in view: ${JSON.stringify(box)}`);
    assert.strictEqual(await page.evaluate(() => document.activeElement.name), field);
    assert.strictEqual(await page.locator(`.field-error [name=${field}]`).count(), 1);
    for (const [selector, value] of Object.entries(typed)) assert.strictEqual(await page.inputValue(selector), value, selector);
  }

  // An empty tracking list, reached through the menu's Export section,
  // offers the first export invoice.
  await skipTour(page);
  await submit(':is(.lv-tile, .lv-box)[href="/section/export"]', /\/section\/export$/);
  await submit('.lv-tile[href="/exports"]', /\/exports$/);
  assert.match(await page.textContent('.empty-state'), /Export invoices show here/);

  // An export invoice of 1,000 dollars booked at 82.50.
  await page.goto(`${base}/invoices/new`);
  await page.fill('#invoice-form input[name=exchange_rate]', '82.50');
  await page.fill('#f-bill_to_name', 'Harbor Imports LLC');
  await page.fill('#f-bill_to_address', '200 Water Street, New York');
  const row = page.locator('#goods-grid tr.goods-row').first();
  await row.locator('input[name=item_desc]').fill('Cotton shirts');
  await row.locator('input[name=item_qty]').fill('100');
  await row.locator('input[name=item_price]').fill('10');
  await row.locator('input[name=item_hsn]').fill('6205');
  await row.locator('input[name=item_unit]').fill('pcs');
  await submit('#invoice-form button[type=submit]', /\/invoices\/\d+$/);
  const iid = page.url().match(/\/invoices\/(\d+)$/)[1];

  // The invoice page leads to its follow-up; the tracking list shows it.
  await submit('.export-strip a', new RegExp(`/exports/${iid}$`));
  await page.goto(`${base}/exports`);
  assert.match(await page.textContent('.export-table'), /Harbor Imports LLC/);
  assert.match(await page.textContent('.export-table'), /1,000\.00 USD/);
  await look('light-list');

  // The shipping bill: a refused one keeps what was typed.
  await submit(`.export-table a[href="/exports/${iid}"]`, new RegExp(`/exports/${iid}$`));
  const today = new Date().toISOString().slice(0, 10);
  await page.fill('#f-port_code', 'I1MAA1');
  await page.fill('#f-shipping_bill_no', '7654321');
  await page.fill('#f-shipping_bill_date', today);
  await submit('#shipping button[type=submit]', new RegExp(`/exports/${iid}/shipping$`));
  await refused('The port code must look like INMAA1.', 'port_code',
    { '#f-port_code': 'I1MAA1', '#f-shipping_bill_no': '7654321', '#f-shipping_bill_date': today });
  await look('light-invoice-refused-shipping');
  await page.fill('#f-port_code', 'in maa 1');
  await submit('#shipping button[type=submit]', new RegExp(`/exports/${iid}#shipping$`));
  assert.deepStrictEqual(await flashes(page), ['Shipping bill details saved.']);
  assert.strictEqual(await page.inputValue('#f-port_code'), 'INMAA1');
  assert.strictEqual(await page.inputValue('#f-shipping_bill_no'), '7654321');

  // A refused realisation keeps what was typed; the right one posts its gain.
  await page.fill('#f-amount_fc', '1000.01');
  await page.fill('#f-exchange_rate', '83');
  await page.fill('#f-brc_no', 'BRC-2026-77');
  await page.fill('#f-bank_ref', 'SWIFT 4411');
  await submit('#realize-form button[type=submit]', new RegExp(`/exports/${iid}/realize$`));
  await refused('Only 1,000.00 USD is still to be realized on this invoice.', 'amount_fc',
    { '#f-amount_fc': '1000.01', '#f-exchange_rate': '83', '#f-brc_no': 'BRC-2026-77', '#f-bank_ref': 'SWIFT 4411' });
  await look('light-invoice-refused-realization');
  await page.fill('#f-amount_fc', '1,000');
  await submit('#realize-form button[type=submit]', new RegExp(`/exports/${iid}#realizations$`));
  assert.deepStrictEqual(await flashes(page), ['Realization saved. Foreign exchange gain of 500.00 posted to the books.']);
  assert.match(await page.textContent('#realizations'), /BRC-2026-77/);
  assert.match(await page.textContent('#realizations'), /SWIFT 4411/);

  // A document attached and downloaded.
  await page.setInputFiles('input[name=file_coo]', {
    name: 'certificate of origin.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 origin'),
  });
  await submit('#documents button[type=submit]', new RegExp(`/exports/${iid}`));
  assert.deepStrictEqual(await flashes(page), ['Document checklist saved: 1 of 7 done.']);
  const link = page.locator('#documents a', { hasText: 'certificate of origin.pdf' });
  const file = await page.request.get(`${base}${await link.getAttribute('href')}`);
  assert.strictEqual(file.status(), 200);
  assert.strictEqual((await file.body()).toString(), '%PDF-1.4 origin');

  // Costs, then the profit: 83,000 realised less 64,000.
  await page.fill('#f-cost-goods', '60,000');
  await page.fill('#f-cost-freight', '4000');
  await submit('#costs button[type=submit]', new RegExp(`/exports/${iid}`));
  assert.deepStrictEqual(await flashes(page), ['Costs saved. Profit: Rs. 19,000.00 (22.9%).']);
  assert.match(await page.textContent('.export-profit-box'), /19,000\.00/);
  await look('light-invoice');

  // The gain is in the books.
  await page.goto(`${base}/accounting/report/trial_balance`);
  const books = await page.textContent('main');
  assert.match(books, /Foreign Exchange Gain \/ Loss/);
  assert.match(books, /500\.00/);

  // The month-end report of this month, from the menu's Reports section.
  await page.goto(`${base}/menu`);
  await submit(':is(.lv-tile, .lv-box)[href="/section/reports"]', /\/section\/reports$/);
  await submit('.lv-tile[href="/reports/month-end"]', /\/reports\/month-end$/);
  const month = new Date().toISOString().slice(0, 7);
  await page.selectOption('#f-month', month);
  await submit('.filter-bar button[type=submit]', /\/reports\/month-end\?month=/);
  assert.match(await page.textContent('.month-figures'), /83,000\.00/);
  assert.ok(await page.locator('.month-bar-sales').count() === 6);
  const pdf = await page.request.get(`${base}/reports/month-end.pdf?month=${month}`);
  assert.strictEqual(pdf.status(), 200);
  assert.strictEqual(pdf.headers()['content-type'], 'application/pdf');

  // Every new page, in both modes and all three languages.
  const pages = [
    ['list', '/exports?show=all'],
    ['invoice', `/exports/${iid}`],
    ['month-end', `/reports/month-end?month=${month}`],
    ['risk', '/customers/risk'],
    ['container', '/invoices/container-calculator?length=50&width=40&height=30&weight=12&count=1000&stack=1'],
    ['fx', '/exports/exchange-gain-loss'],
    ['benefits', '/exports/benefits'],
    ['profit', '/exports/profit'],
  ];
  // In Tamil and Hindi every text is in the reader's language too: the
  // month names, the message to share and the invoice page's document count.
  const english = [];
  const typed = ['Asha Exports', 'Asha Rao', 'Harbor Imports LLC', 'Cotton shirts', '200 Water Street, New York',
    'certificate of origin.pdf'];
  // The export incentive's own name and the units stay as they are.
  const keep = ['RoDTEP', 'kg', 'pcs', 'km'];
  async function lookAll(label, words = false) {
    for (const [name, url] of pages) {
      const r = await page.goto(`${base}${url}`);
      assert.strictEqual(r.status(), 200, url);
      await look(`${label}-${name}`);
      if (words) english.push(...await englishWords(page, `${label}-${name}`, typed, keep));
    }
  }
  await lookAll('light');
  await page.goto(`${base}/exports`);
  await submit('#frame-mode button[value=dark]', /\/exports$/);
  assert.strictEqual(await page.getAttribute('html', 'class'), 'dark');
  await lookAll('dark');
  await page.goto(`${base}/exports`);
  await submit('#frame-language button[value=ta]', /\/exports$/);
  assert.match(await page.textContent('h1'), /ஏற்றுமதி கண்காணிப்பு/);
  await lookAll('dark-ta', true);
  // The accounting overview lists the realisation's receipt with its narration.
  await page.goto(`${base}/accounting`);
  await look('dark-ta-accounting');
  english.push(...await englishWords(page, 'ta-accounting', typed, keep));
  await page.goto(`${base}/exports`);
  await submit('#frame-language button[value=hi]', /\/exports$/);
  assert.match(await page.textContent('h1'), /निर्यात ट्रैकिंग/);
  await submit('#frame-mode button[value=light]', /\/exports$/);
  await lookAll('light-hi', true);
  await page.goto(`${base}/accounting`);
  await look('light-hi-accounting');
  english.push(...await englishWords(page, 'hi-accounting', typed, keep));
  await page.goto(`${base}/exports/${iid}`);
  assert.match(await page.textContent('#realizations'), /प्राप्तियाँ/);
  await page.goto(`${base}/invoices/${iid}`);
  assert.match(await page.textContent('.export-strip'), /7 में से 1/);
  english.push(...await englishWords(page, 'hi-invoice-page', typed, keep));
  await page.goto(`${base}/exports/${iid}`);
  await submit('#frame-language button[value=en]', new RegExp(`/exports/${iid}$`));

  // The container load goes to the invoice's packing list.
  await page.goto(`${base}/invoices/container-calculator?length=50&width=40&height=30&weight=12&count=392&stack=1`);
  await submit('#container-use button[type=submit]', new RegExp(`/invoices/${iid}/edit`));
  const added = await flashes(page);
  assert.strictEqual(added.length, 1);
  assert.match(added[0], /^Added to the packing list of invoice .+: 392 cartons, gross weight 4,704\.00 kg\. Enter the net weight there\.$/);

  // The Dark theme saved as the person's appearance tints every second
  // table row: the links on them read as well as on the others.
  await page.goto(`${base}/settings/appearance`);
  await page.click('.ap-theme-choice[data-theme=dark]');
  await Promise.all([page.waitForURL(/\/settings\/appearance$/), page.click('#ap-form button[type=submit]')]);
  assert.strictEqual(await page.getAttribute('html', 'class'), 'dark');
  for (const [name, url] of [...pages, ['dashboard', '/dashboard'], ['trial-balance', '/accounting/report/trial_balance']]) {
    await page.goto(`${base}${url}`);
    await look(`dark-theme-${name}`);
  }

  assert.ok(measured() > 400, `only ${measured()} texts were measured`);
  assert.deepStrictEqual(problems, []);
  assert.deepStrictEqual(english, []);
  console.log(`e2e: export invoice ${iid} followed to realisation, documents, profit and the month-end report; ${measured()} texts measured`);
});
