// Browser test of the GST returns screens at 900 x 600: the GST menu leads to
// the returns overview, the filing frequency is changed and a return marked
// filed, the GSTR-3B page is read, a GSTR-2B file is imported through the
// form and its documents shown, a wrong file is refused, the import is
// removed, and the pages are read in light and dark mode and in Tamil and
// Hindi (contrast 4.5:1, nothing scrolls sideways).
// With VELDORA_SHOTS=<folder> a screenshot of every page is kept there.
//
//   node gst_returns_e2e.js <build folder>
'use strict';

const assert = require('assert');
const { openCompany, run, skipTour } = require('./helpers');

const GSTR2B = JSON.stringify({
  data: {
    rtnprd: '042026',
    docdata: {
      b2b: [{ ctin: '29ABCDE1234F1Z5', trdnm: 'Kumar Yarns Private Limited of Coimbatore',
        inv: [{ inum: 'KY/077', dt: '10-04-2026', val: 2360, txval: 2000, igst: 360 },
          { inum: 'KY/078', dt: '12-04-2026', val: 118, txval: 100, cgst: 9, sgst: 9 }] }],
      cdnr: [{ ctin: '29ABCDE1234F1Z5', trdnm: 'Kumar Yarns', nt: [{ ntnum: 'CN-4', dt: '15-04-2026', txval: 10, igst: 1.8, typ: 'C' }] }],
    },
  },
});

run('veldora-e2e-gst-returns-', async ({ page, base, outbox }) => {
  const { submit, look, problems, measured } = await openCompany(page, base, outbox, { shots: 'gst-returns' });

  const flashes = () => page.locator('.flash[role=status]').allTextContents();
  page.on('dialog', (d) => d.accept());

  // The overview from the GST menu.
  await skipTour(page);
  await submit('.lv-tile[href="/section/gst"]', /\/section\/gst$/);
  await submit('.lv-tile[href="/gst/returns"]', /\/gst\/returns$/);
  assert.match(await page.textContent('h1'), /GST returns/);
  assert.strictEqual(await page.locator('table.doc-table tbody tr').count(), 12);
  await look('light-overview');

  await page.selectOption('#f-frequency', 'quarterly');
  await submit('form[action="/gst/returns/frequency"] button[type=submit]', /\/gst\/returns$/);
  assert.deepStrictEqual(await flashes(), ['Returns are now filed quarterly.']);
  await submit('table.doc-table tbody tr:first-child button[type=submit]', /\/gst\/returns$/);
  assert.match((await flashes())[0], /^GSTR-1 for .* marked as filed\.$/);
  assert.strictEqual(await page.locator('table.doc-table .state-paid').count(), 1);
  await look('light-overview-filed');

  // GSTR-3B of the default period, then of another from the choices.
  await page.goto(`${base}/gst/returns`);
  await submit('table.doc-table tbody tr:nth-child(2) a', /\/gst\/gstr3b\?period=/);
  assert.match(await page.textContent('h1'), /GSTR-3B/);
  await look('light-gstr3b');
  await page.goto(`${base}/gst/returns`);
  await submit('table.doc-table tbody tr:first-child a', /\/gst\/gstr1\?period=/);
  assert.match(await page.textContent('h1'), /GSTR-1/);
  await look('light-gstr1');
  const refused = await page.goto(`${base}/gst/gstr3b?period=2026-13`);
  assert.strictEqual(refused.status(), 400);
  assert.match(await page.textContent('body'), /Choose a valid return period\./);

  // GSTR-2B: a wrong file is refused, a real one imported.
  await page.goto(`${base}/gst/gstr2b`);
  assert.strictEqual(await page.locator('.empty-state').count(), 1);
  await look('light-gstr2b-empty');
  await page.setInputFiles('#f-file', { name: 'list.json', mimeType: 'application/json', buffer: Buffer.from('[1,2,3]') });
  await submit('form[action="/gst/gstr2b/import"] button[type=submit]', /\/gst\/gstr2b$/);
  assert.deepStrictEqual(await flashes(), ['This does not look like a GSTR-2B file.']);
  await page.setInputFiles('#f-file', { name: 'returns_042026.json', mimeType: 'application/json', buffer: Buffer.from(GSTR2B) });
  await submit('form[action="/gst/gstr2b/import"] button[type=submit]', /\/gst\/gstr2b\?import=\d+$/);
  assert.deepStrictEqual(await flashes(), ['3 supplier document(s) imported for April 2026.']);
  const text = await page.textContent('section.gstr2b');
  assert.ok(text.includes('KY/077') && text.includes('CN-4'), 'the documents are shown');
  await look('light-gstr2b');

  // Dark mode.
  await submit('#frame-mode button[value=dark]', /\/gst\/gstr2b/);
  assert.strictEqual(await page.getAttribute('html', 'class'), 'dark');
  await look('dark-gstr2b');
  for (const [name, url] of [['overview', '/gst/returns'], ['gstr1', '/gst/gstr1'], ['gstr3b', '/gst/gstr3b']]) {
    await page.goto(`${base}${url}`);
    await look(`dark-${name}`);
  }

  // Tamil and Hindi: the longer words still fit.
  for (const lang of ['ta', 'hi']) {
    await page.goto(`${base}/gst/returns`);
    await submit(`#frame-language button[value=${lang}]`, /\/gst\/returns$/);
    await look(`dark-${lang}-overview`);
    for (const [name, url] of [['gstr1', '/gst/gstr1'], ['gstr3b', '/gst/gstr3b'], ['gstr2b', '/gst/gstr2b']]) {
      await page.goto(`${base}${url}`);
      await look(`dark-${lang}-${name}`);
    }
  }
  await page.goto(`${base}/gst/gstr2b`);
  await submit('#frame-mode button[value=light]', /\/gst\/gstr2b/);
  await look('light-hi-gstr2b');
  await submit('#frame-language button[value=en]', /\/gst\/gstr2b/);

  // The owner removes the import.
  await submit('form.inline-form button.danger', /\/gst\/gstr2b$/);
  assert.deepStrictEqual(await flashes(), ['The GSTR-2B import was removed.']);
  assert.strictEqual(await page.locator('.empty-state').count(), 1);

  assert.ok(measured() > 100, `only ${measured()} texts were measured`);
  assert.deepStrictEqual(problems, []);
  console.log(`e2e: GST returns screens walked; ${measured()} texts measured in light and dark at 900x600`);
});
