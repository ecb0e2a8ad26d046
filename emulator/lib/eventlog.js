'use strict';
// What the emulator received: routes with their bodies, HTTP requests with
// their parameters and parts, connection events. Secrets appear here and only
// here; it is read through the control interface, never printed.

const DEFAULT_CAPACITY = 50000;

class EventLog {
  constructor(capacity = DEFAULT_CAPACITY) {
    this._capacity = capacity;
    this._entries = [];
    this._next = 1;
  }

  add(kind, fields) {
    const entry = { n: this._next++, time: Date.now(), kind, ...fields };
    this._entries.push(entry);
    // Trimmed a quarter of the capacity at a time: shifting the whole log
    // at every request would cost each request its length.
    if (this._entries.length > this._capacity * 1.25) this._entries = this._entries.slice(-this._capacity);
    return entry;
  }

  // Entries after number `since`, optionally of one kind.
  entries({ since = 0, kind } = {}) {
    return this._entries.filter((e) => e.n > since && (!kind || e.kind === kind));
  }

  clear() {
    this._entries = [];
  }
}

module.exports = { EventLog };
