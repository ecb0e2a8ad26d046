'use strict';
// `tarvo-sync cloud`: changes the demo cloud the way another device of the
// same user would, through the emulator's control interface. Cloud paths are
// names from the home folder, "/" between them ("Docs/a.txt").
const fs = require('fs');
const path = require('path');
const { UserError, EXIT } = require('./config');

const FOLDER = 2;

// The emulator's result codes, as a user reads them.
const RESULTS = {
  12: 'you have no right to do that there',
  101: 'it is gone',
  314: 'it has that name already',
  330: 'the name is taken there (or the item is locked)',
  335: 'it is in that folder already',
  400: 'the name is not allowed',
};

function splitCloudPath(p) {
  return String(p).split('/').filter((part) => part !== '' && part !== '.');
}

// What the demo wrote to control.json: { controlUrl, controlToken, homeId, userId }.
function readControl(workDir) {
  try {
    return JSON.parse(fs.readFileSync(path.join(workDir, 'control.json'), 'utf8'));
  } catch {
    throw new UserError(`no demo cloud has run in ${workDir}; start the demo first (scripts/sync-demo.sh).`,
      EXIT.USAGE);
  }
}

// fetch says only "fetch failed"; the cause (refused, reset, timed out) is
// what tells a stopped demo from a busy one.
function notRunning(err) {
  const cause = err.cause ? ` (${err.cause.code || err.cause.message})` : '';
  return new UserError(`the demo cloud is not running${cause}; start the demo (scripts/sync-demo.sh) and try again.`,
    EXIT.UNREACHABLE);
}

class DemoCloudClient {
  constructor(workDir, control = readControl(workDir)) {
    Object.assign(this, control);
  }

  async _request(method, route, { json, stream, size } = {}) {
    const headers = { Authorization: `Bearer ${this.controlToken}` };
    let body;
    if (json) {
      headers['Content-Type'] = 'application/json';
      body = JSON.stringify(json);
    } else if (stream) {
      headers['Content-Type'] = 'application/octet-stream';
      headers['Content-Length'] = String(size);
      body = stream;
    }
    let res;
    try {
      res = await fetch(`${this.controlUrl}${route}`, { method, headers, body, duplex: stream ? 'half' : undefined });
    } catch (err) {
      throw notRunning(err);
    }
    const answer = await res.json();
    if (!res.ok) throw new UserError(`the demo cloud refused the request: ${answer.error}`, EXIT.USAGE);
    return answer;
  }

  _check(answer, what) {
    if (answer.resultCode !== 0) {
      throw new UserError(`cannot ${what}: ${RESULTS[answer.resultCode] || `result code ${answer.resultCode}`}.`,
        EXIT.USAGE);
    }
    return answer.item;
  }

  // The emulator's record of one item.
  async record(id) {
    return (await this._request('GET', `/items/${id}`)).item;
  }

  async _entries() {
    return (await this._request('GET', `/tree?root=${this.homeId}`)).entries;
  }

  // The live item at a cloud path: { id, type, path } (the home for "").
  async _find(cloudPath, entries) {
    const rel = splitCloudPath(cloudPath).join('/');
    if (rel === '') return { id: this.homeId, type: FOLDER, path: '' };
    return (entries || await this._entries()).find((e) => e.path === rel) || null;
  }

  async _folder(cloudPath, entries) {
    const item = await this._find(cloudPath, entries);
    if (!item) throw new UserError(`there is no folder "${cloudPath}" in the cloud.`, EXIT.USAGE);
    if (item.type !== FOLDER) throw new UserError(`"${cloudPath}" in the cloud is a file, not a folder.`, EXIT.USAGE);
    return item;
  }

  async _item(cloudPath, entries) {
    const item = await this._find(cloudPath, entries);
    if (!item || item.id === this.homeId) throw new UserError(`there is no "${cloudPath}" in the cloud.`, EXIT.USAGE);
    return item;
  }

  // Where a new item goes: into `target` when it names a folder, else under
  // the name `target` in its parent folder.
  async _destination(target, defaultName, entries) {
    const existing = await this._find(target, entries);
    if (existing && existing.type === FOLDER) return { parent: existing, name: defaultName };
    const parts = splitCloudPath(target);
    const name = parts.pop();
    return { parent: await this._folder(parts.join('/'), entries), name };
  }

  // Every live item of the home: [{ path, type, size, version, md5 }].
  async entries() {
    return this._entries();
  }

  async ls(cloudPath = '', { md5 = false } = {}) {
    const entries = await this._entries();
    const folder = await this._folder(cloudPath, entries);
    const prefix = folder.path ? `${folder.path}/` : '';
    // By path (code point order, as verify), not in the order the items were made.
    const below = entries.filter((e) => e.path.startsWith(prefix));
    below.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
    return below.map((e) => {
      if (e.type === FOLDER) return `${e.path}/`;
      return `${e.path}  (${e.size} bytes, version ${e.version}${md5 ? `, md5 ${e.md5}` : ''})`;
    });
  }

  // Downloads a cloud file into localFile (default: its name in the current
  // folder); an existing file is never overwritten.
  async get(cloudPath, localFile) {
    const item = await this._item(cloudPath);
    if (item.type === FOLDER) throw new UserError(`"${cloudPath}" in the cloud is a folder, not a file.`, EXIT.USAGE);
    const target = path.resolve(localFile || item.name);
    if (fs.existsSync(target)) throw new UserError(`${target} exists already; give another name.`, EXIT.USAGE);
    let res;
    try {
      res = await fetch(`${this.controlUrl}/items/${item.id}/content`,
        { headers: { Authorization: `Bearer ${this.controlToken}` } });
    } catch (err) {
      throw notRunning(err);
    }
    if (!res.ok) throw new UserError(`cannot get ${cloudPath}: ${(await res.json()).error}.`, EXIT.USAGE);
    const data = Buffer.from(await res.arrayBuffer());
    const tmp = `${target}.part-${process.pid}`;
    try {
      fs.writeFileSync(tmp, data, { flag: 'wx' });
      fs.linkSync(tmp, target);   // fails rather than replace a file made meanwhile
    } catch (err) {
      throw new UserError(`cannot write ${target}: ${err.code === 'EEXIST' ? 'it exists already' : err.message}.`,
        EXIT.CANT_WRITE);
    } finally {
      fs.rmSync(tmp, { force: true });
    }
    return [`got ${cloudPath} into ${target} (${data.length} bytes, version ${item.version})`];
  }

  async put(localFile, cloudPath = '') {
    let st;
    try {
      st = fs.statSync(localFile);
    } catch {
      throw new UserError(`there is no file ${localFile}.`, EXIT.USAGE);
    }
    if (!st.isFile()) throw new UserError(`${localFile} is not a file.`, EXIT.USAGE);
    const { parent, name } = await this._destination(cloudPath, path.basename(localFile));
    const query = new URLSearchParams({ parentId: parent.id, name });
    const answer = await this._request('POST', `/files?${query}`, { stream: fs.createReadStream(localFile), size: st.size });
    const item = this._check(answer, `upload ${localFile}`);
    return [`uploaded ${item.names} (${st.size} bytes, version ${answer.version || item.currentVersion})`];
  }

  async mkdir(cloudPath) {
    const parts = splitCloudPath(cloudPath);
    if (!parts.length) throw new UserError('give the path of the new folder, e.g. "Docs/New".', EXIT.USAGE);
    const name = parts.pop();
    const parent = await this._folder(parts.join('/'));
    const item = this._check(await this._request('POST', '/folders', { json: { parentId: parent.id, name } }),
      `create ${cloudPath}`);
    return [`created ${item.names}/`];
  }

  async mv(from, to) {
    const entries = await this._entries();
    const item = await this._item(from, entries);
    const { parent, name } = await this._destination(to, item.name, entries);
    const currentParent = await this._find(splitCloudPath(from).slice(0, -1).join('/'), entries);
    let moved = item;
    if (parent.id !== currentParent.id) {
      moved = this._check(await this._request('POST', `/items/${item.id}/move`, { json: { parentId: parent.id } }),
        `move ${from}`);
    }
    if (name !== item.name) {
      moved = this._check(await this._request('POST', `/items/${item.id}/rename`, { json: { name } }), `rename ${from}`);
    }
    return [`moved ${from} to ${moved.names || to}`];
  }

  async rm(cloudPath) {
    const item = await this._item(cloudPath);
    this._check(await this._request('POST', `/items/${item.id}/delete`, { json: {} }), `remove ${cloudPath}`);
    return [`moved ${cloudPath} to the cloud's trash`];
  }
}

module.exports = { DemoCloudClient, splitCloudPath };
