'use strict';
// Server answers that come after the engine stopped waiting for them (10 s):
// their outcome is still taken, by the task thread, while that thread goes
// on with other work (here: a new file going up meanwhile).
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEngine, rows, newRoot, mkdir, mkfile, localFiles, cloudFiles,
  waitInStep } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

test('a late answer to a folder add, rename, move or removal is applied once it comes', async () => {
  // [what, route answered late, the local change (reported to the engine), cloud names expected]
  const cases = [
    ['folder add', 'netDrive.fileHandler.createDir', async (child, dir) => {
      fs.mkdirSync(path.join(dir, 'New'));
      await child.run('createAnItem', path.join(dir, 'New'));
    }, (names) => names.includes('New')],
    ['rename', 'netDrive.fileHandler.rename', async (child, dir) => {
      fs.renameSync(path.join(dir, 'a.txt'), path.join(dir, 'b.txt'));
      await child.run('renameAnItem', path.join(dir, 'a.txt'), path.join(dir, 'b.txt'));
    }, (names) => names.includes('b.txt') && !names.includes('a.txt')],
    ['move', 'netDrive.fileHandler.move', async (child, dir) => {
      fs.renameSync(path.join(dir, 'b.txt'), path.join(dir, 'Box/b.txt'));
      await child.run('renameAnItem', path.join(dir, 'b.txt'), path.join(dir, 'Box/b.txt'));
    }, (names) => names.includes('Box/b.txt') && !names.includes('b.txt')],
    ['removal', 'netDrive.fileHandler.deleteByIds', async (child, dir) => {
      fs.rmSync(path.join(dir, 'Box/b.txt'));
      await child.run('removeAnItem', path.join(dir, 'Box/b.txt'));
    }, (names) => !names.includes('Box/b.txt')],
  ];
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    await mkfile(emu, root.fileId, 'a.txt', 'a');
    await mkdir(emu, root.fileId, 'Box');
    const prepared = await prepareFolder(emu, root, { cookies: true });
    await withEngine(emu, prepared, async ({ child }) => {
      const dir = prepared.localPath;
      await until(() => localFiles(dir)['a.txt'], 'the first download');
      for (const [i, [what, route, change, expected]] of cases.entries()) {
        await emu.addFault({ on: 'route', route, action: 'delay', ms: 12000 });
        await change(child, dir);
        // Goes up while the answer is late, through the same task thread.
        const beside = path.join(dir, `beside${i}.txt`);
        fs.writeFileSync(beside, `written while the ${what} waits`);
        await child.run('createAnItem', beside);
        await until(async () => (await cloudFiles(emu, root.fileId))[`beside${i}.txt`], `${what}: the file beside`);
        let names = [];
        await until(async () => expected(names = (await emu.tree(root.fileId)).map((e) => e.path)),
          () => `${what}: ${names}`);
        await waitInStep(emu, root.fileId, dir, what);
        await until(() => rows(prepared.db).every((r) => r.endsWith('|0|0')),
          () => `${what}: every record synced: ${rows(prepared.db).join(' ')}`);
      }
      assert.strictEqual(child.exitCode, null, 'the host process still runs');
    });
  } finally {
    await emu.stop();
  }
});

// Removals the cloud answers with "no such item" (101), as after a crash
// between the server's removal and the record's: the item is settled, and the
// task thread goes on with the next one at once. Waited out as a refusal,
// each cost 10 seconds and the rest of the queue, one removal a pass.
test('removals answered "no such item" are settled without waiting out the pause', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const names = Array.from({ length: 10 }, (_, i) => `f${i}.txt`);
    for (const name of names) await mkfile(emu, root.fileId, name, name);
    const prepared = await prepareFolder(emu, root, { cookies: true });
    const dir = prepared.localPath;
    await withEngine(emu, prepared, async () => {
      await until(() => rows(prepared.db).length === 11 && rows(prepared.db).every((r) => r.endsWith('|0|0')),
        'the first download');
    });
    const removed = names.slice(0, 3);
    for (const name of removed) fs.rmSync(path.join(dir, name));
    await emu.addFault({ on: 'route', route: 'netDrive.fileHandler.deleteByIds', action: 'code', code: 101, count: 3 });
    await withEngine(emu, prepared, async ({ child }) => {
      await until(() => rows(prepared.db).length === 8, () => `the removals settled: ${rows(prepared.db).join(' ')}`);
      const sent = 'request_fileHandler netDrive.fileHandler.deleteByIds';
      const first = child.out.indexOf(sent);
      const last = child.out.lastIndexOf(sent);
      assert.ok(first >= 0 && last > first, 'three removals sent');
      assert.ok(!child.out.slice(first, last).includes('begin checkLocal_DB'),
        `the three removals went in one pass:\n${child.out.slice(first, last + 200)}`);
      assert.strictEqual(child.exitCode, null, 'the host process still runs');
    });
  } finally {
    await emu.stop();
  }
});
