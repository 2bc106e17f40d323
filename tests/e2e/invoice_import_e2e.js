// Browser test of the invoice workbook import at 900 x 600: the menu leads to
// the data page, a whole folder of workbooks is chosen (with a lock file and
// a text file that are passed over), the review page shows each invoice
// found, a buyer's name is corrected and checked again, the invoices are
// imported as the page showed them (discounts written as amounts, tax rows
// under the items, an address of several lines) and the import is undone. The review page is read in light and
// dark mode and in Tamil (contrast 4.5:1, nothing scrolls sideways). With
// VELDORA_SHOTS=<folder> a screenshot of every page is kept.
//
//   node invoice_import_e2e.js <build folder>
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { englishWords, flashes, openCompany, run, skipTour } = require('./helpers');

run('veldora-e2e-invoice-import-', async ({ page, base, outbox }) => {
  const { submit, look, problems, measured } = await openCompany(page, base, outbox, { shots: 'invoice-import' });
  await skipTour(page);
  await submit(':is(.lv-tile, .lv-box)[href="/section/settings"]', /\/section\/settings$/);
  await submit('.lv-tile[href="/data"]', /\/data$/);
  assert.strictEqual(await page.locator('#import-invoices').count(), 1);

  // A folder as exporters keep it: sales registers, an export invoice list,
  // an office lock file and a note.
  async function upload() {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'veldora-invoices-'));
    try {
      fs.mkdirSync(path.join(folder, '2026'));
      fs.writeFileSync(path.join(folder, '2026', 'sales-register.csv'),
        'Invoice No,Date,Customer,Description,Qty,Rate,Amount,Invoice Total\r\n' +
        'T-101,04/11/2026,Selvam Stores,Tea,10,50,500,1000\r\n' +
        'T-101,,,Coffee,5,100,500,\r\n' +
        'T-102,05/11/2026,Ravi Agencies,Rice,20,30,600,600\r\n');
      fs.writeFileSync(path.join(folder, '2026', 'exports.csv'),
        'Invoice No,Date,Customer,Country,Currency,Description,Qty,Rate,Amount\r\n' +
        'EX-9,12/10/2026,Lanka Mills,Sri Lanka,USD,Cotton bales,10,100,1000\r\n');
      // A damaged workbook: the reader says what it could not find.
      fs.writeFileSync(path.join(folder, '2026', 'damaged.xlsx'), 'PK not a workbook');
      // An invoice laid out as a form: a Bill To box of several lines, a
      // "Disc Amt" column and the tax added under the items.
      fs.writeFileSync(path.join(folder, '2026', 'tax-invoice.csv'),
        'TAX INVOICE,,,,,,,\r\n' +
        'Invoice No: DA-7,,,Date: 04/11/2026,,,,\r\n' +
        '"Bill To:\r\nM/s. Anbu Traders\r\n5 Bazaar Street\r\nMadurai 625001",,,,,,,\r\n' +
        'S.No,Description,HSN,Qty,Rate,Disc Amt,GST %,Amount\r\n' +
        '1,Steel bolts,7318,100,10,50,18,1000\r\n' +
        '2,Brass nuts,7415,40,25,100,18,1000\r\n' +
        ',Add: CGST 9%,,,,,,166.5\r\n' +
        ',Add: SGST 9%,,,,,,166.5\r\n' +
        ',Grand Total,,,,,,2183\r\n');
      fs.writeFileSync(path.join(folder, '2026', '~$exports.xlsx'), 'locked');
      fs.writeFileSync(path.join(folder, 'read me.txt'), 'Invoices of 2026');
      await page.setInputFiles('#invoice-folder', folder);
      await submit('#import-invoices button[type=submit]', /\/data\/import\/invoices\/review\?token=/);
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
  }
  await upload();
  assert.strictEqual(await page.textContent('#count-ready'), '4');
  assert.match(await page.textContent('.invoice-import-review'), /Excel invoices \(4 files\)/);
  assert.match(await page.textContent('.invoice-import-review'), /Files passed over:\s*2/);
  await look('light-review');

  // The form-like invoice: two lines with their discount amounts, its tax
  // rows no goods, its total as in the file, its address in lines.
  const da = page.locator('.candidate', { has: page.locator('input[name$="_number"][value="DA-7"]') });
  assert.strictEqual(await da.locator('input[name$="_n"]').inputValue(), '2');
  assert.strictEqual(await da.locator('input[name$="_0_disc_amt"]').inputValue(), '50');
  assert.strictEqual(await da.locator('input[name$="_1_disc_amt"]').inputValue(), '100');
  assert.match(await da.textContent(), /Taxable value\s*1,850\.00/);
  assert.doesNotMatch(await da.textContent(), /differs from the total in the file/);
  assert.strictEqual(await da.locator('textarea[name$="_address"]').inputValue(), '5 Bazaar Street\nMadurai 625001');

  // The buyer's name corrected, checked again.
  const party = page.locator('.candidate input[name$="_party"][value="Ravi Agencies"]');
  const name = await party.getAttribute('name');
  await party.fill('Ravi Agencies (Salem)');
  await submit('#review-check', /\/data\/import\/invoices\/review\?token=/);
  assert.match((await flashes(page)).join(' '), /Checked again with your changes/);
  assert.strictEqual(await page.inputValue(`input[name="${name}"]`), 'Ravi Agencies (Salem)');

  // Dark and Tamil, then back.
  await submit('#frame-mode button[value=dark]', /\/data\/import\/invoices\/review/);
  await look('dark-review');
  // In Tamil and Hindi the review's warnings and the files it read are in
  // the reader's language; the names and goods of the files stay as typed,
  // and so does the name a buyer without one is saved under.
  const typed = ['Asha Exports', 'Selvam Stores', 'Ravi Agencies (Salem)', 'Ravi Agencies', 'Lanka Mills', 'Sri Lanka',
    'Tea', 'Coffee', 'Rice', 'Cotton bales', 'sales-register.csv', 'exports.csv', 'damaged.xlsx', 'Unknown buyer',
    'tax-invoice.csv', 'Anbu Traders', 'Steel bolts', 'Brass nuts', 'Bazaar Street', 'Madurai'];
  const english = [];
  await submit('#frame-language button[value=ta]', /\/data\/import\/invoices\/review/);
  assert.match(await page.textContent('h1'), /இன்வாய்ஸ்களைச் சரிபார்க்கவும்/);
  assert.match(await page.textContent('.invoice-import-review'), /Excel இன்வாய்ஸ்கள் \(4 கோப்புகள்\)/);
  assert.match(await page.textContent('.invoice-import-review'), /இன்வாய்ஸ் தேதி கண்டறியப்படவில்லை: இன்றைய தேதி பயன்படுத்தப்படுகிறது/);
  await look('dark-review-ta');
  english.push(...await englishWords(page, 'ta-review', typed));
  await submit('#frame-language button[value=hi]', /\/data\/import\/invoices\/review/);
  english.push(...await englishWords(page, 'hi-review', typed));
  await submit('#frame-language button[value=en]', /\/data\/import\/invoices\/review/);
  await submit('#frame-mode button[value=light]', /\/data\/import\/invoices\/review/);

  // Imported: one export invoice and three sales bills, which the summary
  // names and links to where they are: the Bill book holds the sales bills.
  await submit('#review-import', /\/data$/);
  const said = (await flashes(page)).join(' ');
  assert.match(said, /4 invoice\(s\) imported from Excel into company "Asha Exports" \(1 in Export Invoices, 3 in the Bill book\)/, said);
  assert.strictEqual(await page.textContent('.import-result a[href="/bills/sales"]'), 'Bill book');
  assert.strictEqual(await page.textContent('.import-result a[href="/invoices?type=export"]'), 'Export Invoices');
  await look('light-imported');
  await submit('.import-result a[href="/bills/sales"]', /\/bills\/sales$/);
  const book = await page.textContent('main');
  assert.match(book, /T-101/);
  assert.match(book, /T-102/);
  // Saved as the review page showed it.
  await submit('a:text-is("DA-7")', /\/bills\/sales\/\d+$/);
  assert.match(await page.textContent('main, body'), /Taxable value\s*(Rs\.)?\s*1,850\.00/);
  assert.match(await page.textContent('.grand-total'), /2,183\.00/);
  await page.goto(`${base}/customers`);
  await submit('a:text-is("Anbu Traders")', /\/customers\/\d+\/edit$/);
  assert.strictEqual(await page.inputValue('#party-address'), '5 Bazaar Street\nMadurai 625001');
  await page.goto(`${base}/customers`);
  assert.match(await page.textContent('main, body'), /Ravi Agencies \(Salem\)/);

  // Undo takes them all out again.
  await page.goto(`${base}/data`);
  await submit('#import-undo button[type=submit]', /\/data$/);
  assert.match((await flashes(page)).join(' '), /Undid the import/);
  await page.goto(`${base}/customers`);
  assert.doesNotMatch(await page.textContent('main, body'), /Ravi Agencies/);

  // The summary's links in Tamil and Hindi, dark and light.
  // The messages right after the import are in the reader's language too,
  // the company's and the files' names as typed (Tally's own menus keep
  // their names).
  const onData = [...typed, 'Gateway of Tally, Import, Transactions'];
  for (const [lang, mode, seeThem, bookName, imported, skipped] of [
    ['ta', 'dark', 'இறக்குமதியான பில்களைப் பார்க்க:', 'பில் புத்தகம்',
      '4 இன்வாய்ஸ்(கள்) Excel-இலிருந்து "Asha Exports" நிறுவனத்தில் இறக்குமதி செய்யப்பட்டன (1 ஏற்றுமதி விலைப்பட்டியல்களில், 3 பில் புத்தகத்தில்)',
      'தவிர்க்கப்பட்டன, பொருட்கள் எதுவும் கிடைக்கவில்லை: damaged.xlsx'],
    ['hi', 'light', 'आयात किए गए बिल देखें:', 'बिल बुक',
      '4 इनवॉइस Excel से कंपनी "Asha Exports" में आयात किए गए (1 निर्यात इनवॉइस में, 3 बिल बुक में)',
      'छोड़ी गईं, कोई वस्तु नहीं मिली: damaged.xlsx']]) {
    await page.goto(`${base}/data`);
    if (mode === 'dark') await submit('#frame-mode button[value=dark]', /\/data$/);
    await submit(`#frame-language button[value=${lang}]`, /\/data$/);
    await upload();
    await submit('#review-import', /\/data$/);
    const told = (await flashes(page)).join(' ');
    assert.ok(told.includes(imported), told);
    assert.ok(told.includes(skipped), told);
    english.push(...await englishWords(page, `${lang}-imported`, onData));
    assert.match(await page.textContent('.import-result'), new RegExp('^' + seeThem));
    assert.strictEqual(await page.textContent('.import-result a[href="/bills/sales"]'), bookName);
    await look(`${mode}-imported-${lang}`);
    // The last import's lines in the reader's language.
    await page.goto(`${base}/data`);
    english.push(...await englishWords(page, `${lang}-data`, onData));
    await submit('#import-undo button[type=submit]', /\/data$/);
    if (mode === 'dark') await submit('#frame-mode button[value=light]', /\/data$/);
  }
  await submit('#frame-language button[value=en]', /\/data$/);

  assert.ok(measured() > 40, `only ${measured()} texts were measured`);
  assert.deepStrictEqual(problems, []);
  assert.deepStrictEqual(english, []);
  console.log(`e2e: a folder of invoice workbooks reviewed, corrected, imported and undone; ${measured()} texts measured`);
});
