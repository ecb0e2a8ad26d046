'use strict';
// The reference host as a user runs it (`tarvo-sync run --config FILE`, its
// watcher included) against an emulator: its configuration, its process and
// the engine process it forks, both ended by pid, and what it last wrote to
// status.json.
const fs = require('fs');
const path = require('path');
const { spawn, spawnSync } = require('child_process');
const { SYNC_ID } = require('../sync_fixture');

const CLI = path.join(__dirname, '..', '..', 'host', 'cli.js');
const STOP_WAIT_MS = 30000;

// The host configuration keeping localPath in step with the cloud folder
// `root` (an emulator record); written to file.
async function writeHostConfig(file, emu, root, { localPath, dataDir }) {
  const { versions, acl, live, names, sequence, ...cloudFolder } = await emu.item(root.fileId);
  const config = {
    dataDir, account: String(emu.userId), sessionId: emu.sessionId, webHost: emu.webHost,
    connectorHost: emu.connectorHost, caFile: emu.caFile, secure: emu.secure,
    settings: { syncTimeInterval: '0' },
    folders: [{ id: SYNC_ID, localPath, cloudFolder, createTime: 1 }],
  };
  fs.writeFileSync(file, JSON.stringify(config, null, 2));
  return config;
}

// The pids whose parent is pid (the engine process of a host).
function childPids(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

class RealHost {
  // configFile: as written by writeHostConfig; logFile: where the host's
  // output of every run goes (appended).
  constructor(configFile, logFile, dataDir) {
    this.configFile = configFile;
    this.logFile = logFile;
    this.dataDir = dataDir;
    this.child = null;
    this.runs = 0;
    this.unexpectedExit = null;   // { code, signal, at } of a run that ended by itself
  }

  // The first run checks the server first, as a user's start does; a run
  // after a crash skips that (a host started while the server is down
  // refuses to start, on purpose, and the trials stop the server at times).
  start() {
    this.runs++;
    const log = fs.openSync(this.logFile, 'a');
    fs.writeSync(log, `\n[run ${this.runs} at ${new Date().toISOString()}]\n`);
    const check = this.runs === 1 ? [] : ['--no-check'];
    const child = spawn(process.execPath, [CLI, 'run', '--config', this.configFile, '--lang', 'en', ...check],
      { stdio: ['ignore', log, log], env: { ...process.env, LANG: 'C.UTF-8' } });
    fs.closeSync(log);
    child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    child.exited.then(({ code, signal }) => {
      if (this.child === child) this.unexpectedExit = { code, signal, run: this.runs };
    });
    this.child = child;
    this.startedAt = Date.now();
    return this;
  }

  get pid() {
    return this.child ? this.child.pid : null;
  }

  // Ends the engine process and the host with SIGKILL, by their pids: a crash.
  async kill() {
    const child = this.killNow();
    if (child) await child.exited;
  }

  // The same without waiting; returns the ended child process.
  killNow() {
    const child = this.child;
    if (!child) return null;
    this.child = null;
    for (const pid of [...childPids(child.pid), child.pid]) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // ended meanwhile
      }
    }
    return child;
  }

  // Stops as Ctrl-C would; a host that does not stop in time is killed, and
  // that is told in the result.
  async stop() {
    const child = this.child;
    if (!child) return { stopped: true };
    const engines = childPids(child.pid);
    this.child = null;
    if (child.exitCode !== null || child.signalCode !== null) return { stopped: true };
    process.kill(child.pid, 'SIGTERM');
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(resolve, STOP_WAIT_MS, null); });
    const ended = await Promise.race([child.exited, late]);
    clearTimeout(timer);
    if (ended) return { stopped: true, code: ended.code };
    for (const pid of engines) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // ended meanwhile
      }
    }
    this.child = child;
    await this.kill();
    return { stopped: false };
  }

  // What the running host last wrote for the sync folder: { line, state,
  // failed, messages, updated }, or null before this run wrote anything.
  status() {
    let state;
    try {
      state = JSON.parse(fs.readFileSync(path.join(this.dataDir, 'status.json'), 'utf8'));
    } catch {
      return null;
    }
    if (!this.child || state.pid !== this.child.pid) return null;
    const folder = state.folders[String(SYNC_ID)] || {};
    const line = folder.line || '';
    // "2027-01-02 03:04:05 Drive: synced, 2 failed" -> "synced"
    const body = line.slice(line.indexOf(': ') + 2);
    return { line, state: line ? body.split(', ')[0] : 'none', failed: Number(folder.failed) || 0,
      held: Number(folder.heldItems) || 0, messages: state.messages || [], updated: state.updated };
  }

  // Answers a large deletion the host holds for the user: the trials' user
  // made it on purpose (`tarvo-sync deletes accept`). True when one was held.
  acceptHeldDeletes() {
    const status = this.status();
    if (!status || status.held === 0) return false;
    spawnSync(process.execPath, [CLI, 'deletes', 'accept', '--config', this.configFile], { stdio: 'ignore',
      timeout: 30000 });
    return true;
  }
}

module.exports = { RealHost, writeHostConfig, childPids };
