'use strict';
// The reference host: prepares the data folder the way the desktop client's
// user interface does (db.sqlite, SystemSetting.ini, cookies.txt,
// cacert.pem), answers the engine's notifications on a loopback HTTP server,
// and shows them on the terminal. The engine itself runs in a child process
// (engine_process.js) whose diagnostic lines go to log/engine.log.
const fs = require('fs');
const http = require('http');
const path = require('path');
const { fork, execFileSync } = require('child_process');
const { RotatingLog } = require('./log_file');
const { Terminal } = require('./terminal');
const { preflight, splitHost } = require('./preflight');
const { text } = require('./texts');
const { StatusFile } = require('./status_file');
const { UserError, EXIT } = require('./config');

function sqlText(value) {
  return value === null || value === undefined ? 'NULL' : `'${String(value).replace(/'/g, "''")}'`;
}

// The host owns db.sqlite: it creates the tables and writes the user's
// choices before the engine starts (Debian's sqlite3 command does the work).
function writeMainDatabase(config) {
  const statements = [
    'CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT);',
    'CREATE TABLE IF NOT EXISTS syncFolders(id INTEGER PRIMARY KEY, localPath TEXT, fileInfo TEXT, ' +
      'exludeIds TEXT, status INTEGER, firstSyncTime INTEGER, createTime INTEGER, syncType INTEGER, ' +
      'account TEXT, enterpriseId INTEGER, fileId INTEGER, name TEXT, lastSyncTime INTEGER, lastParseTime INTEGER);',
    'CREATE TABLE IF NOT EXISTS user(id INTEGER);',
    'DELETE FROM user;',
    `INSERT INTO user VALUES(${sqlText(config.account)});`,
  ];
  for (const [key, value] of Object.entries(config.settings || {}))
    statements.push(`INSERT OR REPLACE INTO settings VALUES(${sqlText(key)}, ${sqlText(value)});`);
  for (const f of config.folders) {
    statements.push(`INSERT OR IGNORE INTO syncFolders(id, localPath, fileInfo, exludeIds, status, ` +
      `firstSyncTime, createTime, syncType, account, enterpriseId, fileId, name, lastSyncTime, lastParseTime) ` +
      `VALUES(${Number(f.id)}, ${sqlText(f.localPath)}, ${sqlText(JSON.stringify(f.cloudFolder))}, '', 0, 0, ` +
      `${Number(f.createTime || 0)}, ${Number(f.syncType || 0)}, ${sqlText(config.account)}, 0, ` +
      `${sqlText(f.cloudFolder.fileId)}, ${sqlText(f.cloudFolder.fileName)}, 0, 0);`);
  }
  execFileSync('sqlite3', ['-batch', path.join(config.dataDir, 'db.sqlite')], { input: statements.join('\n') });
}

// The sync folders db.sqlite already holds: id -> local path.
function storedFolders(dataDir) {
  const db = path.join(dataDir, 'db.sqlite');
  if (!fs.existsSync(db)) return new Map();
  const out = execFileSync('sqlite3', ['-json', '-batch', db,
    "SELECT id, localPath FROM sqlite_master, syncFolders WHERE sqlite_master.name = 'syncFolders';"],
  { encoding: 'utf8' });
  return new Map((out.trim() ? JSON.parse(out) : []).map((r) => [r.id, r.localPath]));
}

// A sync id stays with its local folder: the folder's database records the
// tree it last saw there, and against another tree that would read as
// everything removed.
function checkFolderIds(config) {
  const stored = storedFolders(config.dataDir);
  for (const f of config.folders) {
    const was = stored.get(f.id);
    if (was !== undefined && was !== f.localPath) {
      throw new UserError(`sync folder ${f.id} was synchronised with ${was}, not ${f.localPath}.\n` +
        `  Give the new folder another "id" or another "dataDir"; to start afresh, remove ${config.dataDir}.`,
      EXIT.CONFIG);
    }
  }
}

// Everything the engine reads from the data folder besides db.sqlite.
function prepareDataFolder(config, lang) {
  fs.mkdirSync(config.dataDir, { recursive: true, mode: 0o700 });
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
// the host takes SIGINT and SIGTERM over), onReady().
async function runHost(config, { lang = 'en', out = process.stdout, tty = Boolean(out.isTTY), check = true,
  onSignals = () => {}, onReady = () => {} } = {}) {
  const t = text(lang);
  if (check) await preflight(config);
  prepareDataFolder(config, lang);
  const folders = config.folders.map((f) => ({ id: f.id, name: path.basename(f.localPath), localPath: f.localPath }));
  const terminal = new Terminal({ out, tty, lang, folders });
  const tell = (state, file, reason) => terminal.message([state === 'skipped' ? t.writeSkipped(file, reason)
    : t.writeBack(file)]);
  const log = new RotatingLog(path.join(config.dataDir, 'log', 'engine.log'), { tell });
  const statusFile = new StatusFile(config.dataDir, folders, tell);
  const server = await startNotificationServer({
    setSyncStatus: (q) => {
      statusFile.status(q, terminal.status(q));
    },
    alert: (q) => {
      const lines = terminal.alert(q);
      if (lines) statusFile.message('alert', lines);
    },
    handleError: (q) => {
      const lines = terminal.error(q);
      if (lines) statusFile.message('error', lines);
    },
  });
  // With the addon built under a sanitizer, its runtime (TARVO_ADDON_PRELOAD)
  // goes into the engine process only, the one process that loads the addon.
  const preload = process.env.TARVO_ADDON_PRELOAD;
  const engine = fork(path.join(__dirname, 'engine_process.js'), [], {
    stdio: ['ignore', 'pipe', 'pipe', 'ipc'], env: preload ? { ...process.env, LD_PRELOAD: preload } : process.env,
  });
  engine.stdout.on('data', (d) => log.write(d));
  engine.stderr.on('data', (d) => log.write(d));
  engine.on('message', (m) => {
    if (m.type === 'ready') onReady();
    else if (m.type === 'changes') statusFile.line(m.id, terminal.localChanges(m));
  });
  engine.send({ type: 'start', config, uiPort: server.address().port });

  return new Promise((resolve) => {
    let stopping = false;
    const finish = (code, lines) => {
      process.removeListener('SIGINT', onSignal);
      process.removeListener('SIGTERM', onSignal);
      terminal.close();
      statusFile.stopped();
      server.close();
      log.close();
      if (lines) terminal.message(lines);
      resolve(code);
    };
    const onSignal = () => {
      if (stopping) {
        engine.kill('SIGKILL');
        return;
      }
      stopping = true;
      if (engine.connected) engine.send({ type: 'stop' });
      else engine.kill('SIGTERM');
    };
    // 'close' comes after the last output of the engine reached the log.
    engine.on('close', (code, signal) => {
      if (stopping) return finish(0, [t.stopped]);
      const shown = code === null ? signal : code;
      finish(code || 1, [t.engineEnded(shown, log.file)]);
    });
    onSignals();
    process.on('SIGINT', onSignal);
    process.on('SIGTERM', onSignal);
  });
}

module.exports = { runHost, prepareDataFolder, writeMainDatabase };
