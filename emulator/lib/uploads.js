'use strict';
// Uploads: the pre-upload questions, the upload URL they hand out, and the
// multipart POSTs to it, whole or block by block. Content is streamed to disk
// and hashed on the way; nothing becomes visible in the drive until it has
// been checked against the announced digest and size.

const fs = require('node:fs');
const { once } = require('node:events');
const { CODE } = require('./codes');
const { MD5_RE } = require('./content');
const { FOLDER, newSecret } = require('./drive');
const { SinkPool } = require('./file_sink');
const { MultipartParser, boundaryOf } = require('./multipart');

const TICKET_TTL_MS = 60 * 60 * 1000;
const MAX_TEXT_PART = 64 * 1024;
// What makes a block upload the same one again: same user, target, digest and size.
const PARTIAL_KEY = ['userId', 'fileId', 'folderId', 'fileName', 'fileHash', 'fileSize'];

function partialKey(intent) {
  return JSON.stringify(PARTIAL_KEY.map((k) => intent[k]));
}

// Drops the entries of `map` whose `expires` has passed. Entries are added
// with one fixed lifetime, so the map's order is the order of expiry and the
// walk stops at the first one still valid.
function dropExpired(map, now) {
  for (const [key, value] of map) {
    if (value.expires >= now) return;
    map.delete(key);
  }
}

const MESSAGES = {
  [CODE.UPLOAD_DENIED]: 'no permission to upload here',
  [CODE.NO_SPACE]: 'not enough space on the cloud',
  [CODE.INCOMPLETE]: 'the data is not complete',
  [CODE.LOCKED]: 'the file is locked by another user',
  [CODE.TOO_BIG]: 'the file is too big',
  [CODE.SHARER_NO_SPACE]: 'the sharer does not have enough space',
  [CODE.GONE]: 'the target no longer exists',
  [CODE.REFUSED]: 'a folder of that name exists',
  [CODE.BAD_REQUEST]: 'bad request',
  [CODE.NOT_LOGGED_IN]: 'not logged in',
  [CODE.BAD_TICKET]: 'unknown upload token',
};

function failure(code) {
  return { success: false, code, msg: MESSAGES[code] || 'failed' };
}

class Uploads {
  // `stallMs()`: how long an upload request may go without data before it is
  // given up and its partial upload released.
  constructor({ drive, store, journal, baseUrl, stallMs }) {
    this._drive = drive;
    this._store = store;
    this._partials = journal.table('partial');
    // partialKey -> partial id, kept in step with the journal's table.
    this._partialByKey = new Map();
    for (const p of this._partials.values()) this._partialByKey.set(partialKey(p), p.id);
    this._journal = journal;
    this._baseUrl = baseUrl;
    this._stallMs = stallMs;
    // Tickets of whole uploads: ticket -> intent. Block uploads use their
    // partial's id as ticket and survive restarts with it.
    this._tickets = new Map();
    this._sinks = new SinkPool();
    // Partial id -> offset up to which the worker holds its running MD5.
    this._hashedUpto = new Map();
    this._busy = new Set();
  }

  close() {
    this._sinks.close();
  }

  // "/file/batchUploadCheck.do"
  batchCheck(user, q) {
    const folderId = q.get('folderId');
    const folderSize = Number(q.get('folderSize') || 0);
    if (!folderId || !Number.isFinite(folderSize)) return failure(CODE.BAD_REQUEST);
    const code = this._drive.checkBatch(user.id, folderId, folderSize);
    if (code !== CODE.OK) return failure(code);
    return { success: true, uploadToken: this._drive.issueUploadToken(user.id, folderId) };
  }

  // "/file/filePreUpload.do", "/file/isFileCanSecUpload.do", "/file/preBlockUpload.do"
  preUpload(kind, user, q) {
    const fileHash = q.get('fileHash');
    const fileName = q.get('fileName');
    const fileSize = Number(q.get('fileSize'));
    if (!MD5_RE.test(fileHash || '') || !fileName || !Number.isSafeInteger(fileSize) || fileSize < 0) {
      return failure(CODE.BAD_REQUEST);
    }
    let fileId = q.get('fileId') || null;
    let folderId = q.get('folderId');
    // A token upload names its real folder only in the POST; until then it is
    // checked against the token's folder.
    let tokenFolderId = null;
    if (kind === 'secure') {
      const token = this._drive.uploadToken(q.get('uploadToken'));
      if (!token || token.userId !== user.id) return failure(CODE.BAD_TICKET);
      folderId = token.folderId;
      tokenFolderId = token.folderId;
      fileId = null;
    }
    const check = this._drive.checkUpload(user.id, { fileId, folderId, fileName, size: fileSize });
    if (check.code !== CODE.OK) return failure(check.code);
    const intent = { userId: user.id, fileId, folderId, fileName, fileHash, fileSize };
    const known = this._store.has(fileHash, fileSize);
    if (kind !== 'block' || known) {
      const ticket = newSecret();
      const now = Date.now();
      dropExpired(this._tickets, now);
      this._tickets.set(ticket, { ...intent, tokenFolderId, known, expires: now + TICKET_TTL_MS });
      return { success: true, code: known ? CODE.CONTENT_KNOWN : CODE.OK, url: this._url(ticket) };
    }
    const partial = this._findPartial(intent) || this._newPartial(intent);
    return { success: true, code: CODE.OK, url: this._url(partial.id), start: partial.received, uploadToken: partial.id };
  }

  _url(ticket) {
    return `${this._baseUrl()}/file/upload.do?ticket=${ticket}`;
  }

  _findPartial(intent) {
    const id = this._partialByKey.get(partialKey(intent));
    return id === undefined ? null : this._partials.get(id) || null;
  }

  _newPartial(intent) {
    const partial = { id: newSecret(), ...intent, received: 0, time: Date.now() };
    fs.writeFileSync(this._store.partialPath(partial.id), '');
    this._journal.put('partial', partial.id, partial);
    this._partialByKey.set(partialKey(partial), partial.id);
    return partial;
  }

  // Forgets the record of a partial upload; its bytes are the caller's.
  _endPartial(partial) {
    this._journal.remove('partial', partial.id);
    const key = partialKey(partial);
    if (this._partialByKey.get(key) === partial.id) this._partialByKey.delete(key);
  }

  _dropPartial(partial) {
    this._endPartial(partial);
    this._forgetHash(partial);
    return this._store.removePartial(partial.id);
  }

  _forgetHash(partial) {
    this._hashedUpto.delete(partial.id);
    this._sinks.forget(partial.id);
  }

  // The POST to an upload URL. `fault` may stall or break the transfer after
  // a number of body bytes; `entry` is the log entry to fill in.
  async upload(req, q, fault, entry) {
    const ticketId = q.get('ticket') || '';
    let ticket = this._tickets.get(ticketId);
    if (ticket && ticket.expires < Date.now()) {
      this._tickets.delete(ticketId);
      ticket = null;
    }
    const partial = ticket ? null : this._partials.get(ticketId);
    const boundary = boundaryOf(req.headers['content-type']);
    if ((!ticket && !partial) || !boundary) {
      req.resume();
      return failure(!boundary ? CODE.BAD_REQUEST : CODE.BAD_TICKET);
    }
    if (partial && this._busy.has(partial.id)) {
      req.resume();
      return failure(CODE.BAD_REQUEST);
    }
    if (partial) this._busy.add(partial.id);
    try {
      return await this._receive(req, boundary, ticket, partial, ticketId, fault, entry);
    } finally {
      if (partial) this._busy.delete(partial.id);
    }
  }

  async _receive(req, boundary, ticket, partial, ticketId, fault, entry) {
    const parser = new MultipartParser(boundary);
    // Parts as they arrive: `file` the content part, `text` the text part
    // being read, `fields` the finished text parts.
    const st = { file: null, text: null, fields: {} };
    let offset = 0;
    if (partial) {
      offset = partial.received;
      // Bytes of an earlier attempt past the acknowledged offset are dropped.
      fs.truncateSync(this._store.partialPath(partial.id), offset);
    }
    let received = 0;
    const limit = fault && (fault.action === 'stall' || fault.action === 'break') ? Number(fault.bytes) || 0 : -1;
    // A request that brings no data for the stall interval is given up, so
    // that its partial upload is free for the client's next attempt. A socket
    // that is not read (a stall) does not notice that its peer left: this
    // timer is what ends it.
    let stallTimer = null;
    let stalled = false;
    const stopStallTimer = () => clearTimeout(stallTimer);
    const startStallTimer = () => {
      stopStallTimer();
      stallTimer = setTimeout(() => {
        stalled = true;
        req.socket.destroy();
      }, this._stallMs());
    };
    try {
      startStallTimer();
      for await (let chunk of req) {
        stopStallTimer();
        if (limit >= 0 && received + chunk.length >= limit) {
          chunk = chunk.subarray(0, limit - received);
          received = limit;
          await this._feed(parser, chunk, st, partial, offset);
          if (fault.action === 'break') req.socket.destroy();
          else if (!req.socket.destroyed) {
            startStallTimer();
            await once(req.socket, 'close');
          }
          throw new Error(`upload ${fault.action} by fault`);
        }
        received += chunk.length;
        await this._feed(parser, chunk, st, partial, offset);
        startStallTimer();
      }
      if (!parser.done) throw new Error('multipart body ends early');
    } catch (err) {
      entry.error = stalled && limit < 0 ? 'no data for the stall interval' : err.message;
      if (st.file) {
        await st.file.sink.abort();
        if (!partial) fs.rmSync(st.file.path, { force: true });
      }
      if (partial) this._forgetHash(partial);
      req.socket.destroy();
      return null;
    } finally {
      stopStallTimer();
    }
    const { file, fields } = st;
    entry.parts = fields;
    if (file) entry.file = { filename: file.filename, bytes: file.bytes };

    const user = this._drive.userBySession(fields.sid || '');
    const intent = ticket || partial;
    const fail = (code) => {
      if (file && !partial) fs.rmSync(file.path, { force: true });
      if (partial && file) {
        fs.truncateSync(this._store.partialPath(partial.id), offset);
        this._forgetHash(partial);
      }
      return failure(code);
    };
    if (!user || user.id !== intent.userId) return fail(CODE.NOT_LOGGED_IN);
    if (fields.fileHash !== undefined && fields.fileHash !== intent.fileHash) return fail(CODE.BAD_REQUEST);

    if (ticket) {
      this._tickets.delete(ticketId);
      const place = this._placeTokenUpload(user, ticket, fields.folderId);
      if (place.code !== CODE.OK) return fail(place.code);
      let md5 = intent.fileHash;
      if (file) {
        md5 = file.result.md5;
        if (file.bytes !== intent.fileSize || md5 !== intent.fileHash) return fail(CODE.INCOMPLETE);
        this._store.adopt(file.path, md5);
      } else if (!this._store.has(intent.fileHash, intent.fileSize)) {
        return fail(CODE.INCOMPLETE);
      }
      return this._commit(user, { ...intent, folderId: place.folderId }, md5);
    }

    // One block of a block upload. A block sent for another offset than the
    // one acknowledged is dropped and the answer names the right offset.
    if (!file) return fail(CODE.INCOMPLETE);
    if (Number(fields.start) !== offset) {
      fail(CODE.BAD_REQUEST);
      return { success: true, start: offset };
    }
    partial.received = offset + file.bytes;
    if (partial.received > partial.fileSize) {
      await this._dropPartial(partial);
      return failure(CODE.INCOMPLETE);
    }
    this._journal.put('partial', partial.id, partial);
    if (partial.received < partial.fileSize) {
      if (file.hashing) this._hashedUpto.set(partial.id, partial.received);
      return { success: true, start: partial.received };
    }
    const path = this._store.partialPath(partial.id);
    const md5 = file.result.md5 || (await this._sinks.hashFile(path, partial.fileSize));
    this._forgetHash(partial);
    if (md5 !== partial.fileHash) {
      await this._dropPartial(partial);
      return failure(CODE.INCOMPLETE);
    }
    this._store.adopt(path, md5);
    this._endPartial(partial);
    return this._commit(user, partial, md5);
  }

  // The folder a token upload goes to: the one its "folderId" part names, when
  // that lies in the token's folder (or is it), checked again for the file
  // as the token's folder was; without the part, the token's folder.
  _placeTokenUpload(user, ticket, named) {
    if (!ticket.tokenFolderId || !named || named === ticket.tokenFolderId) {
      return { code: CODE.OK, folderId: ticket.folderId };
    }
    const top = this._drive.item(ticket.tokenFolderId);
    const folder = this._drive.item(named);
    if (!top || !folder || folder.type !== FOLDER || !this._drive.isAncestor(top, folder)) {
      return { code: CODE.BAD_REQUEST };
    }
    const check = this._drive.checkUpload(user.id, {
      fileId: null,
      folderId: folder.id,
      fileName: ticket.fileName,
      size: ticket.fileSize,
    });
    return check.code === CODE.OK ? { code: CODE.OK, folderId: folder.id } : { code: check.code };
  }

  // Feeds one chunk to the parser and routes the parts: "file" to disk, the
  // others into `st.fields`.
  async _feed(parser, chunk, st, partial, offset) {
    for (const ev of parser.push(chunk)) {
      if (ev.type === 'part') {
        if (ev.name === 'file' && !st.file) {
          st.file = this._openFilePart(ev, partial, offset);
        } else {
          st.text = { name: ev.name, chunks: [], size: 0 };
        }
      } else if (ev.type === 'data') {
        if (st.text) {
          st.text.size += ev.data.length;
          if (st.text.size > MAX_TEXT_PART) throw new Error('text part too large');
          st.text.chunks.push(ev.data);
        } else if (st.file && !st.file.done) {
          st.file.bytes += ev.data.length;
          await st.file.sink.write(ev.data);
        }
      } else if (ev.type === 'partEnd') {
        if (st.text) {
          st.fields[st.text.name] = Buffer.concat(st.text.chunks).toString('utf8');
          st.text = null;
        } else if (st.file && !st.file.done) {
          st.file.done = true;
          // A block digest runs on until the block that completes the file.
          const final = !partial || offset + st.file.bytes >= partial.fileSize;
          st.file.result = await st.file.sink.end(final);
        }
      }
    }
  }

  _openFilePart(ev, partial, offset) {
    const f = { filename: ev.filename, bytes: 0, done: false, result: null };
    if (!partial) {
      f.path = this._store.tempPath();
      f.sink = this._sinks.open(f.path, { flags: 'w', hash: 'new' });
      f.hashing = true;
      return f;
    }
    f.path = this._store.partialPath(partial.id);
    // Hash on the way while the running digest is at this offset; otherwise
    // the whole file is hashed once it is complete.
    let hash = 'none';
    if (offset === 0) hash = 'new';
    else if (this._hashedUpto.get(partial.id) === offset) hash = 'continue';
    this._hashedUpto.delete(partial.id);
    f.hashing = hash !== 'none';
    f.sink = this._sinks.open(f.path, { flags: 'a', key: partial.id, hash });
    return f;
  }

  _commit(user, intent, md5) {
    const res = this._drive.commitUpload(user.id, {
      fileId: intent.fileId,
      folderId: intent.folderId,
      fileName: intent.fileName,
      md5,
      size: intent.fileSize,
    });
    if (res.code !== CODE.OK) return failure(res.code);
    return { success: true, fileId: res.item.id, version: res.version };
  }
}

module.exports = { Uploads, failure, dropExpired };
