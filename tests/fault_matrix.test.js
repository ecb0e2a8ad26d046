'use strict';
// The fault matrix: every fault the emulator can inject, applied while a
// two-way sync runs. Each case must end with both trees agreeing, every
// content still there, no temporary file left and the engine idle, all
// without restarting the host process. The time from the fault's last
// firing (or its end) to the settled state is printed for each.
//
//   TARVO_BUILD_DIR=$PWD/build node --test tests/fault_matrix.test.js
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { waitOutput } = require('./helpers');
const { prepareFolder, newRoot } = require('./sync_fixture');
const { uniqueContent, Ledger, settle, judge, startRun, endRun } = require('./sync_check');
const { startEmulator } = require('../emulator/testlib');

const LISTING = 'netDrive.fileHandler.getAllTouchedItemsByFolder';
const KiB = 1024;
const MiB = 1024 * KiB;
// Stalls are noticed after the client's stall interval (45 s) at the latest.
const SETTLE_MS = 150000;
// How long a case that stays offline is watched.
const OFFLINE_MS = 10000;

// The local side: a new nested folder holding the same name twice, and a
// file at the root; all large enough for a cut after 32 KiB to land inside.
const LOCAL_FILES = [['Local/a/one.bin', 64 * KiB], ['Local/b/one.bin', 100 * KiB], ['Local/three.bin', 6 * MiB],
  ['top.bin', 80 * KiB]];
const LOCAL_FOLDERS = ['Local/sub/deeper', 'Local/other'];
// The cloud side: same names in sibling folders, nesting, an empty folder;
// every file larger than the 512 bytes after which downloads are cut.
const CLOUD_FILES = [['Photos/a/notes.txt', 2 * KiB], ['Photos/b/notes.txt', 3 * KiB], ['Photos/a/deep/x.bin', 40 * KiB],
  ['Photos/big.bin', 6 * MiB], ['readme.txt', 1 * KiB]];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until the emulator's log holds an entry that matches.
async function logShows(emu, match, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if ((await emu.log()).some(match)) return;
    if (Date.now() > deadline) throw new Error('the expected traffic never came');
    await sleep(20);
  }
}
const transferring = (e) => e.kind === 'http' && (e.path === '/file/upload.do' || e.path.startsWith('/content/'));

// Each case: faults added before the host starts (they meet the first sync),
// or an act carried out once transfers run; `local` replaces the local
// files, `pages` adds enough cloud folders for a listing of several pages,
// `whole` has the engine transfer whole files.
const CASES = [
  { name: 'listing connection dropped on the first page', faults: [{ on: 'route', route: LISTING, action: 'close' }] },
  { name: 'listing connection dropped on a later page', pages: true,
    faults: [{ on: 'route', route: LISTING, action: 'delay', ms: 100 }, { on: 'route', route: LISTING, action: 'close' }] },
  { name: 'listing never answered', faults: [{ on: 'route', route: LISTING, action: 'noAnswer' }] },
  { name: 'download address never answered',
    faults: [{ on: 'http', path: '/netdrive/getOriginFileUrl.do', action: 'noAnswer' }] },
  { name: 'upload answer never comes',
    faults: [{ on: 'http', path: '/file/upload.do', action: 'noAnswer', execute: false }] },
  { name: 'listing answered with code 500', faults: [{ on: 'route', route: LISTING, action: 'code', code: 500, count: 2 }] },
  { name: 'web host answers HTTP 500', faults: [{ on: 'http', path: '*', action: 'status', status: 500, count: 6 }] },
  { name: 'listing answer is garbage', faults: [{ on: 'route', route: LISTING, action: 'garbage', kind: 'json' }] },
  { name: 'handshake answer is garbage', staysOffline: true, faults: [{ on: 'handshake', action: 'garbage' }] },
  { name: 'download stalled', faults: [{ on: 'http', path: '/content', action: 'stall', bytes: 512 }] },
  // Whole files: downloads come compressed, their size never announced.
  { name: 'compressed download stalled', whole: true,
    faults: [{ on: 'http', path: '/content', action: 'stall', bytes: 512 }] },
  { name: 'download cut', faults: [{ on: 'http', path: '/content', action: 'break', bytes: 512 }] },
  { name: 'upload stalled', faults: [{ on: 'http', path: '/file/upload.do', action: 'stall', bytes: 32 * KiB }] },
  { name: 'upload cut', faults: [{ on: 'http', path: '/file/upload.do', action: 'break', bytes: 32 * KiB }] },
  { name: 'block upload cut mid-block', local: [['block.bin', 20 * MiB]],
    faults: [{ on: 'http', path: '/file/upload.do', action: 'break', bytes: 8 * MiB }] },
  { name: 'block upload stalled mid-block', local: [['block.bin', 20 * MiB]],
    faults: [{ on: 'http', path: '/file/upload.do', action: 'stall', bytes: 8 * MiB }] },
  // After a kick, and after a handshake answer it cannot read, the protocol
  // client stops for good: the sync folder waits offline, keeping everything.
  { name: 'session kicked during transfers', staysOffline: true,
    act: async (emu) => { await logShows(emu, transferring); await emu.kick(); } },
  { name: 'heartbeats stop being answered',
    act: async (emu) => {
      await logShows(emu, transferring);
      await emu.addFault({ on: 'heartbeat', action: 'noAnswer', count: -1 });
      await logShows(emu, (e) => e.kind === 'disconnect');
      await emu.clearFaults();
    } },
  { name: 'server down for a while',
    act: async (emu) => {
      await logShows(emu, transferring);
      await emu.kill();
      await sleep(5000);
      await emu.startAgain();
    } },
];

// Cloud and local trees of the case, every content written in the ledger.
async function seed(emu, rootId, localPath, ledger, c) {
  const folders = new Map([['', rootId]]);
  const folder = async (rel) => {
    if (folders.has(rel)) return folders.get(rel);
    const up = path.posix.dirname(rel);
    const made = await emu.createFolder(await folder(up === '.' ? '' : up), path.posix.basename(rel));
    assert.strictEqual(made.resultCode, 0, JSON.stringify(made));
    folders.set(rel, made.item.fileId);
    return made.item.fileId;
  };
  for (const [rel, size] of CLOUD_FILES) {
    const data = uniqueContent(size);
    const up = path.posix.dirname(rel);
    const made = await emu.createFile(await folder(up === '.' ? '' : up), path.posix.basename(rel), data);
    assert.strictEqual(made.resultCode, 0, JSON.stringify(made));
    ledger.wrote(rel, 'cloud', data);
  }
  await folder('Hollow');
  if (c.pages) {
    const many = await folder('Many');
    for (let i = 0; i < 1000; i += 50) {
      await Promise.all(Array.from({ length: 50 }, (_, k) => emu.createFolder(many, `f${i + k}`)));
    }
  }
  for (const rel of LOCAL_FOLDERS) fs.mkdirSync(path.join(localPath, rel), { recursive: true });
  for (const [rel, size] of c.local || LOCAL_FILES) {
    const data = uniqueContent(size);
    fs.mkdirSync(path.dirname(path.join(localPath, rel)), { recursive: true });
    fs.writeFileSync(path.join(localPath, rel), data);
    ledger.wrote(rel, 'local', data);
  }
}

// A fixed web port, so that the server is found again after a restart. The
// emulator's address is its own; a port below the range the system takes
// outgoing ports from is never held by a connection when the emulator
// starts again on it (a taken port would move it to another address).
function ownedWebPort() {
  let firstOutgoing = 32768;
  try {
    firstOutgoing = Number(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').split(/\s+/)[0]) || firstOutgoing;
  } catch {
    // Not Linux: the usual range.
  }
  const low = 10000;
  const high = Math.max(low + 1000, Math.min(firstOutgoing, 32768));
  return low + Math.floor(Math.random() * (high - low));
}

// When the fault last acted, from the emulator's log.
async function lastFiring(emu) {
  const fired = (await emu.log()).filter((e) => e.kind === 'fault' || e.fault !== undefined);
  return fired.length ? fired[fired.length - 1].time : null;
}

async function runCase(t, c) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-fault-'));
  const webPort = String(ownedWebPort());
  const emu = await startEmulator({ dataDir: path.join(dir, 'cloud'),
    args: ['--interval', '1', '--heartbeat', '1', '--web-port', webPort] });
  let run;
  let failed = true;
  try {
    const root = await newRoot(emu, 'Drive');
    const prepared = await prepareFolder(emu, root, { cookies: true, lastSyncTime: 1 });
    const ledger = new Ledger();
    await seed(emu, root.fileId, prepared.localPath, ledger, c);
    for (const f of c.faults || []) await emu.addFault(f);
    run = await startRun(emu, prepared, path.join(dir, 'host.log'), { whole: c.whole });
    await waitOutput(run.child, 'READY\n', 60000);
    const pid = run.child.pid;
    let since = null;
    if (c.act) {
      await c.act(emu);
      since = Date.now();
    }
    const state = await settle(emu, root.fileId, prepared.localPath, prepared.db, run,
      Date.now() + (c.staysOffline ? OFFLINE_MS : SETTLE_MS));
    since = since ?? await lastFiring(emu);
    const failures = judge(state, ledger, prepared.db, run.child.exitCode);
    if (c.staysOffline) {
      delete failures.hung;
      if (failures.corrupted && !/unknown content/.test(failures.corrupted)) delete failures.corrupted;
    }
    assert.deepStrictEqual(failures, {}, `kept in ${dir}`);
    assert.ok(since !== null, 'the fault never fired');
    assert.strictEqual(run.child.exitCode, null, 'the host process ended');
    assert.strictEqual(run.child.pid, pid);
    t.diagnostic(c.staysOffline ? `${c.name}: offline, nothing lost`
      : `${c.name}: recovered in ${((Date.now() - since) / 1000).toFixed(1)} s`);
    failed = false;
  } finally {
    if (run) await endRun(run);
    await emu.stop({ keepData: true });
    if (!failed) fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('the sync recovers from every fault without a restart and loses nothing', { concurrency: 6 }, async (t) => {
  await Promise.all(CASES.map((c) => t.test(c.name, { skip: c.skip }, (st) => runCase(st, c))));
});
