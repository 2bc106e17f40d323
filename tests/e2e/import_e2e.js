// Browser test of the data screen at 900 x 600: the menu leads to it, a
// customer list larger than the within-request size is uploaded, a column the
// guess left out is chosen by hand, the file is checked and imported by
// background jobs whose progress page moves on by itself, the preview and the
// summary show what came in, and the import is undone. The pages are read in
// light and dark mode and in Tamil and Hindi (contrast 4.5:1, nothing scrolls
// sideways); in Tamil and Hindi a small list is imported and undone and a
// Tally file of another company previewed, every page of it in the reader's
// language. With VELDORA_SHOTS=<folder> a screenshot of every page is kept.
//
//   node import_e2e.js <build folder>
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { englishWords, flashes, openCompany, run, skipTour } = require('./helpers');

const ROWS = 45000;

// A Tally Day Book of another company than the one open: a sales voucher
// without a number or a party, a sales order and a cancelled receipt, which
// the preview leaves out and says why.
const OTHER_COMPANY_DAY_BOOK = '<ENVELOPE><HEADER><TALLYREQUEST>Import Data</TALLYREQUEST></HEADER><BODY><IMPORTDATA>' +
  '<REQUESTDESC><STATICVARIABLES><SVCURRENTCOMPANY>Kaveri Traders</SVCURRENTCOMPANY></STATICVARIABLES></REQUESTDESC>' +
  '<REQUESTDATA><TALLYMESSAGE><LEDGER NAME="Kumar Textiles"><PARENT>Sundry Debtors</PARENT></LEDGER></TALLYMESSAGE>' +
  '<TALLYMESSAGE><VOUCHER VCHTYPE="Sales"><DATE>20240501</DATE><LEDGERENTRIES.LIST><LEDGERNAME>Sales</LEDGERNAME>' +
  '<AMOUNT>1000.00</AMOUNT></LEDGERENTRIES.LIST></VOUCHER></TALLYMESSAGE>' +
  '<TALLYMESSAGE><VOUCHER VCHTYPE="Sales Order"><DATE>20240511</DATE><VOUCHERNUMBER>O-1</VOUCHERNUMBER></VOUCHER>' +
  '</TALLYMESSAGE><TALLYMESSAGE><VOUCHER VCHTYPE="Receipt"><DATE>20240512</DATE><VOUCHERNUMBER>R-9</VOUCHERNUMBER>' +
  '<ISCANCELLED>Yes</ISCANCELLED></VOUCHER></TALLYMESSAGE></REQUESTDATA></IMPORTDATA></BODY></ENVELOPE>';

run('veldora-e2e-import-', async ({ page, base, outbox }) => {
  const { submit, look, problems, measured } = await openCompany(page, base, outbox, { shots: 'import', waitTimeout: 180000, shotTimeout: 180000 });
  await skipTour(page);
  await submit(':is(.lv-tile, .lv-box)[href="/section/settings"]', /\/section\/settings$/);
  await submit('.lv-tile[href="/data"]', /\/data$/);
  await look('light-screen');

  // The Tally export: a period without purchases says so and stays on the screen.
  await page.selectOption('#tally-export-kind', 'purchases');
  await submit('#export-tally button[type=submit]', /\/data$/);
  assert.match((await flashes(page)).join(' '), /There are no purchases between/);

  // A blank template and an Excel export come down as workbooks named for what they hold.
  const [template] = await Promise.all([page.waitForEvent('download'), page.click('#import-templates a[href="/data/template/sales.xlsx"]')]);
  assert.strictEqual(template.suggestedFilename(), 'ZUV-Import-Template-Sales-bills.xlsx');
  await page.selectOption('#excel-export-kind', 'customers');
  const [workbook] = await Promise.all([page.waitForEvent('download'), page.click('#export-excel button[type=submit]')]);
  assert.strictEqual(workbook.suggestedFilename(), 'ZUV-Customers.xlsx');
  assert.strictEqual((await fs.promises.readFile(await workbook.path())).subarray(0, 2).toString(), 'PK');

  // A list of customers over 2 MB: its "Business place" column is no header the guess knows.
  const csv = path.join(os.tmpdir(), `veldora-import-${process.pid}.csv`);
  const lines = ['Customer Name,GSTIN,Business place,Mobile'];
  for (let i = 0; i < ROWS; i++) lines.push(`Buyer ${i} of the long list,,Tiruppur Ward ${i % 60},90000${String(i).padStart(5, '0')}`);
  fs.writeFileSync(csv, lines.join('\r\n') + '\r\n');
  assert.ok(fs.statSync(csv).size > 2 * 1024 * 1024);
  await page.selectOption('#import-kind', 'customers');
  await page.setInputFiles('#import-file', csv);
  await submit('#import-excel button[type=submit]', /\/data\/import\/columns\?token=/);
  fs.unlinkSync(csv);
  assert.strictEqual(await page.inputValue('#col-name'), '0');
  assert.strictEqual(await page.inputValue('#col-city'), '');
  await page.selectOption('#col-city', '2');
  await look('light-columns');

  // The check runs as a job; its page moves on to the preview by itself.
  await submit('#import-columns button[type=submit]', /\/data\/import\/progress\//);
  await look('light-progress');
  await page.waitForURL(/\/data\/import\/preview\?token=/, { timeout: 300000 });
  assert.match(await page.textContent('.import-counts tr[data-kind=customers]'), new RegExp(`${ROWS}\\s*0\\s*0`));
  await look('light-preview');

  // The import runs as a job too, then the data screen tells what came in.
  await submit('#import-confirm button[type=submit]', /\/data\/import\/progress\//);
  await page.waitForURL(/\/data$/, { timeout: 300000 });
  const said = (await flashes(page)).join(' ');
  assert.match(said, new RegExp(`${ROWS.toLocaleString('en-US')} customers|${ROWS} customers`), said);
  assert.match(await page.textContent('#import-last'), new RegExp(`${ROWS} new parties`));
  await look('light-done');
  await submit('#import-last a[href^="/data/import/summary/"]', /\/data\/import\/summary\/\d+$/);
  assert.match(await page.textContent('.import-summary'), /Buyer 0 of the long list/);
  await look('light-summary');

  // Dark mode, Tamil and Hindi.
  await page.goto(`${base}/data`);
  await submit('#frame-mode button[value=dark]', /\/data$/);
  await look('dark-screen');
  // The last import's lines in the reader's language (Tally's own menus keep their names).
  const english = [];
  const typed = ['Asha Exports', path.basename(csv), 'Gateway of Tally, Import, Transactions'];
  // A small list imported and undone, and a Tally file of another company
  // previewed: the preview's lines, the outcome, the summary and the undo
  // in the reader's language (what the files hold is shown as it is).
  const small = [...typed, 'suppliers.csv', 'Kaveri Yarns', 'DayBook.xml', 'Kaveri Traders', 'Kumar Textiles'];
  async function smallImports(tag) {
    await page.selectOption('#import-kind', 'suppliers');
    await page.setInputFiles('#import-file',
      { name: 'suppliers.csv', mimeType: 'text/csv', buffer: Buffer.from('Name,GSTIN\r\nKaveri Yarns,\r\n') });
    await submit('#import-excel button[type=submit]', /\/data\/import\/columns\?token=/);
    await submit('#import-columns button[type=submit]', /\/data\/import\/preview\?token=/);
    await look(`${tag}-list-preview`);
    english.push(...await englishWords(page, `${tag}-list-preview`, small));
    await submit('#import-confirm button[type=submit]', /\/data$/);
    assert.strictEqual((await flashes(page)).length, 1);
    await look(`${tag}-list-imported`);
    english.push(...await englishWords(page, `${tag}-list-imported`, small));
    await submit('#import-last a[href^="/data/import/summary/"]', /\/data\/import\/summary\/\d+$/);
    await look(`${tag}-list-summary`);
    english.push(...await englishWords(page, `${tag}-list-summary`, small));
    await page.goto(`${base}/data`);
    await submit('#import-undo button[type=submit]', /\/data$/);
    const undone = (await flashes(page)).join(' ');
    if (/[A-Za-z]{3,}/.test(undone.replace(/\bCSV\b/g, ''))) english.push(`${tag}-list-undone: "${undone}"`);
    await page.setInputFiles('#tally-file',
      { name: 'DayBook.xml', mimeType: 'text/xml', buffer: Buffer.from(OTHER_COMPANY_DAY_BOOK) });
    await submit('#import-tally button[type=submit]', /\/data\/import\/preview\?token=/);
    if (await page.locator('#import-other-company').count() !== 1) {
      english.push(`${tag}-tally-preview: nothing says the file is another company's`);
    }
    await look(`${tag}-tally-preview`);
    english.push(...await englishWords(page, `${tag}-tally-preview`, small));
    await page.goto(`${base}/data`);
  }
  await submit('#frame-language button[value=ta]', /\/data$/);
  assert.match(await page.textContent('h1'), /தரவை இறக்குமதி/);
  await look('dark-ta');
  english.push(...await englishWords(page, 'ta-screen', typed));
  await smallImports('dark-ta');
  await submit('#frame-language button[value=hi]', /\/data$/);
  assert.match(await page.textContent('h1'), /डेटा आयात/);
  await look('dark-hi');
  english.push(...await englishWords(page, 'hi-screen', typed));
  await submit('#frame-mode button[value=light]', /\/data$/);
  await smallImports('light-hi');
  await submit('#frame-language button[value=en]', /\/data$/);

  // Undo takes the whole import out again.
  await submit('#import-undo button[type=submit]', /\/data$/);
  const undone = (await flashes(page)).join(' ');
  assert.match(undone, /Undid the import/, undone);
  assert.strictEqual(await page.locator('#import-last').count(), 0);
  await page.goto(`${base}/customers`);
  assert.doesNotMatch(await page.textContent('main, body'), /Buyer 0 of the long list/);

  assert.ok(measured() > 60, `only ${measured()} texts were measured`);
  assert.deepStrictEqual(problems, []);
  assert.deepStrictEqual(english, []);
  console.log(`e2e: a ${ROWS}-row list checked, imported in the background, summarised and undone; ${measured()} texts measured`);
});
