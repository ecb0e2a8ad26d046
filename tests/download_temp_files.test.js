'use strict';
// A download writes NAME.vN.tarvotemp beside its file. Such a file that no
// record waits for (copied along with its folder while the download wrote
// it, or left by a version since replaced) is removed; one a download
// still waits for stays and is resumed; any other name is the user's.
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { SYNC_ID, until, prepareFolder, withEngine, rows, newRoot, mkdir, mkfile, md5, localFiles, waitInStep } =
  require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

const temps = (dir) => fs.readdirSync(dir).filter((n) => n.endsWith('.tarvotemp')).sort();
const synced = (db) => rows(db).every((r) => r.endsWith('|0|0'));

test('a folder copied while a download writes into it: the copy loses the temporary file, the download lands', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const docs = await mkdir(emu, root.fileId, 'Docs');
    await mkfile(emu, docs, 'a.txt', 'synced before');
    const prepared = await prepareFolder(emu, root, { cookies: true });
    const { localPath } = prepared;
    const big = Buffer.alloc(300000, 'b');
    await withEngine(emu, prepared, async ({ child, db }) => {
      await until(() => fs.existsSync(path.join(localPath, 'Docs', 'a.txt')) && synced(db), 'the first sync');
      // The content is answered late: the copy is made meanwhile.
      await emu.addFault({ on: 'http', path: '/content', action: 'delay', ms: 4000, count: 1 });
      await mkfile(emu, docs, 'big.bin', big);
      await child.run('resumeASync', SYNC_ID);
      await until(() => temps(path.join(localPath, 'Docs')).length === 1, 'the download under way');
      fs.cpSync(path.join(localPath, 'Docs'), path.join(localPath, 'Copy'), { recursive: true, preserveTimestamps: true });
      assert.deepStrictEqual(temps(path.join(localPath, 'Copy')), ['big.bin.v1.tarvotemp']);
      await child.run('createAnItem', path.join(localPath, 'Copy'));
      const agreed = await waitInStep(emu, root.fileId, localPath, 'the copy and the download');
      assert.deepStrictEqual(agreed, { 'Copy/a.txt': md5('synced before'), 'Docs/a.txt': md5('synced before'),
        'Docs/big.bin': md5(big) });
      await until(() => temps(path.join(localPath, 'Copy')).length === 0 && synced(db),
        () => `the copy's temporary file removed: ${temps(path.join(localPath, 'Copy'))} ${rows(db).join(' ')}`);
      assert.deepStrictEqual(temps(path.join(localPath, 'Docs')), []);
    });
  } finally {
    await emu.stop();
  }
});

test('at start, temporary files no download waits for go; the one a download waits for is resumed; other names stay', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const docs = await mkdir(emu, root.fileId, 'Docs');
    await mkfile(emu, docs, 'a.txt', 'version one of a');
    const bId = await mkfile(emu, docs, 'b.txt', 'version one of b');
    const prepared = await prepareFolder(emu, root, { cookies: true });
    const dir = path.join(prepared.localPath, 'Docs');
    const second = crypto.randomBytes(400000);
    const awaited = path.join(dir, 'b.txt.v2.tarvotemp');
    await withEngine(emu, prepared, async ({ child, db }) => {
      await until(() => fs.existsSync(path.join(dir, 'b.txt')) && rows(db).length === 4 && synced(db), 'the first sync');
      // The process ends while version 2 of b.txt comes down: its record
      // waits for it, part of it is on disk.
      await emu.addFault({ on: 'http', path: '/content', action: 'stall', bytes: 200000, count: 1 });
      await emu.newVersion(bId, second);
      await child.run('resumeASync', SYNC_ID);
      await until(() => fs.existsSync(awaited) && fs.statSync(awaited).size > 0, 'part of version 2');
    });
    await emu.clearFaults();
    const part = fs.statSync(awaited).size;
    const cases = [
      { name: 'a.txt.v7.tarvotemp', content: 'a version no record waits for', stays: false },
      { name: 'b.txt.v1.tarvotemp', content: 'the version before the one awaited', stays: false },
      { name: 'gone.txt.v3.tarvotemp', content: 'no record at its place', stays: false },
      { name: 'notes.tarvotemp', content: 'a name of the user\'s', stays: true },
      { name: 'b.txt.vx.tarvotemp', content: 'not a version', stays: true },
    ];
    for (const c of cases) fs.writeFileSync(path.join(dir, c.name), c.content);
    cases.push({ name: 'b.txt.v2.tarvotemp', stays: 'until the download lands' });
    await emu.clearLog();
    await withEngine(emu, prepared, async ({ db, child }) => {
      // The landing takes the old file away just before the rename.
      const landed = () => {
        try {
          return md5(fs.readFileSync(path.join(dir, 'b.txt')));
        } catch (err) {
          if (err.code === 'ENOENT') return null;
          throw err;
        }
      };
      await until(() => landed() === md5(second) && synced(db),
        () => `version 2 of b.txt: ${rows(db).join(' ')}`);
      const left = temps(dir);
      for (const c of cases)
        assert.strictEqual(left.includes(c.name), c.stays === true, `${c.name}: ${left}\n${child.out.slice(-3000)}`);
      // Resumed after the part on disk, not fetched again from the start.
      const ranges = (await emu.log({ kind: 'http' })).filter((e) => e.range).map((e) => e.range);
      assert.deepStrictEqual(ranges, [`bytes=${part}-`]);
      assert.deepStrictEqual(Object.keys(localFiles(prepared.localPath)).sort(), ['Docs/a.txt', 'Docs/b.txt']);
    });
  } finally {
    await emu.stop();
  }
});
