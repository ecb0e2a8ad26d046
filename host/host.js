#!/usr/bin/env node
'use strict';
// The reference host: a small program that embeds the addon the way the
// desktop client's user interface does. It keeps the main database, answers
// the engine's notifications on a loopback HTTP server, sends the heartbeat,
// and reports what its file watcher sees in the sync folders.
//
//   node host/host.js --config host.json
//
// host.json: { "dataDir", "account", "sessionId", "webHost", "connectorHost",
//   "secure": true, "folders": [{ "id", "localPath", "cloudFolder": {record} }],
//   "settings": { "syncTimeInterval": "0", ... } }
const fs = require('fs');
const http = require('http');
const path = require('path');
const { execFileSync } = require('child_process');
const { TarvoSync } = require('..');

function readConfig() {
  const at = process.argv.indexOf('--config');
  if (at < 0 || !process.argv[at + 1]) {
    console.error('usage: node host/host.js --config host.json');
    process.exit(2);
  }
  return JSON.parse(fs.readFileSync(process.argv[at + 1], 'utf8'));
}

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
    `INSERT INTO user VALUES(${Number(config.account)});`,
  ];
  for (const [key, value] of Object.entries(config.settings || {}))
    statements.push(`INSERT OR REPLACE INTO settings VALUES(${sqlText(key)}, ${sqlText(value)});`);
  for (const f of config.folders || []) {
    statements.push(`INSERT OR IGNORE INTO syncFolders(id, localPath, fileInfo, exludeIds, status, ` +
      `firstSyncTime, createTime, syncType, account, enterpriseId, fileId, name, lastSyncTime, lastParseTime) ` +
      `VALUES(${Number(f.id)}, ${sqlText(f.localPath)}, ${sqlText(JSON.stringify(f.cloudFolder))}, '', 0, 0, ` +
      `${Number(f.createTime || 0)}, ${Number(f.syncType || 0)}, ${sqlText(config.account)}, 0, ` +
      `${sqlText(f.cloudFolder.fileId)}, ${sqlText(f.cloudFolder.fileName)}, 0, 0);`);
  }
  execFileSync('sqlite3', ['-batch', path.join(config.dataDir, 'db.sqlite')], { input: statements.join('\n') });
}

// What the engine tells the host: status texts, alerts and error reports.
function startNotificationServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const q = Object.fromEntries(url.searchParams);
    if (url.pathname === '/setSyncStatus') console.log(`[host] folder ${q.task}: ${q.text}${q.failed !== '0' ? ` (${q.failed} failed)` : ''}`);
    else if (url.pathname === '/alert') console.log(`[host] alert for ${q.taskId}: ${q.text} [${q.action}]`);
    else if (url.pathname === '/handleError') console.log(`[host] error: ${q.err}`);
    res.end('ok');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Maps the watcher's events to the engine's four item calls. A path that
// appeared is a creation, one that vanished a removal, a change new content.
function watchFolder(sync, folder) {
  const seen = new Map();
  fs.watch(folder, { recursive: true }, (event, name) => {
    if (!name) return;
    const full = path.join(folder, name.toString());
    if (path.basename(full).startsWith('.')) return;
    clearTimeout(seen.get(full));
    seen.set(full, setTimeout(() => {
      seen.delete(full);
      const exists = fs.existsSync(full);
      if (event === 'change' && exists) sync.newVersion(full);
      else if (exists) sync.createAnItem(full);
      else sync.removeAnItem(full);
    }, 300));
  });
}

async function main() {
  const config = readConfig();
  fs.mkdirSync(config.dataDir, { recursive: true });
  writeMainDatabase(config);
  const server = await startNotificationServer();
  const sync = new TarvoSync();
  sync.initialize(String(config.account), config.sessionId, config.dataDir, config.hiddenFileName || '.tarvo',
    config.webHost, config.connectorHost, 0, true, server.address().port, 0, config.secure !== false, false);
  for (const f of config.folders || []) watchFolder(sync, f.localPath);
  // The heartbeat; 0 says "don't judge the session by my view of the network".
  setInterval(() => sync.touch(0), 60 * 1000).unref();
  sync.touch(0);
  sync.startSync();
  process.on('SIGTERM', () => process.exit(0));
  process.on('SIGINT', () => process.exit(0));
}

main();
