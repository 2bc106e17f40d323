// Browser test of the keyboard at the 900 x 600 window: the voucher keys open
// their forms, Alt+C makes a customer from the main menu and a ledger from
// inside a voucher form without leaving it, Ctrl+F finds the customer by
// typing, Esc goes one step up, a changed key works at once, and the
// Shortcuts page and the search dialog read well in light and dark mode and
// in Tamil and Hindi; the home's tiles open with the person's own keys.
//
//   node keys_e2e.js <build folder>
'use strict';

const assert = require('assert');
const { openCompany, run, skipTour, untranslated } = require('./helpers');

run('veldora-e2e-keys-', async ({ page, base, outbox }) => {
  const { look, problems, measured } = await openCompany(page, base, outbox);
  await skipTour(page);
  const path = () => new URL(page.url()).pathname + new URL(page.url()).search;
  // Clicks a frame button that brings the same address back, and waits for the new page.
  async function samePage(selector) {
    const before = await page.evaluate(() => performance.timeOrigin);
    await page.click(selector);
    await page.waitForFunction((b) => performance.timeOrigin !== b && document.readyState === 'complete' && window.VELDORA, before);
  }

  // The voucher keys, from a list page and from inside a form.
  await page.goto(`${base}/customers`);
  await Promise.all([page.waitForURL(/\/accounting\/vouchers\/new\?type=journal$/), page.keyboard.press('F7')]);
  await Promise.all([page.waitForURL(/\/accounting\/payment\/new\?type=payment$/), page.keyboard.press('F5')]);
  await Promise.all([page.waitForURL(/\/accounting\/payment\/new\?type=receipt$/), page.keyboard.press('F6')]);
  await Promise.all([page.waitForURL(/\/accounting\/vouchers\/new\?type=contra$/), page.keyboard.press('F4')]);
  await Promise.all([page.waitForURL(/\/accounting\/vouchers\/new\?type=sales$/), page.keyboard.press('F8')]);
  await Promise.all([page.waitForURL(/\/accounting\/vouchers\/new\?type=purchase$/), page.keyboard.press('F9')]);
  await Promise.all([page.waitForURL(/\/notes\/new\?type=credit$/), page.keyboard.press('Control+F8')]);
  await Promise.all([page.waitForURL(/\/notes\/new\?type=debit$/), page.keyboard.press('Control+F9')]);
  await Promise.all([page.waitForURL(/\/challans\/new$/), page.keyboard.press('Alt+F10')]);
  await Promise.all([page.waitForURL(/\/shortcuts$/), page.keyboard.press('Control+H')]);

  // Alt+C on the main menu: a customer, without leaving the page.
  await page.goto(`${base}/menu`);
  await page.keyboard.press('Alt+C');
  const dialog = page.locator('dialog.keys-dialog[open]');
  await dialog.waitFor();
  await dialog.locator('select[name=kind]').selectOption('customer');
  await dialog.locator('input[name=name]').fill('Kumar Textiles');
  await dialog.locator('input[name=phone]').fill('98400 12345');
  await dialog.locator('button[type=submit]').click();
  await page.waitForFunction(() => !document.querySelector('dialog.keys-dialog'));
  assert.match(await page.textContent('#keys-announce'), /Customer "Kumar Textiles" added\./);
  assert.strictEqual(path(), '/menu');

  // Alt+C in a voucher line's ledger: a new ledger, chosen in that line; the form stays as typed.
  await page.goto(`${base}/accounting/vouchers/new?type=journal`);
  await page.fill('#voucher-form input[name=debit] >> nth=0', '750');
  const firstLedger = page.locator('#voucher-form select[name=ledger_id] >> nth=0');
  await firstLedger.focus();
  await page.keyboard.press('Alt+C');
  await dialog.waitFor();
  assert.strictEqual(await dialog.locator('select[name=kind]').inputValue(), 'ledger');
  await dialog.locator('input[name=name]').fill('Freight Inward');
  await dialog.locator('select[name=group_id]').selectOption({ label: 'Indirect Expenses' });
  await look('quick-create-light');
  await dialog.locator('button[type=submit]').click();
  await page.waitForFunction(() => !document.querySelector('dialog.keys-dialog'));
  assert.strictEqual(path(), '/accounting/vouchers/new?type=journal');
  assert.strictEqual(await firstLedger.evaluate((s) => s.options[s.selectedIndex].textContent), 'Freight Inward');
  assert.strictEqual(await page.inputValue('#voucher-form input[name=debit] >> nth=0'), '750');
  // Ctrl+C in the next line's ledger field opens the same dialog for a ledger.
  await page.locator('#voucher-form select[name=ledger_id] >> nth=1').focus();
  await page.keyboard.press('Control+C');
  await dialog.waitFor();
  assert.strictEqual(await dialog.locator('select[name=kind]').inputValue(), 'ledger');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('dialog.keys-dialog'));
  // Esc with typed lines asks first; saying no stays on the form.
  const asked = new Promise((resolve) => page.once('dialog', (d) => d.dismiss().then(() => resolve(d.type()))));
  await page.locator('#voucher-form textarea[name=narration]').click();
  await page.keyboard.press('Escape');
  assert.strictEqual(await asked, 'confirm');
  assert.strictEqual(path(), '/accounting/vouchers/new?type=journal');

  // Ctrl+F: the customer found by typing, opened with Enter.
  await page.keyboard.press('Control+F');
  await dialog.waitFor();
  await page.keyboard.type('kumar tex');
  await page.waitForFunction(() => /^Kumar Textiles/.test(document.querySelector('#keys-search-results li')?.textContent));
  await look('search-light');
  assert.match(await page.textContent('#keys-search-results li:first-child'), /Kumar Textiles\s*Customer/);
  await Promise.all([page.waitForURL(/\/customers\/\d+\/ledger$/), page.keyboard.press('Enter')]);
  // A page found by its name in another case.
  await page.keyboard.press('Control+F');
  await page.keyboard.type('TRIAL');
  await page.waitForFunction(() => {
    const items = document.querySelectorAll('#keys-search-results li');
    return items.length === 1 && /Trial Balance/.test(items[0].textContent);
  });
  await page.keyboard.press('ArrowDown');
  await Promise.all([page.waitForURL(/\/accounting\/report\/trial_balance/), page.keyboard.press('Enter')]);

  // Esc from a form: one step up, with nothing typed no question.
  await page.goto(`${base}/challans/new`);
  await page.locator('main').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Escape');
  await page.waitForURL((u) => u.pathname !== '/challans/new');

  // The Shortcuts page: journal moved to Ctrl+J, which then works; a refused key says why.
  await page.goto(`${base}/shortcuts`);
  await look('shortcuts-light');
  const journal = page.locator('#combo-journal');
  await journal.fill('');
  await journal.press('Control+J');
  assert.strictEqual(await journal.inputValue(), 'Ctrl+J');
  await Promise.all([page.waitForEvent('load'), journal.press('Enter')]);
  assert.strictEqual(await page.inputValue('#combo-journal'), 'Ctrl+J');
  assert.strictEqual(await page.locator('[data-reset=journal]').count(), 1);
  const search = page.locator('#combo-search');
  await search.fill('Ctrl+V');
  await search.press('Enter');
  await page.waitForFunction(() => /cannot be used: it pastes text/.test(document.getElementById('keys-status').textContent));
  await look('shortcuts-refused-light');
  await page.goto(`${base}/customers`);
  await Promise.all([page.waitForURL(/\/accounting\/vouchers\/new\?type=journal$/), page.keyboard.press('Control+J')]);

  // The home's tiles open with the person's own keys: Sales moved to Z, S
  // then given to Settings, the dashboard to F3 (shown beside its label).
  for (const [action, combo] of [['menu_sales', 'Z'], ['menu_settings', 'S'], ['menu_dashboard', 'F3']]) {
    await page.goto(`${base}/shortcuts`);
    const box = page.locator(`#combo-${action}`);
    await box.fill(combo);
    await Promise.all([page.waitForEvent('load'), box.press('Enter')]);
    assert.strictEqual(await page.inputValue(`#combo-${action}`), combo);
  }
  await page.goto(`${base}/menu`);
  assert.strictEqual(await page.getAttribute('[data-menu-action=menu_sales]', 'data-key'), 'Z');
  assert.strictEqual(await page.textContent('[data-menu-action=menu_sales] u.kl'), 'Z');
  assert.strictEqual(await page.getAttribute('[data-menu-action=menu_settings]', 'data-key'), 'S');
  assert.strictEqual(await page.textContent('[data-menu-action=menu_dashboard] kbd'), 'F3');
  await look('home-own-keys-light');
  await Promise.all([page.waitForURL(/\/section\/sales$/), page.keyboard.press('z')]);
  await page.goto(`${base}/menu`);
  await Promise.all([page.waitForURL(/\/section\/settings$/), page.keyboard.press('s')]);
  await page.goto(`${base}/menu`);
  await Promise.all([page.waitForURL(/\/dashboard$/), page.keyboard.press('F3')]);

  // Dark mode: the page and the dialogs.
  await page.goto(`${base}/shortcuts`);
  await samePage('#frame-mode button');
  assert.strictEqual(await page.getAttribute('html', 'class'), 'dark');
  await look('shortcuts-dark');
  await page.keyboard.press('Control+F');
  await dialog.waitFor();
  await page.keyboard.type('kumar');
  await page.waitForFunction(() => /Kumar/.test(document.getElementById('keys-search-results').textContent));
  await look('search-dark');
  await page.keyboard.press('Escape');
  await page.goto(`${base}/accounting/vouchers/new?type=journal`);
  await page.locator('#voucher-form select[name=ledger_id] >> nth=0').focus();
  await page.keyboard.press('Alt+C');
  await dialog.waitFor();
  await dialog.locator('input[name=name]').fill('Salary');
  await dialog.locator('input[name=opening]').fill('-5');
  await dialog.locator('button[type=submit]').click();
  await page.waitForFunction(() => (document.querySelector('dialog .keys-error')?.textContent || '').length > 0);
  assert.strictEqual(await dialog.locator('.keys-error').textContent(),
    'Type the opening balance without a minus sign and choose Dr or Cr.');
  await look('quick-create-refused-dark');
  await page.keyboard.press('Escape');
  await page.goto(`${base}/menu`);
  await look('home-own-keys-dark');
  await samePage('#frame-mode button');

  // Tamil and Hindi: the page reads in the language; keys and product names stay as they are.
  const keep = ['Ctrl', 'Alt', 'Shift', 'Esc', 'Enter', 'Delete', 'Insert', 'Tab', 'Space', 'Windows', 'Excel', 'Task',
    'Manager', 'Start', 'AltGr', 'Dr', 'Cr', 'English'];
  for (const [code, heading] of [['ta', 'விசைப்பலகை குறுக்குவழிகள்'], ['hi', 'कीबोर्ड शॉर्टकट']]) {
    await page.goto(`${base}/shortcuts`);
    await samePage(`#frame-language button[value=${code}]`);
    assert.strictEqual((await page.textContent('h1')).trim(), heading);
    const english = await page.evaluate(untranslated, [keep, ['Ctrl+J', 'Asha Exports']]);
    assert.deepStrictEqual(english, [], `${code}: ${JSON.stringify(english)}`);
    await look(`shortcuts-${code}`);
    await page.goto(`${base}/menu`);
    assert.strictEqual(await page.getAttribute('[data-menu-action=menu_sales]', 'data-key'), 'Z');
    await look(`home-own-keys-${code}`);
    await page.goto(`${base}/shortcuts`);
    await page.keyboard.press('Control+F');
    await dialog.waitFor();
    await page.keyboard.type('kumar');
    await page.waitForFunction(() => /Kumar/.test(document.getElementById('keys-search-results').textContent));
    const dialogEnglish = await page.evaluate(untranslated, [keep, ['Kumar Textiles', 'Asha Exports']]);
    assert.deepStrictEqual(dialogEnglish, [], `${code} search: ${JSON.stringify(dialogEnglish)}`);
    await page.keyboard.press('Escape');
  }

  assert.ok(measured() > 200, `only ${measured()} texts were measured`);
  assert.deepStrictEqual(problems, []);
});
