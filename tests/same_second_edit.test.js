'use strict';
// File times are kept in whole seconds, so an edit made in the second a file
// came down (or was last recorded) leaves its time as recorded. The edit is
// still seen, by the watcher's report and by the start-up scan alike: by its
// size when that differs, by its content when the size is kept too.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEngine, rows, newRoot, mkfile, md5, waitInStep } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

const ORIGINAL = 'downloaded content\n';
const LONGER = 'written over in the same second, and longer\n';
const SAME_SIZE = 'DOWNLOADED CONTENT\n';

// Overwrites the file and puts its time back, as an edit within the second.
function editKeepingTime(file, content) {
  const { mtime } = fs.statSync(file);
  fs.writeFileSync(file, content);
  fs.utimesSync(file, mtime, mtime);
}

// Overwrites the file at once, its time the clock's: the same second as the
// download's when the edit follows it closely enough (mostly). Its time is
// not put back: a time the file had before the download was recorded is no
// edit made after it.
function editAtOnce(file, content) {
  fs.writeFileSync(file, content);
}

const ways = [
  { what: 'reported by the watcher',
    edit: async (child, file, change) => { change(); await child.run('newVersion', file); } },
  { what: 'found by the start-up scan', restart: true, edit: async (child, file, change) => change() },
];
const edits = [
  { how: 'longer', content: LONGER, change: editKeepingTime },
  { how: 'of the same size', content: SAME_SIZE, change: editAtOnce },
];
const cases = edits.flatMap((e) => ways.map((w) => ({ ...w, ...e, what: `${w.what}, ${e.how}` })));

// until(), polled closely: the edit is to come within the download's second.
async function soonAfter(check, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) assert.fail(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

test('an edit that keeps the recorded time goes up', async () => {
  assert.strictEqual(SAME_SIZE.length, ORIGINAL.length);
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
          return last['a.txt'] === md5(c.content) && synced(db);
        }, () => `${c.what}: ${JSON.stringify(last)} ${rows(db).join(' ')}\n${child.out.slice(-3000)}`);
        const [entry] = (await emu.tree(root.fileId)).filter((e) => e.type === 1);
        assert.strictEqual(entry.id, fileId, `${c.what}: a new version of the same cloud item`);
      };
      await withEngine(emu, prepared, async (run) => {
        await until(() => rows(run.db).length === 2, `${c.what}: the file's record`);
        await soonAfter(() => synced(run.db), `${c.what}: the first download`);
        // The scan's case is edited here too, unreported: the engine is not
        // told, and its next start finds the change.
        await c.edit(run.child, file, () => c.change(file, c.content));
        if (!c.restart) await goneUp(run);
      });
      if (c.restart) await withEngine(emu, prepared, goneUp);
    } finally {
      await emu.stop();
    }
  }
});
