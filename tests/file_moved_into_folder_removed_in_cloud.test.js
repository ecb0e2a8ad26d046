'use strict';
// The user moves a synced file into a folder here (one synced, or one just
// made inside it); before the move reaches the cloud, the other device
// removes that folder. The file is still its own cloud item, outside the
// removed folder: it stays where the user put it, the folders around it are
// made again, and the move follows, so the cloud holds it once, there. The
// removal of everything else in the folder stands.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEngine, rows, newRoot, mkdir, mkfile, md5, waitInStep } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

const MOVE = 'netDrive.fileHandler.move';
const RENAME = 'netDrive.fileHandler.rename';
const CREATE_DIR = 'netDrive.fileHandler.createDir';
const CONTENT = 'synced before the move\n';

const cases = [
  { what: 'into the removed folder', dir: 'p', to: 'p/f.bin', held: [MOVE] },
  { what: 'into new folders made in the removed folder, not sent yet', dir: 'p/n/m', to: 'p/n/m/f.bin',
    held: [MOVE, CREATE_DIR] },
  { what: 'into new folders made in the removed folder, sent', dir: 'p/n/m', to: 'p/n/m/f.bin', held: [MOVE] },
  { what: 'and renamed into new folders made in the removed folder', dir: 'p/n/m', to: 'p/n/m/g.bin',
    held: [RENAME] },
];

for (const c of cases) {
  test(`a synced file moved ${c.what} keeps its cloud item`, async () => {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const file = await mkfile(emu, root.fileId, 'f.bin', CONTENT);
      const p = await mkdir(emu, root.fileId, 'p');
      await mkfile(emu, p, 'old.txt', 'in the folder the cloud removes\n');
      const prepared = await prepareFolder(emu, root, { cookies: true });
      await withEngine(emu, prepared, async ({ child, db, localPath }) => {
        const synced = () => { const all = rows(db); return all.length > 1 && all.every((r) => r.endsWith('|0|0')); };
        await until(() => synced() && rows(db).length === 4, `${c.what}: the first download`);
        // Answered with a failure until the cloud's removal has been merged.
        for (const route of c.held) {
          await emu.addFault({ on: 'route', route, action: 'code', code: 500, execute: false, count: -1 });
        }
        // mkdir -p and mv, reported in one go as the watcher does: the new
        // folder first (its walk meets the moved file), the move after it.
        fs.mkdirSync(path.join(localPath, c.dir), { recursive: true });
        fs.renameSync(path.join(localPath, 'f.bin'), path.join(localPath, c.to));
        await Promise.all([
          c.dir !== 'p' && child.run('createAnItem', path.join(localPath, 'p/n')),
          child.run('renameAnItem', path.join(localPath, 'f.bin'), path.join(localPath, c.to)),
        ]);
        await until(async () => (await emu.log()).some((e) => c.held.includes(e.route) && e.fault === 'code'),
          () => `${c.what}: the move held\n${child.out.slice(-4000)}`);
        assert.strictEqual((await emu.remove(p)).resultCode, 0, c.what);
        await until(() => child.out.includes('a file/folder has been removed...'),
          () => `${c.what}: the cloud's removal merged\n${child.out.slice(-3000)}`);
        await emu.clearFaults();

        const want = { [c.to]: md5(CONTENT) };
        let last;
        await until(async () => {
          last = await waitInStep(emu, root.fileId, localPath, c.what);
          return JSON.stringify(last) === JSON.stringify(want) && synced();
        }, () => `${c.what}: ${JSON.stringify(last)} ${rows(db).join(' ')}\n${child.out.slice(-3000)}`);
        const cloud = await emu.tree(root.fileId);
        assert.strictEqual(cloud.find((e) => e.path === c.to)?.id, file, `${c.what}: the same cloud file`);
        assert.ok(!cloud.some((e) => e.id === p), `${c.what}: the removed folder stays removed`);
        assert.strictEqual(child.exitCode, null, `${c.what}: the host process still runs`);
      });
    } finally {
      await emu.stop();
    }
  });
}
