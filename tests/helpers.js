'use strict';
// Shared helpers for the whole-system tests: run a script that loads the
// addon in a child process and collect what it printed and how it ended.
const { spawnSync, spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.resolve(__dirname, '..');

function addonPrelude() {
  return `const { TarvoSync } = require(${JSON.stringify(path.join(root, 'index.js'))});\n`;
}

// The environment of a process that loads the addon. With the addon built
// under a sanitizer, TARVO_ADDON_PRELOAD names the sanitizer's runtime: it is
// preloaded here only, never into the test runner, the emulator or tools.
function addonEnv() {
  const preload = process.env.TARVO_ADDON_PRELOAD;
  return preload ? { ...process.env, LD_PRELOAD: preload } : process.env;
}

// Runs `body` (JavaScript text) with TarvoSync in scope; returns
// { status, signal, stdout, stderr }.
function runAddon(body, options = {}) {
  const result = spawnSync(process.execPath, ['-e', addonPrelude() + body], {
    encoding: 'utf8',
    timeout: options.timeout || 60000,
    cwd: options.cwd || os.tmpdir(),
    env: addonEnv(),
  });
  return { status: result.status, signal: result.signal, stdout: result.stdout, stderr: result.stderr };
}

// The same without waiting: returns the child process.
function spawnAddon(body) {
  return spawn(process.execPath, ['-e', addonPrelude() + body], { stdio: ['pipe', 'pipe', 'pipe'], env: addonEnv() });
}

// The temporary folders of this test process: removed when it ends with
// every test passed, kept for reading when one failed.
const madeDirs = [];
process.on('exit', (code) => {
  if (code !== 0) return;
  for (const dir of madeDirs) {
    try {
      fs.rmSync(dir, { recursive: true, force: true });
    } catch {
      // Something in it can not be removed (its mode): the system's cleaner gets it.
    }
  }
});

function tempDir(prefix = 'tarvo-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  madeDirs.push(dir);
  return dir;
}

// The 12 arguments of initialize with the given changes.
function initArgs(overrides = {}) {
  const args = {
    account: '1001', session: 'sess', dataDir: '', hidden: '.tarvo', webHost: '127.0.0.1:1',
    connector: '127.0.0.2', unused: 0, flag: true, uiPort: 1, enterprise: 0, secure: true,
    whole: false, ...overrides,
  };
  return [args.account, args.session, args.dataDir, args.hidden, args.webHost, args.connector,
    args.unused, args.flag, args.uiPort, args.enterprise, args.secure, args.whole];
}

// A child process that loads the addon, initializes it and then runs the
// commands it reads from stdin, one JSON array [method, ...args] a line.
// Every command answers "DONE <n>" when it returned.
function startHost(args, extra = '') {
  const child = spawnAddon(`
    const s = new TarvoSync();
    s.initialize(...${JSON.stringify(args)}${extra});
    console.log('READY');
    let n = 0;
    require('readline').createInterface({ input: process.stdin }).on('line', (line) => {
      const [method, ...rest] = JSON.parse(line);
      if (method === 'exit') process.exit(0);
      s[method](...rest);
      console.log('DONE ' + (++n));
    });`);
  collectOutput(child, { stderr: false });
  // Set once the process ended and all it printed was read: a text not
  // printed by then never comes.
  child.closed = false;
  child.on('close', () => { child.closed = true; });
  let commands = 0;
  child.run = async (method, ...rest) => {
    const n = ++commands;
    child.stdin.write(JSON.stringify([method, ...rest]) + '\n');
    await waitOutput(child, `DONE ${n}\n`);
    return child.out;
  };
  return child;
}

// Gathers what child prints into child.out (standard error too, unless
// told not to) and sets child.exited: the exit code, once the process ended
// and all it printed was read ('exit' may come before the last of it).
function collectOutput(child, { stderr = true } = {}) {
  child.out = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => { child.out += d; });
  if (stderr) child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => { if (stderr) child.out += d; });
  child.exited = new Promise((resolve) => child.on('close', (code) => resolve(code)));
  return child;
}

// Waits until the child of startHost printed text; fails as soon as the
// child ended without printing it.
async function waitOutput(child, text, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  while (!child.out.includes(text)) {
    if (child.closed) {
      const end = child.signalCode ?? child.exitCode;
      throw new Error(`the process ended (${end}) before printing ${JSON.stringify(text)}:\n${child.out.slice(-2000)}`);
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${JSON.stringify(text)}:\n${child.out}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

module.exports = { root, runAddon, spawnAddon, startHost, waitOutput, collectOutput, tempDir, initArgs };
