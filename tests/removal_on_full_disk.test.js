'use strict';
// A folder removed here while the disk of the data folder is full. The
// database refuses the removal's write but the transaction still commits:
// the removal is weighed again once there is room, never forgotten with its
// record saying synced, and both trees agree in the end.
//
// The data folder lies on a small tmpfs of its own (in a mount namespace of
// its own, so it goes with the child process); the scenario runs in that
// child and prints what it saw.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { tempDir } = require('./helpers');

const DISK_ENV = 'TARVO_FULL_DISK_DIR';

async function scenario(disk) {
  const { until, prepareFolder, withEngine, withEnglish, rows, newRoot, mkdir, mkfile, md5, waitInStep } =
    require('./sync_fixture');
  const { startEmulator } = require('../emulator/testlib');
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const F = await mkdir(emu, root.fileId, 'F');
    await mkfile(emu, F, 'a.txt', 'a');
    await mkfile(emu, root.fileId, 'keep.txt', 'k');
    const prepared = withEnglish(await prepareFolder(emu, root, { cookies: true, dataParent: disk }));
    let seen;
    await withEngine(emu, prepared, async ({ child, db, localPath }) => {
      const synced = () => { const all = rows(db); return all.length >= 4 && all.every((r) => r.endsWith('|0|0')); };
      await until(synced, 'the first download');
      const filler = path.join(disk, 'filler');
      const fd = fs.openSync(filler, 'w');
      try { for (;;) fs.writeSync(fd, Buffer.alloc(4096)); } catch (err) { if (err.code !== 'ENOSPC') throw err; }
      fs.closeSync(fd);
      fs.rmSync(path.join(localPath, 'F'), { recursive: true });
      await child.run('removeAnItem', path.join(localPath, 'F'));
      // Weighed (and refused) while the disk is full.
      await until(() => child.out.includes('local deletion of'), () => `the weighing\n${child.out.slice(-3000)}`);
      fs.rmSync(filler);
      let last;
      await until(async () => {
        last = await waitInStep(emu, root.fileId, localPath, 'after the room came back');
        return JSON.stringify(last) === JSON.stringify({ 'keep.txt': md5('k') }) &&
          rows(db).every((r) => r.endsWith('|0|0'));
      }, () => `${JSON.stringify(last)} ${rows(db).join(' ')}\n${child.out.slice(-3000)}`);
      seen = { folderLive: (await emu.item(F)).live, exitCode: child.exitCode };
    });
    return seen;
  } finally {
    await emu.stop();
  }
}

if (process.env[DISK_ENV]) {
  scenario(process.env[DISK_ENV]).then((seen) => console.log(`SEEN ${JSON.stringify(seen)}`), (err) => {
    console.error(err && err.stack ? err.stack : err);
    process.exit(1);
  });
} else {
  test('a folder removed here while the data disk is full goes to the cloud once there is room', (t) => {
    const NO_TMPFS = 90;
    const script = `mount -t tmpfs -o size=2m tarvo-full "$1" || exit ${NO_TMPFS}; ` +
      `${DISK_ENV}="$1" exec "$2" "$3"`;
    const run = spawnSync('unshare', ['--mount', '--propagation', 'private', 'sh', '-c', script, 'sh',
      tempDir('tarvo-full-'), process.execPath, __filename], { encoding: 'utf8', timeout: 300000 });
    if (run.error || run.status === NO_TMPFS || (run.status !== 0 && /^unshare:/m.test(run.stderr))) {
      t.skip(`no tmpfs of its own here (mount needs root): ${run.error ? run.error.message : run.stderr.trim()}`);
      return;
    }
    assert.strictEqual(run.status, 0, `${run.stdout.slice(-2000)}\n${run.stderr.slice(-4000)}`);
    const seen = JSON.parse(run.stdout.split('\n').find((l) => l.startsWith('SEEN ')).slice(5));
    assert.strictEqual(seen.folderLive, false, 'the removal reached the cloud');
    assert.strictEqual(seen.exitCode, null, 'the engine still runs');
  });
}
