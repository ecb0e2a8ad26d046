'use strict';
// A folder moved into what was its own subfolder, once that subfolder has
// been taken out of it (mv A/B C; mv A C/A), reported while the server is
// away. In the cloud the subfolder is still inside the folder until its own
// move goes, so that move has to go first: sent the other way round, the
// cloud refuses to put a folder into its own subtree and the move is left
// "not synced" for good, the two trees disagreeing.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEngine, rows, newRoot, mkdir, mkfile, md5, waitInStep } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

const A = 'in the folder\n';
const X = 'in the subfolder\n';

async function move(child, root, from, to) {
  fs.renameSync(path.join(root, from), path.join(root, to));
  await child.run('renameAnItem', path.join(root, from), path.join(root, to));
}

const cases = [
  { what: 'the subfolder moved out and renamed, the folder moved into it',
    local: async (child, dir) => { await move(child, dir, 'A/B', 'C'); await move(child, dir, 'A', 'C/A'); },
    expect: { 'C/A/a.txt': md5(A), 'C/x.txt': md5(X) }, places: { A: 'C/A', B: 'C' } },
  { what: 'the two swapped, the folder renamed too',
    local: async (child, dir) => { await move(child, dir, 'A/B', 'B'); await move(child, dir, 'A', 'B/A2'); },
    expect: { 'B/A2/a.txt': md5(A), 'B/x.txt': md5(X) }, places: { A: 'B/A2', B: 'B' } },
  { what: 'a deeper subfolder taken to the top, the folder moved into a new folder in it',
    deeper: true,
    local: async (child, dir) => {
      await move(child, dir, 'A/B/D', 'E');
      fs.mkdirSync(path.join(dir, 'E/F'));
      await child.run('createAnItem', path.join(dir, 'E/F'));
      await move(child, dir, 'A', 'E/F/A');
    },
    expect: { 'E/F/A/B/x.txt': md5(X), 'E/F/A/a.txt': md5(A), 'E/y.txt': md5(X) },
    places: { A: 'E/F/A', B: 'E/F/A/B', D: 'E' } },
];

for (const c of cases) {
  test(`${c.what}: both moves reach the cloud`, async () => {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const ids = { A: await mkdir(emu, root.fileId, 'A') };
      await mkfile(emu, ids.A, 'a.txt', A);
      ids.B = await mkdir(emu, ids.A, 'B');
      await mkfile(emu, ids.B, 'x.txt', X);
      if (c.deeper) { ids.D = await mkdir(emu, ids.B, 'D'); await mkfile(emu, ids.D, 'y.txt', X); }
      const items = c.deeper ? 6 : 4;
      const prepared = await prepareFolder(emu, root, { cookies: true });
      await withEngine(emu, prepared, async ({ child, db, localPath }) => {
        const synced = () => rows(db).every((r) => r.endsWith('|0|0'));
        await until(() => rows(db).length === items + 1 && synced(), `${c.what}: the first download`);
        await emu.kill();
        await c.local(child, localPath);
        await emu.startAgain();

        let last;
        await until(async () => {
          last = await waitInStep(emu, root.fileId, localPath, c.what);
          return JSON.stringify(last) === JSON.stringify(c.expect) && synced();
        }, () => `${c.what}: ${JSON.stringify(last)} ${rows(db).join(' ')}\n${child.out.slice(-3000)}`);
        const tree = await emu.tree(root.fileId);
        for (const [name, place] of Object.entries(c.places)) {
          const entry = tree.find((e) => e.path === place);
          assert.strictEqual(entry?.id, ids[name], `${c.what}: ${name} is the same cloud folder, at ${place}`);
        }
        assert.strictEqual(child.exitCode, null, `${c.what}: the host process still runs`);
      });
    } finally {
      await emu.stop();
    }
  });
}
