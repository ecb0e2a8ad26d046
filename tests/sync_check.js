'use strict';
// What the crash trials and the fault matrix check after a sync: both trees
// (paths and MD5), the contents every side wrote, temporary files, records
// of the sync folder and the host's status text.
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { startHost, initArgs } = require('./helpers');
const { HostServer } = require('./host_server');
const { runSql } = require('./host_db');
const { SYNC_ID, md5 } = require('./sync_fixture');

// Local states that still mean work to do.
const PENDING_STATES = [1, 3, 4, 5, 6, 8, 28];
const IDLE_TEXTS = ['Synchronized', '已同步'];

// Content no other file has: a unique head, then random bytes.
let serial = 0;
function uniqueContent(size) {
  const head = Buffer.from(`${process.pid}-${++serial}-${Date.now()}-`);
  const body = crypto.randomBytes(Math.max(0, size - head.length));
  return Buffer.concat([head, body]).subarray(0, Math.max(size, 1));
}

// Every content a side wrote (to tell torn files) and the ones that must
// still be a live file somewhere.
class Ledger {
  constructor() {
    this.known = new Set();
    this.required = new Map(); // md5 -> what wrote it
    this.atPath = new Map();   // path -> md5s still required there
  }

  wrote(relPath, side, data) {
    const digest = md5(data);
    this.known.add(digest);
    this.required.set(digest, `${side}:${relPath}`);
    const held = this.atPath.get(relPath) || [];
    held.push(digest);
    this.atPath.set(relPath, held);
    return digest;
  }

  // A new version made by one side after both sides agreed: what the path
  // held before is replaced on purpose.
  replaced(relPath) {
    for (const digest of this.atPath.get(relPath) || []) this.required.delete(digest);
    this.atPath.set(relPath, []);
  }

  // A side overwrote or removed the content it saw: that one is gone on purpose.
  released(digest) {
    this.required.delete(digest);
  }
}

// Files and folders below dir (hidden names left out), temporary files apart.
function readIfThere(file) {
  try {
    return fs.readFileSync(file);
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw err;
  }
}

// cache (optional): path -> { key, md5 }, so that a file unchanged since the
// last look (same inode, size and times) is not read again.
function localTree(dir, cache = null) {
  const tree = { files: new Map(), folders: new Set(), temps: [] };
  const digestOf = (file, rel) => {
    if (!cache) {
      const content = readIfThere(file);
      return content === null ? null : md5(content);
    }
    let st;
    try {
      st = fs.statSync(file, { bigint: true });
    } catch (err) {
      if (err.code === 'ENOENT') return null;
      throw err;
    }
    const key = `${st.ino}:${st.size}:${st.mtimeNs}:${st.ctimeNs}`;
    const known = cache.get(rel);
    if (known && known.key === key) return known.md5;
    const content = readIfThere(file);
    if (content === null) return null;
    cache.set(rel, { key, md5: md5(content) });
    return cache.get(rel).md5;
  };
  const walk = (abs, rel) => {
    let entries;
    try {
      entries = fs.readdirSync(abs, { withFileTypes: true });
    } catch (err) {
      if (err.code === 'ENOENT') return;  // moved away since its parent was listed
      throw err;
    }
    for (const e of entries) {
      const r = rel ? `${rel}/${e.name}` : e.name;
      if (e.name.endsWith('.tarvotemp')) tree.temps.push(r);
      else if (e.name.startsWith('.')) continue;
      else if (e.isDirectory()) { tree.folders.add(r); walk(path.join(abs, e.name), r); }
      else if (e.isFile()) {
        // The engine may replace or move the file between the listing and
        // the read; this look then misses it and the next one sees it.
        const digest = digestOf(path.join(abs, e.name), r);
        if (digest !== null) tree.files.set(r, digest);
      }
    }
  };
  walk(dir, '');
  return tree;
}

async function cloudTree(emu, rootId) {
  const tree = { files: new Map(), folders: new Set() };
  for (const e of await emu.tree(rootId)) {
    if (e.type === 1) tree.files.set(e.path, e.md5);
    else tree.folders.add(e.path);
  }
  return tree;
}

// Digests of the older versions of the live cloud files: a content the
// cloud keeps in a file's history counts as kept.
async function cloudHistory(emu, rootId) {
  const kept = new Set();
  for (const e of await emu.tree(rootId)) {
    if (e.type !== 1) continue;
    for (const v of (await emu.item(e.id)).versions || []) kept.add(v.md5);
  }
  return kept;
}

function differences(local, cloud, limit = 6) {
  const out = [];
  for (const [p, d] of local.files) if (cloud.files.get(p) !== d) out.push(`local ${p}`);
  for (const [p, d] of cloud.files) if (local.files.get(p) !== d) out.push(`cloud ${p}`);
  for (const f of local.folders) if (!cloud.folders.has(f)) out.push(`local folder ${f}`);
  for (const f of cloud.folders) if (!local.folders.has(f)) out.push(`cloud folder ${f}`);
  return out.slice(0, limit).join(', ') + (out.length > limit ? ` (+${out.length - limit})` : '');
}

const treesAgree = (local, cloud) => differences(local, cloud, 1) === '';

function pendingRows(db) {
  return Number(runSql(db, `select count(*) from tarvo_files where syncId=${SYNC_ID}
    and l_status in (${PENDING_STATES.join(',')});`).trim());
}

// True when no record of the sync folder is pending and the host was last
// told the folder is synchronized.
const engineIdle = (db, host) => pendingRows(db) === 0 && IDLE_TEXTS.includes(lastStatusText(host));

// Cloud ids that more than one live record holds.
function duplicatedIds(db) {
  const out = runSql(db, `select fileId from tarvo_files where syncId=${SYNC_ID} and fileId > 0 and r_status = 0
    group by fileId having count(*) > 1;`).trim();
  return out ? out.split('\n') : [];
}

// The statuses the host was sent for the sync folder, in order: { text,
// syncing, failed } as sent.
function statusesSent(host) {
  return host.requests.map((u) => new URL(u, 'http://127.0.0.1'))
    .filter((url) => url.pathname === '/setSyncStatus' && url.searchParams.get('task') === String(SYNC_ID))
    .map((url) => ({ text: url.searchParams.get('text'), syncing: url.searchParams.get('syncing'),
      failed: url.searchParams.get('failed') }));
}

// The last status text the host was sent for the sync folder.
function lastStatusText(host) {
  const sent = statusesSent(host);
  return sent.length ? sent[sent.length - 1].text : null;
}

// Polls until both trees agree, no temporary file is left, no record is
// pending and the host was last told "synchronized"; or until the deadline
// or the host process ends. Returns the last look at both sides.
async function settle(emu, rootId, localPath, db, run, deadline) {
  for (;;) {
    const local = localTree(localPath);
    const cloud = await cloudTree(emu, rootId);
    const agree = treesAgree(local, cloud);
    const idle = agree && local.temps.length === 0 && engineIdle(db, run.host);
    if (idle || Date.now() > deadline || run.child.exitCode !== null) return { local, cloud, agree, idle };
    await new Promise((r) => setTimeout(r, 250));
  }
}

// The failure kinds a settled state shows ({} when none), with details:
// lost (a required content is nowhere), corrupted (content nobody wrote, or
// a temporary file left), duplicated (a cloud id with two live records),
// hung (not idle in time, or the host ended). history: digests kept in the
// cloud's version history.
function judge(state, ledger, db, exitCode, history = new Set()) {
  const failures = {};
  const present = new Set([...state.local.files.values(), ...state.cloud.files.values(), ...history]);
  const lost = [...ledger.required].filter(([digest]) => !present.has(digest)).map(([, what]) => what);
  if (lost.length) failures.lost = lost.slice(0, 5).join(', ') + (lost.length > 5 ? ` (+${lost.length - 5})` : '');
  const torn = [...state.local.files, ...state.cloud.files].filter(([, d]) => !ledger.known.has(d)).map(([p]) => p);
  if (torn.length || state.local.temps.length) {
    failures.corrupted = [...torn.map((p) => `unknown content ${p}`), ...state.local.temps.map((p) => `temp ${p}`)]
      .slice(0, 5).join(', ');
  }
  const dups = duplicatedIds(db);
  if (dups.length) failures.duplicated = `fileId ${dups.join(' ')}`;
  if (!state.idle) {
    failures.hung = exitCode !== null ? `host exited with ${exitCode}`
      : state.agree ? 'trees agree, engine not idle' : `trees differ: ${differences(state.local, state.cloud)}`;
  }
  return failures;
}

// A failed run's request log, kept beside its other files.
async function keepEmulatorLog(emu, dir) {
  fs.writeFileSync(path.join(dir, 'emulator-log.json'), JSON.stringify(await emu.log().catch(() => []), null, 1));
}

// One run of the host process on a prepared sync folder, with a notification
// server of its own; the process's output goes to logFile.
async function startRun(emu, prepared, logFile, { whole = false } = {}) {
  const host = await new HostServer().start();
  const child = startHost(initArgs({ account: String(emu.userId), session: emu.sessionId,
    dataDir: prepared.dataDir, webHost: emu.webHost, connector: emu.connectorHost, uiPort: host.port, whole }));
  const log = fs.createWriteStream(logFile);
  child.stdout.on('data', (d) => log.write(d));
  child.stderr.on('data', (d) => log.write(d));
  const exited = child.exited.then((code) => new Promise((resolve) => log.end(`\n[exit ${code}]\n`, () => resolve(code))));
  return { child, host, exited };
}

// Ends the run's process (SIGKILL by its pid) unless it ended already.
async function endRun(run) {
  if (run.child.exitCode === null && run.child.signalCode === null) process.kill(run.child.pid, 'SIGKILL');
  await run.exited;
  await run.host.stop();
}

module.exports = { md5, uniqueContent, Ledger, localTree, cloudTree, cloudHistory, differences, treesAgree, pendingRows,
  engineIdle, duplicatedIds, statusesSent, lastStatusText, settle, judge, startRun, endRun, keepEmulatorLog };
