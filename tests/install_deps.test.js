'use strict';
// scripts/install-deps.sh refuses a Node.js it cannot build the addon with
// and says what to install, with exit code 1. Stand-ins for node and
// apt-cache come first on PATH; apt-get is never reached.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { root, tempDir } = require('./helpers');

const SCRIPT = path.join(root, 'scripts', 'install-deps.sh');

// A folder of stand-in commands: node answering as `version` with headers
// at `headers`, and apt-cache offering nodejs at `candidate`.
function standIns({ version, headers, candidate }) {
  const dir = tempDir('tarvo-deps-');
  const write = (name, text) => fs.writeFileSync(path.join(dir, name), `#!/bin/sh\n${text}\n`, { mode: 0o755 });
  if (version) {
    write('node', `[ "$1" = --version ] && { echo v${version}; exit 0; }
case "$2" in
  *versions*) echo ${version.split('.')[0]} ;;
  *include*) echo ${headers} ;;
esac`);
  }
  write('apt-cache', `echo "nodejs:"; echo "  Candidate: ${candidate}"`);
  // The tools the script uses besides, and nothing else: no real node.
  for (const tool of ['dpkg-query', 'grep', 'sed', 'id']) {
    const found = ['/usr/bin', '/bin'].map((d) => path.join(d, tool)).find((f) => fs.existsSync(f));
    fs.symlinkSync(found, path.join(dir, tool));
  }
  return dir;
}

test('a Node.js the addon cannot be built with is refused with what to install', () => {
  const realHeaders = path.join(path.dirname(process.execPath), '..', 'include', 'node', 'node.h');
  const cases = [
    { name: 'no node', stand: { candidate: '18.19.0+dfsg-6' }, says: 'there is no node command' },
    { name: 'too old', stand: { version: '18.19.0', headers: realHeaders, candidate: '18.19.0+dfsg-6' },
      says: 'node v18.19.0 is older than 20' },
    { name: 'no headers', stand: { version: '20.1.0', headers: '/nonexistent/node.h', candidate: '(none)' },
      says: 'node v20.1.0 has no headers beside it' },
  ];
  for (const c of cases) {
    const dir = standIns(c.stand);
    const r = spawnSync('/bin/bash', [SCRIPT], { encoding: 'utf8', env: { PATH: dir } });
    assert.strictEqual(r.status, 1, `${c.name}: ${r.stderr}`);
    assert.ok(r.stderr.includes(`Node.js 20 or later with its headers and npm is needed: ${c.says}`), `${c.name}: ${r.stderr}`);
    assert.ok(r.stderr.includes('NodeSource'), r.stderr);
  }
});
