'use strict';
// Names people give files and folders: plain ones, with spaces, accented
// letters in either Unicode normal form, other scripts, and long names
// (200 to 255 bytes, the file system's limit).
const WORDS = ['notes', 'report', 'budget', 'photo', 'draft', 'plan', 'list', 'scan', 'old', 'final'];
const ACCENTED = ['café', 'résumé', 'naïve', 'Ångström', 'señor'];
const SCRIPTS = ['报告', 'заметки', 'ノート', 'σημειώσεις'];
const EXTENSIONS = ['.txt', '.docx', '.bin', '.png', '.csv', ''];

// A long name of `bytes` bytes: a head, a filler of one- or two-byte
// letters, the extension.
function longName(head, ext, bytes, twoByte) {
  const filler = twoByte ? 'é' : 'x';
  let name = head;
  while (Buffer.byteLength(name + filler + ext) <= bytes) name += filler;
  return name + ext;
}

// A new name for a file or a folder (long: false leaves long names out); `n`
// keeps it apart from the names made before.
function nameFor(rng, { folder = false, long = true } = {}) {
  const ext = folder ? '' : rng.pick(EXTENSIONS);
  const n = rng.int(1, 1e6);
  const word = rng.pick(WORDS);
  const r = rng();
  if (r < 0.45) return `${word}-${n}${ext}`;
  if (r < 0.6) return `${word} ${rng.pick(WORDS)} ${n}${ext}`;
  if (r < 0.7) return `${rng.pick(ACCENTED)} ${n}${ext}`.normalize('NFC');
  if (r < 0.8) return `${rng.pick(ACCENTED)} ${n}${ext}`.normalize('NFD');
  if (r < 0.88 || !long) return `${rng.pick(SCRIPTS)} ${n}${ext}`;
  return longName(`${word}-${n}-`, ext, rng.int(200, 255), rng() < 0.3);
}

// The same name in other letter case (null when it has no letters to change).
function otherCase(name) {
  const changed = [...name].map((c, i) => (i % 2 ? c.toUpperCase() : c.toLowerCase())).join('');
  if (changed !== name) return changed;
  const upper = name.toUpperCase();
  return upper !== name ? upper : null;
}

module.exports = { nameFor, otherCase };
