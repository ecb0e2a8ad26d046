'use strict';
// The world of one user-trials round: an emulator with the user's cloud, a
// disk (a small file system of its own when the trials may mount one) with
// the sync folder, the host's data folder and folders outside the sync
// folder, the real host keeping the sync folder in step, and the ledger of
// every content a side wrote.
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { Ledger, uniqueContent, keepEmulatorLog } = require('../sync_check');
const { md5 } = require('../sync_fixture');
const { startEmulator } = require('../../emulator/testlib');
const { RealHost, writeHostConfig } = require('./real_host');
const { nameFor } = require('./user_names');
const { sizeFor } = require('./random');

const MARKER = '.tarvo';

// The worlds not closed yet, for a trials run that is interrupted.
const open = new Set();

// Mounts a tmpfs of `mib` MiB on dir; false when this process may not.
function mountDisk(dir, mib) {
  fs.mkdirSync(dir, { recursive: true });
  if (!mib) return false;
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${mib}m,mode=0755`, 'tmpfs', dir], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

function unmountDisk(dir) {
  try {
    execFileSync('umount', [dir], { stdio: 'ignore' });
  } catch {
    execFileSync('umount', ['-l', dir], { stdio: 'ignore' });
  }
}

// rel -> md5 of every file below dir, hidden ones too (markers apart).
function snapshot(dir, rel = '', out = new Map()) {
  let entries;
  try {
    entries = fs.readdirSync(dir, { withFileTypes: true });
  } catch {
    return out;
  }
  for (const e of entries) {
    const r = rel ? `${rel}/${e.name}` : e.name;
    if (e.isDirectory()) snapshot(path.join(dir, e.name), r, out);
    else if (e.isFile() && e.name !== MARKER) out.set(r, md5(fs.readFileSync(path.join(dir, e.name))));
  }
  return out;
}

class World {
  constructor(dir, opts) {
    this.dir = dir;
    this.opts = opts;
    this.diskDir = path.join(dir, 'disk');
    this.localRoot = path.join(this.diskDir, 'Drive');
    this.dataDir = path.join(this.diskDir, 'data');
    this.db = path.join(this.dataDir, 'data3.sqlite');
    this.marker = MARKER;
    this.ledger = new Ledger();
    this.hidden = new Map();     // digest -> path of a hidden file that must stay here
    this.disk = null;            // the disk's folder when it is a file system of its own
  }

  abs(rel) {
    return path.join(this.localRoot, ...rel.split('/'));
  }

  release(digest) {
    this.ledger.released(digest);
    this.hidden.delete(digest);
  }

  keepHidden(digest, rel) {
    this.hidden.set(digest, rel);
  }

  // Emulator, both trees, folders outside, the host's configuration.
  async build(rng) {
    open.add(this);
    if (mountDisk(this.diskDir, this.opts.diskMiB)) this.disk = this.diskDir;
    // A web port of its own, so that the server is found again after a stop.
    const webPort = String(20000 + Math.floor(Math.random() * 40000));
    this.emu = await startEmulator({ dataDir: path.join(this.dir, 'cloud'), args: ['--interval', '1', '--web-port', webPort] });
    const made = await this.emu.createFolder(this.emu.homeId, 'Drive');
    this.root = made.item;
    this.rootId = made.item.fileId;
    await this._seed(rng);
    const configFile = path.join(this.dir, 'host.json');
    await writeHostConfig(configFile, this.emu, this.root, { localPath: this.localRoot, dataDir: this.dataDir });
    this.host = new RealHost(configFile, path.join(this.dir, 'host.log'), this.dataDir);
    this.outsideBefore = await this.outside();
  }

  // A few folders and files on each side before the first sync, some of the
  // same names (no long ones: the steps bring those); outside the sync folder, files on both sides that must stay.
  async _seed(rng) {
    const emu = this.emu;
    fs.mkdirSync(this.localRoot, { recursive: true });
    const plain = { long: false };
    const shared = nameFor(rng, { folder: true, ...plain });
    for (const side of ['local', 'cloud']) {
      const folders = ['', shared, ...Array.from({ length: rng.int(1, 3) }, () => nameFor(rng, { folder: true, ...plain }))];
      for (const folder of folders) {
        let id = this.rootId;
        if (folder && side === 'cloud') {
          const made = await emu.createFolder(this.rootId, folder);
          id = made.resultCode === 0 ? made.item.fileId
            : (await emu.tree(this.rootId)).find((e) => e.path === folder).id;
        }
        for (let i = rng.int(1, 4); i > 0; i--) {
          const name = nameFor(rng, plain);
          const rel = folder ? `${folder}/${name}` : name;
          const data = uniqueContent(sizeFor(rng));
          if (side === 'local') {
            fs.mkdirSync(path.dirname(this.abs(rel)), { recursive: true });
            fs.writeFileSync(this.abs(rel), data);
          } else if ((await emu.createFile(id, name, data)).resultCode !== 0) {
            continue;
          }
          this.ledger.wrote(rel, side, data);
        }
      }
    }
    for (const [dir, name] of [['Outside', 'keep.txt'], ['Drive-old', 'old.txt'], ['Outside/.hidden', 'x']]) {
      fs.mkdirSync(path.join(this.diskDir, dir), { recursive: true });
      fs.writeFileSync(path.join(this.diskDir, dir, name), uniqueContent(2048));
    }
    const elsewhere = await emu.createFolder(emu.homeId, 'Elsewhere');
    await emu.createFile(elsewhere.item.fileId, 'keep.txt', uniqueContent(2048));
    await emu.createFile(emu.homeId, 'Drive.txt', uniqueContent(100));
  }

  // Everything outside the sync folder, on both sides, as path -> md5.
  async outside() {
    const out = new Map();
    for (const dir of ['Outside', 'Drive-old']) {
      for (const [rel, digest] of snapshot(path.join(this.diskDir, dir))) out.set(`local ${dir}/${rel}`, digest);
    }
    for (const e of await this.emu.tree(this.emu.homeId)) {
      if (e.path !== 'Drive' && !e.path.startsWith('Drive/')) out.set(`cloud ${e.path}`, e.md5 || 'folder');
    }
    return out;
  }

  // Every hidden file that must still be in the sync folder and is not.
  hiddenGone() {
    const present = new Set(snapshot(this.localRoot).values());
    return [...this.hidden].filter(([digest]) => !present.has(digest)).map(([, rel]) => rel);
  }

  // Stops the host and the emulator; keeps what a failed round needs.
  async close({ keep }) {
    open.delete(this);
    const stopped = this.host ? await this.host.stop() : { stopped: true };
    if (this.emu) {
      if (keep) await keepEmulatorLog(this.emu, this.dir);
      await this.emu.stop({ keepData: true });
    }
    if (this.disk) {
      if (keep) fs.cpSync(this.diskDir, path.join(this.dir, 'disk-kept'), { recursive: true, verbatimSymlinks: true });
      unmountDisk(this.diskDir);
    }
    return stopped;
  }
}

// Ends the hosts of every open world by pid and lets go of their disks,
// when the trials are interrupted (the emulators end with this process).
function abandonOpenWorlds() {
  for (const world of open) {
    if (world.host) world.host.killNow();
    if (world.disk) execFileSync('umount', ['-l', world.diskDir], { stdio: 'ignore' });
  }
  open.clear();
}

module.exports = { World, snapshot, abandonOpenWorlds };
