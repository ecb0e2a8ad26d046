'use strict';
// tarvo-sync verify, cloud ls --md5 and cloud get against a demo cloud of the
// test's own (the emulator on a loopback address of its own, no engine): the
// trees compared path by path and by MD5, every difference named, the exit
// code 0 only when they agree.
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('crypto');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { DemoCloud } = require('../host/demo');
const { DemoCloudClient } = require('../host/cloud');
const { EXIT } = require('../host/config');
const { tempDir } = require('./helpers');

const CLI = path.join(__dirname, '..', 'host', 'cli.js');

function cli(args, cwd) {
  const r = spawnSync(process.execPath, [CLI, ...args], { encoding: 'utf8', timeout: 60000, cwd, env: { ...process.env, LANG: 'C' } });
  return { code: r.status, out: r.stdout, err: r.stderr };
}

function write(root, rel, content) {
  fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
  fs.writeFileSync(path.join(root, rel), content);
}

test('verify names every difference between the folder and the cloud; ls --md5 and get', async () => {
  const workDir = tempDir('tarvo-verify-');
  const cloud = new DemoCloud(workDir);
  await cloud.start();
  try {
    const client = new DemoCloudClient(workDir);
    const local = path.join(tempDir('tarvo-verify-local-'), 'Drive');
    const files = { 'a.txt': 'alpha', 'Docs/b.txt': 'beta', 'X/in.txt': 'in' };
    const staged = tempDir('tarvo-verify-src-');
    await client.mkdir('Docs');
    await client.mkdir('X');
    for (const [rel, content] of Object.entries(files)) {
      write(local, rel, content);
      write(staged, rel, content);
      await client.put(path.join(staged, rel), rel);
    }
    // What never goes to the cloud is not compared.
    write(local, '.tarvo', 'marker');
    write(local, '.git/HEAD', 'ref');
    write(local, 'Docs/b.txt.v2.tarvotemp', 'part');
    const agree = cli(['verify', local, '--work', workDir]);
    assert.strictEqual(agree.code, 0, agree.out + agree.err);
    assert.match(agree.out, /and the cloud agree: 2 folders, 3 files\./);

    const md5 = (s) => crypto.createHash('md5').update(s).digest('hex');
    const ls = cli(['cloud', 'ls', '--md5', '--work', workDir]);
    assert.match(ls.out, new RegExp(`^Docs/b\\.txt {2}\\(4 bytes, version 1, md5 ${md5('beta')}\\)$`, 'm'));
    const got = path.join(tempDir('tarvo-verify-get-'), 'b-copy.txt');
    assert.strictEqual(cli(['cloud', 'get', 'Docs/b.txt', got, '--work', workDir]).code, 0);
    assert.strictEqual(fs.readFileSync(got, 'utf8'), 'beta');
    const again = cli(['cloud', 'get', 'Docs/b.txt', got, '--work', workDir]);
    assert.strictEqual(again.code, EXIT.USAGE);
    assert.match(again.err, /exists already/);

    // Each kind of difference.
    write(local, 'c.txt', 'only here');
    write(staged, 'd.txt', 'only there');
    await client.put(path.join(staged, 'd.txt'), 'Docs/d.txt');
    write(local, 'a.txt', 'alpha, edited');
    fs.rmSync(path.join(local, 'X'), { recursive: true });
    write(local, 'X', 'a file now');
    const differ = cli(['verify', local, '--work', workDir]);
    assert.strictEqual(differ.code, EXIT.DIFFERENT, differ.out + differ.err);
    assert.deepStrictEqual(differ.out.trimEnd().split('\n'), [   // in code point order of the paths
      'only in the cloud:  Docs/d.txt',
      'a file here, a folder in the cloud: X',
      'only in the cloud:  X/in.txt',
      `other content:      a.txt (md5 here ${md5('alpha, edited')}, in the cloud ${md5('alpha')})`,
      'only here:          c.txt',
      `5 differences between ${local} and the cloud.`,
    ]);
    // A listing goes by path, as verify does, not in the order the items were made.
    write(staged, 'a0.txt', 'made last');
    await client.put(path.join(staged, 'a0.txt'), 'Docs/a0.txt');
    const listed = cli(['cloud', 'ls', 'Docs', '--work', workDir]);
    assert.deepStrictEqual(listed.out.trimEnd().split('\n').map((line) => line.split('  ')[0]),
      ['Docs/a0.txt', 'Docs/b.txt', 'Docs/d.txt']);
  } finally {
    await cloud.stop();
  }
});
