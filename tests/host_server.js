'use strict';
// Stands in for the host's notification server: a real HTTP server on
// 127.0.0.1 that records every request it receives.
const http = require('http');

class HostServer {
  constructor() {
    this.requests = [];      // decoded request URLs, in arrival order
    this.answer = true;      // false: accept requests and never answer
    this.waiters = [];
    this._held = [];
  }

  async start() {
    this.server = http.createServer((req, res) => {
      this.requests.push(req.url);
      for (const w of this.waiters.splice(0)) w();
      if (!this.answer) { this._held.push(res); return; }
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end('ok');
    });
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    return this;
  }

  // Resolves when some request matches `predicate` (a function or a RegExp).
  async waitFor(predicate, timeoutMs = 30000) {
    const test = typeof predicate === 'function' ? predicate : (u) => predicate.test(u);
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const hit = this.requests.find(test);
      if (hit) return hit;
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no request matched ${predicate}; got:\n${this.requests.join('\n')}`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, Math.min(left, 500));
        this.waiters.push(() => { clearTimeout(timer); resolve(); });
      });
    }
  }

  async stop() {
    for (const res of this._held) res.destroy();
    this.server.closeAllConnections?.();
    await new Promise((resolve) => this.server.close(resolve));
  }
}

module.exports = { HostServer };
