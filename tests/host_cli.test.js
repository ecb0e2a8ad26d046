'use strict';
// tarvo-sync's answers to what a user can get wrong: one readable message,
// a non-zero exit code, no stack trace; and help on every command.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { tempDir } = require('./helpers');
const { startEmulator } = require('../emulator/testlib');
const { EXIT } = require('../host/config');

const CLI = path.join(__dirname, '..', 'host', 'cli.js');

function cli(args, { cwd } = {}) {
  const r = spawnSync(process.execPath, [CLI, ...args], { encoding: 'utf8', timeout: 60000, cwd, env: { ...process.env, LANG: 'C' } });
  return { code: r.status, out: r.stdout, err: r.stderr };
}

function assertUserError(r, code, pattern, what) {
  assert.strictEqual(r.code, code, `${what}: exit ${r.code}\n${r.err}`);
  assert.match(r.err, pattern, what);
  assert.match(r.err, /^tarvo-sync: /, what);
  assert.doesNotMatch(r.err, /\n\s+at /, `${what}: a stack trace`);
}

function writeConfig(config) {
  const dir = tempDir('tarvo-cli-');
  const file = path.join(dir, 'host.json');
  fs.writeFileSync(file, typeof config === 'string' ? config : JSON.stringify(config));
  return file;
}

test('every command has --help, and bad arguments say what is wrong', () => {
  for (const command of ['', 'demo', 'run', 'status', 'verify', 'cloud']) {
    const r = cli(command ? [command, '--help'] : ['--help']);
    assert.strictEqual(r.code, 0, command);
    assert.match(r.out, new RegExp(`^usage: tarvo-sync ${command || '<command>'}`), command);
  }
  const work = tempDir('tarvo-nodemo-');
  const cases = [
    [[], /name a command/],
    [['sync'], /unknown command "sync"/],
    [['run'], /run needs --config FILE/],
    [['run', '--config'], /--config needs a value/],
    [['run', '--conf', 'x'], /unknown option --conf/],
    [['demo', 'a', 'b'], /too many arguments/],
    [['demo', '--lang', 'fr'], /--lang takes en or zh/],
    [['cloud'], /name an action/],
    [['cloud', 'cp', 'a', 'b'], /unknown action "cp"/],
    [['cloud', 'mv', 'a'], /cloud mv takes 2 arguments/],
    [['cloud', 'ls', '--work', work], /no demo cloud has run in/],
    [['cloud', 'rm', 'a', '--md5'], /--md5 goes with ls only/],
    [['verify', '--work', work], /no demo cloud has run in/],
  ];
  for (const [args, pattern] of cases) assertUserError(cli(args), EXIT.USAGE, pattern, args.join(' '));
  // Not a mistake of the user: nothing to show yet.
  assertUserError(cli(['status', '--data', work]), EXIT.NO_STATUS, /no host has run with the data folder/, 'status');
  // A demo started with --work DIR keeps its host's data in DIR/client: status and deletes take the same option.
  fs.mkdirSync(path.join(work, 'client'));
  fs.writeFileSync(path.join(work, 'client', 'status.json'), JSON.stringify({ running: false, pid: 0, updated: 'then',
    folders: { 1: { name: 'Drive', text: 'synced', localPath: '/somewhere/Drive' } }, messages: [] }));
  const shown = cli(['status', '--work', work]);
  assert.strictEqual(shown.code, 0, shown.err);
  assert.match(shown.out, /^ {2}Drive: synced {2}\(\/somewhere\/Drive\)$/m);
  assertUserError(cli(['deletes', '--work', work]), EXIT.USAGE, /the host of .*client is not running/, 'deletes --work');
  assertUserError(cli(['status', '--work', work, '--data', work]), EXIT.USAGE, /give one of --data, --work/, 'both');
  const version = cli(['--version']);
  assert.strictEqual(version.code, 0);
  assert.strictEqual(version.out, `tarvo-sync ${require('../package.json').version}\n`);
});

test('a configuration that cannot work is refused before the engine starts', async () => {
  const emu = await startEmulator();
  try {
    const { versions, acl, live, ...home } = await emu.item(emu.homeId);
    const good = {
      dataDir: 'state', account: emu.userId, sessionId: emu.sessionId, connectorHost: emu.connectorHost,
      webHost: emu.webHost, caFile: emu.caFile, folders: [{ id: 1, localPath: 'Drive', cloudFolder: home }],
    };
    const cases = [
      ['a missing file', '/nonexistent/host.json', EXIT.CONFIG, /cannot read the configuration .*: there is no such file\.$/m],
      ['a folder', tempDir('tarvo-cli-'), EXIT.CONFIG, /cannot read the configuration .*: it is a folder, not a file\.$/m],
      ['an empty file', writeConfig(' \n'), EXIT.CONFIG, /the configuration .* is empty; "tarvo-sync run --help"/],
      ['malformed JSON', writeConfig('{"dataDir": "x",\n  "account": 1,,\n}'), EXIT.CONFIG,
        /is not valid JSON at line 2, column 16\.$/m],
      ['cut-off JSON', writeConfig('{"dataDir": "x",'), EXIT.CONFIG, /is not valid JSON at (its end|line 1, column 17)\.$/m],
      ['missing fields', writeConfig({ dataDir: 'x', folders: [] }), EXIT.CONFIG,
        /has 5 problems:\n {2}- "account" is missing.*\n.*"sessionId"/],
      ['a CA file that is not there', writeConfig({ ...good, caFile: 'nope.pem' }), EXIT.CONFIG, /cannot read "caFile"/],
      ['an unreachable server', writeConfig({ ...good, connectorHost: '127.0.0.1', webHost: '127.0.0.1:1' }),
        EXIT.UNREACHABLE, /cannot reach the connector at 127\.0\.0\.1:3080: .*\n {2}Check the host name and port/],
      ['an untrusted certificate', writeConfig({ ...good, caFile: undefined }), EXIT.CERTIFICATE,
        /the certificate of the connector .* is not trusted .*\n.*"caFile"/],
      ['a refused session', writeConfig({ ...good, sessionId: 'expired' }), EXIT.SESSION,
        /the server refused the session .*\n {2}Log in again/],
    ];
    for (const [what, file, code, pattern] of cases) assertUserError(cli(['run', '--config', file]), code, pattern, what);
  } finally {
    await emu.stop();
  }
});

test('status --watch shows the report again when it changes, until Ctrl-C (exit code 0)', async () => {
  const { spawn } = require('child_process');
  const { StatusFile } = require('../host/status_file');
  const { until } = require('./sync_fixture');
  const dataDir = tempDir('tarvo-watch-status-');
  const status = new StatusFile(dataDir, [{ id: 1, name: 'Drive', localPath: '/x/Drive' }]);
  status.status({ task: '1', text: 'Synchronizing.....', syncing: 'true', failed: '0' }, 'Drive: syncing');
  const child = spawn(process.execPath, [CLI, 'status', '--watch', '--data', dataDir], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  try {
    await until(() => out.includes('Drive: syncing'), () => `the first report:\n${out}`);
    status.status({ task: '1', text: 'Synchronized', syncing: 'false', failed: '0' }, 'Drive: synced');
    await until(() => out.includes('Drive: synced'), () => `the changed report:\n${out}`);
    child.kill('SIGINT');
    assert.strictEqual(await exited, 0);
    assert.strictEqual(out.match(/Drive: syncing/g).length, 1, 'an unchanged report is not printed again');
  } finally {
    if (child.exitCode === null) child.kill();
  }
});
