'use strict';
// A synced item moved into a folder made just before, while the server is
// away: the watcher's report of the new folder comes first, and its walk
// already meets the moved item there. The item keeps its cloud identity:
// it is moved once the server is back and its new folder made, never sent
// up as a copy while the old one stays; a second such move ends it at its
// last place, and a new folder removed with the moved item in it removes
// the item in the cloud, told or not.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEngine, rows, newRoot, mkdir, mkfile, md5, waitInStep } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

const CONTENT = 'synced before the move\n';

// mkdir -p of dir, then mv of from into it, reported as the watcher does:
// the new folder first (its walk sees the moved item), the move after it.
async function mkdirAndMove(child, root, dir, from) {
  const to = path.join(dir, path.basename(from));
  fs.mkdirSync(path.join(root, dir), { recursive: true });
  fs.renameSync(path.join(root, from), path.join(root, to));
  await child.run('createAnItem', path.join(root, dir.split('/')[0]));
  await child.run('renameAnItem', path.join(root, from), path.join(root, to));
  return to;
}

const cases = [
  { what: 'a file moved into new nested folders',
    local: (child, dir) => mkdirAndMove(child, dir, 'n1/n2/n3', 'f.bin'),
    expect: { 'd/x.txt': md5(CONTENT), 'n1/n2/n3/f.bin': md5(CONTENT) }, kept: 'n1/n2/n3/f.bin', id: 'file' },
  { what: 'a folder moved into a new folder, then into another new one',
    local: async (child, dir) => {
      await mkdirAndMove(child, dir, 'm', 'd');
      await mkdirAndMove(child, dir, 'k/j', 'm/d');
    },
    expect: { 'f.bin': md5(CONTENT), 'k/j/d/x.txt': md5(CONTENT) }, kept: 'k/j/d', id: 'folder' },
  { what: 'a folder moved into a new folder, which is then removed',
    local: async (child, dir) => {
      await mkdirAndMove(child, dir, 'm', 'd');
      fs.rmSync(path.join(dir, 'm'), { recursive: true });
      await child.run('removeAnItem', path.join(dir, 'm'));
    },
    expect: { 'f.bin': md5(CONTENT) } },
];

for (const c of cases) {
  test(`${c.what}, the server away`, async () => {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const ids = { file: await mkfile(emu, root.fileId, 'f.bin', CONTENT) };
      ids.folder = await mkdir(emu, root.fileId, 'd');
      await mkfile(emu, ids.folder, 'x.txt', CONTENT);
      const prepared = await prepareFolder(emu, root, { cookies: true });
      await withEngine(emu, prepared, async ({ child, db, localPath }) => {
        const synced = () => { const all = rows(db); return all.length > 1 && all.every((r) => r.endsWith('|0|0')); };
        await until(() => synced() && rows(db).length === 4, `${c.what}: the first download`);
        await emu.kill();
        await c.local(child, localPath);
        await emu.startAgain();

        let last;
        await until(async () => {
          last = await waitInStep(emu, root.fileId, localPath, c.what);
          return JSON.stringify(last) === JSON.stringify(c.expect) && synced();
        }, () => `${c.what}: ${JSON.stringify(last)} ${rows(db).join(' ')}\n${child.out.slice(-3000)}`);
        const tree = await emu.tree(root.fileId);
        if (c.kept) {
          const entry = tree.find((e) => e.path === c.kept);
          assert.strictEqual(entry?.id, ids[c.id], `${c.what}: the same cloud item, at its last place`);
        } else {
          assert.ok(!tree.some((e) => e.id === ids.folder), `${c.what}: the moved folder is removed in the cloud`);
        }
        assert.strictEqual(child.exitCode, null, `${c.what}: the host process still runs`);
      });
    } finally {
      await emu.stop();
    }
  });
}

// The server up, and every poll of the cloud held a while: the task thread
// sits in one while the folder goes. The scan after the reports met the
// new folder with the moved one in it; the removal is made before the
// folder's creation is sent, and the watcher never tells it (the engine
// ended first, say): the creation finds nothing to make, and what was
// moved in is removed in the cloud, not forgotten.
test('a folder moved into a new folder that goes unreported before it is made in the cloud', async () => {
  const what = 'moved into a new folder, gone before it was made';
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    await mkfile(emu, root.fileId, 'f.bin', CONTENT);
    const folderId = await mkdir(emu, root.fileId, 'd');
    await mkfile(emu, folderId, 'x.txt', CONTENT);
    const prepared = await prepareFolder(emu, root, { cookies: true });
    await withEngine(emu, prepared, async ({ child, db, localPath }) => {
      const synced = () => { const all = rows(db); return all.length > 1 && all.every((r) => r.endsWith('|0|0')); };
      await until(() => synced() && rows(db).length === 4, `${what}: the first download`);
      const hold = await emu.addFault({ on: 'route', route: 'netDrive.fileExHandler.getRedisFileModifyTime',
        action: 'delay', ms: 1500, count: -1 });
      const fired = async () => (await emu.faults()).find((f) => f.id === hold.id).fired;
      const next = async (n) => until(async () => (await fired()) > n, `${what}: a poll after ${n}`);
      await next(await fired());
      await mkdirAndMove(child, localPath, 'm', 'd');
      // The poll that held the reports, then the scan; the one after it
      // comes before the folder's creation.
      await next(await fired());
      fs.rmSync(path.join(localPath, 'm'), { recursive: true });
      await emu.clearFaults();
      const expect = { 'f.bin': md5(CONTENT) };
      let last;
      await until(async () => {
        last = await waitInStep(emu, root.fileId, localPath, what);
        return JSON.stringify(last) === JSON.stringify(expect) && synced();
      }, () => `${what}: ${JSON.stringify(last)} ${rows(db).join(' ')}\n${child.out.slice(-3000)}`);
      assert.ok(!(await emu.tree(root.fileId)).some((e) => e.id === folderId), `${what}: removed in the cloud`);
    });
  } finally {
    await emu.stop();
  }
});
