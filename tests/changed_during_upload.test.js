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
const { until, prepareFolder, withEngine, newRoot, md5, waitInStep } = require('./sync_fixture');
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
