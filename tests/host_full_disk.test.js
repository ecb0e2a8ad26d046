'use strict';
// The host's own files on a full disk: a small tmpfs of its own (in a mount
// namespace of its own, so it goes with the child process), filled up. The
// log and status.json skip what does not fit, say so once, and write again
// when room comes back, status.json with the last state. And the engine
// ending of the full disk: the host outlives it and starts it again.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('child_process');
const path = require('path');
const { tempDir } = require('./helpers');

const HOST = path.join(__dirname, '..', 'host');

const TRIAL = `
const fs = require('fs');
const path = require('path');
const { StatusFile } = require(${JSON.stringify(path.join(HOST, 'status_file.js'))});
const { RotatingLog } = require(${JSON.stringify(path.join(HOST, 'log_file.js'))});
const dir = process.argv[1];
const told = [];
const tell = (state, file, reason) => told.push([state, path.basename(file), reason || '']);
const status = new StatusFile(dir, [{ id: 1, name: 'Drive', localPath: '/x/Drive' }], tell);
const log = new RotatingLog(path.join(dir, 'log', 'engine.log'), { maxBytes: 64 * 1024, tell });
// Fill the disk.
const filler = fs.openSync(path.join(dir, 'filler'), 'w');
const block = Buffer.alloc(4096, 120);
try { for (;;) fs.writeSync(filler, block); } catch (err) { if (err.code !== 'ENOSPC') throw err; }
fs.closeSync(filler);
for (let i = 0; i < 50; i++) {
  status.status({ task: '1', text: 'Synchronizing.....', syncing: 'true', failed: '0' }, 'line ' + i);
  log.write('engine line ' + i + ' ' + 'y'.repeat(200) + '\\n');
}
status.flush();
const whileFull = told.length;
fs.rmSync(path.join(dir, 'filler'));
status.status({ task: '1', text: 'Synchronized', syncing: 'false', failed: '0' }, 'last line');
status.flush();
log.write('after the room came back\\n');
log.close();
const saved = JSON.parse(fs.readFileSync(path.join(dir, 'status.json'), 'utf8'));
console.log(JSON.stringify({ told, whileFull, line: saved.folders['1'].line,
  logEnd: fs.readFileSync(path.join(dir, 'log', 'engine.log'), 'utf8').slice(-25) }));
`;

test('a full disk: log and status writes are skipped and told once, and go on when room comes back', (t) => {
  // mount(8) in a private mount namespace: the tmpfs is gone with the child.
  const NO_TMPFS = 90;
  const script = `mount -t tmpfs -o size=256k tarvo-full "$1" || exit ${NO_TMPFS}; exec "$2" -e "$3" "$1"`;
  const run = spawnSync('unshare', ['--mount', '--propagation', 'private', 'sh', '-c', script, 'sh',
    tempDir('tarvo-full-'), process.execPath, TRIAL], { encoding: 'utf8' });
  if (run.error || run.status === NO_TMPFS || (run.status !== 0 && /^unshare:/m.test(run.stderr))) {
    t.skip(`no tmpfs of its own here (mount needs root): ${run.error ? run.error.message : run.stderr.trim()}`);
    return;
  }
  assert.strictEqual(run.status, 0, run.stderr);
  const result = JSON.parse(run.stdout);
  assert.deepStrictEqual(result.told.slice(0, result.whileFull).map(([state, file]) => [state, file]).sort(),
    [['skipped', 'engine.log'], ['skipped', 'status.json']], 'each told once while the disk is full');
  assert.ok(result.told.every(([state, , reason]) => state !== 'skipped' || reason === 'the disk is full'),
    JSON.stringify(result.told));
  assert.deepStrictEqual(result.told.slice(result.whileFull).map(([state, file]) => [state, file]).sort(),
    [['back', 'engine.log'], ['back', 'status.json']]);
  assert.strictEqual(result.line, 'last line');
  assert.strictEqual(result.logEnd, 'after the room came back\n');
});

test('a full disk ends the engine, not the host: it waits for room, starts the engine again, and the folder syncs',
  (t) => {
    const NO_TMPFS = 90;
    const script = `mount -t tmpfs -o size=24m tarvo-full "$1" || exit ${NO_TMPFS}; exec "$2" "$3" "$1" "$4"`;
    const run = spawnSync('unshare', ['--mount', '--propagation', 'private', 'sh', '-c', script, 'sh',
      tempDir('tarvo-full-disk-'), process.execPath, path.join(__dirname, 'full_disk_trial.js'),
      tempDir('tarvo-full-elsewhere-')], { encoding: 'utf8' });
    if (run.error || run.status === NO_TMPFS || (run.status !== 0 && /^unshare:/m.test(run.stderr))) {
      t.skip(`no tmpfs of its own here (mount needs root): ${run.error ? run.error.message : run.stderr.trim()}`);
      return;
    }
    assert.strictEqual(run.status, 0, run.stderr);
    const report = JSON.parse(run.stdout.trim().split('\n').pop());
    assert.deepStrictEqual(report.first.sort(), ['cloud-before.txt', 'local-before.txt']);
    assert.ok(report.whileFull.hostAlive, 'the host outlives the engine');
    assert.strictEqual(report.whileFull.told, 1, 'told once in status.json');
    assert.strictEqual(report.whileFull.enginesWhileFull, 0, 'no engine started while there is no room');
    assert.ok(report.whileFull.stillWaiting, JSON.stringify(report.whileFull));
    assert.deepStrictEqual(report.after.sort(),
      ['cloud-before.txt', 'cloud-while-full.txt', 'local-before.txt', 'while-full.txt']);
    assert.strictEqual(report.afterContent, report.expectedContent);
    assert.ok(report.samePid, 'the same host all along');
    assert.strictEqual(report.toldInOutput, 1, 'told once on the terminal');
    assert.strictEqual(report.ended, false);
    assert.deepStrictEqual(report.stop, { stopped: true, code: 0 });
  });
