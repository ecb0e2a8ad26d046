#!/usr/bin/env node
'use strict';
// Crash trials: a two-way sync of a mixed tree against the emulator, with the
// host process killed (SIGKILL, by its pid) at a random moment of an upload,
// a download, a listing or the local scan, then started again on the same
// data folder. Each trial runs two rounds: the first sync of both trees, then
// edits on both sides (some files on both) with a second crash. With
// --kills K each round is killed K times, each in a phase of its own, so that
// the later kills meet a host recovering from the earlier ones. After every
// round the trial checks that the two trees agree, that every content a side
// wrote is still a live file, that nothing is torn, that no temporary file is
// left, that no cloud file has two live records and that the engine is idle.
//
//   node tests/soak/crash_trials.js [N] [--seed S] [--files F] [--big-mib M]
//        [--timeout SECONDS] [--max-minutes MIN] [--kills K] [--keep DIR]
//
// Prints one line per trial and a summary; exits 1 when any trial failed,
// 2 on bad arguments. A failed trial keeps its folder (cloud data, sync
// folder, engine data folder and the logs of every run) under --keep.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { waitOutput } = require('../helpers');
const { prepareFolder, newRoot } = require('../sync_fixture');
const { uniqueContent: content, Ledger, cloudHistory, settle, judge, startRun, endRun,
  keepEmulatorLog } = require('../sync_check');
const { startEmulator } = require('../../emulator/testlib');
const { rngFrom, sizeFor } = require('./random');

const USAGE = 'usage: crash_trials.js [N] [--seed S] [--files F] [--big-mib M] [--timeout SECONDS] ' +
  '[--max-minutes MIN] [--kills K] [--keep DIR]';
const LISTING_ROUTE = 'netDrive.fileHandler.getAllTouchedItemsByFolder';
const PHASES = ['upload', 'download', 'listing', 'scan'];

function parseArgs(argv) {
  const opts = { trials: 20, seed: Date.now() % 1000000, files: 300, bigMiB: 50, timeout: 300, maxMinutes: 60, kills: 1,
    keep: path.join(os.tmpdir(), 'tarvo-crash-trials') };
  const numbers = { '--seed': 'seed', '--files': 'files', '--big-mib': 'bigMiB', '--timeout': 'timeout',
    '--max-minutes': 'maxMinutes', '--kills': 'kills' };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (numbers[a] !== undefined) opts[numbers[a]] = Number(argv[++i]);
    else if (a === '--keep') opts.keep = argv[++i];
    else if (/^\d+$/.test(a)) opts.trials = Number(a);
    else return null;
  }
  const counts = [opts.trials, opts.files, opts.timeout, opts.maxMinutes, opts.kills];
  if (!counts.every((n) => Number.isInteger(n) && n > 0) || !(opts.bigMiB >= 0) || !Number.isInteger(opts.seed) ||
    !opts.keep || opts.files < 20) return null;
  return opts;
}

// Builds both trees: folders of the same names on both sides, the same file
// names in sibling folders, a few paths made on both sides with different
// content, and one big file on each side.
async function seedTrees(emu, rootId, localRoot, ledger, rng, opts) {
  const cloudFolders = new Map([['', rootId]]);
  const cloudFolder = async (rel) => {
    if (cloudFolders.has(rel)) return cloudFolders.get(rel);
    const parent = await cloudFolder(path.posix.dirname(rel) === '.' ? '' : path.posix.dirname(rel));
    const made = await emu.createFolder(parent, path.posix.basename(rel));
    if (made.resultCode !== 0) throw new Error(`createFolder ${rel}: ${JSON.stringify(made)}`);
    cloudFolders.set(rel, made.item.fileId);
    return made.item.fileId;
  };
  const writeCloud = async (rel, data) => {
    const dir = path.posix.dirname(rel);
    const made = await emu.createFile(await cloudFolder(dir === '.' ? '' : dir), path.posix.basename(rel), data);
    if (made.resultCode !== 0) throw new Error(`createFile ${rel}: ${JSON.stringify(made)}`);
    ledger.wrote(rel, 'cloud', data);
  };
  const writeLocal = (rel, data) => {
    const full = path.join(localRoot, rel);
    fs.mkdirSync(path.dirname(full), { recursive: true });
    fs.writeFileSync(full, data);
    ledger.wrote(rel, 'local', data);
  };

  const sides = { local: ['Work', 'Work/2025', 'Work/2025/q1', 'Work/2026', 'Shared', 'Shared/deep/er'],
    cloud: ['Photos', 'Photos/2025', 'Photos/2026', 'Photos/2026/trip', 'Shared', 'Shared/deep'] };
  const names = ['notes.txt', 'report.doc', 'data.bin', 'image.png', 'list.csv'];
  const perSide = Math.floor((opts.files - 8) / 2);
  for (const side of ['local', 'cloud']) {
    for (let i = 0; i < perSide; i++) {
      const folder = sides[side][i % sides[side].length];
      // The first rounds use the same names in every folder (siblings share names).
      const name = i < sides[side].length * names.length ? names[Math.floor(i / sides[side].length)]
        : `${side}-${i}.dat`;
      const rel = `${folder}/${name}`;
      const data = content(sizeFor(rng));
      if (side === 'local') writeLocal(rel, data);
      else await writeCloud(rel, data);
    }
  }
  // Made on both sides before the first sync: both contents stay.
  for (let i = 0; i < 4; i++) {
    const rel = `Shared/both-${i}.txt`;
    writeLocal(rel, content(rng.int(1024, 4096)));
    await writeCloud(rel, content(rng.int(1024, 4096)));
  }
  if (opts.bigMiB > 0) {
    const big = Math.round(opts.bigMiB * 1024 * 1024);
    writeLocal('Work/big-local.bin', content(big));
    await writeCloud('Photos/big-cloud.bin', content(Math.max(1024, Math.floor(big / 2))));
  }
  fs.mkdirSync(path.join(localRoot, 'Empty/inside'), { recursive: true });
  await cloudFolder('Hollow');
  return cloudFolders;
}

// Waits for the first sign of the phase, then a random while, then kills the
// host by its pid. Returns what happened, e.g. "upload+412ms".
async function killDuring(phase, run, emu, rng, sinceLog, deadline) {
  const started = Date.now();
  const seen = async () => {
    if (phase === 'scan') return run.child.out.includes('begin parsing the folder') || run.child.out.includes('READY');
    const entries = await emu.log({ since: sinceLog, kind: phase === 'listing' ? 'route' : 'http' });
    return entries.some((e) => (phase === 'listing' ? e.route === LISTING_ROUTE
      : phase === 'upload' ? e.method === 'POST' && e.path === '/file/upload.do'
        : e.path.startsWith('/content/')));
  };
  let reached = true;
  while (!(await seen())) {
    if (Date.now() > deadline || run.child.exitCode !== null) { reached = false; break; }
    await new Promise((r) => setTimeout(r, 15));
  }
  const wait = reached ? Math.floor(rng() * (phase === 'upload' || phase === 'download' ? 2000 : 400)) : 0;
  await new Promise((r) => setTimeout(r, wait));
  const at = Date.now() - started;
  await endRun(run);
  return reached ? `${phase}+${wait}ms` : `${phase}(not reached, killed at ${at}ms)`;
}

// Edits after the first sync: new versions on one side, on the other, and on
// both (both must survive), new files and a new folder on each side.
async function editBothSides(emu, rootId, localRoot, ledger, rng) {
  const cloud = await emu.tree(rootId);
  const files = cloud.filter((e) => e.type === 1 && e.size < 2 * 1024 * 1024);
  const chosen = [];
  while (chosen.length < Math.min(12, files.length)) {
    const f = rng.pick(files);
    if (!chosen.includes(f)) chosen.push(f);
  }
  const later = new Date(Date.now() + 10000);
  const editLocal = (rel) => {
    const full = path.join(localRoot, rel);
    const data = content(rng.int(1024, 64 * 1024));
    fs.writeFileSync(full, data);
    fs.utimesSync(full, later, later);
    ledger.wrote(rel, 'local', data);
  };
  const editCloud = async (entry) => {
    const data = content(rng.int(1024, 64 * 1024));
    const made = await emu.newVersion(entry.id, data);
    if (made.resultCode !== 0) throw new Error(`newVersion ${entry.path}: ${JSON.stringify(made)}`);
    ledger.wrote(entry.path, 'cloud', data);
  };
  for (const [i, entry] of chosen.entries()) {
    ledger.replaced(entry.path);
    if (i % 3 !== 1) editLocal(entry.path);
    if (i % 3 !== 0) await editCloud(entry);
  }
  const folders = cloud.filter((e) => e.type === 2);
  for (let i = 0; i < 5; i++) {
    const folder = rng.pick(folders);
    const rel = `${folder.path}/new-local-${i}.txt`;
    const data = content(sizeFor(rng));
    fs.writeFileSync(path.join(localRoot, rel), data);
    ledger.wrote(rel, 'local', data);
    const cloudData = content(sizeFor(rng));
    const into = rng.pick(folders);
    const made = await emu.createFile(into.id, `new-cloud-${i}.txt`, cloudData);
    if (made.resultCode !== 0) throw new Error(`createFile: ${JSON.stringify(made)}`);
    ledger.wrote(`${into.path}/new-cloud-${i}.txt`, 'cloud', cloudData);
  }
  fs.mkdirSync(path.join(localRoot, 'Work/added/below'), { recursive: true });
  fs.writeFileSync(path.join(localRoot, 'Work/added/below/x.txt'), (() => {
    const data = content(2048);
    ledger.wrote('Work/added/below/x.txt', 'local', data);
    return data;
  })());
  const dir = await emu.createFolder(rootId, 'CloudAdded');
  const data = content(4096);
  await emu.createFile(dir.item.fileId, 'y.txt', data);
  ledger.wrote('CloudAdded/y.txt', 'cloud', data);
}

// One round: start and crash in a phase, as many times as asked, start
// again, settle, judge, stop.
async function round(ctx, name) {
  const { emu, root, prepared, ledger, rng, opts, dir } = ctx;
  const kills = [];
  for (let k = 1; k <= opts.kills; k++) {
    const sinceLog = (await emu.log()).reduce((n, e) => Math.max(n, e.n), 0);
    const suffix = opts.kills > 1 ? `-${k}` : '';
    const run = await startRun(emu, prepared, path.join(dir, `${name}-crashed${suffix}.log`));
    await waitOutput(run.child, 'READY\n', 60000);
    // A later kill may find its phase done already: it does not wait long.
    kills.push(await killDuring(rng.pick(PHASES), run, emu, rng, sinceLog, Date.now() + (k === 1 ? 60000 : 15000)));
  }
  const killed = kills.join(', ');
  const second = await startRun(emu, prepared, path.join(dir, `${name}-restarted.log`));
  const started = Date.now();
  await waitOutput(second.child, 'READY\n', 60000);
  const state = await settle(emu, root.fileId, prepared.localPath, prepared.db, second, started + opts.timeout * 1000);
  // A local edit going up over a cloud edit of the same file leaves the
  // cloud's content in the file's history; at the first sync both stay live.
  const history = name === 'edits' ? await cloudHistory(emu, root.fileId) : new Set();
  const failures = judge(state, ledger, prepared.db, second.child.exitCode, history);
  await endRun(second);
  return { killed, seconds: (Date.now() - started) / 1000, failures };
}

async function trial(index, opts, seed) {
  const dir = path.join(opts.keep, `trial-${index}-seed-${seed}`);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const rng = rngFrom(seed);
  const emu = await startEmulator({ dataDir: path.join(dir, 'cloud'), args: ['--interval', '1'] });
  // The sync folder and the engine's data folder go below the trial's folder too.
  const savedTmp = process.env.TMPDIR;
  process.env.TMPDIR = dir;
  let result;
  try {
    const root = await newRoot(emu, 'Drive');
    const prepared = await prepareFolder(emu, root, { cookies: true, lastSyncTime: 1 });
    const ledger = new Ledger();
    const ctx = { emu, root, prepared, ledger, rng, opts, dir };
    await seedTrees(emu, root.fileId, prepared.localPath, ledger, rng, opts);
    const rounds = [await round(ctx, 'first-sync')];
    if (Object.keys(rounds[0].failures).length === 0) {
      await editBothSides(emu, root.fileId, prepared.localPath, ledger, rng);
      rounds.push(await round(ctx, 'edits'));
    }
    result = { rounds, failures: Object.assign({}, ...rounds.map((r) => r.failures)) };
  } catch (err) {
    result = { rounds: [], failures: { hung: `trial broke: ${err.stack || err}` } };
  } finally {
    process.env.TMPDIR = savedTmp;
    if (savedTmp === undefined) delete process.env.TMPDIR;
  }
  const failed = Object.keys(result.failures).length > 0;
  if (failed) await keepEmulatorLog(emu, dir);
  await emu.stop({ keepData: true });
  if (!failed) fs.rmSync(dir, { recursive: true, force: true });
  return { ...result, dir };
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  if (!opts) {
    console.error(USAGE);
    process.exit(2);
  }
  fs.mkdirSync(opts.keep, { recursive: true });
  const stopAt = Date.now() + opts.maxMinutes * 60000;
  const tally = { trials: 0, converged: 0, lost: 0, corrupted: 0, duplicated: 0, hung: 0 };
  console.log(`crash trials: ${opts.trials} trials, seed ${opts.seed}, ${opts.files} files, ` +
    `big file ${opts.bigMiB} MiB, ${opts.kills} kill(s) per round, failures kept in ${opts.keep}`);
  for (let i = 1; i <= opts.trials; i++) {
    if (Date.now() > stopAt) {
      console.log(`time bound of ${opts.maxMinutes} min reached after ${i - 1} trials`);
      break;
    }
    const seed = opts.seed + i;
    const r = await trial(i, opts, seed);
    tally.trials++;
    const kinds = Object.keys(r.failures);
    for (const k of kinds) tally[k]++;
    if (kinds.length === 0) tally.converged++;
    const rounds = r.rounds.map((x) => `${x.killed} → ${x.seconds.toFixed(1)} s`).join('; ');
    const verdict = kinds.length === 0 ? 'converged'
      : `FAILED ${kinds.map((k) => `${k}: ${r.failures[k]}`).join('; ')} (kept in ${r.dir})`;
    console.log(`trial ${i} seed ${seed}: ${rounds}: ${verdict}`);
  }
  console.log(`${tally.trials} trials, ${tally.converged} converged, ${tally.lost} lost, ${tally.corrupted} corrupted, ` +
    `${tally.duplicated} duplicated, ${tally.hung} hung`);
  process.exit(tally.converged === tally.trials ? 0 : 1);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
