'use strict';
// The host's configuration file: reading and checking it. Every problem is
// named with its field and what the field should hold, all at once, so that a
// user fixes the file in one go.
const fs = require('fs');
const path = require('path');

class UserError extends Error {
  constructor(message, exitCode) {
    super(message);
    this.exitCode = exitCode;
  }
}

// Exit codes of the host for what a user can get wrong (sysexits names).
const EXIT = { DIFFERENT: 1, USAGE: 64, CONFIG: 65, NO_STATUS: 66, UNREACHABLE: 69, CANT_WRITE: 73, CERTIFICATE: 76,
  SESSION: 77 };

const DECIMAL_ID = /^-?\d{1,19}$/;

function describe(value) {
  if (value === undefined) return 'missing';
  return `${JSON.stringify(value)} (${Array.isArray(value) ? 'array' : typeof value})`;
}

// Checks a parsed configuration; `baseDir` resolves relative paths. Returns
// the configuration with defaults filled in and absolute paths, or throws a
// UserError listing every problem.
function checkConfig(raw, baseDir, source = 'the configuration') {
  const problems = [];
  const need = (ok, field, what, value) => {
    if (!ok) problems.push(`"${field}" is ${describe(value)}: ${what}`);
    return ok;
  };
  const isText = (v) => typeof v === 'string' && v.trim() !== '';
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) {
    throw new UserError(`${source} must hold a JSON object`, EXIT.CONFIG);
  }
  const c = raw;
  need(isText(c.dataDir), 'dataDir', 'the folder for the engine\'s databases, log and trash', c.dataDir);
  need((typeof c.account === 'string' || typeof c.account === 'number') && DECIMAL_ID.test(String(c.account)),
    'account', 'the account id as decimal text, e.g. "7000000001"', c.account);
  need(isText(c.sessionId), 'sessionId', 'the session id the server gave at login', c.sessionId);
  need(isText(c.connectorHost) && !/[/:\s]/.test(c.connectorHost), 'connectorHost',
    'the connector\'s host name, without port or scheme, e.g. "drive.example"', c.connectorHost);
  need(isText(c.webHost) && !/[/\s]/.test(c.webHost), 'webHost',
    'the web host for transfers, host[:port] without scheme, e.g. "drive.example:443"', c.webHost);
  if (c.caFile !== undefined) need(isText(c.caFile), 'caFile', 'a PEM file of the authority to trust', c.caFile);
  if (c.secure !== undefined) need(typeof c.secure === 'boolean', 'secure', 'true (https) or false (http)', c.secure);
  if (c.hiddenFileName !== undefined) {
    need(isText(c.hiddenFileName) && !c.hiddenFileName.includes('/'), 'hiddenFileName',
      'the name of the marker file, e.g. ".tarvo"', c.hiddenFileName);
  }
  if (c.settings !== undefined) {
    need(c.settings && typeof c.settings === 'object' && !Array.isArray(c.settings) &&
      Object.values(c.settings).every((v) => typeof v === 'string'), 'settings',
    'an object of text values, e.g. {"syncTimeInterval": "0"}', c.settings);
  }
  if (need(Array.isArray(c.folders) && c.folders.length > 0, 'folders',
    'a list of sync folders [{ "id", "localPath", "cloudFolder" }]', c.folders)) {
    const ids = new Set();
    c.folders.forEach((f, i) => {
      const at = `folders[${i}]`;
      if (!need(f && typeof f === 'object' && !Array.isArray(f), at, 'an object', f)) return;
      need(Number.isInteger(f.id) && f.id > 0 && !ids.has(f.id), `${at}.id`, 'a whole number above 0, unique', f.id);
      ids.add(f.id);
      need(isText(f.localPath), `${at}.localPath`, 'the local folder to keep in step', f.localPath);
      const cf = f.cloudFolder;
      if (need(cf && typeof cf === 'object' && !Array.isArray(cf), `${at}.cloudFolder`,
        'the server\'s record of the cloud folder, with "fileId" and "fileName"', cf)) {
        need((typeof cf.fileId === 'string' || typeof cf.fileId === 'number') && DECIMAL_ID.test(String(cf.fileId)),
          `${at}.cloudFolder.fileId`, 'the cloud folder\'s id as decimal text', cf.fileId);
        need(isText(cf.fileName), `${at}.cloudFolder.fileName`, 'the cloud folder\'s name', cf.fileName);
      }
    });
  }
  if (problems.length) {
    throw new UserError(`${source} has ${problems.length === 1 ? 'a problem' : `${problems.length} problems`}:\n` +
      problems.map((p) => `  - ${p}`).join('\n'), EXIT.CONFIG);
  }
  const abs = (p) => path.resolve(baseDir, p);
  return {
    ...c,
    account: String(c.account),
    dataDir: abs(c.dataDir),
    caFile: c.caFile === undefined ? undefined : abs(c.caFile),
    secure: c.secure !== false,
    hiddenFileName: c.hiddenFileName || '.tarvo',
    settings: { syncTimeInterval: '0', ...(c.settings || {}) },
    folders: c.folders.map((f) => ({ ...f, localPath: abs(f.localPath) })),
  };
}

const READ_FAILURES = { ENOENT: 'there is no such file', EISDIR: 'it is a folder, not a file',
  EACCES: 'you may not read it' };

// Where in the text a JSON parse error points, as "line L, column C".
function placeOf(textOfFile, err) {
  const m = /position (\d+)/.exec(err.message);
  if (!m) return 'at its end';
  const before = textOfFile.slice(0, Number(m[1])).split('\n');
  return `at line ${before.length}, column ${before[before.length - 1].length + 1}`;
}

// Reads and checks a configuration file.
function loadConfig(file) {
  let textOfFile;
  try {
    textOfFile = fs.readFileSync(file, 'utf8');
  } catch (err) {
    throw new UserError(`cannot read the configuration ${file}: ${READ_FAILURES[err.code] || err.message}.`,
      EXIT.CONFIG);
  }
  if (textOfFile.trim() === '') {
    throw new UserError(`the configuration ${file} is empty; "tarvo-sync run --help" shows what it holds.`,
      EXIT.CONFIG);
  }
  let raw;
  try {
    raw = JSON.parse(textOfFile);
  } catch (err) {
    throw new UserError(`the configuration ${file} is not valid JSON ${placeOf(textOfFile, err)}.`, EXIT.CONFIG);
  }
  return checkConfig(raw, path.dirname(path.resolve(file)), file);
}

module.exports = { checkConfig, loadConfig, UserError, EXIT };
