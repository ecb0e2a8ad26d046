'use strict';
// Puts the emulator together: state, content store, certificates, connector,
// web host and control interface.

const fs = require('node:fs');
const path = require('node:path');
const { ACT } = require('./codes');
const { ensureCertificates } = require('./certs');
const { Connector } = require('./connector');
const { ContentStore } = require('./content');
const { Control } = require('./control');
const { Drive, newSecret } = require('./drive');
const { EventLog } = require('./eventlog');
const { Faults } = require('./faults');
const { Journal } = require('./journal');
const { DEFAULT_PROTOS } = require('./protos');
const { Routes } = require('./routes');
const { WebHost } = require('./web');

const DEFAULTS = {
  host: '127.0.0.1',
  connectorPort: 3080,
  webPort: 0,
  controlPort: 0,
  http: false,
  heartbeat: 10,
  interval: 5,
  dict: false,
  proto: false,
  // Seconds without data after which an upload request is given up: the
  // client's own check interval for a stalled transfer.
  uploadStall: 45,
  userName: 'tester',
};

const TRAFFIC_FLUSH_MS = 5000;

// Only loopback addresses: the emulator is a local test peer.
function loopbackHost(host) {
  if (host === 'localhost') return '127.0.0.1';
  const m = /^127\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
  return m && m.slice(1).every((o) => Number(o) <= 255) ? host : null;
}

function readOrCreateSecret(file) {
  if (fs.existsSync(file)) return fs.readFileSync(file, 'utf8').trim();
  const s = newSecret();
  fs.writeFileSync(file, s + '\n', { mode: 0o600 });
  return s;
}

class Emulator {
  constructor(options) {
    this.options = { ...DEFAULTS, ...options };
    this.config = {
      heartbeat: this.options.heartbeat,
      interval: this.options.interval,
      dict: this.options.dict,
      proto: this.options.proto,
      uploadStall: this.options.uploadStall,
      protos: DEFAULT_PROTOS,
    };
  }

  async start() {
    const o = this.options;
    const host = loopbackHost(o.host);
    if (!host) throw Object.assign(new Error(`--host must be a loopback address (127.0.0.0/8): ${o.host}`), { exitCode: 2 });
    const dataDir = path.resolve(o.dataDir);
    fs.mkdirSync(dataDir, { recursive: true, mode: 0o700 });
    this.dataDir = dataDir;
    this._takeDataDir();
    this.journal = new Journal(dataDir);
    this.journal.load();
    this.drive = new Drive(this.journal);
    if (this.drive.users().length === 0) this.drive.createUser({ name: o.userName });
    this.seededUserId = this.drive.users().sort((a, b) => Number(a.id) - Number(b.id))[0].id;
    this.store = new ContentStore(dataDir);
    this.log = new EventLog();
    this.faults = new Faults();
    const tlsFiles = ensureCertificates(dataDir, host);
    const cert = fs.readFileSync(tlsFiles.certFile);
    const key = fs.readFileSync(tlsFiles.keyFile);
    this.caFile = tlsFiles.caFile;
    this.controlToken = readOrCreateSecret(path.join(dataDir, 'control-token'));

    this.connector = new Connector({
      host,
      port: o.connectorPort,
      cert,
      key,
      config: this.config,
      routes: new Routes({ drive: this.drive, config: this.config }),
      faults: this.faults,
      log: this.log,
    });
    this.drive.onChange = (item, actorId, opts) => {
      const parent = this.drive.item(item.parentId) || item;
      this.connector.notifyChange(item, actorId, opts, (userId) => this.drive.can(userId, parent, ACT.VIEW));
    };
    this.web = new WebHost({
      host,
      port: o.webPort,
      secure: !o.http,
      cert,
      key,
      drive: this.drive,
      store: this.store,
      journal: this.journal,
      faults: this.faults,
      log: this.log,
      config: this.config,
    });
    this.control = new Control({ host, port: o.controlPort, token: this.controlToken, emulator: this });
    await this.connector.listen();
    await this.web.listen();
    await this.control.listen();
    this._trafficTimer = setInterval(() => this.drive.flushTraffic(), TRAFFIC_FLUSH_MS);
    this._trafficTimer.unref();
    this.host = host;
    return this.readyInfo();
  }

  // One emulator per data folder: a second one would interleave journals.
  _takeDataDir() {
    const pidFile = path.join(this.dataDir, 'emulator.pid');
    try {
      const pid = Number(fs.readFileSync(pidFile, 'utf8'));
      if (pid && pid !== process.pid) {
        process.kill(pid, 0);
        throw Object.assign(new Error(`data folder in use by process ${pid}`), { exitCode: 5 });
      }
    } catch (err) {
      if (err.exitCode) throw err; // otherwise no pid file, or its process is gone
    }
    fs.writeFileSync(pidFile, String(process.pid));
    this._pidFile = pidFile;
  }

  readyInfo() {
    const user = this.drive.user(this.seededUserId);
    return {
      event: 'ready',
      pid: process.pid,
      host: this.host,
      connectorHost: this.host,
      connectorPort: this.connector.port,
      webHost: `${this.host}:${this.web.port}`,
      webUrl: this.web.baseUrl(),
      secure: this.web.secure,
      controlUrl: this.control.url,
      controlToken: this.controlToken,
      caFile: this.caFile,
      dataDir: this.dataDir,
      userId: user.id,
      userName: user.name,
      sessionId: user.sessions[0],
      homeId: user.homeId,
      heartbeat: this.config.heartbeat,
      interval: this.config.interval,
      dict: this.config.dict,
      proto: this.config.proto,
    };
  }

  publicConfig() {
    return { ...this.config };
  }

  // Run-time settings; returns an error text or null.
  configure(body) {
    const next = { ...this.config };
    for (const k of ['heartbeat', 'interval']) {
      if (body[k] !== undefined) {
        if (!Number.isInteger(body[k]) || body[k] < 0) return `"${k}" must be a whole number of seconds`;
        next[k] = body[k];
      }
    }
    if (body.uploadStall !== undefined) {
      if (!Number.isInteger(body.uploadStall) || body.uploadStall < 1) return '"uploadStall" must be a whole number of seconds, 1 or more';
      next.uploadStall = body.uploadStall;
    }
    for (const k of ['dict', 'proto']) if (body[k] !== undefined) next[k] = !!body[k];
    if (body.protos !== undefined) {
      const p = body.protos;
      if (!p || typeof p !== 'object' || typeof p.client !== 'object' || typeof p.server !== 'object') {
        return '"protos" must be { "client": {...}, "server": {...} }';
      }
      next.protos = { client: p.client, server: p.server };
    }
    Object.assign(this.config, next);
    if (body.protos !== undefined) this.connector.setProtos(this.config.protos);
    return null;
  }

  stop() {
    clearInterval(this._trafficTimer);
    if (this.connector) this.connector.close();
    if (this.web) this.web.close();
    if (this.control) this.control.close();
    if (this.drive) this.drive.flushTraffic();
    if (this.journal) this.journal.close();
    if (this._pidFile) fs.rmSync(this._pidFile, { force: true });
  }
}

module.exports = { Emulator, DEFAULTS, loopbackHost };
