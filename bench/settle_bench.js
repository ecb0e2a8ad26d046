#!/usr/bin/env node
'use strict';
// How soon a dropped tree starts to go up, through the path users take: the
// demo (host, watcher, engine, emulator) on a folder of its own; a tree of
// folders and files copied in, timed from the end of the copy to the
// emulator's first upload request. The baseline, in the same run: a single
// file written at the top of the folder, timed the same way (the watcher's
// settle time for one file, the least a change waits).
//
//   node bench/settle_bench.js [folders] [files per folder] [rounds]
//
// Default 10 folders of 20 files, 3 rounds (the median is printed).
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

const CLI = path.join(__dirname, '..', 'host', 'cli.js');
const UPLOAD_ROUTES = ['/file/isFileCanSecUpload.do', '/file/filePreUpload.do', '/file/preBlockUpload.do',
  '/file/batchUploadCheck.do'];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(check, what, timeoutMs = 120000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

function controlOf(workDir) {
  const c = JSON.parse(fs.readFileSync(path.join(workDir, 'control.json'), 'utf8'));
  const get = async (route) => (await fetch(`${c.controlUrl}${route}`,
    { headers: { Authorization: `Bearer ${c.controlToken}` } })).json();
  return {
    lastLogNumber: async () => (await get('/log?kind=http')).entries.reduce((n, e) => Math.max(n, e.n), 0),
    firstUploadAfter: async (since) => (await get(`/log?kind=http&since=${since}`)).entries
      .find((e) => UPLOAD_ROUTES.includes(e.path)),
    paths: async () => new Set((await get(`/tree?root=${c.homeId}`)).entries.map((e) => e.path)),
  };
}

// Milliseconds from the end of change() to the first upload request after it.
async function timeToFirstUpload(control, change, expectPath) {
  const since = await control.lastLogNumber();
  change();
  const done = Date.now();
  const entry = await until(() => control.firstUploadAfter(since), 'the first upload');
  await until(async () => (await control.paths()).has(expectPath), `${expectPath} in the cloud`);
  return entry.time - done;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function main() {
  const [folders = 10, perFolder = 20, rounds = 3] = process.argv.slice(2).map(Number);
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-settle-bench-'));
  const workDir = path.join(base, 'work');
  const local = path.join(base, 'Drive');
  const staged = path.join(base, 'staged');
  const demo = spawn(process.execPath, [CLI, 'demo', local, '--work', workDir, '--lang', 'en'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  demo.stdout.on('data', (d) => { out += d; });
  const exited = new Promise((resolve) => demo.on('exit', resolve));
  try {
    await until(() => /Drive: synced/.test(out), 'the demo to be synced');
    const control = controlOf(workDir);
    const single = [];
    const tree = [];
    for (let round = 0; round < rounds; round++) {
      single.push(await timeToFirstUpload(control,
        () => fs.writeFileSync(path.join(local, `one-${round}.txt`), `round ${round}\n`), `one-${round}.txt`));
      const top = path.join(staged, `tree-${round}`);
      for (let d = 0; d < folders; d++) {
        fs.mkdirSync(path.join(top, `folder${d}`), { recursive: true });
        for (let f = 0; f < perFolder; f++) fs.writeFileSync(path.join(top, `folder${d}`, `file${f}.txt`), `${d}/${f}\n`);
      }
      tree.push(await timeToFirstUpload(control,
        () => fs.cpSync(top, path.join(local, `tree-${round}`), { recursive: true }),
        `tree-${round}/folder${folders - 1}/file${perFolder - 1}.txt`));
    }
    const s = (ms) => (ms / 1000).toFixed(2);
    console.log(`rounds: ${rounds}; tree: ${folders} folders of ${perFolder} files, copied in`);
    console.log(`first upload after a dropped tree: ${s(median(tree))} s (each: ${tree.map(s).join(', ')})`);
    console.log(`first upload after a single file (baseline): ${s(median(single))} s (each: ${single.map(s).join(', ')})`);
    console.log(`tree / single file: ${(median(tree) / median(single)).toFixed(2)}x`);
  } finally {
    if (demo.exitCode === null) demo.kill('SIGINT');
    await exited;
    fs.rmSync(base, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err.message);
  process.exit(1);
});
