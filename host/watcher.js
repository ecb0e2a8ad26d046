'use strict';
// The file watcher of one sync folder: one inotify watch per folder (Node's
// non-recursive fs.watch), kept by the watcher itself as folders appear, move
// and go. A watch follows its folder's inode, so after a folder moved, events
// from its watch are read against the folder's new path, which this watcher
// tracks. A folder removed and made again under its name gets a watch of its
// own: its old watch is dead, and the file system often gives the new folder
// the old one's inode, so the removal is told by the old watch's last event
// (the watched folder itself gone). Raw events go to a ChangeTracker, which
// decides what to report.
const fs = require('fs');
const path = require('path');
const { ChangeTracker } = require('./change_tracker');

function statOf(p) {
  try {
    const s = fs.lstatSync(p);
    if (s.isSymbolicLink()) return null;
    return { dev: s.dev, ino: s.ino, size: s.size, mtimeMs: s.mtimeMs, ctimeMs: s.ctimeMs,
      birthtimeMs: s.birthtimeMs || 0, isDir: s.isDirectory() };
  } catch {
    return null;
  }
}

// Calls visit(path, stat) for everything below dir, folders before their
// content, skipping hidden names (never reported, never watched). Nothing is
// kept, so a large tree costs no more memory than its deepest path. With
// `files(dir, names)`, a folder's files are not visited but handed over by
// name, at once, before its subfolders (not read: a stat call per file is
// most of the cost of a large tree).
function walkEach(dir, visit, files = null) {
  let names;
  try {
    names = fs.readdirSync(dir, { withFileTypes: true });
  } catch {
    return;
  }
  const fileNames = [];
  const others = [];
  for (const d of names) {
    if (d.name.startsWith('.') || d.isSymbolicLink()) continue;
    if (files && d.isFile()) fileNames.push(d.name);
    else others.push(d.name);
  }
  if (fileNames.length) files(dir, fileNames);
  for (const name of others) {
    const p = dir + path.sep + name;
    const st = statOf(p);
    if (!st) continue;
    visit(p, st);
    if (st.isDir) walkEach(p, visit, files);
  }
}

function noFiles() {}

function walk(dir) {
  const out = [];
  walkEach(dir, (p, st) => out.push([p, st]));
  return out;
}

const TICK_MS = 100;
const READ_BATCH = 2000;   // files whose numbers are read in one turn of the event loop

class FolderWatcher {
  // calls: { create(p), newVersion(p), rename(from, to), remove(p) };
  // onChanges({ held, reported }): how many changes the watcher holds back
  // now and how many it reported since the last call; at once when changes
  // begin, then at most once a tick.
  constructor(root, calls, { settleMs = 2000, pairMs = 1000, markerName, log = () => {},
    onChanges = () => {} } = {}) {
    this.root = path.resolve(root);
    this._log = log;
    this._onChanges = onChanges;
    this._told = { held: 0, reported: 0 };   // what onChanges last heard, and reports since
    // current folder path -> { watcher, ino, selfName, startPath, left, closed, dir: { path } }
    this._watches = new Map();
    this._timer = null;
    this.tracker = new ChangeTracker({
      root: this.root, stat: statOf, walk: (d) => walk(d), settleMs, pairMs, markerName,
      emit: (kind, a, b) => this._report(kind, a, b, calls),
    });
  }

  // Watches every folder at once; the files' numbers (inode, size, time),
  // which only pair a file's removal and creation into a move, are read
  // after, a batch a turn, so the watch is up sooner. `ready` resolves when
  // they are all read.
  start() {
    // File times are coarser than the clock: a margin before the walk.
    this._walkStart = Date.now() - 1000;
    this._watch(this.root);
    walkEach(this.root, (p, st) => {
      this.tracker.know(p, st);
      if (st.isDir) this._watch(p, st.ino);
    }, (dir, names) => this.tracker.knowNames(dir, names));
    this.ready = new Promise((resolve) => this._readNumbers(0, resolve));
    return this;
  }

  _readNumbers(from, done) {
    this._reading = setImmediate(() => {
      this._reading = null;
      const { paths, next } = this.tracker.unread(from, READ_BATCH);
      for (const p of paths) this.tracker.read(p, statOf(p), this._walkStart);
      if (next < 0 || this._stopped) done();
      else this._readNumbers(next, done);
    });
  }

  stop() {
    this._stopped = true;
    clearImmediate(this._reading);
    clearTimeout(this._timer);
    this._timer = null;
    for (const w of this._watches.values()) this._close(w);
    this._watches.clear();
  }

  _report(kind, a, b, calls) {
    this._log(`watcher: ${kind} ${a}${b ? ` -> ${b}` : ''}`);
    this._told.reported++;
    if (kind === 'rename') {
      this._moveWatches(a, b);
      this._watchFoldersBelow(b);
      calls.rename(a, b);
      return;
    }
    if (kind === 'remove') this._unwatchTree(a);
    calls[kind](a);
  }

  _watch(dirPath, ino = statOf(dirPath)?.ino) {
    if (this._watches.has(dirPath) || (this.tracker.ignored(dirPath) && dirPath !== this.root)) return;
    // Events without a name of their own (the folder itself removed or
    // moved) come with the name the folder had when its watch began.
    const w = { watcher: null, ino, selfName: path.basename(dirPath), startPath: dirPath, left: false, closed: false,
      dir: { path: dirPath } };
    try {
      w.watcher = fs.watch(dirPath, { persistent: true }, (event, name) => this._onRaw(w, event, name));
    } catch (err) {
      this._log(`watcher: cannot watch ${dirPath}: ${err.message}`);
      return;
    }
    w.watcher.on('error', () => {
      this._close(w);
      if (this._watches.get(w.dir.path) === w) this._watches.delete(w.dir.path);
    });
    this._watches.set(dirPath, w);
  }

  _close(w) {
    w.closed = true;
    w.watcher.close();
  }

  _moveWatches(from, to) {
    const below = from + path.sep;
    for (const [p, w] of [...this._watches]) {
      if (p !== from && !p.startsWith(below)) continue;
      this._watches.delete(p);
      w.left = false;
      w.dir.path = to + p.slice(from.length);
      this._watches.set(w.dir.path, w);
    }
  }

  // Folders made in a folder that moved, whose events came under the old
  // path after the move, have no watch yet: their content would go unseen.
  _watchFoldersBelow(p) {
    if (!statOf(p)?.isDir) return;
    walkEach(p, (q, st) => {
      if (st.isDir) this._watch(q, st.ino);
    }, noFiles);
  }

  // Ends the watches at and below p; unless `all`, not those of folders
  // made there since.
  _unwatchTree(p, all = false) {
    const below = p + path.sep;
    for (const [k, w] of [...this._watches]) {
      if ((k === p || k.startsWith(below)) && (all || statOf(k)?.ino !== w.ino)) {
        this._close(w);
        this._watches.delete(k);
      }
    }
  }

  // The watched folder itself was removed, or moved (a moved watch's events
  // are the move's). A folder with the watch's inode at its path now is a new
  // one made there; with none, the watch is marked, and a folder made at its
  // path later is new whatever its inode.
  _watchedFolderLeft(w, now) {
    const p = w.dir.path;
    if (p !== w.startPath || this._watches.get(p) !== w) return;
    const st = statOf(p);
    if (!st) {
      w.left = true;
    } else if (st.isDir && st.ino === w.ino) {
      this._unwatchTree(p, true);
      this._watchNew(p, st, now);
      this.tracker.remade(p, now);
    }
  }

  // Watches a folder that just appeared, and what was already copied into it.
  _watchNew(p, st, now) {
    this._watch(p, st.ino);
    for (const [q, s] of walk(p)) {
      if (s.isDir) this._watch(q, s.ino);
      this.tracker.onEvent('change', q, now, s);
    }
  }

  _onRaw(w, event, name) {
    if (!name || w.closed) return;
    const p = path.join(w.dir.path, name.toString());
    const now = Date.now();
    if (event === 'rename' && name.toString() === w.selfName && !statOf(p)) this._watchedFolderLeft(w, now);
    if (w.closed) {
      this._schedule();
      return;
    }
    this.tracker.onEvent('change', p, now);
    // A new folder (not one that moved, whose watches moved with it) is
    // watched at once, with what was already copied into it; so is one made
    // again where a watched folder was.
    const st = statOf(p);
    const watched = this._watches.get(p);
    if (st && st.isDir && (watched?.ino !== st.ino || watched.left) && !this.tracker.ignored(p)) {
      if (watched) this._unwatchTree(p, watched.left);
      this._watchNew(p, st, now);
      if (watched?.left) this.tracker.remade(p, now);
    }
    this._schedule();
  }

  _schedule() {
    if (this._told.held === 0) this._tellChanges();
    if (this._timer || !this.tracker.hasPending()) return;
    this._timer = setTimeout(() => {
      this._timer = null;
      this.tracker.tick(Date.now());
      this._tellChanges();
      this._schedule();
    }, TICK_MS);
  }

  _tellChanges() {
    const held = this.tracker.pendingCount();
    const { reported } = this._told;
    if (held === this._told.held && reported === 0) return;
    this._told = { held, reported: 0 };
    this._onChanges({ held, reported });
  }
}

module.exports = { FolderWatcher, walk, statOf };
