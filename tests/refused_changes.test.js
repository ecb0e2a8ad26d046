'use strict';
// Changes the cloud refuses, and what the engine does with what comes after
// them: a local rename the cloud refused keeps the folder's cloud content
// coming down under the local name.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEngine, withEnglish, statusOf, alertsWith, newRoot, mkdir, mkfile, md5,
  localFiles } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

test('a cloud file new in a folder whose local rename or move the cloud refused comes down under its local path', async () => {
  // [what, route refused, code, local place of Docs, l_status it ends in]
  const cases = [
    ['rename refused', 'netDrive.fileHandler.rename', 330, 'Papers', '25'],
    ['rename denied', 'netDrive.fileHandler.rename', 12, 'Papers', '22'],
    ['move refused', 'netDrive.fileHandler.move', 330, 'Other/Docs', '26'],
    ['move denied', 'netDrive.fileHandler.move', 12, 'Other/Docs', '23'],
  ];
  for (const [what, route, code, to, refusedState] of cases) {
    const emu = await startEmulator();
    try {
      const root = await newRoot(emu, 'Drive');
      const docs = await mkdir(emu, root.fileId, 'Docs');
      await mkfile(emu, docs, 'old.txt', 'synced before');
      await mkdir(emu, root.fileId, 'Other');
      const prepared = withEnglish(await prepareFolder(emu, root, { cookies: true }));
      await withEngine(emu, prepared, async ({ child, host }) => {
        const local = prepared.localPath;
        await until(() => localFiles(local)['Docs/old.txt'], `${what}: the first download`);
        await emu.addFault({ on: 'route', route, action: 'code', code, count: -1 });
        fs.renameSync(path.join(local, 'Docs'), path.join(local, to));
        await child.run('renameAnItem', path.join(local, 'Docs'), path.join(local, to));
        await until(() => statusOf(prepared.db, `./Drive/${to}`) === refusedState,
          () => `${what}: refused, ${statusOf(prepared.db, `./Drive/${to}`)}`);
        await mkfile(emu, docs, 'new.txt', 'new in the cloud');
        await until(() => localFiles(local)[`${to}/new.txt`] === md5('new in the cloud'),
          () => `${what}: the new cloud file under ${to}: ${JSON.stringify(localFiles(local))}`);
        assert.deepStrictEqual(alertsWith(host, 'notSynced').filter((u) => u.includes('new.txt')), [], what);
      });
    } finally {
      await emu.stop();
    }
  }
});
