'use strict';
// Local changes reach the sync folder's database: the full scan at start and
// the changes the host's file watcher reports.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { startHost, waitOutput, tempDir, initArgs } = require('./helpers');
const { createHostDb, runSql } = require('./host_db');

const ROOT_INFO = { fileId: '500', ownerId: '1001', fileName: 'A', parentId: '0', type: 2, actions: 0xfff };

// A sync folder whose database holds its root, as after its first sync.
async function preparedFolder() {
  const base = tempDir('tarvo-local-');
  const localPath = path.join(base, 'A');
  fs.mkdirSync(localPath);
  const dataDir = tempDir('tarvo-data-');
  const folder = { id: 3, localPath, fileInfo: ROOT_INFO, status: 0, createTime: 77 };
  createHostDb(dataDir, { settings: { syncTimeInterval: '0', extRuledOut: 'bak' }, userId: 1001, folders: [folder] });
  // A first run creates the folder's database with its schema.
  const first = startHost(initArgs({ dataDir }));
  await waitOutput(first, 'READY\n');
  first.kill();
  await first.exited;
  const db = path.join(dataDir, 'data3.sqlite');
  runSql(db, `INSERT INTO tarvo_files(syncId, fileId, type, fileType, currentVersion, latestVersion,
    ownerId, creatorId, fileName, l_status, r_status, parentId, path, actions, fileSize, mTime, mark)
    VALUES(3, 500, 2, 0, 0, 0, 1001, 1001, 'A', 0, 0, 0, './A', ${0xfff}, 0, 0, 1);`);
  fs.writeFileSync(path.join(localPath, '.tarvo'), JSON.stringify({ id: '1', root: '500', uSyncId: '1001_3_77' }));
  runSql(path.join(dataDir, 'db.sqlite'), 'UPDATE syncFolders SET lastSyncTime=1 WHERE id=3;');
  return { dataDir, localPath, db };
}

function rows(db) {
  return runSql(db, "select path, type, l_status, r_status from tarvo_files where syncId=3 order by path;")
    .trim().split('\n');
}

test('the full scan records new items, skips hidden ones and marks excluded names', async () => {
  const { dataDir, localPath, db } = await preparedFolder();
  fs.writeFileSync(path.join(localPath, 'a.txt'), 'alpha');
  fs.mkdirSync(path.join(localPath, 'sub'));
  fs.writeFileSync(path.join(localPath, 'sub', 'b.txt'), 'beta');
  fs.writeFileSync(path.join(localPath, '~$draft.docx'), 'owner file');
  fs.writeFileSync(path.join(localPath, 'old.bak'), 'excluded by the settings');
  fs.writeFileSync(path.join(localPath, '.hidden'), 'never listed');
  fs.symlinkSync('/', path.join(localPath, 'link'));
  const child = startHost(initArgs({ dataDir }));
  try {
    await waitOutput(child, 'parse Local finished');
    assert.deepStrictEqual(rows(db), [
      './A|2|0|0',
      './A/a.txt|1|3|0',
      './A/old.bak|1|32|0',
      './A/sub|2|3|0',
      './A/sub/b.txt|1|3|0',
      './A/~$draft.docx|1|32|0',
    ]);
    // The new folder got its marker, naming its own row.
    const marker = JSON.parse(fs.readFileSync(path.join(localPath, 'sub', '.tarvo'), 'utf8'));
    const subId = runSql(db, "select id from tarvo_files where path='./A/sub';").trim();
    assert.deepStrictEqual(marker, { id: subId, root: '500', uSyncId: '1001_3_77' });
  } finally {
    child.kill();
    await child.exited;
  }
});

test('the first scan records each folder by name, in the order of the path index', async () => {
  // Created out of order; the file system lists them in an order of its own.
  const { dataDir, localPath, db } = await preparedFolder();
  const names = [];
  for (let i = 0; i < 40; i++) names.push(`n${String((i * 17) % 40).padStart(2, '0')}`);
  for (const folder of ['m', 'b']) {
    fs.mkdirSync(path.join(localPath, folder));
    for (const name of names) fs.writeFileSync(path.join(localPath, folder, name), name);
  }
  for (const name of names) fs.writeFileSync(path.join(localPath, `${name}.txt`), name);
  const child = startHost(initArgs({ dataDir }));
  try {
    await waitOutput(child, 'parse Local finished');
    const byId = runSql(db, 'select path from tarvo_files where syncId=3 order by id;').trim().split('\n');
    const byPath = runSql(db, 'select path from tarvo_files where syncId=3 order by path;').trim().split('\n');
    assert.strictEqual(byId.length, 1 + 2 * 41 + 40);
    assert.deepStrictEqual(byId, byPath);
  } finally {
    child.kill();
    await child.exited;
  }
});

test('a scan of an unchanged tree reads no content and changes no record', async () => {
  // New local records keep their size in currentVersionSize; fileSize is
  // the cloud's. Taken for a change of size, every file would be read (its
  // MD5) and its record written again at every scan.
  const { dataDir, localPath, db } = await preparedFolder();
  const BIG = 32 * 1024 * 1024;
  fs.mkdirSync(path.join(localPath, 'sub'));
  fs.writeFileSync(path.join(localPath, 'a.txt'), 'alpha');
  fs.writeFileSync(path.join(localPath, 'sub', 'big.bin'), Buffer.alloc(BIG, 7));
  const everything = () => runSql(db, 'select * from tarvo_files order by id;');
  // The records after a start's scan, and the bytes the process read by then.
  const scanned = async () => {
    // A folder synced once is scanned at every start.
    runSql(path.join(dataDir, 'db.sqlite'), 'UPDATE syncFolders SET lastSyncTime=1 WHERE id=3;');
    const child = startHost(initArgs({ dataDir }));
    try {
      await waitOutput(child, 'parse Local finished');
      const io = fs.readFileSync(`/proc/${child.pid}/io`, 'utf8');
      return { records: everything(), read: Number(/^rchar: (\d+)$/m.exec(io)[1]) };
    } finally {
      child.kill();
      await child.exited;
    }
  };
  const first = await scanned();
  assert.strictEqual(first.records.trim().split('\n').length, 4);
  const again = await scanned();
  assert.strictEqual(again.records, first.records);
  assert.ok(again.read < BIG, `the re-scan read ${again.read} bytes`);
});

test('host-reported creations, renames and removals are recorded at once', async () => {
  const { dataDir, localPath, db } = await preparedFolder();
  const child = startHost(initArgs({ dataDir }));
  try {
    await waitOutput(child, 'parse Local finished');
    const file = path.join(localPath, 'new.txt');
    fs.writeFileSync(file, 'fresh');
    await child.run('createAnItem', file);
    assert.ok(rows(db).includes('./A/new.txt|1|3|0'));

    const renamed = path.join(localPath, 'renamed.txt');
    fs.renameSync(file, renamed);
    await child.run('renameAnItem', file, renamed);
    let now = rows(db);
    assert.ok(now.includes('./A/renamed.txt|1|3|0'), now.join('\n'));
    assert.ok(!now.some((r) => r.startsWith('./A/new.txt|')));

    // A path in no sync folder, and the root itself, are dropped silently.
    await child.run('createAnItem', localPath);
    await child.run('createAnItem', '/elsewhere/x.txt');

    fs.rmSync(renamed);
    await child.run('removeAnItem', renamed);
    now = rows(db);
    assert.ok(!now.some((r) => r.startsWith('./A/renamed.txt|')), 'a never-uploaded file loses its row');
    // A removal report for an item that still exists changes nothing.
    fs.writeFileSync(path.join(localPath, 'kept.txt'), 'k');
    await child.run('createAnItem', path.join(localPath, 'kept.txt'));
    await child.run('removeAnItem', path.join(localPath, 'kept.txt'));
    assert.ok(rows(db).includes('./A/kept.txt|1|3|0'));
  } finally {
    child.kill();
    await child.exited;
  }
});
