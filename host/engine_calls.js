'use strict';
// The watcher's reports on their way to the engine's process: the watchers
// run in the host, so that the engine's process does not hold their table
// of every item. Reports and the watcher's lines go in the order made, many
// to one IPC message (a turn of the event loop's worth, a bounded number to
// a message); the engine prints each line and makes each call in that order,
// then tells how many calls it made ({ type: 'taken', id, count }), so that
// the host counts a report as waiting until the engine has it.
const BATCH = 1000;

class EngineCalls {
  // id: the sync folder's; send(message): the IPC send of the engine's
  // process now running.
  constructor(id, send) {
    this._id = id;
    this._send = send;
    this.sending = 0;      // calls sent or queued, not yet taken
    this._queue = [];
    this._flush = null;   // the setImmediate that sends the queue
    this.calls = {
      create: (p) => this._push(['create', p]),
      newVersion: (p) => this._push(['newVersion', p]),
      rename: (from, to) => this._push(['rename', from, to]),
      remove: (p) => this._push(['remove', p]),
    };
    this.log = (line) => this._push(['log', line]);
  }

  _push(entry) {
    if (entry[0] !== 'log') this.sending++;
    this._queue.push(entry);
    if (this._queue.length >= BATCH) this.flush();
    else if (!this._flush) this._flush = setImmediate(() => this.flush());
  }

  flush() {
    clearImmediate(this._flush);
    this._flush = null;
    if (!this._queue.length) return;
    const calls = this._queue;
    this._queue = [];
    this._send({ type: 'calls', id: this._id, calls });
  }

  // The engine's 'taken' message; returns the count taken.
  taken(count) {
    this.sending = Math.max(0, this.sending - count);
    return count;
  }

  // What is not sent yet is dropped with the engine it was meant for; the
  // next engine's start-up scan finds it.
  close() {
    clearImmediate(this._flush);
    this._flush = null;
    this._queue = [];
    this.sending = 0;
  }
}

// How the engine's process carries out one message's entries; returns the
// number of calls made.
function runCalls(sync, calls, print) {
  let made = 0;
  for (const [kind, a, b] of calls) {
    if (kind !== 'log') made++;
    if (kind === 'log') {
      print(a);
    } else if (kind === 'rename') {
      sync.renameAnItem(a, b);
    } else if (kind === 'create') {
      sync.createAnItem(a);
    } else if (kind === 'newVersion') {
      sync.newVersion(a);
    } else if (kind === 'remove') {
      sync.removeAnItem(a);
    }
  }
  return made;
}

module.exports = { EngineCalls, runCalls };
