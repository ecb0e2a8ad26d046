'use strict';
// A file edited here while the engine was away (or the server was), while
// another device renamed or moved it and then wrote a new version: when the
// engine comes back, the start-up scan marks the edit to go up and the next
// listing brings both cloud changes at once. Neither content may be lost:
// the cloud's version lands under the new path, the local edit stays beside
// it as a conflict copy, and both trees agree.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEngine, rows, newRoot, mkdir, mkfile, md5, waitInStep } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

const ORIGINAL = 'first content\n';
const EDITED = 'first content\nappended here\n';
const CLOUDS = 'written by another device\n';

const cases = [
  { what: 'renamed in the cloud', cloud: (emu, ids) => emu.rename(ids.file, 'g.txt'), newPath: 'm1/g.txt' },
  { what: 'moved in the cloud', cloud: (emu, ids) => emu.move(ids.file, ids.m2), newPath: 'm2/u.txt' },
];

test('an edit made here meets a cloud rename or move with a new version: both contents stay', async () => {
  for (const c of cases) {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const m1 = await mkdir(emu, root.fileId, 'm1');
      const ids = { m1, m2: await mkdir(emu, root.fileId, 'm2'), file: await mkfile(emu, m1, 'u.txt', ORIGINAL) };
      const prepared = await prepareFolder(emu, root, { cookies: true });
      const synced = (db) => () => rows(db).length > 0 && rows(db).every((r) => r.endsWith('|0|0'));
      await withEngine(emu, prepared, async ({ db }) => {
        await until(() => rows(db).length === 4 && synced(db)(), `${c.what}: the first download`);
      });

      // While the engine is away: the edit here, then the other device.
      const file = path.join(prepared.localPath, 'm1/u.txt');
      fs.writeFileSync(file, EDITED);
      const later = new Date(Date.now() + 5000);
      fs.utimesSync(file, later, later);
      assert.strictEqual((await c.cloud(emu, ids)).resultCode, 0, c.what);
      assert.strictEqual((await emu.newVersion(ids.file, CLOUDS)).resultCode, 0, c.what);

      await withEngine(emu, prepared, async ({ child, db, localPath }) => {
        let last;
        await until(async () => {
          last = await waitInStep(emu, root.fileId, localPath, c.what);
          const contents = Object.values(last);
          return last[c.newPath] === md5(CLOUDS) && contents.includes(md5(EDITED)) && synced(db)();
        }, () => `${c.what}: ${JSON.stringify(last)} ${rows(db).join(' ')}\n${child.out.slice(-3000)}`);
        assert.ok(!fs.existsSync(file), `${c.what}: nothing left at the old path`);
        assert.strictEqual(child.exitCode, null, `${c.what}: the host process still runs`);
      });
    } finally {
      await emu.stop();
    }
  }
});
