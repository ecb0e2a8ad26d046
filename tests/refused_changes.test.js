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
const { statusesSent } = require('./sync_check');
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
        // The names differ on the two sides: the status counts the refusal.
        await until(() => host.requests.some((u) => u.startsWith('/setSyncStatus?') && u.endsWith('&failed=1')),
          `${what}: the refusal counted`);
      });
    } finally {
      await emu.stop();
    }
  }
});

test('cloud items refused for their names count as failures in the status until the cloud removes them', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const good = await mkfile(emu, root.fileId, 'good.txt', 'good');
    const template = await emu.item(good);
    const listed = (fileId, fileName, status = 0) => ({ ...template, fileId, fileName, status,
      path: `/${fileId}/${root.fileId}/` });
    const refused = [['9100000001', 'bad\u0000name.txt'], ['9100000002', 'n'.repeat(256)]];
    const prepared = withEnglish(await prepareFolder(emu, root, { cookies: true }));
    const lastFailed = (host) => {
      const sent = statusesSent(host);
      return sent.length ? sent[sent.length - 1].failed : null;
    };
    const appendOnce = (fileArr) => emu.addFault({ on: 'route', route: 'netDrive.fileHandler.getAllTouchedItemsByFolder',
      action: 'append', append: { fileArr } });
    await appendOnce(refused.map(([id, name]) => listed(id, name)));
    await withEngine(emu, prepared, async ({ child, host }) => {
      await until(() => localFiles(prepared.localPath)['good.txt'], 'good.txt');
      await until(() => alertsWith(host, 'notSynced').length === 2, 'both told');
      // Listed once only: they stay counted at every later pass.
      await until(async () => {
        await child.run('resumeASync', 3);
        return (await emu.faults()).length === 0 && lastFailed(host) === '2';
      }, () => `two failures shown: ${lastFailed(host)}`);
      await appendOnce(refused.map(([id, name]) => listed(id, name, 1)));
      await mkfile(emu, root.fileId, 'later.txt', 'a change, for a listing');
      await until(async () => {
        await child.run('resumeASync', 3);
        return lastFailed(host) === '0' && localFiles(prepared.localPath)['later.txt'];
      }, () => `no failure once removed: ${lastFailed(host)}`);
    });
  } finally {
    await emu.stop();
  }
});

test('a folder add the server keeps refusing while the session holds is told once, and goes up once it is taken', async () => {
  // [what, the answer of every folder add]
  const cases = [['answered -1', -1], ['answered 500', 500]];
  for (const [what, code] of cases) {
    const emu = await startEmulator({ args: ['--interval', '1'] });
    try {
      const root = await newRoot(emu, 'Drive');
      const prepared = withEnglish(await prepareFolder(emu, root, { cookies: true }));
      await withEngine(emu, prepared, async ({ child, host }) => {
        await emu.addFault({ on: 'route', route: 'netDrive.fileHandler.createDir', action: 'code', code, count: -1 });
        const folder = path.join(prepared.localPath, 'New');
        fs.mkdirSync(folder);
        await child.run('createAnItem', folder);
        await until(() => alertsWith(host, 'notSynced').length > 0, `${what}: the host told`, 90000);
        const told = alertsWith(host, 'notSynced');
        assert.strictEqual(told.length, 1, told.join('\n'));
        assert.ok(decodeURIComponent(told[0]).includes(folder), told[0]);
        await emu.clearFaults();
        await until(async () => (await emu.tree(root.fileId)).some((e) => e.path === 'New' && e.type === 2),
          `${what}: the folder in the cloud`);
        await until(() => statusOf(prepared.db, './Drive/New') === '0', `${what}: recorded as synced`);
        assert.strictEqual(alertsWith(host, 'notSynced').length, 1, what);
      });
    } finally {
      await emu.stop();
    }
  }
});
