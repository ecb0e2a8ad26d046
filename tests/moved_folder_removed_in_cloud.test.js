'use strict';
// The user edits files in a synced folder, adds one, and moves the folder
// into a folder made just now; before the move reaches the cloud, the other
// device removes the folder at its old place. The edit and the new file were
// never the cloud's: they stay here and end live in the cloud at the new
// place. The same when the other device removes only the edited file. What
// the cloud removed and this side left as synced goes with the removal, and
// nothing else comes back.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEngine, rows, newRoot, mkdir, mkfile, md5, waitInStep } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

const EDITED = 'edited here before the move\n';
const ADDED = 'made here before the move\n';

// What is held until the cloud's removal is merged: the new folder's
// creation (the moved folder then waits for a parent with no cloud item), or
// the move itself; uploads are held as well, so that neither the edit nor the
// new file reached the cloud. The other device removes the moved folder, or
// only the edited file in it.
const cases = [
  { what: 'the folder removed, the new folder not made yet', held: 'netDrive.fileHandler.createDir', removed: 'd',
    stays: [] },
  { what: 'the folder removed, the move not sent', held: 'netDrive.fileHandler.move', removed: 'd', stays: [] },
  { what: 'the edited file removed, the move not sent', held: 'netDrive.fileHandler.move', removed: 'a',
    stays: ['n/d/b.txt', 'n/d/sub/c.txt'] },
];

// The paths of the files (as { path: md5 }) whose content is `sum`.
const withContent = (files, sum) => Object.keys(files).filter((p) => files[p] === sum);

test('local changes in a folder moved here outlive the cloud removal of its old place', async () => {
  for (const c of cases) {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const old = await mkdir(emu, root.fileId, 'old');
      const ids = { d: await mkdir(emu, old, 'd') };
      const sub = await mkdir(emu, ids.d, 'sub');
      ids.a = await mkfile(emu, ids.d, 'a.txt', 'a');
      await mkfile(emu, ids.d, 'b.txt', 'b');
      await mkfile(emu, sub, 'c.txt', 'c');
      await mkfile(emu, root.fileId, 'other.txt', 'other');
      const prepared = await prepareFolder(emu, root, { cookies: true });
      await withEngine(emu, prepared, async ({ child, db, localPath }) => {
        const synced = () => { const all = rows(db); return all.length === 8 && all.every((r) => r.endsWith('|0|0')); };
        await until(synced, `${c.what}: the first download`);
        await emu.addFault({ on: 'route', route: c.held, action: 'code', code: 500, execute: false, count: -1 });
        await emu.addFault({ on: 'http', path: '/file/filePreUpload.do', action: 'code', code: 500, count: -1 });
        await emu.addFault({ on: 'http', path: '/file/isFileCanSecUpload.do', action: 'code', code: 500, count: -1 });

        const from = path.join(localPath, 'old', 'd');
        fs.writeFileSync(path.join(from, 'a.txt'), EDITED);
        await child.run('newVersion', path.join(from, 'a.txt'));
        fs.writeFileSync(path.join(from, 'sub', 'new.txt'), ADDED);
        await child.run('createAnItem', path.join(from, 'sub', 'new.txt'));
        fs.mkdirSync(path.join(localPath, 'n'));
        fs.renameSync(from, path.join(localPath, 'n', 'd'));
        await child.run('createAnItem', path.join(localPath, 'n'));
        await child.run('renameAnItem', from, path.join(localPath, 'n', 'd'));
        await until(async () => (await emu.log()).some((e) => e.route === c.held && e.fault === 'code'),
          `${c.what}: the held request`);

        assert.strictEqual((await emu.remove(ids[c.removed])).resultCode, 0, c.what);
        await until(() => child.out.includes('a file/folder has been removed...'),
          () => `${c.what}: the cloud's removal merged\n${child.out.slice(-3000)}`);
        await emu.clearFaults();

        let last;
        await until(async () => {
          last = await waitInStep(emu, root.fileId, localPath, c.what);
          return withContent(last, md5(EDITED)).length === 1 && withContent(last, md5(ADDED)).length === 1 &&
            rows(db).every((r) => r.endsWith('|0|0'));
        }, () => `${c.what}: ${JSON.stringify(last)} ${rows(db).join(' ')}\n${child.out.slice(-4000)}`);
        // Both changes sit at the new place; what the cloud removed as synced
        // stays removed, the rest stays, and nothing comes back at the old place.
        for (const p of [...withContent(last, md5(EDITED)), ...withContent(last, md5(ADDED))])
          assert.ok(p.startsWith('n/d/'), `${c.what}: ${p} at the new place`);
        const paths = Object.keys(last);
        assert.ok(!paths.some((p) => p.startsWith('old/')), `${c.what}: nothing at the old place: ${paths}`);
        for (const p of ['n/d/b.txt', 'n/d/sub/c.txt'])
          assert.strictEqual(paths.includes(p), c.stays.includes(p), `${c.what}: ${p} in ${paths}`);
        assert.strictEqual(last['other.txt'], md5('other'), `${c.what}: the rest untouched`);
        assert.strictEqual(child.exitCode, null, `${c.what}: the host process still runs`);
      });
    } finally {
      await emu.stop();
    }
  }
});
