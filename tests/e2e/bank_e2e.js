// Browser test of the bank statement import and reconciliation at 900 x 600:
// the Accounts menu leads to the import, a statement of unknown headings is
// uploaded and its columns chosen, the review's suggestions are shown, a line
// is corrected (its entry changed to a contra with Cash), everything is
// posted at once, the statement is reconciled with the Bank Book, and the
// pages are read in light and dark mode and in Tamil and Hindi (contrast
// 4.5:1, nothing scrolls sideways). With VELDORA_SHOTS=<folder> a screenshot
// of every page is kept.
//
//   node bank_e2e.js <build folder>
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { englishWords, flashes, openCompany, run, skipTour } = require('./helpers');

run('veldora-e2e-bank-', async ({ page, base, outbox }) => {
  const { submit, look, problems, measured } = await openCompany(page, base, outbox, { shots: 'bank' });

  // From the Accounts section.
  await skipTour(page);
  await submit(':is(.lv-tile, .lv-box)[href="/section/accounting"]', /\/section\/accounting$/);
  await submit('.lv-tile[href="/bank/statement-import"]', /\/bank\/statement-import$/);
  assert.match(await page.textContent('h1'), /Import bank statement/);
  await look('light-home');

  // A statement whose headings the app does not know: its columns are asked for.
  const csv = path.join(os.tmpdir(), `veldora-bank-${process.pid}.csv`);
  fs.writeFileSync(csv, [
    'Posted,Particulars,Out,In,Running',
    '01/04/2026,BY CASH SELF,,5000.00,5000.00',
    '02/04/2026,SMS CHARGES QTR,17.70,,4982.30',
    '03/04/2026,INTEREST PAID,,120.00,5102.30',
    '',
  ].join('\r\n'));
  await page.setInputFiles('#bank-upload input[name=file]', csv);
  await submit('#bank-upload button[type=submit]', /\/bank\/statement-import\/map\//);
  fs.unlinkSync(csv);
  await look('light-map');
  await page.fill('#map-header', '1');
  await page.selectOption('#map-date', { label: 'Column 1' });
  await page.selectOption('#map-description', { label: 'Column 2' });
  await page.selectOption('#map-debit', { label: 'Column 3' });
  await page.selectOption('#map-credit', { label: 'Column 4' });
  await page.selectOption('#map-balance', { label: 'Column 5' });
  await submit('#bank-map-form button[type=submit]', /\/bank\/statement-import\/\d+$/);
  const review = page.url();
  assert.strictEqual(await page.locator('.bank-lines tbody tr').count(), 3);
  await look('light-review');

  // The cash paid in is corrected by hand: a contra with Cash, ticked for posting.
  const rows = page.locator('.bank-lines tbody tr');
  const row = rows.nth(0);
  assert.match(await row.textContent(), /BY CASH SELF/);
  await row.locator('select.entry-action').selectOption('ledger');
  await row.locator('select.entry-target').selectOption({ label: 'Cash' });
  await row.locator('input[type=checkbox]').check();
  // The charges and the interest as the app suggests them, ticked.
  for (const [n, text] of [[1, 'SMS CHARGES QTR'], [2, 'INTEREST PAID']]) {
    const r = rows.nth(n);
    assert.match(await r.textContent(), new RegExp(text));
    assert.strictEqual(await r.locator('select.entry-action').inputValue(), 'ledger', text);
    await r.locator('input[type=checkbox]').check();
  }
  await submit('#post-all', review);
  assert.deepStrictEqual(await flashes(page), ['3 entries posted to your books.']);
  await look('light-posted');

  // Reconciled with the Bank Book the posting just wrote.
  await submit('a[href^="/bank/"]:has-text("Reconcile this statement")', /\/bank\/\d+$/);
  const statement = page.url();
  assert.strictEqual(await page.locator('tr.recon-open').count(), 0);
  assert.strictEqual(await page.locator('tr.recon-matched').count(), 3);
  // The Bank Book began at nothing, as the statement did: reconciled.
  assert.match(await page.textContent('.bank-recon'), /Reconciled/);
  assert.strictEqual(await page.locator('#recon-book').count(), 0);
  await look('light-recon');

  // Dark mode, Tamil and Hindi.
  await submit('#frame-mode button[value=dark]', statement);
  assert.strictEqual(await page.getAttribute('html', 'class'), 'dark');
  await look('dark-recon');
  await page.goto(review);
  await look('dark-review');
  // Every text of the review and the reconciliation in the reader's
  // language, the review's reasons too.
  const english = [];
  await submit('#frame-language button[value=ta]', review);
  assert.match(await page.textContent('h1'), /வங்கி அறிக்கையைச் சரிபார்க்கவும்/);
  await look('dark-ta-review');
  english.push(...await englishWords(page, 'ta-review', ['Asha Exports']));
  await page.goto(statement);
  await look('dark-ta-recon');
  english.push(...await englishWords(page, 'ta-recon', ['Asha Exports']));
  await submit('#frame-language button[value=hi]', statement);
  assert.match(await page.textContent('h1'), /बैंक मिलान/);
  await look('dark-hi-recon');
  english.push(...await englishWords(page, 'hi-recon', ['Asha Exports']));
  await submit('#frame-mode button[value=light]', statement);
  await look('light-hi-recon');
  await page.goto(review);
  english.push(...await englishWords(page, 'hi-review', ['Asha Exports']));
  await page.goto(`${base}/bank/statement-import`);
  await look('light-hi-home');
  english.push(...await englishWords(page, 'hi-home', ['Asha Exports']));
  await submit('#frame-language button[value=en]', /\/bank\/statement-import$/);

  assert.ok(measured() > 100, `only ${measured()} texts were measured`);
  assert.deepStrictEqual(problems, []);
  assert.deepStrictEqual(english, []);
  console.log(`e2e: a statement uploaded, mapped, corrected, posted and reconciled; ${measured()} texts measured in light and dark at 900x600`);
});
