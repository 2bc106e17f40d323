// Browser test of the Appearance page at the 900 x 600 window: a theme
// button fills the ten colours, a pale text colour shows its contrast warning
// at once and again after saving, the saved colours are on every page (the
// Dark theme turns the frame dark), a new person's pages wear the Blue and
// White colours and the header's dark mode the Dark theme, a saved appearance
// puts a way to this page in the header beside a light and dark button that
// still works (it changes the saved colours, and keeps the rest), the reset
// saves the defaults, the dashboard leaves out the widgets unticked, a
// look-and-feel choice is kept the moment it is made, and the page and the
// dashboard read well in light and dark and in Tamil and Hindi.
//
//   node appearance_e2e.js <build folder>
'use strict';

const assert = require('assert');
const { openCompany, run, skipTour, untranslated } = require('./helpers');

// The notices of the page frame (the page's own warnings are not among them).
const flashes = (page) => page.$$eval('.flashes .flash', (els) => els.map((e) => e.textContent.trim()));

run('veldora-e2e-appearance-', async ({ page, base, outbox }) => {
  const { look, problems, measured } = await openCompany(page, base, outbox);
  await skipTour(page);

  // A new person, nothing saved: every page in the Blue and White colours.
  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  for (const address of ['/menu', '/customers', '/settings/appearance']) {
    await page.goto(`${base}${address}`);
    assert.strictEqual(await background(), 'rgb(244, 247, 255)', address);
  }

  // Reached from the menu's Settings section.
  await page.goto(`${base}/section/settings`);
  await Promise.all([page.waitForURL(/\/settings\/appearance$/), page.click('a[href="/settings/appearance"]')]);
  assert.strictEqual((await page.textContent('h1')).trim(), 'Appearance');
  await look('appearance-light');
  // The header's dark mode, with nothing saved yet: the page offers the Dark
  // theme, and every page wears its colours.
  await Promise.all([page.waitForEvent('load'), page.click('#frame-mode button')]);
  assert.strictEqual(await page.getAttribute('html', 'class'), 'dark');
  assert.strictEqual(await page.getAttribute('.ap-theme-choice[data-theme=dark]', 'aria-pressed'), 'true');
  await look('appearance-header-dark');
  for (const address of ['/menu', '/dashboard', '/customers', '/settings/appearance']) {
    await page.goto(`${base}${address}`);
    assert.strictEqual(await background(), 'rgb(18, 21, 28)', address);
    await look(`dark-theme-unsaved${address.replace(/\//g, '-')}`);
  }
  await Promise.all([page.waitForEvent('load'), page.click('#frame-mode button')]);
  await page.click('.ap-theme-choice[data-theme=blue_white]');

  // A theme fills the colours; a pale text colour warns before saving.
  await page.click('.ap-theme-choice[data-theme=navy]');
  assert.strictEqual(await page.inputValue('#color_bg'), '#EEF1F8');
  assert.strictEqual(await page.inputValue('#ap-theme'), 'navy');
  assert.strictEqual(await page.locator('#ap-problems p').count(), 0);
  await page.fill('#color_text', '#888888');
  await page.waitForFunction(() => document.querySelectorAll('#ap-problems p').length === 4);
  assert.match(await page.textContent('#ap-problems p >> nth=0'),
    /^Normal text on the app background are too close in colour \(contrast 3\.1:1; at least 4\.5:1 reads well\)\.$/);
  assert.strictEqual(await page.inputValue('#ap-theme'), 'custom');
  await Promise.all([page.waitForURL(/\/settings\/appearance$/), page.click('#ap-form button[type=submit]')]);
  const saved = await flashes(page);
  assert.strictEqual(saved[0], 'Appearance saved. It is used on every screen.');
  assert.strictEqual(saved.length, 5, JSON.stringify(saved));
  assert.strictEqual(await page.inputValue('#color_text'), '#888888');
  // Saved: the colours decide light or dark; the header's button changes
  // them, and the header leads to this page too.
  await page.goto(`${base}/customers`);
  assert.strictEqual(await page.getAttribute('#frame-mode', 'action'), '/settings/appearance/mode');
  assert.strictEqual(await page.locator('#frame-mode button[value=dark]').count(), 1);
  await Promise.all([page.waitForURL(/\/settings\/appearance$/), page.click('#frame-appearance')]);

  // The Dark theme with its own colours: every page turns dark.
  await page.click('.ap-theme-choice[data-theme=dark]');
  await page.waitForFunction(() => document.querySelectorAll('#ap-problems p').length === 0);
  await Promise.all([page.waitForURL(/\/settings\/appearance$/), page.click('#ap-form button[type=submit]')]);
  assert.strictEqual(await page.getAttribute('html', 'class'), 'dark');
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.strictEqual(bg, 'rgb(18, 21, 28)');
  await look('appearance-dark');
  for (const [name, address] of [['menu', '/menu'], ['customers', '/customers'], ['invoices', '/invoices']]) {
    await page.goto(`${base}${address}`);
    assert.strictEqual(await page.getAttribute('html', 'class'), 'dark', address);
    await look(`${name}-dark-theme`);
  }

  // A look-and-feel choice is kept the moment it is made.
  await page.goto(`${base}/settings/appearance`);
  await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/settings/ui') && r.request().method() === 'POST'),
    page.selectOption('#zuv-accent', 'emerald'),
  ]);
  await page.waitForFunction(() => document.getElementById('ap-look-status').textContent.length > 0);
  assert.strictEqual(await page.getAttribute('html', 'data-accent'), 'emerald');
  await page.reload();
  assert.strictEqual(await page.inputValue('#zuv-accent'), 'emerald');
  assert.strictEqual(await page.getAttribute('html', 'data-accent'), 'emerald');

  // The dashboard without the widgets unticked: no live rates, no latest entries.
  await page.uncheck('input[data-widget=rates]');
  await page.uncheck('input[data-widget=recent]');
  await Promise.all([page.waitForURL(/\/settings\/appearance$/), page.click('#ap-form button[type=submit]')]);
  assert.strictEqual(await page.isChecked('input[data-widget=rates]'), false);
  await page.goto(`${base}/dashboard`);
  assert.strictEqual(await page.locator('#dash-rates').count(), 0);
  assert.strictEqual(await page.locator('[data-widget=recent]').count(), 0);
  assert.strictEqual(await page.locator('[data-widget=stat_sales]').count(), 2);
  await look('dashboard-two-hidden-dark');
  // The header's light mode over the saved Dark theme: the Blue and White
  // colours, the widgets still left out; and back to dark.
  await Promise.all([page.waitForEvent('load'), page.click('#frame-mode button[value=light]')]);
  assert.strictEqual(await background(), 'rgb(244, 247, 255)');
  assert.notStrictEqual(await page.getAttribute('html', 'class'), 'dark');
  assert.match((await flashes(page))[0], /^Light mode: the Blue and White colours are used\./);
  assert.strictEqual(await page.locator('#dash-rates').count(), 0);
  await look('dashboard-two-hidden-light');
  await Promise.all([page.waitForEvent('load'), page.click('#frame-mode button[value=dark]')]);
  assert.strictEqual(await background(), 'rgb(18, 21, 28)');
  assert.strictEqual(await page.getAttribute('html', 'class'), 'dark');
  assert.strictEqual(await page.locator('#dash-rates').count(), 0);

  // Back to the light Blue and White: the reset (the company's owner may).
  await page.goto(`${base}/settings/appearance`);
  await Promise.all([page.waitForURL(/\/settings\/appearance$/), page.click('.ap-reset button')]);
  assert.notStrictEqual(await page.getAttribute('html', 'class'), 'dark');
  assert.match((await flashes(page))[0], /^Appearance reset to the default/);
  await look('appearance-reset-light');
  // The defaults saved: the header's light and dark button works on them.
  assert.strictEqual(await background(), 'rgb(244, 247, 255)');
  assert.strictEqual(await page.locator('#frame-appearance').count(), 1);
  await Promise.all([page.waitForEvent('load'), page.click('#frame-mode button[value=dark]')]);
  assert.strictEqual(await background(), 'rgb(18, 21, 28)');
  await page.goto(`${base}/dashboard`);
  assert.strictEqual(await page.locator('#dash-rates').count(), 1);
  await look('dashboard-dark');
  await Promise.all([page.waitForEvent('load'), page.click('#frame-mode button[value=light]')]);
  await look('dashboard-light');

  // Tamil and Hindi.
  const keep = ['Segoe', 'UI', 'Roboto', 'Open', 'Sans', 'Poppins', 'Noto', 'Tamil', 'Tally', 'Classic', 'PDF', 'PDFs', 'English'];
  for (const [code, heading] of [['ta', 'உங்கள் சொந்த நிறங்கள்'], ['hi', 'आपके अपने रंग']]) {
    await page.goto(`${base}/settings/appearance`);
    await Promise.all([page.waitForEvent('load'), page.click(`#frame-language button[value=${code}]`)]);
    assert.strictEqual((await page.textContent('fieldset >> nth=1 >> legend')).trim(), heading);
    await page.fill('#color_heading', '#CCCCCC');
    await page.waitForFunction(() => document.querySelectorAll('#ap-problems p').length === 2);
    const english = await page.evaluate(untranslated, [keep, ['Asha Exports', '#CCCCCC']]);
    assert.deepStrictEqual(english, [], `${code}: ${JSON.stringify(english)}`);
    // The preview shows the pale heading as it would be; the page is looked at with the theme's colours.
    await page.click('.ap-theme-choice[data-theme=blue_white]');
    await page.waitForFunction(() => document.querySelectorAll('#ap-problems p').length === 0);
    await look(`appearance-${code}`);
    await page.goto(`${base}/dashboard`);
    await look(`dashboard-${code}`);
  }
  await Promise.all([page.waitForEvent('load'), page.click('#frame-language button[value=en]')]);

  assert.ok(measured() > 100, `only ${measured()} texts were measured`);
  assert.deepStrictEqual(problems, []);
});
