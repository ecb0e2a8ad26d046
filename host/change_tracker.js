'use strict';
// Turns raw file-system events of one sync folder into the engine's four item
// calls, as a user would describe what happened:
// - a removal followed (or preceded) by a creation of the same inode, with the
//   same kind, size and last-write time, is one rename or move;
// - a file is reported once its size and last-write time have not changed for
//   the settle time, so a file being copied is never reported half-written;
// - a folder that appears with content is one creation of the folder, once
//   nothing below it has changed for the settle time (or at once when a known
//   item moves into it, which is then a move);
// - items inside hidden folders (any name beginning with "."), hidden files,
//   the engine's marker files and its temporary download files are not
//   reported.
// The tracker owns no timers and no file-system access: the caller hands in
// `stat`, `walk` and the current time, so the rules can be tried step by step.
const path = require('path');
const { KnownItems } = require('./known_items');

const TEMP_SUFFIX = '.tarvotemp';

function sameContent(a, b) {
  return a.ino === b.ino && a.dev === b.dev && a.isDir === b.isDir &&
    (a.isDir || (a.size === b.size && a.mtimeMs === b.mtimeMs));
}

class ChangeTracker {
  // stat(p) -> { dev, ino, size, mtimeMs, isDir } or null when p is gone;
  // walk(dir) -> [[path, stat], ...] for everything below dir;
  // emit(kind, ...paths) with kind one of create, newVersion, rename, remove.
  constructor({ root, stat, walk, emit, settleMs = 2000, pairMs = 1000, markerName = '.tarvo' }) {
    this.root = path.resolve(root);
    this.markerName = markerName;
    this._stat = stat;
    this._walk = walk;
    this._emit = emit;
    this.settleMs = settleMs;
    this.pairMs = pairMs;
    this._known = new KnownItems(this.root);   // as last reported (or found at start)
    this._pendingFiles = new Map();   // path -> { stat, stableSince }
    this._pendingDirs = new Map();    // path -> { lastActivity }
    this._pendingRemovals = new Map(); // path -> time of the removal event
  }

  // Whether the path is one the engine never hears about.
  ignored(p) {
    const rel = path.relative(this.root, p);
    if (rel === '' || rel.startsWith('..') || path.isAbsolute(rel)) return true;
    if (rel.split(path.sep).some((part) => part.startsWith('.'))) return true;
    return p.endsWith(TEMP_SUFFIX) || path.basename(p) === this.markerName;
  }

  // What is on disk at the start: known, not reported.
  know(p, st) {
    if (!this.ignored(p)) this._remember(p, st);
  }

  seed(entries) {
    for (const [p, st] of entries) this.know(p, st);
  }

  hasPending() {
    return this._pendingFiles.size + this._pendingDirs.size + this._pendingRemovals.size > 0;
  }

  _remember(p, st) {
    this._known.set(p, st);
  }

  _forgetTree(p) {
    const below = p + path.sep;
    for (const [k] of this._known.tree(p)) this._known.delete(k);
    for (const map of [this._pendingFiles, this._pendingDirs, this._pendingRemovals]) {
      for (const k of map.keys()) if (k === p || k.startsWith(below)) map.delete(k);
    }
  }

  _moveTree(from, to) {
    const below = from + path.sep;
    const moved = this._known.tree(from);
    for (const [k] of moved) this._known.delete(k);
    for (const [k, st] of moved) this._remember(to + k.slice(from.length), st);
    for (const k of this._pendingRemovals.keys()) if (k === from || k.startsWith(below)) this._pendingRemovals.delete(k);
  }

  // The nearest folder above p that appeared recently and is not reported yet.
  _pendingDirAbove(p) {
    for (let dir = path.dirname(p); dir.length > this.root.length; dir = path.dirname(dir)) {
      if (this._pendingDirs.has(dir)) return dir;
    }
    return null;
  }

  // One raw event: type is create, update or delete.
  onEvent(type, p, now) {
    if (this.ignored(p)) return;
    const dir = this._pendingDirAbove(p);
    if (dir) {
      const st = this._stat(p);
      if (st && !this._known.has(p) && this._movedFrom(p, st)) {
        // A known item moved into the new folder: the folder exists first,
        // with what else is in it, then the item moves.
        this._reportDir(dir, this._walk(dir).filter(([q]) => q !== p && !q.startsWith(p + path.sep)));
        this._pairRename(p, st);
        return;
      }
      // Content arriving in a new folder: the folder is reported as a whole.
      this._pendingDirs.get(dir).lastActivity = now;
      return;
    }
    const st = this._stat(p);
    if (!st) {
      if (this._known.has(p)) this._pendingRemovals.set(p, now);
      this._pendingFiles.delete(p);
      this._pendingDirs.delete(p);
      return;
    }
    this._pendingRemovals.delete(p);
    const known = this._known.get(p);
    if (known && sameContent(known, st)) return;
    if (!known && this._pairRename(p, st)) return;
    if (st.isDir) {
      if (!known) this._pendingDirs.set(p, { lastActivity: now, signature: this._signature(this._walk(p)) });
      else this._remember(p, st);
      return;
    }
    const pending = this._pendingFiles.get(p);
    if (!pending || !sameContent(pending.stat, st)) this._pendingFiles.set(p, { stat: st, stableSince: now });
  }

  // The known item, now gone, whose inode and content a new path has.
  _movedFrom(p, st) {
    const from = this._known.pathOfInode(st.dev, st.ino);
    if (!from || from === p) return null;
    return sameContent(this._known.get(from), st) && !this._stat(from) ? from : null;
  }

  // A new path whose inode is a known item that is gone: the item moved.
  _pairRename(p, st) {
    const from = this._movedFrom(p, st);
    if (!from) return false;
    this._moveTree(from, p);
    this._emit('rename', from, p);
    return true;
  }

  _signature(entries) {
    return entries.map(([p, s]) => `${p}\0${s.size}\0${s.mtimeMs}`).join('\n');
  }

  // A new folder, known from now on with `entries` (what is below it).
  _reportDir(dir, entries) {
    const st = this._stat(dir);
    this._pendingDirs.delete(dir);
    if (!st) return;
    this._remember(dir, st);
    for (const [p, s] of entries) if (!this.ignored(p)) this._remember(p, s);
    this._emit('create', dir);
  }

  // Reports what has settled; call it while hasPending() and after events.
  tick(now) {
    for (const [p, pending] of this._pendingFiles) {
      const st = this._stat(p);
      if (!st || st.isDir) {
        this._pendingFiles.delete(p);
      } else if (!sameContent(pending.stat, st)) {
        this._pendingFiles.set(p, { stat: st, stableSince: now });
      } else if (now - pending.stableSince >= this.settleMs) {
        this._pendingFiles.delete(p);
        const kind = this._known.has(p) ? 'newVersion' : 'create';
        this._remember(p, st);
        this._emit(kind, p);
      }
    }
    for (const [dir, pending] of [...this._pendingDirs].sort((a, b) => a[0].length - b[0].length)) {
      if (!this._pendingDirs.has(dir) || now - pending.lastActivity < this.settleMs) continue;
      const st = this._stat(dir);
      if (!st) {
        this._pendingDirs.delete(dir);
        continue;
      }
      // The content must also have stood still for a settle time: compare
      // what is below the folder now with what was there at the last look.
      const entries = this._walk(dir);
      const signature = this._signature(entries);
      if (signature !== pending.signature) {
        pending.signature = signature;
        pending.lastActivity = now;
        continue;
      }
      this._reportDir(dir, entries);
    }
    const removals = [...this._pendingRemovals].sort((a, b) => a[0].length - b[0].length);
    for (const [p, at] of removals) {
      if (!this._pendingRemovals.has(p) || now - at < this.pairMs) continue;
      if (this._stat(p)) {
        this._pendingRemovals.delete(p);
        continue;
      }
      // Inside a folder that is gone too: that folder's removal covers it.
      const parent = path.dirname(p);
      if (parent !== this.root && this._known.has(parent) && !this._stat(parent)) {
        if (!this._pendingRemovals.has(parent)) this._pendingRemovals.set(parent, at);
        continue;
      }
      this._forgetTree(p);
      this._emit('remove', p);
    }
  }
}

module.exports = { ChangeTracker };
