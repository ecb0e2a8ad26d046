#!/usr/bin/env node
'use strict';
// Exit 0 when every package of DIR/package-lock.json is installed under
// DIR/node_modules in its locked version, 1 (naming the first one that is
// not) otherwise: npm ci, which always reinstalls, runs only then.
// Usage: scripts/lock-matches.js [DIR]
const fs = require('fs');
const path = require('path');

function firstMismatch(dir) {
  const lock = JSON.parse(fs.readFileSync(path.join(dir, 'package-lock.json'), 'utf8'));
  for (const [where, entry] of Object.entries(lock.packages || {})) {
    if (where === '' || entry.link || entry.optional) continue;
    let installed;
    try {
      installed = JSON.parse(fs.readFileSync(path.join(dir, where, 'package.json'), 'utf8')).version;
    } catch {
      return `${where} is not installed`;
    }
    if (installed !== entry.version) return `${where} is ${installed}, the lock file says ${entry.version}`;
  }
  return null;
}

const dir = path.resolve(process.argv[2] || '.');
const mismatch = firstMismatch(dir);
if (mismatch) {
  console.log(mismatch);
  process.exit(1);
}
