'use strict';
// The one difference between the trees that is by design: a folder the cloud
// removed stays here because it holds hidden items of the user's (never
// synchronised), the host's status says it is not synced and the host was
// told which folder. Every other difference is a fault.
const fs = require('fs');
const path = require('path');

// The local-only folders when they are the whole difference and each holds
// hidden names alone; null otherwise.
function hiddenOnlyFolders(localRoot, local, cloud) {
  if (local.files.size !== cloud.files.size) return null;
  for (const [p, d] of local.files) if (cloud.files.get(p) !== d) return null;
  for (const f of cloud.folders) if (!local.folders.has(f)) return null;
  const extra = [...local.folders].filter((f) => !cloud.folders.has(f));
  if (extra.length === 0) return null;
  for (const f of extra) {
    let names;
    try {
      names = fs.readdirSync(path.join(localRoot, ...f.split('/')));
    } catch {
      return null;
    }
    if (names.length === 0 || names.some((n) => !n.startsWith('.'))) return null;
  }
  return extra;
}

// Whether the trees differ only by such folders, with the status not synced
// and an alert naming each folder in the host's log (of any of its runs: an
// engine tells once).
function keptForHiddenItems(world, local, cloud, status) {
  if (!cloud || !status || status.failed === 0 || status.state === 'synced') return false;
  const folders = hiddenOnlyFolders(world.localRoot, local, cloud);
  if (!folders) return false;
  let log;
  try {
    log = fs.readFileSync(world.host.logFile, 'utf8');
  } catch {
    return false;
  }
  const alerts = log.split('\n').filter((l) => / Alert( \(.*?\))?: /.test(l));
  return folders.every((f) => {
    const abs = path.join(world.localRoot, ...f.split('/'));
    return alerts.some((l) => l.includes(`${abs} `));
  });
}

module.exports = { keptForHiddenItems, hiddenOnlyFolders };
