// Browser test of the walks' own tidy-up: a walk that fails, however it
// fails, ends with a failure status only after the programs it started
// (veldora, the stand-in, Chromium) are stopped and its temporary folder is
// removed, so that no failed walk leaves anything running.
//
//   node tidy_e2e.js <build folder>
'use strict';

const assert = require('assert');
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const buildDir = path.resolve(process.argv[2] || path.join(__dirname, '..', '..', 'build'));

// The processes whose command line or environment names `marker`.
function running(marker) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    let text = '';
    try {
      text = fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1') + '\0' + fs.readFileSync(`/proc/${pid}/environ`, 'latin1');
    } catch (e) {
      continue;  // gone meanwhile, or not ours to read
    }
    if (text.includes(marker)) found.push(`${pid}: ${fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0').join(' ')}`);
  }
  return found;
}

// Runs the failing walk; gives its exit status and what it wrote on stderr.
function walk(how, prefix) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(__dirname, 'failing_walk.js'), buildDir, how, prefix],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => { err += d.toString(); });
    child.on('error', reject);
    child.on('exit', (code, signal) => resolve({ code, signal, err }));
  });
}

async function main() {
  const cases = [
    ['step', /a step failed on purpose/],
    ['waiter', /#no-such-button/],
    ['stray', /a stray promise failed on purpose/],
    ['uncaught', /an error thrown outside the walk on purpose/],
  ];
  const left = [];
  for (const [how, said] of cases) {
    const prefix = `veldora-e2e-tidy-${process.pid}-${how}-`;
    const { code, signal, err } = await walk(how, prefix);
    const still = running(path.join(os.tmpdir(), prefix));
    if (still.length) left.push(`${how}: still running\n  ${still.join('\n  ')}`);
    const folders = fs.readdirSync(os.tmpdir()).filter((f) => f.startsWith(prefix));
    if (folders.length) left.push(`${how}: its folder ${folders.join(', ')} is still there`);
    if (signal !== null || code !== 1) left.push(`${how}: ended with status ${code}, signal ${signal}`);
    if (!said.test(err)) left.push(`${how}: its own error is not what it reported:\n${err}`);
  }
  assert.deepStrictEqual(left, []);
  console.log(`e2e: ${cases.length} failing walks each stopped everything they started`);
}

main().then(() => process.exit(0), (err) => {
  // Whatever a failed check left behind is ended here, so this test leaves nothing either.
  for (const line of running('veldora-e2e-tidy-' + process.pid)) {
    try { process.kill(Number(line.split(':')[0]), 'SIGKILL'); } catch (e) { /* gone */ }
  }
  console.error(err && err.stack ? err.stack : err);
  process.exit(1);
});
