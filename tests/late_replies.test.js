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
