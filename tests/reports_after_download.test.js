'use strict';
// What the host's watcher reports after downloads land: a burst of reports
// of files just as the engine wrote them is taken without a pass of the task
// thread each, and one status follows it (the host counts the reports as
// not taken until then); a file the user changed right after its download
// still goes up, reported itself or only through its folder.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEngine, withEnglish, rows, newRoot, mkdir, mkfile, md5, waitInStep } =
  require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

const FILES = 200;
const IDLE_PASS = 'got an empty task...\n';

const countOf = (text, part) => text.split(part).length - 1;
const synced = (db) => rows(db).every((r) => r.endsWith('|0|0'));
const laterTime = (file) => {
  const later = new Date(Date.now() + 5000);
  fs.utimesSync(file, later, later);
};

test('reports of downloaded files are taken in one pass; an edit right after a download goes up', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const docs = await mkdir(emu, root.fileId, 'Docs');
    const sub = await mkdir(emu, docs, 'sub');
    for (let i = 0; i < FILES; i++) await mkfile(emu, docs, `n${i}.txt`, `note ${i}`);
    await mkfile(emu, sub, 'c.txt', 'c as downloaded');
    await mkfile(emu, root.fileId, 'a.txt', 'a as downloaded');
    await mkfile(emu, root.fileId, 'b.txt', 'b as downloaded');
    const prepared = withEnglish(await prepareFolder(emu, root, { cookies: true }));
    await withEngine(emu, prepared, async ({ child, host, db, localPath }) => {
      await until(() => rows(db).length === FILES + 6 && synced(db), 'everything downloaded');
      await until(() => host.requests.some((u) => u.includes('text=Synchronized')), 'the first synced status');

      // The watcher's burst: the new folders, then every file in them.
      const reported = [path.join(localPath, 'Docs'), path.join(localPath, 'Docs', 'sub'),
        ...Array.from({ length: FILES }, (_, i) => path.join(localPath, 'Docs', `n${i}.txt`)),
        path.join(localPath, 'Docs', 'sub', 'c.txt')];
      const outBefore = child.out.length;
      const requestsBefore = host.requests.length;
      await emu.clearLog();
      for (const p of reported) await child.run('createAnItem', p);
      await until(() => host.requests.slice(requestsBefore).some((u) => u.includes('text=Synchronized')),
        'a status after the burst');
      const passes = countOf(child.out.slice(outBefore), IDLE_PASS);
      assert.ok(passes <= 5, `${reported.length} reports of files as recorded woke ${passes} idle passes`);
      assert.ok(synced(db), rows(db).filter((r) => !r.endsWith('|0|0')).join(' '));
      assert.deepStrictEqual((await emu.log({ kind: 'http' })).filter((e) => /Upload/.test(e.path)), [],
        'nothing goes up');

      // Edits right after the downloads: another size, reported as the
      // watcher's first report of the file; the same size with a later
      // time, reported as new content; one below a reported folder, whose
      // own report never comes.
      const a = path.join(localPath, 'a.txt');
      fs.writeFileSync(a, 'a edited right after its download');
      await child.run('createAnItem', a);
      const b = path.join(localPath, 'b.txt');
      fs.writeFileSync(b, 'B AS DOWNLOADED');
      laterTime(b);
      await child.run('newVersion', b);
      const c = path.join(localPath, 'Docs', 'sub', 'c.txt');
      fs.writeFileSync(c, 'c edited, its folders reported');
      laterTime(c);
      await child.run('createAnItem', path.join(localPath, 'Docs'));
      await child.run('createAnItem', path.join(localPath, 'Docs', 'sub'));

      const both = await waitInStep(emu, root.fileId, localPath, 'the edits');
      assert.strictEqual(both['a.txt'], md5('a edited right after its download'));
      assert.strictEqual(both['b.txt'], md5('B AS DOWNLOADED'));
      assert.strictEqual(both['Docs/sub/c.txt'], md5('c edited, its folders reported'));
      await until(() => synced(db), () => `records synced: ${rows(db).join(' ')}`);
      assert.strictEqual(child.exitCode, null, 'the host process still runs');
    });
  } finally {
    await emu.stop();
  }
});
