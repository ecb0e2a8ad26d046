'use strict';
// db.sqlite as the host finds it at start: a damaged one is set aside under
// a time suffix (with SQLite's files beside it), told in one line, and built
// again from the configuration; a sound one is kept as it is.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { prepareDataFolder } = require('../host/host');
const { checkConfig } = require('../host/config');
const { runSql } = require('./host_db');
const { tempDir } = require('./helpers');

function configIn(dir) {
  return checkConfig({
    dataDir: 'data', account: '7000000001', sessionId: 's', connectorHost: 'drive.example', webHost: 'drive.example:443',
    folders: [{ id: 1, localPath: 'Drive', cloudFolder: { fileId: '5000000001', fileName: 'Drive' } }],
  }, dir);
}

const DAMAGES = [
  ['not a database', (db) => fs.writeFileSync(db, 'SQLite format 2? no: just some text that is long enough '.repeat(40)),
    /file is not a database/],
  ['a table missing', (db) => runSql(db, 'CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT);'),
    /no such table: syncFolders/],
  ['cut short', (db, config) => {
    prepareDataFolder(config, 'en');
    runSql(db, `CREATE TABLE filler(x TEXT); ${'INSERT INTO filler VALUES(hex(randomblob(2000)));'.repeat(50)}`);
    fs.truncateSync(db, Math.floor(fs.statSync(db).size / 2));
  }, /malformed|not a database|corrupt/],
];

test('a damaged db.sqlite is set aside, told in one line and built again; a sound one is kept', () => {
  for (const [name, damage, reason] of DAMAGES) {
    const config = configIn(tempDir('tarvo-maindb-'));
    fs.mkdirSync(config.dataDir, { recursive: true });
    const db = path.join(config.dataDir, 'db.sqlite');
    damage(db, config);
    fs.writeFileSync(`${db}-journal`, 'a journal of the damaged file');
    const told = prepareDataFolder(config, 'en');
    assert.strictEqual(told.length, 1, name);
    assert.match(told[0], reason, name);
    const aside = fs.readdirSync(config.dataDir).filter((f) => /^db\.sqlite\.damaged-\d{8}-\d{6}$/.test(f));
    assert.strictEqual(aside.length, 1, `${name}: ${fs.readdirSync(config.dataDir)}`);
    assert.ok(told[0].includes(aside[0]), told[0]);
    // The damaged file's journal never meets the new database.
    assert.strictEqual(fs.existsSync(`${db}-journal`), false, name);
    assert.strictEqual(runSql(db, 'SELECT id, localPath FROM syncFolders;').trim(), `1|${config.folders[0].localPath}`,
      name);
    // Sound now: the next start keeps it and tells nothing.
    assert.deepStrictEqual(prepareDataFolder(config, 'en'), [], name);
  }
});
