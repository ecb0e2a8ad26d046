'use strict';
// The cloud drive itself: users and sessions, the tree of folders and files with
// their versions, rights, locks and trash states, and the change sequence.
// Every operation is synchronous, so each one is atomic with respect to the
// others; the connector, the web host and the control interface all change the
// cloud only through the operations here.

const crypto = require('node:crypto');
const { ACT, ALL_ACTIONS, CODE } = require('./codes');

// Ids start above 2^32 so that a client which truncates ids to 32 bits fails
// visibly instead of by luck.
const FIRST_ITEM_ID = 5000000001;
const FIRST_USER_ID = 7000000001;
// Parent id of a user's home folder.
const TOP = '0';
// How many past departures an item remembers (see move()).
const MAX_DEPARTURES = 20;

const FILE = 1;
const FOLDER = 2;

function validName(name) {
  return (
    typeof name === 'string' &&
    name.length > 0 &&
    Buffer.byteLength(name) <= 255 &&
    !name.includes('/') &&
    !name.includes('\0') &&
    name !== '.' &&
    name !== '..'
  );
}

function newSecret() {
  return crypto.randomBytes(16).toString('hex');
}

function today() {
  return new Date().toISOString().slice(0, 10);
}

class Drive {
  constructor(journal, { clock = Date.now } = {}) {
    this._j = journal;
    this._clock = clock;
    this._items = journal.table('item');
    this._users = journal.table('user');
    this._tokens = journal.table('token');
    // Derived indexes, rebuilt at start.
    this._children = new Map(); // folder id -> Set of child ids
    this._tmax = new Map(); // folder id -> newest change sequence in its subtree
    this._departed = new Set(); // ids of items that remember departures
    this._sessions = new Map(); // session id -> user id
    this._lastSeq = 0;
    this._nextItemId = FIRST_ITEM_ID;
    this._nextUserId = FIRST_USER_ID;
    // Called after every change: (item, actorId, { notify }).
    this.onChange = null;
    this._index();
  }

  _index() {
    for (const item of this._items.values()) {
      this._childSet(item.parentId).add(item.id);
      this._nextItemId = Math.max(this._nextItemId, Number(item.id) + 1);
      if (item.departures && item.departures.length) this._departed.add(item.id);
    }
    for (const item of this._items.values()) {
      this._raise(this._holderIds(item), item.seq);
      for (const dep of item.departures || []) this._raise(dep.chain.slice(1), dep.seq);
    }
    for (const user of this._users.values()) {
      this._nextUserId = Math.max(this._nextUserId, Number(user.id) + 1);
      for (const sid of user.sessions) this._sessions.set(sid, user.id);
    }
  }

  // ---- change sequence -------------------------------------------------

  // A new change sequence: milliseconds, strictly increasing.
  nextSeq() {
    this._lastSeq = Math.max(this._clock(), this._lastSeq + 1);
    return this._lastSeq;
  }

  // A sequence that covers every change made so far and that no later change
  // can reach: what a listing reports as its point of completeness.
  snapshotSeq() {
    this._lastSeq = Math.max(this._clock(), this._lastSeq);
    return this._lastSeq;
  }

  // Newest change sequence within an item's subtree (departures included).
  // A file's subtree is the file: its own sequence, kept on it, not in the map.
  subtreeSeq(id) {
    const item = this._items.get(String(id));
    if (item && item.type === FILE) return item.seq;
    return this._tmax.get(String(id)) || 0;
  }

  // The folders whose subtree holds the item: its chain, a file itself left out.
  _holderIds(item) {
    const ids = this.chainIds(item);
    return item.type === FILE ? ids.slice(1) : ids;
  }

  _raise(ids, seq) {
    for (const id of ids) {
      if ((this._tmax.get(id) || 0) < seq) this._tmax.set(id, seq);
    }
    if (seq > this._lastSeq) this._lastSeq = seq;
  }

  _save(item) {
    this._j.put('item', item.id, item);
  }

  _touch(item, actorId, { notify = true, seq = this.nextSeq() } = {}) {
    item.seq = seq;
    this._save(item);
    this._raise(this._holderIds(item), seq);
    if (this.onChange) this.onChange(item, actorId, { notify });
  }

  _childSet(parentId) {
    let s = this._children.get(parentId);
    if (!s) {
      s = new Set();
      this._children.set(parentId, s);
    }
    return s;
  }

  // ---- users and sessions ----------------------------------------------

  createUser({ name, id, sessionId } = {}) {
    id = id !== undefined ? String(id) : String(this._nextUserId);
    if (this._users.has(id)) return { code: CODE.REFUSED };
    if (!validName(name || 'x')) return { code: CODE.BAD_REQUEST };
    this._nextUserId = Math.max(this._nextUserId, Number(id) + 1);
    const user = {
      id,
      name: name || `user${id}`,
      sessions: [],
      homeId: null,
      quota: -1,
      maxFileSize: -1,
      trafficLimit: -1,
      traffic: { day: today(), bytes: 0 },
    };
    const home = this._newItem({ type: FOLDER, name: user.name, parentId: TOP, ownerId: id, creatorId: id });
    user.homeId = home.id;
    this._j.put('user', id, user);
    this.newSession(id, sessionId);
    this._touch(home, id, { notify: false });
    return { code: CODE.OK, user };
  }

  user(id) {
    return this._users.get(String(id)) || null;
  }

  users() {
    return [...this._users.values()];
  }

  userBySession(sid) {
    const id = this._sessions.get(String(sid));
    return id ? this.user(id) : null;
  }

  newSession(userId, sessionId = newSecret()) {
    const user = this.user(userId);
    if (!user) return null;
    user.sessions.push(sessionId);
    this._sessions.set(sessionId, user.id);
    this._j.put('user', user.id, user);
    return sessionId;
  }

  endSession(sessionId) {
    const user = this.userBySession(sessionId);
    if (!user) return false;
    user.sessions = user.sessions.filter((s) => s !== sessionId);
    this._sessions.delete(sessionId);
    this._j.put('user', user.id, user);
    return true;
  }

  setLimits(userId, limits) {
    const user = this.user(userId);
    if (!user) return null;
    for (const k of ['quota', 'maxFileSize', 'trafficLimit']) {
      if (limits[k] !== undefined) user[k] = Number(limits[k]);
    }
    if (limits.trafficUsed !== undefined) user.traffic = { day: today(), bytes: Number(limits.trafficUsed) };
    this._j.put('user', user.id, user);
    return user;
  }

  // Daily download traffic: true when `size` more bytes stay within the limit.
  trafficAllows(user, size) {
    if (user.trafficLimit < 0) return true;
    const used = user.traffic.day === today() ? user.traffic.bytes : 0;
    return used + size <= user.trafficLimit;
  }

  chargeTraffic(user, bytes) {
    if (user.traffic.day !== today()) user.traffic = { day: today(), bytes: 0 };
    user.traffic.bytes += bytes;
    // Written lazily: traffic counts are not worth a journal line per chunk.
    this._trafficDirty = true;
  }

  flushTraffic() {
    if (!this._trafficDirty) return;
    this._trafficDirty = false;
    for (const user of this._users.values()) this._j.put('user', user.id, user);
  }

  usedBytes(ownerId) {
    let used = 0;
    for (const item of this._items.values()) {
      if (item.type === FILE && item.status !== 2 && item.ownerId === ownerId) used += this.current(item).size;
    }
    return used;
  }

  // ---- tree --------------------------------------------------------------

  item(id) {
    return this._items.get(String(id)) || null;
  }

  // Child ids of a folder in ascending numeric order.
  childIds(id) {
    const s = this._children.get(String(id));
    if (!s) return [];
    return [...s].sort((a, b) => Number(a) - Number(b));
  }

  departedItems() {
    return [...this._departed].map((id) => this._items.get(id));
  }

  // The item and its ancestors, item first, up to the home folder.
  chain(item) {
    const out = [];
    for (let it = item; it; it = this._items.get(it.parentId)) out.push(it);
    return out;
  }

  chainIds(item) {
    return this.chain(item).map((it) => it.id);
  }

  // The server form of a path: ids from the item up, each in slashes.
  static serverPath(ids) {
    return '/' + ids.join('/') + '/';
  }

  isLive(item) {
    return !!item && this.chain(item).every((it) => it.status === 0);
  }

  liveItem(id, type) {
    const item = this.item(id);
    if (!item || !this.isLive(item) || (type && item.type !== type)) return null;
    return item;
  }

  // Rights of a user: the nearest grant on the item or an ancestor, else
  // everything for the owner of the tree and nothing for anybody else.
  actionsFor(userId, item) {
    userId = String(userId);
    let top = item;
    for (const it of this.chain(item)) {
      if (it.acl && Object.hasOwn(it.acl, userId)) return it.acl[userId];
      top = it;
    }
    return top.ownerId === userId ? ALL_ACTIONS : 0;
  }

  can(userId, item, bit) {
    return (this.actionsFor(userId, item) & bit) === bit;
  }

  current(item) {
    return item.versions.length ? item.versions[item.versions.length - 1] : { version: 0, md5: '', size: 0 };
  }

  findChild(parentId, name) {
    for (const id of this._children.get(String(parentId)) || []) {
      const it = this._items.get(id);
      if (it.status === 0 && it.name === name) return it;
    }
    return null;
  }

  isAncestor(ancestor, item) {
    return this.chain(item).some((it) => it.id === ancestor.id);
  }

  // The server form of a record as a user sees it.
  record(item, userId, { actions, path } = {}) {
    const v = this.current(item);
    return {
      fileId: item.id,
      ownerId: item.ownerId,
      creatorId: item.creatorId,
      fileName: item.name,
      parentId: item.parentId,
      path: path || Drive.serverPath(this.chainIds(item)),
      type: item.type,
      currentVersion: v.version,
      latestVer: v.version,
      status: item.status,
      actions: actions !== undefined ? actions : this.actionsFor(userId, item),
      fileSize: v.size,
      currentVersionSize: v.size,
      ctime: item.ctime,
      lockedByUser: item.lockUser,
      lockedByUserName: item.lockUserName,
      fileType: item.fileType,
      md5: v.md5,
    };
  }

  _newItem({ type, name, parentId, ownerId, creatorId }) {
    const item = {
      id: String(this._nextItemId++),
      type,
      name,
      parentId: String(parentId),
      ownerId: String(ownerId),
      creatorId: String(creatorId),
      status: 0,
      ctime: Math.floor(this._clock() / 1000),
      seq: 0,
      fileType: type === FOLDER ? 0 : 1,
      versions: [],
      lockUser: '0',
      lockUserName: '',
    };
    this._items.set(item.id, item);
    this._childSet(item.parentId).add(item.id);
    return item;
  }

  _lockedByOther(item, actorId) {
    return item.type === FILE && item.lockUser !== '0' && item.lockUser !== String(actorId);
  }

  // ---- operations (each returns { code, ... }) ---------------------------

  createFolder(actorId, parentId, name, { notify = true } = {}) {
    if (!validName(name)) return { code: CODE.BAD_REQUEST };
    const parent = this.liveItem(parentId, FOLDER);
    if (!parent) return { code: CODE.GONE };
    if (!this.can(actorId, parent, ACT.MKDIR)) return { code: CODE.NO_RIGHT };
    const existing = this.findChild(parent.id, name);
    // Creating a folder twice by name gives the same folder: a retry after a
    // lost answer must not leave two.
    if (existing) return existing.type === FOLDER ? { code: CODE.OK, item: existing } : { code: CODE.REFUSED };
    const item = this._newItem({
      type: FOLDER,
      name,
      parentId: parent.id,
      ownerId: parent.ownerId,
      creatorId: actorId,
    });
    this._touch(item, actorId, { notify });
    return { code: CODE.OK, item };
  }

  rename(actorId, id, newName) {
    const item = this.liveItem(id);
    if (!item) return { code: CODE.GONE };
    if (item.name === newName) return { code: CODE.SAME_NAME };
    if (!this.can(actorId, item, ACT.RENAME)) return { code: CODE.NO_RIGHT };
    if (!validName(newName)) return { code: CODE.BAD_REQUEST };
    if (item.parentId === TOP || this._lockedByOther(item, actorId)) return { code: CODE.REFUSED };
    if (this.findChild(item.parentId, newName)) return { code: CODE.REFUSED };
    item.name = newName;
    this._touch(item, actorId);
    return { code: CODE.OK, item };
  }

  move(actorId, id, destId) {
    const item = this.liveItem(id);
    const dest = this.liveItem(destId, FOLDER);
    if (!item || !dest) return { code: CODE.GONE };
    if (item.parentId === dest.id) return { code: CODE.SAME_PARENT };
    if (!this.can(actorId, item, ACT.RENAME)) return { code: CODE.NO_RIGHT };
    if (!this.can(actorId, dest, item.type === FOLDER ? ACT.MKDIR : ACT.UPLOAD)) return { code: CODE.NO_RIGHT };
    if (item.parentId === TOP || this.isAncestor(item, dest) || this._lockedByOther(item, actorId)) {
      return { code: CODE.REFUSED };
    }
    if (this.findChild(dest.id, item.name)) return { code: CODE.REFUSED };
    const oldChain = this.chainIds(item);
    this._children.get(item.parentId).delete(item.id);
    item.parentId = dest.id;
    this._childSet(dest.id).add(item.id);
    if (item.ownerId !== dest.ownerId) this._reown(item, dest.ownerId);
    // A folder listed later that held the item before must still learn that
    // the item left it: remember where it was.
    const seq = this.nextSeq();
    item.departures = (item.departures || []).concat([{ chain: oldChain, name: item.name, seq }]);
    if (item.departures.length > MAX_DEPARTURES) item.departures.splice(0, item.departures.length - MAX_DEPARTURES);
    this._departed.add(item.id);
    // The subtree changed places without its items being touched; listings
    // from before the move take all of it (see listing.js).
    item.subtreeChangedSeq = seq;
    this._raise(oldChain.slice(1), seq);
    this._touch(item, actorId, { seq });
    return { code: CODE.OK, item };
  }

  _reown(item, ownerId) {
    const stack = [item];
    while (stack.length) {
      const it = stack.pop();
      it.ownerId = ownerId;
      this._save(it);
      for (const cid of this._children.get(it.id) || []) stack.push(this._items.get(cid));
    }
  }

  // Moves an item to the trash (status 1).
  remove(actorId, id) {
    const item = this.liveItem(id);
    if (!item) return { code: CODE.GONE };
    if (!this.can(actorId, item, ACT.DELETE)) return { code: CODE.NO_RIGHT };
    if (item.parentId === TOP || this._lockedByOther(item, actorId)) return { code: CODE.REFUSED };
    item.status = 1;
    this._touch(item, actorId);
    return { code: CODE.OK, item };
  }

  // Brings an item back from the trash. Its content is touched as well, so
  // that a client which dropped its records of the subtree lists it again.
  restore(actorId, id) {
    const item = this.item(id);
    if (!item || item.status !== 1 || !this.liveItem(item.parentId, FOLDER)) return { code: CODE.GONE };
    if (!this.can(actorId, item, ACT.DELETE)) return { code: CODE.NO_RIGHT };
    if (this.findChild(item.parentId, item.name)) return { code: CODE.REFUSED };
    item.status = 0;
    this._touch(item, actorId);
    const stack = [...(this._children.get(item.id) || [])];
    while (stack.length) {
      const it = this._items.get(stack.pop());
      if (it.status === 2) continue;
      this._touch(it, actorId, { notify: false });
      if (it.status === 0) stack.push(...(this._children.get(it.id) || []));
    }
    return { code: CODE.OK, item };
  }

  // Deletes an item for good (status 2), from the trash or directly.
  purge(actorId, id) {
    const item = this.item(id);
    if (!item || item.status === 2) return { code: CODE.GONE };
    if (!this.can(actorId, item, ACT.DELETE)) return { code: CODE.NO_RIGHT };
    if (item.parentId === TOP) return { code: CODE.REFUSED };
    const stack = [...(this._children.get(item.id) || [])];
    while (stack.length) {
      const it = this._items.get(stack.pop());
      if (it.status !== 2) {
        it.status = 2;
        this._save(it);
      }
      stack.push(...(this._children.get(it.id) || []));
    }
    item.status = 2;
    this._touch(item, actorId);
    return { code: CODE.OK, item };
  }

  lock(actorId, id) {
    const item = this.liveItem(id, FILE);
    const user = this.user(actorId);
    if (!item || !user) return { code: CODE.GONE };
    if (item.lockUser === user.id) return { code: CODE.OK, item };
    if (item.lockUser !== '0') return { code: CODE.REFUSED };
    if (!this.can(actorId, item, ACT.NEW_VERSION)) return { code: CODE.NO_RIGHT };
    item.lockUser = user.id;
    item.lockUserName = user.name;
    this._touch(item, actorId);
    return { code: CODE.OK, item };
  }

  unlock(actorId, id) {
    const item = this.liveItem(id, FILE);
    if (!item) return { code: CODE.GONE };
    if (item.lockUser === '0') return { code: CODE.OK, item };
    if (item.lockUser !== String(actorId)) return { code: CODE.REFUSED };
    item.lockUser = '0';
    item.lockUserName = '';
    this._touch(item, actorId);
    return { code: CODE.OK, item };
  }

  // Sets (actions a number) or withdraws (actions null) a user's grant on an item.
  grant(itemId, userId, actions) {
    const item = this.item(itemId);
    if (!item || !this.user(userId)) return { code: CODE.GONE };
    const acl = { ...(item.acl || {}) };
    if (actions === null || actions === undefined) delete acl[String(userId)];
    else acl[String(userId)] = Number(actions);
    item.acl = acl;
    // Who sees the subtree changed: listings from before take all of it.
    const seq = this.nextSeq();
    item.subtreeChangedSeq = seq;
    this._touch(item, null, { seq });
    return { code: CODE.OK, item };
  }

  // ---- uploads -----------------------------------------------------------

  // Whether `actorId` may store content of `size` bytes as a new version of
  // `fileId` or as `fileName` in `folderId`. A new file whose name is taken by
  // a file becomes a new version of that file.
  checkUpload(actorId, { fileId, folderId, fileName, size }) {
    let target = null;
    let folder;
    if (fileId !== undefined && fileId !== null && fileId !== '') {
      target = this.liveItem(fileId, FILE);
      if (!target) return { code: CODE.GONE };
      folder = this.item(target.parentId);
    } else {
      folder = this.liveItem(folderId, FOLDER);
      if (!folder) return { code: CODE.GONE };
      if (!validName(fileName)) return { code: CODE.BAD_REQUEST };
      const existing = this.findChild(folder.id, fileName);
      if (existing && existing.type === FOLDER) return { code: CODE.REFUSED };
      target = existing;
      if (!target && !this.can(actorId, folder, ACT.UPLOAD)) return { code: CODE.UPLOAD_DENIED };
    }
    if (target) {
      if (!this.can(actorId, target, ACT.NEW_VERSION)) return { code: CODE.UPLOAD_DENIED };
      if (this._lockedByOther(target, actorId)) return { code: CODE.LOCKED };
    }
    const actor = this.user(actorId);
    if (actor && actor.maxFileSize >= 0 && size > actor.maxFileSize) return { code: CODE.TOO_BIG };
    const code = this._spaceCode(actorId, folder, size - (target ? this.current(target).size : 0));
    return code === CODE.OK ? { code, target, folder } : { code };
  }

  // Whether `size` more bytes may go into a folder (the batch check).
  checkBatch(actorId, folderId, size) {
    const folder = this.liveItem(folderId, FOLDER);
    if (!folder) return CODE.GONE;
    if (!this.can(actorId, folder, ACT.UPLOAD)) return CODE.UPLOAD_DENIED;
    return this._spaceCode(actorId, folder, size);
  }

  // Space is counted against the owner of the folder's tree.
  _spaceCode(actorId, folder, delta) {
    const owner = this.user(folder.ownerId);
    if (!owner || owner.quota < 0 || this.usedBytes(owner.id) + delta <= owner.quota) return CODE.OK;
    return owner.id === String(actorId) ? CODE.NO_SPACE : CODE.SHARER_NO_SPACE;
  }

  // Records stored content as a new file or a new version.
  commitUpload(actorId, { fileId, folderId, fileName, md5, size }) {
    const check = this.checkUpload(actorId, { fileId, folderId, fileName, size });
    if (check.code !== CODE.OK) return check;
    let item = check.target;
    if (!item) {
      item = this._newItem({
        type: FILE,
        name: fileName,
        parentId: check.folder.id,
        ownerId: check.folder.ownerId,
        creatorId: actorId,
      });
    }
    const version = this.current(item).version + 1;
    item.versions = item.versions.concat([{ version, md5, size, time: Math.floor(this._clock() / 1000), creatorId: String(actorId) }]);
    this._touch(item, actorId);
    return { code: CODE.OK, item, version };
  }

  // Batch upload tokens, kept across restarts like the rest of the state.
  issueUploadToken(actorId, folderId) {
    const token = newSecret();
    this._j.put('token', token, { userId: String(actorId), folderId: String(folderId), time: this._clock() });
    return token;
  }

  uploadToken(token) {
    return (typeof token === 'string' && this._tokens.get(token)) || null;
  }

  // ---- snapshots -------------------------------------------------------

  // The tree below a folder, in listing order, with paths of names relative
  // to it. Only live items unless `all`.
  tree(rootId, { all = false, as } = {}) {
    const root = this.item(rootId);
    if (!root) return null;
    const out = [];
    const walk = (item, rel) => {
      for (const cid of this.childIds(item.id)) {
        const c = this._items.get(cid);
        if (!all && c.status !== 0) continue;
        const p = rel ? `${rel}/${c.name}` : c.name;
        const v = this.current(c);
        const entry = {
          path: p,
          id: c.id,
          type: c.type,
          name: c.name,
          status: c.status,
          version: v.version,
          md5: v.md5,
          size: v.size,
          lockUser: c.lockUser,
        };
        if (as !== undefined) entry.actions = this.actionsFor(as, c);
        out.push(entry);
        if (c.type === FOLDER && (all || c.status === 0)) walk(c, p);
      }
    };
    walk(root, '');
    return out;
  }
}

module.exports = { Drive, FILE, FOLDER, TOP, FIRST_ITEM_ID, FIRST_USER_ID, validName, newSecret };
