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
const { SYNC_ID, prepareFolder, withEngine, rows, mkdir, mkfile, md5, eachCase, allSynced, withSyncedEngine,
  untilInStep } = require('./sync_fixture');
const { engineIdle } = require('./sync_check');

// Each case: the folders made in the cloud below the root (parent first),
// the one moved away into "Old" before Old is removed, the folder the new
// item goes into, and that item: a file, or a new empty folder.
const cases = [
  { what: 'the folder itself', folders: ['B'], moved: 'B', into: 'B', made: 'n.txt' },
  { what: 'two folders of the chain', folders: ['B', 'B/C'], moved: 'B', into: 'B/C', made: 'n.txt' },
  { what: 'a new folder in it', folders: ['B'], moved: 'B', into: 'B', made: 'D/' },
];

// The refusals of the new item in the emulator's log: uploads and folder
// creations answered "no longer exists", by name.
async function refusals(emu) {
  const names = [];
  for (const e of await emu.log()) {
    if ((e.answer?.code ?? e.answer?.resultCode) !== 101) continue;
    names.push(e.kind === 'http' ? e.query.fileName : `${(typeof e.body === 'string' ? JSON.parse(e.body) : e.body).dirName}/`);
  }
  return names;
}

test('a new item in a folder the cloud trashed unseen goes up in the folder made again', async () => {
  await eachCase(cases, async (c, { emu, root }) => {
    const old = await mkdir(emu, root.fileId, 'Old');
    const ids = {};
    for (const f of c.folders) {
      const parent = path.dirname(f) === '.' ? root.fileId : ids[path.dirname(f)];
      ids[f] = await mkdir(emu, parent, path.basename(f));
    }
    const synced = await mkfile(emu, ids[c.into], 'u.txt', 'as synced');
    const prepared = await prepareFolder(emu, root, { cookies: true });
    const { localPath, db, dataDir } = prepared;
    await withSyncedEngine(emu, prepared, { what: c.what, records: c.folders.length + 3 }, async () => {});

    // While the engine is stopped: the other device's move and removal,
    // and a new item here.
    assert.strictEqual((await emu.move(ids[c.moved], old)).resultCode, 0);
    assert.strictEqual((await emu.remove(old)).resultCode, 0);
    const made = path.join(localPath, c.into, c.made);
    if (c.made.endsWith('/')) fs.mkdirSync(made);
    else fs.writeFileSync(made, 'written here');

    await withEngine(emu, prepared, async ({ child, host }) => {
      const expected = { [`${c.into}/u.txt`]: md5('as synced') };
      if (!c.made.endsWith('/')) expected[`${c.into}/${c.made}`] = md5('written here');
      const folders = c.made.endsWith('/') ? [...c.folders, `${c.into}/${c.made.slice(0, -1)}`] : c.folders;
      await untilInStep({ emu, root, localPath, db, child }, c.what, expected, () => engineIdle(db, host), 90000);
      // New cloud folders, not the trashed ones.
      const tree = await emu.tree(root.fileId);
      for (const f of folders) {
        const again = tree.find((e) => e.path === f && e.type === 2);
        assert.ok(again && again.id !== ids[f], `${c.what}: ${f} made again: ${JSON.stringify(tree)}`);
      }
      const records = ['', ...folders, ...Object.keys(expected)].map((p) => `./Drive${p && `/${p}`}`).sort();
      assert.deepStrictEqual(rows(db).map((r) => r.split('|')[0]), records);
      assert.ok(allSynced(db)(), rows(db).join(' '));
      assert.ok(!fs.existsSync(path.join(dataDir, 'trash', String(SYNC_ID), String(synced))), `${c.what}: trashed here`);
      // Refused once: the next pass sends it into the folder made again.
      assert.deepStrictEqual(await refusals(emu), [c.made], c.what);
      assert.strictEqual(child.exitCode, null, `${c.what}: the host process still runs`);
    });
  });
});
