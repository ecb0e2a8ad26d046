'use strict';
// Keeps the emulator's state on disk as a snapshot plus an append-only journal of
// record upserts. Every change is one appended line, so a killed process loses
// nothing that was answered; start-up folds the journal into a fresh snapshot.

const fs = require('node:fs');
const path = require('node:path');

// Rewrite the snapshot once the journal grows past this many bytes.
const COMPACT_BYTES = 64 * 1024 * 1024;

class Journal {
  constructor(dir) {
    this._snapshotPath = path.join(dir, 'state.json');
    this._journalPath = path.join(dir, 'journal.log');
    // kind -> Map(id -> record). Owned; the drive model reads and writes it
    // only through get/put so that every change reaches the journal.
    this._tables = new Map();
    this._fd = -1;
    this._journalBytes = 0;
  }

  load() {
    if (fs.existsSync(this._snapshotPath)) {
      const snap = JSON.parse(fs.readFileSync(this._snapshotPath, 'utf8'));
      for (const [kind, rows] of Object.entries(snap)) {
        this._tables.set(kind, new Map(Object.entries(rows)));
      }
    }
    if (fs.existsSync(this._journalPath)) {
      const lines = fs.readFileSync(this._journalPath, 'utf8').split('\n');
      for (const line of lines) {
        if (!line) continue;
        let entry;
        try {
          entry = JSON.parse(line);
        } catch {
          break; // a line cut short by a crash ends the usable journal
        }
        this._apply(entry.k, entry.id, entry.v);
      }
    }
    this._compact();
  }

  table(kind) {
    let t = this._tables.get(kind);
    if (!t) {
      t = new Map();
      this._tables.set(kind, t);
    }
    return t;
  }

  get(kind, id) {
    return this.table(kind).get(String(id));
  }

  // Stores a copy-free reference: callers must not mutate a record after put
  // without putting it again.
  put(kind, id, value) {
    id = String(id);
    this._apply(kind, id, value);
    const line = JSON.stringify({ k: kind, id, v: value === undefined ? null : value }) + '\n';
    fs.writeSync(this._fd, line);
    this._journalBytes += line.length;
    if (this._journalBytes > COMPACT_BYTES) this._compact();
  }

  remove(kind, id) {
    this.put(kind, id, null);
  }

  close() {
    if (this._fd >= 0) {
      fs.closeSync(this._fd);
      this._fd = -1;
    }
  }

  _apply(kind, id, value) {
    if (value === null || value === undefined) this.table(kind).delete(id);
    else this.table(kind).set(id, value);
  }

  _compact() {
    const snap = {};
    for (const [kind, rows] of this._tables) snap[kind] = Object.fromEntries(rows);
    const tmp = this._snapshotPath + '.tmp';
    const fd = fs.openSync(tmp, 'w');
    fs.writeSync(fd, JSON.stringify(snap));
    fs.fsyncSync(fd);
    fs.closeSync(fd);
    fs.renameSync(tmp, this._snapshotPath);
    if (this._fd >= 0) fs.closeSync(this._fd);
    this._fd = fs.openSync(this._journalPath, 'w');
    this._journalBytes = 0;
  }
}

module.exports = { Journal };
