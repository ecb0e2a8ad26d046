'use strict';
// A file that changes under its block upload (truncated, or replaced by a
// rename) ends that upload at once and goes up again with what it holds
// then. The emulator gives a request that brings no data up only after ten
// minutes here, so an upload left waiting for bytes that never come shows as
// a test that runs out of time.
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEngine, withEnglish, alertsWith, newRoot, md5, waitInStep } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

const MiB = 1024 * 1024;

test('a file truncated or replaced during its block upload goes up again with its new content', async () => {
  // [what, the change made while the first block's answer is held]
  const cases = [
    ['truncated', (file) => fs.truncateSync(file, MiB)],
    ['truncated inside the second block', (file) => fs.truncateSync(file, 17 * MiB)],
    ['replaced by a rename', (file) => {
      fs.writeFileSync(`${file}.new`, crypto.randomBytes(2 * MiB));
      fs.renameSync(`${file}.new`, file);
    }],
  ];
  await Promise.all(cases.map(async ([what, change]) => {
    const emu = await startEmulator({ args: ['--upload-stall', '600'] });
    try {
      const root = await newRoot(emu, 'Drive');
      const prepared = await prepareFolder(emu, root, { cookies: true });
      await withEngine(emu, prepared, async ({ child }) => {
        const file = path.join(prepared.localPath, 'big.bin');
        fs.writeFileSync(file, crypto.randomBytes(20 * MiB));
        // Carried out, answered late: the first 16 MiB block is in, the next not sent yet.
        await emu.addFault({ on: 'http', path: '/file/upload.do', action: 'delay', ms: 3000 });
        await child.run('createAnItem', file);
        await until(async () => (await emu.log({ kind: 'http' })).some((e) => e.path === '/file/upload.do'),
          `${what}: the first block`);
        change(file);
        const files = await waitInStep(emu, root.fileId, prepared.localPath, what);
        assert.deepStrictEqual(files, { 'big.bin': md5(fs.readFileSync(file)) }, what);
      });
    } finally {
      await emu.stop();
    }
  }));
});

// Another device's version made while this side's edit of the same file
// goes up: found before the commit, or named by the commit's answer (made
// between the check and the commit), both contents end as live files on both
// sides; where the cloud's version cannot be fetched, the host is told it is
// in the file's history.
test('a cloud version made while a local edit goes up is kept live, or told', async () => {
  // [what, the request held while the other device makes its version,
  //  a fault that keeps every content from coming, both live, the alert's words]
  const cases = [
    ['during the pre-upload', '/file/filePreUpload.do', null, true, null],
    ['during the committing request', '/file/upload.do', null, true, 'it is kept as'],
    ['during the commit, not fetched', '/file/upload.do', { on: 'http', path: '/content', action: 'status', status: 500, count: -1 },
      false, 'version history (version 2)'],
  ];
  await Promise.all(cases.map(async ([what, held, noContent, bothLive, told]) => {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const fileId = (await emu.createFile(root.fileId, 'f.txt', 'version one')).item.fileId;
      const prepared = withEnglish(await prepareFolder(emu, root, { cookies: true }));
      await withEngine(emu, prepared, async ({ child, host }) => {
        const file = path.join(prepared.localPath, 'f.txt');
        await until(() => fs.existsSync(file), `${what}: the first download`);
        if (noContent) await emu.addFault(noContent);
        await emu.addFault({ on: 'http', path: held, action: 'delay', ms: 3000 });
        fs.writeFileSync(file, 'edited here');
        const later = new Date(Date.now() + 5000);
        fs.utimesSync(file, later, later);
        await child.run('newVersion', file);
        await until(async () => (await emu.log({ kind: 'http' })).some((e) => e.path === held), `${what}: held`);
        assert.strictEqual((await emu.newVersion(fileId, 'from the other device')).resultCode, 0);
        let files;
        await until(async () => {
          files = await waitInStep(emu, root.fileId, prepared.localPath, what);
          return Object.keys(files).length === (bothLive ? 2 : 1) && Object.values(files).includes(md5('edited here'));
        }, () => `${what}: ${JSON.stringify(files)}`);
        if (bothLive) {
          assert.deepStrictEqual(Object.values(files).sort(), [md5('edited here'), md5('from the other device')].sort(), what);
        }
        if (told) {
          await until(() => alertsWith(host, 'conflict').length === 1, `${what}: the host told`);
          const text = new URLSearchParams(alertsWith(host, 'conflict')[0].split('?')[1]).get('text');
          assert.ok(text.startsWith(file) && text.includes(told), text);
          const copy = Object.keys(files).find((name) => name !== 'f.txt');
          if (copy) assert.ok(text.includes(path.join(prepared.localPath, copy)), text);
          else assert.strictEqual((await emu.content(fileId, 2)).toString(), 'from the other device');
        }
      });
    } finally {
      await emu.stop();
    }
  }));
});
