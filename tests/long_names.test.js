'use strict';
// Names near the file system's limit (255 bytes): the names the engine makes
// from them (a download's temporary file, a conflict copy) still fit, so the
// files come down and edits on both sides settle.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEngine, newRoot, mkfile, md5, localFiles, waitInStep } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

const named = (bytes, piece = 'n', ext = '.txt') => piece.repeat((bytes - ext.length) / Buffer.byteLength(piece)) + ext;
const NAMES = [named(243), named(250), named(255), named(252, 'é'), named(254, '中', '.md')];

test('cloud files with names of 243 to 255 bytes come down', async () => {
  const emu = await startEmulator();
  try {
    for (const name of NAMES) assert.ok(Buffer.byteLength(name) >= 243 && Buffer.byteLength(name) <= 255, name);
    const root = await newRoot(emu, 'Drive');
    for (const name of NAMES) await mkfile(emu, root.fileId, name, `content of ${Buffer.byteLength(name)} bytes`);
    const prepared = await prepareFolder(emu, root, { cookies: true });
    await withEngine(emu, prepared, async ({ child }) => {
      const files = await waitInStep(emu, root.fileId, prepared.localPath, 'the long names');
      assert.deepStrictEqual(Object.keys(files).sort(), [...NAMES].sort());
      assert.deepStrictEqual(fs.readdirSync(prepared.localPath).filter((n) => n.endsWith('.tarvotemp')), []);
      assert.strictEqual(child.exitCode, null);
    });
  } finally {
    await emu.stop();
  }
});

test('a long name changed on both sides settles with a conflict copy that fits', async () => {
  for (const name of [named(230), named(250, 'é')]) {
    const what = `${Buffer.byteLength(name)} bytes`;
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const fileId = await mkfile(emu, root.fileId, name, 'version one');
      const prepared = await prepareFolder(emu, root, { cookies: true });
      await withEngine(emu, prepared, async () => {
        await until(() => localFiles(prepared.localPath)[name] === md5('version one'), `${what}: the first download`);
      });
      const file = path.join(prepared.localPath, name);
      fs.writeFileSync(file, 'edited here');
      const later = new Date(Date.now() + 5000);
      fs.utimesSync(file, later, later);
      assert.strictEqual((await emu.newVersion(fileId, 'edited in the cloud')).resultCode, 0);
      await withEngine(emu, prepared, async () => {
        let files;
        await until(async () => {
          files = await waitInStep(emu, root.fileId, prepared.localPath, what);
          return Object.keys(files).length === 2;
        }, () => `${what}: ${JSON.stringify(files)}`);
        assert.strictEqual(files[name], md5('edited in the cloud'), what);
        const copy = Object.keys(files).find((n) => n !== name);
        assert.strictEqual(files[copy], md5('edited here'), what);
        assert.ok(Buffer.byteLength(copy) <= 255 && copy.includes(' (冲突副本 '), copy);
      });
    } finally {
      await emu.stop();
    }
  }
});
