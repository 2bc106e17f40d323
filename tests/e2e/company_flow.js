// Browser test of the company pages, after the account steps of auth_e2e.js:
// starts the veldora-cloud stand-in and `veldora --headless` with fresh
// temporary folders, registers and signs in with e-mailed codes, then creates
// a company, leaves it, opens it again from the list and changes a setting.
//
//   node company_flow.js <build folder>
'use strict';

const { chromium } = require('playwright-core');
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const assert = require('assert');

const buildDir = path.resolve(process.argv[2] || path.join(__dirname, '..', '..', 'build'));
const TOKEN = 'e2e-app-token-0123456789abcdef';
const PASSWORD = 'Mango-Export-2031';
const children = [];

function start(program, args, env, pattern) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { env: Object.assign({}, process.env, env), stdio: ['ignore', 'pipe', 'pipe'] });
    children.push(child);
    let out = '';
    const timer = setTimeout(() => reject(new Error(`${path.basename(program)} did not start:\n${out}`)), 30000);
    const onData = (chunk) => {
      out += chunk.toString();
      const m = out.match(pattern);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${path.basename(program)} exited with ${code}:\n${out}`));
    });
  });
}

function lastCode(outbox, to) {
  const files = fs.readdirSync(outbox).filter((f) => f.endsWith('.json')).sort();
  for (let i = files.length - 1; i >= 0; i--) {
    const mail = JSON.parse(fs.readFileSync(path.join(outbox, files[i]), 'utf8'));
    if (mail.to === to && mail.context && mail.context.code) return mail.context.code;
  }
  throw new Error(`no code was e-mailed to ${to}`);
}

async function flashes(page) {
  return page.$$eval('.flash', (els) => els.map((e) => e.textContent.trim()));
}

async function signUpAndIn(page, base, outbox) {
  await page.goto(`${base}/register`);
  await page.fill('#name', 'Asha Rao');
  await page.fill('#username', 'asha.rao');
  await page.fill('#email', 'asha@example.com');
  await page.fill('#password', PASSWORD);
  await page.fill('#password2', PASSWORD);
  await Promise.all([page.waitForURL(/\/register\/verify$/), page.click('#register-form button[type=submit]')]);
  await page.fill('#code', lastCode(outbox, 'asha@example.com'));
  await Promise.all([page.waitForURL(/\/login$/), page.click('#register-otp-form button[type=submit]')]);
  await page.fill('#username', 'asha.rao');
  await page.fill('#password', PASSWORD);
  await Promise.all([page.waitForURL(/\/login\/verify$/), page.click('#login-form button[type=submit]')]);
  await page.fill('#code', lastCode(outbox, 'asha@example.com'));
  await Promise.all([page.waitForURL((u) => !/\/login/.test(u.pathname)), page.click('#login-otp-form button[type=submit]')]);
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'veldora-e2e-company-'));
  let browser;
  try {
    const cloudDir = path.join(tmp, 'cloud');
    const cloudUrl = await start(path.join(buildDir, 'veldora-cloud'), ['--port', '0', '--data', cloudDir, '--token', TOKEN], {},
      /(http:\/\/127\.0\.0\.1:\d+)/);
    const base = await start(path.join(buildDir, 'veldora'), ['--headless'], {
      LOCALAPPDATA: path.join(tmp, 'appdata'),
      PELVARO_DATA_DIR: path.join(tmp, 'data'),
      CLOUD_SERVER_URL: cloudUrl,
      CLOUD_APP_TOKEN: TOKEN,
      DISPLAY: '',
      WAYLAND_DISPLAY: '',
    }, /VELDORA is running at (http:\/\/127\.0\.0\.1:\d+)\//);

    browser = await chromium.launchPersistentContext(path.join(tmp, 'chromium'), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    const page = browser.pages()[0] || await browser.newPage();
    page.setDefaultTimeout(15000);
    await signUpAndIn(page, base, path.join(cloudDir, 'outbox'));

    // Signed in: the company list, empty at first.
    await page.goto(`${base}/companies`);
    assert.match(await page.textContent('h1'), /Select Company/);

    // Create a company: it opens at once.
    await page.fill('#create-company input[name=company_name]', 'Asha Exports');
    await Promise.all([page.waitForURL(/\/menu$/), page.click('#create-company button[type=submit]')]);
    assert.deepStrictEqual(await flashes(page),
      ["Company created. Let's set it up step by step (you can skip any step)."]);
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
  } finally {
    if (browser) await browser.close().catch(() => {});
    for (const c of children) {
      c.removeAllListeners('exit');
      c.kill('SIGTERM');
    }
    await Promise.all(children.map((c) => new Promise((r) => {
      if (c.exitCode !== null || c.signalCode !== null) return r();
      const t = setTimeout(() => { c.kill('SIGKILL'); r(); }, 10000);
      c.on('exit', () => { clearTimeout(t); r(); });
    })));
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().then(() => process.exit(0), (err) => {
  console.error(err && err.stack ? err.stack : err);
  process.exit(1);
});
