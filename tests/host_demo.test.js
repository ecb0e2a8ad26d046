'use strict';
// `tarvo-sync demo` as a user runs it, in a pseudo-terminal (script(1)): a
// local rename and move reach the cloud as a rename and a move of the same
// item, a large file copied in slowly is uploaded once and whole, and the
// terminal shows progress but none of the engine's diagnostic lines.
const test = require('node:test');
const assert = require('node:assert');
const { spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { tempDir, collectOutput } = require('./helpers');
const { until } = require('./sync_fixture');

const CLI = path.join(__dirname, '..', 'host', 'cli.js');
const DIAGNOSTIC = /displayText:|HttpRequest::|SYNC-INFO|LANGUAGE-TYPE|set Parsing|watcher:/;

// script(1) runs the command through $SHELL (dash when it is unset). `exec`
// makes the demo the terminal's own process, as sync-demo.sh does: a shell
// left waiting in between dies of the Ctrl-C itself and reports 130.
function startDemo(localPath, workDir) {
  const command = `exec ${[process.execPath, CLI, 'demo', localPath, '--work', workDir].map((a) => `'${a}'`).join(' ')}`;
  const child = spawn('script', ['-qfec', command, '/dev/null'], {
    stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, LANG: 'C.UTF-8', LC_ALL: '' },
  });
  return collectOutput(child);
}

function control(workDir) {
  const c = JSON.parse(fs.readFileSync(path.join(workDir, 'control.json'), 'utf8'));
  const get = async (route) => (await fetch(`${c.controlUrl}${route}`,
    { headers: { Authorization: `Bearer ${c.controlToken}` } })).json();
  return {
    tree: async () => Object.fromEntries((await get(`/tree?root=${c.homeId}`)).entries.map((e) => [e.path, e])),
    routes: async () => (await get('/log?kind=route')).entries.map((e) => e.route),
  };
}

const md5 = (data) => crypto.createHash('md5').update(data).digest('hex');

test('the demo in a terminal: renames stay renames, a slow copy is uploaded once, only status on screen', async () => {
  const workDir = tempDir('tarvo-demo-');
  const localPath = path.join(tempDir('tarvo-demo-local-'), 'Drive');
  const demo = startDemo(localPath, workDir);
  try {
    await until(() => demo.out.includes('Ctrl-C stops.'), () => `the demo to start:\n${demo.out}`);
    const cloud = control(workDir);
    await until(() => /Drive {2}synced/.test(demo.out), () => `the first "synced":\n${demo.out}`);

    fs.writeFileSync(path.join(localPath, 'a.txt'), 'first');
    fs.mkdirSync(path.join(localPath, 'Docs'));
    const uploaded = await until(async () => {
      const t = await cloud.tree();
      return t['a.txt'] && t.Docs && t;
    }, 'a.txt and Docs in the cloud');

    // The engine's first scan may have found them before the watcher
    // reported them; a rename pairs with what the watcher knows.
    const engineLog = () => fs.readFileSync(path.join(workDir, 'client', 'log', 'engine.log'), 'utf8');
    await until(() => /watcher: create .*a\.txt/.test(engineLog()) && /watcher: create .*Docs/.test(engineLog()),
      'the watcher to report a.txt and Docs');

    // A rename, then a move into the folder.
    fs.renameSync(path.join(localPath, 'a.txt'), path.join(localPath, 'b.txt'));
    await until(async () => (await cloud.tree())['b.txt'], 'b.txt in the cloud');
    fs.renameSync(path.join(localPath, 'b.txt'), path.join(localPath, 'Docs', 'b.txt'));
    const moved = await until(async () => {
      const t = await cloud.tree();
      return t['Docs/b.txt'] && !t['b.txt'] && t;
    }, 'Docs/b.txt in the cloud');
    assert.strictEqual(moved['Docs/b.txt'].id, uploaded['a.txt'].id, 'the same cloud item, renamed and moved');
    assert.strictEqual(moved['Docs/b.txt'].version, 1);
    const routes = await cloud.routes();
    assert.ok(routes.includes('netDrive.fileHandler.rename'), routes.join());
    assert.ok(routes.includes('netDrive.fileHandler.move'), routes.join());
    assert.ok(!routes.includes('netDrive.fileHandler.deleteByIds'), routes.join());

    // 24 MiB written in 1 MiB pieces a quarter second apart, as a slow copy.
    const content = crypto.randomBytes(24 * 1024 * 1024);
    const fd = fs.openSync(path.join(localPath, 'big.bin'), 'w');
    for (let at = 0; at < content.length; at += 1024 * 1024) {
      fs.writeSync(fd, content, at, 1024 * 1024);
      await new Promise((r) => setTimeout(r, 250));
    }
    fs.closeSync(fd);
    const big = await until(async () => {
      const e = (await cloud.tree())['big.bin'];
      return e && e.md5 === md5(content) && e;
    }, 'big.bin whole in the cloud', 90000);
    assert.strictEqual(big.version, 1, 'uploaded once');
    assert.strictEqual(big.size, content.length);
    await until(() => /Drive {2}synced\s*$/.test(demo.out), () => `"synced" after the upload:\n${demo.out.slice(-2000)}`);

    // Ctrl-C: a word that it stopped, exit code 0.
    demo.stdin.write('\x03');
    assert.strictEqual(await demo.exited, 0, `the exit code of the demo, after:\n${demo.out.slice(-3000)}`);
    assert.match(demo.out, /Stopped\. Every folder was in step\./, 'stopped after "synced"');
    assert.match(demo.out, /Drive {2}syncing {2}\d+\/\d+ items/, 'progress on the live line');
    assert.match(demo.out, /\x1b\[1A\x1b\[2K/, 'the live line is redrawn in place');
    assert.doesNotMatch(demo.out, DIAGNOSTIC);
    assert.match(engineLog(), /displayText:/, 'the diagnostic lines are in the log');
    assert.match(engineLog(), /watcher: rename .*a\.txt -> .*b\.txt/);

    // Another folder on the same work folder: refused before a word of syncing it.
    const other = startDemo(path.join(path.dirname(localPath), 'Other'), workDir);
    assert.strictEqual(await other.exited, 65, other.out);
    assert.match(other.out, /was synchronised with .*Drive, not .*Other\.[^]*its own with --work DIR/);
    assert.doesNotMatch(other.out, /Syncing |Ctrl-C stops/);
  } finally {
    if (demo.exitCode === null) {
      demo.stdin.write('\x03');
      await Promise.race([demo.exited, new Promise((r) => setTimeout(r, 5000))]);
      if (demo.exitCode === null) demo.kill();
    }
  }
});
