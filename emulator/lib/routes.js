'use strict';
// The connector's routes: each takes the decoded request body and the
// connection's session and gives the answer object.

const { CODE } = require('./codes');
const { listPage, modifyTime, checkFolder, PAGE_SIZE } = require('./listing');

const NO_SUCH_ROUTE = 500;

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function idText(v) {
  return typeof v === 'string' || typeof v === 'number' ? String(v) : null;
}

class Routes {
  // `config` is read on every request ("interval" may change at run time).
  constructor({ drive, config }) {
    this._drive = drive;
    this._config = config;
    this._handlers = {
      'sconnector.entryHandler.connect': this._connect,
      'netDrive.fileHandler.createDir': this._createDir,
      'netDrive.fileHandler.deleteByIds': this._deleteByIds,
      'netDrive.fileHandler.rename': this._rename,
      'netDrive.fileHandler.move': this._move,
      'netDrive.fileHandler.sendUploadsCompletedMessage': this._uploadsCompleted,
      'netDrive.fileHandler.lockFile': this._lockFile,
      'netDrive.fileHandler.unLockFile': this._unLockFile,
      'netDrive.fileExHandler.getRedisFileModifyTime': this._modifyTime,
      'netDrive.fileHandler.getAllTouchedItemsByFolder': this._touchedItems,
    };
  }

  // `session` is the connection's state: { userId, listings }.
  handle(session, route, body) {
    const handler = this._handlers[route];
    if (!handler) return { resultCode: NO_SUCH_ROUTE };
    if (!isObject(body)) return { resultCode: CODE.BAD_REQUEST };
    if (route !== 'sconnector.entryHandler.connect' && !session.userId) return { resultCode: CODE.NOT_LOGGED_IN };
    return handler.call(this, session, body);
  }

  // "sid" is the session id, a hyphen and the client's clock; the part before
  // the last hyphen must be a session of "userId".
  _connect(session, body) {
    const sid = typeof body.sid === 'string' ? body.sid : '';
    const cut = sid.lastIndexOf('-');
    const user = cut > 0 ? this._drive.userBySession(sid.slice(0, cut)) : null;
    if (!user || user.id !== idText(body.userId)) {
      session.userId = null;
      return { resultCode: CODE.NOT_LOGGED_IN };
    }
    session.userId = user.id;
    return { resultCode: CODE.OK };
  }

  _createDir(session, body) {
    const res = this._drive.createFolder(session.userId, idText(body.destDir), body.dirName, {
      notify: body.dontNotify !== true,
    });
    if (res.code !== CODE.OK) return { resultCode: res.code };
    return { resultCode: CODE.OK, did: res.item.id, fileInfo: this._drive.record(res.item, session.userId) };
  }

  _deleteByIds(session, body) {
    if (!Array.isArray(body.fidArr) || body.fidArr.length === 0) return { resultCode: CODE.BAD_REQUEST };
    let resultCode = CODE.OK;
    for (const fid of body.fidArr) {
      const code = this._drive.remove(session.userId, idText(fid)).code;
      if (resultCode === CODE.OK) resultCode = code;
    }
    return { resultCode };
  }

  _rename(session, body) {
    return { resultCode: this._drive.rename(session.userId, idText(body.fid), body.newName).code };
  }

  _move(session, body) {
    return { resultCode: this._drive.move(session.userId, idText(body.fid), idText(body.destDirId)).code };
  }

  _uploadsCompleted(session, body) {
    if (!Array.isArray(body.fileIds)) return { resultCode: CODE.BAD_REQUEST };
    return { resultCode: CODE.OK };
  }

  _lockFile(session, body) {
    return { resultCode: this._drive.lock(session.userId, idText(body.fileId)).code };
  }

  _unLockFile(session, body) {
    return { resultCode: this._drive.unlock(session.userId, idText(body.fileId)).code };
  }

  _modifyTime(session, body) {
    if (!Array.isArray(body.fileIds) || body.fileIds.length === 0) return { resultCode: CODE.BAD_REQUEST };
    const ids = body.fileIds.map(idText);
    const first = checkFolder(this._drive, session.userId, ids[0]);
    return {
      resultCode: first.code,
      sequence: String(this._drive.snapshotSeq()),
      rootAction: first.actions !== undefined ? first.actions : -1,
      mtimes: ids.map((id) => (this._drive.item(id) ? modifyTime(this._drive, id) : '0')),
    };
  }

  // The sequence a listing reports is taken when its first page is asked
  // for: a change made while later pages are fetched is newer than it, so the
  // next listing brings it even if this one had already passed its place.
  _touchedItems(session, body) {
    const folderId = idText(body.folderId);
    const key = `${folderId}|${body.sequence}|${JSON.stringify(body.exIds)}`;
    let snapshot;
    if (body.lastPath === '/0/') {
      snapshot = this._drive.snapshotSeq();
      session.listings.set(key, snapshot);
    } else {
      // Without the first page's mark (a new connection) report no progress.
      snapshot = session.listings.get(key);
      if (snapshot === undefined) snapshot = Math.max(0, Number(body.sequence) || 0);
    }
    const page = listPage(this._drive, session.userId, {
      folderId,
      sequence: body.sequence,
      exIds: body.exIds,
      lastPath: body.lastPath,
    });
    if (page.code !== CODE.OK) return { resultCode: page.code };
    if (page.fileArr.length < PAGE_SIZE) session.listings.delete(key);
    return {
      resultCode: CODE.OK,
      sequence: String(snapshot),
      rootActions: page.rootActions,
      interval: this._config.interval,
      fileArr: page.fileArr,
    };
  }
}

module.exports = { Routes };
