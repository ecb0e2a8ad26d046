'use strict';
// What goes wrong around the sync: the host and its engine killed and
// started again, the server gone for a while, a full disk for a while (when
// the round runs in a small file system of its own), a transfer stalled or
// cut by the emulator.
const fs = require('fs');
const path = require('path');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const CHUNK = Buffer.alloc(4 * 1024 * 1024);

// Fills the file system of `dir` with one file; returns its path.
function fill(dir) {
  const file = path.join(dir, 'filler.bin');
  const fd = fs.openSync(file, 'w');
  try {
    for (;;) fs.writeSync(fd, CHUNK.subarray(0, Math.min(CHUNK.length, Math.max(4096, freeBytes(dir)))));
  } catch (err) {
    if (err.code !== 'ENOSPC') throw err;
  } finally {
    fs.closeSync(fd);
  }
  return file;
}

function freeBytes(dir) {
  const s = fs.statfsSync(dir);
  return s.bavail * s.bsize;
}

const OPS = {
  kill: {
    weight: 4,
    make: () => ({}),
    play: async (world) => {
      await world.host.kill();
      world.host.start();
      return `restarted (run ${world.host.runs})`;
    },
  },
  serverDown: {
    weight: 2,
    make: (rng) => ({ ms: rng.int(1000, 8000) }),
    play: async (world, s) => {
      await world.emu.kill();
      await sleep(s.ms);
      await world.emu._start(); // the same address, ports and data folder
      return `down ${s.ms} ms`;
    },
  },
  diskFull: {
    weight: 2,
    make: (rng) => ({ ms: rng.int(2000, 10000) }),
    play: async (world, s) => {
      if (!world.disk) return 'skipped: no disk of its own';
      const filler = fill(world.disk);
      await sleep(s.ms);
      fs.rmSync(filler, { force: true });
      return `full ${s.ms} ms`;
    },
  },
  // The next transfer stalled or cut after some bytes, or held for a while
  // before the server takes it (a slow link: the other side acts meanwhile).
  transferFault: {
    weight: 2,
    make: (rng) => ({ path: rng.pick(['/content', '/file/upload.do']), action: rng.pick(['stall', 'break', 'delay']),
      bytes: rng.int(1, 64) * 1024, ms: rng.int(1000, 6000) }),
    play: async (world, s) => {
      await world.emu.addFault({ on: 'http', path: s.path, action: s.action, bytes: s.bytes, ms: s.ms, count: 1 });
      return `${s.action} of the next ${s.path}`;
    },
  },
};

module.exports = { OPS, fill };
