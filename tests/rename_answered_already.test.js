'use strict';
// A rename sent, made in the cloud, and its answer lost with the process:
// at the next start the record still has the rename to send. The cloud lists
// the item with a new version another device wrote meanwhile; the merge
// leaves the version for after the rename, since sending it touches the
// item and the cloud lists it again. Sent again, the rename is answered 314
// (the name is the item's already): nothing is touched, and the version
// must still come down.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEngine, rows, newRoot, mkfile, md5, localFiles } = require('./sync_fixture');
const { runSql } = require('./host_db');
const { startEmulator } = require('../emulator/testlib');

test('a rename answered "already so" still lets the cloud version skipped for it come down', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const fileId = await mkfile(emu, root.fileId, 'a.txt', 'version one\n');
    const prepared = await prepareFolder(emu, root, { cookies: true });
    const { db, localPath } = prepared;
    const synced = () => rows(db).length === 2 && rows(db).every((r) => r.endsWith('|0|0'));
    await withEngine(emu, prepared, async () => {
      await until(synced, 'the first download');
    });
    // Renamed here and in the cloud, the reply never recorded.
    fs.renameSync(path.join(localPath, 'a.txt'), path.join(localPath, 'b.txt'));
    runSql(db, `UPDATE tarvo_files SET path='./Drive/b.txt', fileName='b.txt', l_status=5 WHERE path='./Drive/a.txt';`);
    assert.strictEqual((await emu.rename(fileId, 'b.txt')).resultCode, 0);
    assert.strictEqual((await emu.newVersion(fileId, 'version two, from another device\n')).resultCode, 0);

    await withEngine(emu, prepared, async ({ child }) => {
      let last;
      await until(() => {
        last = localFiles(localPath);
        return last['b.txt'] === md5('version two, from another device\n') && synced();
      }, () => `the cloud's version here: ${JSON.stringify(last)} ${rows(db).join(' ')}\n${child.out.slice(-3000)}`);
      assert.strictEqual(child.exitCode, null, 'the host process still runs');
    });
  } finally {
    await emu.stop();
  }
});
