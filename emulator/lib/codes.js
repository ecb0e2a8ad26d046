'use strict';
// Result codes and permission bits the drive speaks, on the connector
// ("resultCode") and on the web host ("code").

const ACT = Object.freeze({
  VIEW: 0x001,
  MKDIR: 0x004,
  DOWNLOAD: 0x020,
  DELETE: 0x100,
  RENAME: 0x200,
  UPLOAD: 0x400,
  NEW_VERSION: 0x800,
});
// What an owner holds on its own items unless a grant says otherwise.
const ALL_ACTIONS = 0xfff;

const CODE = Object.freeze({
  OK: 0,
  // web host
  DOWNLOAD_DENIED: 4,
  UPLOAD_DENIED: 5,
  NO_SPACE: 7,
  CONTENT_KNOWN: 19,
  INCOMPLETE: 117,
  LOCKED: 138,
  TRAFFIC_LIMIT: 141,
  TOO_BIG: 143,
  SHARER_NO_SPACE: 328,
  // connector
  NO_RIGHT: 12,
  GONE: 101,
  SAME_NAME: 314,
  REFUSED: 330,
  SAME_PARENT: 335,
  NOT_FOUND: 404,
  // both
  BAD_REQUEST: 400,
  NOT_LOGGED_IN: 401,
  BAD_TICKET: 402,
});

module.exports = { ACT, ALL_ACTIONS, CODE };
