'use strict';
// What the watcher knows of every item below a sync folder: kind, inode,
// size, last-write and birth time, and which path holds an inode. A large
// folder has one entry per item (a million and more), so nothing per item is a
// JavaScript object: items are slots of typed arrays, linked as a tree
// (parent, first child, siblings), each with its name's UTF-8 bytes in one
// shared byte heap; two open-addressing hash tables of slots find a child by
// (parent, name) and an item by inode. Folders that are only on the way to a
// known item (never set themselves) are slots without the `present` flag.
// A file known by name only (its numbers not read yet) has size -1 (the
// `unread` flag) and no inode entry until `set` gives them. A slot's device
// is an index into the few devices met (a sync folder is nearly always on
// one), its size 4 B (larger ones in a map), and its name hash is computed
// again from the name's bytes when needed rather than kept. The files of a
// folder handed over at once at the start go into the child table only when
// something looks a name up there, or their numbers are read.
const path = require('path');

const NONE = -1;
const FREE = -2;          // a hash table cell whose item went (a tombstone)
const PRESENT = 1;
const DIR = 2;
const UNREAD = 4;
const UNINDEXED = 8;         // a folder none of whose children is in the child table yet
const KEPT = UNINDEXED;      // what setting or removing an item leaves of its flags
const ROOT = 0;
const MAX_DEVICES = 255;     // device index 255: one past them, never matched
const BIG = 0xffffffff;      // a size of 4 GiB or more: kept in _bigSizes

function nameHash(parent, bytes) {
  return nameHashAt(parent, bytes, 0, bytes.length);
}

// FNV-1a over the parent slot and the name bytes.
function nameHashAt(parent, heap, at, len) {
  let h = (2166136261 ^ parent) >>> 0;
  h = Math.imul(h, 16777619) >>> 0;
  for (let i = at; i < at + len; i++) h = Math.imul(h ^ heap[i], 16777619) >>> 0;
  return h;
}

function inodeHash(ino) {
  const lo = ino >>> 0;
  const hi = Math.floor(ino / 4294967296) >>> 0;
  return Math.imul(lo ^ Math.imul(hi, 2654435761), 2654435761) >>> 0;
}

function grown(Type, old, capacity, fill) {
  const next = new Type(capacity);
  if (fill !== undefined) next.fill(fill);
  next.set(old);
  return next;
}

class KnownItems {
  constructor(root) {
    this._prefix = root + path.sep;
    this._capacity = 0;
    this._used = 0;            // slots handed out (free ones included)
    this._freeSlots = [];
    this._present = 0;
    this._columns(1024);
    this._useNames(new Uint8Array(16 * 1024));
    this._namesEnd = 0;
    this._namesDead = 0;       // bytes of names of freed slots
    this._byName = new Int32Array(2048).fill(NONE);
    this._byNameUsed = 0;      // cells not NONE
    this._unindexed = 0;       // children of UNINDEXED folders, about: the table is grown for them early
    this._byInode = new Int32Array(2048).fill(NONE);
    this._byInodeUsed = 0;
    this._newSlot(NONE, new Uint8Array(0));   // the root
    this._lastDir = null;
    this._lastDirSlot = ROOT;
    this._scratch = Buffer.alloc(4096);
    this._scratchBytes = new Uint8Array(this._scratch.buffer, this._scratch.byteOffset, this._scratch.length);
    this._devices = [];
    this._bigSizes = new Map();   // slot -> size, for sizes of BIG and more
  }

  _deviceIndex(dev) {
    const i = this._devices.indexOf(dev);
    if (i >= 0) return i;
    if (this._devices.length === MAX_DEVICES) return MAX_DEVICES;
    this._devices.push(dev);
    return this._devices.length - 1;
  }

  _deviceOf(slot) {
    const at = this._devAt[slot];
    return at < this._devices.length ? this._devices[at] : -1;
  }

  _hashOf(slot) {
    return nameHashAt(this._parent[slot], this._names, this._nameAt[slot], this._nameLen[slot]);
  }

  _setSize(slot, size) {
    if (this._size[slot] === BIG) this._bigSizes.delete(slot);
    if (size >= BIG) this._bigSizes.set(slot, size);
    this._size[slot] = Math.min(size, BIG);
  }

  _sizeOf(slot) {
    if (this._flags[slot] & UNREAD) return -1;
    const size = this._size[slot];
    return size === BIG ? this._bigSizes.get(slot) : size;
  }

  _columns(capacity) {
    const old = this._capacity ? this : {};
    this._devAt = grown(Uint8Array, old._devAt || [], capacity);
    this._ino = grown(Float64Array, old._ino || [], capacity);
    this._size = grown(Uint32Array, old._size || [], capacity);
    this._mtime = grown(Float64Array, old._mtime || [], capacity);
    this._birth = grown(Float64Array, old._birth || [], capacity);
    this._parent = grown(Int32Array, old._parent || [], capacity);
    this._first = grown(Int32Array, old._first || [], capacity);
    this._next = grown(Int32Array, old._next || [], capacity);
    this._prev = grown(Int32Array, old._prev || [], capacity);
    this._nameAt = grown(Uint32Array, old._nameAt || [], capacity);
    this._nameLen = grown(Uint16Array, old._nameLen || [], capacity);
    this._flags = grown(Uint8Array, old._flags || [], capacity);
    this._capacity = capacity;
  }

  get size() {
    return this._present;
  }

  // --- names -------------------------------------------------------------

  // Room for n more bytes at the heap's end.
  _reserveNames(n) {
    if (this._namesEnd + n > this._names.length) {
      if (this._namesDead > this._names.length / 2) this._compactNames();
      if (this._namesEnd + n > this._names.length) {
        this._useNames(grown(Uint8Array, this._names.subarray(0, this._namesEnd),
          Math.max(this._names.length * 2, this._namesEnd + n)));
      }
    }
  }

  _storeName(bytes) {
    this._reserveNames(bytes.length);
    const at = this._namesEnd;
    this._names.set(bytes, at);
    this._namesEnd += bytes.length;
    return at;
  }

  // Writes name's UTF-8 bytes at the heap's end, not yet stored (the end
  // stays): their length. Most names are ASCII, copied by hand.
  _putName(name) {
    this._reserveNames(name.length * 3);
    const heap = this._names;
    const at = this._namesEnd;
    const n = name.length;
    for (let i = 0; i < n; i++) {
      const c = name.charCodeAt(i);
      if (c >= 0x80) return this._namesText.write(name, at);
      heap[at + i] = c;
    }
    return n;
  }

  // The heap, and a Buffer over it that decodes a name without a view of its own.
  _useNames(heap) {
    this._names = heap;
    this._namesText = Buffer.from(heap.buffer, heap.byteOffset, heap.length);
  }

  _compactNames() {
    const next = new Uint8Array(this._names.length);
    let end = 0;
    for (let s = 0; s < this._used; s++) {
      if (this._flags[s] === 0 && s !== ROOT) continue;
      const len = this._nameLen[s];
      next.set(this._names.subarray(this._nameAt[s], this._nameAt[s] + len), end);
      this._nameAt[s] = end;
      end += len;
    }
    this._useNames(next);
    this._namesEnd = end;
    this._namesDead = 0;
  }

  // A name's UTF-8 bytes in a buffer reused for every lookup (a name is at
  // most a few hundred bytes); copied into the heap when stored.
  _encoded(name) {
    if (name.length * 3 > this._scratch.length) return Buffer.from(name, 'utf8');
    // Most names are ASCII: copied by hand, which costs less than a write
    // through the encoder and a new view for every name.
    const n = name.length;
    let i = 0;
    for (; i < n; i++) {
      const c = name.charCodeAt(i);
      if (c >= 0x80) break;
      this._scratchBytes[i] = c;
    }
    if (i === n) return this._scratchBytes.subarray(0, n);
    return this._scratch.subarray(0, this._scratch.write(name, 0));
  }

  _nameIs(slot, bytes) {
    if (this._nameLen[slot] !== bytes.length) return false;
    const at = this._nameAt[slot];
    for (let i = 0; i < bytes.length; i++) if (this._names[at + i] !== bytes[i]) return false;
    return true;
  }

  _nameOf(slot) {
    const at = this._nameAt[slot];
    return this._namesText.toString('utf8', at, at + this._nameLen[slot]);
  }

  // --- the child table ---------------------------------------------------

  _findChild(parent, bytes, hash = nameHash(parent, bytes)) {
    if (this._flags[parent] & UNINDEXED) this._indexChildren(parent);
    const mask = this._byName.length - 1;
    for (let i = hash & mask; ; i = (i + 1) & mask) {
      const s = this._byName[i];
      if (s === NONE) return NONE;
      if (s !== FREE && this._parent[s] === parent && this._nameIs(s, bytes)) return s;
    }
  }

  _indexName(slot, hash = this._hashOf(slot)) {
    this._roomForNames(1);
    this._insertName(slot, hash);
  }

  // Grows the table for n more entries.
  _roomForNames(n) {
    while ((this._byNameUsed + n) * 2 > this._byName.length) this._rehashNames(this._byName.length * 2);
  }

  _insertName(slot, hash) {
    const mask = this._byName.length - 1;
    let i = hash & mask;
    while (this._byName[i] !== NONE && this._byName[i] !== FREE) i = (i + 1) & mask;
    if (this._byName[i] === NONE) this._byNameUsed++;
    this._byName[i] = slot;
  }

  _unindexName(slot) {
    const mask = this._byName.length - 1;
    for (let i = this._hashOf(slot) & mask; this._byName[i] !== NONE; i = (i + 1) & mask) {
      if (this._byName[i] === slot) {
        this._byName[i] = FREE;
        return;
      }
    }
  }

  // From the table's own cells, so that a slot is in it once, whatever
  // grows it (a slot being linked, or a folder's children being indexed).
  _rehashNames(capacity) {
    const table = new Int32Array(capacity).fill(NONE);
    const mask = capacity - 1;
    let used = 0;
    for (const s of this._byName) {
      if (s < 0) continue;
      let i = this._hashOf(s) & mask;
      while (table[i] !== NONE) i = (i + 1) & mask;
      table[i] = s;
      used++;
    }
    this._byName = table;
    this._byNameUsed = used;
  }

  // The children of a folder handed over by name, into the table.
  _indexChildren(parent) {
    let n = 0;
    for (let c = this._first[parent]; c !== NONE; c = this._next[c]) n++;
    this._roomForNames(n);
    this._unindexed = Math.max(0, this._unindexed - n);
    this._flags[parent] &= ~UNINDEXED;
    for (let c = this._first[parent]; c !== NONE; c = this._next[c]) this._insertName(c, this._hashOf(c));
  }

  // --- the inode table ---------------------------------------------------

  _inodeCell(ino) {
    const mask = this._byInode.length - 1;
    for (let i = inodeHash(ino) & mask; ; i = (i + 1) & mask) {
      const s = this._byInode[i];
      if (s === NONE || (s !== FREE && this._ino[s] === ino)) return i;
    }
  }

  _indexInode(slot) {
    const cell = this._inodeCell(this._ino[slot]);
    if (this._byInode[cell] !== NONE) {
      this._byInode[cell] = slot;   // the latest holder of the inode
      return;
    }
    if ((this._byInodeUsed + 1) * 2 > this._byInode.length) {
      this._rehashInodes(this._byInode.length * 2);
      this._indexInode(slot);
      return;
    }
    const mask = this._byInode.length - 1;
    let i = inodeHash(this._ino[slot]) & mask;
    while (this._byInode[i] !== NONE && this._byInode[i] !== FREE) i = (i + 1) & mask;
    if (this._byInode[i] === NONE) this._byInodeUsed++;
    this._byInode[i] = slot;
  }

  _unindexInode(slot) {
    const cell = this._inodeCell(this._ino[slot]);
    if (this._byInode[cell] === slot) this._byInode[cell] = FREE;
  }

  _rehashInodes(capacity) {
    const old = this._byInode;
    this._byInode = new Int32Array(capacity).fill(NONE);
    this._byInodeUsed = 0;
    for (const s of old) if (s >= 0) this._indexInode(s);
  }

  // --- slots and the tree --------------------------------------------------

  _takeSlot() {
    if (this._freeSlots.length) return this._freeSlots.pop();
    if (this._used === this._capacity) this._columns(this._capacity * 2);
    return this._used++;
  }

  _newSlot(parent, bytes, hash = nameHash(parent, bytes)) {
    const slot = this._takeSlot();
    return this._linkSlot(slot, parent, this._storeName(bytes), bytes.length, hash);
  }

  // Slot, with its name stored at `at`, as a new child of parent.
  _linkSlot(slot, parent, at, len, hash, indexed = true) {
    this._parent[slot] = parent;
    this._first[slot] = NONE;
    this._prev[slot] = NONE;
    this._nameAt[slot] = at;
    this._nameLen[slot] = len;
    if (parent === NONE) {
      this._next[slot] = NONE;
      this._flags[slot] = PRESENT;
      return slot;
    }
    const first = this._first[parent];
    this._next[slot] = first;
    if (first !== NONE) this._prev[first] = slot;
    this._first[parent] = slot;
    if (indexed) this._indexName(slot, hash);
    this._flags[slot] = DIR;   // a folder on the way until set
    return slot;
  }

  _freeSlot(slot) {
    const parent = this._parent[slot];
    const prev = this._prev[slot];
    const next = this._next[slot];
    if (prev !== NONE) this._next[prev] = next;
    else this._first[parent] = next;
    if (next !== NONE) this._prev[next] = prev;
    this._unindexName(slot);
    this._flags[slot] = 0;
    this._setSize(slot, 0);
    if (slot === this._lastDirSlot) this._lastDir = null;
    this._namesDead += this._nameLen[slot];
    this._freeSlots.push(slot);
    // A folder that was only on the way to it goes with it.
    if (parent !== ROOT && !(this._flags[parent] & PRESENT) && this._first[parent] === NONE) this._freeSlot(parent);
  }

  // The slot of p, or NONE; with `make`, made (with folders on the way).
  // Items come folder by folder (a walk, a folder's events), so the last
  // folder looked up is kept: most lookups are one name in it.
  _slotOf(p, make = false) {
    const cut = p.lastIndexOf(path.sep);
    const dir = p.slice(0, cut);
    if (cut > this._prefix.length && dir === this._lastDir) {
      return this._child(this._lastDirSlot, p.slice(cut + 1), make);
    }
    const parent = this._walkTo(dir, make);
    if (parent === NONE) return NONE;
    if (parent !== ROOT) {
      this._lastDir = dir;
      this._lastDirSlot = parent;
    }
    return this._child(parent, p.slice(cut + 1), make);
  }

  _child(parent, name, make) {
    if (name === '') return NONE;
    const bytes = this._encoded(name);
    const hash = nameHash(parent, bytes);
    const child = this._findChild(parent, bytes, hash);
    if (child !== NONE || !make) return child;
    return this._newSlot(parent, bytes, hash);
  }

  // The slot of folder p (ROOT for the root itself), or NONE.
  _walkTo(p, make) {
    if (p === this._prefix.slice(0, -1)) return ROOT;
    if (!p.startsWith(this._prefix)) return NONE;
    let slot = ROOT;
    for (const part of p.slice(this._prefix.length).split(path.sep)) {
      if (part === '') continue;
      const bytes = this._encoded(part);
      const hash = nameHash(slot, bytes);
      let child = this._findChild(slot, bytes, hash);
      if (child === NONE) {
        if (!make) return NONE;
        child = this._newSlot(slot, bytes, hash);
      }
      slot = child;
    }
    return slot;
  }

  _pathOf(slot) {
    const parts = [];
    for (let s = slot; s !== ROOT; s = this._parent[s]) parts.push(this._nameOf(s));
    return this._prefix + parts.reverse().join(path.sep);
  }

  _stat(slot) {
    return { dev: this._deviceOf(slot), ino: this._ino[slot], size: this._sizeOf(slot), mtimeMs: this._mtime[slot],
      birthtimeMs: this._birth[slot], isDir: (this._flags[slot] & DIR) !== 0 };
  }

  // --- the interface ---------------------------------------------------------

  has(p) {
    const slot = this._slotOf(p);
    return slot !== NONE && (this._flags[slot] & PRESENT) !== 0;
  }

  // The item as last seen: { dev, ino, size, mtimeMs, birthtimeMs, isDir }, or undefined.
  get(p) {
    const slot = this._slotOf(p);
    return slot === NONE || !(this._flags[slot] & PRESENT) ? undefined : this._stat(slot);
  }

  set(p, st) {
    const slot = this._slotOf(p, true);
    if (slot === NONE) return;
    this._forgetNumbers(slot);
    const unread = st.size === -1;
    this._devAt[slot] = this._deviceIndex(st.dev);
    this._ino[slot] = st.ino;
    this._setSize(slot, unread ? 0 : st.size);
    this._mtime[slot] = st.mtimeMs;
    this._birth[slot] = st.birthtimeMs || 0;
    this._flags[slot] = PRESENT | (st.isDir ? DIR : 0) | (unread ? UNREAD : 0) | (this._flags[slot] & KEPT);
    if (!unread) this._indexInode(slot);
  }

  // A slot about to be set: counted present, out of the inode index.
  _forgetNumbers(slot) {
    if (!(this._flags[slot] & PRESENT)) this._present++;
    else if (!(this._flags[slot] & UNREAD)) this._unindexInode(slot);
  }

  // Files of folder dir known by name only, as set(dir + sep + name, st)
  // with st of size -1 (device 0, inode 0, time -1) for each: the start's
  // walk meets a million names, and finds each folder once.
  setNames(dir, names) {
    const parent = this._walkTo(dir, true);
    if (parent === NONE) return;
    const dev = this._deviceIndex(0);
    // readdir's names are distinct: in a folder known of nothing below yet,
    // each is new, its bytes written straight into the heap, and it goes
    // into the child table when first needed.
    const fresh = this._first[parent] === NONE;
    if (fresh) this._flags[parent] |= UNINDEXED;
    for (const name of names) {
      let slot;
      if (fresh) {
        slot = this._takeSlot();
        const len = this._putName(name);
        const at = this._namesEnd;
        this._namesEnd += len;
        this._linkSlot(slot, parent, at, len, 0, false);
      } else {
        const bytes = this._encoded(name);
        const hash = nameHash(parent, bytes);
        slot = this._findChild(parent, bytes, hash);
        if (slot === NONE) slot = this._newSlot(parent, bytes, hash);
      }
      this._forgetNumbers(slot);
      this._devAt[slot] = dev;
      this._ino[slot] = 0;
      this._setSize(slot, 0);
      this._mtime[slot] = -1;
      this._birth[slot] = 0;
      this._flags[slot] = PRESENT | UNREAD | (this._flags[slot] & KEPT);
    }
    // Grown for them now, while they are not in it: later it is large.
    if (fresh) {
      this._unindexed += names.length;
      this._roomForNames(this._unindexed);
    }
  }

  delete(p) {
    const slot = this._slotOf(p);
    if (slot === NONE || !(this._flags[slot] & PRESENT)) return;
    if (!(this._flags[slot] & UNREAD)) this._unindexInode(slot);
    this._present--;
    if (this._first[slot] === NONE) this._freeSlot(slot);
    else this._flags[slot] = DIR | (this._flags[slot] & KEPT);   // stays on the way to what is known below it
  }

  // The path that holds this inode (the last one recorded for it).
  pathOfInode(dev, ino) {
    const slot = this._byInode[this._inodeCell(ino)];
    if (slot < 0 || this._deviceOf(slot) !== dev) return undefined;
    return this._pathOf(slot);
  }

  // Up to `max` known files whose numbers are not read yet, from slot
  // `from` on: { paths, next } (next is -1 once the table is passed).
  unread(from, max) {
    const paths = [];
    // A folder's files are mostly slots in a row: its path is built once.
    let dir = NONE;
    let dirPath = '';
    let s = Math.max(from, 1);
    for (; s < this._used && paths.length < max; s++) {
      if ((this._flags[s] & (PRESENT | DIR | UNREAD)) !== (PRESENT | UNREAD)) continue;
      if (this._parent[s] !== dir) {
        dir = this._parent[s];
        if (this._flags[dir] & UNINDEXED) this._indexChildren(dir);
        dirPath = dir === ROOT ? this._prefix : this._pathOf(dir) + path.sep;
      }
      paths.push(dirPath + this._nameOf(s));
    }
    return { paths, next: s < this._used ? s : -1 };
  }

  // p and every known path below it (folders before their content), with
  // what is known of each.
  tree(p) {
    const top = this._slotOf(p);
    const out = [];
    if (top === NONE) return out;
    const visit = (slot, at) => {
      if (this._flags[slot] & PRESENT) out.push([at, this._stat(slot)]);
      for (let c = this._first[slot]; c !== NONE; c = this._next[c]) visit(c, at + path.sep + this._nameOf(c));
    };
    visit(top, p);
    return out;
  }
}

module.exports = { KnownItems };
