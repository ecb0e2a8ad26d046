'use strict';
// The change listing of a folder ("getAllTouchedItemsByFolder") and the modify
// times behind the cheap change check ("getRedisFileModifyTime").
//
// Items are ordered by their id chain read from the top down, so that every
// folder comes before its content and a page can continue from the path of the
// last item of the previous page without the server keeping a cursor.

const { ACT, CODE } = require('./codes');
const { Drive, FOLDER } = require('./drive');

const PAGE_SIZE = 1000;

// Sort key of a server path "/item/parent/.../top/": the ids top first.
function keyOfPath(path) {
  if (typeof path !== 'string' || !/^\/(\d+\/)+$/.test(path)) return null;
  return path.split('/').filter(Boolean).map(Number).reverse();
}

function compareKeys(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return a.length - b.length;
}

function isPrefix(prefix, key) {
  if (prefix.length > key.length) return false;
  for (let i = 0; i < prefix.length; i++) if (prefix[i] !== key[i]) return false;
  return true;
}

// Seconds for the modify-time check, rounded up: a change is never reported
// as older than it is.
function modifyTime(drive, id) {
  return String(Math.ceil(drive.subtreeSeq(id) / 1000));
}

function checkFolder(drive, userId, folderId) {
  const folder = drive.item(folderId);
  if (!folder || folder.type !== FOLDER || !drive.isLive(folder)) return { code: CODE.NOT_FOUND, folder };
  const actions = drive.actionsFor(userId, folder);
  if (!(actions & ACT.VIEW)) return { code: CODE.NO_RIGHT, folder, actions };
  return { code: CODE.OK, folder, actions };
}

// Live items of the folder's subtree touched after `since` (everything when
// since <= 0), in key order, after `lastKey`. Items below a trashed or
// invisible folder are left out; the folder itself is listed.
function* walkTouched(drive, userId, folder, actions, since, exIds, lastKey) {
  const rootKey = drive.chainIds(folder).map(Number).reverse();
  function* visit(item, key, acts, isRoot) {
    if (compareKeys(key, lastKey) > 0 && (isRoot || since <= 0 || item.seq > since)) {
      yield { key, item, acts };
    }
    if (item.type !== FOLDER || item.status !== 0 || !(acts & ACT.VIEW)) return;
    for (const cid of drive.childIds(item.id)) {
      if (exIds.has(cid)) continue;
      const childKey = key.concat(Number(cid));
      // Entirely before the cursor: skip the subtree.
      if (compareKeys(childKey, lastKey) <= 0 && !isPrefix(childKey, lastKey)) continue;
      if (since > 0 && drive.subtreeSeq(cid) <= since) continue;
      const child = drive.item(cid);
      const childActs = child.acl && Object.hasOwn(child.acl, String(userId)) ? child.acl[String(userId)] : acts;
      yield* visit(child, childKey, childActs, false);
    }
  }
  yield* visit(folder, rootKey, actions, true);
}

// Items that left the folder's subtree after `since`, listed as removed under
// the path they had inside it, in key order.
function departures(drive, userId, folder, since, exIds, lastKey) {
  if (since <= 0) return [];
  const out = [];
  for (const item of drive.departedItems()) {
    if (drive.chainIds(item).includes(folder.id)) continue;
    let dep = null;
    for (const d of item.departures) {
      const at = d.chain.indexOf(folder.id);
      if (d.seq > since && at > 0 && !d.chain.slice(0, at).some((id) => exIds.has(id))) dep = d;
    }
    if (!dep) continue;
    const key = dep.chain.map(Number).reverse();
    if (compareKeys(key, lastKey) <= 0) continue;
    const rec = drive.record(item, userId, { path: Drive.serverPath(dep.chain) });
    rec.status = 1;
    rec.fileName = dep.name;
    rec.parentId = dep.chain[1];
    out.push({ key, rec });
  }
  return out.sort((a, b) => compareKeys(a.key, b.key));
}

// One page of the listing. Returns { code, fileArr, rootActions } or { code }.
function listPage(drive, userId, { folderId, sequence, exIds, lastPath }) {
  const since = Number(sequence);
  const lastKey = keyOfPath(lastPath);
  if (!Number.isFinite(since) || !lastKey) return { code: CODE.BAD_REQUEST };
  const check = checkFolder(drive, userId, folderId);
  if (check.code !== CODE.OK) return { code: check.code };
  const ex = new Set((Array.isArray(exIds) ? exIds : []).map(String));
  const deps = departures(drive, userId, check.folder, since, ex, lastKey);
  const fileArr = [];
  let d = 0;
  for (const { key, item, acts } of walkTouched(drive, userId, check.folder, check.actions, since, ex, lastKey)) {
    while (d < deps.length && compareKeys(deps[d].key, key) < 0 && fileArr.length < PAGE_SIZE) {
      fileArr.push(deps[d++].rec);
    }
    if (fileArr.length >= PAGE_SIZE) break;
    fileArr.push(drive.record(item, userId, { actions: acts }));
  }
  while (d < deps.length && fileArr.length < PAGE_SIZE) fileArr.push(deps[d++].rec);
  return { code: CODE.OK, fileArr, rootActions: check.actions };
}

module.exports = { listPage, modifyTime, checkFolder, keyOfPath, compareKeys, PAGE_SIZE };
