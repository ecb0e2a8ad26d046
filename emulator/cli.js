#!/usr/bin/env node
'use strict';
// Starts the cloud-drive emulator and prints one JSON line when it is ready.
// Exit codes: 0 stopped by SIGTERM/SIGINT (or stdin closed with
// --exit-with-stdin), 2 bad arguments, 3 address in use, 4 openssl failed,
// 5 data folder in use, 1 anything else.

// The protocol codecs use the old Buffer constructor; their warning is noise.
process.noDeprecation = true;

const { Emulator } = require('./lib/emulator');

const USAGE = `usage: node emulator/cli.js --data DIR [--host 127.0.0.1] [--connector-port 3080]
       [--web-port N] [--control-port N] [--http] [--heartbeat S] [--interval S]
       [--dict] [--proto] [--upload-stall S] [--user NAME] [--exit-with-stdin]`;

function parseArgs(argv) {
  const o = {};
  const num = (name, v) => {
    const n = Number(v);
    if (!Number.isInteger(n) || n < 0) throw new Error(`${name} needs a whole number`);
    return n;
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    switch (a) {
      case '--data': o.dataDir = value(); break;
      case '--host': o.host = value(); break;
      case '--connector-port': o.connectorPort = num(a, value()); break;
      case '--web-port': o.webPort = num(a, value()); break;
      case '--control-port': o.controlPort = num(a, value()); break;
      case '--http': o.http = true; break;
      case '--heartbeat': o.heartbeat = num(a, value()); break;
      case '--interval': o.interval = num(a, value()); break;
      case '--dict': o.dict = true; break;
      case '--proto': o.proto = true; break;
      case '--upload-stall':
        o.uploadStall = num(a, value());
        if (o.uploadStall < 1) throw new Error(`${a} needs 1 or more seconds`);
        break;
      case '--user': o.userName = value(); break;
      case '--exit-with-stdin': o.exitWithStdin = true; break;
      case '--help': case '-h': console.log(USAGE); process.exit(0); break;
      default: throw new Error(`unknown argument ${a}`);
    }
  }
  if (!o.dataDir) throw new Error('--data DIR is required');
  return o;
}

async function main() {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (err) {
    console.error(`${err.message}\n${USAGE}`);
    process.exit(2);
  }
  const emu = new Emulator(options);
  const stop = () => {
    emu.stop();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  let info;
  try {
    info = await emu.start();
  } catch (err) {
    emu.stop();
    let code = err.exitCode || 1;
    if (err.code === 'EADDRINUSE') code = 3;
    else if (err.code === 'EADDRNOTAVAIL') code = 3;
    else if (err.cmd || (err.path === 'openssl')) code = 4;
    console.error(`emulator: ${err.message}`);
    process.exit(code);
  }
  process.stdout.write(JSON.stringify(info) + '\n');
  if (options.exitWithStdin) {
    process.stdin.on('end', stop);
    process.stdin.on('close', stop);
    process.stdin.resume();
  }
}

main();
