// Browser test of the customer, supplier and consignee pages at 900 x 600:
// the country, state and city choices come from /locations/data, a refused
// save keeps what was typed and marks its field, the consignee search, a
// delete that asks first, the Tamil and Hindi pages, live rates from the
// stand-in cloud server, and every page read in
// light and dark mode (contrast 4.5:1, nothing scrolls sideways).
// With VELDORA_SHOTS=<folder> a screenshot of every page is kept there.
//
//   node parties_e2e.js <build folder>
'use strict';

const assert = require('assert');
const { flashes, openCompany, run, skipTour } = require('./helpers');

run('veldora-e2e-parties-', async ({ page, base, outbox }) => {
  const { submit, look, problems, measured } = await openCompany(page, base, outbox, { shots: 'parties' });

  // The choices the browser offers for an input (its datalist).
  const choices = (selector) => page.$eval(selector, (el) => (el.list ? Array.from(el.list.options).map((o) => o.value) : []));
  // Picks a place the way a person does: types it, leaves the field.
  async function pick(selector, text) {
    await page.fill(selector, text);
    await page.dispatchEvent(selector, 'change');
  }

  // The menu's Customers section leads to the three lists; an empty list
  // offers its first action.
  await skipTour(page);
  await submit('.lv-box[href="/section/parties"]', /\/section\/parties$/);
  await submit('.lv-tile[href="/customers"]', /\/customers$/);
  assert.match(await page.textContent('.empty-state'), /No customers yet/);
  await look('light-customers-empty');
  await submit('.empty-state a.button', /\/customers\/new$/);
  assert.strictEqual(await page.evaluate(() => document.activeElement.name), 'name');

  // Countries come from the offline list; a country's states, a state's cities.
  await page.waitForFunction(() => {
    const el = document.querySelector('#party-country');
    return el.list && el.list.options.length > 200;
  });
  assert.ok((await choices('#party-country')).includes('India'));
  await pick('#party-country', 'india');
  assert.ok((await choices('#party-state')).includes('Tamil Nadu'));
  await pick('#party-state', 'Tamil Nadu');
  const cities = await choices('#party-city');
  assert.ok(cities.includes('Chennai') && !cities.includes('Mumbai'), 'the cities of Tamil Nadu');
  await page.fill('#party-city', 'Chennai');
  await page.fill('#party-name', 'Chennai Silks');
  await page.fill('#party-gst', ' 33aaacr5055k1zk ');
  await page.fill('#party-email', 'Orders@ChennaiSilks.IN');
  await page.fill('#party-pin', '600002');
  await submit('#party-form button[type=submit]', /\/customers$/);
  assert.deepStrictEqual(await flashes(page), ['Customer added.']);
  const row = await page.textContent('.party-table tbody tr');
  assert.match(row, /33AAACR5055K1ZK/);
  assert.match(row, /Chennai, Tamil Nadu, India/);
  assert.match(row, /orders@chennaisilks\.in/);

  // A refused save: the sentence on top, the field marked and focused, the typed values kept.
  await page.goto(`${base}/customers/new`);
  await page.fill('#party-name', 'Madurai Traders');
  await page.fill('#party-gst', '27ABCDE1234F0Z5');
  await page.fill('#party-phone', '0452 234567');
  await submit('#party-form button[type=submit]', /\/customers\/new$/);
  assert.deepStrictEqual(await flashes(page), ['GST number must be a valid 15-character GST number, or left blank.']);
  assert.strictEqual(await page.inputValue('#party-name'), 'Madurai Traders');
  assert.strictEqual(await page.inputValue('#party-phone'), '0452 234567');
  assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'party-gst');
  assert.ok(await page.$eval('#party-gst', (el) => el.closest('.field').classList.contains('field-error')));
  await look('light-customer-refused');

  // A supplier, and a second one whose name differs only in case.
  await page.goto(`${base}/suppliers/new`);
  await page.fill('#party-name', 'Acme Mills');
  await pick('#party-country', 'India');
  await pick('#party-state', 'Maharashtra');
  await page.fill('#party-city', 'Mumbai');
  await submit('#party-form button[type=submit]', /\/suppliers$/);
  assert.deepStrictEqual(await flashes(page), ['Supplier added.']);
  await page.goto(`${base}/suppliers/new`);
  await page.fill('#party-name', 'ACME MILLS');
  await submit('#party-form button[type=submit]', /\/suppliers\/new$/);
  assert.deepStrictEqual(await flashes(page), ['A supplier with that name already exists in this company.']);

  // Consignees: a country is asked for; the search finds by any part of the place.
  await page.goto(`${base}/consignees/new`);
  assert.strictEqual(await page.getAttribute('#party-country', 'required'), '');
  await page.fill('#party-name', 'Hamburg Imports GmbH');
  await pick('#party-country', 'Germany');
  await pick('#party-state', 'Hamburg');
  await page.fill('#party-city', (await choices('#party-city'))[0] || '');
  await page.fill('#party-address', 'Speicherstadt 4\nAm Sandtorkai');
  await submit('#party-form button[type=submit]', /\/consignees$/);
  assert.deepStrictEqual(await flashes(page), ['Consignee added.']);
  await page.goto(`${base}/consignees/new`);
  await page.fill('#party-name', 'Chennai Port Agents');
  await pick('#party-country', 'India');
  await pick('#party-state', 'Tamil Nadu');
  await page.fill('#party-city', 'Chennai');
  await submit('#party-form button[type=submit]', /\/consignees$/);
  await page.fill('.filter-bar input[name=q]', 'CHEN');
  await submit('.filter-bar button[type=submit]', /\/consignees\?q=CHEN$/);
  assert.deepStrictEqual(await page.$$eval('.party-table tbody td:first-child', (t) => t.map((x) => x.textContent.trim())),
    ['Chennai Port Agents']);
  await look('light-consignees-search');
  await submit('.party-table tbody td:first-child a', /\/consignees\/\d+$/);
  assert.match(await page.textContent('main'), /Tamil Nadu/);
  await look('light-consignee-view');

  // Deleting asks first: no, then yes.
  await page.goto(`${base}/customers/new`);
  await page.fill('#party-name', 'Walk-in Buyer');
  await submit('#party-form button[type=submit]', /\/customers$/);
  assert.strictEqual(await page.locator('.party-table tbody tr').count(), 2);
  const remove = '.party-table tbody tr:has-text("Walk-in Buyer") button.danger-link';
  page.once('dialog', (d) => d.dismiss());
  await page.click(remove);
  assert.strictEqual(await page.locator('.party-table tbody tr').count(), 2);
  page.once('dialog', (d) => d.accept());
  await submit(remove, /\/customers$/);
  assert.deepStrictEqual(await flashes(page), ['Customer deleted.']);
  assert.strictEqual(await page.locator('.party-table tbody tr').count(), 1);

  for (const mode of ['light', 'dark']) {
    if (mode === 'dark') {
      await page.goto(`${base}/customers`);
      await submit('#frame-mode button[value=dark]', /\/customers$/);
      assert.strictEqual(await page.getAttribute('html', 'class'), 'dark');
    }
    for (const [name, url] of [['customers', '/customers'], ['customer-form', '/customers/new'],
      ['suppliers', '/suppliers'], ['supplier-form', '/suppliers/new'], ['consignees', '/consignees'],
      ['consignee-form', '/consignees/new']]) {
      await page.goto(`${base}${url}`);
      await look(`${mode}-${name}`);
    }
    await page.goto(`${base}/consignees/new`);
    await page.fill('#party-name', 'No Country Ltd');
    await page.evaluate(() => document.getElementById('party-country').removeAttribute('required'));
    await submit('#party-form button[type=submit]', /\/consignees\/new$/);
    assert.deepStrictEqual(await flashes(page), ['Choose a country for the consignee.']);
    await look(`${mode}-consignee-refused`);
  }

  // The same pages in Tamil and Hindi.
  for (const [lang, heading] of [['ta', 'வாடிக்கையாளர்கள்'], ['hi', 'ग्राहक']]) {
    await page.goto(`${base}/customers`);
    await submit(`#frame-language button[value=${lang}]`, /\/customers$/);
    assert.strictEqual(await page.textContent('h1'), heading);
    for (const [name, url] of [['customers', '/customers'], ['supplier-form', '/suppliers/new'], ['consignees', '/consignees']]) {
      await page.goto(`${base}${url}`);
      await look(`dark-${lang}-${name}`);
    }
  }

  // Live rates as the invoice form's script asks them: the stand-in cloud
  // server answers, and the saved copy is what `cached=1` gives back.
  const ask = (q) => page.evaluate((url) => fetch(url, { headers: { Accept: 'application/json' } }).then((r) => r.json()), q);
  const live = await ask('/rates/live');
  assert.strictEqual(live.ok, true);
  assert.strictEqual(live.offline, false);
  assert.strictEqual(live.warning, '');
  assert.strictEqual(live.common[0], 'USD');
  assert.ok(live.rates.USD.inr > 0 && live.fetched_text !== '');
  const saved = await ask('/rates/live?cached=1');
  assert.deepStrictEqual(saved.rates, live.rates);
  assert.strictEqual(saved.fetched_at, live.fetched_at);

  assert.ok(measured() > 300, `only ${measured()} texts were measured`);
  assert.deepStrictEqual(problems, []);
  console.log(`e2e: parties pages work; ${measured()} texts measured in light and dark at 900x600, all at 4.5:1 or more`);
});
