'use strict';
// Writes upload content to a file and hashes it on a worker thread. Hashing
// on the main thread would halve the rate at which uploads can arrive, since
// that thread also decrypts and parses them.

const path = require('node:path');
const { Worker } = require('node:worker_threads');

// Content is copied into batches of this size and handed over whole.
const BATCH = 1 << 20;
// Bytes handed over but not yet written before a writer waits.
const MAX_IN_FLIGHT = 32 << 20;

class SinkPool {
  constructor() {
    this._worker = null;
    this._nextId = 1;
    this._sinks = new Map(); // id -> FileSink or pending one-shot { resolve, reject }
  }

  _post(msg, transfer) {
    if (!this._worker) {
      this._worker = new Worker(path.join(__dirname, 'sink_worker.js'));
      this._worker.unref();
      this._worker.on('message', (m) => this._onMessage(m));
      this._worker.on('error', (err) => {
        for (const s of this._sinks.values()) s.fail(err);
        this._sinks.clear();
        this._worker = null;
      });
    }
    this._worker.postMessage(msg, transfer);
  }

  _onMessage(m) {
    const s = this._sinks.get(m.id);
    if (!s) return;
    if (m.op === 'ack') return s.acked(m.n);
    this._sinks.delete(m.id);
    if (m.op === 'error') s.fail(new Error(m.message));
    else s.ended(m);
  }

  // A sink writing to `file`. flags: 'w' or 'a'. hash: 'new', 'continue' or
  // 'none', with `key` naming a digest kept between sinks (block uploads).
  open(file, { flags = 'w', key = null, hash = 'new' } = {}) {
    const id = this._nextId++;
    const sink = new FileSink(this, id);
    this._sinks.set(id, sink);
    this._post({ op: 'open', id, path: file, flags, key, hash });
    return sink;
  }

  forget(key) {
    if (this._worker) this._post({ op: 'forget', key });
  }

  // MD5 of the first `length` bytes of a file.
  hashFile(file, length) {
    const id = this._nextId++;
    return new Promise((resolve, reject) => {
      this._sinks.set(id, { ended: (m) => resolve(m.md5), fail: reject, acked() {} });
      this._post({ op: 'hashFile', id, path: file, length });
    });
  }

  close() {
    if (this._worker) this._worker.terminate();
    this._worker = null;
  }
}

class FileSink {
  constructor(pool, id) {
    this._pool = pool;
    this._id = id;
    this._batch = null;
    this._fill = 0;
    this._inFlight = 0;
    this._waiter = null;
    this._done = new Promise((resolve, reject) => {
      this._resolve = resolve;
      this._reject = reject;
    });
    this._done.catch(() => {});
    this._error = null;
  }

  async write(data) {
    if (this._error) throw this._error;
    for (let off = 0; off < data.length; ) {
      if (!this._batch) {
        this._batch = Buffer.allocUnsafeSlow(BATCH);
        this._fill = 0;
      }
      const n = data.copy(this._batch, this._fill, off);
      this._fill += n;
      off += n;
      if (this._fill === BATCH) this._flush();
    }
    if (this._inFlight > MAX_IN_FLIGHT) {
      await new Promise((resolve) => (this._waiter = resolve));
      if (this._error) throw this._error;
    }
  }

  // Resolves with { bytes, md5 } (md5 when `digest` and hashing).
  end(digest = true) {
    this._flush();
    this._pool._post({ op: 'end', id: this._id, digest });
    return this._done;
  }

  abort() {
    this._batch = null;
    this._pool._post({ op: 'abort', id: this._id });
    return this._done.catch(() => {});
  }

  _flush() {
    if (!this._batch || this._fill === 0) return;
    const ab = this._fill === BATCH ? this._batch.buffer : this._batch.buffer.slice(0, this._fill);
    this._inFlight += this._fill;
    this._batch = null;
    this._pool._post({ op: 'data', id: this._id, buf: ab }, [ab]);
  }

  acked(n) {
    this._inFlight -= n;
    if (this._waiter && this._inFlight <= MAX_IN_FLIGHT / 2) {
      const w = this._waiter;
      this._waiter = null;
      w();
    }
  }

  ended(m) {
    this._resolve(m);
  }

  fail(err) {
    this._error = err;
    this._reject(err);
    if (this._waiter) this._waiter();
  }
}

module.exports = { SinkPool };
