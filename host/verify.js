'use strict';
// `tarvo-sync verify`: the local tree against the cloud's, path by path and
// by MD5, as the engine should have left them. Hidden items, marker files
// and temporary downloads are the engine's or the user's own and never go to
// the cloud, so they are not compared.
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const FOLDER = 2;
const TEMP_SUFFIX = '.tarvotemp';

function md5Of(file) {
  const hash = crypto.createHash('md5');
  const fd = fs.openSync(file, 'r');
  const buffer = Buffer.alloc(1024 * 1024);
  try {
    for (let n; (n = fs.readSync(fd, buffer, 0, buffer.length, null)) > 0;) hash.update(buffer.subarray(0, n));
  } finally {
    fs.closeSync(fd);
  }
  return hash.digest('hex');
}

// path ("a/b.txt") -> { folder, md5 } of everything synced below root.
function localTree(root) {
  const out = new Map();
  const visit = (dir, rel) => {
    for (const d of fs.readdirSync(dir, { withFileTypes: true })) {
      if (d.name.startsWith('.') || d.name.endsWith(TEMP_SUFFIX) || d.isSymbolicLink()) continue;
      const p = rel ? `${rel}/${d.name}` : d.name;
      if (d.isDirectory()) {
        out.set(p, { folder: true });
        visit(path.join(dir, d.name), p);
      } else if (d.isFile()) {
        out.set(p, { folder: false, md5: md5Of(path.join(dir, d.name)) });
      }
    }
  };
  visit(root, '');
  return out;
}

// The differences between the tree below localRoot and the cloud's entries
// ([{ path, type, md5 }]), one line each, in path order; and the counts.
function compareTrees(localRoot, cloudEntries) {
  const here = localTree(localRoot);
  const cloud = new Map(cloudEntries.map((e) => [e.path, { folder: e.type === FOLDER, md5: e.md5 }]));
  const differences = [];
  for (const p of [...new Set([...here.keys(), ...cloud.keys()])].sort()) {
    const a = here.get(p);
    const b = cloud.get(p);
    if (!b) differences.push(`only here:          ${p}${a.folder ? '/' : ''}`);
    else if (!a) differences.push(`only in the cloud:  ${p}${b.folder ? '/' : ''}`);
    else if (a.folder !== b.folder) {
      differences.push(`${a.folder ? 'a folder here, a file in the cloud' : 'a file here, a folder in the cloud'}: ${p}`);
    } else if (!a.folder && a.md5 !== b.md5) {
      differences.push(`other content:      ${p} (md5 here ${a.md5}, in the cloud ${b.md5})`);
    }
  }
  const files = [...here.values()].filter((e) => !e.folder).length;
  return { differences, files, folders: here.size - files };
}

module.exports = { compareTrees };
