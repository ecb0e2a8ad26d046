'use strict';
// The engine's start inside its process: its start-up scan begins in
// initialize(); a file made in a deep folder right after the scan read that
// folder must still reach the engine, through the watcher.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { startEngine } = require('../host/engine_start');
const { tempDir } = require('./helpers');

// A stand-in for the addon: initialize() is where the scan reads the tree;
// `afterScan` is what the user does at that moment.
function fakeSync(root, afterScan) {
  const reported = [];
  const sync = {
    scanned: null,
    reported,
    initialize: () => {
      const seen = [];
      const visit = (dir) => {
        for (const d of fs.readdirSync(dir, { withFileTypes: true })) {
          seen.push(path.join(dir, d.name));
          if (d.isDirectory()) visit(path.join(dir, d.name));
        }
      };
      visit(root);
      sync.scanned = seen;
      afterScan();
    },
    touch: () => {},
    startSync: () => {},
    createAnItem: (p) => reported.push(['create', p]),
    newVersion: (p) => reported.push(['newVersion', p]),
    renameAnItem: (a, b) => reported.push(['rename', a, b]),
    removeAnItem: (p) => reported.push(['remove', p]),
  };
  return sync;
}

test('a file made while the start-up scan runs is scanned or reported', async () => {
  const root = path.join(tempDir('tarvo-engine-start-'), 'Drive');
  const deep = path.join(root, 'draft list', 'report');
  fs.mkdirSync(path.join(deep, '.git'), { recursive: true });
  fs.writeFileSync(path.join(deep, '.git', 'config'), 'x');
  const made = path.join(deep, 'σημειώσεις.bin');
  const sync = fakeSync(root, () => fs.writeFileSync(made, 'new'));
  const config = { folders: [{ id: 3, localPath: root }], hiddenFileName: '.tarvo' };
  const watchers = startEngine(sync, { config, uiPort: 0 }, { log: () => {}, send: () => {} });
  try {
    // A file made later settles later: once it is reported, the one made at
    // the scan would have been too.
    await watchers[0].ready;
    const later = path.join(root, 'later.txt');
    fs.writeFileSync(later, 'later');
    while (!sync.reported.some(([, p]) => p === later)) await new Promise((r) => setTimeout(r, 50));
    const seen = sync.scanned.includes(made) || sync.reported.some(([kind, p]) => kind === 'create' && p === made);
    assert.ok(seen, `neither scanned nor reported: ${made}; reports ${JSON.stringify(sync.reported)}`);
  } finally {
    for (const w of watchers) w.stop();
  }
});
