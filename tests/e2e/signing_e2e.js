// Browser test of the digital signature section of the settings page at
// 900 x 600: a test certificate made with its button, a .pfx file (made with
// the openssl program) chosen with its password and automatic signing turned
// on, a refused upload, and the section read in light and dark mode and in
// Tamil and Hindi (contrast 4.5:1, nothing scrolls sideways). The password
// never comes back in the page.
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
    beforeLook: () => page.locator('#digital-signature').scrollIntoViewIfNeeded(),
    shoot: (file) => page.locator('#digital-signature').screenshot({ path: file }),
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

  assert.ok(measured() > 60, `only ${measured()} texts were measured`);
  assert.deepStrictEqual(problems, []);
  console.log(`e2e: the digital signature section read in light and dark, English, Tamil and Hindi at 900x600 (${measured()} texts); all at 4.5:1 or more; no sideways scroll`);
});
