'use strict';
// What a person does in the synced folder: each step is made from what the
// folder holds now (make) as plain data, so that a kept list plays again
// (play). play returns what it did, or "skipped: ..." when the folder no
// longer allows it (a replay whose earlier steps went another way).
const fs = require('fs');
const path = require('path');
const { uniqueContent } = require('../sync_check');
const { md5 } = require('../sync_fixture');
const { nameFor, otherCase } = require('./user_names');
const { sizeFor } = require('./random');

const MiB = 1024 * 1024;

const parentOf = (rel) => (rel.includes('/') ? rel.slice(0, rel.lastIndexOf('/')) : '');
const baseOf = (rel) => rel.slice(rel.lastIndexOf('/') + 1);
const join = (dir, name) => (dir ? `${dir}/${name}` : name);
const below = (rel, dir) => rel === dir || rel.startsWith(`${dir}/`);

// Empty to 50 MiB, mostly small.
function fileSize(rng) {
  const r = rng();
  if (r < 0.05) return 0;
  if (r < 0.97) return sizeFor(rng);
  return rng.int(8 * MiB, 50 * MiB);
}

const someFolder = (rng, view) => (rng() < 0.2 ? '' : rng.pick(['', ...view.folders]));
const someFile = (rng, view) => (view.files.length ? rng.pick(view.files) : null);
const someSubfolder = (rng, view) => (view.folders.length ? rng.pick(view.folders) : null);
const fresh = (rng, view, dir, opts) => {
  for (;;) {
    const name = nameFor(rng, opts);
    if (!view.taken(join(dir, name))) return join(dir, name);
  }
};

function files(rng, count) {
  return Array.from({ length: count }, () => ({ name: nameFor(rng), size: sizeFor(rng) }));
}

// Every file below abs (hidden ones too, the marker apart), for what a
// removal or an overwrite takes away.
function digestsBelow(abs, marker) {
  let st;
  try {
    st = fs.lstatSync(abs);
  } catch {
    return [];
  }
  if (st.isFile()) return [md5(fs.readFileSync(abs))];
  if (!st.isDirectory()) return [];
  return fs.readdirSync(abs).filter((n) => n !== marker).flatMap((n) => digestsBelow(path.join(abs, n), marker));
}

const exists = (abs) => fs.existsSync(abs);

// rel -> the file's content now, after a write of the given data.
function writeNew(world, rel, data) {
  const abs = world.abs(rel);
  fs.mkdirSync(path.dirname(abs), { recursive: true });
  fs.writeFileSync(abs, data);
  world.ledger.wrote(rel, 'local', data);
}

function release(world, abs) {
  for (const digest of digestsBelow(abs, world.marker)) world.release(digest);
}

const OPS = {
  create: {
    weight: 14,
    make: (rng, view) => ({ path: fresh(rng, view, someFolder(rng, view)), size: fileSize(rng) }),
    play: (world, s) => {
      if (exists(world.abs(s.path))) return 'skipped: taken';
      writeNew(world, s.path, uniqueContent(s.size));
      return 'written';
    },
  },
  mkdirs: {
    weight: 5,
    make: (rng, view) => {
      let dir = someFolder(rng, view);
      for (let depth = rng.int(1, 3); depth > 0; depth--) dir = fresh(rng, view, dir, { folder: true });
      return { path: dir, files: files(rng, rng.int(0, 3)) };
    },
    play: (world, s) => {
      if (exists(world.abs(s.path))) return 'skipped: taken';
      fs.mkdirSync(world.abs(s.path), { recursive: true });
      for (const f of s.files) writeNew(world, join(s.path, f.name), uniqueContent(f.size));
      return 'made';
    },
  },
  // A tree dropped in at once (an unpacked archive, a copy from elsewhere).
  dropTree: {
    weight: 2,
    make: (rng, view) => ({ path: fresh(rng, view, someFolder(rng, view), { folder: true }), count: rng.int(20, 400),
      size: rng.int(0, 4096) }),
    play: (world, s) => {
      if (exists(world.abs(s.path))) return 'skipped: taken';
      for (let i = 0; i < s.count; i++) {
        writeNew(world, join(s.path, `part-${Math.floor(i / 50)}/file-${i}.dat`), uniqueContent(s.size));
      }
      return `${s.count} files`;
    },
  },
  edit: {
    weight: 10,
    make: (rng, view) => {
      const file = someFile(rng, view);
      return file && { path: file, how: rng.pick(['overwrite', 'append', 'truncate']), size: sizeFor(rng),
        keep: rng() };
    },
    play: (world, s) => {
      const abs = world.abs(s.path);
      if (!fs.statSync(abs, { throwIfNoEntry: false })?.isFile()) return 'skipped: gone';
      release(world, abs);
      if (s.how === 'overwrite') fs.writeFileSync(abs, uniqueContent(s.size));
      else if (s.how === 'append') fs.appendFileSync(abs, uniqueContent(Math.min(s.size, 64 * 1024)));
      else fs.truncateSync(abs, Math.floor(fs.statSync(abs).size * s.keep));
      world.ledger.wrote(s.path, 'local', fs.readFileSync(abs));
      return s.how;
    },
  },
  // Saved as editors do: a new file renamed over the old one (its temporary
  // name hidden or not), or the old one renamed to a backup first.
  save: {
    weight: 6,
    make: (rng, view) => {
      const file = someFile(rng, view);
      return file && { path: file, how: rng.pick(['hidden temp', 'visible temp', 'backup']), size: sizeFor(rng) };
    },
    play: (world, s) => {
      const abs = world.abs(s.path);
      if (!fs.statSync(abs, { throwIfNoEntry: false })?.isFile()) return 'skipped: gone';
      const data = uniqueContent(s.size);
      if (s.how === 'backup') {
        if (exists(`${abs}~`)) return 'skipped: backup there';
        fs.renameSync(abs, `${abs}~`);
        fs.writeFileSync(abs, data);
      } else {
        const temp = s.how === 'hidden temp' ? path.join(path.dirname(abs), `.${baseOf(s.path)}.swp`)
          : `${abs}.tmp${data.length % 1000}`;
        fs.writeFileSync(temp, data);
        release(world, abs);
        fs.renameSync(temp, abs);
      }
      world.ledger.wrote(s.path, 'local', data);
      return s.how;
    },
  },
  // Renames and moves: one rename(2) each, as mv does.
  rename: {
    weight: 5,
    make: (rng, view) => {
      const from = rng() < 0.7 ? someFile(rng, view) : someSubfolder(rng, view);
      return from && { from, to: fresh(rng, view, parentOf(from), { folder: !view.files.includes(from) }) };
    },
    play: (world, s) => moveItem(world, s.from, s.to),
  },
  move: {
    weight: 5,
    make: (rng, view) => {
      const from = rng() < 0.7 ? someFile(rng, view) : someSubfolder(rng, view);
      const dir = from && someFolder(rng, view);
      return from && dir !== parentOf(from) && { from, to: join(dir, baseOf(from)) };
    },
    play: (world, s) => moveItem(world, s.from, s.to),
  },
  moveAndRename: {
    weight: 5,
    make: (rng, view) => {
      const from = rng() < 0.7 ? someFile(rng, view) : someSubfolder(rng, view);
      const dir = from && someFolder(rng, view);
      return from && { from, to: fresh(rng, view, dir, { folder: !view.files.includes(from) }) };
    },
    play: (world, s) => moveItem(world, s.from, s.to),
  },
  caseRename: {
    weight: 2,
    make: (rng, view) => {
      const from = rng() < 0.7 ? someFile(rng, view) : someSubfolder(rng, view);
      const name = from && otherCase(baseOf(from));
      return name && { from, to: join(parentOf(from), name) };
    },
    play: (world, s) => moveItem(world, s.from, s.to),
  },
  // mkdir archive && mv proj archive/
  mkdirAndMoveInto: {
    weight: 4,
    make: (rng, view) => {
      const from = someSubfolder(rng, view) || someFile(rng, view);
      const dir = from && fresh(rng, view, someFolder(rng, view), { folder: true });
      return from && { dir, from };
    },
    play: (world, s) => {
      if (exists(world.abs(s.dir))) return 'skipped: taken';
      if (!exists(world.abs(s.from))) return 'skipped: gone';
      if (below(s.dir, s.from)) return 'skipped: into itself';
      fs.mkdirSync(world.abs(s.dir), { recursive: true });
      return moveItem(world, s.from, join(s.dir, baseOf(s.from)));
    },
  },
  // rm -rf build && mkdir build && <build again>
  removeAndRemake: {
    weight: 3,
    make: (rng, view) => {
      const dir = someSubfolder(rng, view);
      return dir && { path: dir, files: files(rng, rng.int(1, 6)) };
    },
    play: (world, s) => {
      const abs = world.abs(s.path);
      if (!fs.statSync(abs, { throwIfNoEntry: false })?.isDirectory()) return 'skipped: gone';
      release(world, abs);
      fs.rmSync(abs, { recursive: true, force: true });
      fs.mkdirSync(abs);
      for (const f of s.files) writeNew(world, join(s.path, f.name), uniqueContent(f.size));
      return `${s.files.length} new files`;
    },
  },
  // cp -a of a synced folder: its markers come along.
  copyFolder: {
    weight: 3,
    make: (rng, view) => {
      const from = someSubfolder(rng, view);
      return from && { from, to: fresh(rng, view, someFolder(rng, view), { folder: true }) };
    },
    play: (world, s) => {
      if (!exists(world.abs(s.from))) return 'skipped: gone';
      if (exists(world.abs(s.to))) return 'skipped: taken';
      if (below(s.to, s.from)) return 'skipped: into itself';
      fs.cpSync(world.abs(s.from), world.abs(s.to), { recursive: true, preserveTimestamps: true });
      return 'copied';
    },
  },
  remove: {
    weight: 5,
    make: (rng, view) => {
      const p = rng() < 0.75 ? someFile(rng, view) : someSubfolder(rng, view);
      return p && { path: p };
    },
    play: (world, s) => {
      const abs = world.abs(s.path);
      if (!exists(abs)) return 'skipped: gone';
      release(world, abs);
      fs.rmSync(abs, { recursive: true, force: true });
      return 'removed';
    },
  },
  // A file the cloud never gets (.env, a .git folder): it stays here.
  hiddenFile: {
    weight: 2,
    make: (rng, view) => ({ path: join(someFolder(rng, view), rng.pick(['.env', '.git/config', '.DS_Store'])),
      size: rng.int(10, 2000) }),
    play: (world, s) => {
      const abs = world.abs(s.path);
      if (exists(abs)) return 'skipped: there';
      fs.mkdirSync(path.dirname(abs), { recursive: true });
      const data = uniqueContent(s.size);
      fs.writeFileSync(abs, data);
      world.keepHidden(md5(data), s.path);
      return 'written';
    },
  },
  hardLink: {
    weight: 1,
    make: (rng, view) => {
      const from = someFile(rng, view);
      return from && { from, to: fresh(rng, view, someFolder(rng, view)) };
    },
    play: (world, s) => {
      if (!fs.statSync(world.abs(s.from), { throwIfNoEntry: false })?.isFile()) return 'skipped: gone';
      if (exists(world.abs(s.to))) return 'skipped: taken';
      fs.linkSync(world.abs(s.from), world.abs(s.to));
      return 'linked';
    },
  },
};

function moveItem(world, from, to) {
  const src = world.abs(from);
  const dst = world.abs(to);
  if (!exists(src)) return 'skipped: gone';
  if (below(to, from)) return 'skipped: into itself';
  // A case-only rename finds its own item there on a folding file system.
  if (exists(dst) && from.toLowerCase() !== to.toLowerCase()) return 'skipped: taken';
  if (!fs.statSync(path.dirname(dst), { throwIfNoEntry: false })?.isDirectory()) return 'skipped: no folder';
  fs.renameSync(src, dst);
  return 'moved';
}

module.exports = { OPS, parentOf, baseOf, join, below, fileSize };
