'use strict';
// status.json in the data folder: what the running host last reported for
// each sync folder, and its last alerts and errors. `tarvo-sync status` reads
// it; the file is replaced whole (written beside, then renamed). A burst of
// notifications writes it at most a few times a second, the last state
// always last; a write the disk refuses is skipped (see SkippedWrites).
const fs = require('fs');
const path = require('path');
const { parseStatusText } = require('./status_view');
const { SkippedWrites } = require('./skipped_writes');

const FILE_NAME = 'status.json';
const KEEP_MESSAGES = 20;
const MIN_INTERVAL_MS = 250;

class StatusFile {
  // tell: as SkippedWrites's, for writes the disk refuses.
  constructor(dataDir, folders, tell) {
    this.file = path.join(dataDir, FILE_NAME);
    this._writes = new SkippedWrites(this.file, tell);
    this._lastWrite = 0;
    this._timer = null;      // a write due once MIN_INTERVAL_MS since the last has passed
    this.state = {
      pid: process.pid, started: new Date().toISOString(), updated: null, running: true,
      folders: Object.fromEntries(folders.map((f) => [String(f.id), { name: f.name, localPath: f.localPath }])),
      messages: [],
    };
    this._write();
  }

  // The state changed: written now, or soon with whatever it holds then.
  _write() {
    if (this._timer) return;
    const wait = this._lastWrite + MIN_INTERVAL_MS - Date.now();
    if (wait <= 0) {
      this.flush();
      return;
    }
    this._timer = setTimeout(() => this.flush(), wait);
    this._timer.unref();
  }

  // Writes the state now.
  flush() {
    clearTimeout(this._timer);
    this._timer = null;
    this._lastWrite = Date.now();
    this.state.updated = new Date().toISOString();
    const tmp = `${this.file}.tmp`;
    this._writes.attempt(() => {
      try {
        fs.writeFileSync(tmp, JSON.stringify(this.state, null, 2));
      } catch (err) {
        fs.rmSync(tmp, { force: true });   // a part written would only hold the room
        throw err;
      }
      fs.renameSync(tmp, this.file);
    });
  }

  // Writes the state again when the last write was skipped (the disk had
  // no room then).
  retrySkipped() {
    if (this._writes.failing) this.flush();
  }

  _folder(id) {
    return this.state.folders[id] || (this.state.folders[id] = { name: `folder ${id}` });
  }

  status(q, line) {
    const folder = Object.assign(this._folder(String(q.task)), { text: q.text, syncing: q.syncing === 'true',
      failed: Number(q.failed) || 0, line });
    delete folder.engineDown;
    // Texts without counts (a scan, a poll of the cloud) leave the held count.
    const parsed = parseStatusText(q.text || '');
    if (!['scanning', 'fetching', 'other'].includes(parsed.state)) {
      folder.heldItems = parsed.held || 0;
      if (!folder.heldItems) delete folder.heldQuestion;
    }
    this._write();
  }

  // The engine's question about a held deletion of the folder.
  heldQuestion(taskId, question) {
    const folder = this.state.folders[String(taskId)];
    if (!folder) return;
    folder.heldQuestion = question;
    this._write();
  }

  // The folder's line changed without a status of the engine.
  line(id, line) {
    this._folder(String(id)).line = line;
    this._write();
  }

  // The engine's process is down (`state` as the terminal's): the folder's
  // last text of it no longer holds.
  engineDown(id, state, line) {
    Object.assign(this._folder(String(id)), { text: null, syncing: false, engineDown: state, line });
    this._write();
  }

  message(kind, lines) {
    this.state.messages = [...this.state.messages, { kind, at: new Date().toISOString(), lines }].slice(-KEEP_MESSAGES);
    this._write();
  }

  stopped() {
    this.state.running = false;
    this.flush();
  }
}

function processAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

// The report of `tarvo-sync status`, or null when no host ever ran there.
function readStatusReport(dataDir) {
  let state;
  try {
    state = JSON.parse(fs.readFileSync(path.join(dataDir, FILE_NAME), 'utf8'));
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw err;
  }
  const running = state.running && processAlive(state.pid);
  const lines = [running ? `The host runs (pid ${state.pid}, since ${state.started}); last report ${state.updated}.`
    : `The host is not running; its last report (${state.updated}):`];
  for (const [id, f] of Object.entries(state.folders)) {
    lines.push(`  ${f.line || `${f.name || id}: ${f.text || 'no status yet'}`}  (${f.localPath || `sync id ${id}`})`);
    if (f.heldItems) lines.push(`    ${f.heldItems} deletions wait for an answer: see "tarvo-sync deletes".`);
  }
  if (state.messages.length) {
    lines.push('Recent alerts and errors:');
    for (const m of state.messages.slice(-5)) lines.push(`  ${m.at} ${m.lines.join(' ')}`);
  }
  return { running, lines, state };
}

module.exports = { StatusFile, readStatusReport };
