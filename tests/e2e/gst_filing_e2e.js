// Browser test of the return filing screens at 900 x 600: the GST menu leads
// to the filing page, the company connects to the test portal with the
// sandbox OTP, a GSTR-3B is saved, submitted and reviewed, the challan form,
// the portal's cash ledger and the portal log are opened, and the pages are
// read in light and dark mode and in Tamil and Hindi (contrast 4.5:1, nothing
// scrolls sideways).
// With VELDORA_SHOTS=<folder> a screenshot of every page is kept there.
//
//   node gst_filing_e2e.js <build folder>
'use strict';

const assert = require('assert');
const { openCompany, run, skipTour } = require('./helpers');

const GSTIN = '33ABCDE1234F1Z5';

run('veldora-e2e-gst-filing-', async ({ page, base, outbox }) => {
  const { submit, look, problems, measured } = await openCompany(page, base, outbox, { shots: 'gst-filing' });

  const flashes = () => page.locator('.flash[role=status]').allTextContents();

  // Not connected yet: the page says what to do.
  await skipTour(page);
  await submit('.lv-tile[href="/section/gst"]', /\/section\/gst$/);
  await submit('.lv-tile[href="/gst/filing"]', /\/gst\/filing$/);
  assert.match(await page.textContent('h1'), /Return filing/);
  assert.match(await page.textContent('.gst-filing-problem'), /Turn the GST portal connection on/);
  await look('light-not-connected');

  // The business GSTIN in the company settings, then the connection switched on in its page.
  await page.goto(`${base}/settings`);
  await page.fill('#settings-form input[name=gst]', GSTIN);
  await page.fill('#settings-form input[name=gst_state]', 'Tamil Nadu');
  await Promise.all([page.waitForEvent('load'), page.click('#settings-form button[type=submit]')]);
  // The connection, switched on in its settings page.
  await page.goto(`${base}/settings/gst-portal`);
  await page.check('#gst-portal-form input[name=gsp_on]');
  await page.fill('#gsp-gstin', GSTIN);
  await page.fill('#gsp-gst-username', 'asha.tex');
  await Promise.all([page.waitForEvent('load'), page.click('#gst-portal-form button[type=submit]')]);

  await page.goto(`${base}/gst/filing`);
  await page.fill('#f-username', 'asha.tex');
  await submit('form[action="/gst/filing/connect"] button[type=submit]', /\/gst\/filing$/);
  assert.match((await flashes())[0], /sandbox OTP: 318264/);
  await look('light-otp');
  await page.fill('#f-otp', '318264');
  await submit('form[action="/gst/filing/verify"] button[type=submit]', /\/gst\/filing$/);
  assert.deepStrictEqual(await flashes(), ['Connected to the test portal (Sandbox). Nothing here is really filed.']);
  assert.strictEqual(await page.locator('.topbar .gst-badge').textContent(), 'SANDBOX');
  await look('light-connected');

  // GSTR-3B of the first period: save, submit, review.
  await submit('table.gst-filing-table tbody tr:nth-child(2) a', /\/gst\/filing\/review\?return_type=GSTR3B/);
  const review = page.url();
  await look('light-review-new');
  await submit('form[action="/gst/filing/save"] button', /\/gst\/filing\/review/);
  assert.match((await flashes())[0], /^GSTR-3B saved on the portal\./);
  await submit('form[action="/gst/filing/submit"] button', /\/gst\/filing\/review/);
  assert.match((await flashes())[0], /^GSTR-3B submitted\./);
  assert.strictEqual(await page.locator('#gst-file-form').count(), 1);
  await look('light-review-submitted');

  const pages = [['filing', '/gst/filing'], ['review', review.replace(base, '')],
    ['ledger', '/gst/filing/ledger?which=cash'], ['credit', '/gst/filing/ledger?which=credit'],
    ['challan', '/gst/filing/challan'], ['log', '/gst/filing/log']];
  for (const [name, url] of pages) {
    await page.goto(`${base}${url}`);
    await look(`light-${name}`);
  }
  // Filing without the EVC OTP asked is the portal's refusal, shown on the review page.
  await page.goto(review);
  await submit('#gst-file-form button[value=yes]', /\/gst\/filing\/review/);
  assert.deepStrictEqual(await flashes(), ['Portal error T020: Ask for an EVC OTP first (it is valid for 10 minutes).']);
  await look('light-review-refused');

  await page.goto(`${base}/gst/filing`);
  await submit('#frame-mode button', /\/gst\/filing$/);
  for (const [name, url] of pages) {
    await page.goto(`${base}${url}`);
    await look(`dark-${name}`);
  }
  for (const lang of ['ta', 'hi']) {
    await page.goto(`${base}/gst/filing`);
    await submit(`#frame-language button[value=${lang}]`, /\/gst\/filing$/);
    for (const [name, url] of pages) {
      await page.goto(`${base}${url}`);
      await look(`dark-${lang}-${name}`);
    }
  }
  await submit('#frame-language button[value=en]', /\/gst\/filing\/log$/);

  assert.ok(measured() > 200, `only ${measured()} texts were measured`);
  assert.deepStrictEqual(problems, []);
  console.log(`e2e: ${measured()} texts measured on the filing pages in light and dark at 900x600, all at 4.5:1 or more; no page scrolls sideways`);
});
