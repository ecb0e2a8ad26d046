'use strict';
// A local folder whose cloud folder went to the trash without any listing
// telling of it: moved by another device into a folder that is then removed,
// the listing names only the removed folder, not what it held. A file written
// here into the local folder is refused by the cloud ("no longer exists");
// the engine looks up which folders of the chain are gone and makes the
// topmost again with all the disk holds in it: no listing said who removed
// it, so the file synced before goes up again too, and nothing is trashed.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { SYNC_ID, until, prepareFolder, withEngine, rows, newRoot, mkdir, mkfile, md5, waitInStep } = require('./sync_fixture');
const { engineIdle } = require('./sync_check');
const { startEmulator } = require('../emulator/testlib');

// Each case: the folders made in the cloud below the root (parent first),
// the one moved away into "Old" before Old is removed, and the folder the
// new file is written into.
const cases = [
  { what: 'the folder itself', folders: ['B'], moved: 'B', into: 'B' },
  { what: 'two folders of the chain', folders: ['B', 'B/C'], moved: 'B', into: 'B/C' },
];

test('a file written into a folder the cloud trashed unseen goes up in the folder made again', async () => {
  for (const c of cases) {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const old = await mkdir(emu, root.fileId, 'Old');
      const ids = {};
      for (const f of c.folders) {
        const parent = path.dirname(f) === '.' ? root.fileId : ids[path.dirname(f)];
        ids[f] = await mkdir(emu, parent, path.basename(f));
      }
      const synced = await mkfile(emu, ids[c.into], 'u.txt', 'as synced');
      const prepared = await prepareFolder(emu, root, { cookies: true });
      const { localPath, db, dataDir } = prepared;
      const allSynced = () => rows(db).every((r) => r.endsWith('|0|0'));
      await withEngine(emu, prepared, async () => {
        await until(() => rows(db).length === c.folders.length + 3 && allSynced(),
          () => `${c.what}: the first download: ${rows(db)}`);
      });

      // While the engine is stopped: the other device's move and removal,
      // and a new file here.
      assert.strictEqual((await emu.move(ids[c.moved], old)).resultCode, 0);
      assert.strictEqual((await emu.remove(old)).resultCode, 0);
      fs.writeFileSync(path.join(localPath, c.into, 'n.txt'), 'written here');

      await withEngine(emu, prepared, async ({ child, host }) => {
        const expected = { [`${c.into}/n.txt`]: md5('written here'), [`${c.into}/u.txt`]: md5('as synced') };
        let files;
        await until(async () => {
          files = await waitInStep(emu, root.fileId, localPath, c.what);
          return JSON.stringify(files) === JSON.stringify(expected) && engineIdle(db, host);
        }, () => `${c.what}: ${JSON.stringify(files)} ${rows(db).join(' ')}\n${child.out.slice(-3000)}`, 90000);
        // New cloud folders, not the trashed ones.
        const tree = await emu.tree(root.fileId);
        for (const f of c.folders) {
          const made = tree.find((e) => e.path === f);
          assert.ok(made && made.id !== ids[f], `${c.what}: ${f} made again: ${JSON.stringify(tree)}`);
        }
        const records = ['', ...c.folders, ...Object.keys(expected)].map((p) => `./Drive${p && `/${p}`}`).sort();
        assert.deepStrictEqual(rows(db).map((r) => r.split('|')[0]), records);
        assert.ok(allSynced(), rows(db).join(' '));
        assert.ok(!fs.existsSync(path.join(dataDir, 'trash', String(SYNC_ID), String(synced))), `${c.what}: trashed here`);
        // Refused once: the next pass sends it into the folder made again.
        const refusals = (await emu.log({ kind: 'http' })).filter((e) => e.answer?.code === 101);
        assert.deepStrictEqual(refusals.map((e) => e.query.fileName), ['n.txt'], c.what);
        assert.strictEqual(child.exitCode, null, `${c.what}: the host process still runs`);
      });
    } finally {
      await emu.stop();
    }
  }
});
