'use strict';
// The web host: upload and download endpoints over HTTPS (or HTTP), with
// faults on demand.

const http = require('node:http');
const https = require('node:https');
const { setTimeout: sleep } = require('node:timers/promises');
const { CODE } = require('./codes');
const { Downloads } = require('./downloads');
const { sendJson, parseCookies, listenOn } = require('./http_util');
const { Uploads, failure } = require('./uploads');

// Session cookie the client's cookie file carries for the web host.
const SESSION_COOKIE = 'sid';

class WebHost {
  constructor({ host, port, secure, cert, key, drive, store, journal, faults, log, config }) {
    this._host = host;
    this._port = port;
    this.secure = secure;
    this._drive = drive;
    this._faults = faults;
    this._log = log;
    const baseUrl = () => this.baseUrl();
    const stallMs = () => config.uploadStall * 1000;
    this.uploads = new Uploads({ drive, store, journal, baseUrl, stallMs });
    this.downloads = new Downloads({ drive, store, baseUrl });
    const handler = (req, res) => this._handle(req, res);
    this._server = secure
      ? https.createServer({ cert, key, minVersion: 'TLSv1.2' }, handler)
      : http.createServer(handler);
    // Transfers of any length and stalls on purpose: no overall time limit.
    this._server.requestTimeout = 0;
    this._server.keepAliveTimeout = 30000;
    this._endpoints = {
      '/file/batchUploadCheck.do': { method: 'GET', run: (user, q) => this.uploads.batchCheck(user, q) },
      '/file/filePreUpload.do': { method: 'GET', run: (user, q) => this.uploads.preUpload('plain', user, q) },
      '/file/isFileCanSecUpload.do': { method: 'GET', run: (user, q) => this.uploads.preUpload('secure', user, q) },
      '/file/preBlockUpload.do': { method: 'GET', run: (user, q) => this.uploads.preUpload('block', user, q) },
      '/netdrive/getOriginFileUrl.do': { method: 'GET', run: (user, q) => this.downloads.originUrl(user, q) },
    };
  }

  async listen() {
    this.port = await listenOn(this._server, this._port, this._host);
  }

  close() {
    this._server.closeAllConnections();
    this._server.close();
    this.uploads.close();
  }

  baseUrl() {
    return `${this.secure ? 'https' : 'http'}://${this._host}:${this.port}`;
  }

  async _handle(req, res) {
    const url = new URL(req.url, 'http://web');
    const path = url.pathname;
    const q = url.searchParams;
    const sid = parseCookies(req.headers.cookie)[SESSION_COOKIE];
    const entry = this._log.add('http', { method: req.method, path, query: Object.fromEntries(q), sid });
    res.on('finish', () => {
      if (entry.status === undefined) entry.status = res.statusCode;
    });
    const contentToken = path.startsWith('/content/') ? path.slice('/content/'.length) : null;
    let user = null;
    if (contentToken !== null) {
      const owner = this.downloads.urlOwner(contentToken);
      user = owner ? this._drive.user(owner.userId) : null;
    } else if (sid) {
      user = this._drive.userBySession(sid);
    }
    const fault = this._faults.take('http', { path, user: user && user.id });
    try {
      if (fault) {
        entry.fault = fault.action;
        if (await this._applyFault(fault, req, res, path, q, user, entry)) return;
      }
      if (contentToken !== null) {
        if (req.method !== 'GET') return this._status(res, 405);
        return await this.downloads.serve(req, res, contentToken, fault, entry);
      }
      if (path === '/file/upload.do') {
        if (req.method !== 'POST') return this._status(res, 405);
        const answer = await this.uploads.upload(req, q, fault, entry);
        if (answer) this._answer(res, answer, entry);
        return;
      }
      const answer = this._runJson(req, path, q, user);
      if (typeof answer === 'number') return this._status(res, answer);
      this._answer(res, answer, entry);
    } catch (err) {
      entry.error = err.message;
      if (!res.headersSent) this._status(res, 500);
      else res.destroy();
    }
  }

  // A JSON endpoint's answer, or an HTTP status for a request that fits none.
  _runJson(req, path, q, user) {
    const ep = this._endpoints[path];
    if (!ep) return 404;
    if (req.method !== ep.method) return 405;
    req.resume();
    if (!user) return failure(CODE.NOT_LOGGED_IN);
    return ep.run(user, q);
  }

  // Applies a fault; true when the request is settled by it.
  async _applyFault(fault, req, res, path, q, user, entry) {
    const isTransfer = path === '/file/upload.do' || path.startsWith('/content/');
    // When executed, the request is carried out and only its answer is lost.
    const execute = fault.execute !== undefined ? !!fault.execute : ['noAnswer', 'merge'].includes(fault.action);
    const run = async () => {
      if (!execute || path.startsWith('/content/')) req.resume();
      else if (path === '/file/upload.do') entry.answer = await this.uploads.upload(req, q, null, entry);
      else entry.answer = this._runJson(req, path, q, user);
    };
    switch (fault.action) {
      case 'delay':
        await sleep(Number(fault.ms) || 0);
        return false;
      case 'code':
        req.resume();
        this._answer(res, { success: false, code: Number(fault.code), msg: 'failed' }, entry);
        return true;
      case 'status':
        req.resume();
        this._status(res, Number(fault.status));
        return true;
      case 'stall':
      case 'break':
        if (isTransfer) return false;
        if (fault.action === 'break') req.socket.destroy();
        else await run();
        return true;
      case 'noAnswer':
        await run();
        return true;
      case 'close':
        await run();
        req.socket.destroy();
        return true;
      case 'merge': {
        // The request's own answer with some keys replaced: answers no
        // server should give, e.g. a block upload starting past the file.
        await run();
        const answer = entry.answer;
        if (typeof answer === 'number') this._status(res, answer);
        else this._answer(res, { ...(answer || {}), ...fault.merge }, entry);
        return true;
      }
      default:
        return false;
    }
  }

  _answer(res, answer, entry) {
    entry.answer = answer;
    sendJson(res, answer);
  }

  _status(res, status) {
    res.writeHead(status, { 'Content-Length': 0 });
    res.end();
  }
}

module.exports = { WebHost, SESSION_COOKIE };
