'use strict';
// What the terminal shows of one sync folder. The engine sends a status text
// (in the language of SystemSetting.ini), a syncing flag and a failure count;
// the text is read back into numbers here so that the host can show files and
// bytes done of the batch, the transfer rate and a progress bar.
const { text } = require('./texts');

const MIB = 1024 * 1024;

// The pieces of the engine's status text, English or Chinese form.
const PATTERNS = {
  scanning: /^(?:Scanning the local folder|正在扫描本地目录)/,
  syncing: /^(?:Synchronizing|正在同步)/,
  waiting: /^(?:Waiting for sync|等待同步)/,
  synced: /^(?:Synchronized|已同步)$/,
  fetching: /^(?:Fetching updates from the cloud|正在与服务器同步文件信息)/,
  offline: /^(?:Offline: |离线：)/,
  scanFolders: /(\d+)(?: folders|个文件夹)/,
  scanFiles: /(\d+)(?: files|个文件(?!夹))/,
  newFolders: /(?:New folders:|待新建目录:)(\d+)/,
  downloads: /(?:Files to download:|待下载文件:)(\d+)(?: {2}|个 {4})([\d.]+)M \/ ([\d.]+)M/,
  uploads: /(?:Files to upload:|待上传文件:)(\d+)(?: {2}|个 {4})([\d.]+)M \/ ([\d.]+)M/,
  renames: /(?:To rename:|待重命名:)(\d+)/,
  deletes: /(?:To delete:|待删除:)(\d+)/,
  held: /(?:Deletions to confirm:|待确认删除:)(\d+)/,
};

function count(re, s) {
  const m = re.exec(s);
  return m ? Number(m[1]) : 0;
}

function batch(re, s) {
  const m = re.exec(s);
  if (!m) return { files: 0, done: 0, total: 0 };
  return { files: Number(m[1]), done: Math.round(Number(m[2]) * MIB), total: Math.round(Number(m[3]) * MIB) };
}

// One status text as numbers. `state` is scanning, syncing, waiting, synced,
// fetching, offline (with the engine's words for the cause in `cause`), or
// other for a text this host does not know (shown as it came).
function parseStatusText(s) {
  let state = 'other';
  for (const name of ['scanning', 'syncing', 'waiting', 'synced', 'fetching', 'offline']) {
    if (PATTERNS[name].test(s)) state = name;
  }
  if (state === 'scanning') {
    return { state, scanFolders: count(PATTERNS.scanFolders, s), scanFiles: count(PATTERNS.scanFiles, s) };
  }
  const down = batch(PATTERNS.downloads, s);
  const up = batch(PATTERNS.uploads, s);
  // Items whose deletion waits for the user's answer: not work that runs.
  const held = count(PATTERNS.held, s);
  return {
    state,
    ...(state === 'offline' ? { cause: s.split('  ')[0] } : {}),
    pending: down.files + up.files + count(PATTERNS.newFolders, s) + count(PATTERNS.renames, s) +
      count(PATTERNS.deletes, s),
    bytesDone: down.done + up.done,
    bytesTotal: down.total + up.total,
    ...(held ? { held } : {}),
  };
}

const RATE_WINDOW_MS = 10000;

// The running view of one folder: a batch lasts from the first pending item
// after an idle state until the folder is idle again.
class FolderView {
  constructor(name) {
    this.name = name;
    this.state = 'starting';
    this.held = 0;      // changes the watcher holds until they settle
    this.untaken = 0;   // changes reported since the engine's last status
    this.rawText = '';
    this.failed = 0;
    this.scan = { folders: 0, files: 0 };
    this.heldDeletes = 0;  // items whose deletion waits for the user's answer
    this._resetBatch(0);
  }

  _resetBatch(now) {
    this.batchStart = now;
    this.peakPending = 0;
    this.pending = 0;
    this.bytesDone = 0;
    this.bytesTotal = 0;
    this._moved = 0;        // bytes moved in this batch, never decreasing
    this._samples = [];     // [time, _moved] for the rate
    this._shown = 0;        // bytes done as last shown, between two statuses
    this._counts = 0;       // statuses with counts in this batch
  }

  // Takes one setSyncStatus notification; `now` in milliseconds.
  update({ text: statusText, syncing, failed }, now) {
    const parsed = parseStatusText(statusText);
    this.untaken = 0;
    this.rawText = statusText;
    this.failed = Number(failed) || 0;
    this.syncing = syncing === true || syncing === 'true';
    if (parsed.state === 'scanning') {
      this.state = 'scanning';
      this.scan = { folders: parsed.scanFolders, files: parsed.scanFiles };
      return;
    }
    this.state = parsed.state;
    this.cause = parsed.cause;
    if (parsed.state !== 'fetching' && parsed.state !== 'other') this.heldDeletes = parsed.held || 0;
    if (parsed.state === 'synced') this._resetBatch(now);
    // A note between two counts (a poll of the cloud, a text of its own)
    // leaves the batch as it was.
    if (parsed.state === 'synced' || parsed.state === 'fetching' || parsed.state === 'other') return;
    if (this.pending === 0 && parsed.pending > 0) this._resetBatch(now);
    this.pending = parsed.pending;
    this.peakPending = Math.max(this.peakPending, parsed.pending);
    // The first counts of a batch may hold what a resumed transfer sent
    // before it stopped (told at once when it starts): done already, not
    // moved now, so not in the rate.
    this._counts++;
    const step = this._counts <= 2 ? 0 : parsed.bytesDone - this.bytesDone;
    if (step > 0) this._moved += step;
    this.bytesDone = parsed.bytesDone;
    this.bytesTotal = parsed.bytesTotal;
    if (this._counts === 2) this._samples = [];
    this._samples.push([now, this._moved]);
    while (this._samples.length > 2 && now - this._samples[0][0] > RATE_WINDOW_MS) this._samples.shift();
  }

  // The engine's process is not running (a full disk): no counts of it hold
  // until it runs and tells again, nor the changes its watcher held or
  // reported (the next engine's start-up scan finds them).
  engineDown(state) {
    this.state = state;
    this.held = 0;
    this.untaken = 0;
    this._resetBatch(0);
  }

  // What the watcher holds and what it reported since the engine's last
  // status: changes the engine's own status does not count yet.
  localChanges({ held, reported }) {
    this.held = held;
    this.untaken += reported;
  }

  // Changes the engine does not know of yet.
  waitingChanges() {
    return this.held + this.untaken;
  }

  // Bytes per second over the last few updates; 0 when unknown.
  rate() {
    if (this._samples.length < 2) return 0;
    const [t0, b0] = this._samples[0];
    const [t1, b1] = this._samples[this._samples.length - 1];
    return t1 > t0 ? ((b1 - b0) * 1000) / (t1 - t0) : 0;
  }

  // Bytes done at `now`: the engine tells every few seconds, so in between
  // the count goes on at the recent rate, never past the total nor back.
  bytesDoneAt(now) {
    if (this._samples.length === 0) return this.bytesDone;
    const [at] = this._samples[this._samples.length - 1];
    const guess = this.bytesDone + (this.rate() * Math.max(0, now - at)) / 1000;
    this._shown = Math.min(this.bytesTotal, Math.max(this._shown, this.bytesDone, guess));
    if (this._shown < this.bytesDone) this._shown = this.bytesDone;
    return this._shown;
  }
}

function mib(bytes) {
  return (bytes / MIB).toFixed(1);
}

function bar(fraction, width) {
  const filled = Math.max(0, Math.min(width, Math.round(fraction * width)));
  return `[${'#'.repeat(filled)}${'-'.repeat(width - filled)}]`;
}

// Long work gets a progress bar: a batch that has run for a while or is big.
const LONG_WORK_MS = 3000;
// The engine tells at most every 3 s, and the rate is known only from its
// third count: the time that has run is what moves in between.
const ELAPSED_AFTER_MS = 1000;
const BIG_BATCH_BYTES = 16 * MIB;

// The parts of a status line, in order; both forms of output join them.
function statusParts(view, lang, now) {
  const t = text(lang);
  const parts = [];
  if (view.state === 'scanning') {
    parts.push(t.state.scanning);
    // The engine gives counts only once it has found something.
    if (view.scan.folders + view.scan.files > 0) parts.push(t.scanned(view.scan.folders, view.scan.files));
  } else if (view.state === 'other') {
    parts.push(view.rawText);
  } else if (view.state === 'synced' && view.waitingChanges() > 0) {
    // Never "synced" while changes wait in the watcher or for the engine.
    parts.push(t.state.waiting, t.changes(view.waitingChanges()));
  } else if (view.state === 'synced' && view.failed > 0) {
    // Idle, but items stay out of step (the alerts say why): not synced.
    parts.push(t.notSynced(view.failed));
  } else {
    if (view.state === 'offline') parts.push(view.cause);
    else parts.push(t.state[view.state] || view.state);
    if (view.peakPending > 0) parts.push(t.items(view.peakPending - view.pending, view.peakPending));
    const done = view.state === 'syncing' ? view.bytesDoneAt(now) : view.bytesDone;
    if (view.bytesTotal > 0) parts.push(`${mib(Math.min(done, view.bytesTotal))}/${mib(view.bytesTotal)} MiB`);
    const rate = view.rate();
    if (view.state === 'syncing' && rate > 0) parts.push(`${mib(rate)} MiB/s`);
  }
  if (view.state !== 'scanning' && view.heldDeletes > 0) parts.push(t.held(view.heldDeletes));
  // Long work shows its time, which moves even while the counts wait.
  if (view.state === 'syncing' && now - view.batchStart >= ELAPSED_AFTER_MS) parts.push(t.elapsed(now - view.batchStart));
  if (view.failed > 0 && view.state !== 'synced') parts.push(t.failed(view.failed));
  const long = now - view.batchStart >= LONG_WORK_MS || view.bytesTotal >= BIG_BATCH_BYTES;
  let progress = null;
  if (view.state === 'syncing' && long) {
    if (view.bytesTotal > 0) progress = Math.min(1, view.bytesDoneAt(now) / view.bytesTotal);
    else if (view.peakPending > 0) progress = (view.peakPending - view.pending) / view.peakPending;
  }
  return { parts, progress };
}

// The live line of a TTY, cut to the terminal's width.
function formatLiveLine(view, { lang = 'en', now = Date.now(), width = 80 } = {}) {
  const { parts, progress } = statusParts(view, lang, now);
  let line = `${view.name}  ${parts.join('  ')}`;
  if (progress !== null) line += `  ${bar(progress, 20)} ${Math.floor(progress * 100)}%`;
  return [...line].slice(0, Math.max(10, width - 1)).join('');
}

function timestamp(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ` +
    `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
}

// The line of a log or pipe: time stamp, folder, parts.
function formatPlainLine(view, { lang = 'en', now = Date.now() } = {}) {
  const { parts, progress } = statusParts(view, lang, now);
  if (progress !== null) parts.push(`${Math.floor(progress * 100)}%`);
  return `${timestamp(new Date(now))} ${view.name}: ${parts.join(', ')}`;
}

module.exports = { parseStatusText, FolderView, formatLiveLine, formatPlainLine, timestamp };
