// Browser test of the challan import on the data screen at 900 x 600: two
// challan files chosen at once are imported without a review, the screen
// says what came in and what was skipped, the challans are on the challan
// list, and "Undo the last import" takes them out again. The screen is read
// in light and dark mode and in Tamil and Hindi (contrast 4.5:1, nothing
// scrolls sideways). With VELDORA_SHOTS=<folder> a screenshot of every page
// is kept.
//
//   node challan_import_e2e.js <build folder>
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { flashes, openCompany, run, skipTour } = require('./helpers');

run('veldora-e2e-challans-', async ({ page, base, outbox }) => {
  const { submit, look, problems, measured } = await openCompany(page, base, outbox, { shots: 'challans' });
  await skipTour(page);
  await page.goto(`${base}/data`);
  await look('light-screen');

  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'veldora-challans-'));
  const one = path.join(folder, 'dc-101.csv');
  fs.writeFileSync(one, [
    'Delivery Challan,,,',
    'Challan No,DC-101,,',
    'To,Kaveri Stores,,',
    ',Main Bazaar Salem 636001,,',
    'Description,Qty,Rate,Amount',
    'Steel tiffin boxes,50,80,4000',
    'Copper tumblers,20,150,3000',
    'Total,70,,7000',
  ].join('\r\n') + '\r\n');
  const empty = path.join(folder, 'notes.csv');
  fs.writeFileSync(empty, 'Delivery Challan\r\nNothing sent yet\r\n');
  await page.setInputFiles('#challan-files', [one, empty]);
  await submit('#import-challans button[type=submit]', /\/data$/);
  fs.rmSync(folder, { recursive: true, force: true });
  const said = (await flashes(page)).join(' ');
  assert.match(said, /Imported 1 delivery challan\(s\) from Excel, with 1 new customer\(s\) and 2 new item\(s\)/, said);
  assert.match(said, /Skipped, no items found: notes\.csv/, said);
  assert.match(await page.textContent('#import-last'), /1 Excel delivery challan\(s\)/);
  await look('light-done');

  await page.goto(`${base}/challans`);
  assert.match(await page.textContent('main, body'), /DC-101/);
  assert.match(await page.textContent('main, body'), /Kaveri Stores/);

  await page.goto(`${base}/data`);
  await submit('#frame-mode button[value=dark]', /\/data$/);
  await look('dark-screen');
  await submit('#frame-language button[value=ta]', /\/data$/);
  assert.doesNotMatch(await page.textContent('#import-challans'), /Import challans/);
  await look('dark-ta');
  await submit('#frame-language button[value=hi]', /\/data$/);
  assert.doesNotMatch(await page.textContent('#import-challans'), /Import challans/);
  await look('dark-hi');
  await submit('#frame-mode button[value=light]', /\/data$/);
  await submit('#frame-language button[value=en]', /\/data$/);

  await submit('#import-undo button[type=submit]', /\/data$/);
  assert.match((await flashes(page)).join(' '), /Undid the import/);
  await page.goto(`${base}/challans`);
  assert.doesNotMatch(await page.textContent('main, body'), /DC-101/);

  assert.ok(measured() > 20, `only ${measured()} texts were measured`);
  assert.deepStrictEqual(problems, []);
  console.log(`e2e: two challan files imported at once, one skipped, undone; ${measured()} texts measured`);
});
