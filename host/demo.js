'use strict';
// The demo: the cloud emulator on a loopback address of its own, and a host
// configuration that keeps one local folder in step with the seeded user's
// cloud home. Everything lives in one work folder (by default demo/ in the
// repository): cloud/ (the emulator's data), client/ (the host's data
// folder), control.json (how `tarvo-sync cloud` reaches the emulator) and
// emulator.log (the emulator's diagnostics).
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const { checkConfig, UserError, EXIT } = require('./config');
const { DemoCloudClient } = require('./cloud');

const REPO = path.resolve(__dirname, '..');
const DEFAULT_WORK = path.join(REPO, 'demo');
const EMULATOR_CLI = path.join(REPO, 'emulator', 'cli.js');
const ADDRESS_IN_USE = 3;
const DATA_IN_USE = 5;

function randomLoopback() {
  const byte = () => 1 + Math.floor(Math.random() * 250);
  return `127.${byte()}.${byte()}.${byte()}`;
}

// One emulator start; resolves { child, info } or rejects with the exit code.
function startOnce(workDir, host) {
  const log = fs.openSync(path.join(workDir, 'emulator.log'), 'a', 0o600);
  // Its own process group: Ctrl-C stops the host first, then the host stops
  // the emulator. Standard input closing (the host gone) stops it too.
  const child = spawn(process.execPath, [EMULATOR_CLI, '--data', path.join(workDir, 'cloud'), '--host', host,
    '--exit-with-stdin'], { stdio: ['pipe', 'pipe', log], detached: true });
  fs.closeSync(log);
  return new Promise((resolve, reject) => {
    let out = '';
    const onData = (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl < 0) return;
      child.stdout.off('data', onData);
      child.off('exit', onExit);
      resolve({ child, info: JSON.parse(out.slice(0, nl)) });
    };
    const onExit = (code) => reject(Object.assign(new Error(`the emulator ended with exit code ${code}`), { exitCode: code }));
    child.stdout.on('data', onData);
    child.on('exit', onExit);
  });
}

class DemoCloud {
  constructor(workDir) {
    this.workDir = workDir;
    this.child = null;
    this.info = null;
    this.control = null;
  }

  async start() {
    fs.mkdirSync(this.workDir, { recursive: true, mode: 0o700 });
    for (let attempt = 0; ; attempt++) {
      try {
        Object.assign(this, await startOnce(this.workDir, randomLoopback()));
        break;
      } catch (err) {
        if (err.exitCode === ADDRESS_IN_USE && attempt < 5) continue;
        if (err.exitCode === DATA_IN_USE) {
          throw new UserError(`another demo runs on ${this.workDir} already; stop it first (Ctrl-C in its terminal).`,
            EXIT.USAGE);
        }
        throw new Error(`${err.message}; see ${path.join(this.workDir, 'emulator.log')}`);
      }
    }
    this.control = { controlUrl: this.info.controlUrl, controlToken: this.info.controlToken,
      homeId: this.info.homeId, userId: this.info.userId };
    fs.writeFileSync(path.join(this.workDir, 'control.json'), JSON.stringify(this.control, null, 2), { mode: 0o600 });
    return this.info;
  }

  // The host configuration for `localPath`; the cloud folder is the home.
  async hostConfig(localPath) {
    const item = await new DemoCloudClient(this.workDir, this.control).record(this.info.homeId);
    const { versions, acl, live, names, sequence, ...cloudFolder } = item;
    return checkConfig({
      dataDir: path.join(this.workDir, 'client'),
      account: this.info.userId,
      sessionId: this.info.sessionId,
      webHost: this.info.webHost,
      connectorHost: this.info.connectorHost,
      caFile: this.info.caFile,
      secure: this.info.secure,
      settings: { syncTimeInterval: '0' },
      folders: [{ id: 1, localPath, cloudFolder, createTime: 1 }],
      otherFolderAdvice: `The demo keeps one folder per work folder: give this one its own with --work DIR, ` +
        `or stop the demo and remove ${this.workDir} (and the old folder) to start afresh.`,
    }, this.workDir, 'the demo configuration');
  }

  // Stops the emulator and waits for it.
  stop() {
    const child = this.child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
    return new Promise((resolve) => {
      child.once('exit', resolve);
      child.kill('SIGTERM');
    });
  }
}

module.exports = { DemoCloud, DEFAULT_WORK };
