'use strict';
// Changes made in the cloud reach the local side: the engine polls the
// emulator, lists the touched items page by page and applies each one.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { tempDir, waitOutput } = require('./helpers');
const { runSql } = require('./host_db');
const { SYNC_ID, until, prepareFolder, withEngine, rows, newRoot, mkdir, mkfile } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

function isDir(p) {
  try { return fs.lstatSync(p).isDirectory(); } catch (e) { return false; }
}

// Folder paths below dir, '/'-separated, sorted.
function localFolders(dir, prefix = '') {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    if (!e.isDirectory()) continue;
    out.push(prefix + e.name, ...localFolders(path.join(dir, e.name), `${prefix}${e.name}/`));
  }
  return out.sort();
}

// The cloud's live tree below the root against the local side: every folder
// on disk, every file recorded (their downloads are not the merge's work),
// besides the local files named in notUploaded.
async function compareWithCloud(emu, rootId, localPath, db, notUploaded = []) {
  const entries = await emu.tree(rootId);
  const cloudFolders = entries.filter((e) => e.type === 2).map((e) => e.path).sort();
  const cloudFiles = entries.filter((e) => e.type === 1).map((e) => e.path).concat(notUploaded).sort();
  const top = `./${path.basename(localPath)}/`;
  const recorded = runSql(db, `select path from tarvo_files where type=1 and r_status=0 order by path;`)
    .trim().split('\n').filter(Boolean).map((p) => p.slice(top.length)).sort();
  assert.deepStrictEqual(localFolders(localPath), cloudFolders);
  assert.deepStrictEqual(recorded, cloudFiles);
}


test('cloud creations, a rename, a move and a deletion are carried out locally', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'A');
    const docs = await mkdir(emu, root.fileId, 'Docs');
    await mkfile(emu, docs, 'a.txt');
    await mkfile(emu, root.fileId, 'b.txt');
    const old = await mkdir(emu, root.fileId, 'Old');
    const prepared = await prepareFolder(emu, root);
    const { localPath, db } = prepared;
    await withEngine(emu, prepared, async ({ child }) => {
      // Folders are created on disk; files wait for their download.
      await until(() => rows(db).length === 5, 'the first listing');
      assert.deepStrictEqual(rows(db), [
        './A|2|0|0', './A/Docs|2|0|0', './A/Docs/a.txt|1|1|0', './A/Old|2|0|0', './A/b.txt|1|1|0',
      ]);
      assert.ok(isDir(path.join(localPath, 'Docs')) && isDir(path.join(localPath, 'Old')));
      assert.ok(!fs.existsSync(path.join(localPath, 'b.txt')), 'no download is part of the merge');
      // The new folder's marker names its own row.
      const docsRow = runSql(db, "select id from tarvo_files where path='./A/Docs';").trim();
      const marker = JSON.parse(fs.readFileSync(path.join(localPath, 'Docs', '.tarvo'), 'utf8'));
      assert.deepStrictEqual(marker, { id: docsRow, root: String(root.fileId), uSyncId: `${emu.userId}_${SYNC_ID}_77` });
      fs.writeFileSync(path.join(localPath, 'Old', 'keep.txt'), 'local content');

      // A folder renamed: on disk, with everything below it in the records.
      assert.strictEqual((await emu.rename(docs, 'Papers')).resultCode, 0);
      // A file not downloaded yet only changes its record.
      const b = runSql(db, "select fileId from tarvo_files where path='./A/b.txt';").trim();
      assert.strictEqual((await emu.rename(b, 'c.txt')).resultCode, 0);
      await child.run('resumeASync', SYNC_ID);
      await until(() => isDir(path.join(localPath, 'Papers')), 'the rename on disk');
      assert.ok(!fs.existsSync(path.join(localPath, 'Docs')));
      await until(() => rows(db).includes('./A/Papers/a.txt|1|1|0') && rows(db).includes('./A/c.txt|1|1|0'),
        'the renamed records');

      // A folder moved into another one, with the local file it holds.
      assert.strictEqual((await emu.move(old, docs)).resultCode, 0);
      await child.run('resumeASync', SYNC_ID);
      await until(() => fs.existsSync(path.join(localPath, 'Papers', 'Old', 'keep.txt')), 'the move on disk');
      await until(() => rows(db).includes('./A/Papers/Old|2|0|0'), 'the moved record');

      // Deleted in the cloud: a folder as synced goes into the trash folder
      // under its file id; one holding a local file never uploaded stays,
      // and is created in the cloud again as a new folder.
      const gone = await mkdir(emu, root.fileId, 'Gone');
      await child.run('resumeASync', SYNC_ID);
      await until(() => isDir(path.join(localPath, 'Gone')), 'the new folder on disk');
      assert.strictEqual((await emu.remove(gone)).resultCode, 0);
      assert.strictEqual((await emu.remove(old)).resultCode, 0);
      await child.run('resumeASync', SYNC_ID);
      await until(() => isDir(path.join(prepared.dataDir, 'trash', String(SYNC_ID), String(gone))), 'the trash entry');
      assert.ok(!fs.existsSync(path.join(localPath, 'Gone')));
      await until(() => !rows(db).some((r) => r.startsWith('./A/Gone')), 'the removed record');
      const kept = path.join(localPath, 'Papers', 'Old', 'keep.txt');
      assert.strictEqual(fs.readFileSync(kept, 'utf8'), 'local content');
      assert.ok(!fs.existsSync(path.join(prepared.dataDir, 'trash', String(SYNC_ID), String(old))));
      let again;
      await until(async () => {
        again = (await emu.tree(root.fileId)).find((e) => e.path === 'Papers/Old');
        return again && rows(db).includes('./A/Papers/Old|2|0|0');
      }, 'the folder created again');
      assert.notStrictEqual(again.id, old);
      // Transfers are refused here: the kept file is recorded, not uploaded.
      await compareWithCloud(emu, root.fileId, localPath, db, ['Papers/Old/keep.txt']);
    });
    // The completed listing's sequence is kept for the next start.
    const stored = runSql(path.join(prepared.dataDir, 'db.sqlite'),
      `select lastSyncTime > 0, firstSyncTime > 0 from syncFolders where id=${SYNC_ID};`);
    assert.strictEqual(stored, '1|1\n');
  } finally {
    await emu.stop();
  }
});

test('a listing of more than 1000 items comes page by page', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Big');
    const count = 1205;
    for (let i = 0; i < count; i += 1) await mkfile(emu, root.fileId, `f${String(i).padStart(4, '0')}.txt`);
    const prepared = await prepareFolder(emu, root);
    await withEngine(emu, prepared, async ({ child }) => {
      await until(() => rows(prepared.db, '.txt').length === count, 'every file of the listing');
      assert.ok(rows(prepared.db, '.txt').every((r) => r.endsWith('|1|1|0')));
      const listings = (await emu.log({ kind: 'route' }))
        .filter((e) => e.route === 'netDrive.fileHandler.getAllTouchedItemsByFolder');
      // The root and 999 files on the first page; the second page starts after its last item.
      assert.ok(listings.length >= 2, JSON.stringify(listings.map((e) => e.body)));
      assert.strictEqual(listings[0].body.lastPath, '/0/');
      const last = await emu.serverPath((await emu.tree(root.fileId))[998].id);
      assert.strictEqual(listings[1].body.lastPath, last);
      assert.strictEqual(listings[1].body.sequence, listings[0].body.sequence);
      // Printed before each page's rows are stored; read from the pipe in its own time.
      await waitOutput(child, '-------------arraySize:1000-------------\n');
      await waitOutput(child, '-------------arraySize:206-------------\n');
    });
  } finally {
    await emu.stop();
  }
});

test('excluded folders are left out; a local folder named otherwise than the cloud one', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Ex');
    const skip = await mkdir(emu, root.fileId, 'Skip');
    await mkfile(emu, skip, 'hidden.txt');
    await mkdir(emu, root.fileId, 'Keep');
    const prepared = await prepareFolder(emu, root, { exludeIds: String(skip), localName: 'Mine' });
    await withEngine(emu, prepared, async () => {
      await until(() => isDir(path.join(prepared.localPath, 'Keep')), 'the kept folder');
      const listing = (await emu.log({ kind: 'route' }))
        .find((e) => e.route === 'netDrive.fileHandler.getAllTouchedItemsByFolder');
      assert.deepStrictEqual(listing.body.exIds, [String(skip)]);
      assert.deepStrictEqual(rows(prepared.db), ['./Mine|2|0|0', './Mine/Keep|2|0|0']);
      assert.ok(!fs.existsSync(path.join(prepared.localPath, 'Skip')));
      // Nothing lands beside the sync folder under the cloud's name.
      assert.deepStrictEqual(fs.readdirSync(path.dirname(prepared.localPath)), ['Mine']);
    });
  } finally {
    await emu.stop();
  }
});

test('rights: an added upload right rescans, a withdrawn folder keeps what never went up, a withdrawn sync folder alerts', async () => {
  const emu = await startEmulator();
  try {
    const { user: owner } = await emu.createUser('owner');
    const shared = await newRoot(emu, 'Shared', { parentId: owner.homeId, as: owner.id });
    const sub = await mkdir(emu, shared.fileId, 'Sub', { as: owner.id });
    await mkfile(emu, sub, 'f.txt', 'f', { as: owner.id });
    const done = await mkdir(emu, shared.fileId, 'Done', { as: owner.id });
    await emu.grant(shared.fileId, emu.userId, 0x1 | 0x20);
    const root = await emu.item(shared.fileId);
    const prepared = await prepareFolder(emu, root);
    const { localPath, db } = prepared;
    await withEngine(emu, prepared, async ({ child, host }) => {
      await until(() => rows(db).includes('./Shared/Sub/f.txt|1|1|0'), 'the shared content');
      assert.ok(isDir(path.join(localPath, 'Sub')));
      fs.writeFileSync(path.join(localPath, 'Sub', 'mine.txt'), 'never uploaded');
      assert.ok(!child.out.includes('parse Local finished'));

      // The upload right added to the sync folder: stored, and a full scan follows.
      await emu.grant(shared.fileId, emu.userId, 0x1 | 0x20 | 0x400);
      await child.run('resumeASync', SYNC_ID);
      await waitOutput(child, 'parse Local finished', 60000);
      assert.ok(child.out.includes('Root-Action=======================1057\n'));
      const stored = JSON.parse(runSql(path.join(prepared.dataDir, 'db.sqlite'),
        `select fileInfo from syncFolders where id=${SYNC_ID};`));
      assert.strictEqual(stored.actions, 0x1 | 0x20 | 0x400);
      // The folders withdrawn: their records are not permitted any more. One
      // with nothing but what was synced goes to the trash; in the other, the
      // file never uploaded (transfers are refused here) stays where it is.
      await emu.grant(done, emu.userId, 0);
      await emu.grant(sub, emu.userId, 0);
      await child.run('resumeASync', SYNC_ID);
      await until(() => !fs.existsSync(path.join(localPath, 'Done')), 'the synced folder to leave');
      assert.ok(isDir(path.join(prepared.dataDir, 'trash', String(SYNC_ID), String(done))),
        'a withdrawn folder goes to the trash, not away');
      const kept = path.join(localPath, 'Sub', 'mine.txt');
      const notSynced = await host.waitFor(/^\/alert\?.*action=notSynced/, 60000);
      assert.ok(decodeURIComponent(notSynced).includes(kept), notSynced);
      await until(() => rows(db).includes('./Shared/Sub|2|10|0'), 'the record marked not permitted');
      assert.ok(rows(db).includes('./Shared/Sub/f.txt|1|10|0'));
      assert.ok(rows(db).includes('./Shared/Done|2|10|0'));
      assert.strictEqual(fs.readFileSync(kept, 'utf8'), 'never uploaded');

      await emu.grant(shared.fileId, emu.userId, 0);
      await child.run('resumeASync', SYNC_ID);
      const alert = await host.waitFor(/^\/alert\?.*action=delete/, 60000);
      assert.strictEqual(decodeURIComponent(alert),
        `/alert?text=您的同步文件夹 'Shared' 其权限已被拥有者收回，请联系文件夹的拥有者。&action=delete&taskId=${SYNC_ID}`);
    });
  } finally {
    await emu.stop();
  }
});

test('cloud items never reach through a local link, and names Windows refuses stay out', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'L');
    const out = await mkdir(emu, root.fileId, 'Out');
    await mkfile(emu, out, 'x.txt');
    await mkdir(emu, out, 'deeper');
    await mkfile(emu, root.fileId, 'a:b.txt');
    await mkdir(emu, root.fileId, 'ok');
    const prepared = await prepareFolder(emu, root);
    const outside = tempDir('tarvo-outside-');
    fs.symlinkSync(outside, path.join(prepared.localPath, 'Out'));
    await withEngine(emu, prepared, async ({ child }) => {
      await until(() => isDir(path.join(prepared.localPath, 'ok')), 'the listing');
      // The engine's lines reach child.out through a pipe and this process's
      // event loop, after what it did on disk: waited for, not read at once.
      await waitOutput(child, 'refused ./L/Out: ./L/Out is a link\n');
      assert.deepStrictEqual(rows(prepared.db), ['./L|2|0|0', './L/ok|2|0|0']);
      assert.deepStrictEqual(fs.readdirSync(outside), [], 'nothing is written through the link');
      assert.ok(!fs.existsSync(path.join(prepared.localPath, 'a:b.txt')));
    });
  } finally {
    await emu.stop();
  }
});

test('cloud locks, new versions and a folder made on both sides', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'V');
    const plain = await mkfile(emu, root.fileId, 'plain.txt', 'v1');
    const model = await mkfile(emu, root.fileId, 'model.rvt', 'v1');
    // Download-only: the folder recorded here stays pending instead of being
    // created in the cloud by the engine first.
    const prepared = await prepareFolder(emu, root, { syncType: 2 });
    const { localPath, db } = prepared;
    await withEngine(emu, prepared, async ({ child }) => {
      await until(() => rows(db).length === 3, 'the first listing');
      // As after their downloads.
      for (const name of ['plain.txt', 'model.rvt']) fs.writeFileSync(path.join(localPath, name), 'v1');
      runSql(db, `UPDATE tarvo_files SET l_status=0 WHERE type=1;`);
      const leftover = path.join(localPath, 'plain.txt.v1.tarvotemp');
      fs.writeFileSync(leftover, 'half a download');
      // A folder made here and recorded, not yet created in the cloud.
      fs.mkdirSync(path.join(localPath, 'Both'));
      await child.run('createAnItem', path.join(localPath, 'Both'));
      assert.ok(rows(db).includes('./V/Both|2|3|0'));

      const writable = (name) => (fs.statSync(path.join(localPath, name)).mode & 0o200) !== 0;
      for (const id of [plain, model]) assert.strictEqual((await emu.lock(id)).resultCode, 0);
      assert.strictEqual((await emu.newVersion(plain, 'v2')).resultCode, 0);
      const both = await mkdir(emu, root.fileId, 'Both');
      await child.run('resumeASync', SYNC_ID);
      await until(() => !writable('plain.txt'), 'the lock on disk');
      assert.ok(writable('model.rvt'), 'types that lock themselves keep their attribute');
      await until(() => rows(db).includes('./V/plain.txt|1|1|0'), 'the new version to download');
      assert.strictEqual(runSql(db, "select currentVersion from tarvo_files where path='./V/plain.txt';"), '2\n');
      assert.ok(!fs.existsSync(leftover), 'the old temporary file is removed');
      // The cloud's folder takes over the local record: nothing to create or download.
      await until(() => rows(db).includes('./V/Both|2|0|0'), 'the folder made on both sides');
      assert.strictEqual(runSql(db, "select fileId from tarvo_files where path='./V/Both';"), `${both}\n`);

      for (const id of [plain, model]) assert.strictEqual((await emu.unlock(id)).resultCode, 0);
      await child.run('resumeASync', SYNC_ID);
      await until(() => writable('plain.txt'), 'the unlock on disk');
      // The same listing unlocks the other file, a moment later.
      await until(() => runSql(db, "select lockUser from tarvo_files where path='./V/model.rvt';") === '0\n',
        'the other unlock recorded');
    });
  } finally {
    await emu.stop();
  }
});

// The server's own "fatal" answer (resultCode 1) to a polling request ends
// the process with the code of the request it answered.
test('resultCode 1 from the server ends the process: 99 after the modify-time check, 98 after a listing', async () => {
  const emu = await startEmulator();
  try {
    const cases = [
      { route: 'netDrive.fileHandler.getAllTouchedItemsByFolder', code: 98, change: true },
      { route: 'netDrive.fileExHandler.getRedisFileModifyTime', code: 99, change: false },
    ];
    for (const c of cases) {
      const root = await newRoot(emu, `Fatal${c.code}`);
      const prepared = await prepareFolder(emu, root);
      await withEngine(emu, prepared, async ({ child }) => {
        await until(() => child.out.includes('-------------over----------------'), 'the first listing');
        await emu.addFault({ on: 'route', route: c.route, action: 'code', code: 1, count: 1 });
        if (c.change) await mkdir(emu, root.fileId, 'New');  // the check finds a change: a listing follows
        // The process may end before it answers the command.
        const answered = child.run('resumeASync', SYNC_ID).catch(() => {});
        assert.strictEqual(await child.exited, c.code, c.route);
        await answered;
        // The engine's last lines; the answer to the command may come after them.
        const engineOut = child.out.replace(/^DONE \d+\n/gm, '');
        assert.ok(engineOut.endsWith('resultCode:1...\n无法获取同步信息，同步进程将会退出。\n'), child.out.slice(-500));
      });
    }
  } finally {
    await emu.stop();
  }
});
