'use strict';
// Changes the host reports (or the start-up scan finds) reach the cloud as
// the user made them: a rename, move or edit reported while a rename or move
// of the same item is on its way goes next instead of being taken as done, a
// folder moved keeps its cloud folder, and a report naming a path outside
// the sync folder is refused. The first change is held on its way with the
// emulator's delay fault.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEngine, rows, newRoot, mkdir, mkfile, md5, localFiles, waitInStep, cloudFiles } =
  require('./sync_fixture');
const { runSql } = require('./host_db');
const { waitOutput } = require('./helpers');
const { startEmulator } = require('../emulator/testlib');

const RENAME = 'netDrive.fileHandler.rename';
const MOVE = 'netDrive.fileHandler.move';

async function moveReported(child, dir, from, to) {
  fs.renameSync(path.join(dir, from), path.join(dir, to));
  await child.run('renameAnItem', path.join(dir, from), path.join(dir, to));
}

async function everyRowSynced(db) {
  const all = rows(db);
  return all.length > 0 && all.every((r) => r.endsWith('|0|0')) && all;
}

test('a change reported while a rename or move of the item is on its way goes next', async () => {
  const cases = [
    { what: 'a move while the rename is on its way', held: RENAME,
      first: (child, dir) => moveReported(child, dir, 'a.txt', 'b.txt'),
      then: (child, dir) => moveReported(child, dir, 'b.txt', 'Docs/b.txt'),
      expect: { 'Docs/b.txt': md5('as downloaded') } },
    { what: 'a rename while the move is on its way', held: MOVE,
      first: (child, dir) => moveReported(child, dir, 'a.txt', 'Docs/a.txt'),
      then: (child, dir) => moveReported(child, dir, 'Docs/a.txt', 'Docs/c.txt'),
      expect: { 'Docs/c.txt': md5('as downloaded') } },
    { what: 'an edit while the rename is on its way', held: RENAME,
      first: (child, dir) => moveReported(child, dir, 'a.txt', 'b.txt'),
      then: async (child, dir) => {
        const file = path.join(dir, 'b.txt');
        fs.writeFileSync(file, 'written after the rename');
        const later = new Date(Date.now() + 5000);
        fs.utimesSync(file, later, later);
        await child.run('newVersion', file);
      },
      expect: { 'b.txt': md5('written after the rename') } },
  ];
  for (const c of cases) {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const fileId = await mkfile(emu, root.fileId, 'a.txt', 'as downloaded');
      await mkdir(emu, root.fileId, 'Docs');
      const prepared = await prepareFolder(emu, root, { cookies: true });
      await withEngine(emu, prepared, async ({ child, db, localPath }) => {
        await until(async () => (await everyRowSynced(db))?.length === 3, `${c.what}: the first download`);
        await emu.addFault({ on: 'route', route: c.held, action: 'delay', ms: 3000 });
        await c.first(child, localPath);
        await until(async () => (await emu.log()).some((e) => e.route === c.held && e.fault === 'delay'),
          `${c.what}: the first change held`);
        await c.then(child, localPath);

        // Both sides end as the user left the folder, and stay so: with the
        // second change lost, the next listing would undo it locally.
        let last;
        await until(async () => {
          last = await waitInStep(emu, root.fileId, localPath, c.what);
          return JSON.stringify(last) === JSON.stringify(c.expect) && everyRowSynced(db);
        }, () => `${c.what}: ${JSON.stringify(last)} ${rows(db).join(' ')}\n${child.out.slice(-3000)}`);
        const [entry] = (await emu.tree(root.fileId)).filter((e) => e.type === 1);
        assert.strictEqual(entry.id, fileId, `${c.what}: the same cloud item`);
        assert.strictEqual(child.exitCode, null, `${c.what}: the host process still runs`);
      });
    } finally {
      await emu.stop();
    }
  }
});

test('a report naming a path outside the sync folder is refused and nothing goes up', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const prepared = await prepareFolder(emu, root, { cookies: true });
    await withEngine(emu, prepared, async ({ child, db, localPath }) => {
      await until(() => everyRowSynced(db), 'the root synced');
      const outside = path.join(path.dirname(localPath), 'outside.txt');
      fs.writeFileSync(outside, 'not for the cloud');
      const climbing = `${localPath}/../outside.txt`;
      const refused = (method, p) => `${method}: ${p} is not an item of the sync folder`;
      const nowhere = (method, p) => `${method}: ${p} is in no sync folder, refused`;
      for (const [method, args, line] of [
        ['createAnItem', [climbing], refused], ['newVersion', [climbing], refused],
        ['renameAnItem', [climbing, path.join(localPath, 'moved.txt')], refused],
        ['removeAnItem', [climbing], refused],
        ['createAnItem', [outside], nowhere], ['newVersion', [outside], nowhere],
        ['removeAnItem', [outside], nowhere]]) {
        await child.run(method, ...args);
        assert.ok(child.out.includes(line(method, args[0])), `${method} ${args[0]}`);
      }
      await child.run('renameAnItem', outside, `${outside}.2`);
      assert.ok(child.out.includes(`neither ${outside} nor ${outside}.2 is in a sync folder, refused`));
      // A file that is in the folder goes up after the refused reports, and
      // so does one moved in from outside: new content of the folder.
      const inside = path.join(localPath, 'inside.txt');
      fs.writeFileSync(inside, 'for the cloud');
      await child.run('createAnItem', inside);
      const before = path.join(path.dirname(localPath), 'arrived.txt');
      const arrived = path.join(localPath, 'arrived.txt');
      fs.writeFileSync(before, 'moved in');
      fs.renameSync(before, arrived);
      await child.run('renameAnItem', before, arrived);
      await waitInStep(emu, root.fileId, localPath, 'inside.txt and arrived.txt');
      assert.deepStrictEqual(Object.keys(localFiles(localPath)).sort(), ['arrived.txt', 'inside.txt']);
      assert.deepStrictEqual(rows(db).map((r) => r.split('|')[0]).sort(),
        ['./Drive', './Drive/arrived.txt', './Drive/inside.txt']);
      assert.deepStrictEqual((await emu.tree(root.fileId)).map((e) => e.path).sort(), ['arrived.txt', 'inside.txt']);
      assert.ok(fs.existsSync(outside), 'the outside file stays');
      assert.strictEqual(child.exitCode, null, 'the host process still runs');
    });
  } finally {
    await emu.stop();
  }
});

test('a file moved from one sync folder into another leaves the first and goes up in the second', async () => {
  const emu = await startEmulator();
  try {
    const drive = await newRoot(emu, 'Drive');
    const fileId = await mkfile(emu, drive.fileId, 'a.txt', 'moves across');
    const other = await newRoot(emu, 'Other');
    const prepared = await prepareFolder(emu, drive, { cookies: true });
    // A second sync folder, as a host adds one: its row only.
    const hostDb = path.join(prepared.dataDir, 'db.sqlite');
    const otherPath = path.join(path.dirname(prepared.localPath), 'Other');
    fs.mkdirSync(otherPath);
    runSql(hostDb, `INSERT INTO syncFolders(id, localPath, fileInfo, exludeIds, status, firstSyncTime, createTime,
      syncType, account, enterpriseId, fileId, name, lastSyncTime, lastParseTime) VALUES(4, '${otherPath}',
      '${JSON.stringify(other)}', '', 0, 0, 78, 0, '${emu.userId}', 0, ${other.fileId}, 'Other', 0, 0);`);
    await withEngine(emu, prepared, async ({ child, db, localPath }) => {
      await until(async () => (await everyRowSynced(db))?.length === 2, 'a.txt downloaded');
      // The second folder's own scan is over: only the report can bring the file there.
      await until(() => Number(runSql(hostDb, 'select lastParseTime from syncFolders where id=4;').trim()) > 0,
        'the second folder scanned');
      fs.renameSync(path.join(localPath, 'a.txt'), path.join(otherPath, 'a.txt'));
      await child.run('renameAnItem', path.join(localPath, 'a.txt'), path.join(otherPath, 'a.txt'));
      let there;
      await until(async () => {
        there = await cloudFiles(emu, other.fileId);
        return JSON.stringify(there) === JSON.stringify({ 'a.txt': md5('moves across') });
      }, () => `a.txt in the second cloud folder: ${JSON.stringify(there)}`);
      await until(async () => !(await emu.item(fileId)).live, 'a.txt removed from the first');
      assert.deepStrictEqual(localFiles(otherPath), { 'a.txt': md5('moves across') });
      assert.deepStrictEqual(await cloudFiles(emu, drive.fileId), {});
      assert.strictEqual(child.exitCode, null);
    });
  } finally {
    await emu.stop();
  }
});

test('a folder renamed or moved here and reported as created stays the cloud folder it was', async () => {
  // The host had not seen the folder yet (the engine had just made it): it
  // reports the new name as a creation. The marker in it tells the truth.
  for (const to of ['Renamed', 'Other/Docs']) {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const docs = await mkdir(emu, root.fileId, 'Docs');
      await mkfile(emu, docs, 'old.txt', 'synced before');
      await mkdir(emu, root.fileId, 'Other');
      const prepared = await prepareFolder(emu, root, { cookies: true });
      const { localPath } = prepared;
      await withEngine(emu, prepared, async ({ child }) => {
        await waitInStep(emu, root.fileId, localPath, 'the first download');
        await until(() => everyRowSynced(prepared.db), 'the first download recorded');
        fs.renameSync(path.join(localPath, 'Docs'), path.join(localPath, to));
        await child.run('createAnItem', path.join(localPath, to));
        await mkfile(emu, docs, 'new.txt', 'new in the cloud');
        await child.run('resumeASync', 3);
        const synced = await waitInStep(emu, root.fileId, localPath, `reported as created: ${to}`);
        assert.deepStrictEqual(Object.keys(synced).sort(), [`${to}/new.txt`, `${to}/old.txt`]);
        const moved = (await emu.tree(root.fileId)).find((e) => e.path === to);
        assert.strictEqual(moved.id, docs, 'the same cloud folder');
      });
    } finally {
      await emu.stop();
    }
  }
});

test('a folder moved here into a new folder while stopped stays the cloud folder it was', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const docs = await mkdir(emu, root.fileId, 'Docs');
    const oldTxt = await mkfile(emu, docs, 'old.txt', 'synced before');
    const prepared = await prepareFolder(emu, root, { cookies: true });
    const { localPath } = prepared;
    await withEngine(emu, prepared, async () => {
      await waitInStep(emu, root.fileId, localPath, 'the first download');
      await until(() => everyRowSynced(prepared.db), 'the first download recorded');
    });
    fs.mkdirSync(path.join(localPath, 'New', 'Deeper'), { recursive: true });
    fs.renameSync(path.join(localPath, 'Docs'), path.join(localPath, 'New', 'Deeper', 'Docs'));
    await withEngine(emu, prepared, async () => {
      await until(async () => (await emu.tree(root.fileId)).some((e) => e.path === 'New/Deeper/Docs/old.txt'),
        'the move in the cloud');
      await waitInStep(emu, root.fileId, localPath, 'moved into a new folder');
      const tree = await emu.tree(root.fileId);
      assert.strictEqual(tree.find((e) => e.path === 'New/Deeper/Docs').id, docs, 'the same cloud folder');
      assert.strictEqual(tree.find((e) => e.path === 'New/Deeper/Docs/old.txt').id, oldTxt, 'the same cloud file');
      assert.ok(!tree.some((e) => e.path.startsWith('Docs')));
    });
  } finally {
    await emu.stop();
  }
});

// mkdir Archive && mv A Archive/<name>, as the watcher reports it.
function intoNewFolder(name) {
  return async (child, dir) => {
    fs.mkdirSync(path.join(dir, 'Archive'));
    fs.renameSync(path.join(dir, 'A'), path.join(dir, 'Archive', name));
    await child.run('createAnItem', path.join(dir, 'Archive'));
    await child.run('renameAnItem', path.join(dir, 'A'), path.join(dir, 'Archive', name));
  };
}

test('an item moved and renamed, or moved into a new folder, while running keeps its cloud item there', async () => {
  // As the host's watcher reports them: a move and rename in one step is one
  // rename report; a new folder holding a moved one is the folder's creation
  // first, then the move into it.
  const cases = [
    { what: 'a file moved and renamed', moved: 'A/y.txt', to: 'B/y2.txt',
      act: (child, dir) => moveReported(child, dir, 'A/y.txt', 'B/y2.txt') },
    { what: 'a folder moved and renamed', moved: 'A/Sub', to: 'B/Sub2',
      act: (child, dir) => moveReported(child, dir, 'A/Sub', 'B/Sub2') },
    { what: 'a folder moved into a new folder', moved: 'A', to: 'Archive/A', act: intoNewFolder('A') },
    { what: 'a folder moved and renamed into a new folder', moved: 'A', to: 'Archive/Old A',
      act: intoNewFolder('Old A') },
  ];
  for (const c of cases) {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const ids = { A: await mkdir(emu, root.fileId, 'A') };
      ids.B = await mkdir(emu, root.fileId, 'B');
      ids['A/y.txt'] = await mkfile(emu, ids.A, 'y.txt', 'synced before');
      ids['A/Sub'] = await mkdir(emu, ids.A, 'Sub');
      ids['A/Sub/z.txt'] = await mkfile(emu, ids['A/Sub'], 'z.txt', 'deeper');
      const prepared = await prepareFolder(emu, root, { cookies: true });
      const { localPath, db } = prepared;
      let tree = [];
      const cloudIdAt = async (p) => (tree = await emu.tree(root.fileId)).find((e) => e.path === p)?.id;
      let before;
      await withEngine(emu, prepared, async ({ child }) => {
        await waitInStep(emu, root.fileId, localPath, `${c.what}: the first download`);
        await until(async () => (await everyRowSynced(db))?.length === 6, `${c.what}: the first download recorded`);
        await c.act(child, localPath);
        await until(async () => (await cloudIdAt(c.to)) === ids[c.moved] && everyRowSynced(db),
          () => `${c.what}: the cloud item moved: ${JSON.stringify(tree)} ${rows(db).join(' ')}`);
        before = await waitInStep(emu, root.fileId, localPath, c.what);
      });
      // Once more after a restart: nothing moves back, goes up again or goes
      // to the trash.
      await withEngine(emu, prepared, async ({ child }) => {
        await waitOutput(child, 'parse Local finished');
        await until(() => everyRowSynced(db), `${c.what}: synced again`);
        assert.deepStrictEqual(await waitInStep(emu, root.fileId, localPath, `${c.what}: restarted`), before);
      });
      tree = await emu.tree(root.fileId);
      assert.strictEqual(tree.find((e) => e.path === c.to)?.id, ids[c.moved], `${c.what}: the same cloud item`);
      for (const [p, id] of Object.entries(ids)) {
        assert.ok((await emu.item(id)).live, `${c.what}: ${p} still live in the cloud`);
      }
      assert.strictEqual(tree.filter((e) => e.type === 1).length, 2, `${c.what}: no second copy`);
    } finally {
      await emu.stop();
    }
  }
});

test('a new folder reported after the start-up scan recorded part of it goes up whole', async () => {
  // The scan walked the folder while files were still being written into
  // it; the watcher reports the folder once it has settled.
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const prepared = await prepareFolder(emu, root, { cookies: true, lastSyncTime: 1 });
    const { localPath } = prepared;
    const folder = path.join(localPath, 'New');
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(folder, 'first.txt'), 'there when the scan came');
    await withEngine(emu, prepared, async ({ child }) => {
      await waitOutput(child, 'parse Local finished');
      fs.mkdirSync(path.join(folder, 'Deeper'));
      for (let i = 0; i < 5; i++) fs.writeFileSync(path.join(folder, `later${i}.txt`), `written later ${i}`);
      fs.writeFileSync(path.join(folder, 'Deeper', 'deep.txt'), 'deeper, later');
      await child.run('createAnItem', folder);
      const synced = await waitInStep(emu, root.fileId, localPath, 'the reported folder');
      assert.deepStrictEqual(Object.keys(synced).length, 7, JSON.stringify(synced));
      await until(() => everyRowSynced(prepared.db), 'every record synced');
    });
  } finally {
    await emu.stop();
  }
});

test('an item renamed here while a cloud file of it downloads takes the download along', async () => {
  // Held before the content is asked for, and while it comes: the download
  // follows its file to the new name instead of failing at the old one, and
  // a rename of the file itself still goes up.
  const NEW = 'new in the cloud';
  const TWO = 'version two, from the cloud';
  const newFile = (emu, docs) => mkfile(emu, docs, 'new.txt', NEW);
  const newVersion = async (emu, docs, old) => {
    assert.strictEqual((await emu.newVersion(old, TWO)).resultCode, 0);
    return old;
  };
  const cases = [
    { held: '/netdrive/getOriginFileUrl.do', cloud: newFile, from: 'Docs', to: 'Renamed',
      want: { 'Renamed/new.txt': md5(NEW), 'Renamed/old.txt': md5('synced before') } },
    { held: '/content', cloud: newFile, from: 'Docs', to: 'Renamed',
      want: { 'Renamed/new.txt': md5(NEW), 'Renamed/old.txt': md5('synced before') } },
    { held: '/content', cloud: newVersion, from: 'Docs/old.txt', to: 'Docs/renamed.txt',
      want: { 'Docs/renamed.txt': md5(TWO) } },
  ];
  for (const c of cases) {
    const what = `${c.from} renamed while ${c.held} is held`;
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const docs = await mkdir(emu, root.fileId, 'Docs');
      const old = await mkfile(emu, docs, 'old.txt', 'synced before');
      const prepared = await prepareFolder(emu, root, { cookies: true });
      const { localPath, db } = prepared;
      await withEngine(emu, prepared, async ({ child }) => {
        await until(async () => (await everyRowSynced(db))?.length === 3, `${what}: the first download`);
        await emu.addFault({ on: 'http', path: c.held, action: 'delay', ms: 3000 });
        await emu.clearLog();
        const changed = await c.cloud(emu, docs, old);
        await child.run('resumeASync', 3);
        await until(async () => (await emu.log({ kind: 'http' })).some((e) => e.fault === 'delay'), `${what}: held`);
        await moveReported(child, localPath, c.from, c.to);
        let last;
        await until(async () => {
          last = await waitInStep(emu, root.fileId, localPath, what);
          return JSON.stringify(last) === JSON.stringify(c.want) && everyRowSynced(db);
        }, () => `${what}: ${JSON.stringify(last)} ${rows(db).join(' ')}`);
        const tree = await emu.tree(root.fileId);
        const folder = path.dirname(Object.keys(c.want)[0]);
        assert.strictEqual(tree.find((e) => e.path === folder).id, docs, `${what}: the same cloud folder`);
        assert.ok(tree.some((e) => e.id === changed), `${what}: the same cloud file`);
        assert.deepStrictEqual(fs.readdirSync(path.join(localPath, folder)).filter((n) => n.endsWith('.tarvotemp')),
          [], `${what}: no temporary file left`);
      });
    } finally {
      await emu.stop();
    }
  }
});

test('an edit through one path of a file with hard links reaches the cloud for every path', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    await mkfile(emu, root.fileId, 'a.txt', 'as synced');
    const docs = await mkdir(emu, root.fileId, 'Docs');
    const prepared = await prepareFolder(emu, root, { cookies: true });
    const { localPath, db } = prepared;
    await withEngine(emu, prepared, async ({ child }) => {
      await until(async () => (await everyRowSynced(db))?.length === 3, 'the first download');
      const a = path.join(localPath, 'a.txt');
      const b = path.join(localPath, 'Docs', 'b.txt');
      fs.linkSync(a, b);
      await child.run('createAnItem', b);
      await until(async () => Object.keys(await cloudFiles(emu, root.fileId)).length === 2, 'the link uploaded');
      await until(() => everyRowSynced(db), 'the link recorded');
      fs.writeFileSync(a, 'edited through a.txt');
      const later = new Date(Date.now() + 5000);
      fs.utimesSync(a, later, later);
      await child.run('newVersion', a);
      let last;
      await until(async () => {
        last = await cloudFiles(emu, root.fileId);
        return Object.keys(last).length === 2 && ['a.txt', 'Docs/b.txt'].every((p) => last[p] === md5('edited through a.txt'));
      }, () => `both paths: ${JSON.stringify(last)}`);
      assert.strictEqual((await emu.tree(docs)).length, 1);
    });
  } finally {
    await emu.stop();
  }
});

test('items reported inside a new folder while its content is still looked at are recorded at once', async () => {
  // The folder's parse thread looks again only seconds later: until then a
  // file written into it after its report would not go up, and the folder
  // would look synced without it. The same holds for a folder in it that is
  // recorded already (by that thread's round, or here by the folder's own
  // report) and reported created, as the watcher reports a new folder: one
  // item for all it holds.
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const prepared = await prepareFolder(emu, root, { cookies: true });
    const { localPath, db } = prepared;
    await withEngine(emu, prepared, async ({ child }) => {
      await until(() => everyRowSynced(db), 'the root synced');
      const folder = path.join(localPath, 'New');
      fs.mkdirSync(path.join(folder, 'Sub'), { recursive: true });
      fs.writeFileSync(path.join(folder, 'Sub', 'first.txt'), 'there when reported');
      await child.run('createAnItem', folder);
      const later = [['Sub/later.txt', 'written after the report'], ['Fresh', null], ['Fresh/inside.txt', 'in a new subfolder']];
      for (const [rel, content] of later) {
        const p = path.join(folder, rel);
        if (content === null) fs.mkdirSync(p);
        else fs.writeFileSync(p, content);
        await child.run('createAnItem', p);
        assert.ok(rows(db).some((r) => r.startsWith(`./Drive/New/${rel}|`)),
          `${rel} recorded when reported\n${child.out.slice(-6000)}`);
      }
      fs.writeFileSync(path.join(folder, 'Sub', 'again.txt'), 'written before Sub was reported');
      await child.run('createAnItem', path.join(folder, 'Sub'));
      await waitOutput(child, 'looking again at ./Drive/New/Sub\n');
      assert.ok(rows(db).some((r) => r.startsWith('./Drive/New/Sub/again.txt|')), 'recorded when looked at');
      const synced = await waitInStep(emu, root.fileId, localPath, 'the new folder');
      assert.deepStrictEqual(Object.keys(synced).sort(),
        ['New/Fresh/inside.txt', 'New/Sub/again.txt', 'New/Sub/first.txt', 'New/Sub/later.txt']);
      await until(() => everyRowSynced(db), 'every record synced');
      assert.strictEqual(child.exitCode, null, 'the host process still runs');
    });
  } finally {
    await emu.stop();
  }
});
