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

// How long a walk waits for what a page does (an element, a navigation, a
// response) before it counts as not happening. The suite runs beside the
// other test programs on a busy machine, where a page that answers in a
// second alone may take many: a loaded machine must slow a walk down, never
// fail it. A program gets longer still to start.
const WAIT = 90000;
const START_WAIT = 180000;

// Starts `program` and resolves with the first group of `pattern` once its
// output shows it; rejects when it exits first or does not start in time.
function start(program, args, env, pattern) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { env: Object.assign({}, process.env, env), stdio: ['ignore', 'pipe', 'pipe'] });
    children.push(child);
    let out = '';
    const timer = setTimeout(() => reject(new Error(`${path.basename(program)} did not start:\n${out}`)), START_WAIT);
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

// Runs in the page: the contrast of each visible text against its effective
// background (the element's and its ancestors' background colours laid over
// each other, the text colour faded by any opacity on the way up).
function measure() {
  function parse(c) {
    const m = /rgba?\(([^)]+)\)/.exec(c || '');
    if (!m) return null;
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  }
  function over(top, under) {
    const a = top.a;
    return { r: top.r * a + under.r * (1 - a), g: top.g * a + under.g * (1 - a), b: top.b * a + under.b * (1 - a), a: 1 };
  }
  function lum(c) {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
  }
  function ratio(a, b) {
    const x = lum(a), y = lum(b);
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  }
  function background(el) {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const bg = parse(getComputedStyle(e).backgroundColor);
      if (bg && bg.a > 0) {
        layers.push(bg);
        if (bg.a >= 1) break;
      }
    }
    let out = { r: 255, g: 255, b: 255, a: 1 };
    for (let i = layers.length - 1; i >= 0; i--) out = over(layers[i], out);
    return out;
  }
  function opacity(el) {
    let o = 1;
    for (let e = el; e; e = e.parentElement) o *= parseFloat(getComputedStyle(e).opacity);
    return o;
  }
  const hex = (c) => '#' + [c.r, c.g, c.b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
  const low = [];
  let count = 0;
  function check(el, colour, text, minimum) {
    const bg = background(el);
    const raw = parse(colour);
    if (!raw) throw new Error(`unreadable colour ${colour}`);
    const fg = over(Object.assign({}, raw, { a: raw.a * opacity(el) }), bg);
    const r = ratio(fg, bg);
    count += 1;
    if (r < minimum) {
      low.push({ text: text.slice(0, 70), ratio: Math.round(r * 100) / 100, fg: hex(fg), bg: hex(bg),
        el: el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().replace(/\s+/g, '.') : '') });
    }
  }
  const seen = new Set();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.textContent.trim();
    const el = n.parentElement;
    if (!text || !el || seen.has(el) || el.closest('option, script, style, template')) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const shown = Array.from(range.getClientRects()).some((r) => r.width > 0 && r.height > 0);
    const cs = getComputedStyle(el);
    if (!shown || cs.visibility !== 'visible') continue;
    seen.add(el);
    check(el, cs.color, text, 4.5);
  }
  // What a field shows is text too.
  const fields = document.querySelectorAll(
    'input:not([type=hidden]):not([type=checkbox]):not([type=radio]):not([type=file]):not([type=color]), select, textarea');
  for (const el of fields) {
    if (!el.getClientRects().length || !el.value) continue;
    check(el, getComputedStyle(el).color, el.value, 4.5);
  }
  for (const icon of document.querySelectorAll('svg.icon')) {
    if (!icon.getClientRects().length) continue;
    check(icon, getComputedStyle(icon).color, 'icon', 3);
  }
  const root = document.documentElement;
  return { low, count, sideways: root.scrollWidth - root.clientWidth };
}

// Runs in the page: the words of its visible texts that are still English.
// A word counts when it is made of Latin letters and is neither a code (all
// capitals: GSTIN, HSN, PDF, INR) nor one of `words` (names and units that
// stay as they are); anything holding a digit or an "@" (numbers, document
// numbers, e-mail addresses) is data, and so is each of `phrases` (what the
// test typed into free-text fields) and what is marked translate="no".
// Gives [{word, text}], one per word.
function untranslated([words, phrases]) {
  const keep = new Set(words);
  const found = new Map();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.textContent.trim();
    const el = n.parentElement;
    if (!text || !el || el.closest('option, script, style, template, [translate=no]')) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    if (!Array.from(range.getClientRects()).some((r) => r.width > 0 && r.height > 0)) continue;
    if (getComputedStyle(el).visibility !== 'visible') continue;
    let rest = text;
    for (const p of phrases) rest = rest.split(p).join(' ');
    for (const raw of rest.split(/\s+/)) {
      if (/[0-9@]/.test(raw)) continue;
      for (const word of raw.split(/[^A-Za-z']+/)) {
        const w = word.replace(/^'+|'+$/g, '');
        if (w.length < 2 || w === w.toUpperCase() || keep.has(w) || found.has(w)) continue;
        found.set(w, text.slice(0, 80));
      }
    }
  }
  return Array.from(found, ([word, t]) => ({ word, text: t }));
}

// Words that stay English on every page: product and file names, the names
// of keys and the rupee sign (codes in capitals pass by themselves).
const KEEP_WORDS = ['English', 'WhatsApp', 'Excel', 'Word', 'Tally', 'Esc', 'OpenDocument', 'Windows', 'WebP', 'pfx', 'Dr',
  'Cr', 'Rs'];

// The texts of `page` with words still in English, one line each
// ("<name>: <words> in "<text>"") for a walk's problems; `typed` are what the
// walk typed (shown as typed), `keep` words that stay English on this page
// besides KEEP_WORDS.
async function englishWords(page, name, typed = [], keep = []) {
  const byText = new Map();
  for (const w of await page.evaluate(untranslated, [[...KEEP_WORDS, ...keep], typed]))
    byText.set(w.text, (byText.get(w.text) || []).concat(w.word));
  return Array.from(byText, ([text, words]) => `${name}: ${words.join(' ')} in "${text}"`);
}

// The last word on the started programs, whatever ends this process: an
// exit (an uncaught error included) kills what is still running, since
// Node waits for nothing then.
process.on('exit', () => {
  for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL');
});
// Stopped from outside (Ctrl+C, a test runner's time-out): tidy up, then end.
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => { stopChildren().finally(() => process.exit(1)); });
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
    page.setDefaultTimeout(WAIT);
    page.setDefaultNavigationTimeout(WAIT);
    await body({ browser, page, base, outbox: path.join(cloudDir, 'outbox') });
  } finally {
    if (browser) await browser.close().catch(() => {});
    await stopChildren();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

// Runs a browser test as the whole process: exit status 0 when it passed,
// 1 with the error on stderr when it did not. A promise of the walk that
// fails unawaited (a waiter left behind by a failed step) or an error thrown
// outside it fails the walk too, but only once everything the walk started
// is stopped and its folder removed: Node would otherwise end at once and
// leave the programs running.
function run(tmpPrefix, body) {
  let failed = false;
  let done = false;
  const fail = (err) => {
    if (!failed) console.error(err && err.stack ? err.stack : err);
    failed = true;
    if (done) process.exit(1);
  };
  process.on('unhandledRejection', fail);
  process.on('uncaughtException', fail);
  withApp(tmpPrefix, body).then(() => {
    done = true;
    process.exit(failed ? 1 : 0);
  }, (err) => {
    done = true;
    fail(err);
  });
}

// The opening most browser tests share: the window set to `viewport` (900 x
// 600 unless told), asha.rao signed up and in, and a company named `company`
// ('Asha Exports' unless told) created and opened. Gives
//   submit(selector, url): clicks and waits for the page at `url`;
//   look(name, on): the contrast and sideways-scroll problems of the page
//     `on` (the test's page unless told), gathered in `problems`; with
//     VELDORA_SHOTS=<folder> a screenshot is kept there as `<shots>-<name>.png`
//     (`<name>.png` without `shots`);
//   measured(): how many texts look has measured so far.
// `beforeLook(name, problems)` runs first in every look, `shoot(file)` takes
// the screenshot in place of the whole page; `waitTimeout` and `shotTimeout`
// give submit's wait and the screenshot longer than the page's default.
async function openCompany(page, base, outbox, opts = {}) {
  const { shots: prefix = '', viewport = { width: 900, height: 600 }, company = 'Asha Exports',
    waitTimeout, shotTimeout, beforeLook, shoot } = opts;
  const shots = process.env.VELDORA_SHOTS || '';
  await page.setViewportSize(viewport);
  await signUpAndIn(page, base, outbox);
  if (shots) fs.mkdirSync(shots, { recursive: true });
  // Waits for the navigation the click starts: a form that answers with the
  // page already shown (a language or mode switch) must not count as arrived
  // before it has even left.
  const submit = async (selector, url) => {
    const opts = waitTimeout ? { timeout: waitTimeout } : {};
    const left = page.waitForEvent('framenavigated', Object.assign({ predicate: (f) => f === page.mainFrame() }, opts));
    // A click that fails leaves the waiter behind: it must not fail later on its own.
    left.catch(() => {});
    await page.click(selector);
    await left;
    await page.waitForURL(url, opts);
  };

  const problems = [];
  let measured = 0;
  async function look(name, on = page) {
    if (beforeLook) await beforeLook(name, problems);
    const m = await on.evaluate(measure);
    measured += m.count;
    for (const l of m.low) problems.push(`${name}: "${l.text}" ${l.el} ${l.fg} on ${l.bg} = ${l.ratio}:1`);
    if (m.sideways > 0) problems.push(`${name}: the page scrolls sideways by ${m.sideways} px`);
    if (shots) {
      const file = path.join(shots, prefix ? `${prefix}-${name}.png` : `${name}.png`);
      if (shoot) await shoot(file);
      else await on.screenshot(Object.assign({ path: file, fullPage: true }, shotTimeout ? { timeout: shotTimeout } : {}));
    }
  }

  await page.goto(`${base}/companies`);
  await page.fill('#create-company input[name=company_name]', company);
  await submit('#create-company button[type=submit]', /\/setup$/);
  await leaveSetup(page, base);
  return { submit, look, problems, measured: () => measured };
}

// A company made on the company list opens its set-up steps; leave them with
// Quit and go on from the Main Menu, as the walks that do not test the steps do.
async function leaveSetup(page, base) {
  await Promise.all([page.waitForURL(/\/dashboard$/), page.click('#setup-form .setup-quit')]);
  await page.goto(`${base}/menu`);
}

// The welcome tour stands over a new person's Main Menu: skip it (the
// program then stops offering it to that person).
async function skipTour(page) {
  const skip = page.locator('.tour-box .tour-skip');
  if (await skip.count()) {
    await Promise.all([
      page.waitForResponse((r) => r.url().includes('/help/tour/done')),
      skip.click(),
    ]);
  }
}

module.exports = { KEEP_WORDS, PASSWORD, WAIT, englishWords, lastCode, flashes, leaveSetup, measure, openCompany, run, signUpAndIn, skipTour, untranslated };
