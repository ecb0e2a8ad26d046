'use strict';
// A sync folder running against the emulator, for the whole-system tests.
const assert = require('node:assert');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { startHost, waitOutput, tempDir, initArgs } = require('./helpers');
const { HostServer } = require('./host_server');
const { createHostDb, runSql } = require('./host_db');
const { startEmulator } = require('../emulator/testlib');

const SYNC_ID = 3;

// Waits until check() gives a true value (polled; the engine works on its own
// threads) and returns it.
async function until(check, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`gave up waiting for ${typeof what === 'function' ? what() : what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// The web host knows the user by the session cookie; without it transfers are refused.
function allowTransfers(emu, dataDir) {
  fs.writeFileSync(path.join(dataDir, 'cookies.txt'),
    `${emu.host}\tFALSE\t/\tFALSE\t0\tsid\t${emu.sessionId}\n`, { mode: 0o600 });
}

// A sync folder whose root is the cloud folder `root` (a server record) and
// whose database holds only that root, as the host leaves it after adding
// the folder. The first run (no server) only creates the database schema.
async function prepareFolder(emu, root, { exludeIds = '', userId = emu.userId, localName = root.fileName, syncType = 0,
  cookies = false, lastSyncTime = 0, dataParent, syncTimeInterval = '0' } = {}) {
  const localPath = path.join(tempDir('tarvo-local-'), localName);
  fs.mkdirSync(localPath);
  const dataDir = dataParent ? fs.mkdtempSync(path.join(dataParent, 'tarvo-data-')) : tempDir('tarvo-data-');
  fs.copyFileSync(emu.caFile, path.join(dataDir, 'cacert.pem'));
  if (cookies) allowTransfers(emu, dataDir);
  const fileInfo = { ...root };
  const folder = { id: SYNC_ID, localPath, fileInfo, status: 0, createTime: 77, exludeIds, syncType,
    account: String(userId), fileId: root.fileId, name: root.fileName };
  createHostDb(dataDir, { settings: { syncTimeInterval }, userId, folders: [folder] });
  const first = startHost(initArgs({ dataDir, account: String(userId) }));
  await waitOutput(first, 'READY\n');
  first.kill();
  await first.exited;
  const db = path.join(dataDir, `data${SYNC_ID}.sqlite`);
  runSql(db, `INSERT INTO tarvo_files(syncId, fileId, type, fileType, currentVersion, latestVersion,
    ownerId, creatorId, fileName, l_status, r_status, parentId, path, actions, fileSize, mTime, mark)
    VALUES(${SYNC_ID}, ${root.fileId}, 2, 0, 0, 0, ${root.ownerId}, ${root.ownerId}, '${root.fileName}',
    0, 0, ${root.parentId}, './${localName}', ${root.actions}, 0, 0, 1);`);
  // Synchronised before: the next start scans the folder first. Set only now,
  // so that the first run above does not scan before the root is stored.
  if (lastSyncTime) runSql(path.join(dataDir, 'db.sqlite'), `UPDATE syncFolders SET lastSyncTime=${lastSyncTime};`);
  fs.writeFileSync(path.join(localPath, '.tarvo'),
    JSON.stringify({ id: '1', root: String(root.fileId), uSyncId: `${userId}_${SYNC_ID}_77` }));
  return { dataDir, localPath, db };
}

// Runs fn with the engine running against the emulator on the prepared folder.
async function withEngine(emu, prepared, fn, { session = emu.sessionId, userId = emu.userId } = {}) {
  const host = await new HostServer().start();
  const child = startHost(initArgs({
    account: String(userId), session, dataDir: prepared.dataDir, webHost: emu.webHost,
    connector: emu.connectorHost, uiPort: host.port,
  }));
  try {
    await waitOutput(child, 'READY\n');
    await fn({ child, host, ...prepared });
  } finally {
    child.kill();
    await child.exited;
    await host.stop();
  }
}

function rows(db, below = '') {
  const out = runSql(db, `select path, type, l_status, r_status from tarvo_files where syncId=${SYNC_ID}
    and path like './%${below}%' order by path;`).trim();
  return out ? out.split('\n') : [];
}

// The engine's messages to the host in English.
function withEnglish(prepared) {
  fs.writeFileSync(path.join(prepared.dataDir, 'SystemSetting.ini'), '[General]\nLanguage=en\n');
  return prepared;
}

// The l_status of the record at path p, as text ('' where there is none).
const statusOf = (db, p) => runSql(db, `select l_status from tarvo_files where path='${p}';`).trim();

// The alerts the host was sent with the given action.
const alertsWith = (host, action) => host.requests.filter((u) => u.startsWith('/alert?') && u.includes(`&action=${action}&`));

async function newRoot(emu, name, opts) {
  const made = await emu.createFolder(opts?.parentId ?? emu.homeId, name, opts);
  assert.strictEqual(made.resultCode, 0, JSON.stringify(made));
  return made.item;
}

async function mkdir(emu, parentId, name, opts) {
  const made = await emu.createFolder(parentId, name, opts);
  assert.strictEqual(made.resultCode, 0, JSON.stringify(made));
  return made.item.fileId;
}

async function mkfile(emu, parentId, name, content = name, opts) {
  const made = await emu.createFile(parentId, name, content, opts);
  assert.strictEqual(made.resultCode, 0, JSON.stringify(made));
  return made.item.fileId;
}

const md5 = (data) => crypto.createHash('md5').update(data).digest('hex');

// Files below dir as { 'a/b.txt': md5 }, hidden names left out. A file the
// engine replaces between the listing and the read (a new version put in
// place) is left out of this look; the next one finds it.
function localFiles(dir, prefix = '') {
  const out = {};
  let entries;
  try {
    entries = fs.readdirSync(dir, { withFileTypes: true });
  } catch (err) {
    // A folder moved or removed while it is read: what waits for the trees
    // to agree looks again.
    if (err.code === 'ENOENT' && prefix) return out;
    throw err;
  }
  for (const e of entries) {
    if (e.name.startsWith('.') || e.name.endsWith('.tarvotemp')) continue;
    const full = path.join(dir, e.name);
    if (e.isDirectory()) Object.assign(out, localFiles(full, `${prefix}${e.name}/`));
    else if (e.isFile()) {
      try {
        out[prefix + e.name] = md5(fs.readFileSync(full));
      } catch (err) {
        if (err.code !== 'ENOENT') throw err;
      }
    }
  }
  return out;
}

async function cloudFiles(emu, rootId) {
  const out = {};
  for (const e of await emu.tree(rootId)) if (e.type === 1) out[e.path] = e.md5;
  return out;
}

function sorted(obj) {
  return Object.fromEntries(Object.entries(obj).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
}

async function waitInStep(emu, rootId, localPath, what) {
  let last = {};
  await until(async () => {
    last = { local: sorted(localFiles(localPath)), cloud: sorted(await cloudFiles(emu, rootId)) };
    return JSON.stringify(last.local) === JSON.stringify(last.cloud);
  }, () => `${what}: ${JSON.stringify(last)}`, 90000);
  return last.local;
}

// Each case on an emulator of its own, with a fresh cloud root "Drive":
// body(c, { emu, root }), the emulator stopped afterwards whatever happens.
async function eachCase(cases, body) {
  for (const c of cases) {
    const emu = await startEmulator();
    try {
      await body(c, { emu, root: await newRoot(emu, 'Drive') });
    } finally {
      await emu.stop();
    }
  }
}

// A check that every record is synced (l_status and r_status 0) and, when
// records is given, that there are that many ({ min: n }: at least n).
function allSynced(db, records) {
  return () => {
    const all = rows(db);
    const counted = records === undefined || (typeof records === 'number' ? all.length === records : all.length >= records.min);
    return counted && all.every((r) => r.endsWith('|0|0'));
  };
}

// withEngine, fn starting once the first download has left `records`
// records synced.
async function withSyncedEngine(emu, prepared, { what, records }, fn) {
  await withEngine(emu, prepared, async (running) => {
    await until(allSynced(prepared.db, records), () => `${what}: the first download: ${rows(prepared.db).join(' ')}`);
    await fn(running);
  });
}

// Waits until both trees hold the files of want ({ path: md5 }) and
// settled() holds (every record synced by default); the trees, the records
// and the engine's last lines say what was missing.
async function untilInStep({ emu, root, localPath, db, child }, what, want, settled = allSynced(db), timeoutMs) {
  let last;
  await until(async () => {
    last = await waitInStep(emu, root.fileId, localPath, what);
    return JSON.stringify(last) === JSON.stringify(sorted(want)) && settled();
  }, () => `${what}: ${JSON.stringify(last)} ${rows(db).join(' ')}\n${child.out.slice(-3000)}`, timeoutMs);
  return last;
}

module.exports = { SYNC_ID, until, allowTransfers, prepareFolder, withEngine, withEnglish, rows, statusOf, alertsWith,
  newRoot, mkdir, mkfile, md5, localFiles, cloudFiles, waitInStep, eachCase, allSynced, withSyncedEngine,
  untilInStep };
