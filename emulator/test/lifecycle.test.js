'use strict';
// Start, stop and restart: the ready line, exit codes, and the state kept
// across restarts (tree, sessions, sequence, tokens, unfinished block uploads).

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { describe, test } = require('node:test');
const { startEmulator, multipart } = require('../testlib');

const CLI = path.join(__dirname, '..', 'cli.js');
const md5 = (b) => crypto.createHash('md5').update(b).digest('hex');

describe('lifecycle', () => {
  test('the ready line names everything a client needs', async () => {
    const emu = await startEmulator();
    for (const k of ['connectorHost', 'connectorPort', 'webHost', 'controlUrl', 'caFile', 'userId', 'sessionId', 'homeId']) {
      assert.ok(emu[k] !== undefined && emu[k] !== '', k);
    }
    assert.equal(emu.connectorPort, 3080);
    assert.match(emu.connectorHost, /^127\.\d+\.\d+\.\d+$/);
    assert.equal(emu.webHost, `${emu.host}:${new URL(emu.webUrl).port}`);
    assert.match(fs.readFileSync(emu.caFile, 'utf8'), /BEGIN CERTIFICATE/);
    assert.deepEqual(await emu.stop(), { code: 0, signal: null });
  });

  test('state survives a restart, and a kill', async () => {
    const emu = await startEmulator();
    const dir = (await emu.createFolder(emu.homeId, 'Kept')).item;
    await emu.createFile(dir.fileId, 'k.txt', 'kept');
    const extra = await emu.createUser('dora');
    const token = (await emu.web(`/file/batchUploadCheck.do?folderId=${dir.fileId}&folderSize=1`)).json.uploadToken;
    // half of a block upload
    const content = crypto.randomBytes(5000);
    const q = `fileHash=${md5(content)}&fileName=half.bin&fileSize=${content.length}&folderId=${dir.fileId}`;
    let pre = (await emu.web(`/file/preBlockUpload.do?${q}`)).json;
    const block = (start, data) => {
      const mp = multipart([{ name: 'file', filename: 'half.bin', data }, ['uploadToken', pre.uploadToken], ['start', String(start)], ['sid', emu.sessionId]]);
      return emu.web(pre.url, { method: 'POST', headers: { 'Content-Type': mp.contentType }, body: mp.pieces });
    };
    assert.equal((await block(0, content.subarray(0, 3000))).json.start, 3000);
    const treeBefore = await emu.tree(undefined, { all: true });
    const seqBefore = BigInt((await emu.state()).sequence);

    for (const how of ['restart', 'kill']) {
      if (how === 'restart') await emu.restart();
      else {
        await emu.kill();
        await emu.restart();
      }
      assert.deepEqual(await emu.tree(undefined, { all: true }), treeBefore, how);
      const c = await emu.pomelo(); // the seeded session still logs in
      c.close();
      const d = await emu.pomelo({ login: { userId: extra.user.id, sessionId: extra.sessionId } });
      d.close();
    }
    const later = (await emu.createFolder(emu.homeId, 'Later')).item;
    assert.ok(BigInt(later.sequence) > seqBefore);
    pre = (await emu.web(`/file/preBlockUpload.do?${q}`)).json;
    assert.equal(pre.start, 3000);
    const done = (await block(3000, content.subarray(3000))).json;
    assert.equal(done.success, true);
    assert.equal((await emu.item(done.fileId)).md5, md5(content));
    const up = await emu.upload({ folderId: dir.fileId, name: 'tok.txt', content: Buffer.from('t'), via: 'secure', token });
    assert.equal(up.answer.success, true);
    assert.equal((await emu.stop()).code, 0);
  });

  test('exit codes: bad arguments 2, address in use 3, data folder in use 5', async () => {
    const emu = await startEmulator();
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-emu-'));
    const run = (...args) => spawnSync(process.execPath, [CLI, ...args], { encoding: 'utf8', timeout: 30000 });
    try {
      const cases = [
        [[], 2],
        [['--data', tmp, '--bogus'], 2],
        [['--data', tmp, '--host', '10.0.0.1'], 2],
        [['--data', tmp, '--host', emu.host], 3],
        [['--data', emu.dataDir, '--host', emu.host, '--connector-port', '0'], 5],
      ];
      for (const [args, code] of cases) {
        const r = run(...args);
        assert.equal(r.status, code, `${args.join(' ')}: ${r.stderr}`);
        assert.equal(r.stdout, '');
      }
    } finally {
      fs.rmSync(tmp, { recursive: true, force: true });
      await emu.stop();
    }
  });

  test('several emulators run at once on port 3080 of their own addresses', async () => {
    const emus = await Promise.all([startEmulator(), startEmulator(), startEmulator()]);
    assert.equal(new Set(emus.map((e) => e.host)).size, 3);
    for (const e of emus) {
      const c = await e.pomelo();
      c.close();
    }
    await Promise.all(emus.map((e) => e.stop()));
  });

  test('the emulator ends when its standard input closes, if asked to', async () => {
    const emu = await startEmulator();
    emu.child.stdin.end();
    assert.deepEqual(await emu.exited, { code: 0, signal: null });
    await emu.stop();
  });
});
