'use strict';
// The user moves a synced folder into another one here; before the move
// reaches the cloud, the other device removes the folder it went into. The
// moved folder is still its own cloud item, elsewhere in the cloud: it stays
// here with its records, the removed folder is made again around it, and the
// move follows. Dropped with the removed folder's records, the moved folder
// would go up as new while its cloud item stayed where it was, and the
// status would say synced.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, mkdir, mkfile, md5, eachCase, withSyncedEngine, untilInStep } = require('./sync_fixture');

const MOVE = 'netDrive.fileHandler.move';
const RENAME = 'netDrive.fileHandler.rename';

const cases = [
  { what: 'moved', to: 'f/x', held: MOVE },
  { what: 'moved and renamed', to: 'f/y', held: RENAME },
];

test('a folder moved here into one the cloud then removes keeps its cloud item', async () => {
  await eachCase(cases, async (c, { emu, root }) => {
    const f = await mkdir(emu, root.fileId, 'f');
    const x = await mkdir(emu, root.fileId, 'x');
    await mkfile(emu, f, 'old.txt', 'in the folder the cloud removes\n');
    const inside = await mkfile(emu, x, 'u.txt', 'in the moved folder\n');
    const prepared = await prepareFolder(emu, root, { cookies: true });
    await withSyncedEngine(emu, prepared, { what: c.what, records: 5 }, async ({ child, db, localPath }) => {
      // The move (or the rename that goes first) is answered with a
      // failure until the cloud's removal has been merged.
      await emu.addFault({ on: 'route', route: c.held, action: 'code', code: 500, execute: false, count: -1 });
      fs.renameSync(path.join(localPath, 'x'), path.join(localPath, c.to));
      await child.run('renameAnItem', path.join(localPath, 'x'), path.join(localPath, c.to));
      await until(async () => (await emu.log()).some((e) => e.route === c.held && e.fault === 'code'),
        `${c.what}: the move held`);
      assert.strictEqual((await emu.remove(f)).resultCode, 0, c.what);
      await until(() => child.out.includes('a file/folder has been removed...'),
        () => `${c.what}: the cloud's removal merged\n${child.out.slice(-3000)}`);
      await emu.clearFaults();

      await untilInStep({ emu, root, localPath, db, child }, c.what, { [`${c.to}/u.txt`]: md5('in the moved folder\n') });
      const cloud = await emu.tree(root.fileId);
      assert.strictEqual(cloud.find((e) => e.path === c.to)?.id, x, `${c.what}: the same cloud folder`);
      assert.strictEqual(cloud.find((e) => e.path === `${c.to}/u.txt`)?.id, inside, `${c.what}: the same file`);
      assert.ok(!cloud.some((e) => e.path === 'x'), `${c.what}: nothing left at the old place`);
      assert.strictEqual(child.exitCode, null, `${c.what}: the host process still runs`);
    });
  });
});
