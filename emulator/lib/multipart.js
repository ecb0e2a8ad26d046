'use strict';
// Streaming multipart/form-data parser: part bodies come out as slices while
// the request arrives, so an upload of any size passes through in bounded memory.

const MAX_HEADER_BYTES = 16 * 1024;
const CRLF = Buffer.from('\r\n');
const HEADER_END = Buffer.from('\r\n\r\n');

function boundaryOf(contentType) {
  const m = /^multipart\/form-data\s*;.*?boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(contentType || '');
  return m ? m[1] || m[2] : null;
}

function parseDisposition(value) {
  const params = {};
  const re = /;\s*([A-Za-z0-9_*-]+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^;]*))/g;
  let m;
  while ((m = re.exec(value))) {
    params[m[1].toLowerCase()] = m[2] !== undefined ? m[2].replace(/\\(.)/g, '$1') : m[3].trim();
  }
  return params;
}

class MultipartParser {
  constructor(boundary) {
    this._dash = Buffer.from('--' + boundary);
    this._delim = Buffer.from('\r\n--' + boundary);
    this._state = 'preamble';
    this._buf = Buffer.alloc(0);
  }

  get done() {
    return this._state === 'done';
  }

  // Feeds a chunk; returns the events it completes, in order:
  // { type: 'part', name, filename, headers }, { type: 'data', data }, { type: 'partEnd' }.
  push(chunk) {
    const events = [];
    this._buf = this._buf.length ? Buffer.concat([this._buf, chunk]) : chunk;
    for (;;) {
      const buf = this._buf;
      if (this._state === 'preamble') {
        const i = buf.indexOf(this._dash);
        if (i < 0) {
          this._buf = buf.subarray(Math.max(0, buf.length - this._dash.length + 1));
          return events;
        }
        this._buf = buf.subarray(i + this._dash.length);
        this._state = 'afterDelim';
      } else if (this._state === 'afterDelim') {
        if (buf.length < 2) return events;
        if (buf[0] === 0x2d && buf[1] === 0x2d) {
          this._state = 'done';
          this._buf = Buffer.alloc(0);
          return events;
        }
        if (buf[0] !== CRLF[0] || buf[1] !== CRLF[1]) throw new Error('malformed multipart delimiter');
        this._buf = buf.subarray(2);
        this._state = 'headers';
      } else if (this._state === 'headers') {
        const i = buf.indexOf(HEADER_END);
        if (i < 0) {
          if (buf.length > MAX_HEADER_BYTES) throw new Error('multipart part headers too long');
          return events;
        }
        const headers = {};
        for (const line of buf.subarray(0, i).toString('utf8').split('\r\n')) {
          const c = line.indexOf(':');
          if (c > 0) headers[line.slice(0, c).trim().toLowerCase()] = line.slice(c + 1).trim();
        }
        const disp = parseDisposition(headers['content-disposition'] || '');
        events.push({ type: 'part', name: disp.name, filename: disp.filename, headers });
        this._buf = buf.subarray(i + HEADER_END.length);
        this._state = 'body';
      } else if (this._state === 'body') {
        const i = buf.indexOf(this._delim);
        if (i < 0) {
          const safe = buf.length - this._delim.length + 1;
          if (safe > 0) {
            events.push({ type: 'data', data: buf.subarray(0, safe) });
            this._buf = buf.subarray(safe);
          }
          return events;
        }
        if (i > 0) events.push({ type: 'data', data: buf.subarray(0, i) });
        events.push({ type: 'partEnd' });
        this._buf = buf.subarray(i + this._delim.length);
        this._state = 'afterDelim';
      } else {
        return events; // epilogue
      }
    }
  }
}

module.exports = { MultipartParser, boundaryOf, parseDisposition };
