// What the browser tests share: the veldora-cloud stand-in and `veldora
// --headless` started with fresh temporary folders, the system's Chromium,
// the codes the stand-in e-mails, and the tidy-up afterwards.
'use strict';

const { chromium } = require('playwright-core');
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const buildDir = path.resolve(process.argv[2] || path.join(__dirname, '..', '..', 'build'));
const TOKEN = 'e2e-app-token-0123456789abcdef';
const PASSWORD = 'Mango-Export-2031';
const children = [];

// Starts `program` and resolves with the first group of `pattern` once its
// output shows it; rejects when it exits first or takes longer than 30 s.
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

// The newest code e-mailed to `to` by the stand-in.
function lastCode(outbox, to) {
  const files = fs.readdirSync(outbox).filter((f) => f.endsWith('.json')).sort();
  for (let i = files.length - 1; i >= 0; i--) {
    const mail = JSON.parse(fs.readFileSync(path.join(outbox, files[i]), 'utf8'));
    if (mail.to === to && mail.context && mail.context.code) return mail.context.code;
  }
  throw new Error(`no code was e-mailed to ${to}`);
}

// Registers asha.rao with the e-mailed code and signs in with another code.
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

async function flashes(page) {
  return page.$$eval('.flash', (els) => els.map((e) => e.textContent.trim()));
}

// Stops every started program (SIGTERM, SIGKILL after 10 s) and waits for it.
async function stopChildren() {
  for (const c of children) {
    c.removeAllListeners('exit');
    c.kill('SIGTERM');
  }
  await Promise.all(children.map((c) => new Promise((r) => {
    if (c.exitCode !== null || c.signalCode !== null) return r();
    const t = setTimeout(() => { c.kill('SIGKILL'); r(); }, 10000);
    c.on('exit', () => { clearTimeout(t); r(); });
  })));
}

// Runs `body({ browser, page, base, outbox })` against a fresh stand-in, a
// fresh program and a fresh Chromium profile, all in a temporary folder named
// from `tmpPrefix`; everything is stopped and removed afterwards.
async function withApp(tmpPrefix, body) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), tmpPrefix));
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

    // A fresh profile folder: playwright passes it to Chromium as --user-data-dir.
    browser = await chromium.launchPersistentContext(path.join(tmp, 'chromium'), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    const page = browser.pages()[0] || await browser.newPage();
    page.setDefaultTimeout(15000);
    await body({ browser, page, base, outbox: path.join(cloudDir, 'outbox') });
  } finally {
    if (browser) await browser.close().catch(() => {});
    await stopChildren();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

// Runs a browser test as the whole process: exit status 0 when it passed,
// 1 with the error on stderr when it did not.
function run(tmpPrefix, body) {
  withApp(tmpPrefix, body).then(() => process.exit(0), (err) => {
    console.error(err && err.stack ? err.stack : err);
    process.exit(1);
  });
}

module.exports = { PASSWORD, lastCode, flashes, run, signUpAndIn };
