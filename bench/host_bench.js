#!/usr/bin/env node
'use strict';
// host_bench: what a user gets. The real host (`tarvo-sync run`: the host
// process, the engine process with its watcher, the notifications, status.json)
// against the emulator, each case timed from the user's act until both trees
// agree and the status says synced; against curl doing the same transfers
// with the same emulator in the same run.
//
//   node bench/host_bench.js [--files 10000] [--rows 50000] [--big 100000] [--big-folders 1000]
//                            [--idle 0] [--work DIR]
//
// Cases (in this order, one host on one sync folder, then a fresh one for the
// large tree):
//   down, new folder     --files files put in the cloud (a folder moved into the
//                        sync folder's cloud folder at once), until all are local;
//   up, new folder       the same number of new files dropped locally (a folder
//                        moved into the sync folder at once), until the cloud holds all;
//   (fill)               the sync folder brought to --rows records, not timed;
//   down/up, --rows rows the two cases again, into the folder that holds them;
//   down/up, large       --big files in --big-folders folders, each way (0: left out).
// curl's side: `curl --parallel --parallel-max 6` with the engine's requests:
// for a download the origin URL, then the content; for an upload the MD5 of
// each file, the pre-upload, then the multipart POST; into a cloud folder
// outside the sync folder. Its uploads make the cloud files of the next
// download case.
//
// Each case prints its time, curl's, the ratio, the CPU time of the engine,
// the host and the emulator while it ran, and afterwards the engine's
// resident memory and the database's size per record. Exit code 1 when a
// case did not end synced.
const { spawn, execFileSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { startEmulator } = require('../emulator/testlib');

const REPO = path.resolve(__dirname, '..');
const CLI = path.join(REPO, 'host', 'cli.js');
const IDLE_TEXTS = ['Synchronized', '已同步'];
const CASE_TIMEOUT_MS = 30 * 60 * 1000;
const TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

function parseArgs(argv) {
  const o = { files: 10000, rows: 50000, big: 100000, 'big-folders': 1000, idle: 0, work: null };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    if (!(key in o) || i + 1 >= argv.length) throw new Error(`usage: see the head of ${__filename}`);
    o[key] = key === 'work' ? argv[i + 1] : Number(argv[i + 1]);
  }
  return o;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const md5 = (data) => crypto.createHash('md5').update(data).digest('hex');
const now = () => Number(process.hrtime.bigint()) / 1e9;

// CPU seconds (user + system) a process used so far; 0 once it is gone.
function cpuOf(pid) {
  try {
    const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / TICKS;
  } catch {
    return 0;
  }
}

function residentMiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) / 1024 : 0;
}

// Where a process's resident memory is, from its smaps: mapped files (the
// program and libraries), the brk heap, and other anonymous memory (V8's
// heap, malloc's mmap arenas, thread stacks).
function residentParts(pid) {
  const parts = { file: 0, heap: 0, anon: 0 };
  let kind = 'anon';
  for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ (\d+)\s*(.*)$/.exec(line);
    if (head) kind = head[2] === '[heap]' ? 'heap' : head[3] !== '0' && head[2].startsWith('/') ? 'file' : 'anon';
    else if (line.startsWith('Rss:')) parts[kind] += Number(line.split(/\s+/)[1]) / 1024;
  }
  return parts;
}

// The engine process's own account of its memory (its SIGUSR2 line in the
// engine log), with the smaps parts.
async function engineMemory(host) {
  const log = path.join(host.dataDir, 'log', 'engine.log');
  const lastLine = () => {
    const fd = fs.openSync(log, 'r');
    const size = fs.fstatSync(fd).size;
    const tail = Buffer.alloc(Math.min(size, 8 * 1024 * 1024));
    fs.readSync(fd, tail, 0, tail.length, size - tail.length);
    fs.closeSync(fd);
    const lines = tail.toString('utf8').split('\n').filter((l) => l.includes(' memory: rss '));
    return lines.length ? lines[lines.length - 1].split(' memory: ')[1] : null;
  };
  const before = lastLine();
  process.kill(host.enginePid, 'SIGUSR2');
  let line = null;
  for (let i = 0; i < 50 && (!line || line === before); i++) {
    await sleep(100);
    line = lastLine();
  }
  const p = residentParts(host.enginePid);
  return `${line && line !== before ? line : 'no memory line'}; ` +
    `smaps: files ${p.file.toFixed(1)}, brk heap ${p.heap.toFixed(1)}, anonymous ${p.anon.toFixed(1)} MiB`;
}

function childrenOf(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.split(') ')[1].split(' ')[1]) === pid) out.push(Number(entry));
    } catch { /* gone */ }
  }
  return out;
}

function loadAverage() {
  return os.loadavg().map((l) => l.toFixed(1)).join(' ');
}

// Sizes of 1-8 KiB, the same for every run; content unique to the run.
function smallContents(count, tag) {
  let seed = 11;
  const next = () => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed; };
  const salt = `${process.pid}-${Date.now()}-${tag}-`;
  const out = [];
  for (let i = 0; i < count; i++) {
    const size = 1024 + (next() % (7 * 1024 + 1));
    const head = Buffer.from(`${salt}${i}-`);
    out.push(Buffer.concat([head, crypto.randomBytes(size - head.length)]));
  }
  return out;
}

// count files in `folders` folders below root: { rel: content }.
function writeTree(root, count, folders, tag) {
  const contents = smallContents(count, tag);
  const files = new Map();
  for (let f = 0; f < folders; f++) fs.mkdirSync(path.join(root, `f${f}`), { recursive: true });
  contents.forEach((c, i) => {
    const rel = `f${i % folders}/file${i}`;
    fs.writeFileSync(path.join(root, rel), c);
    files.set(rel, md5(c));
  });
  return files;
}

// Files below dir: rel -> md5 (hidden names and temporary files left out).
function localTree(dir) {
  const files = new Map();
  const walk = (abs, rel) => {
    let entries;
    try { entries = fs.readdirSync(abs, { withFileTypes: true }); } catch { return; }
    for (const e of entries) {
      if (e.name.startsWith('.')) continue;
      const r = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) walk(path.join(abs, e.name), r);
      else if (e.isFile() && !e.name.endsWith('.tarvotemp')) {
        try { files.set(r, md5(fs.readFileSync(path.join(abs, e.name)))); } catch { /* replaced meanwhile */ }
      }
    }
  };
  walk(dir, '');
  return files;
}

function sameFiles(a, b) {
  if (a.size !== b.size) return false;
  for (const [p, d] of a) if (b.get(p) !== d) return false;
  return true;
}

class Curl {
  constructor(dir, dataDir, webHost, sessionId) {
    this.dir = dir;
    this.common = `cacert = "${path.join(dataDir, 'cacert.pem')}"\ncookie = "${path.join(dataDir, 'cookies.txt')}"\n`;
    this.web = `https://${webHost}`;
    this.sessionId = sessionId;
    fs.mkdirSync(dir, { recursive: true });
  }

  run(requests) {
    const file = path.join(this.dir, 'requests.cfg');
    fs.writeFileSync(file, requests.map((r) => this.common + r).join('next\n'));
    return new Promise((resolve, reject) => {
      const child = spawn('curl', ['--parallel', '--parallel-max', '6', '--no-progress-meter', '--fail',
        '--noproxy', '*', '--config', file], { stdio: ['ignore', 'ignore', 'inherit'] });
      child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`curl ended with ${code}`))));
    });
  }

  // Uploads every file of `files` (rel -> md5, below root) into the cloud
  // folders named by `folderIds` (f<i> -> id); resolves with the seconds and
  // the cloud files { rel, fileId, version, size }.
  async upload(root, folderIds) {
    const rels = [];
    for (const f of Object.keys(folderIds)) for (const n of fs.readdirSync(path.join(root, f))) rels.push(`${f}/${n}`);
    const t0 = now();
    const items = rels.map((rel) => {
      const abs = path.join(root, rel);
      const content = fs.readFileSync(abs);
      return { rel, abs, name: path.basename(rel), digest: md5(content), size: content.length,
        folderId: folderIds[path.dirname(rel)] };
    });
    await this.run(items.map((it) => `url = "${this.web}/file/filePreUpload.do?fileHash=${it.digest}` +
      `&fileName=${it.name}&fileSize=${it.size}&folderId=${it.folderId}"\noutput = "${it.abs}.pre"\n`));
    const posts = [];
    for (const it of items) {
      const answer = JSON.parse(fs.readFileSync(`${it.abs}.pre`, 'utf8'));
      if (!answer.success || answer.code !== 0) throw new Error(`pre-upload of ${it.rel}: ${JSON.stringify(answer)}`);
      posts.push(`url = "${answer.url}"\nform = "file=@${it.abs};filename=${it.name};type=application/octet-stream"\n` +
        `form-string = "fileName=${it.name}"\nform-string = "fileHash=${it.digest}"\n` +
        `form-string = "folderId=${it.folderId}"\nform-string = "sid=${this.sessionId}"\nheader = "Expect:"\n` +
        `output = "${it.abs}.post"\n`);
    }
    await this.run(posts);
    const seconds = now() - t0;
    const cloud = items.map((it) => {
      const answer = JSON.parse(fs.readFileSync(`${it.abs}.post`, 'utf8'));
      if (!answer.success || !answer.fileId) throw new Error(`upload of ${it.rel}: ${JSON.stringify(answer)}`);
      for (const suffix of ['.pre', '.post']) fs.unlinkSync(it.abs + suffix);
      return { rel: it.rel, fileId: answer.fileId, version: answer.version, size: it.size };
    });
    return { seconds, cloud };
  }

  // Downloads the cloud files (origin URL, then content); resolves with the seconds.
  async download(cloud, tag) {
    const dir = path.join(this.dir, tag);
    fs.mkdirSync(dir, { recursive: true });
    const t0 = now();
    await this.run(cloud.map((c, i) => `url = "${this.web}/netdrive/getOriginFileUrl.do?fileId=${c.fileId}` +
      `&version=${c.version}"\noutput = "${dir}/u${i}"\n`));
    await this.run(cloud.map((c, i) => `url = "${JSON.parse(fs.readFileSync(`${dir}/u${i}`, 'utf8')).url}"\n` +
      `output = "${dir}/c${i}"\n`));
    const seconds = now() - t0;
    cloud.forEach((c, i) => {
      if (fs.statSync(`${dir}/c${i}`).size !== c.size) throw new Error(`curl download of ${c.rel}: wrong size`);
    });
    fs.rmSync(dir, { recursive: true });
    return seconds;
  }
}

// One `tarvo-sync run` on one sync folder.
class Host {
  constructor(emu, work, name) {
    this.emu = emu;
    this.work = work;
    this.dataDir = path.join(work, `${name}-data`);
    this.localPath = path.join(work, name);
    this.name = name;
  }

  async start() {
    const folder = await this.emu.createFolder(this.emu.homeId, this.name);
    this.cloudId = folder.item.fileId;
    const { versions, acl, live, names, sequence, ...cloudFolder } = await this.emu.item(this.cloudId);
    fs.mkdirSync(this.localPath, { recursive: true });
    const config = path.join(this.work, `${this.name}.json`);
    fs.writeFileSync(config, JSON.stringify({
      dataDir: this.dataDir, account: this.emu.userId, sessionId: this.emu.sessionId, webHost: this.emu.webHost,
      connectorHost: this.emu.connectorHost, caFile: this.emu.caFile, secure: true,
      folders: [{ id: 1, localPath: this.localPath, cloudFolder, createTime: 1 }],
    }));
    this.log = fs.openSync(path.join(this.work, `${this.name}-host.out`), 'w');
    this.child = spawn(process.execPath, [CLI, 'run', '--config', config, '--lang', 'en'],
      { stdio: ['ignore', this.log, this.log] });
    this.exited = new Promise((resolve) => this.child.on('exit', (code) => resolve(code)));
    await this.waitSynced(0, () => true);
    for (let i = 0; i < 100 && !this.enginePid; i++) {
      this.enginePid = childrenOf(this.child.pid)[0];
      if (!this.enginePid) await sleep(100);
    }
    return this;
  }

  status() {
    try {
      const s = JSON.parse(fs.readFileSync(path.join(this.dataDir, 'status.json'), 'utf8'));
      return { updated: s.updated, folder: s.folders['1'] || {} };
    } catch {
      return null;  // not written yet, or being replaced
    }
  }

  // Resolves with the moment (now() seconds) at which the status said synced
  // and `agrees()` held: the time of a status written after wallSince (a
  // Date.now()) that said synced, when the trees agreed at its first check;
  // else the time of the check that found them agreeing. Checks at every new
  // status, and every 2 s while the status says synced.
  async waitSynced(wallSince, agrees) {
    const deadline = Date.now() + CASE_TIMEOUT_MS;
    let checked = null;
    let lastCheck = 0;
    while (Date.now() < deadline) {
      if (this.child.exitCode !== null) throw new Error(`the host ended with ${this.child.exitCode}`);
      const s = this.status();
      const t = now();
      const written = s ? Date.parse(s.updated) : 0;
      if (s && written >= wallSince && IDLE_TEXTS.includes(s.folder.text) &&
          (s.updated !== checked || t - lastCheck > 2)) {
        const fresh = s.updated !== checked;
        checked = s.updated;
        lastCheck = t;
        if (await agrees()) return fresh ? t - (Date.now() - written) / 1000 : t;
      }
      await sleep(50);
    }
    throw new Error('not synced in time');
  }

  cpu() {
    return { engine: cpuOf(this.enginePid), host: cpuOf(this.child.pid), emulator: cpuOf(this.emu.pid) };
  }

  databaseBytesPerRecord() {
    const file = path.join(this.dataDir, 'data1.sqlite');
    const rows = Number(execFileSync('sqlite3', ['-cmd', '.timeout 120000', file, 'select count(*) from tarvo_files']).toString().trim());
    return { rows, perRecord: fs.statSync(file).size / Math.max(rows, 1), bytes: fs.statSync(file).size };
  }

  async stop() {
    if (this.child.exitCode === null) process.kill(this.child.pid, 'SIGTERM');
    await this.exited;
    fs.closeSync(this.log);
  }
}

// Cloud folder `name` below parentId with `folders` folders: { id, folderIds }.
async function cloudFolders(emu, parentId, name, folders) {
  const top = (await emu.createFolder(parentId, name)).item.fileId;
  const folderIds = {};
  for (let f = 0; f < folders; f++) folderIds[`f${f}`] = (await emu.createFolder(top, `f${f}`)).item.fileId;
  return { id: top, folderIds };
}

async function cloudFiles(emu, rootId) {
  const files = new Map();
  for (const e of await emu.tree(rootId)) if (e.type === 1) files.set(e.path, e.md5);
  return files;
}

const results = [];

function report(r) {
  results.push(r);
  const ratio = r.curl ? `, ratio ${(r.engine / r.curl).toFixed(2)}x` : '';
  console.log(`${r.name.padEnd(34)} engine ${r.engine.toFixed(3)} s, curl ${r.curl ? r.curl.toFixed(3) : '-'} s${ratio}`);
  console.log(`${''.padEnd(34)} CPU: engine ${r.cpu.engine.toFixed(2)} s, host ${r.cpu.host.toFixed(2)} s, ` +
    `emulator ${r.cpu.emulator.toFixed(2)} s (curl's run: emulator ${r.curlEmulator.toFixed(2)} s)`);
  const extra = r.firstUpload !== undefined ? `, first upload request ${r.firstUpload.toFixed(2)} s after the drop` : '';
  if (r.memory) console.log(`${''.padEnd(34)} engine memory: ${r.memory}; host resident ${r.hostRss.toFixed(1)} MiB`);
  console.log(`${''.padEnd(34)} engine resident ${r.rss.toFixed(1)} MiB, database ${r.db.rows} records, ` +
    `${(r.db.bytes / 1048576).toFixed(1)} MiB, ${r.db.perRecord.toFixed(0)} B a record${extra}; load ${loadAverage()}`);
}

function cpuSince(host, before) {
  const after = host.cpu();
  return { engine: after.engine - before.engine, host: after.host - before.host, emulator: after.emulator - before.emulator };
}

// The cloud files of a case, uploaded by curl into a staging folder outside
// the sync folder (curl's upload figure), then downloaded by curl (curl's
// download figure); then the folder is moved into the sync folder's cloud
// folder and the engine brings it down.
async function downCase(name, host, curl, count, folders, tag) {
  const emu = host.emu;
  const stage = await cloudFolders(emu, emu.homeId, `${tag}-stage`, folders);
  const root = path.join(host.work, `${tag}-curl-up`);
  const files = writeTree(root, count, folders, tag);
  let e0 = cpuOf(emu.pid);
  const up = await curl.upload(root, stage.folderIds);
  const curlUpEmulator = cpuOf(emu.pid) - e0;
  fs.rmSync(root, { recursive: true });
  execFileSync('sync');
  e0 = cpuOf(emu.pid);
  const curlDown = await curl.download(up.cloud, tag);
  const curlDownEmulator = cpuOf(emu.pid) - e0;
  execFileSync('sync');

  const target = path.join(host.localPath, `${tag}-stage`);
  const before = host.cpu();
  const t0 = now();
  const wall0 = Date.now();
  await emu.move(stage.id, host.cloudId);
  const t1 = await host.waitSynced(wall0, () => sameFiles(localTree(target), files));
  report({ name, engine: t1 - t0, curl: curlDown, cpu: cpuSince(host, before), curlEmulator: curlDownEmulator,
    rss: residentMiB(host.enginePid), db: host.databaseBytesPerRecord(), memory: await engineMemory(host), hostRss: residentMiB(host.child.pid) });
  return { curlUp: up.seconds, curlUpEmulator };
}

// New files written outside the sync folder, then moved in at once; curl's
// figure is the upload of as many other new files (given by the caller).
async function upCase(name, host, count, folders, tag, baseline) {
  const emu = host.emu;
  const staged = path.join(host.work, `${tag}-drop`);
  const files = writeTree(staged, count, folders, tag);
  execFileSync('sync');
  await emu.clearLog();
  const before = host.cpu();
  const t0 = now();
  const wall0 = Date.now();
  fs.renameSync(staged, path.join(host.localPath, tag));
  const firstUpload = (async () => {
    for (let i = 0; i < 300; i++) {
      await sleep(200);
      const hit = (await emu.log({ kind: 'http' })).find((e) => /PreUpload|isFileCanSecUpload|batchUploadCheck/.test(e.path));
      if (hit) return hit;
    }
    return null;
  })();
  const t1 = await host.waitSynced(wall0, async () => {
    const entry = (await emu.tree(host.cloudId)).find((e) => e.path === tag && e.type === 2);
    return entry !== undefined && sameFiles(await cloudFiles(emu, entry.id), files);
  });
  const first = await firstUpload;
  report({ name, engine: t1 - t0, curl: baseline.curlUp, cpu: cpuSince(host, before),
    curlEmulator: baseline.curlUpEmulator, rss: residentMiB(host.enginePid), db: host.databaseBytesPerRecord(),
    memory: await engineMemory(host), hostRss: residentMiB(host.child.pid),
    firstUpload: first ? (first.time - wall0) / 1000 : undefined });
}

// Brings the sync folder to `rows` records by cloud files moved in; not timed.
async function fill(host, curl, rows) {
  const have = host.databaseBytesPerRecord().rows;
  if (rows <= have) return;
  const count = rows - have;
  const folders = Math.max(1, Math.round(count / 100));
  const emu = host.emu;
  const stage = await cloudFolders(emu, emu.homeId, 'fill-stage', folders);
  const root = path.join(host.work, 'fill-curl-up');
  const files = writeTree(root, count, folders, 'fill');
  await curl.upload(root, stage.folderIds);
  fs.rmSync(root, { recursive: true });
  const t0 = now();
  const wall0 = Date.now();
  await emu.move(stage.id, host.cloudId);
  const t1 = await host.waitSynced(wall0, () => sameFiles(localTree(path.join(host.localPath, 'fill-stage')), files));
  console.log(`(fill: ${count} files down in ${(t1 - t0).toFixed(1)} s, not a figure)`);
}

// After the last case the engine still merges the next listing, which
// brings back what it uploaded, and V8 collects the processes' heaps a few
// times, some 8 s apart, once they stop growing (the emulator's of some
// 400 MiB takes about a second of CPU): that spell is given apart, until a
// stretch of SETTLE_QUIET_S in which the three together used less than
// SETTLE_QUIET_CPU_S (at most SETTLE_MAX_S), so that the idle figure is the
// cost of idling.
const SETTLE_QUIET_S = 30;
const SETTLE_QUIET_CPU_S = 0.1;
const SETTLE_MAX_S = 300;

async function settle(host) {
  const first = host.cpu();
  const t0 = now();
  for (;;) {
    const before = host.cpu();
    await sleep(SETTLE_QUIET_S * 1000);
    const cpu = cpuSince(host, before);
    if (cpu.engine + cpu.host + cpu.emulator < SETTLE_QUIET_CPU_S || now() - t0 >= SETTLE_MAX_S) break;
  }
  const cpu = cpuSince(host, first);
  console.log(`after the last case, until a quiet ${SETTLE_QUIET_S} s: ${(now() - t0).toFixed(0)} s, CPU engine ` +
    `${cpu.engine.toFixed(2)} s, host ${cpu.host.toFixed(2)} s, emulator ${cpu.emulator.toFixed(2)} s`);
}

async function idleCase(host, seconds) {
  await settle(host);
  const before = host.cpu();
  await sleep(seconds * 1000);
  const cpu = cpuSince(host, before);
  console.log(`idle ${seconds} s with ${host.databaseBytesPerRecord().rows} records synced: engine ` +
    `${cpu.engine.toFixed(2)} s, host ${cpu.host.toFixed(2)} s, emulator ${cpu.emulator.toFixed(2)} s of CPU; ` +
    `engine resident ${residentMiB(host.enginePid).toFixed(1)} MiB, emulator ${residentMiB(host.emu.pid).toFixed(1)} MiB`);
  console.log(`engine memory: ${await engineMemory(host)}; host resident ${residentMiB(host.child.pid).toFixed(1)} MiB`);
}

async function main() {
  const o = parseArgs(process.argv.slice(2));
  const work = o.work || fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-host-bench-'));
  const emu = await startEmulator({ dataDir: path.join(work, 'cloud') });
  let failed = false;
  const hosts = [];
  try {
    console.log(`host_bench: ${o.files} files, ${o.rows} rows, large ${o.big} in ${o['big-folders']} folders; ` +
      `${os.cpus().length} cores, load ${loadAverage()}`);
    const small = Math.max(1, Math.round(o.files / 100));
    const host = await new Host(emu, work, 'Sync').start();
    hosts.push(host);
    const curl = new Curl(path.join(work, 'curl'), host.dataDir, emu.webHost, emu.sessionId);
    const base = await downCase('cloud to local, new folder', host, curl, o.files, small, 'down1');
    await upCase('local to cloud, new folder', host, o.files, small, 'up1', base);
    await fill(host, curl, o.rows);
    const rows = host.databaseBytesPerRecord().rows;
    const base2 = await downCase(`cloud to local, ${rows} rows`, host, curl, o.files, small, 'down2');
    await upCase(`local to cloud, ${rows + o.files} rows`, host, o.files, small, 'up2', base2);
    if (o.big > 0) {
      await host.stop();
      hosts.pop();
      const big = await new Host(emu, work, 'Big').start();
      hosts.push(big);
      const bigCurl = new Curl(path.join(work, 'curl-big'), big.dataDir, emu.webHost, emu.sessionId);
      const bigBase = await downCase(`cloud to local, ${o.big} files`, big, bigCurl, o.big, o['big-folders'], 'bigdown');
      await upCase(`local to cloud, ${o.big} files`, big, o.big, o['big-folders'], 'bigup', bigBase);
    }
    if (o.idle > 0) await idleCase(hosts[hosts.length - 1], o.idle);
  } catch (err) {
    console.error(`host_bench: ${err.stack || err}`);
    failed = true;
  } finally {
    for (const h of hosts) await h.stop();
    await emu.stop();
    if (!o.work) fs.rmSync(work, { recursive: true, force: true });
  }
  if (!failed) {
    console.log('summary (engine / curl):');
    for (const r of results) console.log(`  ${r.name.padEnd(34)} ${(r.engine / r.curl).toFixed(2)}x`);
  }
  process.exit(failed ? 1 : 0);
}

main();
