'use strict';
// Builds the host's main database (db.sqlite) the way the host application
// does before it calls initialize, with Debian's sqlite3 command.
const { execFileSync } = require('child_process');
const path = require('path');

const HOST_SCHEMA = `
CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS syncFolders(id INTEGER PRIMARY KEY, localPath TEXT, fileInfo TEXT,
  exludeIds TEXT, status INTEGER, firstSyncTime INTEGER, createTime INTEGER, syncType INTEGER,
  account TEXT, enterpriseId INTEGER, fileId INTEGER, name TEXT, lastSyncTime INTEGER,
  lastParseTime INTEGER);
CREATE TABLE IF NOT EXISTS user(id INTEGER);
`;

function sqlQuote(value) {
  if (value === null || value === undefined) return 'NULL';
  if (typeof value === 'number') return String(value);
  return `'${String(value).replace(/'/g, "''")}'`;
}

// The engine writes these databases on its own threads: wait for its locks.
function runSql(dbPath, sql) {
  return execFileSync('sqlite3', ['-batch', dbPath], { input: `.timeout 20000\n${sql}`, encoding: 'utf8' });
}

// Creates db.sqlite in dataDir. options: { settings: {key: value}, userId,
// folders: [{ id, localPath, fileInfo (object), exludeIds, status, syncType, account,
// enterpriseId, fileId, firstSyncTime, createTime, lastSyncTime, lastParseTime }] }
function createHostDb(dataDir, options = {}) {
  const dbPath = path.join(dataDir, 'db.sqlite');
  let sql = HOST_SCHEMA;
  for (const [key, value] of Object.entries(options.settings || {})) {
    sql += `INSERT OR REPLACE INTO settings VALUES(${sqlQuote(key)}, ${sqlQuote(value)});\n`;
  }
  if (options.userId !== undefined) sql += `INSERT INTO user VALUES(${sqlQuote(options.userId)});\n`;
  for (const f of options.folders || []) {
    const row = [f.id, f.localPath, JSON.stringify(f.fileInfo || {}), f.exludeIds ?? '',
      f.status ?? 0, f.firstSyncTime ?? 0, f.createTime ?? 0, f.syncType ?? 0,
      String(f.account ?? '1001'), f.enterpriseId ?? 0, f.fileId ?? 1, f.name ?? '',
      f.lastSyncTime ?? 0, f.lastParseTime ?? 0];
    sql += `INSERT INTO syncFolders VALUES(${row.map(sqlQuote).join(', ')});\n`;
  }
  runSql(dbPath, sql);
  return dbPath;
}

module.exports = { createHostDb, runSql };
