'use strict';
// The file watcher of one sync folder: one inotify watch per folder (Node's
// non-recursive fs.watch), kept by the watcher itself as folders appear, move
// and go. A watch follows its folder's inode, so after a folder moved, events
// from its watch are read against the folder's new path, which this watcher
// tracks. Raw events go to a ChangeTracker, which decides what to report.
const fs = require('fs');
const path = require('path');
const { ChangeTracker } = require('./change_tracker');

function statOf(p) {
  try {
    const s = fs.lstatSync(p);
    if (s.isSymbolicLink()) return null;
    return { dev: s.dev, ino: s.ino, size: s.size, mtimeMs: s.mtimeMs, isDir: s.isDirectory() };
  } catch {
    return null;
  }
}

// Calls visit(path, stat) for everything below dir, folders before their
// content, skipping hidden names (never reported, never watched). Nothing is
// kept, so a large tree costs no more memory than its deepest path.
function walkEach(dir, visit) {
  let names;
  try {
    names = fs.readdirSync(dir, { withFileTypes: true });
  } catch {
    return;
  }
  for (const d of names) {
    if (d.name.startsWith('.') || d.isSymbolicLink()) continue;
    const p = path.join(dir, d.name);
    const st = statOf(p);
    if (!st) continue;
    visit(p, st);
    if (st.isDir) walkEach(p, visit);
  }
}

function walk(dir) {
  const out = [];
  walkEach(dir, (p, st) => out.push([p, st]));
  return out;
}

const TICK_MS = 250;

class FolderWatcher {
  // calls: { create(p), newVersion(p), rename(from, to), remove(p) }
  constructor(root, calls, { settleMs = 2000, pairMs = 1000, markerName, log = () => {} } = {}) {
    this.root = path.resolve(root);
    this._log = log;
    this._watches = new Map();   // current folder path -> { watcher, dir: { path } }
    this._timer = null;
    this.tracker = new ChangeTracker({
      root: this.root, stat: statOf, walk: (d) => walk(d), settleMs, pairMs, markerName,
      emit: (kind, a, b) => this._report(kind, a, b, calls),
    });
  }

  start() {
    this._watch(this.root);
    walkEach(this.root, (p, st) => {
      this.tracker.know(p, st);
      if (st.isDir) this._watch(p);
    });
    return this;
  }

  stop() {
    clearTimeout(this._timer);
    this._timer = null;
    for (const w of this._watches.values()) w.watcher.close();
    this._watches.clear();
  }

  _report(kind, a, b, calls) {
    this._log(`watcher: ${kind} ${a}${b ? ` -> ${b}` : ''}`);
    if (kind === 'rename') this._moveWatches(a, b);
    else if (kind === 'remove') this._unwatchTree(a);
    if (kind === 'rename') calls.rename(a, b);
    else calls[kind](a);
  }

  _watch(dirPath) {
    if (this._watches.has(dirPath) || (this.tracker.ignored(dirPath) && dirPath !== this.root)) return;
    const dir = { path: dirPath };
    let watcher;
    try {
      watcher = fs.watch(dirPath, { persistent: true }, (event, name) => this._onRaw(dir, name));
    } catch (err) {
      this._log(`watcher: cannot watch ${dirPath}: ${err.message}`);
      return;
    }
    watcher.on('error', () => this._unwatchTree(dir.path));
    this._watches.set(dirPath, { watcher, dir });
  }

  _moveWatches(from, to) {
    const below = from + path.sep;
    for (const [p, w] of [...this._watches]) {
      if (p !== from && !p.startsWith(below)) continue;
      this._watches.delete(p);
      w.dir.path = to + p.slice(from.length);
      this._watches.set(w.dir.path, w);
    }
  }

  _unwatchTree(p) {
    const below = p + path.sep;
    for (const [k, w] of [...this._watches]) {
      if (k === p || k.startsWith(below)) {
        w.watcher.close();
        this._watches.delete(k);
      }
    }
  }

  _onRaw(dir, name) {
    if (!name) return;
    const p = path.join(dir.path, name.toString());
    const now = Date.now();
    this.tracker.onEvent('change', p, now);
    // A new folder (not one that moved, whose watches moved with it) is
    // watched at once, with what was already copied into it.
    const st = statOf(p);
    if (st && st.isDir && !this._watches.has(p) && !this.tracker.ignored(p)) {
      this._watch(p);
      for (const [q, s] of walk(p)) {
        if (s.isDir) this._watch(q);
        this.tracker.onEvent('change', q, now);
      }
    }
    this._schedule();
  }

  _schedule() {
    if (this._timer || !this.tracker.hasPending()) return;
    this._timer = setTimeout(() => {
      this._timer = null;
      this.tracker.tick(Date.now());
      this._schedule();
    }, TICK_MS);
  }
}

module.exports = { FolderWatcher, walk, statOf };
