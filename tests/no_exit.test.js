'use strict';
// What users do never ends the host process: a local-to-cloud folder added
// before the session is up, and reports the database cannot place (git work
// in a sync folder, a folder whose marker was deleted, a folder copied
// together with its marker).
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { startHost, waitOutput, tempDir, initArgs } = require('./helpers');
const { HostServer } = require('./host_server');
const { createHostDb, runSql } = require('./host_db');
const { until } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

const SYNC_ID = 21;

test('addASync before authentication and unplaceable reports leave the host running', async () => {
  const emu = await startEmulator();
  const host = await new HostServer().start();
  const dataDir = tempDir('tarvo-noexit-');
  fs.copyFileSync(emu.caFile, path.join(dataDir, 'cacert.pem'));
  fs.writeFileSync(path.join(dataDir, 'cookies.txt'),
    `${emu.host}\tFALSE\t/\tFALSE\t0\tsid\t${emu.sessionId}\n`, { mode: 0o600 });
  createHostDb(dataDir, { settings: { syncTimeInterval: '0' }, userId: emu.userId });
  // The session comes up late, and the first creation after it is still
  // answered "not logged in".
  await emu.addFault({ on: 'route', route: 'sconnector.entryHandler.connect', action: 'delay', ms: 3000 });
  await emu.addFault({ on: 'route', route: 'netDrive.fileHandler.createDir', action: 'code', code: 401 });
  const child = startHost(initArgs({
    account: String(emu.userId), session: emu.sessionId, dataDir, webHost: emu.webHost,
    connector: emu.connectorHost, uiPort: host.port,
  }));
  const alive = () => assert.strictEqual(child.exitCode, null, child.out);
  try {
    await waitOutput(child, 'READY\n');
    const local = path.join(tempDir('tarvo-local-'), 'Plans');
    fs.mkdirSync(local);
    runSql(path.join(dataDir, 'db.sqlite'), `INSERT INTO syncFolders(id, localPath, status, account, enterpriseId, fileId)
      VALUES(${SYNC_ID}, '${local}', 0, '${emu.userId}', 0, 0);`);
    const home = await emu.item(emu.homeId);
    await child.run('addASync', SYNC_ID, true, JSON.stringify(home), local, '[]', 1700000000, 0);
    assert.ok(!child.out.includes('reconnected....\n'), 'the session was up before the folder was added');

    const alert = await host.waitFor(/^\/alert\?.*action=syncUpReady/);
    const rootId = Number(/^\/alert\?text=(\d+)--Plans&/.exec(alert)[1]);
    assert.strictEqual((await emu.item(rootId)).fileName, 'Plans');
    assert.ok(child.out.includes('resCode:401\n'), child.out);
    alive();

    // A cloud folder arrives with its marker.
    const docs = await emu.createFolder(rootId, 'Docs');
    assert.strictEqual(docs.resultCode, 0);
    await child.run('resumeASync', SYNC_ID);
    await until(() => fs.existsSync(path.join(local, 'Docs', '.tarvo')), 'the marker of Docs');

    // Git work: nothing below a hidden folder is recorded or reported.
    const objects = path.join(local, '.git', 'objects', 'ab');
    fs.mkdirSync(objects, { recursive: true });
    fs.writeFileSync(path.join(objects, 'cdef'), 'blob');
    for (const p of [path.join(local, '.git'), path.join(local, '.git', 'objects'), objects, path.join(objects, 'cdef')]) {
      await child.run('createAnItem', p);
      await child.run('newVersion', p);
    }
    alive();

    // The marker of Docs deleted, a file created in it.
    fs.unlinkSync(path.join(local, 'Docs', '.tarvo'));
    fs.writeFileSync(path.join(local, 'Docs', 'late.txt'), 'late');
    const scans = () => child.out.split('parse Local finished').length;
    const scansBefore = scans();
    await child.run('createAnItem', path.join(local, 'Docs', 'late.txt'));
    assert.ok(child.out.includes('parentInfo does not exist, ignore it...\n'), child.out);
    alive();

    // Docs copied with its marker: the copy's marker names the record of Docs.
    // The scan writes the marker on its way: reports made before it ended are ignored.
    await until(() => fs.existsSync(path.join(local, 'Docs', '.tarvo')) && scans() > scansBefore,
      'the marker of Docs written again by a finished scan');
    fs.cpSync(path.join(local, 'Docs'), path.join(local, 'Copy'), { recursive: true });
    fs.writeFileSync(path.join(local, 'Copy', 'x.txt'), 'copied');
    await child.run('createAnItem', path.join(local, 'Copy', 'x.txt'));
    assert.ok(child.out.includes(`parentPath1:./Plans/Docs, parentPath2:./Plans/Copy\nparentPath is not right...\n`),
      child.out);
    alive();

    // The full scans the reports asked for settle both folders.
    await until(async () => {
      const paths = (await emu.tree(rootId)).map((e) => e.path);
      return ['Docs/late.txt', 'Copy/x.txt', 'Copy/late.txt'].every((p) => paths.includes(p));
    }, 'the files of Docs and Copy in the cloud');
    const paths = (await emu.tree(rootId)).map((e) => e.path);
    assert.ok(!paths.some((p) => p.includes('.git')), paths.join('\n'));
    alive();
  } finally {
    child.kill();
    await child.exited;
    await host.stop();
    await emu.stop();
  }
});
