'use strict';
// The other device renames or moves an item into a folder the user has just
// removed here, before the watcher tells of the removal. The item cannot go
// there on disk: it stays where the user has it, its place goes back to the
// cloud, and the removed folder stays removed. Should the cloud remove the
// item meanwhile (with that folder), what is here goes up as a new item.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEnglish, alertsWith, mkdir, mkfile, md5, eachCase, withSyncedEngine,
  untilInStep } = require('./sync_fixture');

const CONTENT = 'the user wrote this\n';
const NESTED = 'nested content\n';

const cases = [
  { what: 'a file moved in the cloud',
    cloud: async (emu, ids) => [await emu.move(ids.file, ids.gone)],
    merged: 'a/u.txt', sameItem: 'file' },
  { what: 'a file moved and renamed in the cloud',
    cloud: async (emu, ids) => [await emu.move(ids.file, ids.gone), await emu.rename(ids.file, 'g.txt')],
    merged: 'a/u.txt', sameItem: 'file' },
  { what: 'a folder moved in the cloud',
    cloud: async (emu, ids) => [await emu.move(ids.sub, ids.gone)],
    merged: 'a/sub', sameItem: 'sub' },
  { what: 'a file moved in the cloud, which then removes the folder and the file with it',
    // The move back meets the item gone in the cloud.
    fault: { on: 'route', route: 'netDrive.fileHandler.move', action: 'code', code: 101, execute: false },
    cloud: async (emu, ids) => [await emu.move(ids.file, ids.gone)],
    afterMerge: (emu, ids) => emu.remove(ids.gone),
    merged: 'a/u.txt' },
];

test('a cloud rename or move into a folder removed here keeps the item where the user has it', async () => {
  await eachCase(cases, async (c, { emu, root }) => {
    const a = await mkdir(emu, root.fileId, 'a');
    const sub = await mkdir(emu, a, 'sub');
    const ids = { gone: await mkdir(emu, root.fileId, 'gone'), file: await mkfile(emu, a, 'u.txt', CONTENT), sub };
    await mkfile(emu, sub, 'v.txt', NESTED);
    await mkfile(emu, ids.gone, 'w.txt', 'in the removed folder\n');
    const prepared = withEnglish(await prepareFolder(emu, root, { cookies: true }));
    await withSyncedEngine(emu, prepared, { what: c.what, records: 7 }, async ({ child, host, db, localPath }) => {
      if (c.fault) await emu.addFault(c.fault);
      fs.rmSync(path.join(localPath, 'gone'), { recursive: true });
      for (const answer of await c.cloud(emu, ids)) assert.strictEqual(answer.resultCode, 0, c.what);
      // The merge meets the cloud's change before the watcher's report.
      await until(() => child.out.includes(`the file path has been changed, ./Drive/${c.merged}--->`),
        () => `${c.what}: the cloud's change merged\n${child.out.slice(-3000)}`);
      // The engine may have sent the user's removal of the folder first:
      // either way the folder is gone in the cloud when the move comes back.
      if (c.afterMerge) assert.ok([0, 101].includes((await c.afterMerge(emu, ids)).resultCode), c.what);
      await child.run('removeAnItem', path.join(localPath, 'gone'));

      await untilInStep({ emu, root, localPath, db, child }, c.what,
        { 'a/sub/v.txt': md5(NESTED), 'a/u.txt': md5(CONTENT) });
      const cloud = await emu.tree(root.fileId);
      assert.ok(!cloud.some((e) => e.path === 'gone'), `${c.what}: the removed folder stays removed`);
      assert.ok(!fs.existsSync(path.join(localPath, 'gone')), `${c.what}: not made again here`);
      if (c.sameItem) {
        const kept = cloud.find((e) => e.path === c.merged);
        assert.strictEqual(kept?.id, ids[c.sameItem], `${c.what}: the same cloud item, back in its place`);
        assert.strictEqual(alertsWith(host, 'conflict').length, 1, `${c.what}: the host is told`);
      }
      assert.strictEqual(child.exitCode, null, `${c.what}: the host process still runs`);
    });
  });
});
