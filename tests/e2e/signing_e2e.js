// Browser test of the digital signature section of the settings page at
// 900 x 600: a test certificate made with its button, a .pfx file (made with
// the openssl program) chosen with its password and automatic signing turned
// on, a refused upload, and the section read in light and dark mode and in
// Tamil and Hindi (contrast 4.5:1, nothing scrolls sideways). The password
// never comes back in the page. Then a software token standing in for a USB
// DSC token (build/veldora-soft-token): chosen with automatic signing, the
// settings say bills are not signed automatically; on an invoice's page a
// wrong PIN is told beside "Sign PDF", in English and in Tamil, and the right
// one downloads the signed copy.
// With VELDORA_SHOTS=<folder> a screenshot of every state is kept there.
//
//   node signing_e2e.js <build folder>
'use strict';

const assert = require('assert');
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { flashes, openCompany, run } = require('./helpers');

const PFX_PASSWORD = 'Pepper&Cardamom 2026';

// The token is made before the program starts: the program finds it through
// SOFTHSM2_CONF, which it takes from this process.
const buildDir = path.resolve(process.argv[2] || path.join(__dirname, '..', '..', 'build'));
const tokenDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veldora-e2e-token-'));
process.on('exit', () => fs.rmSync(tokenDir, { recursive: true, force: true }));
const token = JSON.parse(execFileSync(path.join(buildDir, 'veldora-soft-token'), [tokenDir], { encoding: 'utf8' }));
assert.ok(token.registered, "the software token's module is not registered with p11-kit");
process.env.SOFTHSM2_CONF = token.conf;

function makePfx(dir) {
  const f = (n) => path.join(dir, n);
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', f('k.pem'), '-out', f('c.pem'),
    '-days', '30', '-subj', '/CN=Asha Rao/O=Asha Exports', '-addext', 'keyUsage=critical,digitalSignature'], { stdio: 'ignore' });
  execFileSync('openssl', ['pkcs12', '-export', '-inkey', f('k.pem'), '-in', f('c.pem'), '-out', f('asha.pfx'),
    '-passout', `pass:${PFX_PASSWORD}`], { stdio: 'ignore' });
  return f('asha.pfx');
}

run('veldora-e2e-signing-', async ({ page, base, outbox }) => {
  const { submit, look, problems, measured } = await openCompany(page, base, outbox, {
    shots: 'signing',
    // The settings section where there is one, else the whole page (the invoice's).
    beforeLook: async () => {
      if (await page.locator('#digital-signature').count()) await page.locator('#digital-signature').scrollIntoViewIfNeeded();
    },
    shoot: async (file) => {
      if (await page.locator('#digital-signature').count()) await page.locator('#digital-signature').screenshot({ path: file });
      else await page.screenshot({ path: file, fullPage: true });
    },
  });

  // Nothing chosen yet: the three sources, signing off.
  await page.goto(`${base}/settings#digital-signature`);
  assert.strictEqual(await page.locator('#dsc-form input[name=dsc_source]').count(), 3);
  assert.strictEqual(await page.isChecked('#dsc-form input[name=dsc_on]'), false);
  await look('light-empty');

  // Turning it on without a source is refused.
  await page.check('#dsc-form input[name=dsc_on]');
  await submit('#dsc-form button[type=submit]', /\/settings/);
  assert.deepStrictEqual(await flashes(page), ['Choose where your certificate is before turning digital signature on.']);
  await look('light-refused');

  // The test certificate: chosen and on, its TEST mark shown.
  await submit('#dsc-test-form button[type=submit]', /\/settings/);
  assert.deepStrictEqual(await flashes(page),
    ['Test certificate created and chosen. PDFs signed with it say TEST and are not legally valid.']);
  assert.match(await page.textContent('.dsc-current'), /TEST - Asha Exports/);
  assert.strictEqual(await page.isChecked('#dsc-form input[name=dsc_source][value=test]'), true);
  assert.strictEqual(await page.isChecked('#dsc-form input[name=dsc_on]'), true);
  await look('light-test');

  // A .pfx with its password, signing every bill automatically.
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'veldora-pfx-'));
  try {
    await page.check('#dsc-form input[name=dsc_source][value=pfx]');
    await page.setInputFiles('#dsc-form input[name=dsc_pfx]', makePfx(tmp));
    await page.fill('#dsc-form input[name=dsc_pfx_password]', PFX_PASSWORD);
    await page.check('#dsc-form input[name=dsc_auto]');
    await submit('#dsc-form button[type=submit]', /\/settings/);
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  assert.deepStrictEqual(await flashes(page), ['Digital signature settings saved. Bills are signed automatically.']);
  assert.match(await page.textContent('.dsc-current'), /Asha Rao/);
  assert.strictEqual(await page.inputValue('#dsc-form input[name=dsc_pfx_password]'), '');
  assert.ok(!(await page.content()).includes(PFX_PASSWORD), 'the password never comes back');
  await look('light-pfx');

  // Dark mode, then Tamil and Hindi.
  await page.goto(`${base}/settings/profile`);
  await submit('#frame-mode button[value=dark]', /\/settings\/profile$/);
  await page.goto(`${base}/settings#digital-signature`);
  await look('dark-pfx');
  await page.click('#dsc-form button[type=submit]');
  await page.waitForLoadState('load');
  await look('dark-saved');
  for (const lang of ['ta', 'hi']) {
    await submit(`#frame-language button[value=${lang}]`, /\/settings/);
    await page.goto(`${base}/settings#digital-signature`);
    assert.strictEqual(await page.getAttribute('html', 'lang'), lang);
    await look(`dark-${lang}`);
  }
  await submit('#frame-language button[value=en]', /\/settings/);

  // The token's certificate, signing every bill automatically: it needs its
  // PIN typed, so the settings say what happens instead.
  const needsPin = 'Bills are not signed automatically: your DSC token needs its PIN, which automatic signing cannot ' +
    'type. Bill PDFs open unsigned, with a note; to sign one, type the token PIN beside "Sign PDF" on the ' +
    'bill\'s page and click "Sign PDF".';
  await page.goto(`${base}/settings#digital-signature`);
  await page.check('#dsc-form input[name=dsc_source][value=store]');
  await page.selectOption('#dsc-form select[name=dsc_thumbprint]', token.thumbprint);
  await page.check('#dsc-form input[name=dsc_on]');
  await page.check('#dsc-form input[name=dsc_auto]');
  await submit('#dsc-form button[type=submit]', /\/settings/);
  assert.deepStrictEqual(await flashes(page), [`Digital signature settings saved. ${needsPin}`]);
  assert.strictEqual((await page.textContent('.dsc-auto-note')).trim(), needsPin);
  await look('dark-token');

  // An invoice through the real form; its page offers the PIN box.
  await page.goto(`${base}/invoices/new`);
  await page.fill('#invoice-form input[name=exchange_rate]', '83.25');
  await page.fill('#f-bill_to_name', 'Harbor Imports LLC');
  const goods = page.locator('#goods-grid tr.goods-row').first();
  await goods.locator('input[name=item_desc]').fill('Cotton shirts');
  await goods.locator('input[name=item_qty]').fill('10');
  await goods.locator('input[name=item_price]').fill('12.50');
  await goods.locator('input[name=item_hsn]').fill('6205');
  await goods.locator('input[name=item_unit]').fill('pcs');
  await submit('#invoice-form button[type=submit]', /\/invoices\/\d+$/);
  const view = page.url();
  const sign = page.locator('[data-sign-pdf]');
  const note = sign.locator('.sign-note');

  // A wrong PIN: the token's own sentence beside the button, the page kept.
  const wrong = async (expected) => {
    await sign.locator('.sign-pin').fill('000000');
    await sign.locator('.sign-button').click();
    await page.waitForFunction(() => document.querySelector('[data-sign-pdf] .sign-note').textContent.length > 0);
    assert.strictEqual(await note.textContent(), expected);
    assert.strictEqual(page.url(), view, 'the page stays');
    assert.strictEqual(await sign.locator('.sign-button').isDisabled(), false);
    assert.strictEqual(await sign.locator('.sign-pin').inputValue(), '', 'the PIN is not kept');
  };
  await wrong('The PIN is wrong. Check the PIN and try again (too many wrong PINs lock the token).');
  await look('dark-view-wrong-pin');
  await submit('#frame-mode button[value=light]', /\/invoices\/\d+$/);
  await submit('#frame-language button[value=ta]', /\/invoices\/\d+$/);
  await wrong('PIN தவறு. PIN-ஐச் சரிபார்த்து மீண்டும் முயலுங்கள் (பல முறை தவறான PIN கொடுத்தால் டோக்கன் பூட்டப்படும்).');
  await look('light-view-wrong-pin-ta');
  await submit('#frame-language button[value=en]', /\/invoices\/\d+$/);

  // The right PIN: the signed copy downloads.
  await sign.locator('.sign-pin').fill(token.pin);
  const [download] = await Promise.all([page.waitForEvent('download'), sign.locator('.sign-button').click()]);
  assert.match(download.suggestedFilename(), /-signed\.pdf$/);
  const signed = fs.readFileSync(await download.path());
  assert.ok(signed.includes('/ByteRange') && signed.includes('/adbe.pkcs7.detached'), 'the PDF carries a signature');
  await page.waitForFunction(() => /signed\.pdf/.test(document.querySelector('[data-sign-pdf] .sign-note').textContent));
  await look('light-view-signed');

  assert.ok(measured() > 60, `only ${measured()} texts were measured`);
  assert.deepStrictEqual(problems, []);
  console.log(`e2e: the digital signature section read in light and dark, English, Tamil and Hindi at 900x600 (${measured()} texts); all at 4.5:1 or more; no sideways scroll`);
});
