'use strict';
// Tokens of content URLs. A token carries what it grants (file, version,
// user, expiry), sealed with a key of this process, so the emulator keeps
// nothing per URL it hands out: a burst of 100,000 downloads left as many
// entries in its heap for an hour, and every collection walked them. What
// does not fit a token (ids from outside the ranges the drive hands out, or
// a version above 65535) is kept in a table as before.
//
// A token is 16 bytes, in hex (as a random secret is), AES-128 of:
//   expiry in seconds (4) | file id - FIRST_ITEM_ID (5) | version (2) |
//   user id - FIRST_USER_ID (2) | zeros (3)
// Any other token opens to nonzero check bytes but once in 2^24 tries, and
// still names an item, a version and a user that must exist.

const crypto = require('node:crypto');
const { FIRST_ITEM_ID, FIRST_USER_ID, newSecret } = require('./drive');
const { dropExpired } = require('./uploads');

const TOKEN_RE = /^[0-9a-f]{32}$/;

class ContentTokens {
  constructor(ttlMs) {
    this._ttlMs = ttlMs;
    this._key = crypto.randomBytes(16);
    // token -> { userId, fileId, version, expires } for grants no token holds.
    this._table = new Map();
  }

  // A token for one version of a file, for a user, valid for the TTL.
  issue(userId, fileId, version, now = Date.now()) {
    const expires = Math.ceil((now + this._ttlMs) / 1000);
    const item = Number(fileId) - FIRST_ITEM_ID;
    const user = Number(userId) - FIRST_USER_ID;
    if (fits(item, 2 ** 40) && fits(version, 2 ** 16) && fits(user, 2 ** 16) && String(fileId) === String(item + FIRST_ITEM_ID) &&
      String(userId) === String(user + FIRST_USER_ID)) {
      const plain = Buffer.alloc(16);
      plain.writeUInt32BE(expires, 0);
      plain.writeUIntBE(item, 4, 5);
      plain.writeUInt16BE(version, 9);
      plain.writeUInt16BE(user, 11);
      const cipher = crypto.createCipheriv('aes-128-ecb', this._key, null).setAutoPadding(false);
      return Buffer.concat([cipher.update(plain), cipher.final()]).toString('hex');
    }
    const token = newSecret();
    dropExpired(this._table, now);
    this._table.set(token, { userId: String(userId), fileId: String(fileId), version, expires: now + this._ttlMs });
    return token;
  }

  // { userId, fileId, version } of a token still valid, or null.
  open(token, now = Date.now()) {
    const kept = this._table.get(token);
    if (kept) return kept.expires >= now ? { userId: kept.userId, fileId: kept.fileId, version: kept.version } : null;
    if (typeof token !== 'string' || !TOKEN_RE.test(token)) return null;
    const decipher = crypto.createDecipheriv('aes-128-ecb', this._key, null).setAutoPadding(false);
    const plain = Buffer.concat([decipher.update(Buffer.from(token, 'hex')), decipher.final()]);
    if (plain.readUIntBE(13, 3) !== 0 || plain.readUInt32BE(0) * 1000 < now) return null;
    return {
      userId: String(plain.readUInt16BE(11) + FIRST_USER_ID),
      fileId: String(plain.readUIntBE(4, 5) + FIRST_ITEM_ID),
      version: plain.readUInt16BE(9),
    };
  }
}

function fits(n, limit) {
  return Number.isInteger(n) && n >= 0 && n < limit;
}

module.exports = { ContentTokens };
