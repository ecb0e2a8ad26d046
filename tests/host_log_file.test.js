'use strict';
// The engine's log: every line stamped, bounded, rotated, appended to across
// starts; a busy day is kept whole.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { RotatingLog } = require('../host/log_file');
const { tempDir } = require('./helpers');

const STAMP = '\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ';

test('the log rotates at its limit and keeps a fixed number of files once they are old', () => {
  const file = path.join(tempDir('tarvo-log-'), 'log', 'engine.log');
  // Its clock a minute ahead: every file is older than the second it keeps by age.
  const options = { maxBytes: 1000, keep: 3, keepMs: 1000, now: () => Date.now() + 60000 };
  let log = new RotatingLog(file, options);
  log.write('first start\n');
  log.close();
  log = new RotatingLog(file, options);
  for (let i = 0; i < 100; i++) log.write(`line ${String(i).padStart(3, '0')} ${'x'.repeat(70)}\n`);
  log.close();
  const files = fs.readdirSync(path.dirname(file)).sort();
  assert.deepStrictEqual(files, ['engine.log', 'engine.log.1', 'engine.log.2']);
  for (const f of files) assert.ok(fs.statSync(path.join(path.dirname(file), f)).size <= 1000, f);
  const newest = fs.readFileSync(file, 'utf8');
  assert.match(newest, new RegExp(`${STAMP}line 099 x+\\n$`));
  // Lines written whole stay whole; the older file holds the lines just before.
  assert.match(fs.readFileSync(`${file}.1`, 'utf8'), new RegExp(`^(${STAMP}line \\d{3} x+\\n)+$`));
  const first = Number(new RegExp(`^${STAMP}line (\\d{3})`).exec(newest)[1]);
  assert.match(fs.readFileSync(`${file}.1`, 'utf8'), new RegExp(`line ${String(first - 1).padStart(3, '0')} x+\\n$`));
});

test('every line gets a time stamp, however the output is cut into chunks', () => {
  const file = path.join(tempDir('tarvo-log-'), 'engine.log');
  const log = new RotatingLog(file, { now: () => new Date(2027, 0, 2, 3, 4, 5, 67).getTime() });
  for (const chunk of ['one\ntw', 'o\n', '', 'three', '\n\nfive\nsix', ' and more\n']) log.write(chunk);
  log.close();
  const stamp = '2027-01-02 03:04:05.067 ';
  assert.strictEqual(fs.readFileSync(file, 'utf8'),
    ['one', 'two', 'three', '', 'five', 'six and more'].map((l) => `${stamp}${l}\n`).join(''));
});

test('rotated files of the last day stay past the count, within the total bound', () => {
  const dir = tempDir('tarvo-log-');
  const file = path.join(dir, 'engine.log');
  const log = new RotatingLog(file, { maxBytes: 1000, keep: 2, maxTotalBytes: 20000 });
  const fill = (n) => {
    for (let i = 0; i < n; i++) log.write(`${'y'.repeat(100)}\n`);
  };
  const lines = () => fs.readdirSync(dir).reduce((n, f) => n + fs.readFileSync(path.join(dir, f), 'utf8')
    .split('\n').length - 1, 0);
  fill(90);   // a dozen files of the same minute: all kept
  assert.ok(fs.readdirSync(dir).length > 10);
  assert.strictEqual(lines(), 90);
  // Once they are a day old, only `keep` files stay past the next rotation.
  const dayAgo = new Date(Date.now() - 25 * 60 * 60 * 1000);
  for (const f of fs.readdirSync(dir)) fs.utimesSync(path.join(dir, f), dayAgo, dayAgo);
  fill(20);
  const rotated = fs.readdirSync(dir).filter((f) => f !== 'engine.log');
  assert.ok(rotated.length <= 4, rotated.join());
  // The total bound holds on a busy day.
  fill(400);
  const total = fs.readdirSync(dir).reduce((sum, f) => sum + fs.statSync(path.join(dir, f)).size, 0);
  assert.ok(total <= 20000 + 1000, String(total));
  log.close();
});
