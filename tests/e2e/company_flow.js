// Browser test of the company pages, after the account steps of auth_e2e.js:
// starts the veldora-cloud stand-in and `veldora --headless` with fresh
// temporary folders, registers and signs in with e-mailed codes, then creates
// a company, leaves it, opens it again from the list and changes a setting.
//
//   node company_flow.js <build folder>
'use strict';

const assert = require('assert');
const { flashes, leaveSetup, run, signUpAndIn } = require('./helpers');

run('veldora-e2e-company-', async ({ page, base, outbox }) => {
  await signUpAndIn(page, base, outbox);

  // Signed in: the company list, empty at first.
  await page.goto(`${base}/companies`);
  assert.match(await page.textContent('h1'), /Select Company/);

  // Create a company: it opens at once.
  await page.fill('#create-company input[name=company_name]', 'Asha Exports');
  await Promise.all([page.waitForURL(/\/setup$/), page.click('#create-company button[type=submit]')]);
  assert.deepStrictEqual(await flashes(page),
    ["Company created. Let's set it up step by step (you can skip any step)."]);
  await leaveSetup(page, base);
  assert.match(await page.textContent('h1'), /Asha Exports/);

  // Change Company, then open it again from the list.
  await Promise.all([page.waitForURL(/\/companies$/), page.click('.change-company button[type=submit]')]);
  assert.match(await page.textContent('.company-card .last-opened'), /Not opened yet/);
  await Promise.all([page.waitForURL(/\/menu$/), page.click('.company-card .open-company button[type=submit]')]);
  await page.goto(`${base}/companies`);
  assert.match(await page.textContent('.company-card .last-opened'), /Last opened today, \d\d:\d\d/);
  await Promise.all([page.waitForURL(/\/menu$/), page.click('.company-card .open-company button[type=submit]')]);

  // Change a setting and see it kept.
  await page.goto(`${base}/settings`);
  await page.fill('#settings-form input[name=slogan]', 'Spices from the Malabar coast');
  await page.fill('#settings-form input[name=next_export_no]', '42');
  await Promise.all([page.waitForURL(/\/settings\?section=/), page.click('#settings-form button[type=submit]')]);
  assert.deepStrictEqual(await flashes(page), ['Settings saved.']);
  assert.strictEqual(await page.inputValue('#settings-form input[name=slogan]'), 'Spices from the Malabar coast');
  assert.strictEqual(await page.inputValue('#settings-form input[name=next_export_no]'), '42');
  console.log('e2e: company create, open from the list and a settings change passed');
});
