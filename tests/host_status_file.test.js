'use strict';
// status.json under a burst of notifications: written a few times, not once
// each, and always with the last state in the end.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { StatusFile } = require('../host/status_file');
const { until } = require('./sync_fixture');
const { tempDir } = require('./helpers');

test('a burst of statuses writes status.json a few times, the last state last', async () => {
  const dataDir = tempDir('tarvo-status-');
  const file = path.join(dataDir, 'status.json');
  const status = new StatusFile(dataDir, [{ id: 1, name: 'Drive', localPath: '/x/Drive' }]);
  const rename = fs.renameSync;
  let writes = 0;
  fs.renameSync = (from, to) => {
    if (to === file) writes++;
    return rename(from, to);
  };
  try {
    for (let i = 1; i <= 2000; i++) {
      status.status({ task: '1', text: `Synchronizing.....Files to upload:${i}  `, syncing: 'true', failed: '0' }, `line ${i}`);
    }
    const last = () => JSON.parse(fs.readFileSync(file, 'utf8')).folders['1'].line;
    await until(() => last() === 'line 2000', () => `the last state in status.json, not ${last()}`);
    assert.ok(writes <= 3, `${writes} writes for 2000 statuses`);
    status.stopped();
    assert.strictEqual(JSON.parse(fs.readFileSync(file, 'utf8')).running, false, 'the stop is written at once');
  } finally {
    fs.renameSync = rename;
  }
});
