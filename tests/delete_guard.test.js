'use strict';
// The guard against mass deletion, with the addon in a host process against
// the emulator: a deletion that takes most of the folder waits for the host's
// confirmDeletes answer (across a restart too) while everything else syncs;
// accepted it goes ahead, refused it is taken back on the side it was made.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { runSql } = require('./host_db');
const { SYNC_ID, until, prepareFolder, withEngine, withEnglish, newRoot, mkdir, mkfile, localFiles,
  waitInStep } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

// Small thresholds keep the folder small: 10 items that are a quarter of it.
const GUARD = { deleteGuardCount: '10', deleteGuardShare: '25', deleteGuardMax: '2000' };
const FILES_PER_FOLDER = 12;
// A and B hold 2 * (1 + 12) = 26 of the folder's 26 + 4 + 1 = 31 items.
const BIG_ITEMS = 2 * (1 + FILES_PER_FOLDER);

function setSettings(prepared, settings) {
  const sql = Object.entries(settings)
    .map(([k, v]) => `INSERT OR REPLACE INTO settings VALUES('${k}', '${v}');`).join('\n');
  runSql(path.join(prepared.dataDir, 'db.sqlite'), sql);
}

// The decoded query of each request to the host with the given path.
function queries(host, route) {
  return host.requests.filter((u) => u.startsWith(`/${route}?`))
    .map((u) => Object.fromEntries(new URL(u, 'http://127.0.0.1').searchParams));
}

const guardAlerts = (host) => queries(host, 'alert').filter((q) => q.action === 'confirmDeletes');
const lastStatus = (host) => queries(host, 'setSyncStatus').filter((q) => q.task === String(SYNC_ID)).pop()?.text ?? '';

// A cloud folder with two big folders, a small one and a file, synced down.
async function syncedFolder(emu, name, settings = GUARD) {
  const root = await newRoot(emu, name);
  const ids = {};
  for (const folder of ['A', 'B']) {
    ids[folder] = await mkdir(emu, root.fileId, folder);
    for (let i = 0; i < FILES_PER_FOLDER; i++) {
      ids[`${folder}/f${i}.txt`] = await mkfile(emu, ids[folder], `f${i}.txt`, `${folder} ${i}`);
    }
  }
  ids.C = await mkdir(emu, root.fileId, 'C');
  for (const f of ['x.txt', 'y.txt', 'z.txt']) ids[`C/${f}`] = await mkfile(emu, ids.C, f, `small ${f}`);
  ids.top = await mkfile(emu, root.fileId, 'top.txt', 'top');
  const prepared = withEnglish(await prepareFolder(emu, root, { cookies: true }));
  setSettings(prepared, settings);
  await withEngine(emu, prepared, async ({ localPath, db }) => {
    await waitInStep(emu, root.fileId, localPath, 'the first sync');
    // Stopped only once every record says synced: a file on disk whose
    // record still waits would come down again at the next start.
    await until(() => runSql(db, 'select count(*) from tarvo_files where l_status != 0;').trim() === '0',
      'every record synced');
  });
  return { root, ids, prepared, before: localFiles(prepared.localPath) };
}

// The alert of the held deletion and the folder's status while it is held.
async function heldAlert(host, items, side) {
  await until(() => guardAlerts(host).length > 0, 'the alert of the held deletion');
  const alerts = guardAlerts(host);
  assert.strictEqual(alerts.length, 1, JSON.stringify(alerts));
  assert.strictEqual(alerts[0].taskId, String(SYNC_ID));
  assert.match(alerts[0].text, new RegExp(`: ${items} items were deleted ${side}\\.`));
  await until(() => lastStatus(host).includes(`Deletions to confirm:${items}`), () => `the status: ${lastStatus(host)}`);
}

async function allLive(emu, ids, live) {
  for (const id of ids) assert.strictEqual((await emu.item(id)).live, live, `cloud item ${id}`);
}

function removeLocally(localPath, names) {
  for (const n of names) fs.rmSync(path.join(localPath, n), { recursive: true });
}

test('a local rm -rf of most of the folder is held while other changes sync, across a restart, then taken back', async () => {
  const emu = await startEmulator();
  try {
    const { root, ids, prepared, before } = await syncedFolder(emu, 'Held');
    const { localPath } = prepared;
    await withEngine(emu, prepared, async ({ child, host }) => {
      removeLocally(localPath, ['A', 'B']);
      for (const n of ['A', 'B']) await child.run('removeAnItem', path.join(localPath, n));
      await heldAlert(host, BIG_ITEMS, 'on this computer');
      await allLive(emu, [ids.A, ids.B], true);
      // Everything else keeps syncing, both ways.
      fs.writeFileSync(path.join(localPath, 'C', 'new.txt'), 'made while held');
      await child.run('createAnItem', path.join(localPath, 'C', 'new.txt'));
      await mkfile(emu, ids.C, 'cloud.txt', 'made in the cloud while held');
      await until(async () => (await emu.tree(root.fileId)).some((e) => e.path === 'C/new.txt'), 'the upload');
      await until(() => fs.existsSync(path.join(localPath, 'C', 'cloud.txt')), 'the download');
      assert.doesNotMatch(lastStatus(host), /^Synchronized/);
    });
    // The restarted engine finds the folders missing and asks again.
    await withEngine(emu, prepared, async ({ child, host }) => {
      await heldAlert(host, BIG_ITEMS, 'on this computer');
      await allLive(emu, [ids.A, ids.B], true);
      await child.run('confirmDeletes', SYNC_ID, false);
      const after = await waitInStep(emu, root.fileId, localPath, 'the restored folders');
      assert.deepStrictEqual(after, {
        ...before, 'C/new.txt': localFiles(localPath)['C/new.txt'], 'C/cloud.txt': localFiles(localPath)['C/cloud.txt'],
      });
      await until(() => lastStatus(host) === 'Synchronized', () => `synchronized: ${lastStatus(host)}`);
      await allLive(emu, [ids.A, ids.B], true);
    });
  } finally {
    await emu.stop();
  }
});

// The folders moved into a folder made here, which goes before it reached
// the cloud (the task thread held meanwhile in a poll of the cloud): its
// removal deletes them in the cloud, and is weighed as theirs. Refused, they
// come back where the cloud has them.
test('a new folder removed with most of the folder moved into it is held, then answered', async (t) => {
  const emu = await startEmulator();
  try {
    for (const accept of [true, false]) {
      await t.test(accept ? 'accepted' : 'refused', async () => {
        const { root, ids, prepared, before } = await syncedFolder(emu, `Moved in ${accept}`);
        const { localPath } = prepared;
        await withEngine(emu, prepared, async ({ child, host }) => {
          const hold = await emu.addFault({ on: 'route', route: 'netDrive.fileExHandler.getRedisFileModifyTime',
            action: 'delay', ms: 1500, count: -1 });
          const fired = async () => (await emu.faults()).find((f) => f.id === hold.id).fired;
          const now = await fired();
          await until(async () => (await fired()) > now, 'a held poll');
          fs.mkdirSync(path.join(localPath, 'N'));
          await child.run('createAnItem', path.join(localPath, 'N'));
          for (const n of ['A', 'B']) {
            fs.renameSync(path.join(localPath, n), path.join(localPath, 'N', n));
            await child.run('renameAnItem', path.join(localPath, n), path.join(localPath, 'N', n));
          }
          removeLocally(localPath, ['N']);
          await child.run('removeAnItem', path.join(localPath, 'N'));
          await emu.clearFaults();
          await heldAlert(host, BIG_ITEMS, 'on this computer');
          await allLive(emu, [ids.A, ids.B], true);
          await child.run('confirmDeletes', SYNC_ID, accept);
          const after = await waitInStep(emu, root.fileId, localPath, 'the answer carried out');
          await allLive(emu, [ids.A, ids.B], !accept);
          assert.deepStrictEqual(after, accept ? Object.fromEntries(Object.entries(before).filter(([p]) => !/^[AB]\//.test(p)))
            : before);
          await until(() => lastStatus(host) === 'Synchronized', () => `synchronized: ${lastStatus(host)}`);
        });
      });
    }
  } finally {
    await emu.stop();
  }
});

test('a held deletion answered: accepted on either side it goes ahead, refused in the cloud it goes up again', async (t) => {
  const bigFiles = ['A', 'B'].flatMap((f) => Array.from({ length: FILES_PER_FOLDER }, (_, i) => `${f}/f${i}.txt`));
  // "file by file": a burst of removals, each far below the thresholds, that
  // together reach them; the folders stay.
  const cases = [
    { name: 'local, accepted', side: 'on this computer', remove: ['A', 'B'], items: BIG_ITEMS, accept: true },
    { name: 'local file by file, accepted', side: 'on this computer', remove: bigFiles, items: bigFiles.length,
      accept: true },
    { name: 'cloud, accepted', side: 'in the cloud', remove: ['A', 'B'], items: BIG_ITEMS, accept: true },
    { name: 'cloud, refused', side: 'in the cloud', remove: ['A', 'B'], items: BIG_ITEMS, accept: false },
  ];
  const emu = await startEmulator();
  try {
    for (const c of cases) {
      await t.test(c.name, async () => {
        const { root, ids, prepared, before } = await syncedFolder(emu, `Answer ${cases.indexOf(c)}`);
        const { localPath } = prepared;
        const removedIds = c.remove.map((n) => ids[n]);
        await withEngine(emu, prepared, async ({ child, host }) => {
          if (c.side === 'in the cloud') {
            for (const id of removedIds) await emu.remove(id);
          } else {
            removeLocally(localPath, c.remove);
            for (const n of c.remove) await child.run('removeAnItem', path.join(localPath, n));
          }
          await heldAlert(host, c.items, c.side);
          // Held: neither side's deletion has reached the other side.
          if (c.side === 'in the cloud') assert.deepStrictEqual(localFiles(localPath), before);
          else await allLive(emu, removedIds, true);
          await child.run('confirmDeletes', SYNC_ID, c.accept);
          const after = await waitInStep(emu, root.fileId, localPath, 'the answer carried out');
          await allLive(emu, removedIds, false);
          for (const p of bigFiles) assert.strictEqual(p in after, !c.accept, p);
          if (!c.accept) assert.deepStrictEqual(after, before, 'uploaded again with their content');
          await until(() => lastStatus(host) === 'Synchronized', () => `synchronized: ${lastStatus(host)}`);
        });
        if (c.remove === bigFiles) {
          for (const f of ['A', 'B']) assert.ok(fs.statSync(path.join(localPath, f)).isDirectory(), f);
          await allLive(emu, [ids.A, ids.B], true);
        }
      });
    }
  } finally {
    await emu.stop();
  }
});

test('deletions below the thresholds, or with the guard off, go ahead at once', async (t) => {
  const off = { ...GUARD, deleteGuardCount: '0' };
  const cases = [
    { name: 'local, below the thresholds', settings: GUARD, side: 'local', remove: ['C'] },
    { name: 'cloud, below the thresholds', settings: GUARD, side: 'cloud', remove: ['C'] },
    { name: 'local, guard off', settings: off, side: 'local', remove: ['A', 'B'] },
    { name: 'cloud, guard off', settings: off, side: 'cloud', remove: ['A', 'B'] },
  ];
  const emu = await startEmulator();
  try {
    for (const c of cases) {
      await t.test(c.name, async () => {
        const { root, ids, prepared } = await syncedFolder(emu, `Pass ${cases.indexOf(c)}`, c.settings);
        const { localPath } = prepared;
        await withEngine(emu, prepared, async ({ child, host }) => {
          if (c.side === 'cloud') {
            for (const n of c.remove) await emu.remove(ids[n]);
            await until(() => c.remove.every((n) => !fs.existsSync(path.join(localPath, n))), 'the local removal');
          } else {
            removeLocally(localPath, c.remove);
            for (const n of c.remove) await child.run('removeAnItem', path.join(localPath, n));
            await until(async () => {
              for (const n of c.remove) if ((await emu.item(ids[n])).live) return false;
              return true;
            }, 'the cloud deletion');
          }
          await waitInStep(emu, root.fileId, localPath, 'after the deletion');
          await until(() => lastStatus(host) === 'Synchronized', () => `synchronized: ${lastStatus(host)}`);
          assert.deepStrictEqual(guardAlerts(host), []);
          // Nothing held: an answer is ignored, as is one for a folder not running.
          const out = await child.run('confirmDeletes', SYNC_ID, true);
          assert.match(out, new RegExp(`confirmDeletes: nothing is held in sync folder ${SYNC_ID}, ignored`));
          assert.match(await child.run('confirmDeletes', 99, false), /confirmDeletes: no running sync folder 99, ignored/);
        });
      });
    }
  } finally {
    await emu.stop();
  }
});
