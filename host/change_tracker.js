'use strict';
// Turns raw file-system events of one sync folder into the engine's four item
// calls, as a user would describe what happened:
// - a removal followed (or preceded) by a creation of the same inode, with the
//   same kind, size and last-write time, is one rename or move;
// - a file is reported once its size and last-write time have not changed for
//   the settle time, so a file being copied is never reported half-written;
// - a new item that goes again before it settled (or before it was seen) is
//   still told, for the engine may have made it (a download): a file renamed
//   on to a new path is a rename from where it appeared; gone, a removal of
//   that path (the engine drops removals of paths it has no record of);
// - a folder that appears with content is one creation (the engine records
//   what is in it), once nothing below it has changed for the settle time
//   (or at once when a known item moves into it, which is then a move); a
//   tree moved in whole has been still for longer already, which the change
//   times of its items tell, and goes at once;
// - a known folder replaced by another of its name (removed and made again,
//   as `rm -rf build; mkdir build` or a branch checkout do) is the removal of
//   what of its old content is gone, then the new folder as a new one;
// - items inside hidden folders (any name beginning with "."), hidden files,
//   the engine's marker files and its temporary download files are not
//   reported.
// The tracker owns no timers and no file-system access: the caller hands in
// `stat`, `walk` and the current time, so the rules can be tried step by step.
const path = require('path');
const { KnownItems } = require('./known_items');

const TEMP_SUFFIX = '.tarvotemp';
const UNREAD = { dev: 0, ino: 0, size: -1, mtimeMs: -1, birthtimeMs: 0, isDir: false };

// An inode number is reused as soon as its item is gone (rm -rf build;
// mkdir out), so where the file system keeps a birth time it tells them apart.
function sameItem(a, b) {
  return a.ino === b.ino && a.dev === b.dev && a.isDir === b.isDir &&
    (!a.birthtimeMs || !b.birthtimeMs || a.birthtimeMs === b.birthtimeMs);
}

// When the file system last changed the item: its change time, which every
// write, truncation, rename or link moves and no tool can set back (`now`
// when the stat has none, or one ahead of the clock). A whole-second time
// is from a file system that keeps no finer: the change may be up to a
// second later.
function changedAt(st, now) {
  const t = st?.ctimeMs;
  if (typeof t !== 'number' || !(t <= now)) return now;
  return t % 1000 === 0 ? Math.min(now, t + 1000) : t;
}

// When a new folder's own list of names last changed (its change time moved
// when it was moved here; its write time only with what it holds).
function listChangedAt(st, now) {
  return changedAt(st && typeof st.ctimeMs === 'number' ? { ctimeMs: st.mtimeMs } : null, now);
}

function sameContent(a, b) {
  return sameItem(a, b) &&
    (a.isDir || (a.size === b.size && a.mtimeMs === b.mtimeMs));
}

class ChangeTracker {
  // stat(p) -> { dev, ino, size, mtimeMs, birthtimeMs, isDir } or null when p is gone;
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
    this._pendingFiles = new Map();   // path -> { stat, stableSince, from, first }
    this._leftFiles = new Map();      // where a new item appeared -> { stat (null: unseen), at, first }, once it went
    this._pendingDirs = new Map();    // path -> { lastActivity, signature (null until taken), timed }
    this._pendingRemovals = new Map(); // path -> time of the removal event
    this._movedAway = new Map();      // paths renamed from before their removal's event came -> when
    this._remade = new Set();         // known folders removed and made again (paths in _pendingRemovals)
  }

  // Whether the path is one the engine never hears about (paths come
  // joined, without "." or ".." parts).
  ignored(p) {
    if (p.length <= this.root.length + 1 || !p.startsWith(this.root) || p[this.root.length] !== path.sep) return true;
    const rel = p.slice(this.root.length + 1);
    if (rel[0] === '.' || rel.includes(`${path.sep}.`)) return true;
    return p.endsWith(TEMP_SUFFIX) || path.basename(p) === this.markerName;
  }

  // A name ignored in any folder that is not.
  _ignoredName(name) {
    return name[0] === '.' || name.endsWith(TEMP_SUFFIX) || name === this.markerName;
  }

  // What is on disk at the start: known, not reported.
  know(p, st) {
    if (!this.ignored(p)) this._remember(p, st);
  }

  seed(entries) {
    for (const [p, st] of entries) this.know(p, st);
  }

  // A file on disk at the start, known by name only: its numbers come later
  // through know(), unless a change of it was seen first. Until then a change
  // of it is taken as new content, and its move as a removal and a creation.
  knowName(p) {
    if (!this.ignored(p)) this._remember(p, UNREAD);
  }

  // Files of folder dir on disk at the start, known by name only, as
  // knowName of each (dir is the root or a folder known just before).
  knowNames(dir, names) {
    if (dir !== this.root && this.ignored(dir)) return;
    const kept = names.some((n) => this._ignoredName(n)) ? names.filter((n) => !this._ignoredName(n)) : names;
    if (kept.length) this._known.setNames(dir, kept);
  }

  // Known files whose numbers are not read yet (see KnownItems.unread).
  unread(from, max) {
    return this._known.unread(from, max);
  }

  // The numbers of a file known by name only, unless it changed meanwhile:
  // written since `since` (the start of the walk), its event may be still to
  // come, and taken with these numbers it would be no change.
  read(p, st, since) {
    if (!st || st.isDir || st.mtimeMs >= since || this._pendingFiles.has(p)) return;
    if (this._known.get(p)?.size === -1) this._remember(p, st);
  }

  // A known folder was removed and made again, perhaps with the same inode:
  // the caller saw its watch end while a folder stands at its path.
  remade(p, now) {
    if (!this._known.get(p)?.isDir) return;
    this._remade.add(p);
    this._pendingRemovals.set(p, now);
  }

  // How many changes wait to be reported (a new folder counts as one).
  pendingCount() {
    return this._pendingFiles.size + this._pendingDirs.size + this._pendingRemovals.size + this._leftFiles.size;
  }

  hasPending() {
    return this.pendingCount() > 0;
  }

  _remember(p, st) {
    this._known.set(p, st);
  }

  _forgetTree(p) {
    const below = p + path.sep;
    for (const [k] of this._known.tree(p)) this._known.delete(k);
    for (const map of [this._pendingFiles, this._pendingDirs, this._pendingRemovals, this._remade, this._leftFiles]) {
      for (const k of map.keys()) if (k === p || k.startsWith(below)) map.delete(k);
    }
  }

  // What is known and pending below `from` follows it to `to`. Removals
  // seen there may have been this move itself: they go, and _recheckTree
  // decides again from the disk.
  _moveTree(from, to) {
    const below = from + path.sep;
    const moved = this._known.tree(from);
    for (const [k] of moved) this._known.delete(k);
    for (const [k, st] of moved) this._remember(to + k.slice(from.length), st);
    const moves = (k) => k === from || k.startsWith(below);
    for (const map of [this._pendingFiles, this._pendingDirs, this._leftFiles]) {
      for (const [k, v] of [...map]) {
        if (!moves(k)) continue;
        map.delete(k);
        map.set(to + k.slice(from.length), v);
      }
    }
    // Where a new file appeared moves with it too: the engine's record of it does.
    for (const v of this._pendingFiles.values()) if (v.from && moves(v.from)) v.from = to + v.from.slice(from.length);
    for (const map of [this._pendingRemovals, this._remade]) {
      for (const k of map.keys()) if (k === from || k.startsWith(below)) map.delete(k);
    }
  }

  // A folder that moved (here, or by the engine for the cloud) may hold what
  // its events told under the old path after the move, when nothing stood
  // there any more: new items, edits, removals. The disk below its new path
  // is compared with what is known, and each difference taken as an event.
  _recheckTree(dir, now) {
    const onDisk = new Set();
    for (const [p, st] of this._walk(dir)) {
      if (this.ignored(p)) continue;
      onDisk.add(p);
      const known = this._known.get(p);
      // A file known by name only has no numbers to compare yet.
      if (known && (known.size === -1 && !known.isDir ? !st.isDir : sameContent(known, st))) continue;
      this.onEvent('change', p, now);
    }
    for (const [p] of this._known.tree(dir)) if (p !== dir && !onDisk.has(p)) this.onEvent('change', p, now);
  }

  // The nearest folder above p that appeared recently and is not reported yet.
  _pendingDirAbove(p) {
    for (let dir = path.dirname(p); dir.length > this.root.length; dir = path.dirname(dir)) {
      if (this._pendingDirs.has(dir)) return dir;
    }
    return null;
  }

  // One raw event: type is create, update or delete. `seen`: the item's
  // stat when the caller just took it (a walk of a new folder).
  onEvent(type, p, now, seen) {
    if (this.ignored(p)) return;
    const dir = this._pendingDirAbove(p);
    if (dir) {
      const st = seen || this._stat(p);
      if (st && !this._known.has(p) && this._movedFrom(p, st)) {
        // A known item moved into the new folder: the folder exists first,
        // with what else is in it, then the item moves.
        this._reportDir(dir, this._walk(dir).filter(([q]) => q !== p && !q.startsWith(p + path.sep)));
        this._pairRename(p, st, now);
        return;
      }
      // Content arriving in a new folder: the folder is reported as a whole.
      this._touchDir(this._pendingDirs.get(dir), changedAt(st, now));
      return;
    }
    const st = seen || this._stat(p);
    if (!st) {
      if (this._known.has(p)) this._pendingRemovals.set(p, now);
      else if (!this._pendingFiles.has(p) && !this._leftFiles.has(p) && !this._movedAway.delete(p)) {
        this._leftFiles.set(p, { stat: null, at: now });
      }
      this._newFileLeft(p, now);
      this._pendingDirs.delete(p);
      return;
    }
    if (!this._remade.has(p)) this._pendingRemovals.delete(p);
    const known = this._known.get(p);
    if (known && sameContent(known, st)) return;
    if (!known && this._pairRename(p, st, now)) return;
    if (!known && !st.isDir && this._pairLeftFile(p, st, now)) return;
    if (known && (known.isDir || st.isDir) && !sameItem(known, st)) {
      // Another item under a known folder's name (or a folder under a file's):
      // the old one may yet turn up elsewhere as a move; the tick decides.
      this._pendingFiles.delete(p);
      this._pendingRemovals.set(p, now);
      return;
    }
    if (st.isDir) {
      if (!known) this._pendingDirs.set(p, { lastActivity: listChangedAt(st, now), signature: null });
      else this._remember(p, st);
      return;
    }
    const pending = this._pendingFiles.get(p);
    if (!pending || !sameContent(pending.stat, st)) {
      this._pendingFiles.set(p, { ...pending, stat: st, stableSince: now, first: pending?.first || st });
    }
  }

  // A new file not reported yet is no longer at p. Renamed on to a new path
  // whose event came first, that one is a rename from where it appeared;
  // otherwise it waits a pair time for its new path, then goes as removed.
  _newFileLeft(p, now) {
    const pending = this._pendingFiles.get(p);
    if (!pending) return;
    this._pendingFiles.delete(p);
    // A known file's new content: its removal is told as such.
    if (this._known.has(p)) return;
    const origin = pending.from || p;
    for (const [q, other] of this._pendingFiles) {
      if (other.from || !sameItem(other.stat, pending.stat) || this._known.has(q)) continue;
      Object.assign(other, { from: origin, first: pending.first });
      return;
    }
    this._leftFiles.set(origin, { stat: pending.stat, at: now, first: pending.first });
  }

  // A file at a path nothing is known at, with the inode of a new file that
  // went before it settled: it moved here, and goes on settling here.
  _pairLeftFile(p, st, now) {
    for (const [origin, left] of this._leftFiles) {
      if (!left.stat || !sameItem(left.stat, st)) continue;
      this._leftFiles.delete(origin);
      this._pendingFiles.set(p, { stat: st, stableSince: now, from: origin === p ? undefined : origin, first: left.first });
      return true;
    }
    return false;
  }

  // A new file that moved before it settled: a rename from where it
  // appeared, and new content when it changed since.
  _reportMovedNewFile(p, pending, st) {
    this._emit('rename', pending.from, p);
    if (!sameContent(pending.first, st)) this._emit('newVersion', p);
  }

  // The known item whose inode and content a new path has, when its old path
  // no longer holds it (gone, or another item made there since).
  _movedFrom(p, st) {
    const from = this._known.pathOfInode(st.dev, st.ino);
    if (!from || from === p) return null;
    const there = this._stat(from);
    return sameContent(this._known.get(from), st) && !(there && sameItem(there, st)) ? from : null;
  }

  // A new path whose inode is a known item that left its path: the item
  // moved. A new item at the old path is then taken as new.
  _pairRename(p, st, now) {
    const from = this._movedFrom(p, st);
    if (!from) return false;
    if (!this._pendingRemovals.has(from)) this._movedAway.set(from, now);
    this._moveTree(from, p);
    this._emit('rename', from, p);
    if (st.isDir) this._recheckTree(p, now);
    if (this._stat(from)) this.onEvent('change', from, now);
    return true;
  }

  // Something below a new folder changed at `at`.
  _touchDir(pending, at) {
    if (at <= pending.lastActivity) return;
    pending.lastActivity = at;
    pending.signature = null;
  }

  _signature(entries) {
    return entries.map(([p, s]) => `${p}\0${s.size}\0${s.mtimeMs}`).join('\n');
  }

  // A new folder, known from now on with `entries` (what is below it, folders
  // before their content), reported as one item: the engine records what is
  // in it. What changes after the walk that gave `entries` has events of its
  // own, read against these numbers (a file written while the engine records
  // the folder goes up as a new version).
  _reportDir(dir, entries) {
    const st = this._stat(dir);
    this._pendingDirs.delete(dir);
    if (!st) return;
    this._remember(dir, st);
    for (const [p, s] of entries) if (!this.ignored(p)) this._remember(p, s);
    this._emit('create', dir);
  }

  // A known folder (or file) whose path now holds another item: what of the
  // old content is gone is removed, each at its top; the new item is new.
  _replace(p, now) {
    const gone = [];
    for (const [q] of this._known.tree(p)) {
      if (q === p || this._stat(q)) continue;
      const parent = path.dirname(q);
      if (parent === p || this._stat(parent)) gone.push(q);
    }
    this._forgetTree(p);
    for (const q of gone.sort((a, b) => a.length - b.length)) this._emit('remove', q);
    this.onEvent('change', p, now);
  }

  // Reports what has settled; call it while hasPending() and after events.
  tick(now) {
    for (const [p, pending] of this._pendingFiles) {
      const st = this._stat(p);
      if (!st || st.isDir) {
        if (st) this._pendingFiles.delete(p);
        else this._newFileLeft(p, now);
      } else if (!sameContent(pending.stat, st)) {
        this._pendingFiles.set(p, { ...pending, stat: st, stableSince: now });
      } else if (now - pending.stableSince >= this.settleMs) {
        this._pendingFiles.delete(p);
        const known = this._known.has(p);
        this._remember(p, st);
        if (!known && pending.from) this._reportMovedNewFile(p, pending, st);
        else this._emit(known ? 'newVersion' : 'create', p);
      }
    }
    for (const [p, at] of this._movedAway) if (now - at >= this.pairMs) this._movedAway.delete(p);
    for (const [origin, left] of this._leftFiles) {
      if (now - left.at < this.pairMs) continue;
      this._leftFiles.delete(origin);
      // Something stands there again (its own events tell it), or the folder
      // went too (its removal covers it).
      if (this._stat(origin) || (path.dirname(origin) !== this.root && !this._stat(path.dirname(origin)))) continue;
      this._emit('remove', origin);
    }
    for (const [dir, pending] of [...this._pendingDirs].sort((a, b) => a[0].length - b[0].length)) {
      const quiet = now - pending.lastActivity;
      // With change times a walk can find the folder settled only once the
      // last change seen is a settle time old.
      if (!this._pendingDirs.has(dir) || quiet < (pending.timed ? this.settleMs : this.settleMs / 2)) continue;
      const st = this._stat(dir);
      if (!st) {
        this._pendingDirs.delete(dir);
        continue;
      }
      // The content must also stand still without events (a write before
      // a new subfolder's watch began): the items' change times say when
      // anything below last changed; without them, what is below the folder
      // half a settle time after the last event is compared with what is
      // there at the end of it.
      const entries = this._walk(dir);
      pending.timed = entries.every(([, s]) => typeof s.ctimeMs === 'number');
      if (pending.timed) {
        for (const [, s] of entries) this._touchDir(pending, changedAt(s, now));
        if (now - pending.lastActivity >= this.settleMs) this._reportDir(dir, entries);
        continue;
      }
      const signature = this._signature(entries);
      if (pending.signature === null) {
        pending.signature = signature;
      } else if (signature !== pending.signature) {
        this._touchDir(pending, now);
      } else if (quiet >= this.settleMs) {
        this._reportDir(dir, entries);
      }
    }
    const removals = [...this._pendingRemovals].sort((a, b) => a[0].length - b[0].length);
    for (const [p, at] of removals) {
      if (!this._pendingRemovals.has(p) || now - at < this.pairMs) continue;
      const there = this._stat(p);
      if (there) {
        this._pendingRemovals.delete(p);
        const known = this._known.get(p);
        const remade = this._remade.delete(p);
        if (known && (remade || (!sameItem(known, there) && (known.isDir || there.isDir)))) this._replace(p, now);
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
