// Browser test of setting up, at the 900 x 600 window: a company made on the
// company list opens the five set-up steps (and its dashboard leads back to
// them), a refused step says why, Back keeps what was saved, the last step
// opens the first export invoice, which takes the chosen prefix; then the
// second backup folder on the settings page (a system folder refused) and
// the demo company with its yellow bar. Every step and page is read in light
// and dark mode.
// With VELDORA_SHOTS=<folder> a screenshot of every page is kept there.
//
//   node setup_e2e.js <build folder>
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { flashes, openCompany, run, skipTour } = require('./helpers');

run('veldora-e2e-setup-', async ({ page, base, outbox }) => {
  const { submit, look, problems, measured } = await openCompany(page, base, outbox, { shots: 'setup' });
  await skipTour(page);
  const address = () => { const u = new URL(page.url()); return u.pathname + u.search; };
  // The frame's light/dark button brings the same address back.
  async function switchMode(want) {
    const before = await page.evaluate(() => performance.timeOrigin);
    await page.click('#frame-mode button');
    await page.waitForFunction((b) => performance.timeOrigin !== b && document.readyState === 'complete', before);
    assert.strictEqual(await page.evaluate(() => document.documentElement.classList.contains('dark')), want === 'dark');
  }
  const next = (to) => submit('#setup-form button[name=action][value=next]', to);

  // A new company: its set-up steps open at once, and its dashboard and Main Menu lead there.
  await page.goto(`${base}/companies`);
  await page.fill('#create-company input[name=company_name]', 'Kaveri Knits');
  await submit('#create-company button[type=submit]', /\/setup$/);
  assert.deepStrictEqual(await flashes(page), ["Company created. Let's set it up step by step (you can skip any step)."]);
  for (const p of ['/dashboard', '/menu']) {
    await page.goto(`${base}${p}`);
    assert.strictEqual(address(), '/setup', p);
  }
  assert.strictEqual(await page.inputValue('#setup-form input[name=company_name]'), 'Kaveri Knits');
  assert.strictEqual(await page.evaluate(() => document.activeElement.name), 'company_name');
  await look('step1-light');

  // Step 1: a blank name is refused and nothing moves on.
  await page.fill('#setup-form input[name=company_name]', '   ');
  await next(/\/setup\?step=1$/);
  assert.deepStrictEqual(await flashes(page), ['Enter your company name (up to 120 characters).']);
  await look('step1-refused-light');
  await page.fill('#setup-form input[name=company_name]', 'Kaveri Knits Private Limited');
  await page.fill('#setup-form input[name=owner_name]', 'Kavya Raman');
  await page.fill('#setup-form input[name=phone]', '98400 12345');
  await page.fill('#setup-form input[name=email]', 'kavya@kaveri.example');
  await next(/\/setup\?step=2$/);

  // Step 2: a wrong GSTIN is refused; one typed in small letters is kept in capitals with its state.
  await look('step2-light');
  await page.fill('#setup-form input[name=gst]', '33ABCDE1234F1Y5');
  await next(/\/setup\?step=2$/);
  assert.match((await flashes(page)).join(' '), /^That GSTIN does not look right\./);
  await look('step2-refused-light');
  await page.fill('#setup-form input[name=gst]', '33abcde1234f1z5');
  await page.fill('#setup-form textarea[name=address]', '4 Mill Road, Tiruppur');
  await page.fill('#setup-form input[name=location]', 'Tiruppur');
  await next(/\/setup\?step=3$/);
  // Back shows what step 2 kept.
  await submit('#setup-form button[name=action][value=back]', /\/setup\?step=2$/);
  assert.strictEqual(await page.inputValue('#setup-form input[name=gst]'), '33ABCDE1234F1Z5');
  assert.strictEqual(await page.inputValue('#setup-form select[name=gst_state]'), 'Tamil Nadu');
  await next(/\/setup\?step=3$/);

  // Step 3: the bank.
  await look('step3-light');
  await page.fill('#setup-form input[name=bank_name]', 'State Bank of India');
  await page.fill('#setup-form input[name=bank_account_no]', '000123456789');
  await page.fill('#setup-form input[name=bank_ifsc_swift]', 'SBIN0000001');
  await next(/\/setup\?step=4$/);

  // Step 4: the prefix; the page shows the first number it gives. A prefix
  // it cannot take is refused with the program's own sentence, as it is typed.
  assert.match(await page.textContent('.setup-preview'), /^1\/\d\d-\d\d$/);
  await look('step4-light');
  const prefix = page.locator('#setup-form input[name=prefix]');
  await prefix.fill('INV/A');
  await page.click('#setup-form button[name=action][value=next]');
  assert.strictEqual(await prefix.evaluate((f) => f.validationMessage),
    'The prefix may use only letters, numbers, - and _ (up to 20 characters).');
  assert.strictEqual(address(), '/setup?step=4');
  await page.fill('#setup-form input[name=prefix]', 'KK');
  await next(/\/setup\?step=5$/);

  // Step 5 in dark mode, then every step again in dark mode.
  await switchMode('dark');
  await look('step5-dark');
  for (let s = 1; s <= 4; s++) {
    await page.goto(`${base}/setup?step=${s}`);
    await look(`step${s}-dark`);
  }
  await page.goto(`${base}/setup?step=4`);
  assert.match(await page.textContent('.setup-preview'), /^KK\/1\/\d\d-\d\d$/);
  // The refusal in Tamil and Hindi.
  for (const [lang, sentence] of [['ta', 'முன்னொட்டில் எழுத்துகள், எண்கள், - மற்றும் _ மட்டுமே இருக்கலாம் (20 எழுத்துகள் வரை).'],
    ['hi', 'उपसर्ग में केवल अक्षर, अंक, - और _ हो सकते हैं (20 अक्षरों तक)।'], ['en', null]]) {
    await submit(`#frame-language button[value=${lang}]`, /\/setup\?step=4$/);
    if (!sentence) break;
    await prefix.fill('KK A');
    await page.click('#setup-form button[name=action][value=next]');
    assert.strictEqual(await prefix.evaluate((f) => f.validationMessage), sentence, lang);
    assert.strictEqual(address(), '/setup?step=4');
    await look(`step4-refused-${lang}-dark`);
  }
  await switchMode('light');
  await page.goto(`${base}/setup?step=5`);
  assert.strictEqual(await page.isChecked('#setup-form input[name=create][value=export]'), true);
  await look('step5-light');

  // Finish: the first export invoice, numbered with the prefix.
  await submit('#setup-form button[name=action][value=next]', /\/invoices\/new\?type=export$/);
  await page.fill('#invoice-form input[name=exchange_rate]', '83');
  await page.fill('#f-bill_to_name', 'Harbor Imports LLC');
  const row = page.locator('#goods-grid tr.goods-row').nth(0);
  await row.locator('input[name=item_desc]').fill('Cotton T-shirts');
  await row.locator('input[name=item_qty]').fill('100');
  await row.locator('input[name=item_price]').fill('4.50');
  await row.locator('input[name=item_hsn]').fill('6109');
  await row.locator('input[name=item_unit]').fill('pcs');
  await submit('#invoice-form button[type=submit]', /\/invoices\/\d+$/);
  assert.ok((await flashes(page)).includes('Invoice saved.'), (await flashes(page)).join(' | '));
  assert.match(await page.textContent('h1'), /KK\/1\/\d\d-\d\d/);
  // Set-up done: the dashboard opens as it is.
  await page.goto(`${base}/dashboard`);
  assert.strictEqual(address(), '/dashboard');
  // The guide stays reachable from the Settings section.
  await page.goto(`${base}/section/settings`);
  await submit('a[href="/setup"]', /\/setup$/);

  // Leaving a new company's steps says where to find them again, and they are there.
  for (const [lang, said] of [['en', 'Setup skipped. You can open it again from Settings: the Setup guide tile.'],
    ['ta', 'அமைப்பு தவிர்க்கப்பட்டது. அமைப்புகளில் உள்ள அமைப்பு வழிகாட்டி கட்டத்திலிருந்து மீண்டும் திறக்கலாம்.'],
    ['hi', 'सेटअप छोड़ा गया। आप इसे सेटिंग्स में सेटअप गाइड टाइल से फिर खोल सकते हैं।']]) {
    await page.goto(`${base}/companies`);
    if (lang !== 'en') await submit(`#frame-language button[value=${lang}]`, /\/companies$/);
    await page.fill('#create-company input[name=company_name]', `Kaveri Looms ${lang}`);
    await submit('#create-company button[type=submit]', /\/setup$/);
    await submit('#setup-form .setup-quit', /\/dashboard$/);
    assert.deepStrictEqual(await flashes(page), [said], lang);
    await look(`skipped-${lang}`);
    await page.goto(`${base}/section/settings`);
    await submit('a[href="/setup"]', /\/setup$/);
  }
  await submit('#frame-language button[value=en]', /\/setup$/);

  // The second backup folder: a relative path is refused, a full one is kept and backed up to.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'veldora-e2e-pen-'));
  try {
    await page.goto(`${base}/settings?section=backup`);
    await look('backup-light');
    await page.fill('.backup-folder-form input[name=folder]', 'Backups');
    await submit('.backup-folder-form button[type=submit]', /\/settings\?section=backup$/);
    assert.deepStrictEqual(await flashes(page), ['Type the full path of a folder, for example D:\\ZUV Backups.']);
    await look('backup-refused-light');
    // A folder of the operating system is refused, by where it really leads.
    await page.fill('.backup-folder-form input[name=folder]', '/etc/cron.d/../cron.d');
    await submit('.backup-folder-form button[type=submit]', /\/settings\?section=backup$/);
    assert.deepStrictEqual(await flashes(page), ['Backups cannot be kept in /etc/cron.d: it is a folder of the ' +
      'operating system. Choose a folder in your home folder or on a pen drive.']);
    await look('backup-system-refused-light');
    await page.fill('.backup-folder-form input[name=folder]', `"${folder}"`);
    await submit('.backup-folder-form button[type=submit]', /\/settings\?section=backup$/);
    assert.match((await flashes(page)).join(' '), /^Backup folder saved\. /);
    assert.strictEqual(await page.textContent('.backup-folder-now'), fs.realpathSync(folder));
    assert.ok(fs.readdirSync(folder).some((f) => f.startsWith('ZUV-Backup-')), 'a backup is in the chosen folder');
    await submit('.backup-now-form button[type=submit]', /\/settings\?section=backup$/);
    assert.strictEqual((await flashes(page)).length, 1);
    await switchMode('dark');
    await look('backup-dark');
    await switchMode('light');
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }

  // The demo company: tried from the company list, shown with its yellow bar, deleted whole.
  await page.goto(`${base}/companies`);
  await look('companies-light');
  await submit('.demo-create button[type=submit]', /\/dashboard$/);
  assert.match((await flashes(page)).join(' '), /^The demo company is ready\./);
  assert.ok(await page.isVisible('#demo-bar'));
  await page.goto(`${base}/invoices`);
  const list = await page.textContent('main');
  assert.match(list, /DEMO\/001/);
  assert.match(list, /DEMO\/002/);
  await page.goto(`${base}/dashboard`);
  await look('demo-light');
  await switchMode('dark');
  await look('demo-dark');
  await switchMode('light');
  await submit('#demo-bar button[type=submit]', /\/companies$/);
  assert.deepStrictEqual(await flashes(page), ['The demo company was deleted.']);
  assert.strictEqual(await page.locator('.company-card', { hasText: 'Demo Company (practice)' }).count(), 0);

  assert.ok(measured() > 100, `only ${measured()} texts were measured`);
  assert.deepStrictEqual(problems, []);
});
