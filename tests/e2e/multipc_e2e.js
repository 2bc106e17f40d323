// Browser test of the office network pages at 900 x 600: the Company menu
// leads to Multi-PC, the owner makes this PC the Main PC (address and code
// shown), checks it step by step, reads the help; the connect page tests an
// empty address and refuses a malformed code and this PC's own address; set
// up as the client of a Main PC that is switched off, the window shows only
// the connecting page until it works on its own data again. Wrong codes asked
// from several addresses of this computer close the Main PC to new computers,
// and the owner's page says so in every language of the walk. Every page is
// read in light and dark mode and in Tamil and Hindi (contrast 4.5:1,
// nothing scrolls sideways). The joined and refusal pages are shown only to
// another computer; the C++ tests of the office network read them.
// With VELDORA_SHOTS=<folder> a screenshot of every page is kept there.
//
//   node multipc_e2e.js <build folder>
'use strict';

const assert = require('assert');
const fs = require('fs');
const http = require('http');
const net = require('net');
const path = require('path');
const { flashes, openCompany, run, skipTour } = require('./helpers');

// A free loopback port for the LAN server: the test never uses 5050, and
// sharing answers only on loopback; discovery stays off.
function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const port = s.address().port;
      s.close(() => resolve(port));
    });
  });
}

// A hello with a wrong code asked from `source`, one of this computer's
// loopback addresses; resolves with the answer.
function wrongHello(base, source) {
  return new Promise((resolve, reject) => {
    const req = http.get(`${base}/multipc/hello?code=000000`, { localAddress: source }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve(JSON.parse(body)));
    });
    req.on('error', reject);
  });
}

Promise.all([freePort(), freePort()]).then(([lanPort, offPort]) => {
  process.env.VELDORA_LAN_ADDRESS = '127.0.0.1';
  process.env.VELDORA_LAN_PORT = String(lanPort);
  process.env.VELDORA_FIND_PORT = '0';

  run('veldora-e2e-multipc-', async ({ page, base, outbox }) => {
    const { submit, look, problems, measured } = await openCompany(page, base, outbox, { shots: 'multipc' });

    // This PC as the client of a Main PC that does not answer (switched off),
    // as the settings file keeps it; what else the file holds is kept.
    const settingsFile = path.join(path.dirname(path.dirname(outbox)), 'data', 'multipc.json');
    function becomeClient() {
      const s = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
      Object.assign(s, { mode: 'client', server_ip: '127.0.0.1', server_port: offPort, server_code: '123456',
        server_name: 'Head office' });
      fs.writeFileSync(settingsFile, JSON.stringify(s, null, 1));
    }
    // Every page of the walk, once in the current look.
    async function walk(tag) {
      await page.goto(`${base}/settings/multi-pc`);
      assert.ok(await page.isVisible('#mpc-codes-locked'), tag);
      await page.click('#mpc-selftest');
      await page.waitForSelector('#mpc-selftest-steps li');
      await look(`${tag}-settings`);
      await page.goto(`${base}/help/multi-pc`);
      await look(`${tag}-help`);
      await page.goto(`${base}/multipc/connect`);
      await page.click('#mpc-test');
      await page.waitForSelector('#mpc-test-steps li');
      await look(`${tag}-connect`);
      becomeClient();
      await page.goto(`${base}/invoices`);
      assert.match(page.url(), /\/multipc\/connecting$/);
      await page.waitForSelector('#mpc-connecting-status.flash-warning');
      await look(`${tag}-connecting`);
      await page.goto(`${base}/multipc/connecting?manage=1`);
      await page.waitForSelector('#mpc-connecting-status.flash-warning');
      await submit('#mpc-leave button[type=submit]', /\/(menu)?$/);
    }

    // From the Settings section; not sharing yet.
    await skipTour(page);
    await submit(':is(.lv-tile, .lv-box)[href="/section/settings"]', /\/section\/settings$/);
    await submit('.lv-tile[href="/settings/multi-pc"]', /\/settings\/multi-pc$/);
    assert.match(await page.textContent('h1'), /Multi-PC/);
    await look('light-single');

    await page.fill('#mpc-pc-name', 'Front office');
    await submit('#mpc-start-form button[type=submit]', /\/settings\/multi-pc$/);
    assert.ok((await flashes(page)).some((f) => /This PC is now the Main PC/.test(f)), await flashes(page));
    const code = (await page.textContent('#mpc-code')).trim();
    assert.match(code, /^\d{6}$/);
    assert.match(await page.textContent('footer'), /Main PC\. Connected now: 0/);

    // The check of this PC names each step.
    await page.click('#mpc-selftest');
    await page.waitForSelector('#mpc-selftest-steps li');
    const steps = await page.textContent('#mpc-selftest-steps');
    assert.match(steps, /Listening/);
    await look('light-sharing');

    // Four wrong codes from each of five addresses: none is held back by its
    // own count, but together they close the Main PC to new computers.
    for (let a = 2; a <= 6; a++) {
      for (let i = 0; i < 4; i++) assert.strictEqual((await wrongHello(base, `127.0.0.${a}`)).code_ok, false);
    }
    assert.ok((await wrongHello(base, '127.0.0.7')).waiting > 0);
    await page.goto(`${base}/settings/multi-pc`);
    assert.match(await page.textContent('#mpc-codes-locked'),
      /^Too many wrong connection codes were tried from other computers, so no computer can connect for the next 15 minutes\./);
    await look('light-codes-locked');

    // On the connect page: an empty address tested, a malformed code and this
    // PC's own address refused, what was typed kept.
    await page.goto(`${base}/multipc/connect`);
    await page.click('#mpc-test');
    await page.waitForSelector('#mpc-test-steps li');
    assert.match(await page.textContent('#mpc-test-steps'), /No IP address was typed\./);
    await page.fill('#mpc-server-ip', '192.168.1.10');
    await page.fill('#mpc-code', '12-34');
    await page.click('#mpc-connect-form button[type=submit]');
    await page.waitForLoadState('load');
    assert.ok((await flashes(page)).includes('Type the 6-digit connection code shown on the Main PC (Settings > Multi-PC).'),
      await flashes(page));
    assert.strictEqual(await page.inputValue('#mpc-server-ip'), '192.168.1.10');
    await page.fill('#mpc-server-ip', '127.0.0.1');
    await page.fill('#mpc-code', code);
    await page.click('#mpc-connect-form button[type=submit]');
    await page.waitForLoadState('load');
    assert.ok((await flashes(page)).some((f) => /^That is this PC's own address\./.test(f)), await flashes(page));
    await look('light-connect-refused');

    await walk('light');

    await page.goto(`${base}/settings/multi-pc`);
    await submit('#frame-mode button[value=dark]', /\/settings\/multi-pc$/);
    assert.strictEqual(await page.getAttribute('html', 'class'), 'dark');
    await walk('dark');

    const titles = { ta: /பல கணினிகள்/, hi: /मल्टी-पीसी/ };
    for (const lang of ['ta', 'hi']) {
      await page.goto(`${base}/settings/multi-pc`);
      await submit(`#frame-language button[value=${lang}]`, /\/settings\/multi-pc$/);
      assert.match(await page.textContent('h1'), titles[lang]);
      await walk(`dark-${lang}`);
    }
    await page.goto(`${base}/settings/multi-pc`);
    await submit('#frame-mode button[value=light]', /\/settings\/multi-pc$/);
    await walk('light-hi');
    await submit('#frame-language button[value=en]', /\/(menu)?$/).catch(() => {});

    // Sharing stops; the code is kept for the next time.
    await page.goto(`${base}/settings/multi-pc`);
    await submit('#mpc-stop button[type=submit]', /\/settings\/multi-pc$/);
    assert.ok(await page.isVisible('#mpc-start-form'));

    assert.ok(measured() > 200, `only ${measured()} texts were measured`);
    assert.deepStrictEqual(problems, []);
    console.log(`e2e: Multi-PC pages walked with code ${code}; ${measured()} texts measured in light and dark at 900x600`);
  });
});
