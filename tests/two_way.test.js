'use strict';
// The whole two-way sync: content made on either side ends up on both, and
// later changes on either side follow, compared file by file with the cloud.
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEngine, newRoot, mkdir, mkfile, md5, waitInStep } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

test('a folder and the cloud keep each other in step in both directions', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    await mkfile(emu, root.fileId, 'cloud.txt', 'from the cloud');
    const cloudFolder = await mkdir(emu, root.fileId, 'CloudDocs');
    await mkfile(emu, cloudFolder, 'inside.txt', 'cloud inside');
    const prepared = await prepareFolder(emu, root, { cookies: true, lastSyncTime: 1 });
    const { localPath } = prepared;
    fs.writeFileSync(path.join(localPath, 'local.txt'), 'made on this machine');
    fs.mkdirSync(path.join(localPath, 'LocalDocs'));
    fs.writeFileSync(path.join(localPath, 'LocalDocs', 'big.bin'), crypto.randomBytes(3 * 1024 * 1024 + 17));

    await withEngine(emu, prepared, async ({ child }) => {
      const first = await waitInStep(emu, root.fileId, localPath, 'the first sync').catch((e) => {
        fs.writeFileSync('/tmp/two_way.out', child.out);
        throw e;
      });
      assert.deepStrictEqual(Object.keys(first),
        ['CloudDocs/inside.txt', 'LocalDocs/big.bin', 'cloud.txt', 'local.txt']);

      // A change on each side.
      const local = path.join(localPath, 'local.txt');
      fs.writeFileSync(local, 'edited here');
      fs.utimesSync(local, new Date(), new Date(Date.now() + 5000));
      await child.run('newVersion', local);
      const cloudTxt = (await emu.tree(root.fileId)).find((e) => e.path === 'cloud.txt');
      assert.strictEqual((await emu.newVersion(cloudTxt.id, 'changed in the cloud')).resultCode, 0);
      const made = path.join(localPath, 'LocalDocs', 'new.txt');
      fs.writeFileSync(made, 'a new local file');
      await child.run('createAnItem', made);
      await child.run('resumeASync', 3);
      const second = await waitInStep(emu, root.fileId, localPath, 'the changes');
      assert.strictEqual(second['local.txt'], md5('edited here'));
      assert.strictEqual(second['cloud.txt'], md5('changed in the cloud'));
      assert.strictEqual(second['LocalDocs/new.txt'], md5('a new local file'));

      // A local rename, a local move and a local deletion reach the cloud.
      const renamed = path.join(localPath, 'renamed.txt');
      fs.renameSync(local, renamed);
      await child.run('renameAnItem', local, renamed);
      const moved = path.join(localPath, 'CloudDocs', 'new.txt');
      fs.renameSync(made, moved);
      await child.run('renameAnItem', made, moved);
      fs.rmSync(path.join(localPath, 'cloud.txt'));
      await child.run('removeAnItem', path.join(localPath, 'cloud.txt'));
      const third = await waitInStep(emu, root.fileId, localPath, 'the local rename, move and deletion')
        .catch((e) => { fs.writeFileSync('/tmp/two_way.out', child.out); throw e; });
      assert.deepStrictEqual(Object.keys(third),
        ['CloudDocs/inside.txt', 'CloudDocs/new.txt', 'LocalDocs/big.bin', 'renamed.txt']);
    });
  } finally {
    await emu.stop();
  }
});

test('a new local folder tree goes up with every file at its own place', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const prepared = await prepareFolder(emu, root, { cookies: true, lastSyncTime: 1 });
    const { localPath } = prepared;
    // Enough new files for a batch token; the same names in sibling folders.
    const tree = ['Project/notes.txt', 'Project/a/same.txt', 'Project/b/same.txt',
      'Project/a/deep/same.txt', 'Project/b/deep/same.txt', 'Project/b/deep/other.txt'];
    const expected = {};
    for (const rel of tree) {
      fs.mkdirSync(path.join(localPath, path.dirname(rel)), { recursive: true });
      fs.writeFileSync(path.join(localPath, rel), `content of ${rel}`);
      expected[rel] = md5(`content of ${rel}`);
    }
    await withEngine(emu, prepared, async ({ child }) => {
      const synced = await waitInStep(emu, root.fileId, localPath, 'the new tree');
      assert.deepStrictEqual(synced, expected, 'no local file moved');
      assert.ok((await emu.log({ kind: 'http' })).some((e) => e.path === '/file/isFileCanSecUpload.do'),
        'the files went up with a batch token');
    });
  } finally {
    await emu.stop();
  }
});

// More new items than the engine queues at once (a thousand): the rest are
// queued while the first ones go up, every file sent once.
test('a new local tree larger than one queue goes up whole, each file sent once', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const prepared = await prepareFolder(emu, root, { cookies: true, lastSyncTime: 1 });
    const { localPath } = prepared;
    const expected = {};
    for (let d = 0; d < 12; d++) {
      fs.mkdirSync(path.join(localPath, 'Many', `d${d}`), { recursive: true });
      for (let f = 0; f < 100; f++) {
        const rel = `Many/d${d}/f${f}.txt`;
        fs.writeFileSync(path.join(localPath, rel), `content of ${rel}`);
        expected[rel] = md5(`content of ${rel}`);
      }
    }
    await withEngine(emu, prepared, async () => {
      const synced = await waitInStep(emu, root.fileId, localPath, 'the large new tree');
      assert.deepStrictEqual(synced, expected);
      const preUploads = (await emu.log({ kind: 'http' }))
        .filter((e) => e.path === '/file/isFileCanSecUpload.do' || e.path === '/file/filePreUpload.do');
      assert.strictEqual(preUploads.length, Object.keys(expected).length, 'each file asked for once');
      // The items after the first thousand join the pass that runs: it does
      // not end at each thousand, so one batch check serves them all.
      const checks = (await emu.log({ kind: 'http' })).filter((e) => e.path === '/file/batchUploadCheck.do');
      assert.strictEqual(checks.length, 1, 'one batch check for the whole tree');
    });
  } finally {
    await emu.stop();
  }
});

test('a local rename still pending when the cloud brings a new version is kept', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const fileId = await mkfile(emu, root.fileId, 'report.txt', 'version one');
    const prepared = await prepareFolder(emu, root, { cookies: true });
    const { localPath } = prepared;
    await withEngine(emu, prepared, async ({ child }) => {
      await waitInStep(emu, root.fileId, localPath, 'the first download');
      // The server refuses renames for a while: the local rename stays pending.
      await emu.addFault({ on: 'route', route: 'netDrive.fileHandler.rename', action: 'code', code: 999, count: -1 });
      const before = path.join(localPath, 'report.txt');
      const after = path.join(localPath, 'final.txt');
      fs.renameSync(before, after);
      await child.run('renameAnItem', before, after);
      await until(async () => (await emu.log({ kind: 'route' }))
        .some((e) => e.route === 'netDrive.fileHandler.rename'), 'a refused rename');
      assert.strictEqual((await emu.newVersion(fileId, 'version two')).resultCode, 0);
      await child.run('resumeASync', 3);
      await until(() => child.out.includes('parsePath:./Drive/report.txt') ||
        child.out.split('getAllTouchedItemsByFolder').length > 3, 'the listing of the new version');
      assert.ok(fs.existsSync(after) && !fs.existsSync(before), 'the rename on disk stays');
      await emu.clearFaults();
      await child.run('resumeASync', 3);
      const synced = await waitInStep(emu, root.fileId, localPath, 'the rename, then the new version');
      assert.deepStrictEqual(synced, { 'final.txt': md5('version two') });
    });
  } finally {
    await emu.stop();
  }
});

test('a file replaced here by a folder of its name, and a folder by a file, go up as such', async () => {
  // Reported as the host's watcher sees it, or found by the start-up scan.
  for (const reported of [true, false]) {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      await mkfile(emu, root.fileId, 'was a file', 'the file replaced');
      await mkfile(emu, await mkdir(emu, root.fileId, 'was a folder'), 'in.txt', 'in the folder replaced');
      const prepared = await prepareFolder(emu, root, { cookies: true });
      const { localPath } = prepared;
      const toFolder = path.join(localPath, 'was a file');
      const toFile = path.join(localPath, 'was a folder');
      const replace = () => {
        fs.rmSync(toFolder);
        fs.mkdirSync(toFolder);
        fs.writeFileSync(path.join(toFolder, 'x.txt'), 'now in a folder');
        fs.rmSync(toFile, { recursive: true });
        fs.writeFileSync(toFile, 'now a file');
      };
      const check = async (what) => {
        const synced = await waitInStep(emu, root.fileId, localPath, what);
        assert.deepStrictEqual(synced, { 'was a file/x.txt': md5('now in a folder'), 'was a folder': md5('now a file') });
        const types = Object.fromEntries((await emu.tree(root.fileId)).map((e) => [e.path, e.type]));
        assert.deepStrictEqual(types, { 'was a file': 2, 'was a file/x.txt': 1, 'was a folder': 1 });
      };
      await withEngine(emu, prepared, async ({ child }) => {
        await waitInStep(emu, root.fileId, localPath, 'the first download');
        if (!reported) return;
        replace();
        await child.run('removeAnItem', path.join(toFile, 'in.txt'));
        await child.run('createAnItem', path.join(toFolder, 'x.txt'));
        await child.run('newVersion', toFile);
        await check('replaced, reported');
      });
      if (!reported) {
        replace();
        await withEngine(emu, prepared, () => check('replaced while stopped'));
      }
    } finally {
      await emu.stop();
    }
  }
});
