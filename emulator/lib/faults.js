'use strict';
// Faults injected on demand, each for a number of matching requests.

const ACTIONS = {
  route: ['delay', 'noAnswer', 'code', 'close', 'garbage', 'kick', 'append', 'omit'],
  handshake: ['delay', 'noAnswer', 'code', 'close', 'garbage'],
  heartbeat: ['delay', 'noAnswer'],
  http: ['delay', 'noAnswer', 'code', 'status', 'close', 'stall', 'break', 'merge'],
};

class Faults {
  constructor() {
    this._faults = [];
    this._nextId = 1;
  }

  // Returns { fault } or { error }.
  add(desc) {
    const on = desc && desc.on;
    if (!ACTIONS[on]) return { error: `"on" must be one of ${Object.keys(ACTIONS).join(', ')}` };
    if (!ACTIONS[on].includes(desc.action)) return { error: `"action" for ${on} must be one of ${ACTIONS[on].join(', ')}` };
    const count = desc.count === undefined ? 1 : Number(desc.count);
    if (!Number.isInteger(count) || count === 0 || count < -1) return { error: '"count" must be a positive integer or -1' };
    for (const k of ['ms', 'code', 'status', 'bytes']) {
      if (desc[k] !== undefined && !Number.isFinite(Number(desc[k]))) return { error: `"${k}" must be a number` };
    }
    if (desc.action === 'merge' && (typeof desc.merge !== 'object' || desc.merge === null || Array.isArray(desc.merge))) {
      return { error: '"merge" must be an object' };
    }
    const fault = { ...desc, id: this._nextId++, count, fired: 0 };
    this._faults.push(fault);
    return { fault };
  }

  list() {
    return this._faults.map((f) => ({ ...f }));
  }

  remove(id) {
    const before = this._faults.length;
    this._faults = this._faults.filter((f) => f.id !== Number(id));
    return this._faults.length !== before;
  }

  clear() {
    this._faults = [];
  }

  // The first fault that matches, used up by one request; or null.
  // `what` holds route or path, and user when known.
  take(on, what = {}) {
    const i = this._faults.findIndex((f) => f.on === on && matches(f, what));
    if (i < 0) return null;
    const f = this._faults[i];
    f.fired++;
    if (f.count > 0 && --f.count === 0) this._faults.splice(i, 1);
    return f;
  }
}

function matches(f, what) {
  if (f.user !== undefined && String(f.user) !== String(what.user)) return false;
  if (f.on === 'route') return f.route === undefined || f.route === '*' || f.route === what.route;
  if (f.on === 'http') {
    return f.path === undefined || f.path === '*' || what.path === f.path || what.path.startsWith(f.path + '/');
  }
  return true;
}

module.exports = { Faults, ACTIONS };
