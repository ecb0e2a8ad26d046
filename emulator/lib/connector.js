'use strict';
// The connector: Pomelo over TLS. Packages and messages are coded with the
// protocol's own codec (pomelo-protocol, pomelo-protobuf), so a client that
// frames differently from the protocol fails here.

const tls = require('node:tls');
const { Package, Message } = require('pomelo-protocol');
const protobuf = require('pomelo-protobuf');
const { listenOn } = require('./http_util');
const { makeDict, makeProtos } = require('./protos');

const HEAD = 4;
const KICK_BODY = Buffer.from(JSON.stringify({ reason: 'kick' }));

// Whether JSON text has white space outside its strings (the client sends
// compact text; anything else is worth noting in the log).
function isCompact(text) {
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === '\\') i++;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === ' ' || c === '\n' || c === '\r' || c === '\t') return false;
  }
  return true;
}

// What the log keeps of an answer: listings without their records, which
// would make the log grow by megabytes per poll.
function summary(answer) {
  if (!answer || !Array.isArray(answer.fileArr)) return answer;
  const { fileArr, ...rest } = answer;
  return { ...rest, fileIds: fileArr.map((r) => r.fileId) };
}

class Connection {
  constructor(connector, socket, id) {
    this.id = id;
    this.socket = socket;
    this.state = 'handshake'; // -> 'ack' -> 'open'
    this.since = Date.now();
    this.remote = `${socket.remoteAddress}:${socket.remotePort}`;
    // Session state the routes read and write.
    this.userId = null;
    this.listings = new Map();
    this.dict = null; // route dictionary agreed in the handshake
    this.protos = false; // protocol buffers agreed in the handshake
    this.handshake = null;
    this._connector = connector;
    this._pending = [];
    this._pendingBytes = 0;
    this._timers = new Set();
    socket.on('data', (chunk) => this._onData(chunk));
    socket.on('error', (err) => connector.log.add('error', { conn: id, reason: err.message }));
    socket.on('close', () => {
      for (const t of this._timers) clearTimeout(t);
      this.state = 'closed';
      connector._connections.delete(id);
      connector.log.add('disconnect', { conn: id, user: this.userId });
    });
  }

  info() {
    return {
      id: this.id,
      user: this.userId,
      state: this.state,
      remote: this.remote,
      since: this.since,
      dict: !!this.dict,
      proto: this.protos,
      handshake: this.handshake,
    };
  }

  later(ms, fn) {
    const t = setTimeout(() => {
      this._timers.delete(t);
      if (this.state !== 'closed') fn();
    }, ms);
    this._timers.add(t);
  }

  send(type, body) {
    if (this.state === 'closed' || this.socket.destroyed) return;
    this.socket.write(Package.encode(type, body));
  }

  respond(id, answer) {
    this.send(Package.TYPE_DATA, Message.encode(id, Message.TYPE_RESPONSE, 0, null, Buffer.from(JSON.stringify(answer))));
  }

  push(route, body) {
    const code = this.dict && this.dict.routeToCode[route];
    let bytes = null;
    if (this.protos && this._connector.protos.server[route]) bytes = protobuf.encode(route, body);
    if (!bytes) bytes = Buffer.from(JSON.stringify(body));
    this.send(Package.TYPE_DATA, Message.encode(0, Message.TYPE_PUSH, code ? 1 : 0, code || route, bytes));
  }

  kick() {
    this.send(Package.TYPE_KICK, KICK_BODY);
    this.socket.end();
  }

  // Something a client cannot decode, of a chosen kind.
  garbage(kind = 'json', id = 0) {
    const bad = Buffer.from('{"resultCode":0,');
    if (kind === 'flag') this.send(Package.TYPE_DATA, Buffer.from([0xff, 0x01, 0x02, 0x03]));
    else if (kind === 'noroute') this.send(Package.TYPE_DATA, Message.encode(0, Message.TYPE_PUSH, 0, '', Buffer.from('{}')));
    else if (kind === 'type') this.send(9, Buffer.from('?'));
    else if (id) this.send(Package.TYPE_DATA, Message.encode(id, Message.TYPE_RESPONSE, 0, null, bad));
    else this.send(Package.TYPE_DATA, Message.encode(0, Message.TYPE_PUSH, 0, 'onMessage', bad));
  }

  protocolError(reason) {
    this._connector.log.add('error', { conn: this.id, reason });
    this.socket.destroy();
  }

  // Collects chunks until a whole package is there; a large package is
  // joined once, not on every chunk.
  _onData(chunk) {
    this._pending.push(chunk);
    this._pendingBytes += chunk.length;
    while (this._pendingBytes >= HEAD && this.state !== 'closed') {
      if (this._pending[0].length < HEAD) this._pending = [Buffer.concat(this._pending)];
      const head = this._pending[0];
      const length = (head[1] << 16) | (head[2] << 8) | head[3];
      if (this._pendingBytes < HEAD + length) return;
      const buf = this._pending.length === 1 ? this._pending[0] : Buffer.concat(this._pending);
      const pkg = Package.decode(buf.subarray(0, HEAD + length));
      const rest = buf.subarray(HEAD + length);
      this._pending = rest.length ? [rest] : [];
      this._pendingBytes = rest.length;
      this._onPackage(pkg.type, pkg.body || Buffer.alloc(0));
    }
  }

  _onPackage(type, body) {
    const c = this._connector;
    if (type === Package.TYPE_HANDSHAKE && this.state === 'handshake') return c._onHandshake(this, body);
    if (type === Package.TYPE_HANDSHAKE_ACK && this.state === 'ack') {
      this.state = 'open';
      c.log.add('handshakeAck', { conn: this.id });
      return;
    }
    if (type === Package.TYPE_HEARTBEAT && this.state === 'open') return c._onHeartbeat(this);
    if (type === Package.TYPE_DATA && this.state === 'open') return c._onData(this, body);
    this.protocolError(`unexpected package type ${type} in state ${this.state}`);
  }
}

class Connector {
  // `config`: { heartbeat, dict, proto, protos }, read at every handshake.
  constructor({ host, port, cert, key, config, routes, faults, log }) {
    this._host = host;
    this._port = port;
    this._config = config;
    this._routes = routes;
    this._faults = faults;
    this.log = log;
    this._connections = new Map();
    this._nextId = 1;
    this.setProtos(config.protos);
    this._server = tls.createServer({ cert, key, minVersion: 'TLSv1.2' }, (socket) => {
      const id = this._nextId++;
      this._connections.set(id, new Connection(this, socket, id));
      log.add('connect', { conn: id, remote: `${socket.remoteAddress}:${socket.remotePort}`, tls: socket.getProtocol() });
    });
    this._server.on('tlsClientError', (err, socket) => {
      log.add('error', { remote: socket && socket.remoteAddress, reason: `TLS: ${err.message}` });
    });
  }

  async listen() {
    this.port = await listenOn(this._server, this._port, this._host);
  }

  close() {
    for (const conn of this._connections.values()) conn.socket.destroy();
    this._server.close();
  }

  setProtos(protos) {
    this.protos = makeProtos(protos);
    protobuf.init({
      encoderProtos: protobuf.parse(this.protos.server),
      decoderProtos: protobuf.parse(this.protos.client),
    });
    this.dict = makeDict();
  }

  connections(filter = {}) {
    return [...this._connections.values()].filter(
      (c) => (filter.conn === undefined || c.id === Number(filter.conn)) && (filter.user === undefined || c.userId === String(filter.user)),
    );
  }

  // Tells connections of users who see the change that the cloud changed.
  notifyChange(item, actorId, { notify }, canSee) {
    for (const conn of this._connections.values()) {
      if (conn.state !== 'open' || !conn.userId) continue;
      if (!notify && conn.userId === String(actorId)) continue;
      if (!canSee(conn.userId)) continue;
      conn.push('onMessage', { msgType: 'change', fileId: item.id, sequence: String(item.seq) });
    }
  }

  _onHandshake(conn, body) {
    let request;
    try {
      request = JSON.parse(body.toString('utf8'));
    } catch {
      return conn.protocolError('handshake body is not JSON');
    }
    conn.handshake = request;
    this.log.add('handshake', { conn: conn.id, body: request });
    const fault = this._faults.take('handshake', {});
    const answer = () => {
      if (fault && fault.action === 'code') return conn.send(Package.TYPE_HANDSHAKE, Buffer.from(JSON.stringify({ code: Number(fault.code) })));
      if (fault && fault.action === 'garbage') return conn.send(Package.TYPE_HANDSHAKE, Buffer.from('{"code":200,'));
      conn.send(Package.TYPE_HANDSHAKE, Buffer.from(JSON.stringify({ code: 200, sys: this._handshakeSys(conn, request) })));
      conn.state = 'ack';
    };
    if (!fault) return answer();
    this.log.add('fault', { conn: conn.id, on: 'handshake', action: fault.action, id: fault.id });
    if (fault.action === 'delay') return conn.later(Number(fault.ms) || 0, answer);
    if (fault.action === 'close') return conn.socket.destroy();
    if (fault.action === 'noAnswer') return;
    answer();
  }

  _handshakeSys(conn, request) {
    const held = (request && request.sys) || {};
    const sys = {};
    const hb = Number(this._config.heartbeat);
    if (hb > 0) sys.heartbeat = hb;
    if (this._config.dict) {
      conn.dict = this.dict;
      sys.useDict = true;
      // A client that holds this dictionary already is not sent it again.
      if (held.dictVersion !== this.dict.dictVersion) Object.assign(sys, this.dict);
    }
    if (this._config.proto) {
      conn.protos = true;
      sys.useProto = true;
      if (held.protoVersion !== this.protos.version) sys.protos = this.protos;
    }
    return sys;
  }

  _onHeartbeat(conn) {
    const fault = this._faults.take('heartbeat', { user: conn.userId });
    this.log.add('heartbeat', { conn: conn.id, fault: fault ? fault.action : undefined });
    if (!fault) return conn.send(Package.TYPE_HEARTBEAT);
    if (fault.action === 'delay') conn.later(Number(fault.ms) || 0, () => conn.send(Package.TYPE_HEARTBEAT));
  }

  _onData(conn, body) {
    const flag = body[0];
    // Only requests and notifies come from a client; flag bits above the
    // type must be clear.
    if (body.length < 2 || flag > 0x03) return conn.protocolError(`bad message flag ${flag}`);
    let msg;
    try {
      msg = Message.decode(body);
    } catch (err) {
      return conn.protocolError(`undecodable message: ${err.message}`);
    }
    const compressed = !!msg.compressRoute;
    let route = msg.route;
    if (compressed) {
      route = conn.dict && conn.dict.codeToRoute[String(msg.route)];
      if (!route) return conn.protocolError(`unknown route code ${msg.route}`);
    }
    if (msg.type === Message.TYPE_REQUEST && msg.id === 0) return conn.protocolError('request id 0');
    let payload;
    let proto = false;
    try {
      if (conn.protos && this.protos.client[route]) {
        proto = true;
        payload = protobuf.decode(route, Buffer.from(msg.body));
        if (!payload) throw new Error('no definition');
      } else {
        payload = JSON.parse(Buffer.from(msg.body).toString('utf8'));
      }
    } catch (err) {
      return conn.protocolError(`undecodable body for ${route}: ${err.message}`);
    }
    const entry = this.log.add('route', { conn: conn.id, user: conn.userId, id: msg.id, route, compressed, proto, body: payload });
    if (!proto) entry.compact = isCompact(Buffer.from(msg.body).toString('utf8'));
    if (msg.type !== Message.TYPE_REQUEST) {
      this._routes.handle(conn, route, payload);
      return;
    }
    this._request(conn, msg.id, route, payload, entry);
  }

  _request(conn, id, route, payload, entry) {
    const fault = this._faults.take('route', { route, user: conn.userId });
    const execute = fault ? (fault.execute !== undefined ? !!fault.execute : ['delay', 'noAnswer', 'append', 'omit'].includes(fault.action)) : true;
    const answer = execute ? this._routes.handle(conn, route, payload) : null;
    entry.answer = summary(answer);
    if (!fault) return conn.respond(id, answer);
    entry.fault = fault.action;
    switch (fault.action) {
      case 'delay':
        // With "execute": false the request itself arrives late.
        return conn.later(Number(fault.ms) || 0, () =>
          conn.respond(id, execute ? answer : this._routes.handle(conn, route, payload)),
        );
      case 'noAnswer':
        return;
      case 'code':
        return conn.respond(id, { resultCode: Number(fault.code) });
      case 'close':
        return conn.socket.destroy();
      case 'garbage':
        return conn.garbage(fault.kind, id);
      case 'kick':
        return conn.kick();
      case 'append':
        return conn.respond(id, withAppended(answer, fault.append));
      case 'omit':
        return conn.respond(id, withOmitted(answer, fault.omit));
    }
  }
}

// The answer with the entries of `extra` ({member: [values]}) added at the
// end of its array members: items no client could create, for one answer.
function withAppended(answer, extra) {
  const out = { ...answer };
  for (const [key, values] of Object.entries(extra || {})) out[key] = [...(Array.isArray(out[key]) ? out[key] : []), ...values];
  return out;
}

// The answer without the entries of its array members whose fileId is listed
// in `ids` ({member: [fileIds]}): items a server left out of one answer.
function withOmitted(answer, ids) {
  const out = { ...answer };
  for (const [key, values] of Object.entries(ids || {})) {
    const left = new Set(values.map(String));
    if (Array.isArray(out[key])) out[key] = out[key].filter((e) => !left.has(String(e && e.fileId)));
  }
  return out;
}

module.exports = { Connector, isCompact };
