'use strict';
// No edit is lost: where both sides changed a file, both contents end up as
// live files on both sides (the local one as a conflict copy beside it), and
// content already in the cloud is recognised instead of sent again. Races
// are held in place with the emulator's delay faults.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { SYNC_ID, until, prepareFolder, withEngine, withEnglish, rows, alertsWith, newRoot, mkdir, mkfile, md5, localFiles,
  waitInStep } = require('./sync_fixture');
const { runSql } = require('./host_db');
const { waitOutput } = require('./helpers');
const { engineIdle, statusesSent } = require('./sync_check');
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

// settled, then until the engine is idle: the files agreeing says nothing of
// the records, which the next start goes by.
async function settledIdle(emu, root, prepared, { child, host }, count, what) {
  const files = await settled(emu, root, prepared, child, count, what);
  await until(() => engineIdle(prepared.db, host), () => `${what}: the engine idle; records ${rows(prepared.db)}`, 90000);
  return files;
}

// The one name of `files` matching re.
function nameLike(files, re) {
  const names = Object.keys(files).filter((n) => re.test(n));
  assert.strictEqual(names.length, 1, `one name like ${re} in ${Object.keys(files)}`);
  return names[0];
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

test('changes made on both sides while the engine was stopped all stay live', async () => {
  // The start-up scan records the local change before the listing brings
  // the cloud's: a pending upload or removal meets a newer cloud version.
  const remove = (file) => fs.rmSync(file);
  const cases = [
    { name: 'both edited', here: (f) => edit(f, 'edited here'), cloud: 'edited in the cloud', copy: 'edited here' },
    { name: 'the same edit', here: (f) => edit(f, 'the same edit'), cloud: 'the same edit' },
    { name: 'deleted here, edited in the cloud', here: remove, cloud: 'edited in the cloud', alerts: 1 },
    { name: 'deleted here only', here: remove },
  ];
  for (const c of cases) {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const fileId = await mkfile(emu, root.fileId, 'report.txt', 'version one');
      await mkfile(emu, root.fileId, 'other.txt', 'stays');
      const prepared = withEnglish(await prepareFolder(emu, root, { cookies: true }));
      await withEngine(emu, prepared, async (run) => {
        await settledIdle(emu, root, prepared, run, 2, `the first download, ${c.name}`);
      });
      c.here(path.join(prepared.localPath, 'report.txt'));
      if (c.cloud) assert.strictEqual((await emu.newVersion(fileId, c.cloud)).resultCode, 0);
      await withEngine(emu, prepared, async ({ child, host }) => {
        const count = 1 + (c.cloud ? 1 : 0) + (c.copy ? 1 : 0);
        const files = await settledIdle(emu, root, prepared, { child, host }, count, c.name);
        assert.strictEqual(alertsWith(host, 'conflict').length, c.copy ? 1 : c.alerts ?? 0);
        if (!c.cloud) {
          assert.strictEqual((await emu.item(fileId)).live, false);
          return;
        }
        assert.strictEqual(files['report.txt'], md5(c.cloud));
        await until(() => recordsOf(prepared.db, fileId).join() === './Drive/report.txt|0',
          () => `${c.name}: ${recordsOf(prepared.db, fileId)}`);
        if (c.copy) assert.strictEqual(files[nameLike(files, COPY.en('report', '.txt'))], md5(c.copy));
        // The cloud's version stays the newest one of the file.
        assert.strictEqual((await emu.item(fileId)).versions.length, 2);
      });
    } finally {
      await emu.stop();
    }
  }
});

test('a folder renamed or moved here while stopped takes the cloud files new in it along', async () => {
  const cases = { renamed: 'Papers', moved: 'Other/Docs' };
  for (const [what, to] of Object.entries(cases)) {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const docs = await mkdir(emu, root.fileId, 'Docs');
      await mkfile(emu, docs, 'old.txt', 'synced before');
      await mkfile(emu, await mkdir(emu, root.fileId, 'Other'), 'beside.txt', 'beside');
      const prepared = withEnglish(await prepareFolder(emu, root, { cookies: true }));
      await withEngine(emu, prepared, async ({ child }) => {
        await settled(emu, root, prepared, child, 2, `the first download, ${what}`);
      });
      fs.renameSync(path.join(prepared.localPath, 'Docs'), path.join(prepared.localPath, to));
      const sub = await mkdir(emu, docs, 'New folder');
      await mkfile(emu, sub, 'deeper.txt', 'new in the cloud, deeper');
      await mkfile(emu, docs, 'new.txt', 'new in the cloud');
      await withEngine(emu, prepared, async ({ child, host }) => {
        const files = await settled(emu, root, prepared, child, 4, what);
        assert.strictEqual(files[`${to}/new.txt`], md5('new in the cloud'));
        assert.strictEqual(files[`${to}/New folder/deeper.txt`], md5('new in the cloud, deeper'));
        assert.strictEqual(files[`${to}/old.txt`], md5('synced before'));
        assert.deepStrictEqual(alertsWith(host, 'notSynced'), []);
      });
    } finally {
      await emu.stop();
    }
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

test('a new local folder and a new cloud file of the same name both stay, the folder as a copy', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    await mkfile(emu, root.fileId, 'Plans', 'a cloud file named like the folder');
    // Scanned first: the local folder is pending when the listing brings the file.
    const prepared = withEnglish(await prepareFolder(emu, root, { cookies: true, lastSyncTime: 1 }));
    fs.mkdirSync(path.join(prepared.localPath, 'Plans'));
    fs.writeFileSync(path.join(prepared.localPath, 'Plans', 'inside.txt'), 'made here');
    await withEngine(emu, prepared, async ({ child }) => {
      const files = await settled(emu, root, prepared, child, 2, 'a folder where a cloud file goes');
      assert.strictEqual(files.Plans, md5('a cloud file named like the folder'));
      const copy = nameLike(files, new RegExp(`^${COPY.en('Plans', '').source.slice(1, -1)}/inside\\.txt$`));
      assert.strictEqual(files[copy], md5('made here'));
      const types = Object.fromEntries((await emu.tree(root.fileId)).map((e) => [e.path, e.type]));
      assert.strictEqual(types.Plans, 1);
      assert.strictEqual(types[path.dirname(copy)], 2);
    });
  } finally {
    await emu.stop();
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

// A rename and an edit of one synced file, the first still waiting when the
// other is reported: both reach the cloud, the rename first. A pass of the
// engine waits for the host's resume when the interval is a minute.
test('a rename and an edit of one file both reach the cloud whichever waits', async () => {
  const rename = async (child, dir) => {
    fs.renameSync(path.join(dir, 'draft.txt'), path.join(dir, 'final.txt'));
    await child.run('renameAnItem', path.join(dir, 'draft.txt'), path.join(dir, 'final.txt'));
  };
  const editAt = (name) => async (child, dir) => {
    edit(path.join(dir, name), 'the new content');
    await child.run('newVersion', path.join(dir, name));
  };
  const cases = [
    { what: 'an edit while the rename is refused', first: rename, then: editAt('final.txt'),
      hold: { on: 'route', route: 'netDrive.fileHandler.rename', action: 'code', code: 999, count: -1 } },
    { what: 'a rename while the new version waits for the next pass', first: editAt('draft.txt'), then: rename,
      interval: '1' },
    { what: 'a rename while the new version goes up', first: editAt('draft.txt'), then: rename,
      hold: { on: 'http', path: '/file/filePreUpload.do', action: 'delay', ms: 3000 } },
  ];
  for (const c of cases) {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const fileId = await mkfile(emu, root.fileId, 'draft.txt', 'as downloaded');
      const prepared = await prepareFolder(emu, root, { cookies: true, syncTimeInterval: c.interval ?? '0' });
      await withEngine(emu, prepared, async ({ child }) => {
        await settled(emu, root, prepared, child, 1, `${c.what}: the first download`);
        if (c.hold) await emu.addFault(c.hold);
        await c.first(child, prepared.localPath);
        if (c.hold) {
          await until(async () => (await emu.log()).some((e) => e.fault === c.hold.action), `${c.what}: held`);
        }
        await c.then(child, prepared.localPath);
        await emu.clearFaults();
        await child.run('resumeASync', 3);
        await until(async () => (await emu.item(fileId)).fileName === 'final.txt', `${c.what}: the rename`);
        await child.run('resumeASync', 3);
        const files = await settled(emu, root, prepared, child, 1, c.what);
        assert.deepStrictEqual(files, { 'final.txt': md5('the new content') }, c.what);
      });
    } finally {
      await emu.stop();
    }
  }
});

test('a file reported while a full scan runs is not forgotten', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const prepared = await prepareFolder(emu, root, { cookies: true, lastSyncTime: 1 });
    // Enough items to keep the scan at start busy; their names are never
    // uploaded ("~$" files are left out).
    const many = path.join(prepared.localPath, 'many');
    fs.mkdirSync(many);
    for (let i = 0; i < 20000; i++) fs.writeFileSync(path.join(many, `~$${i}`), '');
    await withEngine(emu, prepared, async ({ child }) => {
      await waitOutput(child, '1:begin parsing the folder');
      // The scan listed the sync folder before this file was there.
      const late = path.join(prepared.localPath, 'late.txt');
      fs.writeFileSync(late, 'made during the scan');
      await child.run('createAnItem', late);
      assert.ok(!child.out.includes('end parsing.'), 'the report came during the scan');
      await until(async () => (await emu.tree(root.fileId)).some((e) => e.path === 'late.txt'),
        'late.txt in the cloud');
      // Remembered, then looked at again: the line may reach child.out after the upload.
      await waitOutput(child, 'looking again at ./Drive/late.txt');
      assert.strictEqual(child.exitCode, null);
    });
  } finally {
    await emu.stop();
  }
});

// Requests that moved content: uploads, their preparations and downloads.
const TRANSFER_PATHS = ['/file/filePreUpload.do', '/file/isFileCanSecUpload.do', '/file/preBlockUpload.do',
  '/file/upload.do', '/netdrive/getOriginFileUrl.do'];
const isTransfer = (e) => TRANSFER_PATHS.includes(e.path) || e.path.startsWith('/content/');

function recordsOf(db, fileId) {
  return runSql(db, `select path, l_status from tarvo_files where syncId=${SYNC_ID} and fileId=${fileId}
    and r_status=0;`).trim().split('\n').filter(Boolean);
}

test('an upload the cloud accepted just before a crash is taken over after the restart', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const prepared = await prepareFolder(emu, root, { cookies: true });
    const file = path.join(prepared.localPath, 'new.txt');
    await withEngine(emu, prepared, async ({ child }) => {
      await waitOutput(child, 'begin checkLocal_DB...');
      // The content is stored but its answer lost. The pass after it never
      // gets its change check answered, and a retry's first step would be
      // held: the process ends with the upload unrecorded.
      const check = 'netDrive.fileExHandler.getRedisFileModifyTime';
      await emu.addFault({ on: 'route', route: check, action: 'delay', ms: 0 });
      await emu.addFault({ on: 'route', route: check, action: 'noAnswer', count: -1 });
      await emu.addFault({ on: 'http', path: '/file/upload.do', action: 'close', execute: true });
      await emu.addFault({ on: 'http', path: '/file/filePreUpload.do', action: 'delay', ms: 0 });
      await emu.addFault({ on: 'http', path: '/file/filePreUpload.do', action: 'delay', ms: 30000 });
      fs.writeFileSync(file, 'uploaded, then the crash');
      await child.run('createAnItem', file);
      await until(async () => (await httpRequests(emu, (e) => e.fault === 'close')).length > 0, 'the lost answer');
      await until(async () => (await emu.log({ kind: 'route' })).some((e) => e.fault === 'noAnswer'),
        'the unanswered check');
      assert.ok(!child.out.includes('File Uploaded SQL'));
    });
    const [uploaded] = await emu.tree(root.fileId);
    assert.strictEqual(uploaded.path, 'new.txt');
    await emu.clearFaults();
    await emu.clearLog();
    await withEngine(emu, prepared, async ({ child }) => {
      await until(async () => recordsOf(prepared.db, uploaded.id).length > 0, 'the listed item recorded');
      await settled(emu, root, prepared, child, 1, 'after the crash');
      assert.deepStrictEqual(recordsOf(prepared.db, uploaded.id), ['./Drive/new.txt|0']);
      assert.deepStrictEqual(rows(prepared.db, 'new'), ['./Drive/new.txt|1|0|0']);
      // The record holds what the cloud has, so later versions are told apart.
      assert.strictEqual(runSql(prepared.db, `select digest, currentVersion from tarvo_files
        where fileId=${uploaded.id};`).trim(), `${md5('uploaded, then the crash')}|1`);
      assert.deepStrictEqual(await httpRequests(emu, isTransfer), []);
      assert.strictEqual((await emu.item(uploaded.id)).versions.length, 1);
    });
  } finally {
    await emu.stop();
  }
});

test('a download recorded just before a crash, its content still in the temporary file, is put in place after the restart', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const fileId = await mkfile(emu, root.fileId, 'report.txt', 'came down');
    const prepared = await prepareFolder(emu, root, { cookies: true });
    await withEngine(emu, prepared, async (run) => {
      await settledIdle(emu, root, prepared, run, 1, 'the first download');
    });
    // The process ended after the record said synced, before the rename.
    const file = path.join(prepared.localPath, 'report.txt');
    const version = runSql(prepared.db, `select currentVersion from tarvo_files where fileId=${fileId};`).trim();
    fs.renameSync(file, `${file}.v${version}.tarvotemp`);
    await withEngine(emu, prepared, async (run) => {
      const files = await settledIdle(emu, root, prepared, run, 1, 'after the crash');
      assert.strictEqual(files['report.txt'], md5('came down'));
      assert.strictEqual((await emu.item(fileId)).live, true, 'not taken for a removal');
      assert.deepStrictEqual(recordsOf(prepared.db, fileId), ['./Drive/report.txt|0']);
      assert.deepStrictEqual(fs.readdirSync(prepared.localPath).filter((n) => n.endsWith('.tarvotemp')), []);
    });
  } finally {
    await emu.stop();
  }
});

test('an emptied or deleted database takes the files over by content, without a transfer', async () => {
  const losses = {
    emptied: (db) => runSql(db, `delete from tarvo_files where syncId=${SYNC_ID} and path != './Drive';`),
    deleted: (db) => fs.rmSync(db),
  };
  for (const [what, lose] of Object.entries(losses)) {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      await mkfile(emu, root.fileId, 'cloud.txt', 'from the cloud');
      const docs = await mkdir(emu, root.fileId, 'Docs');
      await mkfile(emu, docs, 'inside.txt', 'cloud inside');
      const prepared = await prepareFolder(emu, root, { cookies: true, lastSyncTime: 1 });
      fs.writeFileSync(path.join(prepared.localPath, 'local.txt'), 'made on this machine');
      let before;
      await withEngine(emu, prepared, async ({ child }) => {
        before = await settled(emu, root, prepared, child, 3, `${what}: the first sync`);
      });
      lose(prepared.db);
      await emu.clearLog();
      await withEngine(emu, prepared, async ({ child }) => {
        await until(() => rows(prepared.db).length === 5 && rows(prepared.db).every((r) => r.endsWith('|0|0')),
          () => `${what}: every item recorded as synced: ${rows(prepared.db).join(' ')}`);
        assert.deepStrictEqual(await settled(emu, root, prepared, child, 3, `${what}: after the loss`), before);
        assert.deepStrictEqual(await httpRequests(emu, isTransfer), [], what);
        for (const e of await emu.tree(root.fileId)) {
          if (e.type === 1) assert.strictEqual(e.version, 1, `${what}: ${e.path}`);
        }
        assert.deepStrictEqual((await emu.tree(root.fileId)).map((e) => e.path).sort(),
          ['Docs', 'Docs/inside.txt', 'cloud.txt', 'local.txt'], what);
      });
    } finally {
      await emu.stop();
    }
  }
});

// An owner's folder "Shared" granted to the user as the sync folder, with a
// folder "Box" in it: an unchanged file, an edited one and its unchanged
// neighbour at depth 2, an empty folder and a wholly unchanged one; beside
// Box a file "lone.txt". Runs fn once the first sync has settled, after the
// edit and a file never uploaded (neither reported: the cloud's change meets
// them first).
async function withSharedBox(emu, what, fn) {
  const { user: owner } = await emu.createUser('owner');
  const as = { as: owner.id };
  const shared = await newRoot(emu, 'Shared', { parentId: owner.homeId, ...as });
  const ids = { box: await mkdir(emu, shared.fileId, 'Box', as) };
  ids.same = await mkfile(emu, ids.box, 'same.txt', 'unchanged', as);
  ids.inner = await mkdir(emu, ids.box, 'Inner', as);
  ids.edited = await mkfile(emu, ids.inner, 'edited.txt', 'as synced', as);
  ids.beside = await mkfile(emu, ids.inner, 'beside.txt', 'unchanged beside', as);
  ids.sub = await mkdir(emu, ids.box, 'Sub', as);
  ids.old = await mkdir(emu, ids.box, 'Old', as);
  await mkfile(emu, ids.old, 'old.txt', 'unchanged below', as);
  ids.lone = await mkfile(emu, shared.fileId, 'lone.txt', 'lone as synced', as);
  await emu.grant(shared.fileId, emu.userId, 0xfff);
  const root = await emu.item(shared.fileId);
  const prepared = withEnglish(await prepareFolder(emu, root, { cookies: true }));
  const { localPath, db } = prepared;
  await withEngine(emu, prepared, async ({ child, host }) => {
    await settled(emu, root, prepared, child, 5, `${what}: the first sync`);
    await until(() => rows(db, 'Sub').includes('./Shared/Box/Sub|2|0|0'), 'the empty folder');
    const edited = path.join(localPath, 'Box', 'Inner', 'edited.txt');
    edit(edited, 'edited here');
    const added = path.join(localPath, 'Box', 'Sub', 'new.txt');
    fs.writeFileSync(added, 'never uploaded');
    await fn({ child, host, root, prepared, localPath, db, as, ids, edited, added,
      trash: path.join(prepared.dataDir, 'trash', String(SYNC_ID)) });
  });
}

// A folder that leaves from the cloud's side takes to the trash only what is
// exactly as last synced. Removed in the cloud: an edit is kept as a conflict
// copy and a file never uploaded keeps its name, both go up again in folders
// created anew. Withdrawn: both stay here as they are, not synced, and the
// host is told; a file whose download right goes keeps an edit as a copy.
test('a folder removed or withdrawn in the cloud keeps the local changes in it live', async () => {
  for (const way of ['removed', 'withdrawn']) {
    const emu = await startEmulator();
    try {
      await withSharedBox(emu, way, async ({ child, host, root, prepared, localPath, db, as, ids, edited, added,
        trash }) => {
        const { box, inner, sub, lone } = ids;
        const loneLocal = path.join(localPath, 'lone.txt');
        if (way === 'removed') {
          assert.strictEqual((await emu.remove(box, as)).resultCode, 0);
        } else {
          assert.strictEqual((await emu.grant(box, emu.userId, 0)).resultCode, 0);
          edit(loneLocal, 'lone edited here');
          assert.strictEqual((await emu.grant(lone, emu.userId, 0x1)).resultCode, 0);
        }
        await child.run('resumeASync', SYNC_ID);

        if (way === 'removed') {
          const files = await settled(emu, root, prepared, child, 3, 'the removed folder');
          const copy = nameLike(files, COPY.en('Box/Inner/edited', '.txt'));
          assert.deepStrictEqual(files, { [copy]: md5('edited here'), 'Box/Sub/new.txt': md5('never uploaded'),
            'lone.txt': md5('lone as synced') });
          // The folders holding them are new cloud items, not the removed ones.
          const tree = await emu.tree(root.fileId);
          assert.ok(tree.some((e) => e.path === 'Box') && !tree.some((e) => [box, inner, sub].includes(e.id)),
            JSON.stringify(tree));
          await until(() => rows(db).every((r) => r.endsWith('|0|0')), () => `all synced: ${rows(db)}`);
          assert.deepStrictEqual(rows(db), ['./Shared|2|0|0', './Shared/Box|2|0|0', './Shared/Box/Inner|2|0|0',
            `./Shared/${copy}|1|0|0`, './Shared/Box/Sub|2|0|0', './Shared/Box/Sub/new.txt|1|0|0',
            './Shared/lone.txt|1|0|0']);
          const alerts = host.requests.filter((u) => u.includes('action=conflict'));
          assert.strictEqual(alerts.length, 1, alerts.join('\n'));
          const text = new URLSearchParams(alerts[0].split('?')[1]).get('text');
          assert.ok(text.includes(edited) && text.includes(path.join(localPath, copy)), text);
        } else {
          const alert = await host.waitFor(/action=notSynced/, 60000);
          const text = new URLSearchParams(alert.split('?')[1]).get('text');
          assert.ok(text.includes(edited) && text.includes(added) && !text.includes('same.txt'), text);
          // The edit of the file no longer downloadable goes up as a new file.
          let cloudCopy;
          await until(async () => {
            cloudCopy = (await emu.tree(root.fileId)).find((e) => COPY.en('lone', '.txt').test(e.path));
            return cloudCopy;
          }, 'the copy of the file no longer downloadable in the cloud');
          assert.strictEqual(cloudCopy.md5, md5('lone edited here'));
          assert.deepStrictEqual(localFiles(localPath), { 'Box/Inner/edited.txt': md5('edited here'),
            'Box/Sub/new.txt': md5('never uploaded'), [cloudCopy.path]: md5('lone edited here') });
          assert.ok(rows(db, 'Box').every((r) => r.endsWith('|10|0')), rows(db, 'Box').join('\n'));
          // Nothing of it went up: the owner's folder holds what it held.
          const owners = Object.fromEntries((await emu.tree(box, as)).filter((e) => e.type === 1)
            .map((e) => [e.path, e.md5]));
          assert.deepStrictEqual(owners, { 'Inner/beside.txt': md5('unchanged beside'),
            'Inner/edited.txt': md5('as synced'), 'Old/old.txt': md5('unchanged below'), 'same.txt': md5('unchanged') });
          const conflicts = host.requests.filter((u) => u.includes('action=conflict'));
          assert.strictEqual(conflicts.length, 1, conflicts.join('\n'));
          assert.ok(new URLSearchParams(conflicts[0].split('?')[1]).get('text').includes(loneLocal), conflicts[0]);
          assert.strictEqual(child.exitCode, null, 'the host process still runs');
        }
        assert.strictEqual(fs.readFileSync(path.join(trash, String(ids.same)), 'utf8'), 'unchanged');
        assert.strictEqual(fs.readFileSync(path.join(trash, String(ids.beside)), 'utf8'), 'unchanged beside');
        assert.strictEqual(fs.readFileSync(path.join(trash, String(ids.old), 'old.txt'), 'utf8'), 'unchanged below');
        assert.ok(!fs.existsSync(path.join(trash, String(ids.edited))));
      });
    } finally {
      await emu.stop();
    }
  }
});

// Records of one cloud item twice, of two items at one path, and records not
// settled: each is a fault of the bookkeeping.
function bookkeepingFaults(db) {
  const twice = (column) => runSql(db, `select ${column}, count(*) from tarvo_files where syncId=${SYNC_ID}
    and fileId != -1 and r_status = 0 group by ${column} having count(*) > 1;`).trim();
  return [twice('fileId'), twice('path'), ...rows(db).filter((r) => !r.endsWith('|0|0'))].filter(Boolean);
}

// A folder that comes back after leaving meets what was kept of it: its view
// right granted again, the kept edit is a conflict copy beside the cloud's
// file, an edit the cloud made the same meanwhile simply matches, and the
// file never uploaded goes up. Restored from the cloud's trash next to the
// folder created again for the kept files (the server refuses the restore
// while the name is taken, so that folder is renamed first, unseen by the
// engine): both folders live on with their contents.
test('a folder back in view or restored from the trash keeps every content on both sides', async () => {
  for (const way of ['granted again', 'restored']) {
    const emu = await startEmulator();
    try {
      await withSharedBox(emu, way, async ({ child, host, root, prepared, localPath, db, as, ids }) => {
        let expected;
        if (way === 'granted again') {
          const both = path.join(localPath, 'Box', 'Inner', 'beside.txt');
          edit(both, 'the same edit on both sides');
          assert.strictEqual((await emu.grant(ids.box, emu.userId, 0)).resultCode, 0);
          await child.run('resumeASync', SYNC_ID);
          await host.waitFor(/action=notSynced/, 60000);
          // While it is out of view the owner makes the same edit and adds a file.
          assert.strictEqual((await emu.newVersion(ids.beside, 'the same edit on both sides', as)).resultCode, 0);
          await mkfile(emu, ids.box, 'while away.txt', 'added while out of view', as);
          assert.strictEqual((await emu.grant(ids.box, emu.userId, null)).resultCode, 0);
          await child.run('resumeASync', SYNC_ID);
          const files = await settled(emu, root, prepared, child, 8, 'back in view');
          expected = { 'Box/same.txt': md5('unchanged'), 'Box/Inner/edited.txt': md5('as synced'),
            [nameLike(files, COPY.en('Box/Inner/edited', '.txt'))]: md5('edited here'),
            'Box/Inner/beside.txt': md5('the same edit on both sides'), 'Box/Old/old.txt': md5('unchanged below'),
            'Box/Sub/new.txt': md5('never uploaded'), 'Box/while away.txt': md5('added while out of view'),
            'lone.txt': md5('lone as synced') };
          assert.deepStrictEqual(files, expected);
          assert.strictEqual(host.requests.filter((u) => u.includes('action=conflict')).length, 1);
        } else {
          assert.strictEqual((await emu.remove(ids.box, as)).resultCode, 0);
          await child.run('resumeASync', SYNC_ID);
          const kept = await settled(emu, root, prepared, child, 3, 'the removed folder');
          const recreated = (await emu.tree(root.fileId)).find((e) => e.path === 'Box');
          assert.strictEqual((await emu.restore(ids.box, as)).resultCode, 330, 'refused while the name is taken');
          // Both changes come in one listing.
          const listing = 'netDrive.fileHandler.getAllTouchedItemsByFolder';
          await emu.addFault({ on: 'route', route: listing, action: 'code', code: 999, count: -1 });
          assert.strictEqual((await emu.rename(recreated.id, 'Box 2', as)).resultCode, 0);
          assert.strictEqual((await emu.restore(ids.box, as)).resultCode, 0);
          await emu.clearFaults();
          await child.run('resumeASync', SYNC_ID);
          const files = await settled(emu, root, prepared, child, 7, 'the restored folder');
          const copy = nameLike(kept, COPY.en('Box/Inner/edited', '.txt'));
          expected = { [copy.replace('Box/', 'Box 2/')]: md5('edited here'), 'Box 2/Sub/new.txt': md5('never uploaded'),
            'Box/same.txt': md5('unchanged'), 'Box/Inner/edited.txt': md5('as synced'),
            'Box/Inner/beside.txt': md5('unchanged beside'), 'Box/Old/old.txt': md5('unchanged below'),
            'lone.txt': md5('lone as synced') };
          assert.deepStrictEqual(files, expected);
        }
        await until(() => bookkeepingFaults(db).length === 0, () => `${way}: ${bookkeepingFaults(db)}`);
        assert.strictEqual(child.exitCode, null, 'the host process still runs');
      });
    } finally {
      await emu.stop();
    }
  }
});

// A folder deleted here while cloud content for it was still to come down (a
// new file, a new version): that content was never here, so the folder comes
// back with it alone, and what the user did have in it is deleted in the
// cloud. The same whether the host reports the deletion or the start-up scan
// finds the folder gone.
test('a folder deleted here keeps the cloud content still to come down into it', async () => {
  for (const how of ['reported', 'scanned']) {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const docs = await mkdir(emu, root.fileId, 'Docs');
      const sub = await mkdir(emu, docs, 'Sub');
      const old = await mkfile(emu, docs, 'old.txt', 'seen here');
      const deep = await mkfile(emu, sub, 'deep.txt', 'seen here too');
      const edited = await mkfile(emu, sub, 'edited.txt', 'version one');
      const prepared = withEnglish(await prepareFolder(emu, root, { cookies: true }));
      const docsPath = path.join(prepared.localPath, 'Docs');
      const db = path.join(prepared.dataDir, `data${SYNC_ID}.sqlite`);
      const keptAndDeleted = async (child, host) => {
        const files = await settled(emu, root, prepared, child, 2, `${how}: the folder back`);
        assert.deepStrictEqual(files, { 'Docs/Sub/edited.txt': md5('version two, from the cloud'),
          'Docs/new.txt': md5('new from the cloud') });
        // What the user had and deleted is deleted in the cloud, one by one;
        // the folders holding the kept content are the same cloud items.
        const tree = await emu.tree(root.fileId);
        assert.ok(!tree.some((e) => [old, deep].includes(e.id)), JSON.stringify(tree));
        assert.ok(tree.some((e) => e.id === docs) && tree.some((e) => e.id === sub), JSON.stringify(tree));
        await until(() => rows(db).every((r) => r.endsWith('|0|0')), () => `${how}: all synced: ${rows(db)}`);
        assert.deepStrictEqual(rows(db), ['./Drive|2|0|0', './Drive/Docs|2|0|0', './Drive/Docs/Sub|2|0|0',
          './Drive/Docs/Sub/edited.txt|1|0|0', './Drive/Docs/new.txt|1|0|0']);
        const alerts = alertsWith(host, 'conflict');
        assert.strictEqual(alerts.length, 1, alerts.join('\n'));
        assert.ok(new URLSearchParams(alerts[0].split('?')[1]).get('text').includes(docsPath), alerts[0]);
        assert.deepStrictEqual(host.requests.filter((u) => u.startsWith('/alert?') && !u.includes('action=conflict')), []);
      };
      await withEngine(emu, prepared, async ({ child, host }) => {
        await settled(emu, root, prepared, child, 3, `${how}: the first download`);
        // Content downloads are held: the new content still waits when the
        // folder goes.
        await emu.addFault({ on: 'http', path: '/content', action: 'delay', ms: 4000, count: -1 });
        await emu.clearLog();
        await mkfile(emu, docs, 'new.txt', 'new from the cloud');
        assert.strictEqual((await emu.newVersion(edited, 'version two, from the cloud')).resultCode, 0);
        await child.run('resumeASync', SYNC_ID);
        await until(async () => (await httpRequests(emu, (e) => e.fault === 'delay')).length > 0, `${how}: held`);
        if (how === 'reported') {
          fs.rmSync(docsPath, { recursive: true });
          await child.run('removeAnItem', docsPath);
          await emu.clearFaults();
          await keptAndDeleted(child, host);
        }
      });
      if (how === 'scanned') {
        fs.rmSync(docsPath, { recursive: true });
        await emu.clearFaults();
        await withEngine(emu, prepared, ({ child, host }) => keptAndDeleted(child, host));
      }
    } finally {
      await emu.stop();
    }
  }
});

// The same deletion, but the cloud's new content came after the last listing
// (another device added to the folder while this one was stopped, or before
// the deletion went out): the records of what the folder held left with the
// deletion, so what the user had in it is not known any more. The deletion is
// taken back and the folder comes back whole, the new content with it, and
// nothing goes to the cloud's trash. The running case holds the deletion's
// send with one refusal while the new content comes. A folder removed in the
// cloud as well stays removed.
test('a folder deleted here comes back whole when the cloud adds to it before the deletion is sent', async () => {
  const seen = { 'Docs/old.txt': md5('seen here'), 'Docs/Sub/deep.txt': md5('seen here too'),
    'Docs/edited.txt': md5('version one') };
  // Each change answers the files both sides end with.
  const changes = {
    'a new file and a new version': async (emu, ids) => {
      await mkfile(emu, ids.docs, 'new.txt', 'new from the cloud');
      assert.strictEqual((await emu.newVersion(ids.edited, 'version two, from the cloud')).resultCode, 0);
      return { ...seen, 'Docs/new.txt': md5('new from the cloud'), 'Docs/edited.txt': md5('version two, from the cloud') };
    },
    'a new folder and a new version deeper down': async (emu, ids) => {
      await mkfile(emu, await mkdir(emu, ids.docs, 'Fresh'), 'fresh.txt', 'fresh from the cloud');
      assert.strictEqual((await emu.newVersion(ids.deep, 'deep, version two')).resultCode, 0);
      return { ...seen, 'Docs/Fresh/fresh.txt': md5('fresh from the cloud'), 'Docs/Sub/deep.txt': md5('deep, version two') };
    },
    'a new file, and the folder renamed in the cloud': async (emu, ids) => {
      await mkfile(emu, ids.docs, 'new.txt', 'new from the cloud');
      assert.strictEqual((await emu.rename(ids.docs, 'Papers')).resultCode, 0);
      return Object.fromEntries(Object.entries({ ...seen, 'Docs/new.txt': md5('new from the cloud') })
        .map(([f, sum]) => [f.replace(/^Docs\//, 'Papers/'), sum]));
    },
    'a new file, then the folder removed in the cloud': async (emu, ids) => {
      await mkfile(emu, ids.docs, 'new.txt', 'new from the cloud');
      assert.strictEqual((await emu.remove(ids.docs)).resultCode, 0);
      return {};
    },
  };
  const cases = [['stopped', 'a new file and a new version'], ['stopped', 'a new folder and a new version deeper down'],
    ['running', 'a new file and a new version'], ['stopped', 'a new file, and the folder renamed in the cloud'],
    ['stopped', 'a new file, then the folder removed in the cloud']];
  for (const [how, change] of cases) {
    const what = `${how}, ${change}`;
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const docs = await mkdir(emu, root.fileId, 'Docs');
      const sub = await mkdir(emu, docs, 'Sub');
      const ids = { docs, sub, old: await mkfile(emu, docs, 'old.txt', 'seen here'),
        deep: await mkfile(emu, sub, 'deep.txt', 'seen here too'),
        edited: await mkfile(emu, docs, 'edited.txt', 'version one') };
      const prepared = withEnglish(await prepareFolder(emu, root, { cookies: true }));
      const docsPath = path.join(prepared.localPath, 'Docs');
      const db = path.join(prepared.dataDir, `data${SYNC_ID}.sqlite`);
      const comeBack = async (child, host, expected) => {
        const back = Object.keys(expected).length > 0;
        const folderBack = back && path.join(prepared.localPath, Object.keys(expected)[0].split('/')[0]);
        const files = await settled(emu, root, prepared, child, Object.keys(expected).length, `${what}: settled`);
        assert.deepStrictEqual(files, expected);
        // The cloud items are the ones synced before, none in the trash.
        const tree = await emu.tree(root.fileId, { all: true });
        if (back) assert.ok(tree.every((e) => e.status === 0), JSON.stringify(tree));
        if (back) assert.ok(Object.values(ids).every((id) => tree.some((e) => e.id === id)), JSON.stringify(tree));
        // One record per item, by path as the table orders them.
        const folders = new Set(Object.keys(expected).flatMap((f) => path.dirname(f).split('/')
          .map((_, i, parts) => parts.slice(0, i + 1).join('/'))));
        const records = [['', 2], ...[...folders].map((d) => [`/${d}`, 2]), ...Object.keys(expected).map((f) => [`/${f}`, 1])]
          .map(([p, type]) => [`./Drive${p}`, type]).sort(([a], [b]) => (a < b ? -1 : 1));
        const synced = records.map(([p, type]) => `${p}|${type}|0|0`).join();
        await until(() => rows(db).join() === synced, () => `${what}: all synced: ${rows(db)}`);
        assert.strictEqual(runSql(db, 'select fileId from tarvo_files group by fileId having count(*) > 1;').trim(), '');
        const alerts = alertsWith(host, 'conflict');
        assert.strictEqual(alerts.length, back ? 1 : 0, alerts.join('\n'));
        if (back) {
          const text = new URLSearchParams(alerts[0].split('?')[1]).get('text');
          assert.ok(text.includes(folderBack) && text.includes('taken back'), text);
        }
        assert.deepStrictEqual(host.requests.filter((u) => u.startsWith('/alert?') && !u.includes('action=conflict')), []);
        const deletes = (await emu.log({ kind: 'route' })).filter((e) => e.route === 'netDrive.fileHandler.deleteByIds');
        assert.deepStrictEqual(deletes.map((e) => e.fault ?? 'sent'), { stopped: back ? [] : ['sent'], running: ['code'] }[how],
          what);
      };
      await withEngine(emu, prepared, async ({ child, host }) => {
        await settled(emu, root, prepared, child, 3, `${what}: the first download`);
        await emu.clearLog();
        if (how !== 'running') return;
        await emu.addFault({ on: 'route', route: 'netDrive.fileHandler.deleteByIds', action: 'code', code: 500 });
        fs.rmSync(docsPath, { recursive: true });
        await child.run('removeAnItem', docsPath);
        await until(async () => (await emu.log({ kind: 'route' })).some((e) => e.route === 'netDrive.fileHandler.deleteByIds'),
          `${what}: the refused deletion`);
        await comeBack(child, host, await changes[change](emu, ids));
      });
      if (how === 'stopped') {
        fs.rmSync(docsPath, { recursive: true });
        const expected = await changes[change](emu, ids);
        await withEngine(emu, prepared, ({ child, host }) => comeBack(child, host, expected));
      }
    } finally {
      await emu.stop();
    }
  }
});

test('hidden items the cloud never had keep a folder removed in the cloud here, not synced, until new content or their removal', async () => {
  // How the kept folder stops being out of step: visible content makes it
  // again in the cloud; with the hidden items gone it goes as the cloud
  // removed it.
  const waysOut = [
    { what: 'new content', cloud: ['Docs', 'Docs/new.txt'], rows: (r) => r.every((x) => x.endsWith('|0|0')),
      act: async (child, docsPath) => {
        fs.writeFileSync(path.join(docsPath, 'new.txt'), 'new here');
        await child.run('createAnItem', path.join(docsPath, 'new.txt'));
      } },
    // A synced file moved in: its move needs the folder in the cloud again.
    { what: 'a synced file moved in', seed: 'b.txt', cloud: ['Docs', 'Docs/b.txt'],
      rows: (r) => r.every((x) => x.endsWith('|0|0')),
      act: async (child, docsPath, localPath) => {
        fs.renameSync(path.join(localPath, 'b.txt'), path.join(docsPath, 'b.txt'));
        await child.run('renameAnItem', path.join(localPath, 'b.txt'), path.join(docsPath, 'b.txt'));
      } },
    { what: 'hidden items removed', cloud: [], rows: (r) => r.length === 1 && r[0] === './Drive|2|0|0',
      act: async (child, docsPath) => {
        fs.rmSync(path.join(docsPath, '.env'));
        fs.rmSync(path.join(docsPath, '.git'), { recursive: true });
        await child.run('resumeASync', SYNC_ID);
      } },
  ];
  for (const way of waysOut) {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const docs = await mkdir(emu, root.fileId, 'Docs');
      await mkfile(emu, docs, 'a.txt', 'as synced');
      if (way.seed) await mkfile(emu, root.fileId, way.seed, 'synced at the top');
      const seeded = way.seed ? [`./Drive/${way.seed}|1|0|0`] : [];
      const prepared = withEnglish(await prepareFolder(emu, root, { cookies: true }));
      const { localPath, db } = prepared;
      const hidden = { '.env': 'SECRET=1', '.git/config': '[core]' };
      const docsPath = path.join(localPath, 'Docs');
      const stillHere = () => Object.entries(hidden).every(([p, c]) =>
        fs.existsSync(path.join(docsPath, p)) && fs.readFileSync(path.join(docsPath, p), 'utf8') === c);
      // Once counted, never "synchronized" with nothing failed while it stands.
      const countedAfter = (host) => {
        const sent = statusesSent(host);
        const first = sent.findIndex((st) => st.failed === '1');
        return first === -1 ? null : sent.slice(first);
      };
      const neverSynced = (host, what) => {
        const since = countedAfter(host);
        assert.ok(since, `${way.what}, ${what}: counted as not synced`);
        // (A note sent while working, such as a poll of the cloud, carries no count.)
        assert.deepStrictEqual(since.filter((st) => st.syncing === 'false' && st.failed !== '1'), [], `${way.what}, ${what}`);
      };
      await withEngine(emu, prepared, async ({ child, host }) => {
        await settled(emu, root, prepared, child, 1 + seeded.length, 'the first sync');
        fs.mkdirSync(path.join(docsPath, '.git'));
        for (const [p, c] of Object.entries(hidden)) fs.writeFileSync(path.join(docsPath, p), c);
        assert.strictEqual((await emu.remove(docs)).resultCode, 0);
        await child.run('resumeASync', SYNC_ID);
        await until(() => !fs.existsSync(path.join(docsPath, 'a.txt')), () => `a.txt to the trash: ${child.out.slice(-2000)}`);
        assert.ok(stillHere(), 'the hidden items stay');
        const alert = await host.waitFor(/action=notSynced/, 60000);
        const text = new URLSearchParams(alert.split('?')[1]).get('text');
        assert.ok(text.includes(path.join(docsPath, '.env')) && text.includes(path.join(docsPath, '.git')) &&
          text.includes('hidden items of yours'), text);
        await until(() => countedAfter(host), () => `counted as not synced: ${JSON.stringify(statusesSent(host).slice(-3))}`);
        // Later passes neither tell the host again nor make the folder again.
        // A pass lists only when the cloud changed; each one checks the records.
        const passes = child.out.split('begin checkLocal_DB').length;
        await child.run('resumeASync', SYNC_ID);
        await until(() => child.out.split('begin checkLocal_DB').length > passes + 1, 'two more passes');
        assert.strictEqual(alertsWith(host, 'notSynced').length, 1, alertsWith(host, 'notSynced').join('\n'));
        neverSynced(host, 'the first run');
      });
      // Nor does the scan of the next start; it is counted again.
      await withEngine(emu, prepared, async ({ child, host }) => {
        await waitOutput(child, 'parse Local finished');
        await until(() => child.out.split('getAllTouchedItemsByFolder').length > 2, 'a listing after the start');
        await until(() => countedAfter(host), 'counted as not synced after the start');
        assert.ok(stillHere(), 'the hidden items stay after the restart');
        assert.deepStrictEqual((await emu.tree(root.fileId)).filter((e) => e.status === 0 && e.path !== way.seed), [],
          'nothing made again');
        assert.deepStrictEqual(rows(db), ['./Drive|2|0|0', './Drive/Docs|2|10|0', ...seeded], 'kept here, not synced');
        neverSynced(host, 'after the restart');
        await way.act(child, docsPath, localPath);
        await until(async () => {
          await child.run('resumeASync', SYNC_ID);
          const last = statusesSent(host).at(-1);
          return way.rows(rows(db)) && last.text === 'Synchronized' && last.failed === '0';
        }, () => `${way.what}: in step, ${rows(db).join(' ')}, ${JSON.stringify(statusesSent(host).at(-1))}`);
        assert.deepStrictEqual((await emu.tree(root.fileId)).filter((e) => e.status === 0).map((e) => e.path).sort(),
          way.cloud, way.what);
        if (way.cloud.length) await settled(emu, root, prepared, child, way.cloud.length - 1, way.what);
        else assert.ok(!fs.existsSync(docsPath), `${way.what}: the folder goes as the cloud removed it`);
      });
    } finally {
      await emu.stop();
    }
  }
});
