'use strict';
// The engine's diagnostic lines, kept in the data folder's log/ folder:
// engine.log up to a size limit, then renamed to engine.log.1 (older ones
// shift up), so the log never takes more than keep x maxBytes.
const fs = require('fs');
const path = require('path');

class RotatingLog {
  constructor(file, { maxBytes = 8 * 1024 * 1024, keep = 3 } = {}) {
    this.file = file;
    this.maxBytes = maxBytes;
    this.keep = keep;
    fs.mkdirSync(path.dirname(file), { recursive: true });
    this._open();
  }

  _open() {
    this._fd = fs.openSync(this.file, 'a', 0o600);
    this._size = fs.fstatSync(this._fd).size;
  }

  _rotate() {
    fs.closeSync(this._fd);
    for (let i = this.keep - 1; i >= 1; i--) {
      const from = i === 1 ? this.file : `${this.file}.${i - 1}`;
      if (fs.existsSync(from)) fs.renameSync(from, `${this.file}.${i}`);
    }
    if (this.keep <= 1) fs.truncateSync(this.file, 0);
    this._open();
  }

  write(chunk) {
    const data = Buffer.isBuffer(chunk) ? chunk : Buffer.from(String(chunk));
    if (this._size > 0 && this._size + data.length > this.maxBytes) this._rotate();
    fs.writeSync(this._fd, data);
    this._size += data.length;
  }

  close() {
    if (this._fd !== null) fs.closeSync(this._fd);
    this._fd = null;
  }
}

module.exports = { RotatingLog };
