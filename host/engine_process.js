'use strict';
// The engine's own process: loads the addon, initializes it, runs the file
// watchers and the heartbeat. Its standard output and error (the engine's
// diagnostic lines, and the watcher's) go to the host's log file; the host
// talks to it over the IPC channel:
//   host -> engine: { type: 'start', config, uiPort }, { type: 'stop' },
//                   { type: 'confirmDeletes', syncId, accept }
//   engine -> host: { type: 'ready' },
//     { type: 'changes', id, held, reported } (the watcher's, see FolderWatcher)
const { startEngine } = require('./engine_start');

let sync = null;
let watchers = [];

function start(m) {
  const { TarvoSync } = require('..');
  sync = new TarvoSync();
  watchers = startEngine(sync, m, {
    log: (line) => console.log(line),
    send: (message) => process.connected && process.send(message),
  });
  // The heartbeat, as at the start.
  setInterval(() => sync.touch(0), 60 * 1000);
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
