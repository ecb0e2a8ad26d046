'use strict';
// The reference host and a held deletion, run without a terminal: it never
// answers by itself, says in its status lines that the deletion is held, and
// `tarvo-sync deletes` in another process lists and answers it.
const test = require('node:test');
const assert = require('node:assert');
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { tempDir, collectOutput } = require('./helpers');
const { until } = require('./sync_fixture');

const CLI = path.join(__dirname, '..', 'host', 'cli.js');
const BIG_FILES = 110;

function startDemo(localPath, workDir) {
  const child = spawn(process.execPath, [CLI, 'demo', localPath, '--work', workDir, '--lang', 'en'],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  return collectOutput(child);
}

async function cloudTree(workDir) {
  const c = JSON.parse(fs.readFileSync(path.join(workDir, 'control.json'), 'utf8'));
  const res = await fetch(`${c.controlUrl}/tree?root=${c.homeId}`, { headers: { Authorization: `Bearer ${c.controlToken}` } });
  return (await res.json()).entries.map((e) => e.path);
}

function deletes(workDir, ...args) {
  const r = spawnSync(process.execPath, [CLI, 'deletes', ...args, '--data', path.join(workDir, 'client'), '--lang', 'en'],
    { encoding: 'utf8' });
  return { status: r.status, out: r.stdout + r.stderr };
}

test('a held deletion through the host: said in its status, listed and taken back from another process', async () => {
  const workDir = tempDir('tarvo-deletes-');
  const localPath = path.join(tempDir('tarvo-deletes-local-'), 'Drive');
  fs.mkdirSync(path.join(localPath, 'Big'), { recursive: true });
  for (let i = 0; i < BIG_FILES; i++) fs.writeFileSync(path.join(localPath, 'Big', `f${i}.txt`), `file ${i}`);
  fs.writeFileSync(path.join(localPath, 'keep.txt'), 'stays');
  const demo = startDemo(localPath, workDir);
  try {
    await until(() => fs.existsSync(path.join(workDir, 'control.json')), 'the demo cloud');
    await until(async () => (await cloudTree(workDir)).filter((p) => p.startsWith('Big/')).length === BIG_FILES,
      'the first upload', 120000);
    await until(() => /Drive: synced\n$/.test(demo.out), () => `"synced":\n${demo.out}`);
    assert.deepStrictEqual(deletes(workDir), { status: 0, out: 'No deletion is held.\n' });

    fs.rmSync(path.join(localPath, 'Big'), { recursive: true });
    await until(() => demo.out.includes(`${BIG_FILES + 1} deletions held, waiting for your answer`),
      () => `the held deletion in the status:\n${demo.out.slice(-3000)}`);
    assert.match(demo.out, new RegExp(`${BIG_FILES + 1} items were deleted on this computer`));
    assert.match(demo.out, /tarvo-sync deletes --data .* lists what is held/);

    const listed = await until(() => {
      const r = deletes(workDir);
      return r.out.includes('wait for your answer') && r;
    }, 'the listing');
    assert.strictEqual(listed.status, 0, listed.out);
    assert.match(listed.out, new RegExp(`Drive \\(folder 1, .*\\): ${BIG_FILES + 1} items wait for your answer\\.`));
    assert.match(listed.out, /tarvo-sync deletes accept --folder 1/);
    // Wrong answers end with the usage exit code and change nothing.
    assert.strictEqual(deletes(workDir, 'accept', '--folder', '7').status, 64);
    assert.strictEqual(deletes(workDir, 'maybe').status, 64);

    const restored = deletes(workDir, 'restore');
    assert.strictEqual(restored.status, 0, restored.out);
    assert.match(restored.out, /Drive: restoring 111 items has begun\./);
    await until(() => fs.existsSync(path.join(localPath, 'Big')) &&
      fs.readdirSync(path.join(localPath, 'Big')).filter((n) => n.endsWith('.txt')).length === BIG_FILES,
    'the folder back from the cloud', 90000);
    assert.strictEqual(fs.readFileSync(path.join(localPath, 'Big', 'f7.txt'), 'utf8'), 'file 7');
    await until(() => deletes(workDir).out === 'No deletion is held.\n', 'nothing held any more');
    assert.strictEqual(deletes(workDir, 'accept').status, 64, 'nothing left to answer');
  } finally {
    demo.kill('SIGTERM');
    await demo.exited;
  }
  const stopped = deletes(workDir);
  assert.strictEqual(stopped.status, 64);
  assert.match(stopped.out, /is not running/);
});
