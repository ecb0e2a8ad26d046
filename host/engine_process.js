'use strict';
// The engine's own process: loads the addon, initializes it, runs the file
// watchers and the heartbeat. Its standard output and error (the engine's
// diagnostic lines, and the watcher's) go to the host's log file; the host
// talks to it over the IPC channel:
//   host -> engine: { type: 'start', config, uiPort }, { type: 'stop' },
//                   { type: 'confirmDeletes', syncId, accept }
//   engine -> host: { type: 'ready' },
//     { type: 'changes', id, held, reported } (the watcher's, see FolderWatcher)
const { FolderWatcher } = require('./watcher');

let sync = null;
const watchers = [];

function start({ config, uiPort }) {
  const { TarvoSync } = require('..');
  sync = new TarvoSync();
  sync.initialize(config.account, config.sessionId, config.dataDir, config.hiddenFileName,
    config.webHost, config.connectorHost, 0, true, uiPort, 0, config.secure, false);
  const calls = {
    create: (p) => sync.createAnItem(p),
    newVersion: (p) => sync.newVersion(p),
    rename: (from, to) => sync.renameAnItem(from, to),
    remove: (p) => sync.removeAnItem(p),
  };
  for (const f of config.folders) {
    watchers.push(new FolderWatcher(f.localPath, calls, {
      markerName: config.hiddenFileName, log: (line) => console.log(line),
      onChanges: (changes) => process.connected && process.send({ type: 'changes', id: f.id, ...changes }),
    }).start());
  }
  // The heartbeat; 0 says "don't judge the session by my view of the network".
  setInterval(() => sync.touch(0), 60 * 1000);
  sync.touch(0);
  sync.startSync();
  process.send({ type: 'ready' });
}

function stop() {
  for (const w of watchers) w.stop();
  process.exit(0);
}

// SIGUSR2: one line of where the process's memory is (V8's heap, Node's
// buffers), for a look from outside at a running engine.
process.on('SIGUSR2', () => {
  const m = process.memoryUsage();
  const mib = (n) => (n / 1048576).toFixed(1);
  const spaces = require('v8').getHeapSpaceStatistics()
    .map((s) => `${s.space_name.replace(/_space$/, '')} ${mib(s.physical_space_size)}`).join(', ');
  console.log(`memory: rss ${mib(m.rss)} MiB, heap ${mib(m.heapUsed)} used of ${mib(m.heapTotal)} ` +
    `(${spaces}), external ${mib(m.external)}, array buffers ${mib(m.arrayBuffers)}`);
});

// Ctrl-C reaches the whole process group; the host decides when to stop.
process.on('SIGINT', () => {});
process.on('SIGTERM', stop);
process.on('disconnect', stop);
process.on('message', (m) => {
  if (m.type === 'start') start(m);
  else if (m.type === 'stop') stop();
  else if (m.type === 'confirmDeletes' && sync) sync.confirmDeletes(m.syncId, m.accept);
});
