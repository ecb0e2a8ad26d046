'use strict';
// Run by host_full_disk.test.js inside a mount namespace of its own, with
// argv[2] a small tmpfs holding the host's data folder and the sync folder,
// argv[3] a folder elsewhere (the cloud's data, the host's output). The real
// host syncs, the disk is filled and a change on each side makes the engine
// write its database, which it cannot: the engine ends, the host stays and
// waits; room is made, and the folder syncs again. Prints a JSON report.
const fs = require('fs');
const path = require('path');
const { startEmulator } = require('../emulator/testlib');
const { RealHost, writeHostConfig, childPids } = require('./soak/real_host');
const { snapshot } = require('./soak/user_world');
const { md5 } = require('./sync_fixture');
const { fill } = require('./soak/user_steps_faults');

const [disk, elsewhere] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const WAIT_MS = 120000;   // a hang's limit, not a measure

async function until(what, check) {
  const end = Date.now() + WAIT_MS;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`gave up waiting: ${what}`);
    await sleep(200);
  }
}

async function main() {
  const localRoot = path.join(disk, 'Drive');
  const dataDir = path.join(disk, 'data');
  const emu = await startEmulator({ dataDir: path.join(elsewhere, 'cloud'), args: ['--interval', '1'] });
  const report = {};
  let host = null;
  try {
    const root = (await emu.createFolder(emu.homeId, 'Drive')).item;
    await emu.createFile(root.fileId, 'cloud-before.txt', Buffer.from('from the cloud'));
    fs.mkdirSync(localRoot, { recursive: true });
    fs.writeFileSync(path.join(localRoot, 'local-before.txt'), 'from here');
    const configFile = path.join(elsewhere, 'host.json');
    await writeHostConfig(configFile, emu, root, { localPath: localRoot, dataDir });
    const hostLog = path.join(elsewhere, 'host.log');
    host = new RealHost(configFile, hostLog, dataDir).start();
    const agree = async () => {
      const local = [...snapshot(localRoot)].sort();
      const cloud = (await emu.tree(root.fileId)).filter((e) => e.md5).map((e) => [e.path, e.md5]).sort();
      return JSON.stringify(local) === JSON.stringify(cloud) ? local.map(([p]) => p) : null;
    };
    const syncedAndAgreed = async () => {
      const status = host.status();
      return status && status.state === 'synced' && agree();
    };
    report.first = await until('the first sync', syncedAndAgreed);
    const hostPid = host.pid;
    const engine = childPids(hostPid)[0];

    const filler = fill(disk);
    // Both sides change: the engine has to record each in its database.
    fs.writeFileSync(path.join(localRoot, 'while-full.txt'), '');
    await emu.createFile(root.fileId, 'cloud-while-full.txt', Buffer.from('made while the disk was full'));
    const waiting = () => /Drive: waiting for room on the disk/.test(fs.readFileSync(hostLog, 'utf8'));
    await until('the engine to end and the host to wait for room',
      () => waiting() && !childPids(hostPid).includes(engine));
    // A little room, not enough to sync on: status.json is written again and
    // says so; the engine is not started again.
    fs.truncateSync(filler, fs.statSync(filler).size - 2 * 1024 * 1024);
    const status = await until('status.json written again', () => {
      const s = host.status();
      return s && /waiting for room on the disk/.test(s.line) && s;
    });
    report.whileFull = { line: status.line, hostAlive: host.unexpectedExit === null,
      told: status.messages.filter((m) => /the disk is full/.test(m.lines.join(' '))).length };
    await sleep(4000);
    report.whileFull.enginesWhileFull = childPids(hostPid).length;
    report.whileFull.stillWaiting = /waiting for room on the disk/.test(host.status().line);

    fs.rmSync(filler);
    report.after = await until('the sync after room came back', syncedAndAgreed);
    report.afterContent = md5(fs.readFileSync(path.join(localRoot, 'cloud-while-full.txt')));
    report.expectedContent = md5(Buffer.from('made while the disk was full'));
    report.samePid = host.pid === hostPid;
    const out = fs.readFileSync(hostLog, 'utf8');
    report.toldInOutput = out.split('The sync engine stopped: the disk is full').length - 1;
    report.ended = /ended unexpectedly/.test(out);
    report.stop = await host.stop();
    host = null;
  } finally {
    if (host) await host.kill();
    await emu.stop();
  }
  console.log(JSON.stringify(report));
}

main().catch((err) => {
  console.error(err.stack);
  process.exit(1);
});
