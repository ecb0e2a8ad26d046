'use strict';
// What the watcher knows of every item below a sync folder: kind, inode,
// size and last-write time, and which path holds an inode. A large folder
// has one entry per item, so the numbers live in typed arrays indexed by a
// slot and only the path is a string (relative to the root).
const path = require('path');

const GROW = 2;

class KnownItems {
  constructor(root) {
    this._prefix = root + path.sep;
    this._slots = new Map();     // relative path -> slot
    this._byInode = new Map();   // inode -> slot
    this._paths = [];            // slot -> relative path
    this._free = [];
    this._capacity = 0;
    this._grow(1024);
  }

  _grow(capacity) {
    const copy = (Type, old) => {
      const next = new Type(capacity);
      if (old) next.set(old);
      return next;
    };
    this._dev = copy(Float64Array, this._dev);
    this._ino = copy(Float64Array, this._ino);
    this._size = copy(Float64Array, this._size);
    this._mtime = copy(Float64Array, this._mtime);
    this._isDir = copy(Uint8Array, this._isDir);
    this._capacity = capacity;
  }

  _rel(p) {
    return p.slice(this._prefix.length);
  }

  get size() {
    return this._slots.size;
  }

  has(p) {
    return this._slots.has(this._rel(p));
  }

  _stat(slot) {
    return { dev: this._dev[slot], ino: this._ino[slot], size: this._size[slot], mtimeMs: this._mtime[slot],
      isDir: this._isDir[slot] === 1 };
  }

  // The item as last seen: { dev, ino, size, mtimeMs, isDir }, or undefined.
  get(p) {
    const slot = this._slots.get(this._rel(p));
    return slot === undefined ? undefined : this._stat(slot);
  }

  set(p, st) {
    const rel = this._rel(p);
    let slot = this._slots.get(rel);
    if (slot !== undefined) {
      this._dropInode(slot);
    } else {
      slot = this._free.length ? this._free.pop() : this._paths.length;
      if (slot >= this._capacity) this._grow(this._capacity * GROW);
      this._slots.set(rel, slot);
      this._paths[slot] = rel;
    }
    this._dev[slot] = st.dev;
    this._ino[slot] = st.ino;
    this._size[slot] = st.size;
    this._mtime[slot] = st.mtimeMs;
    this._isDir[slot] = st.isDir ? 1 : 0;
    this._byInode.set(st.ino, slot);
  }

  delete(p) {
    const rel = this._rel(p);
    const slot = this._slots.get(rel);
    if (slot === undefined) return;
    this._dropInode(slot);
    this._slots.delete(rel);
    this._paths[slot] = undefined;
    this._free.push(slot);
  }

  _dropInode(slot) {
    if (this._byInode.get(this._ino[slot]) === slot) this._byInode.delete(this._ino[slot]);
  }

  // The path that holds this inode (the last one recorded for it).
  pathOfInode(dev, ino) {
    const slot = this._byInode.get(ino);
    if (slot === undefined || this._dev[slot] !== dev) return undefined;
    return this._prefix + this._paths[slot];
  }

  // p and every known path below it, with what is known of each.
  tree(p) {
    const rel = this._rel(p);
    const below = rel + path.sep;
    const out = [];
    for (const [k, slot] of this._slots) {
      if (k === rel || k.startsWith(below)) out.push([this._prefix + k, this._stat(slot)]);
    }
    return out;
  }
}

module.exports = { KnownItems };
