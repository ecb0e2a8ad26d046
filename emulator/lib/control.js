'use strict';
// The control interface: loopback HTTP with JSON bodies, for tests and
// developers to change the cloud as any user, look at it, read the request
// log and inject faults. Every request carries the control token as a bearer
// token, since the log holds sessions.

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const { CODE } = require('./codes');
const { Drive, FOLDER } = require('./drive');
const { sendJson, readBody, listenOn } = require('./http_util');

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function tokenMatches(header, token) {
  const m = /^Bearer (\S+)$/.exec(String(header || ''));
  if (!m) return false;
  const a = Buffer.from(m[1]);
  const b = Buffer.from(token);
  return a.length === b.length && crypto.timingSafeEqual(a, b);
}

class Control {
  constructor({ host, port, token, emulator }) {
    this._host = host;
    this._port = port;
    this._token = token;
    this._emu = emulator;
    this._routes = [];
    this._define();
    // One request a connection. Kept alive, an idle connection closed by
    // this side's time-out can be taken for the next request just as it
    // closes when the client is slow (a busy machine): "other side closed".
    this._server = http.createServer((req, res) => {
      res.setHeader('Connection', 'close');
      this._handle(req, res);
    });
  }

  async listen() {
    this.port = await listenOn(this._server, this._port, this._host);
  }

  close() {
    this._server.closeAllConnections();
    this._server.close();
  }

  get url() {
    return `http://${this._host}:${this.port}`;
  }

  _on(method, pattern, fn, { raw = false } = {}) {
    const names = [];
    const re = new RegExp('^' + pattern.replace(/:(\w+)/g, (_, n) => (names.push(n), '([^/]+)')) + '$');
    this._routes.push({ method, re, names, fn, raw });
  }

  async _handle(req, res) {
    try {
      if (!tokenMatches(req.headers.authorization, this._token)) throw new HttpError(401, 'control token required');
      const url = new URL(req.url, 'http://control');
      const route = this._routes.find((r) => r.method === req.method && r.re.test(url.pathname));
      if (!route) throw new HttpError(404, `no ${req.method} ${url.pathname}`);
      const m = route.re.exec(url.pathname);
      const params = Object.fromEntries(route.names.map((n, i) => [n, decodeURIComponent(m[i + 1])]));
      let body = {};
      // Raw routes take an application/octet-stream body as content.
      if (!route.raw || req.headers['content-type'] !== 'application/octet-stream') {
        const text = (await readBody(req)).toString('utf8');
        if (text) {
          try {
            body = JSON.parse(text);
          } catch {
            throw new HttpError(400, 'body is not JSON');
          }
        }
      }
      const out = await route.fn({ params, query: url.searchParams, body, req, res });
      if (out !== undefined) sendJson(res, out);
    } catch (err) {
      sendJson(res, { error: err.message }, err.status || 500);
    }
  }

  // ---- helpers -----------------------------------------------------------

  _as(v) {
    const id = v === undefined || v === null ? this._emu.seededUserId : String(v);
    if (!this._emu.drive.user(id)) throw new HttpError(400, `no user ${id}`);
    return id;
  }

  _result(res, as) {
    const out = { resultCode: res.code };
    if (res.item) out.item = this._record(res.item, as);
    if (res.version !== undefined) out.version = res.version;
    return out;
  }

  _record(item, as) {
    const drive = this._emu.drive;
    const rec = drive.record(item, as);
    rec.names = '/' + drive.chain(item).map((it) => it.name).reverse().join('/');
    rec.sequence = String(item.seq);
    return rec;
  }

  _userInfo(u) {
    return {
      id: u.id,
      name: u.name,
      homeId: u.homeId,
      sessions: u.sessions,
      quota: u.quota,
      maxFileSize: u.maxFileSize,
      trafficLimit: u.trafficLimit,
      traffic: u.traffic,
    };
  }

  async _content(body, req, query) {
    const store = this._emu.store;
    if (req.headers['content-type'] === 'application/octet-stream') return store.putStream(req);
    if (typeof body.contentBase64 === 'string') return store.putBuffer(Buffer.from(body.contentBase64, 'base64'));
    if (typeof body.content === 'string') return store.putBuffer(Buffer.from(body.content, 'utf8'));
    if (body.size !== undefined) return store.putBuffer(Buffer.alloc(Number(body.size), String(body.fill || 'x')));
    throw new HttpError(400, 'give "content", "contentBase64", "size" or an application/octet-stream body');
  }

  // Fields of a request given as JSON body or, with a raw body, as query.
  static _fields(body, req, query) {
    return req.headers['content-type'] === 'application/octet-stream' ? Object.fromEntries(query) : body;
  }

  // ---- endpoints ---------------------------------------------------------

  _define() {
    const emu = this._emu;
    const drive = emu.drive;
    const op = (fn) => ({ params, body }) => {
      const as = this._as(body.as);
      return this._result(fn(as, params, body), as);
    };

    this._on('GET', '/state', () => ({
      config: emu.publicConfig(),
      sequence: String(drive.snapshotSeq()),
      users: drive.users().map((u) => this._userInfo(u)),
      connections: emu.connector.connections().map((c) => c.info()),
    }));

    // Users and sessions.
    this._on('POST', '/users', ({ body }) => {
      const res = drive.createUser({ name: body.name, id: body.id, sessionId: body.sessionId });
      if (res.code !== CODE.OK) return { resultCode: res.code };
      return { resultCode: 0, user: this._userInfo(res.user), sessionId: res.user.sessions[0] };
    });
    this._on('POST', '/users/:id/sessions', ({ params, body }) => {
      const sid = drive.newSession(params.id, body.sessionId);
      if (!sid) throw new HttpError(404, 'no such user');
      return { sessionId: sid };
    });
    this._on('DELETE', '/sessions/:sid', ({ params }) => ({ ended: drive.endSession(params.sid) }));
    this._on('POST', '/users/:id/limits', ({ params, body }) => {
      const u = drive.setLimits(params.id, body);
      if (!u) throw new HttpError(404, 'no such user');
      return { user: this._userInfo(u) };
    });

    // Changes to the tree, as a user.
    this._on('POST', '/folders', op((as, p, b) => drive.createFolder(as, b.parentId, b.name)));
    const putFile = async ({ params, body, req, query }) => {
      const f = Control._fields(body, req, query);
      const as = this._as(f.as);
      const { md5, size } = await this._content(body, req, query);
      const target = params.id ? { fileId: params.id } : { folderId: f.parentId, fileName: f.name };
      return this._result(drive.commitUpload(as, { ...target, md5, size }), as);
    };
    this._on('POST', '/files', putFile, { raw: true });
    this._on('POST', '/items/:id/versions', putFile, { raw: true });
    this._on('POST', '/items/:id/rename', op((as, p, b) => drive.rename(as, p.id, b.name)));
    this._on('POST', '/items/:id/move', op((as, p, b) => drive.move(as, p.id, b.parentId)));
    this._on('POST', '/items/:id/delete', op((as, p) => drive.remove(as, p.id)));
    this._on('POST', '/items/:id/purge', op((as, p) => drive.purge(as, p.id)));
    this._on('POST', '/items/:id/restore', op((as, p) => drive.restore(as, p.id)));
    this._on('POST', '/items/:id/lock', op((as, p) => drive.lock(as, p.id)));
    this._on('POST', '/items/:id/unlock', op((as, p) => drive.unlock(as, p.id)));
    this._on('POST', '/items/:id/grant', ({ params, body }) => {
      if (body.user === undefined) throw new HttpError(400, 'give "user" and "actions" (null withdraws)');
      return this._result(drive.grant(params.id, String(body.user), body.actions), String(body.user));
    });

    // Looking at the tree.
    this._on('GET', '/items/:id', ({ params, query }) => {
      const item = drive.item(params.id);
      if (!item) throw new HttpError(404, 'no such item');
      const as = this._as(query.get('as') || undefined);
      return { item: { ...this._record(item, as), versions: item.versions, acl: item.acl || {}, live: drive.isLive(item) } };
    });
    this._on('GET', '/items/:id/content', ({ params, query, res }) => {
      const item = drive.item(params.id);
      const wanted = Number(query.get('version') || 0);
      const v = item && (wanted ? item.versions.find((x) => x.version === wanted) : drive.current(item));
      if (!v || !v.md5) throw new HttpError(404, 'no such content');
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': v.size });
      fs.createReadStream(emu.store.pathOf(v.md5)).pipe(res);
    });
    this._on('GET', '/tree', ({ query }) => {
      const rootId = query.get('root') || drive.user(emu.seededUserId).homeId;
      const as = query.get('as') || undefined;
      const entries = drive.tree(rootId, { all: query.get('all') === '1', as });
      if (!entries) throw new HttpError(404, 'no such folder');
      const root = drive.item(rootId);
      if (root.type !== FOLDER) throw new HttpError(400, 'not a folder');
      return { root: this._record(root, as || root.ownerId), entries };
    });
    this._on('GET', '/paths/:id', ({ params }) => {
      const item = drive.item(params.id);
      if (!item) throw new HttpError(404, 'no such item');
      return { path: Drive.serverPath(drive.chainIds(item)) };
    });

    // Request log.
    this._on('GET', '/log', ({ query }) => ({
      entries: emu.log.entries({ since: Number(query.get('since') || 0), kind: query.get('kind') || undefined }),
    }));
    this._on('DELETE', '/log', () => (emu.log.clear(), {}));

    // Faults.
    this._on('GET', '/faults', () => ({ faults: emu.faults.list() }));
    this._on('POST', '/faults', ({ body }) => {
      const r = emu.faults.add(body);
      if (r.error) throw new HttpError(400, r.error);
      return { fault: r.fault };
    });
    this._on('DELETE', '/faults', () => (emu.faults.clear(), {}));
    this._on('DELETE', '/faults/:id', ({ params }) => ({ removed: emu.faults.remove(params.id) }));

    // Connections, acted on now.
    const each = (fn) => ({ body }) => {
      const conns = emu.connector.connections(body);
      conns.forEach((c) => fn(c, body));
      return { connections: conns.map((c) => c.id) };
    };
    this._on('GET', '/connections', () => ({ connections: emu.connector.connections().map((c) => c.info()) }));
    this._on('POST', '/connections/kick', each((c) => c.kick()));
    this._on('POST', '/connections/close', each((c) => c.socket.destroy()));
    this._on('POST', '/connections/garbage', each((c, b) => c.garbage(b.kind)));
    this._on('POST', '/connections/push', each((c, b) => c.push(b.route || 'onMessage', b.body || {})));

    // Settings taken at the next handshake ("heartbeat", "dict", "proto",
    // "protos") or the next listing ("interval").
    this._on('GET', '/config', () => ({ config: emu.publicConfig() }));
    this._on('POST', '/config', ({ body }) => {
      const err = emu.configure(body);
      if (err) throw new HttpError(400, err);
      return { config: emu.publicConfig() };
    });
  }
}

module.exports = { Control };
