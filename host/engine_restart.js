'use strict';
// When the engine's process ends of a full disk, the host outlives it: the
// engine ends with a fixed code when a database write, a transaction's begin
// or commit, or a database's open fails, and when that meets a file system
// (the data folder's, a sync folder's) without room, the host waits for room
// and starts the engine again. Its start-up scan and its database take up
// what was left. Every other end stays the end of the host.
const fs = require('fs');

// The engine's exit codes of a failed database write, transaction or open.
const DATABASE_WRITE_CODES = new Set([
  3, 4,               // begin, commit of a transaction
  5,                  // open
  21, 22, 23, 24,     // creating the file table and its indexes
  27, 28,             // a migration change; the start-up repair
  41,                 // inserting a row
]);

const MIB = 1024 * 1024;
const NO_ROOM_BYTES = 1 * MIB;      // below this a file system has no room
const ROOM_AGAIN_BYTES = 4 * MIB;   // and has room again from this on
// SQLite's "database or disk is full" (13) as the engine's failing line
// names it: its journal, given back at once, may leave room behind.
const FULL_RESULT_LINE = /(?:failed|database)[^\n]*?[-:] ?13\b/;

function freeBytes(dir) {
  const s = fs.statfsSync(dir);
  return s.bavail * s.bsize;
}

// The folders of `dirs` whose file system has less than `min` bytes free; a
// folder that cannot be looked at (gone) is left out.
function foldersBelow(dirs, min, free = freeBytes) {
  return dirs.filter((dir) => {
    try {
      return free(dir) < min;
    } catch {
      return false;
    }
  });
}

// Whether the engine ended of a full disk: { full, folders } where folders
// are those without room now. `lastOutput` is the end of what it printed.
function endedOfFullDisk(code, lastOutput, dirs, free = freeBytes) {
  if (!DATABASE_WRITE_CODES.has(code)) return { full: false, folders: [] };
  const folders = foldersBelow(dirs, NO_ROOM_BYTES, free);
  const lastLine = String(lastOutput).trimEnd().split('\n').pop() || '';
  return { full: folders.length > 0 || FULL_RESULT_LINE.test(lastLine), folders };
}

// Whether every folder's file system has room again.
function roomAgain(dirs, free = freeBytes) {
  return foldersBelow(dirs, ROOM_AGAIN_BYTES, free).length === 0;
}

// The pause before the engine starts again: none after a run that lasted,
// growing (doubled up to a ceiling) while it keeps ending soon after its
// start, so that a restart can never spin.
class RestartPacer {
  constructor({ firstMs = 5000, maxMs = 5 * 60 * 1000, quickMs = 60 * 1000 } = {}) {
    this.firstMs = firstMs;
    this.maxMs = maxMs;
    this.quickMs = quickMs;
    this.quickEnds = 0;      // ends in a row soon after their start
  }

  // The engine ended after running `ranMs`; returns the pause in ms.
  pauseAfter(ranMs) {
    if (ranMs >= this.quickMs) {
      this.quickEnds = 0;
      return 0;
    }
    this.quickEnds++;
    return Math.min(this.maxMs, this.firstMs * 2 ** Math.min(this.quickEnds - 1, 30));
  }
}

module.exports = { endedOfFullDisk, roomAgain, RestartPacer, DATABASE_WRITE_CODES, NO_ROOM_BYTES, ROOM_AGAIN_BYTES };
