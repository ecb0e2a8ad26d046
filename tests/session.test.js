'use strict';
// The engine against a real server process: the emulator's connector over
// TLS (its authority given to the engine as cacert.pem in the data folder).
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { startHost, waitOutput, tempDir, initArgs } = require('./helpers');
const { HostServer } = require('./host_server');
const { createHostDb, runSql } = require('./host_db');
const { startEmulator } = require('../emulator/testlib');

async function withSession(fn, { folders = [] } = {}) {
  const emu = await startEmulator();
  const host = await new HostServer().start();
  const dataDir = tempDir('tarvo-session-');
  fs.copyFileSync(emu.caFile, path.join(dataDir, 'cacert.pem'));
  createHostDb(dataDir, { settings: { syncTimeInterval: '0' }, userId: emu.userId, folders });
  const child = startHost(initArgs({
    account: String(emu.userId), session: emu.sessionId, dataDir, webHost: emu.webHost,
    connector: emu.connectorHost, uiPort: host.port,
  }));
  try {
    await waitOutput(child, 'READY\n');
    await fn({ emu, host, child, dataDir });
  } finally {
    child.kill();
    await child.exited;
    await host.stop();
    await emu.stop();
  }
}

test('the session authenticates, and touch(1) then counts', async () => {
  await withSession(async ({ emu, child }) => {
    await waitOutput(child, 'reconnected....\n');
    await child.run('touch', 1);
    assert.ok(child.out.includes('_internalBEAT:1, networkingStat:1\n'), child.out);
    assert.ok(!child.out.includes('pomelo outside is connected, but inside is not'));
    assert.ok(!child.out.includes(emu.sessionId), 'the session id is never printed');
  });
});

test('addASync with local2Remote creates the cloud folder and starts its handler', async () => {
  await withSession(async ({ emu, host, child, dataDir }) => {
    await waitOutput(child, 'reconnected....\n');
    const local = path.join(tempDir('tarvo-local-'), 'Plans');
    fs.mkdirSync(local);
    runSql(path.join(dataDir, 'db.sqlite'),
      `INSERT INTO syncFolders(id, localPath, status, account, enterpriseId, fileId) VALUES(21, '${local}', 0, '${emu.userId}', 0, 0);`);
    const home = await emu.item(emu.homeId);
    await child.run('addASync', 21, true, JSON.stringify(home), local, '[]', 1700000000, 0);
    const alert = await host.waitFor(/^\/alert\?.*action=syncUpReady/);
    const match = /^\/alert\?text=(\d+)--Plans&action=syncUpReady&taskId=-1$/.exec(alert);
    assert.ok(match, alert);
    const newId = Number(match[1]);
    const created = await emu.item(newId);
    assert.strictEqual(created.fileName, 'Plans');
    assert.strictEqual(created.parentId, String(emu.homeId));
    await waitOutput(child, `StorageHandler:0\n${local}\n`);
    // The root's marker file ties the folder to this sync folder's database.
    // The handler's thread writes it after the line above: read once whole.
    const markerPath = path.join(local, '.tarvo');
    let marker = null;
    for (const until = Date.now() + 10000; !marker && Date.now() < until;) {
      try {
        marker = JSON.parse(fs.readFileSync(markerPath, 'utf8'));
      } catch {
        await new Promise((r) => setTimeout(r, 50));
      }
    }
    assert.deepStrictEqual(marker, { id: '1', root: String(newId), uSyncId: `${emu.userId}_21_1700000000` });
    // The follow-up stores the new cloud folder in the host's row.
    const deadline = Date.now() + 10000;
    let row = '';
    while (Date.now() < deadline) {
      row = runSql(path.join(dataDir, 'db.sqlite'), 'select fileId, name from syncFolders where id=21;');
      if (row.startsWith(`${newId}|`)) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.strictEqual(row, `${newId}|Plans\n`);
  });
});

test('a create-folder request the server refuses with 12 alerts instead', async () => {
  await withSession(async ({ emu, host, child }) => {
    await waitOutput(child, 'reconnected....\n');
    // Another user's folder, shared for viewing only: the server refuses a
    // folder inside it, although the record the host passes claims the right.
    const { user: other } = await emu.createUser('other');
    const shared = await emu.createFolder(other.homeId, 'Shared', { as: other.id });
    assert.strictEqual(shared.resultCode, 0, JSON.stringify(shared));
    await emu.grant(shared.item.fileId, emu.userId, 0x1 | 0x20);
    const local = path.join(tempDir('tarvo-local-'), 'Mine');
    fs.mkdirSync(local);
    const record = { ...shared.item, actions: 0xfff };
    await child.run('addASync', 22, true, JSON.stringify(record), local, '[]', 0, 0);
    const alert = await host.waitFor(/^\/alert\?/);
    assert.match(alert, /&action=delete&taskId=22$/);
    assert.ok(child.out.includes('resCode:12\n'));
    assert.ok(!child.out.includes(`StorageHandler:0\n${local}\n`));
  });
});
