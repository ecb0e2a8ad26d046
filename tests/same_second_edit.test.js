'use strict';
// File times are kept in whole seconds, so an edit made in the second a file
// came down (or was last recorded) leaves its time as recorded. The edit is
// still seen when its size differs, by the watcher's report and by the
// start-up scan alike.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEngine, rows, newRoot, mkfile, md5, waitInStep } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

const ORIGINAL = 'downloaded content\n';
const EDITED = 'written over in the same second, and longer\n';

// Overwrites the file and puts its time back, as an edit within the second.
function editKeepingTime(file) {
  const { mtime } = fs.statSync(file);
  fs.writeFileSync(file, EDITED);
  fs.utimesSync(file, mtime, mtime);
}

const cases = [
  { what: 'reported by the watcher',
    edit: async (child, file) => { editKeepingTime(file); await child.run('newVersion', file); } },
  { what: 'found by the start-up scan', restart: true, edit: async (child, file) => editKeepingTime(file) },
];

test('an edit that keeps the recorded time but not the size goes up', async () => {
  for (const c of cases) {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const fileId = await mkfile(emu, root.fileId, 'a.txt', ORIGINAL);
      const prepared = await prepareFolder(emu, root, { cookies: true });
      const synced = (db) => { const all = rows(db); return all.length === 2 && all.every((r) => r.endsWith('|0|0')); };
      const file = path.join(prepared.localPath, 'a.txt');
      const goneUp = async ({ child, db, localPath }) => {
        let last;
        await until(async () => {
          last = await waitInStep(emu, root.fileId, localPath, c.what);
          return last['a.txt'] === md5(EDITED) && synced(db);
        }, () => `${c.what}: ${JSON.stringify(last)} ${rows(db).join(' ')}\n${child.out.slice(-3000)}`);
        const [entry] = (await emu.tree(root.fileId)).filter((e) => e.type === 1);
        assert.strictEqual(entry.id, fileId, `${c.what}: a new version of the same cloud item`);
      };
      await withEngine(emu, prepared, async (run) => {
        await until(() => synced(run.db), `${c.what}: the first download`);
        if (c.restart) return;
        await c.edit(run.child, file);
        await goneUp(run);
      });
      if (!c.restart) continue;
      await c.edit(null, file);
      await withEngine(emu, prepared, goneUp);
    } finally {
      await emu.stop();
    }
  }
});
