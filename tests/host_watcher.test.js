'use strict';
// The watcher on a real file system, against a model of the engine that
// takes reports the way the engine does (a new folder is recorded with its
// content, a removal of a path that is there again, or a creation of a known
// folder, changes nothing). After each trial
// the model must hold exactly the tree on disk: nothing the user made is
// missed, nothing removed stays.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { FolderWatcher } = require('../host/watcher');
const { tempDir } = require('./helpers');

function treeOf(root) {
  const out = [];
  const visit = (dir) => {
    for (const d of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, d.name);
      out.push(path.relative(root, p));
      if (d.isDirectory()) visit(p);
    }
  };
  visit(root);
  return out.sort();
}

// The engine's record of the tree, as the reports build it.
function modelEngine(root) {
  const known = new Set(treeOf(root));
  const rel = (p) => path.relative(root, p);
  const under = (r) => [...known].filter((k) => k === r || k.startsWith(`${r}/`));
  return {
    known,
    calls: {
      // A new folder is recorded with what is in it, as the engine walks it.
      create: (p) => {
        if (!fs.existsSync(p)) return;
        known.add(rel(p));
        if (fs.statSync(p).isDirectory()) for (const k of treeOf(p)) known.add(path.join(rel(p), k));
      },
      newVersion: () => {},
      rename: (from, to) => {
        for (const k of under(rel(from))) {
          known.delete(k);
          known.add(rel(to) + k.slice(rel(from).length));
        }
      },
      remove: (p) => {
        if (!fs.existsSync(p)) for (const k of under(rel(p))) known.delete(k);
      },
    },
  };
}

function write(root, rel, content = rel) {
  fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
  fs.writeFileSync(path.join(root, rel), content);
}

// Each trial starts from build/{a.o, b.o, sub/c.o} and keep.txt.
const TRIALS = [
  ['a folder removed and made again with other content', (root) => {
    fs.rmSync(path.join(root, 'build'), { recursive: true });
    fs.mkdirSync(path.join(root, 'build'));
    write(root, 'build/a.o', 'rebuilt');
    write(root, 'build/new/d.o');
  }],
  ['a folder removed, seen gone, then made again (its inode often reused)', async (root) => {
    fs.rmSync(path.join(root, 'build'), { recursive: true });
    // The watcher takes the removal's events before the folder is back.
    await new Promise((resolve) => setTimeout(resolve, 30));
    fs.mkdirSync(path.join(root, 'build'));
    write(root, 'build/b.o', 'rebuilt');
    write(root, 'build/e.o');
  }],
  ['a folder removed and made again twice (a second rebuild)', async (root, settled) => {
    fs.rmSync(path.join(root, 'build'), { recursive: true });
    fs.mkdirSync(path.join(root, 'build'));
    write(root, 'build/x.o');
    await settled();
    fs.rmSync(path.join(root, 'build'), { recursive: true });
    fs.mkdirSync(path.join(root, 'build'));
    write(root, 'build/y.o');
  }],
  ['a branch switch: the folder goes, comes back, then files go from it', async (root, settled) => {
    fs.rmSync(path.join(root, 'build'), { recursive: true });
    await settled();
    fs.mkdirSync(path.join(root, 'build'));
    write(root, 'build/a.o');
    write(root, 'build/b.o');
    await settled();
    fs.rmSync(path.join(root, 'build/a.o'));
  }],
  ['a folder moved aside and a new one made under its name', (root) => {
    fs.renameSync(path.join(root, 'build'), path.join(root, 'build.old'));
    fs.mkdirSync(path.join(root, 'build'));
    write(root, 'build/fresh.o');
  }],
  ['a tree made in a folder that moves at once (its events read after the move), then written into', async (root, settled) => {
    write(root, 'build/made/deeper/x.o');
    fs.renameSync(path.join(root, 'build'), path.join(root, 'out'));
    await settled();
    write(root, 'out/made/deeper/later.o');
  }],
  ['a file replaced by a folder of its name', (root) => {
    fs.rmSync(path.join(root, 'keep.txt'));
    write(root, 'keep.txt/inside.txt');
  }],
  ['a file the engine puts in place, removed by the user before it settled', (root, settled, engine) => {
    engineWrites(root, engine, 'build/down.bin');
    fs.rmSync(path.join(root, 'build/down.bin'));
  }],
  ['a file the engine puts in place, renamed and moved by the user before it settled', (root, settled, engine) => {
    engineWrites(root, engine, 'down.bin');
    fs.renameSync(path.join(root, 'down.bin'), path.join(root, 'build/sub/renamed.txt'));
  }],
];

// A download landing: written under a temporary name, renamed into place,
// recorded by the engine at once.
function engineWrites(root, engine, rel) {
  write(root, `${rel}.tarvotemp`);
  fs.renameSync(path.join(root, `${rel}.tarvotemp`), path.join(root, rel));
  engine.known.add(rel);
}

test('after folders are removed and made again, the reports leave the engine with the tree on disk', async () => {
  for (const [name, change] of TRIALS) {
    const root = tempDir('tarvo-watch-');
    for (const rel of ['build/a.o', 'build/b.o', 'build/sub/c.o', 'keep.txt']) write(root, rel);
    const engine = modelEngine(root);
    const watcher = new FolderWatcher(root, engine.calls, { settleMs: 200, pairMs: 100 }).start();
    // Until the model matches the disk, or the watcher has held nothing back
    // for a while (blind to what is left).
    const settled = async () => {
      for (let idle = 0, rounds = 0; idle < 40 && rounds < 1200; rounds++) {
        await new Promise((resolve) => setTimeout(resolve, 50));
        if (watcher.tracker.hasPending()) idle = 0;
        else if ([...engine.known].sort().join() === treeOf(root).join()) return;
        else idle++;
      }
    };
    try {
      await change(root, settled, engine);
      await settled();
      // A file written later into the re-made folder is seen too.
      write(root, 'build/later.o');
      await settled();
    } finally {
      watcher.stop();
    }
    assert.deepStrictEqual([...engine.known].sort(), treeOf(root), name);
  }
});
