'use strict';
// Downloads: "/netdrive/getOriginFileUrl.do" hands out a content URL for one
// version of a file; the content URL serves it with Range and gzip support,
// streamed from the store.

const fs = require('node:fs');
const { once } = require('node:events');
const { pipeline } = require('node:stream');
const zlib = require('node:zlib');
const { ACT, CODE } = require('./codes');
const { ContentTokens } = require('./content_tokens');
const { FILE } = require('./drive');
const { failure } = require('./uploads');

const URL_TTL_MS = 60 * 60 * 1000;
const READ_CHUNK = 1024 * 1024;

// Resolves when a response can take more data or has gone away.
function drained(res) {
  return new Promise((resolve) => {
    const done = () => {
      res.off('drain', done);
      res.off('close', done);
      resolve();
    };
    res.on('drain', done);
    res.on('close', done);
  });
}

// The single byte range of a Range header, or null for the whole content
// (absent, malformed or multiple ranges), or 'unsatisfiable'.
function parseRange(header, size) {
  const m = /^bytes=(\d*)-(\d*)$/.exec(String(header || '').trim());
  if (!m || (m[1] === '' && m[2] === '')) return null;
  let start;
  let end;
  if (m[1] === '') {
    const n = Number(m[2]);
    if (n === 0) return 'unsatisfiable';
    start = Math.max(0, size - n);
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
    if (m[2] !== '' && Number(m[2]) < start) return null;
  }
  if (start >= size) return 'unsatisfiable';
  return { start, end };
}

class Downloads {
  constructor({ drive, store, baseUrl }) {
    this._drive = drive;
    this._store = store;
    this._baseUrl = baseUrl;
    this._tokens = new ContentTokens(URL_TTL_MS);
  }

  originUrl(user, q) {
    const item = this._drive.liveItem(q.get('fileId'), FILE);
    if (!item) return failure(CODE.GONE);
    if (!this._drive.can(user.id, item, ACT.DOWNLOAD)) return failure(CODE.DOWNLOAD_DENIED);
    const wanted = Number(q.get('version') || 0);
    const v = wanted ? item.versions.find((x) => x.version === wanted) : this._drive.current(item);
    if (!v || !v.md5) return failure(CODE.GONE);
    if (!this._drive.trafficAllows(user, v.size)) return failure(CODE.TRAFFIC_LIMIT);
    const token = this._tokens.issue(user.id, item.id, v.version);
    return { success: true, url: `${this._baseUrl()}/content/${token}` };
  }

  // { userId, md5, size } of a content URL's token still valid, or null.
  urlOwner(token) {
    const grant = this._tokens.open(token);
    const item = grant && this._drive.item(grant.fileId);
    const v = item && item.versions.find((x) => x.version === grant.version);
    return v ? { userId: grant.userId, md5: v.md5, size: v.size } : null;
  }

  // Serves a content URL. `fault` may stall or break the transfer after a
  // number of bytes.
  async serve(req, res, token, fault, entry) {
    const u = this.urlOwner(token);
    if (!u) {
      res.writeHead(404).end();
      return;
    }
    const size = u.size;
    const range = parseRange(req.headers.range, size);
    entry.range = req.headers.range;
    if (range === 'unsatisfiable') {
      res.writeHead(416, { 'Content-Range': `bytes */${size}` }).end();
      entry.status = 416;
      return;
    }
    const start = range ? range.start : 0;
    const end = range ? range.end : size - 1;
    const gzip = !range && /\bgzip\b/.test(String(req.headers['accept-encoding'] || ''));
    const headers = {
      'Content-Type': 'application/octet-stream',
      'Accept-Ranges': 'bytes',
      ETag: `"${u.md5}"`,
    };
    if (gzip) headers['Content-Encoding'] = 'gzip';
    else headers['Content-Length'] = end - start + 1;
    if (range) headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
    const status = range ? 206 : 200;
    res.writeHead(status, headers);
    entry.status = status;
    entry.gzip = gzip;
    if (size === 0 || end < start) {
      res.end();
      return;
    }
    const file = fs.createReadStream(this._store.pathOf(u.md5), { start, end, highWaterMark: READ_CHUNK });
    let read = 0;
    file.on('data', (c) => (read += c.length));
    let source = file;
    if (gzip) {
      source = zlib.createGzip({ level: 1 });
      pipeline(file, source, () => {});
    }
    const limit = fault && (fault.action === 'stall' || fault.action === 'break') ? Number(fault.bytes) || 0 : -1;
    let sent = 0;
    try {
      for await (const chunk of source) {
        if (res.destroyed) break;
        let part = chunk;
        if (limit >= 0 && sent + part.length >= limit) part = part.subarray(0, limit - sent);
        sent += part.length;
        const more = part.length ? res.write(part) : true;
        if (limit >= 0 && sent >= limit) {
          entry.fault = fault.action;
          // Ending the stream short of its length breaks the transfer once
          // the bytes before the break are out.
          if (fault.action === 'break') {
            res.flushHeaders();
            res.socket.end();
          } else if (!res.destroyed) await once(res, 'close');
          return;
        }
        if (!more) await drained(res);
      }
      if (!res.destroyed) res.end();
    } finally {
      file.destroy();
      if (source !== file) source.destroy();
      entry.bytes = sent;
      const user = this._drive.user(u.userId);
      if (user) this._drive.chargeTraffic(user, read);
    }
  }
}

module.exports = { Downloads, parseRange };
