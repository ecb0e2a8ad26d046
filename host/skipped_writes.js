'use strict';
// The files the host keeps writing while it runs (the engine's log,
// status.json) on a full or failing disk: a write that fails is skipped, the
// user is told once, and told again when writing works again. Syncing goes
// on meanwhile; nothing the host writes there is needed for it.

const REASONS = { ENOSPC: 'the disk is full', EDQUOT: 'the disk quota is used up', EROFS: 'the disk is read-only' };

function reasonOf(err) {
  return REASONS[err.code] || err.message;
}

class SkippedWrites {
  // tell(state, file, reason): state is 'skipped' (reason given) or 'back'.
  constructor(file, tell = () => {}) {
    this.file = file;
    this._tell = tell;
    this.failing = false;
  }

  // Runs write(); returns false when it threw (and was skipped).
  attempt(write) {
    try {
      write();
    } catch (err) {
      if (!this.failing) this._tell('skipped', this.file, reasonOf(err));
      this.failing = true;
      return false;
    }
    if (this.failing) this._tell('back', this.file);
    this.failing = false;
    return true;
  }
}

module.exports = { SkippedWrites, reasonOf };
