'use strict';
// Deletions the engine holds for the user's answer, between the running host
// and `tarvo-sync deletes` in another terminal. The host keeps the engine's
// question and the held count in status.json; the command lists them there
// and answers by writing deletes-answer.json into the data folder (readable
// by the user only, like the rest of it), which the running host takes,
// removes and hands to the engine's confirmDeletes.
const fs = require('fs');
const path = require('path');

const ANSWER_FILE = 'deletes-answer.json';
const POLL_MS = 500;

// The host's end: calls onAnswer(folderId, accept) for each answer written.
class AnswerInbox {
  constructor(dataDir, onAnswer) {
    this.file = path.join(dataDir, ANSWER_FILE);
    this.onAnswer = onAnswer;
    fs.rmSync(this.file, { force: true });  // an answer left from a run before is not this run's
    this._timer = setInterval(() => this._take(), POLL_MS);
    this._timer.unref();
  }

  _take() {
    let answer;
    try {
      answer = JSON.parse(fs.readFileSync(this.file, 'utf8'));
    } catch {
      return;  // none yet (or half written: the writer renames it into place whole)
    } finally {
      fs.rmSync(this.file, { force: true });
    }
    if (Number.isInteger(answer?.folder) && typeof answer.accept === 'boolean') this.onAnswer(answer.folder, answer.accept);
  }

  close() {
    clearInterval(this._timer);
  }
}

// The command's end: writes the answer and waits until the host took it.
async function sendAnswer(dataDir, folder, accept, timeoutMs = 10000) {
  const file = path.join(dataDir, ANSWER_FILE);
  const tmp = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(tmp, JSON.stringify({ folder, accept }), { mode: 0o600 });
  fs.renameSync(tmp, file);
  const deadline = Date.now() + timeoutMs;
  while (fs.existsSync(file)) {
    if (Date.now() > deadline) {
      fs.rmSync(file, { force: true });
      return false;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return true;
}

module.exports = { AnswerInbox, sendAnswer };
