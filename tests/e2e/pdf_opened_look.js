// Browser look of the page the desktop window shows after it opened a PDF in
// the viewer (pdf_opened.html), at 900 x 600, in English, Tamil and Hindi,
// light and dark (chosen with the page frame's own buttons), with the viewer
// started, with the viewer missing and with a PDF that automatic signing left
// unsigned (its sentence on the page and as a page button's notice). Checks
// the headings and the back
// button in each language, a contrast of 4.5:1 or more for every text, and
// that nothing scrolls sideways. With VELDORA_SHOTS=<folder> a screenshot of
// every state is kept there.
//
// The desktop window's answer needs the real server in desktop mode with a
// fake desktop shell, so tests/pdf/answer/pdf_opened_look_test.cpp starts it
// and runs this with the server's address and a signed-in session cookie:
//
//   node pdf_opened_look.js <address> <session cookie>
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');
const { measure } = require('./helpers');

const [base, session] = process.argv.slice(2);
const shots = process.env.VELDORA_SHOTS || '';
// The language's main file and the files of its folder.
const translations = {};
for (const lang of ['en', 'ta', 'hi']) {
  const dir = path.join(__dirname, '..', '..', 'translations');
  const files = [path.join(dir, `${lang}.json`)].concat(
    fs.readdirSync(path.join(dir, lang)).filter((f) => f.endsWith('.json')).map((f) => path.join(dir, lang, f)));
  translations[lang] = Object.assign({}, ...files.map((f) => JSON.parse(fs.readFileSync(f, 'utf8'))));
}
const UNSIGNED = 'The PDF of {number} was not signed: your DSC token needs its PIN, and automatic signing cannot type ' +
  'it. To sign it, type the token PIN beside "Sign PDF" on the bill\'s page and click "Sign PDF".';
const tr = (lang, text) => translations[lang][text] || text;

async function main() {
  assert.ok(base && session, 'usage: node pdf_opened_look.js <address> <session cookie>');
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'veldora-pdf-opened-'));
  let browser;
  try {
    browser = await chromium.launchPersistentContext(path.join(tmp, 'chromium'), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      viewport: { width: 900, height: 600 },
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    await browser.addCookies([{ name: 'session', value: session, url: base }]);
    const page = browser.pages()[0] || await browser.newPage();
    // Generous: the test programs run side by side on a busy machine.
    page.setDefaultTimeout(90000);
    if (shots) fs.mkdirSync(shots, { recursive: true });

    const problems = [];
    let measured = 0;
    const open = (viewer) => page.goto(`${base}/test/pdf?number=INV-7${viewer === 'none' ? '&viewer=none' : ''}` +
      `${viewer === 'unsigned' ? '&sign=pin' : ''}`, { referer: `${base}/invoices/7` });
    // A frame button posts the preference and comes back to the same address.
    const choose = (selector) => Promise.all([page.waitForNavigation(), page.click(selector)]);

    await open('ok');
    for (const lang of ['en', 'ta', 'hi']) {
      for (const mode of ['light', 'dark']) {
        if ((await page.getAttribute('html', 'lang')) !== lang) await choose(`#frame-language button[value=${lang}]`);
        const dark = (await page.getAttribute('html', 'class')) === 'dark';
        if (dark !== (mode === 'dark')) await choose(`#frame-mode button[value=${mode}]`);
        for (const viewer of ['ok', 'none', 'unsigned']) {
          await open(viewer);
          const name = `${lang}-${mode}-${viewer === 'ok' ? 'opened' : viewer === 'none' ? 'no-viewer' : 'unsigned'}`;
          assert.strictEqual(await page.getAttribute('html', 'lang'), lang, name);
          assert.strictEqual((await page.getAttribute('html', 'class')) === 'dark', mode === 'dark', name);
          const heading = viewer === 'none' ? 'The PDF is saved, but it could not be opened' : 'The PDF is open in your PDF viewer';
          assert.strictEqual((await page.textContent('h1')).trim(), tr(lang, heading), name);
          assert.strictEqual((await page.textContent('#pdf-opened-back')).trim(), tr(lang, 'Back to invoice'), name);
          assert.strictEqual(await page.getAttribute('#pdf-opened-back', 'href'), '/invoices/7', name);
          if (viewer === 'none') {
            assert.strictEqual((await page.textContent('.pdf-opened-error')).trim(),
              tr(lang, 'No PDF viewer is installed. Install a PDF reader and try again.'), name);
          }
          assert.match(await page.textContent('.pdf-opened-path'), /INV-7\.pdf$/);
          // Left unsigned by automatic signing: the page says so and how to sign it.
          const unsigned = tr(lang, UNSIGNED).replace('{number}', 'INV-7');
          assert.strictEqual(await page.locator('.pdf-unsigned').count(), viewer === 'unsigned' ? 1 : 0, name);
          if (viewer === 'unsigned') {
            assert.strictEqual((await page.textContent('.pdf-unsigned')).trim(), unsigned, name);
            // A page button's answer carries the same sentence, which the page shows as a notice.
            const note = await page.evaluate(async (address) => {
              const answer = await (await fetch(address, { headers: { Accept: 'application/json' } })).json();
              window.VELDORA.notice(answer.note);
              return answer.note;
            }, `${base}/test/pdf?number=INV-7&sign=pin&open=1`);
            assert.strictEqual(note, unsigned, name);
            assert.strictEqual((await page.textContent('.flashes .flash-warning')).trim(), unsigned, name);
          }
          const m = await page.evaluate(measure);
          measured += m.count;
          for (const l of m.low) problems.push(`${name}: "${l.text}" ${l.el} ${l.fg} on ${l.bg} = ${l.ratio}:1`);
          if (m.sideways > 0) problems.push(`${name}: the page scrolls sideways by ${m.sideways} px`);
          if (shots) await page.screenshot({ path: path.join(shots, `pdf-opened-${name}.png`), fullPage: true });
        }
      }
    }
    // The back button leads where it says.
    // (the invoice page itself sends a person without an open company on to the company list)
    await Promise.all([page.waitForRequest(/\/invoices\/7$/), page.click('#pdf-opened-back')]);

    assert.ok(measured > 100, `only ${measured} texts were measured`);
    assert.deepStrictEqual(problems, []);
    console.log(`pdf_opened: ${measured} texts measured in 3 languages, light and dark, at 900x600`);
  } finally {
    if (browser) await browser.close().catch(() => {});
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().then(() => process.exit(0), (err) => {
  console.log(err && err.stack ? err.stack : String(err));
  process.exit(1);
});
