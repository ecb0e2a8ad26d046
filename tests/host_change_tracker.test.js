'use strict';
// The watcher's rules, step by step on a file system of its own: removals and
// creations of one inode pair into a rename, files wait for a settle time,
// hidden folders are never reported, a new folder with content is one item,
// at once when the change times of what is in it say it stood still.
const test = require('node:test');
const assert = require('node:assert');
const { ChangeTracker } = require('../host/change_tracker');

const ROOT = '/sync/Drive';

// A tree of path -> { ino, size, mtimeMs, birthtimeMs, isDir } that the test changes, and
// a tracker watching it. ev(type, rel) is one raw event.
function setup(initial = {}) {
  const files = new Map();
  let nextIno = 100;
  // Items given a change time (ctimeMs) have one; the others have none, as
  // on a file system that keeps none.
  const put = (rel, { ino = nextIno++, size = 0, mtimeMs = 1, birthtimeMs = 0, isDir = false, ctimeMs } = {}) => {
    files.set(`${ROOT}/${rel}`, { dev: 1, ino, size, mtimeMs, birthtimeMs, isDir, ...(ctimeMs === undefined ? {} : { ctimeMs }) });
    return ino;
  };
  for (const [rel, st] of Object.entries(initial)) put(rel, st);
  const stat = (p) => (files.has(p) ? { ...files.get(p) } : null);
  const walk = (dir) => [...files].filter(([p]) => p.startsWith(`${dir}/`)).sort().map(([p, st]) => [p, { ...st }]);
  const emitted = [];
  const tracker = new ChangeTracker({
    root: ROOT, stat, walk, settleMs: 2000, pairMs: 1000, markerName: 'tarvo.marker',
    emit: (kind, ...paths) => emitted.push([kind, ...paths.map((p) => p.slice(ROOT.length + 1))]),
  });
  tracker.seed(walk(ROOT));
  const mv = (from, to) => {
    for (const [p, st] of [...files]) {
      const rel = p.slice(ROOT.length + 1);
      if (rel === from || rel.startsWith(`${from}/`)) {
        files.delete(p);
        files.set(`${ROOT}/${to}${rel.slice(from.length)}`, st);
      }
    }
  };
  const rm = (rel) => {
    for (const p of [...files.keys()]) if (p === `${ROOT}/${rel}` || p.startsWith(`${ROOT}/${rel}/`)) files.delete(p);
  };
  const ev = (type, rel, now) => tracker.onEvent(type, `${ROOT}/${rel}`, now);
  return { files, put, mv, rm, ev, tracker, emitted };
}

// Each [label, play(t), expected] case on a tracker of its own over initial:
// play makes the changes and their events, the clock then runs in steps of
// 500 ms to untilMs; what was told is expected, and nothing may be left.
function runCases(cases, initial, untilMs) {
  for (const [label, play, expected] of cases) {
    const t = setup(initial);
    play(t);
    for (let at = 500; at <= untilMs; at += 500) t.tracker.tick(at);
    assert.deepStrictEqual(t.emitted, expected, label);
    assert.strictEqual(t.tracker.hasPending(), false, label);
  }
}

test('a rename or move is one rename, whichever event comes first', () => {
  for (const order of [['delete', 'create'], ['create', 'delete']]) {
    const t = setup({ 'a.txt': { ino: 5, size: 3 }, Docs: { isDir: true, ino: 6 }, 'Docs/in.txt': { ino: 7 } });
    t.mv('a.txt', 'Docs/b.txt');
    const events = { delete: 'a.txt', create: 'Docs/b.txt' };
    for (const type of order) t.ev(type, events[type], 0);
    t.mv('Docs', 'Papers');
    t.ev('delete', 'Docs', 10);
    t.ev('create', 'Papers', 10);
    for (const at of [500, 1500, 2500, 5000]) t.tracker.tick(at);
    assert.deepStrictEqual(t.emitted, [['rename', 'a.txt', 'Docs/b.txt'], ['rename', 'Docs', 'Papers']], order.join());
    assert.strictEqual(t.tracker.hasPending(), false);

    // What moved with the folder is known under its new path.
    t.put('Papers/in.txt', { ino: 7, size: 9, mtimeMs: 2 });
    t.ev('update', 'Papers/in.txt', 6000);
    t.tracker.tick(8000);
    assert.deepStrictEqual(t.emitted.slice(2), [['newVersion', 'Papers/in.txt']]);
  }
});

test('a new inode under an old name is a removal and a creation, not a rename', () => {
  const t = setup({ 'a.txt': { ino: 5, size: 3 } });
  t.rm('a.txt');
  t.put('b.txt', { ino: 5, size: 40, mtimeMs: 9 });   // inode reused by other content
  t.ev('delete', 'a.txt', 0);
  t.ev('create', 'b.txt', 0);
  for (const at of [1000, 2000]) t.tracker.tick(at);
  assert.deepStrictEqual(t.emitted, [['remove', 'a.txt'], ['create', 'b.txt']]);
});

// rm -rf build; mkdir out: the file system may give the new folder (or file)
// the gone one's inode. Its birth time tells them apart; 0 is a file system
// that keeps none, where the inode alone decides.
test('a reused inode with another birth time is a removal and a creation', () => {
  const cases = [
    ['folder, other birth time', { isDir: true }, 50, 60, [['remove', 'build'], ['create', 'out']]],
    ['folder, same birth time', { isDir: true }, 50, 50, [['rename', 'build', 'out']]],
    ['folder, no birth time', { isDir: true }, 0, 0, [['rename', 'build', 'out']]],
    ['file, other birth time', { size: 3 }, 50, 60, [['remove', 'build'], ['create', 'out']]],
    ['file, same birth time', { size: 3 }, 50, 50, [['rename', 'build', 'out']]],
  ];
  for (const [label, kind, oldBirth, newBirth, want] of cases) {
    const t = setup({ build: { ino: 6, birthtimeMs: oldBirth, ...kind } });
    t.rm('build');
    t.put('out', { ino: 6, birthtimeMs: newBirth, ...kind });
    t.ev('delete', 'build', 0);
    t.ev('create', 'out', 0);
    for (const at of [1000, 2500, 5000]) t.tracker.tick(at);
    assert.deepStrictEqual(t.emitted, want, label);
    assert.strictEqual(t.tracker.hasPending(), false, label);
  }
});

test('a file is reported once, when its size and time stood still for the settle time', () => {
  const t = setup();
  t.put('big.iso', { ino: 9, size: 1000, mtimeMs: 10 });
  t.ev('create', 'big.iso', 0);
  t.tracker.tick(1000);
  t.files.get(`${ROOT}/big.iso`).size = 5000;      // still being copied
  t.files.get(`${ROOT}/big.iso`).mtimeMs = 1100;
  t.tracker.tick(1500);
  t.tracker.tick(3000);
  assert.deepStrictEqual(t.emitted, []);
  t.tracker.tick(3500);
  t.ev('update', 'big.iso', 3600);                  // the last write's late event
  for (const at of [4000, 6000, 9000]) t.tracker.tick(at);
  assert.deepStrictEqual(t.emitted, [['create', 'big.iso']]);
  // New content of a known file is a new version.
  t.files.get(`${ROOT}/big.iso`).mtimeMs = 9500;
  t.ev('update', 'big.iso', 9500);
  t.tracker.tick(12000);
  assert.deepStrictEqual(t.emitted, [['create', 'big.iso'], ['newVersion', 'big.iso']]);
});

test('hidden folders at any depth, hidden files, markers and temporary downloads are never reported', () => {
  const t = setup();
  const made = [['.git', true], ['.git/objects', true], ['.git/objects/ab', false], ['src', true],
    ['src/.cache', true], ['src/.cache/deep/x.bin', false], ['.notes.txt', false], ['src/a.txt.v3.tarvotemp', false],
    ['tarvo.marker', false]];
  for (const [rel, isDir] of made) {
    t.put(rel, { isDir });
    t.ev('create', rel, 0);
  }
  t.tracker.tick(3000);
  t.tracker.tick(6000);
  assert.deepStrictEqual(t.emitted, [['create', 'src']]);
  assert.strictEqual(t.tracker.ignored(`${ROOT}/src/.cache/deep/x.bin`), true);
  assert.strictEqual(t.tracker.ignored(`${ROOT}/src/a.txt`), false);
});

test('a folder created with content is one creation, after its content stood still', () => {
  const t = setup();
  t.put('New', { isDir: true });
  t.ev('create', 'New', 0);
  t.put('New/a.txt', { size: 5 });
  t.put('New/sub', { isDir: true });
  t.ev('create', 'New/a.txt', 100);
  t.ev('create', 'New/sub', 100);
  t.tracker.tick(2200);                             // settled by events, content signature taken
  t.put('New/sub/b.txt', { size: 1 });              // written without an event seen yet
  t.tracker.tick(4300);
  assert.deepStrictEqual(t.emitted, []);
  t.tracker.tick(5400);
  t.tracker.tick(6400);
  assert.deepStrictEqual(t.emitted, [['create', 'New']]);   // the engine records what is in it
  // Its content is known now, the file written without an event too: a
  // change inside is a new version, not a creation.
  t.files.get(`${ROOT}/New/sub/b.txt`).size = 2;
  t.ev('update', 'New/sub/b.txt', 7000);
  t.tracker.tick(9000);
  assert.deepStrictEqual(t.emitted.slice(1), [['newVersion', 'New/sub/b.txt']]);
  assert.strictEqual(t.tracker.hasPending(), false);
});

test('a folder moved in: reported once nothing below it changed for the settle time, by its items\' change times', () => {
  // The folder was moved in at 10000 (its change time; its list of names,
  // its write time, is as old as its content). Times in ms; settle 2000.
  const cases = [
    ['a tree last changed long ago goes at the first tick', { content: 1000 }, [[10100, true]]],
    ['one file changed just before the move waits for it', { content: 1000, late: 9500 }, [[10100, false],
      [11400, false], [11500, true]]],
    ['a write without an event restarts the wait', { content: 1000, late: 9500, rewrite: 11000 }, [[10100, false],
      [11500, false], [12900, false], [13000, true]]],
    ['a whole-second change time counts a second later', { content: 1000, late: 9000 }, [[11000, false],
      [11900, false], [12000, true]]],
    ['a folder made here and filled now waits for its content', { list: 10000, content: 10050 }, [[10100, false],
      [12050, false], [12051, true]]],
  ];
  for (const [label, { content, late, rewrite, list = content }, ticks] of cases) {
    const t = setup();
    t.put('Drop', { isDir: true, mtimeMs: list, ctimeMs: 10000 });
    t.put('Drop/sub', { isDir: true, mtimeMs: content, ctimeMs: content + 0.5 });
    t.put('Drop/sub/a.txt', { size: 3, mtimeMs: content, ctimeMs: content + 0.5 });
    t.put('Drop/b.txt', { size: 3, mtimeMs: late ?? content, ctimeMs: late ?? content + 0.5 });
    t.ev('create', 'Drop', 10000);
    // The watcher's walk of the new folder hands in what it found.
    for (const rel of ['Drop/sub', 'Drop/sub/a.txt', 'Drop/b.txt']) {
      t.tracker.onEvent('change', `${ROOT}/${rel}`, 10000, t.files.get(`${ROOT}/${rel}`));
    }
    for (const [at, reported] of ticks) {
      if (rewrite !== undefined && at > rewrite && !t.files.get(`${ROOT}/Drop/b.txt`).rewritten) {
        Object.assign(t.files.get(`${ROOT}/Drop/b.txt`), { size: 9, mtimeMs: rewrite - 0.5, ctimeMs: rewrite - 0.5, rewritten: true });
      }
      t.tracker.tick(at);
      assert.deepStrictEqual(t.emitted, reported ? [['create', 'Drop']] : [], `${label}, at ${at}`);
    }
    assert.strictEqual(t.tracker.hasPending(), false, label);
  }
});

test('a removed folder is one removal, its content with it', () => {
  const t = setup({ Old: { isDir: true }, 'Old/a.txt': {}, 'Old/sub': { isDir: true }, 'Old/sub/b.txt': {}, 'keep.txt': {} });
  t.rm('Old');
  for (const rel of ['Old/sub/b.txt', 'Old/a.txt', 'Old/sub', 'Old']) t.ev('delete', rel, 0);
  t.tracker.tick(500);
  assert.deepStrictEqual(t.emitted, []);            // a creation of the same inode may still come
  t.tracker.tick(1000);
  t.tracker.tick(1100);
  assert.deepStrictEqual(t.emitted, [['remove', 'Old']]);
  assert.strictEqual(t.tracker.hasPending(), false);
});

test('a known item moved into a folder not yet reported: the folder first, then the move', () => {
  const t = setup({ 'a.txt': { ino: 5, size: 3 } });
  t.put('New', { isDir: true });
  t.ev('create', 'New', 0);
  t.put('New/c.txt', { size: 1 });
  t.ev('create', 'New/c.txt', 100);
  t.mv('a.txt', 'New/a.txt');
  t.ev('delete', 'a.txt', 200);
  t.ev('create', 'New/a.txt', 200);
  for (const at of [1500, 3000, 6000]) t.tracker.tick(at);
  assert.deepStrictEqual(t.emitted, [['create', 'New'], ['rename', 'a.txt', 'New/a.txt']]);
  assert.strictEqual(t.tracker.hasPending(), false);
});

test('a folder removed and made again: what of it is gone is removed, then the new folder is new', () => {
  // The new folder gets the old inode (as file systems often do) and the
  // watcher says so, or it gets another inode; its removal event comes first
  // or last.
  for (const [how, ino] of [['inode reused', 6], ['new inode', 60]]) {
    for (const removalFirst of [true, false]) {
      const t = setup({ build: { isDir: true, ino: 6 }, 'build/a.o': { ino: 7 }, 'build/sub': { isDir: true, ino: 8 },
        'build/sub/c.o': { ino: 9 }, 'build/b.o': { ino: 10 } });
      t.rm('build');
      t.put('build', { isDir: true, ino });
      t.put('build/a.o', { ino: 70, size: 4 });
      t.put('build/new.o', { ino: 71 });
      const events = [() => t.ev('delete', 'build/a.o', 0), () => t.ev('delete', 'build/sub', 0)];
      const remade = () => (ino === 6 ? t.tracker.remade(`${ROOT}/build`, 0) : t.ev('create', 'build', 0));
      if (removalFirst) events.unshift(remade);
      else events.push(remade);
      for (const e of events) e();
      t.ev('create', 'build/a.o', 0);
      t.ev('create', 'build/new.o', 0);
      for (const at of [1000, 2000, 3000, 4000, 5000, 6000]) t.tracker.tick(at);
      const label = `${how}, ${removalFirst ? 'removal first' : 'removal last'}`;
      const removed = t.emitted.filter(([kind]) => kind === 'remove').map(([, p]) => p).sort();
      assert.deepStrictEqual(removed, ['build/b.o', 'build/sub'], label);
      assert.deepStrictEqual(t.emitted.slice(-1), [['create', 'build']], label);
      assert.strictEqual(t.tracker.hasPending(), false, label);
    }
  }
});

test('a folder moved aside and a new one made under its name: a move, then a new folder', () => {
  for (const order of [['build', 'build.old'], ['build.old', 'build']]) {
    const t = setup({ build: { isDir: true, ino: 6 }, 'build/a.o': { ino: 7 } });
    t.mv('build', 'build.old');
    t.put('build', { isDir: true, ino: 20 });
    t.put('build/fresh.o', { ino: 21 });
    for (const rel of order) t.ev('create', rel, 0);
    t.ev('create', 'build/fresh.o', 0);
    for (const at of [1000, 2000, 3000, 4000, 5000]) t.tracker.tick(at);
    assert.deepStrictEqual(t.emitted, [['rename', 'build', 'build.old'], ['create', 'build']], order.join());
  }
});

test('files known by name only until their numbers are read: a change is new content, a move pairs once read', () => {
  const ways = {
    'one by one': (t, names) => { for (const n of names) t.tracker.knowName(`${ROOT}/${n}`); },
    'a folder at once': (t, names) => t.tracker.knowNames(ROOT, names),
  };
  for (const [how, know] of Object.entries(ways)) {
    const t = setup({ Docs: { isDir: true, ino: 6 } });
    for (const [rel, ino] of [['a.txt', 7], ['b.txt', 8], ['c.txt', 9]]) t.put(rel, { ino, size: 1, mtimeMs: 5 });
    know(t, ['a.txt', 'b.txt', 'c.txt', '.hidden', 'd.tarvotemp']);
    assert.deepStrictEqual(t.tracker.unread(0, 10).paths.sort(), ['a.txt', 'b.txt', 'c.txt'].map((r) => `${ROOT}/${r}`), how);
    changesOfUnreadFiles(t, how);
  }
});

function changesOfUnreadFiles(t, how) {
  // Read: b.txt with numbers from before the walk; c.txt written since.
  t.tracker.read(`${ROOT}/b.txt`, t.files.get(`${ROOT}/b.txt`), 10);
  t.tracker.read(`${ROOT}/c.txt`, t.files.get(`${ROOT}/c.txt`), 5);
  t.ev('update', 'a.txt', 0);                      // not read: taken as new content
  t.mv('b.txt', 'Docs/b.txt');                     // read: a move
  t.ev('delete', 'b.txt', 0);
  t.ev('create', 'Docs/b.txt', 0);
  t.ev('update', 'c.txt', 0);                      // written since the walk: new content
  for (const at of [1000, 2000, 3000]) t.tracker.tick(at);
  assert.deepStrictEqual(t.emitted.sort(), [['newVersion', 'a.txt'], ['newVersion', 'c.txt'],
    ['rename', 'b.txt', 'Docs/b.txt']], how);
}

test('a folder that moves before its changes were reported takes them along, events seen before or after the move', () => {
  const changes = [
    ['a new nested tree', (t) => {
      t.put('F/D', { isDir: true });
      t.put('F/D/E', { isDir: true });
      t.put('F/D/E/x.bin', { size: 7 });
      return [['create', 'F/D'], ['create', 'F/D/E'], ['create', 'F/D/E/x.bin']];
    }, [['create', 'G/D']]],   // one item: the engine records what is in it
    ['a known file edited', (t) => {
      Object.assign(t.files.get(`${ROOT}/F/known.txt`), { size: 9, mtimeMs: 5 });
      return [['update', 'F/known.txt']];
    }, [['newVersion', 'G/known.txt']]],
    ['a known file removed', (t) => {
      t.rm('F/known.txt');
      return [['delete', 'F/known.txt']];
    }, [['remove', 'G/known.txt']]],
  ];
  const moves = [['renamed', 'G'], ['moved', 'H/G']];
  const cases = [];
  for (const [what, change, expected] of changes) {
    for (const [how, to] of moves) {
      for (const seen of ['before', 'after']) {
        cases.push([`${what}, its folder ${how}, events seen ${seen} the move`, (t) => {
          const events = change(t);
          if (seen === 'before') for (const [type, rel] of events) t.ev(type, rel, 0);
          t.mv('F', to);
          // Late events name the old path, where nothing stands any more.
          if (seen === 'after') for (const [type, rel] of events) t.ev(type, rel, 0);
          t.ev('delete', 'F', 50);
          t.ev('create', to, 50);
        }, [['rename', 'F', to], ...expected.map(([kind, rel]) => [kind, to + rel.slice(1)])]]);
      }
    }
  }
  runCases(cases, { F: { isDir: true }, 'F/known.txt': { size: 3 }, H: { isDir: true } }, 8000);
});

test('a new file that goes or moves on before it settled is still told, for the engine may have made it', () => {
  // Z.bin appears at 0 (a download lands, or a user makes it); what happens
  // to it then, within the settle time. Times in ms; settle 2000, pair 1000.
  const cases = [
    ['removed', (t) => {
      t.rm('Z.bin');
      t.ev('delete', 'Z.bin', 500);
    }, [['remove', 'Z.bin']]],
    ['renamed, the old name\'s event first', (t) => {
      t.mv('Z.bin', 'Y.txt');
      t.ev('delete', 'Z.bin', 800);
      t.ev('create', 'Y.txt', 800);
    }, [['rename', 'Z.bin', 'Y.txt']]],
    ['renamed, the new name\'s event first', (t) => {
      t.mv('Z.bin', 'Y.txt');
      t.ev('create', 'Y.txt', 800);
      t.ev('delete', 'Z.bin', 800);
    }, [['rename', 'Z.bin', 'Y.txt']]],
    ['renamed twice, then edited', (t) => {
      t.mv('Z.bin', 'Y.txt');
      t.ev('delete', 'Z.bin', 300);
      t.ev('create', 'Y.txt', 300);
      t.mv('Y.txt', 'Docs/W.txt');
      t.ev('create', 'Docs/W.txt', 600);
      t.ev('delete', 'Y.txt', 600);
      Object.assign(t.files.get(`${ROOT}/Docs/W.txt`), { size: 9, mtimeMs: 7 });
      t.ev('update', 'Docs/W.txt', 900);
    }, [['rename', 'Z.bin', 'Docs/W.txt'], ['newVersion', 'Docs/W.txt']]],
    ['renamed, then removed', (t) => {
      t.mv('Z.bin', 'Y.txt');
      t.ev('delete', 'Z.bin', 300);
      t.ev('create', 'Y.txt', 300);
      t.rm('Y.txt');
      t.ev('delete', 'Y.txt', 600);
    }, [['remove', 'Z.bin']]],
    ['replaced by a new file of its name (a new version landing)', (t) => {
      t.rm('Z.bin');
      t.ev('delete', 'Z.bin', 500);
      t.put('Z.bin', { ino: 60, size: 8 });
      t.ev('create', 'Z.bin', 500);
    }, [['create', 'Z.bin']]],
    ['gone with its known folder', (t) => {
      t.mv('Z.bin', 'Docs/Z.bin');
      t.ev('delete', 'Z.bin', 200);
      t.ev('create', 'Docs/Z.bin', 200);
      t.rm('Docs');
      for (const rel of ['Docs/Z.bin', 'Docs/in.txt', 'Docs']) t.ev('delete', rel, 400);
    }, [['remove', 'Z.bin'], ['remove', 'Docs']]],
    ['saved over a known file (a temporary file renamed over it)', (t) => {
      t.mv('Z.bin', 'doc.txt');
      t.ev('delete', 'Z.bin', 300);
      t.ev('create', 'doc.txt', 300);
    }, [['remove', 'Z.bin'], ['newVersion', 'doc.txt']]],
    ['its folder renamed, then it renamed in there', (t) => {
      t.mv('Z.bin', 'Docs/Z.bin');
      t.ev('delete', 'Z.bin', 100);
      t.ev('create', 'Docs/Z.bin', 100);
      t.mv('Docs', 'Papers');
      t.ev('delete', 'Docs', 200);
      t.ev('create', 'Papers', 200);
      t.mv('Papers/Z.bin', 'Papers/Y.bin');
      t.ev('delete', 'Papers/Z.bin', 300);
      t.ev('create', 'Papers/Y.bin', 300);
    }, [['rename', 'Docs', 'Papers'], ['rename', 'Z.bin', 'Papers/Y.bin']]],
  ];
  const afterZ = cases.map(([label, then, expected]) => [label, (t) => {
    t.put('Z.bin', { ino: 50, size: 5, mtimeMs: 3 });
    t.ev('create', 'Z.bin', 0);
    then(t);
  }, expected]);
  runCases(afterZ, { Docs: { isDir: true, ino: 6 }, 'Docs/in.txt': { ino: 7 }, 'doc.txt': { ino: 8, size: 2 } }, 6000);
  // Gone before its event was read: told as gone, unless a rename took it.
  const t = setup({ 'a.txt': { ino: 5, size: 3 } });
  t.ev('create', 'Z.bin', 0);
  t.mv('a.txt', 'b.txt');
  t.ev('create', 'b.txt', 0);
  t.ev('delete', 'a.txt', 0);
  for (const at of [500, 1000, 1500]) t.tracker.tick(at);
  assert.deepStrictEqual(t.emitted, [['rename', 'a.txt', 'b.txt'], ['remove', 'Z.bin']]);
});
