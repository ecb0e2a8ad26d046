'use strict';
// The host's configuration check: every problem named with its field, all
// at once; a good file comes back with defaults and absolute paths.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { checkConfig, loadConfig, UserError, EXIT } = require('../host/config');
const { tempDir } = require('./helpers');

const GOOD = {
  dataDir: 'state', account: '7000000001', sessionId: 's1', connectorHost: 'drive.example',
  webHost: 'drive.example:443', folders: [{ id: 1, localPath: 'Drive', cloudFolder: { fileId: '5000000001', fileName: 'Drive' } }],
};

function problems(raw) {
  try {
    checkConfig(raw, '/base');
  } catch (err) {
    assert.ok(err instanceof UserError, err.stack);
    assert.strictEqual(err.exitCode, EXIT.CONFIG);
    return err.message;
  }
  return null;
}

test('a good configuration gets defaults and absolute paths', () => {
  const c = checkConfig({ ...GOOD, account: 7000000001, caFile: 'ca.pem' }, '/base');
  assert.strictEqual(c.dataDir, '/base/state');
  assert.strictEqual(c.caFile, '/base/ca.pem');
  assert.strictEqual(c.folders[0].localPath, '/base/Drive');
  assert.strictEqual(c.account, '7000000001');
  assert.strictEqual(c.secure, true);
  assert.strictEqual(c.hiddenFileName, '.tarvo');
  assert.deepStrictEqual(c.settings, { syncTimeInterval: '0' });
});

test('each bad field is named with what it should hold', () => {
  const cases = [
    [{ dataDir: undefined }, '"dataDir" is missing'],
    [{ account: 'abc' }, '"account" is "abc" (string): the account id as decimal text'],
    [{ sessionId: '' }, '"sessionId" is "" (string)'],
    [{ connectorHost: 'https://drive.example' }, '"connectorHost" is "https://drive.example" (string): the connector\'s host name, without port or scheme'],
    [{ webHost: 'https://drive.example' }, '"webHost" is "https://drive.example" (string)'],
    [{ secure: 'yes' }, '"secure" is "yes" (string): true (https) or false (http)'],
    [{ settings: { syncTimeInterval: 0 } }, '"settings" is {"syncTimeInterval":0} (object)'],
    [{ folders: [] }, '"folders" is [] (array): a list of sync folders'],
    [{ folders: [{ ...GOOD.folders[0], id: 0 }] }, '"folders[0].id" is 0 (number): a whole number above 0'],
    [{ folders: [GOOD.folders[0], GOOD.folders[0]] }, '"folders[1].id" is 1 (number): a whole number above 0, unique'],
    [{ folders: [{ id: 2, localPath: 'x', cloudFolder: { fileName: 'x' } }] }, '"folders[0].cloudFolder.fileId" is missing'],
    [{ folders: ['Drive'] }, '"folders[0]" is "Drive" (string): an object'],
  ];
  for (const [change, expected] of cases) {
    const message = problems({ ...GOOD, ...change });
    assert.ok(message && message.includes(expected), `${JSON.stringify(change)}: ${message}`);
  }
});

test('all problems come in one message', () => {
  const message = problems({ folders: [{}] });
  assert.match(message, /has 8 problems:/);
  for (const field of ['dataDir', 'account', 'sessionId', 'connectorHost', 'webHost', 'folders[0].id',
    'folders[0].localPath', 'folders[0].cloudFolder']) assert.ok(message.includes(`"${field}"`), field);
  assert.match(problems([]), /must hold a JSON object/);
});

test('an unreadable or malformed file is a user error, relative paths are the file\'s', () => {
  const dir = tempDir('tarvo-config-');
  const file = path.join(dir, 'host.json');
  assert.throws(() => loadConfig(file), (e) => e instanceof UserError && /no such file/.test(e.message));
  fs.writeFileSync(file, '{"dataDir": ');
  assert.throws(() => loadConfig(file), (e) => e instanceof UserError && /is not valid JSON/.test(e.message));
  fs.writeFileSync(file, JSON.stringify(GOOD));
  assert.strictEqual(loadConfig(file).dataDir, path.join(dir, 'state'));
});
