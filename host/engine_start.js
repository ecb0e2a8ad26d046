'use strict';
// The start of the engine inside its process, in the order that leaves no
// item unseen: the watchers first, then the addon. initialize() starts each
// stored folder's thread, whose first act is the start-up scan; with the
// watchers' walk still going, a folder the scan had read and the walk had
// not watched yet would let a file made there meanwhile go unseen by both.
// With the walk over first, a file is either on disk before the scan begins
// or made under a watch.
const { FolderWatcher } = require('./watcher');

// sync: a TarvoSync not initialized yet; send(message) goes to the host.
// Returns the folders' watchers (owned by the caller, who stops them).
function startEngine(sync, { config, uiPort }, { log, send }) {
  const calls = {
    create: (p) => sync.createAnItem(p),
    newVersion: (p) => sync.newVersion(p),
    rename: (from, to) => sync.renameAnItem(from, to),
    remove: (p) => sync.removeAnItem(p),
  };
  const watchers = config.folders.map((f) => new FolderWatcher(f.localPath, calls, {
    markerName: config.hiddenFileName, log,
    onChanges: (changes) => send({ type: 'changes', id: f.id, ...changes }),
  }).start());
  sync.initialize(config.account, config.sessionId, config.dataDir, config.hiddenFileName,
    config.webHost, config.connectorHost, 0, true, uiPort, 0, config.secure, false);
  // The heartbeat; 0 says "don't judge the session by my view of the network".
  sync.touch(0);
  sync.startSync();
  return watchers;
}

module.exports = { startEngine };
