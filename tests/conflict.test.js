'use strict';
// No edit is lost: where both sides changed a file, both contents end up as
// live files on both sides (the local one as a conflict copy beside it), and
// content already in the cloud is recognised instead of sent again. Races
// are held in place with the emulator's delay faults.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEngine, newRoot, mkfile, md5, localFiles, waitInStep } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

const COPY = {
  en: (stem, ext) => new RegExp(`^${stem} \\(conflict copy \\d{4}-\\d\\d-\\d\\d \\d{6}\\)${ext.replace('.', '\\.')}$`),
  zh: (stem, ext) => new RegExp(`^${stem} \\(冲突副本 \\d{4}-\\d\\d-\\d\\d \\d{6}\\)${ext.replace('.', '\\.')}$`),
};

// Waits until both sides hold the same files, `count` of them, and checks
// what every conflict test ends with: nothing beside the sync folder, the
// host process still running.
async function settled(emu, root, prepared, child, count, what) {
  let files;
  await until(async () => {
    files = await waitInStep(emu, root.fileId, prepared.localPath, what);
    return Object.keys(files).length === count;
  }, () => `${what}: ${JSON.stringify(files)}`, 90000).catch((e) => {
    fs.writeFileSync(`/tmp/conflict-${what.replace(/\W+/g, '_')}.out`, child.out);
    throw e;
  });
  assert.deepStrictEqual(fs.readdirSync(path.dirname(prepared.localPath)), [path.basename(prepared.localPath)]);
  assert.strictEqual(child.exitCode, null, 'the host process still runs');
  return files;
}

// The one name of `files` matching re.
function nameLike(files, re) {
  const names = Object.keys(files).filter((n) => re.test(n));
  assert.strictEqual(names.length, 1, `one name like ${re} in ${Object.keys(files)}`);
  return names[0];
}

function withEnglish(prepared) {
  fs.writeFileSync(path.join(prepared.dataDir, 'SystemSetting.ini'), '[General]\nLanguage=en\n');
  return prepared;
}

function edit(file, content) {
  fs.writeFileSync(file, content);
  const later = new Date(Date.now() + 5000);
  fs.utimesSync(file, later, later);
}

async function httpRequests(emu, match) {
  return (await emu.log({ kind: 'http' })).filter(match);
}

test('a local edit made while a cloud version downloads is kept as a conflict copy', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const fileId = await mkfile(emu, root.fileId, 'report.txt', 'version one');
    const prepared = withEnglish(await prepareFolder(emu, root, { cookies: true }));
    await withEngine(emu, prepared, async ({ child, host }) => {
      await settled(emu, root, prepared, child, 1, 'the first download');
      // The next content download is answered late: the edit lands meanwhile.
      await emu.addFault({ on: 'http', path: '/content', action: 'delay', ms: 3000 });
      await emu.clearLog();
      assert.strictEqual((await emu.newVersion(fileId, 'version two, from the cloud')).resultCode, 0);
      await child.run('resumeASync', 3);
      await until(async () => (await httpRequests(emu, (e) => e.fault === 'delay')).length > 0,
        'the held download');
      const local = path.join(prepared.localPath, 'report.txt');
      edit(local, 'edited here while it downloaded');
      await child.run('newVersion', local);

      const files = await settled(emu, root, prepared, child, 2, 'download over an edit');
      assert.strictEqual(files['report.txt'], md5('version two, from the cloud'));
      const copy = nameLike(files, COPY.en('report', '.txt'));
      assert.strictEqual(files[copy], md5('edited here while it downloaded'));
      const alerts = host.requests.filter((u) => u.includes('action=conflict'));
      assert.strictEqual(alerts.length, 1, alerts.join('\n'));
      const text = new URLSearchParams(alerts[0].split('?')[1]).get('text');
      assert.ok(text.includes(local) && text.includes(path.join(prepared.localPath, copy)), text);
    });
  } finally {
    await emu.stop();
  }
});

test('the same path on both sides at the first sync is compared by content', async () => {
  // Scanned first: the local files are pending records when the listing
  // comes. Not scanned: they are untracked files there.
  for (const scanned of [true, false]) {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const sameId = await mkfile(emu, root.fileId, 'same.txt', 'the same on both sides');
      await mkfile(emu, root.fileId, 'differs.txt', 'the cloud content');
      const prepared = await prepareFolder(emu, root, { cookies: true, lastSyncTime: scanned ? 1 : 0 });
      fs.writeFileSync(path.join(prepared.localPath, 'same.txt'), 'the same on both sides');
      fs.writeFileSync(path.join(prepared.localPath, 'differs.txt'), 'the local content');
      await emu.clearLog();
      await withEngine(emu, prepared, async ({ child, host }) => {
        const files = await settled(emu, root, prepared, child, 3, `first sync, scanned ${scanned}`);
        assert.strictEqual(files['same.txt'], md5('the same on both sides'));
        assert.strictEqual(files['differs.txt'], md5('the cloud content'));
        assert.strictEqual(files[nameLike(files, COPY.zh('differs', '.txt'))], md5('the local content'));
        // same.txt went neither up nor down.
        const sameMoved = await httpRequests(emu, (e) => e.query?.fileName === 'same.txt' ||
          e.query?.fileId === sameId);
        assert.deepStrictEqual(sameMoved, []);
        assert.strictEqual((await emu.item(sameId)).versions.length, 1);
        assert.strictEqual(host.requests.filter((u) => u.includes('action=conflict')).length, 1);

        // The taken-over record holds the content: the next cloud version
        // replaces the file without a copy.
        assert.strictEqual((await emu.newVersion(sameId, 'changed in the cloud')).resultCode, 0);
        await child.run('resumeASync', 3);
        await until(async () => localFiles(prepared.localPath)['same.txt'] === md5('changed in the cloud'),
          'the next cloud version of same.txt');
        const after = await settled(emu, root, prepared, child, 3, `next version, scanned ${scanned}`);
        assert.strictEqual(after['same.txt'], md5('changed in the cloud'));
      });
    } finally {
      await emu.stop();
    }
  }
});

test('a file written to while its upload is in flight goes up again with the new content', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const prepared = await prepareFolder(emu, root, { cookies: true });
    await withEngine(emu, prepared, async ({ child }) => {
      // The content POST is answered late; the file changes meanwhile.
      await emu.addFault({ on: 'http', path: '/file/upload.do', action: 'delay', ms: 3000 });
      const file = path.join(prepared.localPath, 'notes.txt');
      fs.writeFileSync(file, 'first draft');
      await child.run('createAnItem', file);
      await until(async () => (await httpRequests(emu, (e) => e.fault === 'delay')).length > 0,
        'the held upload');
      // The request is in; the small body went with it.
      await new Promise((r) => setTimeout(r, 300));
      edit(file, 'second draft, written during the upload');
      await child.run('newVersion', file);

      const files = await settled(emu, root, prepared, child, 1, 'edit during upload');
      assert.strictEqual(files['notes.txt'], md5('second draft, written during the upload'));
      const [entry] = await emu.tree(root.fileId);
      const versions = (await emu.item(entry.id)).versions;
      assert.strictEqual(versions.length, 2, JSON.stringify(versions));
    });
  } finally {
    await emu.stop();
  }
});
