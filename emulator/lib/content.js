'use strict';
// Content store addressed by MD5: one file per distinct content, written once
// through a temporary file and renamed into place. Content is never read into
// memory as a whole.

const crypto = require('node:crypto');
const fs = require('node:fs');
const fsp = require('node:fs/promises');
const path = require('node:path');
const { pipeline } = require('node:stream/promises');

const MD5_RE = /^[0-9a-f]{32}$/;

class ContentStore {
  constructor(dir) {
    this.root = path.join(dir, 'content');
    this._tmp = path.join(this.root, 'tmp');
    this._partial = path.join(this.root, 'partial');
    fs.mkdirSync(this._tmp, { recursive: true });
    fs.mkdirSync(this._partial, { recursive: true });
    // Leftovers of transfers cut short by a stop.
    for (const name of fs.readdirSync(this._tmp)) fs.rmSync(path.join(this._tmp, name), { force: true });
  }

  pathOf(md5) {
    if (!MD5_RE.test(md5)) throw new Error('not an md5 digest');
    return path.join(this.root, md5.slice(0, 2), md5);
  }

  has(md5, size) {
    if (!MD5_RE.test(String(md5))) return false;
    try {
      const st = fs.statSync(this.pathOf(md5));
      return size === undefined || st.size === Number(size);
    } catch {
      return false;
    }
  }

  tempPath() {
    return path.join(this._tmp, crypto.randomBytes(8).toString('hex'));
  }

  partialPath(id) {
    if (!/^[0-9a-f]+$/.test(id)) throw new Error('bad partial id');
    return path.join(this._partial, id);
  }

  // Moves a finished temporary file into the store under its digest.
  adopt(tmpPath, md5) {
    const dest = this.pathOf(md5);
    if (fs.existsSync(dest)) {
      fs.rmSync(tmpPath, { force: true });
      return dest;
    }
    fs.mkdirSync(path.dirname(dest), { recursive: true });
    fs.renameSync(tmpPath, dest);
    return dest;
  }

  async putStream(readable) {
    const tmp = this.tempPath();
    const hash = crypto.createHash('md5');
    let size = 0;
    try {
      await pipeline(
        readable,
        async function* (source) {
          for await (const chunk of source) {
            hash.update(chunk);
            size += chunk.length;
            yield chunk;
          }
        },
        fs.createWriteStream(tmp),
      );
    } catch (err) {
      fs.rmSync(tmp, { force: true });
      throw err;
    }
    const md5 = hash.digest('hex');
    this.adopt(tmp, md5);
    return { md5, size };
  }

  putBuffer(buf) {
    const md5 = crypto.createHash('md5').update(buf).digest('hex');
    if (!this.has(md5, buf.length)) {
      const tmp = this.tempPath();
      fs.writeFileSync(tmp, buf);
      this.adopt(tmp, md5);
    }
    return { md5, size: buf.length };
  }

  static async hashFile(file, length) {
    const hash = crypto.createHash('md5');
    if (length === 0) return hash.digest('hex');
    const opts = length === undefined ? {} : { start: 0, end: length - 1 };
    await pipeline(fs.createReadStream(file, opts), async function (source) {
      for await (const chunk of source) hash.update(chunk);
    });
    return hash.digest('hex');
  }

  removePartial(id) {
    return fsp.rm(this.partialPath(id), { force: true });
  }
}

module.exports = { ContentStore, MD5_RE };
