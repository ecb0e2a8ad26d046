'use strict';
// Worker side of FileSink: writes upload content to its file and keeps the
// running MD5, off the thread that decrypts and parses the uploads.

const crypto = require('node:crypto');
const fs = require('node:fs');
const { parentPort } = require('node:worker_threads');

const sinks = new Map(); // sink id -> { fd, hash, key, bytes }
// Running digests of block uploads, kept between their blocks: key -> Hash.
const running = new Map();

function hashFile(path, length) {
  const hash = crypto.createHash('md5');
  const fd = fs.openSync(path, 'r');
  const buf = Buffer.allocUnsafe(1 << 20);
  try {
    for (let pos = 0; pos < length; ) {
      const n = fs.readSync(fd, buf, 0, Math.min(buf.length, length - pos), pos);
      if (n === 0) break;
      hash.update(buf.subarray(0, n));
      pos += n;
    }
  } finally {
    fs.closeSync(fd);
  }
  return hash.digest('hex');
}

function finish(id, s, digest) {
  sinks.delete(id);
  fs.closeSync(s.fd);
  let md5 = null;
  if (digest && s.hash) {
    md5 = s.hash.digest('hex');
    if (s.key) running.delete(s.key);
  }
  parentPort.postMessage({ op: 'end', id, bytes: s.bytes, md5 });
}

function fail(id, s, err) {
  if (sinks.get(id) !== s) return;
  sinks.delete(id);
  try {
    fs.closeSync(s.fd);
  } catch {
    /* already closed */
  }
  if (s.key) running.delete(s.key);
  parentPort.postMessage({ op: 'error', id, message: err.message });
}

const ops = {
  // hash: 'new' (a fresh digest, kept under `key` when given), 'continue'
  // (the one kept under `key`) or 'none'. flags 'a' appends.
  open({ id, path, flags, key, hash }) {
    let h = null;
    if (hash === 'new') {
      h = crypto.createHash('md5');
      if (key) running.set(key, h);
    } else if (hash === 'continue') {
      h = running.get(key) || null;
    }
    // Positioned writes, so that a write can run while the next batch is
    // hashed without reordering the file.
    const fd = fs.openSync(path, flags === 'a' ? fs.constants.O_WRONLY | fs.constants.O_CREAT : 'w');
    const pos = flags === 'a' ? fs.fstatSync(fd).size : 0;
    sinks.set(id, { fd, hash: h, key, bytes: 0, pos, pending: 0, ending: null });
  },
  data({ id, buf }) {
    const s = sinks.get(id);
    if (!s) return;
    const data = Buffer.from(buf);
    const at = s.pos;
    s.pos += data.length;
    s.pending++;
    fs.write(s.fd, data, 0, data.length, at, (err, n) => {
      s.pending--;
      if (!err && n !== data.length) err = new Error('short write');
      if (err) return fail(id, s, err);
      parentPort.postMessage({ op: 'ack', id, n: data.length });
      if (s.pending === 0 && s.ending && sinks.get(id) === s) finish(id, s, s.ending.digest);
    });
    if (s.hash) s.hash.update(data);
    s.bytes += data.length;
  },
  // Closes the file once written; with `digest`, ends the digest and reports it.
  end(msg) {
    const s = sinks.get(msg.id);
    if (!s) return;
    if (s.pending > 0) s.ending = msg;
    else finish(msg.id, s, msg.digest);
  },
  // Closes the file; its digest no longer matches what was kept.
  abort({ id }) {
    const s = sinks.get(id);
    if (!s) return;
    s.hash = null;
    if (s.key) running.delete(s.key);
    if (s.pending > 0) s.ending = { digest: false };
    else finish(id, s, false);
  },
  forget({ key }) {
    running.delete(key);
  },
  hashFile({ id, path, length }) {
    parentPort.postMessage({ op: 'end', id, md5: hashFile(path, length) });
  },
};

parentPort.on('message', (msg) => {
  try {
    ops[msg.op](msg);
  } catch (err) {
    const s = sinks.get(msg.id);
    if (s) fail(msg.id, s, err);
    else parentPort.postMessage({ op: 'error', id: msg.id, message: err.message });
  }
});
