'use strict';
// Two records for one file at one path: the cloud's item, synced, and a new
// record of the same file still to go up (a crash between an upload and its
// record can leave this). The upload lands as a new version of that item;
// sent up again for its own record each time, the next listing fetched it
// down for the other, and so on without end, one cloud version a round.
const test = require('node:test');
const assert = require('node:assert');
const { until, prepareFolder, withEngine, rows, newRoot, mkfile } = require('./sync_fixture');
const { runSql } = require('./host_db');
const { startEmulator } = require('../emulator/testlib');

test('a second record of a synced file settles into one record and one new version', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const fileId = await mkfile(emu, root.fileId, 'a.txt', 'the content\n');
    const prepared = await prepareFolder(emu, root, { cookies: true });
    const { db } = prepared;
    await withEngine(emu, prepared, async ({ child }) => {
      const synced = () => rows(db).length === 2 && rows(db).every((r) => r.endsWith('|0|0'));
      await until(synced, 'the first download');
      runSql(db, `INSERT INTO tarvo_files(syncId, fileId, type, fileType, currentVersion, latestVersion,
        currentVersionSize, fileName, l_status, r_status, parentId, path, actions, fileSize, mTime, mark)
        SELECT syncId, -1, type, fileType, 0, 0, currentVersionSize, fileName, 3, 0, parentId, path, actions, 0, 0, 0
        FROM tarvo_files WHERE path='./Drive/a.txt';`);
      await child.run('resumeASync', 3);
      await until(synced, () => `one record, synced: ${rows(db).join(' ')}`);
      const item = await emu.item(fileId);
      assert.ok(item.versions.length <= 2, `one version more at most, not a round of them: ${item.versions.length}`);
      assert.strictEqual(runSql(db, `select fileId from tarvo_files where path='./Drive/a.txt';`), `${fileId}\n`);
      assert.strictEqual(child.exitCode, null, 'the host process still runs');
    });
  } finally {
    await emu.stop();
  }
});
