'use strict';
// A cloud rename or move that reaches the engine before the watcher's report
// of a local change to the same file or folder: the change is not lost with
// the report, which comes late and names the old path. A file removed here
// comes back under its new name (as it does when the cloud changed its
// content), an edit goes up as a new version of the moved item, a tree made
// in a moved folder goes up under the folder's new path.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, rows, mkdir, mkfile, md5, eachCase, allSynced, withSyncedEngine, untilInStep } =
  require('./sync_fixture');

const ORIGINAL = 'first content\n';
const APPENDED = 'appended here\n';
const MADE = 'made here\n';
const makeTree = (dir) => {
  fs.mkdirSync(path.join(dir, 'm1/new/deep'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'm1/new/deep/n.txt'), MADE);
};

const cases = [
  { what: 'removed here, renamed in the cloud',
    local: (dir) => fs.rmSync(path.join(dir, 'm1/u.txt')),
    cloud: (emu, ids) => emu.rename(ids.file, 'g.txt'),
    movedTo: 'm1/g.txt',
    report: (child, dir) => child.run('removeAnItem', path.join(dir, 'm1/u.txt')),
    expect: { 'm1/g.txt': md5(ORIGINAL) } },
  { what: 'removed here, moved in the cloud',
    local: (dir) => fs.rmSync(path.join(dir, 'm1/u.txt')),
    cloud: (emu, ids) => emu.move(ids.file, ids.m2),
    movedTo: 'm2/u.txt',
    report: (child, dir) => child.run('removeAnItem', path.join(dir, 'm1/u.txt')),
    expect: { 'm2/u.txt': md5(ORIGINAL) } },
  { what: 'edited here, moved in the cloud',
    local: (dir) => fs.appendFileSync(path.join(dir, 'm1/u.txt'), APPENDED),
    cloud: (emu, ids) => emu.move(ids.file, ids.m2),
    movedTo: 'm2/u.txt',
    report: (child, dir) => child.run('newVersion', path.join(dir, 'm1/u.txt')),
    expect: { 'm2/u.txt': md5(ORIGINAL + APPENDED) }, sameItem: true },
  { what: 'edited here, renamed in the cloud',
    local: (dir) => fs.appendFileSync(path.join(dir, 'm1/u.txt'), APPENDED),
    cloud: (emu, ids) => emu.rename(ids.file, 'g.txt'),
    movedTo: 'm1/g.txt',
    report: (child, dir) => child.run('newVersion', path.join(dir, 'm1/u.txt')),
    expect: { 'm1/g.txt': md5(ORIGINAL + APPENDED) }, sameItem: true },
  { what: 'a tree made here, its folder renamed in the cloud',
    local: makeTree,
    cloud: (emu, ids) => emu.rename(ids.m1, 'm9'),
    movedTo: 'm9',
    report: (child, dir) => child.run('createAnItem', path.join(dir, 'm1/new')),
    expect: { 'm9/new/deep/n.txt': md5(MADE), 'm9/u.txt': md5(ORIGINAL) }, records: 7 },
  { what: 'a tree made here, its folder moved in the cloud',
    local: makeTree,
    cloud: (emu, ids) => emu.move(ids.m1, ids.m2),
    movedTo: 'm2/m1',
    report: (child, dir) => child.run('createAnItem', path.join(dir, 'm1/new')),
    expect: { 'm2/m1/new/deep/n.txt': md5(MADE), 'm2/m1/u.txt': md5(ORIGINAL) }, records: 7 },
];

test('a cloud rename or move meeting a local change not yet reported keeps the change', async () => {
  await eachCase(cases, async (c, { emu, root }) => {
    const m1 = await mkdir(emu, root.fileId, 'm1');
    const ids = { m1, m2: await mkdir(emu, root.fileId, 'm2'), file: await mkfile(emu, m1, 'u.txt', ORIGINAL) };
    const prepared = await prepareFolder(emu, root, { cookies: true });
    await withSyncedEngine(emu, prepared, { what: c.what, records: 4 }, async ({ child, db, localPath }) => {
      // The edit gets a later second: edits are told apart by their time.
      c.local(localPath);
      if (fs.existsSync(path.join(localPath, 'm1/u.txt'))) {
        const later = new Date(Date.now() + 5000);
        fs.utimesSync(path.join(localPath, 'm1/u.txt'), later, later);
      }
      assert.strictEqual((await c.cloud(emu, ids)).resultCode, 0, c.what);
      await until(() => rows(db).some((r) => r.startsWith(`./Drive/${c.movedTo}|`)),
        () => `${c.what}: the cloud's change applied\n${rows(db).join(' ')}`);
      // The watcher's report comes only now, naming what it saw.
      await c.report(child, localPath);

      await untilInStep({ emu, root, localPath, db, child }, c.what, c.expect, allSynced(db, c.records || 4));
      if (c.sameItem) {
        const [entry] = (await emu.tree(root.fileId)).filter((e) => e.type === 1);
        assert.strictEqual(entry.id, ids.file, `${c.what}: a new version of the same cloud item`);
      }
      assert.strictEqual(child.exitCode, null, `${c.what}: the host process still runs`);
    });
  });
});
