'use strict';
// Broken and hostile states of the disk, with the addon in a host process
// against the emulator: nothing is written outside the sync folder, nothing
// is deleted by mistake, and a damaged database does not stop the folder.
const test = require('node:test');
const assert = require('node:assert');
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { tempDir } = require('./helpers');
const { runSql } = require('./host_db');
const { SYNC_ID, until, allowTransfers, prepareFolder, withEngine, rows, statusOf, alertsWith, newRoot, mkdir,
  mkfile } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

// Every name below dir, '/'-separated, sorted; links are listed, not followed.
function tree(dir, prefix = '') {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    out.push(prefix + e.name);
    if (e.isDirectory()) out.push(...tree(path.join(dir, e.name), `${prefix}${e.name}/`));
  }
  return out.sort();
}

test('writes stay inside the sync folder: a folder swapped for a link, an item moved out', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Out');
    const inner = await mkdir(emu, await mkdir(emu, root.fileId, 'Sub'), 'Inner');
    await mkfile(emu, inner, 'f.txt', 'must not leave the folder');
    const moved = await mkfile(emu, root.fileId, 'a.txt', 'moved out by the user');
    const prepared = await prepareFolder(emu, root);
    const { localPath, dataDir, db } = prepared;
    // First run without transfers: the folders are made, the files wait.
    await withEngine(emu, prepared, async () => {
      await until(() => statusOf(db, './Out/Sub/Inner/f.txt') === '1', 'the listing');
      await until(() => fs.existsSync(path.join(localPath, 'Sub', 'Inner', '.tarvo')), 'the folders');
    });
    // The synced folder is swapped for a link to a folder outside that has
    // the same shape, before the file comes down.
    const outside = tempDir('tarvo-outside-');
    fs.mkdirSync(path.join(outside, 'Inner'));
    fs.writeFileSync(path.join(outside, 'Inner', 'sentinel.txt'), 'outside');
    const before = tree(outside);
    fs.rmSync(path.join(localPath, 'Sub'), { recursive: true });
    fs.symlinkSync(outside, path.join(localPath, 'Sub'));
    allowTransfers(emu, dataDir);

    await withEngine(emu, prepared, async ({ child }) => {
      await until(() => fs.existsSync(path.join(localPath, 'a.txt')), 'the download beside the link');
      await until(() => child.out.includes('a link stands on the way') || tree(outside).length !== before.length,
        'the refused download');
      assert.deepStrictEqual(tree(outside), before, 'nothing came into the folder outside');
      assert.strictEqual(statusOf(db, './Out/Sub/Inner/f.txt'), '1', 'the download stays pending');
      assert.strictEqual((await emu.item(inner)).live, true);

      // The user moves a file out of the sync folder: for the folder it is gone.
      const elsewhere = path.join(tempDir('tarvo-elsewhere-'), 'a.txt');
      fs.renameSync(path.join(localPath, 'a.txt'), elsewhere);
      await child.run('renameAnItem', path.join(localPath, 'a.txt'), elsewhere);
      const paths = runSql(db, 'select path from tarvo_files;').trim().split('\n');
      assert.ok(paths.every((p) => p === './Out' || p.startsWith('./Out/')), paths.join('\n'));
      await until(async () => !(await emu.item(moved)).live, 'the deletion in the cloud');
      assert.strictEqual(fs.readFileSync(elsewhere, 'utf8'), 'moved out by the user');
      assert.deepStrictEqual(tree(outside), before);
    });
  } finally {
    await emu.stop();
  }
});

test('nothing is deleted by mistake: unreadable items, a missing or foreign sync folder, new versions without their file', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Keep');
    const ids = {};
    for (const name of ['a.txt', 'b.txt', 'c.txt']) ids[name] = await mkfile(emu, root.fileId, name);
    const loop = await mkdir(emu, root.fileId, 'Loop');
    ids.x = await mkfile(emu, loop, 'x.txt');
    const prepared = await prepareFolder(emu, root, { cookies: true, lastSyncTime: 1 });
    const { localPath, dataDir, db } = prepared;
    // As the host leaves a folder it has just added: no marker in it yet.
    fs.rmSync(path.join(localPath, '.tarvo'));
    const allLive = async () => {
      for (const [name, id] of Object.entries(ids)) assert.strictEqual((await emu.item(id)).live, true, name);
    };

    await withEngine(emu, prepared, async ({ child }) => {
      await until(() => ['a.txt', 'b.txt', 'c.txt', 'Loop/x.txt'].every((n) => fs.existsSync(path.join(localPath, n))),
        'the first sync');
      await until(() => statusOf(db, './Keep/Loop/x.txt') === '0', 'the downloads recorded');
      // A status call that fails for another reason than absence (here a
      // link loop on the way) is no removal.
      fs.rmSync(path.join(localPath, 'Loop'), { recursive: true });
      fs.symlinkSync('Loop', path.join(localPath, 'Loop'));
      await child.run('removeAnItem', path.join(localPath, 'Loop', 'x.txt'));
      assert.strictEqual(statusOf(db, './Keep/Loop/x.txt'), '0');
      assert.ok(child.out.includes('x.txt can not be read (error 40), its record stays'));
    });
    await allLive();

    // The folder is moved away and an empty folder stands in its place, as
    // a mount point does when its drive is not there.
    fs.renameSync(localPath, `${localPath}.away`);
    fs.mkdirSync(localPath);
    await withEngine(emu, prepared, async ({ child, host }) => {
      await host.waitFor((u) => u.startsWith('/alert?') && u.includes('&action=folderMissing&'));
      await child.run('removeAnItem', path.join(localPath, 'a.txt'));
      const passes = () => child.out.split('is missing, unreadable or not the one synced before').length - 1;
      await until(() => passes() >= 4, 'passes that find the folder missing');
      assert.strictEqual(alertsWith(host, 'folderMissing').length, 1, 'told once');
      assert.deepStrictEqual(fs.readdirSync(localPath), [], 'nothing written into the stand-in');
      assert.strictEqual(statusOf(db, './Keep/a.txt'), '0');
      await allLive();
      // Back in place: the next pass carries on, still deleting nothing.
      fs.rmdirSync(localPath);
      fs.renameSync(`${localPath}.away`, localPath);
      await until(() => child.out.includes(`the sync folder ${localPath} is back`), 'the folder back');
      const lines = child.out.length;
      await until(() => child.out.slice(lines).includes('begin checkLocal_DB'), 'a pass after it');
    });
    await allLive();

    // New versions whose file is gone, or a folder now, when their upload
    // starts: given up, the cloud items untouched. No scan runs first.
    runSql(db, "UPDATE tarvo_files SET l_status=8 where path in ('./Keep/b.txt', './Keep/c.txt');");
    runSql(path.join(dataDir, 'db.sqlite'), 'UPDATE syncFolders SET lastSyncTime=0;');
    fs.rmSync(path.join(localPath, 'b.txt'));
    fs.rmSync(path.join(localPath, 'c.txt'));
    fs.mkdirSync(path.join(localPath, 'c.txt'));
    await withEngine(emu, prepared, async ({ child }) => {
      await until(() => statusOf(db, './Keep/b.txt') === '18' && statusOf(db, './Keep/c.txt') === '18',
        () => `the uploads given up: ${rows(db).join(' ')}`, 120000);
      assert.strictEqual(runSql(db, 'select count(*) from failed_files;').trim(), '2');
      assert.ok(!child.out.includes('FILE ' + path.join(localPath, 'c.txt') + ' is LOCKED'));
    });
    await allLive();
    for (const name of ['b.txt', 'c.txt']) assert.strictEqual((await emu.item(ids[name])).lockUser || 0, 0, name);
  } finally {
    await emu.stop();
  }
});

// The trash on another file system than the sync folder (the data folder on
// /dev/shm): items are copied there and removed; one that cannot be copied
// whole stays in place with its records.
const otherFileSystem = fs.existsSync('/dev/shm') && fs.statSync('/dev/shm').dev !== fs.statSync(os.tmpdir()).dev;
test('the trash on another file system: copied then removed, or left in place with its records',
  { skip: !otherFileSystem && 'no second file system at /dev/shm' }, async () => {
    const emu = await startEmulator();
    let dataDir;
    try {
      const root = await newRoot(emu, 'Bin');
      const gone = await mkdir(emu, root.fileId, 'Gone');
      await mkfile(emu, gone, 'g.txt', 'into the trash');
      const stuck = await mkdir(emu, root.fileId, 'Stuck');
      await mkfile(emu, stuck, 's.txt', 'stays where it is');
      const prepared = await prepareFolder(emu, root, { cookies: true, lastSyncTime: 1, dataParent: '/dev/shm' });
      ({ dataDir } = prepared);
      const { localPath, db } = prepared;
      const trash = path.join(dataDir, 'trash', String(SYNC_ID));
      await withEngine(emu, prepared, async ({ child, host }) => {
        await until(() => statusOf(db, './Bin/Gone/g.txt') === '0' && statusOf(db, './Bin/Stuck/s.txt') === '0',
          'the first sync');
        // A pipe cannot be copied: the move of its folder cannot complete.
        execFileSync('mkfifo', [path.join(localPath, 'Stuck', 'pipe')]);
        assert.strictEqual((await emu.remove(gone)).resultCode, 0);
        assert.strictEqual((await emu.remove(stuck)).resultCode, 0);
        await until(() => !fs.existsSync(path.join(localPath, 'Gone')), 'the removal of Gone');
        assert.strictEqual(fs.readFileSync(path.join(trash, String(gone), 'g.txt'), 'utf8'), 'into the trash');
        await until(() => child.out.includes(`could not move ${path.join(localPath, 'Stuck')} into the trash`),
          'the move of Stuck given up');
        assert.strictEqual(fs.readFileSync(path.join(localPath, 'Stuck', 's.txt'), 'utf8'), 'stays where it is');
        assert.ok(!fs.existsSync(path.join(trash, String(stuck))), 'no partial copy stays in the trash');
        assert.deepStrictEqual(rows(db, 'Stuck'), ['./Bin/Stuck|2|0|0', './Bin/Stuck/s.txt|1|0|0']);
        assert.deepStrictEqual(rows(db, 'Gone'), []);
        const told = await host.waitFor((u) => u.startsWith('/alert?') && decodeURIComponent(u).includes('Stuck'));
        assert.match(decodeURIComponent(told), /无法移入回收站|could not be moved into the trash/);
      });
    } finally {
      await emu.stop();
      if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true });
    }
  });

test('a damaged folder database is moved aside and rebuilt, and the folder syncs again', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Fresh');
    const a = await mkfile(emu, root.fileId, 'a.txt', 'already on both sides');
    const prepared = await prepareFolder(emu, root, { cookies: true, lastSyncTime: 1 });
    const { localPath, dataDir, db } = prepared;
    await withEngine(emu, prepared, async () => {
      await until(() => fs.existsSync(path.join(localPath, 'a.txt')) && statusOf(db, './Fresh/a.txt') === '0',
        'the first sync');
    });
    fs.writeFileSync(db, 'this is not a database any more');
    fs.writeFileSync(path.join(localPath, 'new.txt'), 'made while the database was broken');

    await withEngine(emu, prepared, async ({ child, host }) => {
      const alert = await host.waitFor((u) => u.startsWith('/alert?') && u.includes('damaged'));
      const aside = fs.readdirSync(dataDir).filter((n) => n.startsWith(`data${SYNC_ID}.sqlite.damaged-`));
      assert.strictEqual(aside.length, 1, fs.readdirSync(dataDir).join(' '));
      assert.ok(decodeURIComponent(alert).includes(aside[0]), alert);
      assert.strictEqual(fs.readFileSync(path.join(dataDir, aside[0]), 'utf8'), 'this is not a database any more');
      assert.ok(child.out.includes(`is damaged: moved aside to ${path.join(dataDir, aside[0])}`));
      // Rebuilt: the cloud's file is known again, the local one goes up.
      await until(() => statusOf(db, './Fresh/a.txt') === '0' && statusOf(db, './Fresh/new.txt') === '0',
        () => `the rebuilt folder: ${rows(db).join(' ')}`);
      const files = (await emu.tree(root.fileId)).filter((e) => e.type === 1).map((e) => e.path).sort();
      assert.deepStrictEqual(files, ['a.txt', 'new.txt']);
      assert.strictEqual((await emu.item(a)).currentVersion, 1, 'what the cloud has is not sent again');
    });
  } finally {
    await emu.stop();
  }
});
