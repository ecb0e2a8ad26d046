'use strict';
// db.sqlite, the host's main database: the host creates its tables and
// writes the user's choices before the engine starts (Debian's sqlite3
// command does the work). Everything in it comes from the configuration, so
// a damaged one is set aside (kept for a look) and built again.
const fs = require('fs');
const path = require('path');
const { execFileSync, spawnSync } = require('child_process');
const { UserError, EXIT } = require('./config');
const { text } = require('./texts');

const FILE_NAME = 'db.sqlite';
// What SQLite keeps beside a database; it belongs to that database only.
const SIDE_FILES = ['-journal', '-wal', '-shm'];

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
      const advice = config.otherFolderAdvice ||
        `Give the new folder another "id" or another "dataDir"; to start afresh, remove ${config.dataDir}.`;
      throw new UserError(`sync folder ${f.id} was synchronised with ${was}, not ${f.localPath}.\n  ${advice}`,
        EXIT.CONFIG);
    }
  }
}

// The reason db.sqlite cannot serve (a damaged file, a missing table), or
// null when it can or is not there yet.
function damageOf(db) {
  if (!fs.existsSync(db)) return null;
  const run = spawnSync('sqlite3', ['-batch', db, 'PRAGMA quick_check;',
    'SELECT count(*) FROM settings; SELECT count(*) FROM syncFolders; SELECT count(*) FROM user;'],
  { encoding: 'utf8' });
  if (run.error) throw run.error;
  const problem = (run.stderr || '').replace(/^(Error: )?(in prepare, |stepping, )?/, '').split('\n')[0].trim();
  if (/locked|busy/i.test(problem)) {
    throw new UserError(`${db} is in use by another program (${problem}); stop it first.`, EXIT.CONFIG);
  }
  if (run.status !== 0) return problem || `sqlite3 ended with exit code ${run.status}`;
  const first = run.stdout.split('\n')[0];
  return first === 'ok' ? null : first;
}

function timeSuffix(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}${pad(date.getMonth() + 1)}${pad(date.getDate())}-` +
    `${pad(date.getHours())}${pad(date.getMinutes())}${pad(date.getSeconds())}`;
}

// A damaged db.sqlite (and what SQLite keeps beside it) is renamed to
// db.sqlite.damaged-<time>; returns the lines that tell so (none when it
// is sound).
function setAsideDamaged(dataDir, lang, now = new Date()) {
  const db = path.join(dataDir, FILE_NAME);
  const damage = damageOf(db);
  if (damage === null) return [];
  const aside = `${db}.damaged-${timeSuffix(now)}`;
  fs.renameSync(db, aside);
  for (const side of SIDE_FILES) {
    if (fs.existsSync(db + side)) fs.renameSync(db + side, aside + side);
  }
  return [text(lang).databaseSetAside(db, damage, aside)];
}

module.exports = { writeMainDatabase, checkFolderIds, setAsideDamaged };
