'use strict';
// A small Pomelo client over TLS on the protocol's own codec, for tests and
// for poking at a running emulator by hand. It verifies the server's
// certificate against the given authority, as every client must.

const { EventEmitter, once } = require('node:events');
const tls = require('node:tls');
const { Package, Message } = require('pomelo-protocol');
const protobuf = require('pomelo-protobuf');

const HEAD = 4;
const CLIENT_SYS = { type: 'desktop', version: '0.3.5-release' };

class PomeloClient extends EventEmitter {
  constructor() {
    super();
    this.socket = null;
    this.sys = null; // "sys" of the handshake answer
    this.dict = null;
    this.protos = null;
    this.closed = false;
    this._nextId = 1;
    this._waiting = new Map(); // id -> { resolve, reject, timer }
    this._buf = Buffer.alloc(0);
  }

  // Connects and shakes hands. `sys` adds members to the handshake's "sys"
  // (such as a held "dictVersion"). Rejects when the handshake answer is not
  // code 200; the answer is then in err.answer.
  static async connect({ host, port, ca, sys = {}, timeoutMs = 10000 }) {
    const c = new PomeloClient();
    await c._open({ host, port, ca, sys, timeoutMs });
    return c;
  }

  _open({ host, port, ca, sys, timeoutMs }) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => finish(new Error('handshake timed out')), timeoutMs);
      const finish = (err) => {
        clearTimeout(timer);
        this.off('handshake', onHandshake);
        if (err) {
          this.close();
          reject(err);
        } else resolve();
      };
      const onHandshake = (answer) => {
        if (!answer || answer.code !== 200 || !answer.sys) {
          return finish(Object.assign(new Error(`handshake answered ${JSON.stringify(answer)}`), { answer }));
        }
        this.sys = answer.sys;
        if (answer.sys.useDict && answer.sys.routeToCode) this.dict = answer.sys;
        if (answer.sys.useProto && answer.sys.protos) {
          this.protos = answer.sys.protos;
          protobuf.init({
            encoderProtos: protobuf.parse(this.protos.client),
            decoderProtos: protobuf.parse(this.protos.server),
          });
        }
        this.sendRaw(Package.encode(Package.TYPE_HANDSHAKE_ACK));
        finish();
      };
      this.on('handshake', onHandshake);
      this.socket = tls.connect({ host, port, ca }, () => {
        this.sendRaw(Package.encode(Package.TYPE_HANDSHAKE, Buffer.from(JSON.stringify({ sys: { ...sys, ...CLIENT_SYS } }))));
      });
      this.socket.on('data', (chunk) => this._onData(chunk));
      this.socket.on('error', (err) => {
        this.emit('socketError', err);
        finish(err);
      });
      this.socket.on('close', () => {
        this.closed = true;
        for (const w of this._waiting.values()) {
          clearTimeout(w.timer);
          w.reject(new Error('connection closed'));
        }
        this._waiting.clear();
        this.emit('close');
        finish(new Error('connection closed during handshake'));
      });
    });
  }

  sendRaw(buf) {
    if (!this.closed) this.socket.write(buf);
  }

  // Sends a request; resolves with the parsed answer.
  request(route, body, { timeoutMs = 10000 } = {}) {
    const id = this._nextId++;
    const code = this.dict && this.dict.routeToCode[route];
    let bytes = null;
    if (this.protos && this.protos.client[route]) bytes = protobuf.encode(route, body);
    if (!bytes) bytes = Buffer.from(JSON.stringify(body));
    const msg = Message.encode(id, Message.TYPE_REQUEST, code ? 1 : 0, code || route, bytes);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this._waiting.delete(id);
        reject(Object.assign(new Error(`${route} timed out`), { timeout: true }));
      }, timeoutMs);
      this._waiting.set(id, { resolve, reject, timer });
      this.sendRaw(Package.encode(Package.TYPE_DATA, msg));
    });
  }

  // Logs in with the session as the real client does.
  login(userId, sessionId, opts) {
    return this.request(
      'sconnector.entryHandler.connect',
      { sid: `${sessionId}-${Math.floor(Date.now() / 1000)}`, userId: String(userId), version: 14, hostname: 'tests' },
      opts,
    );
  }

  // Sends a heartbeat; resolves true when the server answers within timeoutMs.
  async heartbeat(timeoutMs = 2000) {
    this.sendRaw(Package.encode(Package.TYPE_HEARTBEAT));
    const answered = once(this, 'heartbeat').then(() => true);
    let timer;
    const late = new Promise((resolve) => (timer = setTimeout(() => resolve(false), timeoutMs)));
    const r = await Promise.race([answered, late]);
    clearTimeout(timer);
    return r;
  }

  close() {
    if (this.socket && !this.socket.destroyed) this.socket.destroy();
  }

  _onData(chunk) {
    this._buf = this._buf.length ? Buffer.concat([this._buf, chunk]) : chunk;
    while (this._buf.length >= HEAD) {
      const len = (this._buf[1] << 16) | (this._buf[2] << 8) | this._buf[3];
      if (this._buf.length < HEAD + len) return;
      const pkg = Package.decode(this._buf.subarray(0, HEAD + len));
      this._buf = this._buf.subarray(HEAD + len);
      this._onPackage(pkg.type, pkg.body || Buffer.alloc(0));
    }
  }

  _onPackage(type, body) {
    if (type === Package.TYPE_HANDSHAKE) {
      let answer = null;
      try {
        answer = JSON.parse(body.toString('utf8'));
      } catch {
        /* an unreadable answer fails the handshake */
      }
      return this.emit('handshake', answer);
    }
    if (type === Package.TYPE_HEARTBEAT) return this.emit('heartbeat');
    if (type === Package.TYPE_KICK) return this.emit('kick', body.toString('utf8'));
    if (type !== Package.TYPE_DATA) return this.emit('decodeError', `package type ${type}`);
    if (body[0] > 0x07) return this.emit('decodeError', `message flag ${body[0]}`);
    const msg = Message.decode(body);
    if (msg.type === Message.TYPE_RESPONSE) {
      const w = this._waiting.get(msg.id);
      let answer;
      try {
        answer = JSON.parse(Buffer.from(msg.body).toString('utf8'));
      } catch {
        return this.emit('decodeError', 'response body is not JSON');
      }
      if (!w) return;
      this._waiting.delete(msg.id);
      clearTimeout(w.timer);
      return w.resolve(answer);
    }
    if (msg.type === Message.TYPE_PUSH) {
      let route = msg.route;
      if (msg.compressRoute) route = this.dict && this.dict.codeToRoute[String(route)];
      if (!route) return this.emit('decodeError', 'push without route');
      let payload;
      try {
        payload =
          this.protos && this.protos.server[route]
            ? protobuf.decode(route, Buffer.from(msg.body))
            : JSON.parse(Buffer.from(msg.body).toString('utf8'));
      } catch {
        return this.emit('decodeError', `push body of ${route} undecodable`);
      }
      return this.emit('push', route, payload);
    }
    this.emit('decodeError', `message type ${msg.type}`);
  }
}

module.exports = { PomeloClient };
