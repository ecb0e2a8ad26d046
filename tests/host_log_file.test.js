'use strict';
// The engine's log: bounded, rotated into a fixed number of files, appended
// to across starts.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { RotatingLog } = require('../host/log_file');
const { tempDir } = require('./helpers');

test('the log rotates at its limit and keeps a fixed number of files', () => {
  const file = path.join(tempDir('tarvo-log-'), 'log', 'engine.log');
  let log = new RotatingLog(file, { maxBytes: 1000, keep: 3 });
  log.write('first start\n');
  log.close();
  log = new RotatingLog(file, { maxBytes: 1000, keep: 3 });
  for (let i = 0; i < 100; i++) log.write(`line ${String(i).padStart(3, '0')} ${'x'.repeat(90)}\n`);
  log.close();
  const files = fs.readdirSync(path.dirname(file)).sort();
  assert.deepStrictEqual(files, ['engine.log', 'engine.log.1', 'engine.log.2']);
  for (const f of files) assert.ok(fs.statSync(path.join(path.dirname(file), f)).size <= 1000, f);
  const newest = fs.readFileSync(file, 'utf8');
  assert.match(newest, /line 099 x+\n$/);
  // Lines written whole stay whole; the older file holds the lines just before.
  assert.match(fs.readFileSync(`${file}.1`, 'utf8'), /^line \d{3} x+\n(line \d{3} x+\n)*$/);
  const first = Number(/^line (\d{3})/.exec(newest)[1]);
  assert.match(fs.readFileSync(`${file}.1`, 'utf8'), new RegExp(`line ${String(first - 1).padStart(3, '0')} x+\\n$`));
});
