'use strict';
// The route dictionary and protocol-buffer definitions the connector offers
// in its handshake when asked to.

const crypto = require('node:crypto');

const ROUTES = [
  'sconnector.entryHandler.connect',
  'netDrive.fileHandler.createDir',
  'netDrive.fileHandler.deleteByIds',
  'netDrive.fileHandler.rename',
  'netDrive.fileHandler.move',
  'netDrive.fileHandler.sendUploadsCompletedMessage',
  'netDrive.fileHandler.lockFile',
  'netDrive.fileHandler.unLockFile',
  'netDrive.fileExHandler.getRedisFileModifyTime',
  'netDrive.fileHandler.getAllTouchedItemsByFolder',
  'onMessage',
];

function version(obj) {
  return crypto.createHash('md5').update(JSON.stringify(obj)).digest('hex');
}

function makeDict(routes = ROUTES) {
  const routeToCode = {};
  const codeToRoute = {};
  routes.forEach((r, i) => {
    routeToCode[r] = i + 1;
    codeToRoute[String(i + 1)] = r;
  });
  return { routeToCode, codeToRoute, dictVersion: version(routeToCode) };
}

// Requests the client codes with protocol buffers ("client") and pushes the
// server codes so ("server"). Bodies with booleans or nested JSON values stay JSON.
const DEFAULT_PROTOS = {
  client: {
    'sconnector.entryHandler.connect': {
      'required string sid': 1,
      'required string userId': 2,
      'optional uInt32 version': 3,
      'optional string hostname': 4,
    },
    'netDrive.fileHandler.rename': { 'required string fid': 1, 'required string newName': 2 },
    'netDrive.fileHandler.move': { 'required string fid': 1, 'required string destDirId': 2 },
    'netDrive.fileHandler.deleteByIds': { 'repeated string fidArr': 1 },
    'netDrive.fileHandler.lockFile': { 'required string fileId': 1 },
    'netDrive.fileHandler.unLockFile': { 'required string fileId': 1 },
  },
  server: {
    onMessage: { 'optional string msgType': 1, 'optional string fileId': 2, 'optional string sequence': 3 },
  },
};

function makeProtos(protos = DEFAULT_PROTOS) {
  return { client: protos.client || {}, server: protos.server || {}, version: version(protos) };
}

module.exports = { ROUTES, makeDict, makeProtos, DEFAULT_PROTOS };
