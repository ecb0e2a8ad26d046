'use strict';
// The engine's diagnostic lines, kept in the data folder's log/ folder, each
// line stamped with the local time it reached the host (the engine's lines
// carry none). engine.log grows up to a size limit, then is renamed to
// engine.log.1 (older ones shift up). Old files go once there are more than
// `keep` of them and they are older than `keepMs` or all of them together
// pass `maxTotalBytes`: a busy day (a large first sync logs a line per block
// read) is kept whole, and the log still has a bound. What the disk refuses
// is skipped (see SkippedWrites); the log goes on when room comes.
const fs = require('fs');
const path = require('path');
const { SkippedWrites } = require('./skipped_writes');

const MIB = 1024 * 1024;
const DAY_MS = 24 * 60 * 60 * 1000;
const NEWLINE = 10;

function stampOf(date) {
  const pad = (n, w = 2) => String(n).padStart(w, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ` +
    `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}.${pad(date.getMilliseconds(), 3)} `;
}

class RotatingLog {
  // tell: as SkippedWrites's, for writes the disk refuses; now(): the clock.
  constructor(file, { maxBytes = 16 * MIB, keep = 4, keepMs = DAY_MS, maxTotalBytes = 512 * MIB, tell,
    now = () => Date.now() } = {}) {
    this.file = file;
    this.maxBytes = maxBytes;
    this.keep = keep;
    this.keepMs = keepMs;
    this.maxTotalBytes = maxTotalBytes;
    this._now = now;
    this._writes = new SkippedWrites(file, tell);
    this._fd = null;
    this._lineStart = true;   // the next byte written begins a line
    this._writes.attempt(() => this._open());
  }

  _open() {
    fs.mkdirSync(path.dirname(this.file), { recursive: true });
    this._fd = fs.openSync(this.file, 'a', 0o600);
    this._size = fs.fstatSync(this._fd).size;
  }

  _rotated(i) {
    return `${this.file}.${i}`;
  }

  _rotate() {
    const fd = this._fd;
    this._fd = null;   // opened again by the next write when the rotation fails
    fs.closeSync(fd);
    let last = 0;
    while (fs.existsSync(this._rotated(last + 1))) last++;
    for (let i = last; i >= 1; i--) fs.renameSync(this._rotated(i), this._rotated(i + 1));
    fs.renameSync(this.file, this._rotated(1));
    this._prune(last + 1);
    this._open();
  }

  // Removes the oldest rotated files past the rules; `last` is the highest.
  _prune(last) {
    let total = 0;
    const now = this._now();
    for (let i = 1; i <= last; i++) {
      const p = this._rotated(i);
      const st = fs.statSync(p);
      total += st.size;
      if (i >= this.keep && (now - st.mtimeMs >= this.keepMs || total > this.maxTotalBytes)) {
        for (let j = i; j <= last; j++) fs.rmSync(this._rotated(j), { force: true });
        return;
      }
    }
  }

  // Each line gets the time stamp of the chunk that begins it.
  _stamped(data) {
    const stamp = Buffer.from(stampOf(new Date(this._now())));
    const pieces = [];
    let from = 0;
    while (from < data.length) {
      if (this._lineStart) pieces.push(stamp);
      const nl = data.indexOf(NEWLINE, from);
      const to = nl < 0 ? data.length : nl + 1;
      pieces.push(data.subarray(from, to));
      this._lineStart = nl >= 0;
      from = to;
    }
    return Buffer.concat(pieces);
  }

  write(chunk) {
    // A file ends with a whole line, but for a line longer than the limit.
    const atLineStart = this._lineStart;
    const data = this._stamped(Buffer.isBuffer(chunk) ? chunk : Buffer.from(String(chunk)));
    this._writes.attempt(() => {
      if (this._fd === null) this._open();
      const full = this._size > 0 && this._size + data.length > this.maxBytes;
      if (full && (atLineStart || this._size > 2 * this.maxBytes)) this._rotate();
      let at = 0;
      try {
        while (at < data.length) at += fs.writeSync(this._fd, data, at);
      } finally {
        this._size += at;
      }
    });
  }

  close() {
    if (this._fd !== null) fs.closeSync(this._fd);
    this._fd = null;
  }
}

module.exports = { RotatingLog };
