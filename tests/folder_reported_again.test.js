'use strict';
// A folder the engine has recorded already is reported as new once more (the
// watcher still held it as new when the engine met it on its own, say while
// a cloud removal of its parent kept it here), and an item in it was renamed
// meanwhile without a report of its own. The second look at the folder must
// see that the recorded item is no longer there: taking only the new name
// up would leave the old one in the cloud, with the status saying synced.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEngine, rows, newRoot, mkdir, mkfile, md5, waitInStep, statusOf } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

const CONTENT = 'in the folder\n';
const EDIT = 'and an edit\n';

const sortedEntries = (o) => Object.entries(o).sort(([a], [b]) => (a < b ? -1 : 1));

const cases = [
  { what: 'a file renamed in the folder', from: 'P/f.dat', to: 'P/g.dat' },
  { what: 'a file renamed to another letter case', from: 'P/f.dat', to: 'P/F.DAT' },
  { what: 'a file renamed in a folder below', from: 'P/sub/x.dat', to: 'P/sub/y.dat' },
  { what: 'a file edited, its new version not yet up, then renamed', from: 'P/f.dat', to: 'P/g.dat', edited: true },
];

for (const c of cases) {
  test(`${c.what}, then the folder reported as new: the old name goes in the cloud`, async () => {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const p = await mkdir(emu, root.fileId, 'P');
      const ids = { 'P/f.dat': await mkfile(emu, p, 'f.dat', CONTENT) };
      const sub = await mkdir(emu, p, 'sub');
      ids['P/sub/x.dat'] = await mkfile(emu, sub, 'x.dat', CONTENT + 'x');
      const prepared = await prepareFolder(emu, root, { cookies: true });
      await withEngine(emu, prepared, async ({ child, db, localPath }) => {
        const synced = () => rows(db).every((r) => r.endsWith('|0|0'));
        await until(() => rows(db).length === 5 && synced(), `${c.what}: the first download`);
        if (c.edited) {
          // The new version's upload is held: the rename meets it pending.
          await emu.addFault({ on: 'http', path: '/file/filePreUpload.do', action: 'delay', ms: 3000 });
          fs.appendFileSync(path.join(localPath, c.from), EDIT);
          await child.run('createAnItem', path.join(localPath, c.from));
          await until(() => statusOf(db, `./Drive/${c.from}`) === '8', `${c.what}: the edit recorded`);
        }
        fs.renameSync(path.join(localPath, c.from), path.join(localPath, c.to));
        await child.run('createAnItem', path.join(localPath, 'P'));

        const expect = {};
        for (const [file, content] of [['P/f.dat', CONTENT + (c.edited ? EDIT : '')], ['P/sub/x.dat', CONTENT + 'x']])
          expect[file === c.from ? c.to : file] = md5(content);
        let last;
        await until(async () => {
          last = await waitInStep(emu, root.fileId, localPath, c.what);
          return JSON.stringify(sortedEntries(last)) === JSON.stringify(sortedEntries(expect)) &&
            synced() && statusOf(db, `./Drive/${c.from}`) === '';
        }, () => `${c.what}: ${JSON.stringify(last)} ${rows(db).join(' ')}\n${child.out.slice(-3000)}`);
        const tree = await emu.tree(root.fileId);
        assert.ok(!tree.some((e) => e.path === c.from), `${c.what}: the old name is gone in the cloud`);
        assert.ok(tree.some((e) => e.path === c.to), `${c.what}: the new name is in the cloud`);
        assert.strictEqual(child.exitCode, null, `${c.what}: the host process still runs`);
      });
    } finally {
      await emu.stop();
    }
  });
}
