'use strict';
// scripts/lock-matches.js tells the build whether npm ci is needed: only
// when a package of the lock file is missing or of another version.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { tempDir } = require('./helpers');

const SCRIPT = path.join(__dirname, '..', 'scripts', 'lock-matches.js');

function project(installed) {
  const dir = tempDir('tarvo-lock-');
  fs.writeFileSync(path.join(dir, 'package-lock.json'), JSON.stringify({
    lockfileVersion: 3,
    packages: {
      '': { name: 'p', devDependencies: { a: '1.0.0' } },
      'node_modules/a': { version: '1.0.0' },
      'node_modules/a/node_modules/b': { version: '2.1.0' },
      'node_modules/c': { version: '3.0.0', optional: true },
    },
  }));
  for (const [where, version] of Object.entries(installed)) {
    fs.mkdirSync(path.join(dir, where), { recursive: true });
    fs.writeFileSync(path.join(dir, where, 'package.json'), JSON.stringify({ version }));
  }
  return dir;
}

test('npm ci is needed only when a locked package is missing or of another version', () => {
  const cases = [
    ['as locked (an optional one absent)', { 'node_modules/a': '1.0.0', 'node_modules/a/node_modules/b': '2.1.0' }, 0, ''],
    ['a nested one missing', { 'node_modules/a': '1.0.0' }, 1, 'node_modules/a/node_modules/b is not installed\n'],
    ['another version', { 'node_modules/a': '1.0.1', 'node_modules/a/node_modules/b': '2.1.0' }, 1,
      'node_modules/a is 1.0.1, the lock file says 1.0.0\n'],
  ];
  for (const [what, installed, code, out] of cases) {
    const r = spawnSync(process.execPath, [SCRIPT, project(installed)], { encoding: 'utf8' });
    assert.strictEqual(r.status, code, `${what}: ${r.stderr}`);
    assert.strictEqual(r.stdout, out, what);
  }
});
