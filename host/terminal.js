'use strict';
// The host's terminal: on a TTY one live line per sync folder, redrawn in
// place, with alerts and errors printed above them; elsewhere plain lines
// with a time stamp, one when a folder's state changes (and now and then
// while it syncs). Alerts and error reports are shown once until the folder
// is synchronised again.
const { FolderView, formatLiveLine, formatPlainLine, timestamp } = require('./status_view');
const { text } = require('./texts');

const PLAIN_REPEAT_MS = 10000;
const REDRAW_MS = 1000;

class Terminal {
  constructor({ out = process.stdout, tty = Boolean(out.isTTY), lang = 'en', folders = [] } = {}) {
    this.out = out;
    this.tty = tty;
    this.lang = lang;
    this.t = text(lang);
    this.views = new Map(folders.map((f) => [String(f.id), new FolderView(f.name)]));
    this._drawn = 0;
    this._closed = false;
    this._shown = new Set();
    this._offline = false;         // an offline alert or text was shown, no "back online" yet
    this._plainLast = new Map();   // folder id -> { body, state, at }
    this._timer = tty ? setInterval(() => this._redraw(), REDRAW_MS) : null;
    if (this._timer) this._timer.unref();
  }

  _width() {
    return this.out.columns || 100;
  }

  _clear() {
    if (!this.tty || this._drawn === 0) return;
    this.out.write(`\x1b[${this._drawn}A`);
    for (let i = 0; i < this._drawn; i++) this.out.write('\x1b[2K\n');
    this.out.write(`\x1b[${this._drawn}A`);
    this._drawn = 0;
  }

  _redraw() {
    if (!this.tty) return;
    const now = Date.now();
    const lines = [...this.views.values()].map((v) => formatLiveLine(v, { lang: this.lang, now, width: this._width() }));
    if (this._drawn) this.out.write(`\x1b[${this._drawn}A`);
    for (const line of lines) this.out.write(`\x1b[2K${line}\n`);
    this._drawn = lines.length;
  }

  // A message of its own, above the live lines (below them once closed:
  // they stay as the last state, and the line the terminal echoed ^C on is
  // overwritten).
  message(lines) {
    if (this.tty && this._closed) {
      this.out.write(`\r\x1b[2K${lines.join('\n')}\n`);
    } else if (this.tty) {
      this._clear();
      this.out.write(lines.join('\n') + '\n');
      this._redraw();
    } else {
      const stamp = timestamp(new Date());
      this.out.write(lines.map((l, i) => (i === 0 ? `${stamp} ${l}` : `  ${l}`)).join('\n') + '\n');
    }
  }

  _view(id) {
    let view = this.views.get(id);
    if (!view) {
      view = new FolderView(`folder ${id}`);
      this.views.set(id, view);
    }
    return view;
  }

  // Takes one setSyncStatus notification; returns the folder's plain line.
  status(q) {
    const id = String(q.task);
    const view = this._view(id);
    const now = Date.now();
    view.update(q, now);
    if (view.state === 'offline') this._offline = true;
    else if (this._offline && view.state !== 'starting') {
      this._offline = false;
      this.message([this.t.backOnline]);
    }
    if (view.state === 'synced') {
      // Alerts of no folder (task id -1, such as going offline) and error
      // reports may come again after this.
      for (const key of [...this._shown]) {
        if (key.startsWith(`${id}\0`) || key.startsWith('-1\0') || key.startsWith('error\0')) this._shown.delete(key);
      }
    }
    return this._show(id, view, now);
  }

  // Takes the watcher's count of a folder's changes ({ id, held, reported });
  // returns the folder's plain line.
  localChanges(changes) {
    const id = String(changes.id);
    const view = this._view(id);
    view.localChanges(changes);
    return this._show(id, view, Date.now());
  }

  _show(id, view, now) {
    const line = formatPlainLine(view, { lang: this.lang, now });
    if (this.tty) this._redraw();
    else this._printPlain(id, view, line, now);
    return line;
  }

  _printPlain(id, view, line, now) {
    const body = line.slice(line.indexOf(' ', 11) + 1);
    const last = this._plainLast.get(id);
    if (last && last.body === body) return;
    // A new failure count is news even in the same state.
    const state = `${view.state}/${view.failed}`;
    if (last && last.state === state && now - last.at < PLAIN_REPEAT_MS) return;
    this._plainLast.set(id, { body, state, at: now });
    this.out.write(line + '\n');
  }

  // The engine's process is down until `state` ends ('noRoom') or starts
  // again ('starting'); returns each folder's plain line by its id.
  engineDown(state) {
    const now = Date.now();
    return [...this.views].map(([id, view]) => {
      view.engineDown(state);
      return [id, this._show(id, view, now)];
    });
  }

  alert({ text: alertText, action, taskId }) {
    const key = `${taskId}\0${alertText}\0${action}`;
    if (this._shown.has(key)) return null;
    this._shown.add(key);
    const view = this.views.get(String(taskId));
    const lines = [`${this.t.alert}${view ? ` (${view.name})` : ''}: ${alertText}`];
    if (action === 'offline') this._offline = true;
    const byCause = action === 'offline' && this.t.offlineHints.find(([cause]) => cause.test(alertText));
    const hint = byCause ? byCause[1] : this.t.actions[action];
    if (hint) lines.push(hint);
    this.message(lines);
    return lines;
  }

  error({ err }) {
    const key = `error\0${err}`;
    if (this._shown.has(key)) return null;
    this._shown.add(key);
    const hint = this.t.errors[err];
    const lines = [hint ? `${this.t.error}: ${hint} (${err})` : `${this.t.error}: ${err}`];
    this.message(lines);
    return lines;
  }

  // Whether every folder's last state was synced, nothing waiting or out of step.
  allInStep() {
    return [...this.views.values()].every((v) => v.state === 'synced' && v.waitingChanges() === 0 && v.failed === 0);
  }

  // Leaves the live lines as they are and stops redrawing.
  close() {
    clearInterval(this._timer);
    this._timer = null;
    this._closed = true;
  }
}

module.exports = { Terminal };
