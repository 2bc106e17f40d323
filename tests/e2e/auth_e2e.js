// Browser test of the account pages: starts the veldora-cloud stand-in and
// `veldora --headless` with fresh temporary folders, then drives the system's
// Chromium through registration (reading the code from the stand-in's
// outbox), sign-in with an e-mailed code and sign-out.
//
//   node auth_e2e.js <build folder>
'use strict';

const assert = require('assert');
const { PASSWORD, lastCode, flashes, run } = require('./helpers');

run('veldora-e2e-', async ({ browser, page, base, outbox }) => {
  // Registration: the form, then the code from the outbox.
  await page.goto(`${base}/register`);
  await page.fill('#name', 'Asha Rao');
  await page.fill('#username', 'asha.rao');
  await page.fill('#email', 'asha@example.com');
  await page.fill('#password', PASSWORD);
  await page.fill('#password2', PASSWORD);
  await Promise.all([page.waitForURL(/\/register\/verify$/), page.click('#register-form button[type=submit]')]);
  assert.deepStrictEqual(await flashes(page), ['A verification code was sent to a***@example.com.']);
  await page.fill('#code', lastCode(outbox, 'asha@example.com'));
  await Promise.all([page.waitForURL(/\/login$/), page.click('#register-otp-form button[type=submit]')]);
  assert.deepStrictEqual(await flashes(page), ['E-mail verified and account created. A welcome email is on its way.']);

  // Sign-in: password, then the e-mailed code with "remember this computer".
  await page.fill('#username', 'asha.rao');
  await page.fill('#password', PASSWORD);
  await Promise.all([page.waitForURL(/\/login\/verify$/), page.click('#login-form button[type=submit]')]);
  assert.deepStrictEqual(await flashes(page), ['A login code was sent to a***@example.com.']);
  await page.fill('#code', lastCode(outbox, 'asha@example.com'));
  await page.check('#trust');
  await Promise.all([page.waitForURL((u) => !/\/login/.test(u.pathname)), page.click('#login-otp-form button[type=submit]')]);
  const cookies = await browser.cookies();
  assert.ok(cookies.some((c) => c.name === 'zuv_dev' && c.httpOnly), 'the trusted-computer cookie is set');

  // Signed in: the security page opens; signing out leads to the sign-in page.
  await page.goto(`${base}/settings/security`);
  assert.match(await page.textContent('h1'), /Security/);
  assert.match(await page.textContent('.devices'), /this computer/);
  await Promise.all([page.waitForURL(/\/login$/), page.click('#logout-form button[type=submit]')]);
  await page.goto(`${base}/settings/security`);
  assert.match(new URL(page.url()).pathname, /^\/login/);

  // A trusted computer signs in again without a code.
  await page.fill('#username', 'asha@example.com');
  await page.fill('#password', PASSWORD);
  await Promise.all([page.waitForURL((u) => !/\/login/.test(u.pathname)), page.click('#login-form button[type=submit]')]);
  console.log('e2e: registration, code sign-in, trusted sign-in and sign-out passed');
});
