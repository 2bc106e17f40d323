// A walk that fails on purpose, for tidy_e2e.js: it starts what every walk
// starts and then fails in the way its second argument names:
//   step     a step throws;
//   waiter   a click fails while a navigation waiter is still waiting;
//   stray    a promise fails with nobody waiting for it;
//   uncaught an error is thrown outside the walk's own code.
// The third argument is the start of its temporary folder's name.
//
//   node failing_walk.js <build folder> <how> <folder prefix>
'use strict';

const { openCompany, run } = require('./helpers');

const [how, prefix] = process.argv.slice(3);

run(prefix, async ({ page, base, outbox }) => {
  await page.goto(`${base}/login`);
  if (how === 'step') throw new Error('a step failed on purpose');
  if (how === 'waiter') {
    const { submit } = await openCompany(page, base, outbox);
    page.setDefaultTimeout(3000);
    await submit('#no-such-button', /never/);
  }
  if (how === 'stray') Promise.reject(new Error('a stray promise failed on purpose'));
  if (how === 'uncaught') setImmediate(() => { throw new Error('an error thrown outside the walk on purpose'); });
  // The walk goes on with real work while the failure is noticed.
  await page.goto(`${base}/login`);
  await page.waitForSelector('#login-form');
});
