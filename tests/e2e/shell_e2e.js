// Browser test of the workspace shell: a new person's Main Menu with the
// welcome tour (Next through all eight tips, then never again; Help shows it
// again), the home hub's live cards, ask bar and letter keys, a section page
// and Esc back, and the Help page with its update check. Then the home page,
// a section page, the tour and Help are read in English, Tamil and Hindi, in
// light and dark mode, at 1280 x 820 and at 900 x 600: every visible text
// has a contrast of 4.5:1 or more and no page scrolls sideways, and in Tamil
// and Hindi the home with the tour's sixth tip holds no English word.
// With VELDORA_SHOTS=<folder> a screenshot of every page is kept there.
//
//   node shell_e2e.js <build folder>
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { englishWords, openCompany, run } = require('./helpers');

// A text as the translation files give it (the text itself in English):
// the language's main file and the files of its folder.
const tables = {};
for (const lang of ['ta', 'hi']) {
  const dir = path.join(__dirname, '..', '..', 'translations');
  const files = [path.join(dir, `${lang}.json`)].concat(
    fs.readdirSync(path.join(dir, lang)).filter((f) => f.endsWith('.json')).map((f) => path.join(dir, lang, f)));
  tables[lang] = Object.assign({}, ...files.map((f) => JSON.parse(fs.readFileSync(f, 'utf8'))));
}
const said = (lang, text) => (tables[lang] && tables[lang][text]) || text;

run('veldora-e2e-shell-', async ({ page, base, outbox }) => {
  const { submit, look, problems, measured } = await openCompany(page, base, outbox, { shots: 'shell', viewport: { width: 1280, height: 820 } });

  const liveShown = () => page.waitForFunction(() => (document.getElementById('lv-clock') || {}).textContent !== '');

  // The first tip shows the page from its header, the tip and the top of the
  // menu it points at inside the screen.
  const firstTipInView = async (where) => {
    const at = await page.evaluate(() => {
      const tip = document.querySelector('.tour-box').getBoundingClientRect();
      const menu = document.querySelector('[data-tour-main]').getBoundingClientRect();
      const header = document.querySelector('header.topbar').getBoundingClientRect();
      return { scrolled: window.scrollY, tipTop: tip.top, tipBottom: tip.bottom, menuTop: menu.top, headerTop: header.top,
        height: window.innerHeight };
    });
    assert.strictEqual(at.scrolled, 0, `${where}: the page stays at its header ${JSON.stringify(at)}`);
    assert.ok(at.headerTop >= 0 && at.menuTop >= 0, `${where}: the header and the menu's top are shown ${JSON.stringify(at)}`);
    assert.ok(at.tipTop >= 0 && at.tipBottom <= at.height, `${where}: the whole tip is shown ${JSON.stringify(at)}`);
  };

  // The tour: eight tips, each with Next and Skip; a tip with a target marks it.
  const box = page.locator('.tour-box');
  await box.waitFor();
  assert.strictEqual(await box.locator('.tour-title').textContent(), 'Your Main Menu');
  await firstTipInView('1280x820');
  await look('tour-first');
  const tips = [];
  for (let tip = 1; tip <= 8; tip++) {
    assert.strictEqual(await box.locator('.tour-count').textContent(), `Tip ${tip} of 8`);
    tips.push(await box.locator('.tour-text').textContent());
    assert.ok(await box.locator('.tour-skip').isVisible(), 'Skip is offered');
    if (tip === 2) assert.strictEqual(await page.locator('[data-menu-action=menu_export].tour-target').count(), 1);
    if (tip === 5) assert.ok(await box.evaluate((b) => b.classList.contains('tour-free')), 'a tip without a target stands free');
    if (tip < 8) {
      await box.locator('.tour-next').click();
    } else {
      assert.strictEqual(await box.locator('.tour-next').textContent(), 'Finish');
      await Promise.all([page.waitForResponse((r) => r.url().includes('/help/tour/done')), box.locator('.tour-next').click()]);
    }
  }
  assert.strictEqual(await box.count(), 0);
  // The tips name the keys the Shortcuts page shows, and only what the program does.
  await page.goto(`${base}/shortcuts`);
  const key = (action) => page.inputValue(`#combo-${action}`);
  assert.ok(tips[0].includes(`${await key('back')} takes you one step back`), tips[0]);
  assert.ok(tips[1].includes(`Open Export with ${await key('menu_export')} `), tips[1]);
  assert.ok(tips[1].includes(`${await key('new_bill')} opens a new sales bill`), tips[1]);
  assert.ok(tips[4].startsWith(`Press ${await key('search')} and type`), tips[4]);
  for (const wrong of ['Ctrl+K', 'draft', 'Duplicate', 'next to a field']) assert.ok(!tips.join(' ').includes(wrong), wrong);
  await page.goto(`${base}/menu`);
  assert.strictEqual(await page.locator('.tour-box').count(), 0, 'the tour is not offered again');

  // The home hub: eight section tiles, live cards filled by the page script.
  assert.strictEqual(await page.locator('.lv-hub .lv-tile').count(), 8);
  await liveShown();
  assert.match(await page.textContent('#lv-summary'), /\S/);
  assert.match(await page.textContent('.lv-card[data-card="sales"] .lv-card-value'), /₹/);
  // The ask bar finds a page by its words.
  await page.fill('#lv-ask-input', 'who owes');
  assert.strictEqual(await page.locator('#lv-ask-list a', { hasText: 'Who owes me money' }).count(), 1);
  // And every page of the menu by its title.
  for (const [words, address] of [['Appearance', '/settings/appearance'], ['container calculator', '/invoices/container-calculator'],
    ['Month-end report', '/reports/month-end'], ['Bank statement import', '/bank/statement-import']]) {
    await page.fill('#lv-ask-input', words);
    assert.strictEqual(await page.locator(`#lv-ask-list a[href="${address}"]`).count(), 1, words);
  }
  await page.fill('#lv-ask-input', '');
  await page.locator('body').click({ position: { x: 5, y: 5 } });
  // A tile's letter opens its section; Esc goes back to the Main Menu.
  await Promise.all([page.waitForURL(/\/section\/sales$/), page.keyboard.press('s')]);
  assert.match(await page.textContent('h1'), /Sales/);
  assert.ok(await page.locator('.lv-tile[data-key="N"] u.kl').count() === 1);
  await Promise.all([page.waitForURL(/\/menu$/), page.keyboard.press('Escape')]);
  // The arrow keys move between tiles; Enter opens the chosen one.
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await Promise.all([page.waitForURL(/\/section\/purchases$/), page.keyboard.press('Enter')]);

  // Help from the top bar's button, with its update check.
  await submit('[data-tour-help]', /\/help$/);
  assert.match(await page.textContent('h1'), /Help/);
  await page.click('#help-update-check');
  await page.waitForFunction(() => !/^(|Checking…)$/.test(document.getElementById('help-update-result').textContent));

  // An export invoice of last month: the home's card then names the GST
  // return to file for that month.
  const lastMonth = new Date();
  lastMonth.setDate(1);
  lastMonth.setMonth(lastMonth.getMonth() - 1);
  await page.goto(`${base}/invoices/new`);
  await page.fill('#f-invoice_date', `${lastMonth.getFullYear()}-${String(lastMonth.getMonth() + 1).padStart(2, '0')}-10`);
  await page.fill('#invoice-form input[name=exchange_rate]', '83');
  await page.fill('#f-bill_to_name', 'Harbor Imports LLC');
  const goods = page.locator('#goods-grid tr.goods-row').first();
  await goods.locator('input[name=item_desc]').fill('Cotton shirts');
  await goods.locator('input[name=item_qty]').fill('10');
  await goods.locator('input[name=item_price]').fill('10');
  await submit('#invoice-form button[type=submit]', /\/invoices\/\d+$/);
  await page.goto(`${base}/menu`);
  await liveShown();
  assert.strictEqual((await page.textContent('.lv-card[data-card="gst"] .lv-card-value')).trim(), 'GSTR-1');

  // Every look in every language, at both window sizes.
  const english = [];
  async function prefs(language, mode) {
    const lang = page.locator(`#frame-language button[value="${language}"]`);
    if (!(await lang.getAttribute('aria-current'))) await Promise.all([page.waitForNavigation(), lang.click()]);
    const want = page.locator(`#frame-mode button[value="${mode === 'dark' ? 'dark' : 'light'}"]`);
    if (await want.count()) await Promise.all([page.waitForNavigation(), want.click()]);
  }
  for (const [width, height] of [[1280, 820], [900, 600]]) {
    await page.setViewportSize({ width, height });
    for (const language of ['en', 'ta', 'hi']) {
      for (const mode of ['light', 'dark']) {
        const tag = `${language}-${mode}-${width}`;
        await page.goto(`${base}/help`);
        await prefs(language, mode);
        assert.strictEqual(await page.getAttribute('html', 'lang'), language);
        assert.strictEqual(await page.evaluate(() => document.documentElement.classList.contains('dark')), mode === 'dark');
        await look(`${tag}-help`);
        await page.goto(`${base}/menu`);
        await liveShown();
        await look(`${tag}-home`);
        // The ask bar's examples are in the reader's language and each finds a page.
        const placeholder = await page.getAttribute('#lv-ask-input', 'placeholder');
        if (language !== 'en') assert.doesNotMatch(placeholder.replace(/\bGST\b/g, ''), /[A-Za-z]/, placeholder);
        for (const example of placeholder.replace(/^[^:]*:\s*/, '').split(/,\s*/)) {
          await page.fill('#lv-ask-input', example);
          await page.locator('#lv-ask-list a').first().waitFor();
        }
        // The ask bar finds a page by its title in the page's language.
        await page.fill('#lv-ask-input', said(language, 'Container calculator'));
        await page.locator('#lv-ask-list a[href="/invoices/container-calculator"]').waitFor();
        await look(`${tag}-ask`);
        await page.fill('#lv-ask-input', '');
        await page.goto(`${base}/section/reports`);
        await look(`${tag}-section`);
        // Show the tour again from Help: it stands over the Main Menu.
        await page.goto(`${base}/help`);
        await submit('a[href="/help/tour"]', /\/menu$/);
        await page.locator('.tour-box').waitFor();
        // The tour's script writes its buttons in the page's language as it starts.
        assert.strictEqual(await page.locator('.tour-skip').textContent(), said(language, 'Skip'));
        assert.strictEqual(await page.locator('.tour-count').textContent(),
          said(language, 'Tip {n} of {count}').replace('{n}', 1).replace('{count}', 8));
        assert.ok((await page.locator('.tour-text').textContent()).includes('Esc'), 'the first tip names the key');
        await firstTipInView(tag);
        await look(`${tag}-tour`);
        await page.locator('.tour-next').click();
        await look(`${tag}-tour-export`);
        // In Tamil and Hindi the sixth tip, the button it quotes and the
        // home's cards behind it (the next GST return's month among them)
        // are in the reader's language.
        if (language !== 'en' && mode === 'light' && width === 900) {
          for (let tip = 3; tip <= 6; tip++) {
            await page.locator('.tour-next').click();
            await page.locator('.tour-count', { hasText: said(language, 'Tip {n} of {count}').replace('{n}', tip).replace('{count}', 8) }).waitFor();
          }
          await liveShown();
          english.push(...await englishWords(page, `${language}-tour-6`, ['Asha Exports', 'Asha Rao', 'Asha', 'Harbor Imports LLC']));
          const tip = await page.locator('.tour-text').textContent();
          if (!tip.includes(said(language, 'Try the demo company'))) english.push(`${language}-tour-6: the tip quotes no button: ${tip}`);
        }
        await Promise.all([page.waitForResponse((r) => r.url().includes('/help/tour/done')), page.locator('.tour-skip').click()]);
      }
    }
  }

  assert.ok(measured() > 500, `only ${measured()} texts were measured`);
  assert.deepStrictEqual(problems, []);
  assert.deepStrictEqual(english, []);
  console.log(`e2e: home, section, tour and help walked; ${measured()} texts measured in three languages, ` +
    'light and dark, at 1280x820 and 900x600, all at 4.5:1 or more');
});
