'use strict';
// What another device of the same user does in the cloud folder, through the
// emulator's control interface, often to the items this side just touched.
// Steps name cloud paths; play finds them in the cloud as it is then.
const { uniqueContent } = require('../sync_check');
const { nameFor } = require('./user_names');
const { sizeFor } = require('./random');
const { parentOf, baseOf, join, below, fileSize } = require('./user_steps_local');

// Prefers what this side touched last (a step on the same item while it is
// still on its way), else anything of the kind.
function target(rng, view, type) {
  const of = view.cloud.filter((e) => e.type === type);
  const recent = of.filter((e) => view.recent.some((r) => below(r, e.path) || below(e.path, r)));
  const from = recent.length && rng() < 0.6 ? recent : of;
  return from.length ? rng.pick(from).path : null;
}

const cloudFolder = (rng, view) => (rng() < 0.25 ? '' : target(rng, view, 2) || '');
const FILE = 1;
const FOLDER = 2;

function fresh(rng, view, dir, opts) {
  for (;;) {
    const p = join(dir, nameFor(rng, opts));
    if (!view.taken(p)) return p;
  }
}

// The live entry at a path, '' being the sync folder's root.
async function find(world, rel) {
  if (rel === '') return { id: world.rootId, type: FOLDER, path: '' };
  return (await world.emu.tree(world.rootId)).find((e) => e.path === rel) || null;
}

// The contents a removal of the entry took away from the cloud, looked up
// by its id once it is done: the client's own move may have carried the item
// elsewhere since the entry was found by its path, and a look by path would
// miss what the removal took.
async function removedWith(world, e) {
  if (e.type === FILE) return [(await world.emu.item(e.id)).md5];
  // Below a removed folder its content keeps the state it had: live there is
  // what went with the folder.
  return (await world.emu.tree(e.id, { all: true })).filter((c) => c.type === FILE && c.status === 0).map((c) => c.md5);
}

const answered = (made, what) => (made.resultCode === 0 ? what : `refused ${made.resultCode}`);

const OPS = {
  put: {
    weight: 10,
    make: (rng, view) => ({ path: fresh(rng, view, cloudFolder(rng, view)), size: fileSize(rng) }),
    play: async (world, s) => {
      const dir = await find(world, parentOf(s.path));
      if (!dir || dir.type !== FOLDER) return 'skipped: no folder';
      if (await find(world, s.path)) return 'skipped: taken';
      const data = uniqueContent(s.size);
      const made = await world.emu.createFile(dir.id, baseOf(s.path), data);
      if (made.resultCode === 0) world.ledger.wrote(s.path, 'cloud', data);
      return answered(made, 'put');
    },
  },
  newVersion: {
    weight: 10,
    make: (rng, view) => {
      const p = target(rng, view, FILE);
      return p && { path: p, size: sizeFor(rng) };
    },
    play: async (world, s) => {
      const e = await find(world, s.path);
      if (!e || e.type !== FILE) return 'skipped: gone';
      const data = uniqueContent(s.size);
      const made = await world.emu.newVersion(e.id, data);
      if (made.resultCode === 0) {
        world.release(e.md5);
        world.ledger.wrote(s.path, 'cloud', data);
      }
      return answered(made, 'new version');
    },
  },
  rename: {
    weight: 4,
    make: (rng, view) => {
      const p = rng() < 0.7 ? target(rng, view, FILE) : target(rng, view, FOLDER);
      return p && { path: p, to: fresh(rng, view, parentOf(p)) };
    },
    play: async (world, s) => {
      const e = await find(world, s.path);
      if (!e) return 'skipped: gone';
      return answered(await world.emu.rename(e.id, baseOf(s.to)), 'renamed');
    },
  },
  move: {
    weight: 4,
    make: (rng, view) => {
      const p = rng() < 0.7 ? target(rng, view, FILE) : target(rng, view, FOLDER);
      const dir = p && cloudFolder(rng, view);
      return p && dir !== parentOf(p) && !below(dir, p) && { path: p, dir };
    },
    play: async (world, s) => {
      const e = await find(world, s.path);
      const dir = await find(world, s.dir);
      if (!e || !dir || dir.type !== FOLDER) return 'skipped: gone';
      return answered(await world.emu.move(e.id, dir.id), 'moved');
    },
  },
  remove: {
    weight: 3,
    make: (rng, view) => {
      const p = rng() < 0.7 ? target(rng, view, FILE) : target(rng, view, FOLDER);
      return p && { path: p };
    },
    play: async (world, s) => {
      const e = await find(world, s.path);
      if (!e) return 'skipped: gone';
      const made = await world.emu.remove(e.id);
      if (made.resultCode === 0) (await removedWith(world, e)).forEach((digest) => world.release(digest));
      return answered(made, 'removed');
    },
  },
  mkdir: {
    weight: 3,
    make: (rng, view) => ({ path: fresh(rng, view, cloudFolder(rng, view), { folder: true }) }),
    play: async (world, s) => {
      const dir = await find(world, parentOf(s.path));
      if (!dir || dir.type !== FOLDER) return 'skipped: no folder';
      if (await find(world, s.path)) return 'skipped: taken';
      return answered(await world.emu.createFolder(dir.id, baseOf(s.path)), 'made');
    },
  },
};

module.exports = { OPS };
