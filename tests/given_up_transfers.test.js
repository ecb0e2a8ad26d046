'use strict';
// Transfers given up after their failures in a row come back: at the next
// start, after a pause that grows from one minute, and at once for a new
// local edit or a new cloud version. The status counts them while they wait;
// their failed_files rows stay.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEngine, statusOf, newRoot, mkfile, waitInStep } = require('./sync_fixture');
const { runSql } = require('./host_db');
const { startEmulator } = require('../emulator/testlib');

const failedShown = (host) => host.requests.some((u) => u.startsWith('/setSyncStatus?') && /&failed=[1-9]/.test(u));

// How each side's transfer fails, and what brings it back once the cause is gone.
const SIDES = {
  download: {
    fault: { on: 'http', path: '/netdrive/getOriginFileUrl.do', action: 'code', code: 999, count: -1 },
    givenUp: '19',
    async start(emu, root, prepared) { return mkfile(emu, root.fileId, 'f.txt', 'from the cloud'); },
    again: {
      'a new cloud version': async ({ emu, fileId }) => { await emu.newVersion(fileId, 'from the cloud, later'); },
    },
  },
  upload: {
    fault: { on: 'http', path: '/file/filePreUpload.do', action: 'code', code: 999, count: -1 },
    givenUp: '18',
    async start(emu, root, prepared, child) {
      const file = path.join(prepared.localPath, 'f.txt');
      fs.writeFileSync(file, 'from here');
      await child.run('createAnItem', file);
    },
    again: {
      'a new local edit': async ({ child, prepared }) => {
        const file = path.join(prepared.localPath, 'f.txt');
        fs.writeFileSync(file, 'from here, edited');
        // Edits are told apart by their time in seconds: this one is later.
        const later = new Date(Date.now() + 5000);
        fs.utimesSync(file, later, later);
        await child.run('newVersion', file);
      },
    },
  },
};
const RESTART = 'a restart';
const PAUSE = 'the pause';

test('a given-up download or upload is tried again after a restart, a pause, or a new version', async () => {
  const cases = [];
  for (const [side, how] of Object.entries(SIDES))
    for (const trigger of [RESTART, PAUSE, ...Object.keys(how.again)]) cases.push([side, trigger]);
  await Promise.all(cases.map(async ([side, trigger]) => {
    const what = `${side}, ${trigger}`;
    const how = SIDES[side];
    const emu = await startEmulator({ args: ['--interval', '1'] });
    try {
      const root = await newRoot(emu, 'Drive');
      const prepared = await prepareFolder(emu, root, { cookies: true });
      await emu.addFault(how.fault);
      let fileId;
      await withEngine(emu, prepared, async ({ child, host }) => {
        fileId = await how.start(emu, root, prepared, child);
        await until(() => statusOf(prepared.db, './Drive/f.txt') === how.givenUp,
          () => `${what}: given up, ${statusOf(prepared.db, './Drive/f.txt')}`, 120000);
        await until(() => failedShown(host), `${what}: the failure in the status`);
        await emu.clearFaults();
        if (trigger === RESTART) return;
        if (trigger !== PAUSE) await how.again[trigger]({ emu, child, prepared, fileId });
        // A pause of one minute; with a trigger, at once.
        await until(() => statusOf(prepared.db, './Drive/f.txt') === '0',
          () => `${what}: synced again, ${statusOf(prepared.db, './Drive/f.txt')}`, trigger === PAUSE ? 150000 : 30000);
      });
      if (trigger === RESTART) {
        await withEngine(emu, prepared, async () => {
          await until(() => statusOf(prepared.db, './Drive/f.txt') === '0',
            () => `${what}: synced again, ${statusOf(prepared.db, './Drive/f.txt')}`);
        });
      }
      const files = await waitInStep(emu, root.fileId, prepared.localPath, what);
      assert.deepStrictEqual(Object.keys(files), ['f.txt'], what);
      assert.notStrictEqual(runSql(prepared.db, 'select count(*) from failed_files;').trim(), '0', `${what}: rows kept`);
    } finally {
      await emu.stop();
    }
  }));
});
