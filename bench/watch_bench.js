#!/usr/bin/env node
'use strict';
// The host's file watcher on a large tree: resident memory and CPU time of a
// process that watches it, until the watch is set up and over an idle spell,
// for each way of watching, in the same run on the same tree. Each watcher
// runs in a fresh process of its own; a bare Node process is measured too so
// that its memory can be taken off.
//
//   node bench/watch_bench.js [files] [folders] [idle seconds]
//
// Default 100,000 files in 1,000 folders (10 top folders of 100), 10 s idle.
// With WATCH_BENCH_BEFORE=<another checkout>, that checkout's host watcher
// runs too (row host-before), to weigh a change in the same run.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

const WATCHERS = {
  // The process alone, nothing watched.
  none: 'async () => {}',
  // Node's own recursive watch.
  'node-recursive': `async (root, seen) => {
    require('fs').watch(root, { recursive: true }, (e, name) => seen(name && String(name)));
  }`,
  // @parcel/watcher (inotify, its own tree in C++), when installed.
  parcel: `async (root, seen) => {
    const sub = await require('@parcel/watcher').subscribe(root,
      (err, events) => { for (const e of events) seen(e.path); }, { ignore: ['**/.*'] });
    return () => sub.unsubscribe();   // it aborts the process at exit otherwise
  }`,
  // One watch per folder and nothing else: what the host's watcher costs
  // before its rename table.
  'per-folder': `async (root, seen) => {
    const fs = require('fs');
    const path = require('path');
    const watch = (dir) => {
      fs.watch(dir, (e, name) => seen(name && String(name)));
      for (const d of fs.readdirSync(dir, { withFileTypes: true })) if (d.isDirectory()) watch(path.join(dir, d.name));
    };
    watch(root);
  }`,
  // The host's watcher: one inotify watch per folder and the rename tracker's
  // table of every item.
  host: hostWatcher(path.join(__dirname, '..')),
};
if (process.env.WATCH_BENCH_BEFORE) WATCHERS['host-before'] = hostWatcher(path.resolve(process.env.WATCH_BENCH_BEFORE));

function hostWatcher(checkout) {
  return `async (root, seen) => {
    const { FolderWatcher } = require(${JSON.stringify(path.join(checkout, 'host', 'watcher.js'))});
    const watcher = new FolderWatcher(root, { create: seen, newVersion: seen, rename: (a, b) => seen(b), remove: seen },
      { settleMs: 200 }).start();
    // The files' numbers are read after the set-up; memory is taken once they are.
    global.tableReady = watcher.ready;
  }`;
}

function hasParcel() {
  try {
    require.resolve('@parcel/watcher', { paths: [path.join(__dirname, '..')] });
    return true;
  } catch {
    return false;
  }
}

function makeTree(root, files, folders) {
  const tops = 10;
  const perTop = Math.max(1, Math.round(folders / tops));
  const perFolder = Math.max(1, Math.round(files / (tops * perTop)));
  for (let t = 0; t < tops; t++) {
    for (let s = 0; s < perTop; s++) {
      const dir = path.join(root, `top${t}`, `sub${s}`);
      fs.mkdirSync(dir, { recursive: true });
      for (let f = 0; f < perFolder; f++) fs.writeFileSync(path.join(dir, `file${f}.txt`), `${t}/${s}/${f}\n`);
    }
  }
  return { files: tops * perTop * perFolder, folders: tops * perTop + tops };
}

// The child: starts the watcher, reports CPU and memory once it is set up,
// proves that it sees a new file, then reports the idle spell.
const CHILD = `
const [root, idleMs] = [process.argv[1], Number(process.argv[2])];
const cpu = () => { const u = process.cpuUsage(); return (u.user + u.system) / 1e6; };
const rss = () => process.memoryUsage().rss;
let waitingFor = null;
const seen = (p) => { if (waitingFor && p && String(p).endsWith(waitingFor.name)) waitingFor.done(); };
const start = (WATCHER);
(async () => {
  const t0 = Date.now();
  const stop = await start(root, seen);
  await new Promise((r) => setImmediate(r));
  const setup = { ms: Date.now() - t0, cpu: cpu(), rss: rss() };
  let sawEvent = null;
  if (process.argv[3] === 'probe') {
    const name = 'probe-' + process.pid + '.txt';
    const got = new Promise((done) => { waitingFor = { name, done }; });
    require('fs').writeFileSync(require('path').join(root, 'top0', 'sub0', name), 'x');
    sawEvent = await Promise.race([got.then(() => true), new Promise((r) => setTimeout(() => r(false), 5000))]);
  }
  const idleFrom = cpu();
  await new Promise((r) => setTimeout(r, idleMs));
  const idleCpu = cpu() - idleFrom;
  if (global.tableReady) await global.tableReady;
  const ready = { ms: Date.now() - t0, cpu: cpu() };
  process.stdout.write(JSON.stringify({ setup, idleCpu, ready, rss: rss(), sawEvent }) + '\\n');
  if (stop) await stop();
  process.exit(0);
})();`;

function measure(kind, root, idleMs) {
  const code = CHILD.replace('(WATCHER)', `(${WATCHERS[kind]})`);
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-e', code, root, String(idleMs), kind === 'none' ? '' : 'probe'],
      { stdio: ['ignore', 'pipe', 'inherit'], cwd: path.join(__dirname, '..') });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.on('exit', (status) => (status === 0 ? resolve(JSON.parse(out)) : reject(new Error(`${kind} exited ${status}`))));
  });
}

async function main() {
  const [files = 100000, folders = 1000, idleSeconds = 10] = process.argv.slice(2).map(Number);
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-watch-bench-'));
  try {
    const made = makeTree(root, files, folders);
    console.log(`tree: ${made.files} files in ${made.folders} folders; idle spell ${idleSeconds} s`);
    const results = {};
    for (const kind of Object.keys(WATCHERS)) {
      if (kind === 'parcel' && !hasParcel()) {
        console.log('parcel: not installed; for its row: npm install --no-save @parcel/watcher@2.5.1');
        continue;
      }
      try {
        results[kind] = await measure(kind, root, idleSeconds * 1000);
      } catch (err) {
        // Node's recursive watch takes one inotify watch per file: past the
        // system's limit (fs.inotify.max_user_watches) it cannot run.
        console.log(`${kind}: ${err.message}; left out`);
      }
    }
    const base = results.none.rss;
    const mb = (b) => (b / 1e6).toFixed(1);
    console.log('watcher          set-up s  set-up CPU s  idle CPU s  RSS MB  RSS above bare node MB  sees a new file');
    for (const [kind, r] of Object.entries(results)) {
      console.log(`${kind.padEnd(16)} ${(r.setup.ms / 1000).toFixed(2).padStart(8)}  ${r.setup.cpu.toFixed(2).padStart(12)}` +
        `  ${r.idleCpu.toFixed(2).padStart(10)}  ${mb(r.rss).padStart(6)}  ${mb(r.rss - base).padStart(22)}  ` +
        `${r.sawEvent === null ? '-' : r.sawEvent ? 'yes' : 'NO'}`);
    }
    const ratio = (kind, of) => ((results[kind].rss - base) / (results[of].rss - base)).toFixed(2);
    const cpuRatio = (kind, of) => (results[kind].setup.cpu / results[of].setup.cpu).toFixed(2);
    for (const kind of ['host', 'host-before', 'parcel'].filter((k) => results[k])) {
      for (const of of ['node-recursive', 'per-folder'].filter((k) => results[k])) {
        console.log(`${kind} / ${of}: memory above bare node ${ratio(kind, of)}x, set-up CPU ${cpuRatio(kind, of)}x`);
      }
    }
    for (const kind of ['host', 'host-before'].filter((k) => results[k])) {
      const r = results[kind];
      console.log(`${kind}: ${((r.rss - base) / made.files).toFixed(0)} B above bare node per file; ` +
        `every file's numbers read after ${(r.ready.ms / 1000).toFixed(2)} s, ` +
        `${r.ready.cpu.toFixed(2)} s CPU in all (memory taken then)`);
    }
    console.log(`load average at the end: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err.message);
  process.exit(1);
});
