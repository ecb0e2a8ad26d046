'use strict';
// The engine's diagnostic lines, kept in the data folder's log/ folder:
// engine.log up to a size limit, then renamed to engine.log.1 (older ones
// shift up), so the log never takes more than keep x maxBytes. What the disk
// refuses is skipped (see SkippedWrites); the log goes on when room comes.
const fs = require('fs');
const path = require('path');
const { SkippedWrites } = require('./skipped_writes');

class RotatingLog {
  // tell: as SkippedWrites's, for writes the disk refuses.
  constructor(file, { maxBytes = 8 * 1024 * 1024, keep = 3, tell } = {}) {
    this.file = file;
    this.maxBytes = maxBytes;
    this.keep = keep;
    this._writes = new SkippedWrites(file, tell);
    this._fd = null;
    this._writes.attempt(() => this._open());
  }

  _open() {
    fs.mkdirSync(path.dirname(this.file), { recursive: true });
    this._fd = fs.openSync(this.file, 'a', 0o600);
    this._size = fs.fstatSync(this._fd).size;
  }

  _rotate() {
    const fd = this._fd;
    this._fd = null;   // opened again by the next write when the rotation fails
    fs.closeSync(fd);
    for (let i = this.keep - 1; i >= 1; i--) {
      const from = i === 1 ? this.file : `${this.file}.${i - 1}`;
      if (fs.existsSync(from)) fs.renameSync(from, `${this.file}.${i}`);
    }
    if (this.keep <= 1) fs.truncateSync(this.file, 0);
    this._open();
  }

  write(chunk) {
    const data = Buffer.isBuffer(chunk) ? chunk : Buffer.from(String(chunk));
    this._writes.attempt(() => {
      if (this._fd === null) this._open();
      if (this._size > 0 && this._size + data.length > this.maxBytes) this._rotate();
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
