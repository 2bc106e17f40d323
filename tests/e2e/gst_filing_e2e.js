// Browser test of the return filing screens at 900 x 600: the GST menu leads
// to the filing page, the company connects to the test portal with the
// sandbox OTP, a GSTR-3B is saved, submitted and reviewed, the challan form,
// the portal's cash ledger and the portal log are opened, and the pages are
// read in light and dark mode and in Tamil and Hindi (contrast 4.5:1, nothing
// scrolls sideways). The connection settings are written into the database
// the way the settings screen seals them.
// With VELDORA_SHOTS=<folder> a screenshot of every page is kept there.
//
//   node gst_filing_e2e.js <build folder>
'use strict';

const assert = require('assert');
const crypto = require('crypto');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { measure, run, signUpAndIn } = require('./helpers');

const shots = process.env.VELDORA_SHOTS || '';
const GSTIN = '33ABCDE1234F1Z5';

// The sealed settings text: a token of the settings' JSON under the key made
// from this computer's secret key (SHA-256 of the label and the key; the first
// half signs, the second encrypts).
function seal(secret, plain) {
  const key = crypto.createHash('sha256').update('kdf-portalcf:' + secret).digest();
  const iv = crypto.randomBytes(16);
  const cipher = crypto.createCipheriv('aes-128-cbc', key.subarray(16), iv);
  const body = Buffer.concat([cipher.update(Buffer.from(plain, 'utf8')), cipher.final()]);
  const time = Buffer.alloc(8);
  time.writeBigUInt64BE(BigInt(Math.floor(Date.now() / 1000)));
  const head = Buffer.concat([Buffer.from([0x80]), time, iv, body]);
  const mac = crypto.createHmac('sha256', key.subarray(0, 16)).update(head).digest();
  return Buffer.concat([head, mac]).toString('base64').replace(/\+/g, '-').replace(/\//g, '_');
}

run('veldora-e2e-gst-filing-', async ({ page, base, outbox }) => {
  await page.setViewportSize({ width: 900, height: 600 });
  await signUpAndIn(page, base, outbox);
  if (shots) fs.mkdirSync(shots, { recursive: true });
  const submit = (selector, url) => Promise.all([page.waitForURL(url), page.click(selector)]);
  const flashes = () => page.locator('.flash[role=status]').allTextContents();

  const problems = [];
  let measured = 0;
  async function look(name) {
    const m = await page.evaluate(measure);
    measured += m.count;
    for (const l of m.low) problems.push(`${name}: "${l.text}" ${l.el} ${l.fg} on ${l.bg} = ${l.ratio}:1`);
    if (m.sideways > 0) problems.push(`${name}: the page scrolls sideways by ${m.sideways} px`);
    if (shots) await page.screenshot({ path: path.join(shots, `gst-filing-${name}.png`), fullPage: true });
  }

  await page.goto(`${base}/companies`);
  await page.fill('#create-company input[name=company_name]', 'Asha Exports');
  await submit('#create-company button[type=submit]', /\/menu$/);

  // Not connected yet: the page says what to do.
  await submit('.menu-section a[href="/gst/filing"]', /\/gst\/filing$/);
  assert.match(await page.textContent('h1'), /Return filing/);
  assert.match(await page.textContent('.gst-filing-problem'), /Turn the GST portal connection on/);
  await look('light-not-connected');

  // The connection as the settings screen stores it.
  const data = path.join(path.dirname(path.dirname(outbox)), 'data');
  const secret = fs.readFileSync(path.join(data, 'secret.key'), 'utf8').trim();
  const sealed = seal(secret, JSON.stringify({ on: true, provider: 'mock', gstin: GSTIN, mode: 'sandbox', gst_username: 'asha.tex' }));
  execFileSync('sqlite3', [path.join(data, 'billing.db'),
    `UPDATE companies SET gst = '${GSTIN}', gst_state = 'Tamil Nadu', gsp_settings = '${sealed}'`]);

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

  assert.ok(measured > 200, `only ${measured} texts were measured`);
  assert.deepStrictEqual(problems, []);
  console.log(`e2e: ${measured} texts measured on the filing pages in light and dark at 900x600, all at 4.5:1 or more; no page scrolls sideways`);
});
