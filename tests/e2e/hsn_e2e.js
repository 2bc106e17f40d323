// Browser test of the HSN / SAC lookup at 900 x 600: the GST menu leads to
// it, a product name and a code are searched, a code and rate are checked,
// the owner imports a list from a CSV file and finds its own code, the
// settings page shows the list's figures, and the page is read in light and
// dark mode and in Tamil and Hindi (contrast 4.5:1, nothing scrolls
// sideways). With VELDORA_SHOTS=<folder> a screenshot of every page is kept.
//
//   node hsn_e2e.js <build folder>
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { flashes, openCompany, run, skipTour } = require('./helpers');

run('veldora-e2e-hsn-', async ({ page, base, outbox }) => {
  const { submit, look, problems, measured } = await openCompany(page, base, outbox, { shots: 'hsn' });

  // From the menu's GST section; the search box has the focus.
  await skipTour(page);
  await submit('.lv-tile[href="/section/gst"]', /\/section\/gst$/);
  await submit('.lv-tile[href="/hsn"]', /\/hsn$/);
  assert.match(await page.textContent('h1'), /HSN \/ SAC codes/);
  assert.strictEqual(await page.evaluate(() => document.activeElement && document.activeElement.name), 'q');
  await look('light-empty');

  // A product name: the phrase first.
  await page.fill('#hsn-search input[name=q]', 'cotton yarn');
  await page.keyboard.press('Enter');
  await page.waitForURL(/\/hsn\?q=cotton\+yarn$/);
  const first = await page.textContent('.hsn-results tbody tr:first-child');
  assert.match(first, /5205/);
  assert.strictEqual(await page.locator('.hsn-results tbody tr').count(), 12);
  await look('light-search');

  // A code and a rate that does not match the list.
  await page.fill('#hsn-check input[name=code]', '6109');
  await page.fill('#hsn-check input[name=rate]', '12');
  await submit('#hsn-check button[type=submit]', /\/hsn\?code=6109&rate=12$/);
  assert.match(await page.textContent('.hsn-check-result'), /The GST rate 12% is not the 5% listed for HSN 6109/);
  await look('light-check');

  // The owner imports a list of their own and finds its code.
  const csv = path.join(os.tmpdir(), `veldora-hsn-${process.pid}.csv`);
  fs.writeFileSync(csv, 'HSN Code,Description of Goods,GST %\n99112233,Hand block printed stoles,5\n');
  await page.setInputFiles('#hsn-list input[name=file]', csv);
  await submit('#hsn-list form[action="/settings/hsn/import"] button[type=submit]', /\/hsn/);
  fs.unlinkSync(csv);
  assert.deepStrictEqual(await flashes(page), ['HSN list updated: 1 added, 0 changed.']);
  await page.fill('#hsn-search input[name=q]', 'block printed stoles');
  await submit('#hsn-search button[type=submit]', /\/hsn\?q=/);
  assert.match(await page.textContent('.hsn-results'), /99112233/);
  assert.match(await page.textContent('#hsn-list'), /206/);

  // The settings page's billing section shows the same list.
  await page.goto(`${base}/settings?section=billing`);
  assert.match(await page.textContent('#hsn-list'), /206/);
  await look('light-settings');

  // Dark mode, Tamil and Hindi.
  await page.goto(`${base}/hsn?q=shirts`);
  await submit('#frame-mode button[value=dark]', /\/hsn\?q=shirts$/);
  assert.strictEqual(await page.getAttribute('html', 'class'), 'dark');
  await look('dark-search');
  await page.goto(`${base}/hsn?code=52051`);
  await look('dark-check');
  await page.goto(`${base}/hsn?q=shirts`);
  await submit('#frame-language button[value=ta]', /\/hsn\?q=shirts$/);
  assert.match(await page.textContent('h1'), /HSN \/ SAC குறியீடுகள்/);
  await look('dark-ta');
  await submit('#frame-language button[value=hi]', /\/hsn\?q=shirts$/);
  assert.match(await page.textContent('h1'), /HSN \/ SAC कोड/);
  await look('dark-hi');
  await submit('#frame-mode button[value=light]', /\/hsn\?q=shirts$/);
  await look('light-hi');
  await submit('#frame-language button[value=en]', /\/hsn\?q=shirts$/);

  assert.ok(measured() > 100, `only ${measured()} texts were measured`);
  assert.deepStrictEqual(problems, []);
  console.log(`e2e: HSN lookup searched, checked and imported; ${measured()} texts measured in light and dark at 900x600`);
});
