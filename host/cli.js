#!/usr/bin/env node
'use strict';
// tarvo-sync: the reference host as a command. Every mistake a user can make
// (a wrong argument, a bad configuration, an unreachable server, an untrusted
// certificate, a refused session) ends with one readable message on standard
// error and a non-zero exit code, never with a stack trace.
const fs = require('fs');
const path = require('path');
const { loadConfig, UserError, EXIT } = require('./config');
const { languageFromLocale } = require('./texts');
const { DEFAULT_WORK } = require('./demo');

const HELP = {
  main: `usage: tarvo-sync <command> [options]

Keeps local folders in step with cloud folders, in both directions.

commands:
  demo [folder]        sync a folder with a local demo cloud (default folder: demo/Drive)
  run --config FILE    sync the folders of FILE with a real server
  status [--watch]     what the running (or last) host reported
  verify [folder]      compare the demo folder with the demo cloud, path by path and by MD5
  deletes [accept|restore]  list deletions held for your answer, or answer them
  cloud <action> ...   see or change the demo cloud as another device would (ls, get, put, mkdir, mv, rm)

options of every command:
  --lang en|zh         language of the texts (default: from the locale)
  -h, --help           help of the command ("tarvo-sync demo --help")
  --version            the version of tarvo-sync`,

  demo: `usage: tarvo-sync demo [folder] [--work DIR] [--lang en|zh]

Starts a cloud emulator on a loopback address of its own and keeps the
folder (default: demo/Drive in the repository; relative to the current
folder) in step with the demo user's cloud home until Ctrl-C.

  --work DIR   where the demo keeps its state (default: demo/ in the repository):
               cloud/ the emulator's data, client/ the host's data folder
               (db.sqlite, log/engine.log, status.json), control.json
To start afresh, stop the demo and remove the work folder and the synced folder.`,

  run: `usage: tarvo-sync run --config FILE [--lang en|zh] [--no-check]

Keeps the folders named in FILE in step with a real server until Ctrl-C.
FILE is JSON (relative paths are taken from the file's folder):
  {
    "dataDir": "state",                     the host's data folder, created if missing
    "account": "7000000001",                the account id
    "sessionId": "...",                     the session id from the login
    "connectorHost": "drive.example",       Pomelo connector (TLS, port 3080)
    "webHost": "drive.example:443",         web host for transfers
    "caFile": "ca.pem",                     optional: an authority to trust besides the system's
    "secure": true,                         optional: false for plain http transfers
    "folders": [{ "id": 1, "localPath": "Drive",
                  "cloudFolder": { "fileId": "5000000001", "fileName": "Drive", ... } }]
  }
It writes db.sqlite, SystemSetting.ini, cookies.txt and cacert.pem into dataDir.
Before the engine starts it checks that the connector and the web host answer,
that their certificates are trusted and that the session is accepted
(--no-check skips this).`,

  status: `usage: tarvo-sync status [--config FILE | --data DIR | --work DIR] [--watch]

Shows what the running host last reported for each folder, and its recent
alerts and errors. Default: the demo's data folder (demo/client).
  --work DIR   the work folder of a demo started with --work (its client/)
  --watch      show it again every second until Ctrl-C
Exit code 66 when no host has run with that data folder.`,

  verify: `usage: tarvo-sync verify [folder] [--work DIR]

Compares the folder the demo syncs (or the folder given) with the demo cloud,
path by path and by MD5, and prints every difference: items only here, only
in the cloud, of another content, or a file on one side and a folder on the
other. Hidden items, marker files and temporary downloads are not compared.
Exit code 0 when both trees agree, 1 when they differ.
  --work DIR   the demo's work folder (default: demo/ in the repository)`,

  deletes: `usage: tarvo-sync deletes [accept|restore] [--folder ID] [--config FILE | --data DIR | --work DIR]

A deletion that would take a large part of a folder (by default at least 100
items that are at least a quarter of it, or 2000 items) is held until you
answer; the running host shows the question. Without an action this lists
what is held; "accept" lets the deletion go ahead (to the trash, in the cloud
or here), "restore" takes it back (items deleted here come back from the
cloud, items deleted in the cloud are uploaded again). --folder names the
sync folder's id when more than one holds a deletion. Default: the demo's
data folder (demo/client); --work DIR that of a demo started with --work.`,

  cloud: `usage: tarvo-sync cloud <action> [arguments] [--work DIR]

Changes the demo cloud while the demo runs, as another device of the same user
would. Cloud paths are names from the cloud home, e.g. "Docs/a.txt".
  ls [PATH] [--md5]      list the cloud below PATH (--md5: with each file's MD5)
  get PATH [FILE]        download a cloud file (as FILE; default: its name here); never overwrites
  put FILE [PATH]        upload a local file (into the folder PATH, or as PATH)
  mkdir PATH             create a folder
  mv FROM TO             rename or move (into the folder TO, or as TO)
  rm PATH                move to the cloud's trash
  --work DIR             the demo's work folder (default: demo/ in the repository)`,
};

const CLOUD_ARITY = { ls: [0, 1], get: [1, 2], put: [1, 2], mkdir: [1, 1], mv: [2, 2], rm: [1, 1] };

function usage(message, command = 'main') {
  const help = command === 'main' ? 'tarvo-sync --help' : `tarvo-sync ${command} --help`;
  return new UserError(`${message}\n  See "${help}".`, EXIT.USAGE);
}

// argv -> { positional, options }; `valued` options take the next argument.
function parseArgs(argv, command, valued, flags) {
  const positional = [];
  const options = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--help' || a === '-h') {
      options.help = true;
    } else if (valued.includes(a)) {
      if (i + 1 >= argv.length || argv[i + 1].startsWith('--')) throw usage(`${a} needs a value`, command);
      options[a.slice(2)] = argv[++i];
    } else if (flags.includes(a)) {
      options[a.slice(2)] = true;
    } else if (a.startsWith('-') && a !== '-') {
      throw usage(`unknown option ${a}`, command);
    } else {
      positional.push(a);
    }
  }
  if (options.lang !== undefined && !['en', 'zh'].includes(options.lang)) {
    throw usage(`--lang takes en or zh, not "${options.lang}"`, command);
  }
  return { positional, options };
}

function say(lines) {
  process.stdout.write(`${[].concat(lines).join('\n')}\n`);
}

// Ctrl-C before the engine runs: nothing to wait for (the demo's emulator
// ends with this process).
function stopWhileStarting(lang) {
  const { text } = require('./texts');
  const stop = () => {
    process.stdout.write(`\n${text(lang).stoppedStarting}\n`);
    process.exit(130);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
  return () => {
    process.removeListener('SIGINT', stop);
    process.removeListener('SIGTERM', stop);
  };
}

// A folder the work folder's demo does not sync is refused before the
// banner tells of syncing it. A database that cannot be read is the host's
// to set aside; it holds no folder then.
function refuseOtherFolder(config) {
  const { checkFolderIds } = require('./main_database');
  try {
    checkFolderIds(config);
  } catch (err) {
    if (err instanceof UserError) throw err;
  }
}

async function demo(folderArg, options, lang) {
  const { DemoCloud } = require('./demo');
  const { runHost } = require('./host');
  const workDir = path.resolve(options.work || DEFAULT_WORK);
  const localPath = path.resolve(folderArg || path.join(DEFAULT_WORK, 'Drive'));
  if (fs.existsSync(localPath) && !fs.statSync(localPath).isDirectory()) {
    throw new UserError(`${localPath} is not a folder.`, EXIT.USAGE);
  }
  const onSignals = stopWhileStarting(lang);
  const cloud = new DemoCloud(workDir);
  const info = await cloud.start();
  try {
    const config = await cloud.hostConfig(localPath);
    refuseOtherFolder(config);
    const cli = path.join(__dirname, 'cli.js');
    const workArg = options.work ? ` --work ${JSON.stringify(workDir)}` : '';
    say([
      `Syncing ${localPath}`,
      `   with the demo cloud at ${info.host} (its data: ${path.join(workDir, 'cloud')}).`,
      `Cloud control: ${info.controlUrl}  token ${info.controlToken}`,
      'Change the cloud as another device would, in another terminal, e.g.:',
      `  ${cli} cloud mkdir "From the cloud"${workArg}`,
      // One piece a line: a terminal of 80 columns shows it whole.
      `  curl -H "Authorization: Bearer ${info.controlToken}" \\`,
      `    -d '{"parentId":"${info.homeId}","name":"hello.txt","content":"hello"}' \\`,
      `    ${info.controlUrl}/files`,
      `Engine log: ${path.join(config.dataDir, 'log', 'engine.log')}. Ctrl-C stops.`,
      '',
    ]);
    return await runHost(config, { lang, onSignals });
  } finally {
    await cloud.stop();
  }
}

async function cloudCommand([action, ...args], options) {
  const { DemoCloudClient } = require('./cloud');
  if (!action) throw usage('name an action: ls, get, put, mkdir, mv or rm', 'cloud');
  const arity = CLOUD_ARITY[action];
  if (!arity) throw usage(`unknown action "${action}"`, 'cloud');
  if (args.length < arity[0] || args.length > arity[1]) {
    throw usage(`cloud ${action} takes ${arity[0] === arity[1] ? arity[0] : `${arity[0]} to ${arity[1]}`} ` +
      `argument${arity[1] === 1 ? '' : 's'}`, 'cloud');
  }
  if (options.md5 && action !== 'ls') throw usage('--md5 goes with ls only', 'cloud');
  const client = new DemoCloudClient(path.resolve(options.work || DEFAULT_WORK));
  say(action === 'ls' ? await client.ls(args[0], { md5: Boolean(options.md5) }) : await client[action](...args));
  return 0;
}

// The folder the demo of workDir syncs, from its data folder's db.sqlite.
function demoFolder(workDir) {
  const { execFileSync } = require('child_process');
  const db = path.join(workDir, 'client', 'db.sqlite');
  if (!fs.existsSync(db)) throw new UserError(`no demo has run in ${workDir}; start the demo first.`, EXIT.USAGE);
  const out = execFileSync('sqlite3', ['-batch', db, 'SELECT localPath FROM syncFolders ORDER BY id LIMIT 1;'],
    { encoding: 'utf8' });
  return out.trim();
}

async function verify(folderArg, options) {
  const { DemoCloudClient } = require('./cloud');
  const { compareTrees } = require('./verify');
  const workDir = path.resolve(options.work || DEFAULT_WORK);
  const client = new DemoCloudClient(workDir);
  const folder = path.resolve(folderArg || demoFolder(workDir));
  if (!fs.existsSync(folder) || !fs.statSync(folder).isDirectory()) {
    throw new UserError(`${folder} is not a folder.`, EXIT.USAGE);
  }
  const { differences, files, folders } = compareTrees(folder, await client.entries());
  if (differences.length === 0) {
    say(`${folder} and the cloud agree: ${folders} folders, ${files} files.`);
    return 0;
  }
  say([...differences, `${differences.length} difference${differences.length === 1 ? '' : 's'} between ` +
    `${folder} and the cloud.`]);
  return EXIT.DIFFERENT;
}

function status(options) {
  const { readStatusReport } = require('./status_file');
  const dataDir = dataDirOf(options, 'status');
  const report = () => {
    const r = readStatusReport(dataDir);
    if (!r) throw new UserError(`no host has run with the data folder ${dataDir}.`, EXIT.NO_STATUS);
    return r.lines;
  };
  if (!options.watch) {
    say(report());
    return 0;
  }
  return watchStatus(report);
}

// Shows the report every second until Ctrl-C: redrawn in place on a
// terminal, printed again only when it changed elsewhere.
function watchStatus(report) {
  const tty = Boolean(process.stdout.isTTY);
  let last = null;
  const show = () => {
    const lines = report();
    const text = lines.join('\n');
    if (tty) process.stdout.write(`\x1b[H\x1b[2J${text}\n(every second; Ctrl-C stops)\n`);
    else if (text !== last) say(lines);
    last = text;
  };
  show();
  return new Promise((resolve, reject) => {
    const timer = setInterval(() => {
      try {
        show();
      } catch (err) {
        clearInterval(timer);
        reject(err);
      }
    }, 1000);
    const stop = () => {
      clearInterval(timer);
      resolve(0);
    };
    process.once('SIGINT', stop);
    process.once('SIGTERM', stop);
  });
}

function dataDirOf(options, command) {
  const given = ['config', 'data', 'work'].filter((name) => options[name] !== undefined);
  if (given.length > 1) throw usage(`give one of --${given.join(', --')}`, command);
  if (options.config) return loadConfig(options.config).dataDir;
  if (options.data) return path.resolve(options.data);
  // The demo keeps its host's data folder in client/ of its work folder.
  return path.join(path.resolve(options.work || DEFAULT_WORK), 'client');
}

async function deletes([action], options) {
  const { readStatusReport } = require('./status_file');
  const { sendAnswer } = require('./held_deletes');
  if (action !== undefined && action !== 'accept' && action !== 'restore') {
    throw usage(`unknown action "${action}": give accept or restore, or nothing to list`, 'deletes');
  }
  const dataDir = dataDirOf(options, 'deletes');
  const report = readStatusReport(dataDir);
  if (!report) throw new UserError(`no host has run with the data folder ${dataDir}.`, EXIT.NO_STATUS);
  const held = Object.entries(report.state.folders).filter(([, f]) => f.heldItems > 0)
    .map(([id, f]) => ({ id: Number(id), ...f }));
  if (!report.running) {
    throw new UserError(`the host of ${dataDir} is not running; held deletions wait for it and are answered ` +
      'while it runs.', EXIT.USAGE);
  }
  if (action === undefined) {
    if (!held.length) {
      say('No deletion is held.');
      return 0;
    }
    for (const f of held) {
      say([`${f.name} (folder ${f.id}, ${f.localPath}): ${f.heldItems} items wait for your answer.`,
        ...(f.heldQuestion ? [`  ${f.heldQuestion}`] : []),
        `  tarvo-sync deletes accept --folder ${f.id}    or    tarvo-sync deletes restore --folder ${f.id}`]);
    }
    return 0;
  }
  let target;
  if (options.folder !== undefined) {
    target = held.find((f) => String(f.id) === options.folder);
    if (!target) throw new UserError(`folder ${options.folder} holds no deletion.`, EXIT.USAGE);
  } else if (held.length === 1) {
    target = held[0];
  } else {
    throw new UserError(held.length ? `${held.length} folders hold deletions: name one with --folder ID.`
      : 'no deletion is held.', EXIT.USAGE);
  }
  if (!(await sendAnswer(dataDir, target.id, action === 'accept'))) {
    throw new UserError(`the host of ${dataDir} did not take the answer; is it still running?`, EXIT.USAGE);
  }
  say(`${target.name}: ${action === 'accept' ? 'the deletion of' : 'restoring'} ${target.heldItems} items ` +
    `${action === 'accept' ? 'goes ahead' : 'has begun'}.`);
  return 0;
}

const COMMANDS = {
  demo: { valued: ['--work', '--lang'], flags: [], maxArgs: 1 },
  run: { valued: ['--config', '--lang'], flags: ['--no-check'], maxArgs: 0 },
  status: { valued: ['--config', '--data', '--work', '--lang'], flags: ['--watch'], maxArgs: 0 },
  verify: { valued: ['--work', '--lang'], flags: [], maxArgs: 1 },
  deletes: { valued: ['--config', '--data', '--work', '--folder', '--lang'], flags: [], maxArgs: 1 },
  cloud: { valued: ['--work', '--lang'], flags: ['--md5'], maxArgs: 3 },
};

async function main(argv) {
  const [command, ...rest] = argv;
  if (command === undefined || command === '--help' || command === '-h' || command === 'help') {
    if (command === undefined) throw usage('name a command');
    say(HELP.main);
    return 0;
  }
  if (command === '--version' || command === '-V') {
    say(`tarvo-sync ${require('../package.json').version}`);
    return 0;
  }
  const commandInfo = COMMANDS[command];
  if (!commandInfo) throw usage(`unknown command "${command}"`);
  const { positional, options } = parseArgs(rest, command, commandInfo.valued, commandInfo.flags);
  if (options.help) {
    say(HELP[command]);
    return 0;
  }
  if (positional.length > commandInfo.maxArgs) throw usage(`too many arguments: ${positional.join(' ')}`, command);
  const lang = options.lang || languageFromLocale();
  switch (command) {
    case 'demo':
      return demo(positional[0], options, lang);
    case 'run': {
      if (!options.config) throw usage('run needs --config FILE', 'run');
      const { runHost } = require('./host');
      const config = loadConfig(options.config);
      return runHost(config, { lang, check: !options['no-check'], onSignals: stopWhileStarting(lang) });
    }
    case 'status':
      return status(options);
    case 'deletes':
      return deletes(positional, options);
    case 'verify':
      return verify(positional[0], options);
    default:
      return cloudCommand(positional, options);
  }
}

if (require.main === module) {
  main(process.argv.slice(2)).then((code) => {
    process.exitCode = code;
  }, (err) => {
    if (!(err instanceof UserError)) throw err;
    process.stderr.write(`tarvo-sync: ${err.message}\n`);
    process.exitCode = err.exitCode;
  });
}

module.exports = { main, parseArgs };
