'use strict';
// The reference host: prepares the data folder the way the desktop client's
// user interface does (db.sqlite, SystemSetting.ini, cookies.txt,
// cacert.pem), answers the engine's notifications on a loopback HTTP server,
// and shows them on the terminal. The engine itself runs in a child process
// (engine_process.js) whose diagnostic lines go to log/engine.log.
const fs = require('fs');
const http = require('http');
const path = require('path');
const { fork } = require('child_process');
const { RotatingLog } = require('./log_file');
const { Terminal } = require('./terminal');
const { preflight, splitHost } = require('./preflight');
const { text } = require('./texts');
const { StatusFile } = require('./status_file');
const { AnswerInbox } = require('./held_deletes');
const { UserError, EXIT } = require('./config');
const { checkFolderIds, writeMainDatabase, setAsideDamaged } = require('./main_database');
const { reasonOf } = require('./skipped_writes');
const { endedOfFullDisk, roomAgain, RestartPacer } = require('./engine_restart');

const LAST_OUTPUT_BYTES = 4096;
// The engine's process runs the watchers and passes calls on, in bursts;
// young objects need no room of 16 MiB twice, which V8 grows to under a
// burst and keeps. A smaller room only means more, shorter scavenges.
const ENGINE_NODE_FLAGS = ['--max-semi-space-size=1'];
const ROOM_POLL_MS = 3000;      // free space is looked at no more often

// Everything the engine reads from the data folder; returns the lines to
// tell (a damaged db.sqlite set aside).
function prepareDataFolder(config, lang) {
  fs.mkdirSync(config.dataDir, { recursive: true, mode: 0o700 });
  const told = setAsideDamaged(config.dataDir, lang);
  checkFolderIds(config);
  for (const f of config.folders) fs.mkdirSync(f.localPath, { recursive: true });
  writeMainDatabase(config);
  fs.writeFileSync(path.join(config.dataDir, 'SystemSetting.ini'), `[General]\nLanguage=${lang === 'zh' ? 'zh' : 'en'}\n`);
  if (config.caFile) {
    try {
      fs.copyFileSync(config.caFile, path.join(config.dataDir, 'cacert.pem'));
    } catch (err) {
      throw new UserError(`cannot read "caFile" ${config.caFile}: ${err.code === 'ENOENT' ? 'no such file' : err.message}`,
        EXIT.CONFIG);
    }
  }
  // The web host knows the user by the session cookie (Netscape cookie file).
  const { host } = splitHost(config.webHost, 0);
  fs.writeFileSync(path.join(config.dataDir, 'cookies.txt'),
    `${host}\tFALSE\t/\tFALSE\t0\tsid\t${config.sessionId}\n`, { mode: 0o600 });
  fs.chmodSync(path.join(config.dataDir, 'cookies.txt'), 0o600);
  return told;
}

// The data folder cannot be written at all (a full disk at start): one line.
function prepareDataFolderOrSay(config, lang) {
  try {
    return prepareDataFolder(config, lang);
  } catch (err) {
    const full = /disk is full|ENOSPC/.test(`${err.code} ${err.stderr || ''}`);
    if (!full && !['EDQUOT', 'EROFS', 'EACCES'].includes(err.code)) throw err;
    throw new UserError(`cannot prepare the data folder ${config.dataDir}: ${full ? 'the disk is full' : reasonOf(err)}.`,
      EXIT.CANT_WRITE);
  }
}

function startNotificationServer(handlers) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const q = Object.fromEntries(url.searchParams);
    const handler = handlers[url.pathname.slice(1)];
    if (handler) handler(q);
    res.end('ok');
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// Runs the host until Ctrl-C (or SIGTERM); resolves with the exit code.
// options: lang ('en' | 'zh'), out (a writable stream), tty (boolean),
// check (false skips the server checks), onSignals() (called right before
// the host takes SIGINT and SIGTERM over), onReady() (at every start of the
// engine's process).
async function runHost(config, { lang = 'en', out = process.stdout, tty = Boolean(out.isTTY), check = true,
  onSignals = () => {}, onReady = () => {} } = {}) {
  const t = text(lang);
  if (check) await preflight(config);
  const told = prepareDataFolderOrSay(config, lang);
  const folders = config.folders.map((f) => ({ id: f.id, name: path.basename(f.localPath), localPath: f.localPath }));
  const terminal = new Terminal({ out, tty, lang, folders });
  const tell = (state, file, reason) => terminal.message([state === 'skipped' ? t.writeSkipped(file, reason)
    : t.writeBack(file)]);
  const log = new RotatingLog(path.join(config.dataDir, 'log', 'engine.log'), { tell });
  const statusFile = new StatusFile(config.dataDir, folders, tell);
  const dataArg = /^[\w./-]+$/.test(config.dataDir) ? config.dataDir : JSON.stringify(config.dataDir);
  const deletesCommand = `tarvo-sync deletes --data ${dataArg}`;
  if (told.length) {
    terminal.message(told);
    statusFile.message('error', told);
  }
  const server = await startNotificationServer({
    setSyncStatus: (q) => {
      statusFile.status(q, terminal.status(q));
    },
    alert: (q) => {
      const lines = terminal.alert(q);
      if (lines) statusFile.message('alert', lines);
      if (q.action === 'confirmDeletes') {
        statusFile.heldQuestion(q.taskId, q.text);
        // Answered from another terminal; never by the host itself.
        if (lines) terminal.message(t.deletesHow(deletesCommand));
      }
    },
    handleError: (q) => {
      const lines = terminal.error(q);
      if (lines) statusFile.message('error', lines);
    },
  });
  // The engine's process: started again after it ended of a full disk.
  let engine = null;
  let engineStarted = 0;
  let lastOutput = Buffer.alloc(0);   // the end of what the running engine printed
  const startEngine = () => {
    // With the addon built under a sanitizer, its runtime (TARVO_ADDON_PRELOAD)
    // goes into the engine process only, the one process that loads the addon.
    const preload = process.env.TARVO_ADDON_PRELOAD;
    engine = fork(path.join(__dirname, 'engine_process.js'), [], {
      execArgv: [...process.execArgv, ...ENGINE_NODE_FLAGS],
      stdio: ['ignore', 'pipe', 'pipe', 'ipc'], env: preload ? { ...process.env, LD_PRELOAD: preload } : process.env,
    });
    engineStarted = Date.now();
    lastOutput = Buffer.alloc(0);
    engine.stdout.on('data', (d) => {
      log.write(d);
      // Bytes only: read as text once, when the engine ends.
      lastOutput = Buffer.concat([lastOutput, d.subarray(-LAST_OUTPUT_BYTES)]).subarray(-LAST_OUTPUT_BYTES);
    });
    engine.stderr.on('data', (d) => log.write(d));
    engine.on('message', (m) => {
      if (m.type === 'ready') onReady();
      else if (m.type === 'changes') statusFile.line(m.id, terminal.localChanges(m));
    });
    engine.send({ type: 'start', config, uiPort: server.address().port });
  };
  startEngine();
  const inbox = new AnswerInbox(config.dataDir, (folder, accept) => {
    if (!engine.connected) return;
    engine.send({ type: 'confirmDeletes', syncId: folder, accept });
    const f = folders.find((x) => x.id === folder);
    terminal.message([t.deletesAnswered(f ? f.name : `folder ${folder}`, accept)]);
  });
  const diskFolders = [config.dataDir, ...config.folders.map((f) => f.localPath)];
  const pacer = new RestartPacer();

  return new Promise((resolve) => {
    let stopping = false;
    let waitTimer = null;       // while the engine waits for room to start again
    let noRoomTold = false;     // this full disk and its end were told; reset by a run that lasted
    let roomAgainTold = false;
    const finish = (code, lines) => {
      clearTimeout(waitTimer);
      process.removeListener('SIGINT', onSignal);
      process.removeListener('SIGTERM', onSignal);
      inbox.close();
      terminal.close();
      statusFile.stopped();
      server.close();
      log.close();
      if (lines) terminal.message(lines);
      resolve(code);
    };
    const onSignal = () => {
      if (waitTimer) return finish(0, [t.stopped]);
      if (stopping) {
        engine.kill('SIGKILL');
        return;
      }
      stopping = true;
      if (engine.connected) engine.send({ type: 'stop' });
      else engine.kill('SIGTERM');
    };
    const showEngineDown = (state) => {
      for (const [id, line] of terminal.engineDown(state)) statusFile.engineDown(id, state, line);
    };
    // Polls the free space, cheaply, until every folder has room again.
    const startWhenRoom = (pauseMs) => {
      waitTimer = setTimeout(() => {
        statusFile.retrySkipped();
        if (!roomAgain(diskFolders)) return startWhenRoom(ROOM_POLL_MS);
        waitTimer = null;
        if (!roomAgainTold) terminal.message([t.engineRoomAgain]);
        roomAgainTold = true;
        showEngineDown('starting');
        startEngine();
        engine.on('close', onEngineClose);
      }, Math.max(pauseMs, ROOM_POLL_MS));
    };
    // 'close' comes after the last output of the engine reached the log.
    const onEngineClose = (code, signal) => {
      if (stopping) return finish(0, [terminal.allInStep() ? t.stoppedInStep : t.stopped]);
      const ranMs = Date.now() - engineStarted;
      const disk = endedOfFullDisk(code, lastOutput.toString(), diskFolders);
      if (!disk.full) return finish(code || 1, [t.engineEnded(code === null ? signal : code, log.file)]);
      const pauseMs = pacer.pauseAfter(ranMs);
      if (ranMs >= pacer.quickMs) noRoomTold = roomAgainTold = false;
      if (!noRoomTold) {
        const lines = [t.engineNoRoom(code, disk.folders)];
        terminal.message(lines);
        statusFile.message('error', lines);
        noRoomTold = true;
      }
      showEngineDown('noRoom');
      startWhenRoom(pauseMs);
    };
    engine.on('close', onEngineClose);
    onSignals();
    process.on('SIGINT', onSignal);
    process.on('SIGTERM', onSignal);
  });
}

module.exports = { runHost, prepareDataFolder };
