'use strict';
// For tests: starts an emulator as a child process on a fresh random
// 127.x.y.z address with a temporary data folder, reads its ready line and
// offers its control interface as async functions.
//
//   const { startEmulator } = require('./emulator/testlib');
//   const emu = await startEmulator();
//   const dir = await emu.createFolder(emu.homeId, 'Docs');
//   await emu.createFile(dir.item.fileId, 'a.txt', 'hello');
//   ...
//   await emu.stop();

const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const { once } = require('node:events');
const fs = require('node:fs');
const https = require('node:https');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { PomeloClient } = require('./lib/pomelo_client');

const CLI = path.join(__dirname, 'cli.js');
const EXIT_ADDRESS_IN_USE = 3;
const READY_TIMEOUT_MS = 30000;

// Every child still running when the test process ends is killed by pid.
const running = new Set();
process.on('exit', () => {
  for (const child of running) {
    try {
      process.kill(child.pid, 'SIGKILL');
    } catch {
      /* already gone */
    }
  }
});

function randomLoopback() {
  const r = (lo, hi) => lo + Math.floor(Math.random() * (hi - lo + 1));
  return `127.${r(1, 254)}.${r(0, 255)}.${r(1, 254)}`;
}

// Spawns the emulator; resolves with { child, info } or rejects with the
// exit code and standard error.
function spawnOnce(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [CLI, ...args, '--exit-with-stdin'], { stdio: ['pipe', 'pipe', 'pipe'] });
    running.add(child);
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const lines = readline.createInterface({ input: child.stdout });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`emulator not ready within ${READY_TIMEOUT_MS} ms: ${stderr}`));
    }, READY_TIMEOUT_MS);
    lines.once('line', (line) => {
      clearTimeout(timer);
      // From here on the emulator's complaints show in the test's output.
      child.stderr.on('data', (d) => process.stderr.write(`[emulator ${child.pid}] ${d}`));
      try {
        resolve({ child, info: JSON.parse(line) });
      } catch (err) {
        reject(new Error(`bad ready line ${line}: ${err.message}`));
      }
    });
    child.on('exit', (code) => {
      running.delete(child);
      clearTimeout(timer);
      reject(Object.assign(new Error(`emulator exited with ${code}: ${stderr.trim()}`), { exitCode: code, stderr }));
    });
  });
}

class EmulatorHandle {
  constructor(options) {
    this._options = options;
    this.dataDir = options.dataDir;
    this.child = null;
  }

  _args() {
    const o = this._options;
    return ['--data', this.dataDir, '--host', this.host, '--connector-port', String(o.connectorPort ?? 3080), ...(o.args || [])];
  }

  // again: a restart, which keeps its address (the clients know it) and
  // fails when that is taken.
  async _start(again = false) {
    const fixedHost = this._options.host || (again ? this.host : undefined);
    for (let attempt = 0; ; attempt++) {
      this.host = this.host || fixedHost || randomLoopback();
      try {
        const { child, info } = await spawnOnce(this._args());
        this.child = child;
        this.pid = child.pid;
        this.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
        Object.assign(this, info);
        this.ca = fs.readFileSync(info.caFile);
        return this;
      } catch (err) {
        if (err.exitCode !== EXIT_ADDRESS_IN_USE || fixedHost || attempt >= 8) throw err;
        this.host = null; // taken: try another address
      }
    }
  }

  // Stops the process by its pid with SIGTERM; resolves with its exit code.
  async stop({ keepData = false } = {}) {
    const result = await this._terminate('SIGTERM');
    if (!keepData && this._options.ownsDataDir) fs.rmSync(this.dataDir, { recursive: true, force: true });
    return result;
  }

  // Ends the process at once (SIGKILL), keeping its data folder.
  kill() {
    return this._terminate('SIGKILL');
  }

  async _terminate(signal) {
    if (!this.child) return null;
    const child = this.child;
    this.child = null;
    if (child.exitCode === null && child.signalCode === null) process.kill(child.pid, signal);
    return this.exited;
  }

  // Stops and starts again on the same address and data folder.
  async restart() {
    await this._terminate('SIGTERM');
    return this._start(true);
  }

  // Starts again after kill() or stop({ keepData: true }), on the same
  // address and data folder.
  startAgain() {
    return this._start(true);
  }

  // ---- control interface -------------------------------------------------

  async control(method, urlPath, body) {
    const headers = { Authorization: `Bearer ${this.controlToken}` };
    let payload;
    if (Buffer.isBuffer(body)) {
      headers['Content-Type'] = 'application/octet-stream';
      payload = body;
    } else if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
      payload = JSON.stringify(body);
    }
    const res = await fetch(this.controlUrl + urlPath, { method, headers, body: payload });
    if (urlPath.includes('/content')) {
      if (!res.ok) throw new Error(`${method} ${urlPath}: HTTP ${res.status}`);
      return Buffer.from(await res.arrayBuffer());
    }
    const json = await res.json();
    if (!res.ok) throw Object.assign(new Error(`${method} ${urlPath}: ${json.error}`), { status: res.status });
    return json;
  }

  state() { return this.control('GET', '/state'); }
  createUser(name, opts = {}) { return this.control('POST', '/users', { name, ...opts }); }
  newSession(userId) { return this.control('POST', `/users/${userId}/sessions`, {}); }
  endSession(sid) { return this.control('DELETE', `/sessions/${sid}`); }
  setLimits(userId, limits) { return this.control('POST', `/users/${userId}/limits`, limits); }

  // Each change answers { resultCode, item } with the server record of the item.
  createFolder(parentId, name, { as } = {}) { return this.control('POST', '/folders', { as, parentId, name }); }
  createFile(parentId, name, content, { as } = {}) {
    if (Buffer.isBuffer(content)) {
      const q = new URLSearchParams({ parentId, name, ...(as ? { as } : {}) });
      return this.control('POST', `/files?${q}`, content);
    }
    return this.control('POST', '/files', { as, parentId, name, content: String(content) });
  }
  newVersion(id, content, { as } = {}) {
    if (Buffer.isBuffer(content)) return this.control('POST', `/items/${id}/versions${as ? `?as=${as}` : ''}`, content);
    return this.control('POST', `/items/${id}/versions`, { as, content: String(content) });
  }
  rename(id, name, { as } = {}) { return this.control('POST', `/items/${id}/rename`, { as, name }); }
  move(id, parentId, { as } = {}) { return this.control('POST', `/items/${id}/move`, { as, parentId }); }
  remove(id, { as } = {}) { return this.control('POST', `/items/${id}/delete`, { as }); }
  purge(id, { as } = {}) { return this.control('POST', `/items/${id}/purge`, { as }); }
  restore(id, { as } = {}) { return this.control('POST', `/items/${id}/restore`, { as }); }
  lock(id, { as } = {}) { return this.control('POST', `/items/${id}/lock`, { as }); }
  unlock(id, { as } = {}) { return this.control('POST', `/items/${id}/unlock`, { as }); }
  // actions: a number sets the user's rights on the item, null withdraws the grant.
  grant(id, user, actions) { return this.control('POST', `/items/${id}/grant`, { user, actions }); }

  async item(id, { as } = {}) { return (await this.control('GET', `/items/${id}${as ? `?as=${as}` : ''}`)).item; }
  content(id, version) { return this.control('GET', `/items/${id}/content${version ? `?version=${version}` : ''}`); }
  async serverPath(id) { return (await this.control('GET', `/paths/${id}`)).path; }
  // Entries { path, id, type, name, status, version, md5, size, lockUser[, actions] }
  // below the folder (default: the seeded user's home), live ones unless `all`.
  async tree(rootId, { as, all } = {}) {
    const q = new URLSearchParams();
    if (rootId) q.set('root', rootId);
    if (as) q.set('as', as);
    if (all) q.set('all', '1');
    return (await this.control('GET', `/tree?${q}`)).entries;
  }

  async log({ since, kind } = {}) {
    const q = new URLSearchParams();
    if (since) q.set('since', since);
    if (kind) q.set('kind', kind);
    return (await this.control('GET', `/log?${q}`)).entries;
  }
  clearLog() { return this.control('DELETE', '/log'); }

  async addFault(fault) { return (await this.control('POST', '/faults', fault)).fault; }
  async faults() { return (await this.control('GET', '/faults')).faults; }
  clearFaults() { return this.control('DELETE', '/faults'); }

  async connections() { return (await this.control('GET', '/connections')).connections; }
  kick(filter = {}) { return this.control('POST', '/connections/kick', filter); }
  closeConnections(filter = {}) { return this.control('POST', '/connections/close', filter); }
  garbage(kind, filter = {}) { return this.control('POST', '/connections/garbage', { kind, ...filter }); }
  push(route, body, filter = {}) { return this.control('POST', '/connections/push', { route, body, ...filter }); }
  configure(settings) { return this.control('POST', '/config', settings); }

  // ---- clients -------------------------------------------------------------

  // A Pomelo client connected to the connector; logged in as the seeded user
  // unless login is false (or as { userId, sessionId }).
  async pomelo({ login = true, sys } = {}) {
    const c = await PomeloClient.connect({ host: this.connectorHost, port: this.connectorPort, ca: this.ca, sys });
    if (login) {
      const who = login === true ? { userId: this.userId, sessionId: this.sessionId } : login;
      const answer = await c.login(who.userId, who.sessionId);
      if (answer.resultCode !== 0) throw new Error(`login refused: ${JSON.stringify(answer)}`);
    }
    return c;
  }

  // One request to the web host, with the session cookie unless sid is null.
  // Resolves with { status, headers, body (Buffer), json }.
  web(urlOrPath, { method = 'GET', headers = {}, body, sid = this.sessionId } = {}) {
    const url = new URL(urlOrPath, this.webUrl);
    const h = { ...headers };
    if (sid) h.Cookie = `sid=${sid}`;
    return request(url, { method, headers: h, body, ca: this.ca });
  }

  // Uploads content the way the client does: the pre-upload question, then a
  // multipart POST to the URL it names, content first. `via` picks the
  // question: 'plain' (filePreUpload), 'secure' (isFileCanSecUpload with
  // `token`). Resolves with { pre, answer } (the two JSON answers).
  async upload({ folderId, fileId, name, content, via = 'plain', token, sid = this.sessionId }) {
    const md5 = crypto.createHash('md5').update(content).digest('hex');
    const q = new URLSearchParams({ fileHash: md5, fileName: name, fileSize: String(content.length) });
    if (via === 'secure') q.set('uploadToken', token);
    else {
      if (fileId) q.set('fileId', fileId);
      q.set('folderId', folderId);
    }
    const endpoint = via === 'secure' ? '/file/isFileCanSecUpload.do' : '/file/filePreUpload.do';
    const pre = (await this.web(`${endpoint}?${q}`, { sid })).json;
    if (!pre.success) return { pre, answer: null };
    const parts = [];
    if (pre.code === 0) parts.push({ name: 'file', filename: name, data: content });
    if (fileId) parts.push(['fileId', fileId]);
    if (token) parts.push(['uploadToken', token]);
    parts.push(['fileName', name], ['fileHash', md5], ['folderId', folderId], ['sid', sid]);
    const mp = multipart(parts);
    const res = await this.web(pre.url, { method: 'POST', headers: { 'Content-Type': mp.contentType }, body: mp.pieces, sid: null });
    return { pre, answer: res.json };
  }
}

// A multipart/form-data body in the order given: parts are [name, text] or
// { name, filename, data } where data is a Buffer or an iterable of Buffers.
function multipart(parts) {
  const boundary = `----tarvo${crypto.randomBytes(12).toString('hex')}`;
  const pieces = [];
  for (const p of parts) {
    if (Array.isArray(p)) {
      pieces.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${p[0]}"\r\n\r\n${p[1]}\r\n`));
    } else {
      pieces.push(
        Buffer.from(
          `--${boundary}\r\nContent-Disposition: form-data; name="${p.name}"; filename="${p.filename}"\r\n` +
            'Content-Type: application/octet-stream\r\n\r\n',
        ),
      );
      pieces.push(p.data);
      pieces.push(Buffer.from('\r\n'));
    }
  }
  pieces.push(Buffer.from(`--${boundary}--\r\n`));
  return { contentType: `multipart/form-data; boundary=${boundary}`, pieces };
}

// Writes a body given as a Buffer, a string, or a list of Buffers and
// iterables of Buffers, minding back-pressure.
async function writeBody(req, body) {
  if (body === undefined || typeof body === 'string' || Buffer.isBuffer(body)) return req.end(body);
  for (const piece of body) {
    for (const chunk of Buffer.isBuffer(piece) ? [piece] : piece) {
      if (!req.write(chunk)) await once(req, 'drain');
    }
  }
  req.end();
}

function request(url, { method = 'GET', headers = {}, body, ca } = {}) {
  const mod = url.protocol === 'https:' ? https : http;
  return new Promise((resolve, reject) => {
    const req = mod.request(url, { method, headers, ca, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const buf = Buffer.concat(chunks);
        let json;
        try {
          json = JSON.parse(buf.toString('utf8'));
        } catch {
          json = undefined;
        }
        resolve({ status: res.statusCode, headers: res.headers, body: buf, json });
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    writeBody(req, body).catch(reject);
  });
}

// Starts an emulator. Options: dataDir (default: a fresh temporary folder,
// removed by stop()), host (default: a random 127.x.y.z, retried when taken),
// connectorPort (3080), args (more command-line arguments, e.g. ['--dict']).
async function startEmulator(options = {}) {
  const opts = { ...options };
  if (!opts.dataDir) {
    opts.dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-emu-'));
    opts.ownsDataDir = true;
  }
  const handle = new EmulatorHandle(opts);
  return handle._start();
}

module.exports = { startEmulator, randomLoopback, request, multipart, PomeloClient, EmulatorHandle };
