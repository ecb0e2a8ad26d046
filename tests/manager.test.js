'use strict';
// The sync manager as the host drives it: initialize against a prepared data
// folder, the per-folder methods, the heartbeat watchdog and the permission
// alert of addASync. A real HTTP server stands in for the host.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { startHost, waitOutput, tempDir, initArgs } = require('./helpers');
const { HostServer } = require('./host_server');
const { createHostDb, runSql } = require('./host_db');

const ROOT_INFO = { fileId: '500', ownerId: '1001', creatorId: '1001', fileName: 'Cloud',
  parentId: '0', path: '/500', type: 2, actions: 0xfff };

function prepareDataDir(folders, settings = { syncTimeInterval: '0' }) {
  const dataDir = tempDir('tarvo-mgr-');
  for (const f of folders) fs.mkdirSync(f.localPath, { recursive: true });
  createHostDb(dataDir, { settings, userId: 1001, folders });
  return dataDir;
}

test('initialize starts the stored active folders and skips the inactive ones', async () => {
  const base = tempDir('tarvo-local-');
  const folders = [
    { id: 3, localPath: path.join(base, 'A'), fileInfo: ROOT_INFO, status: 0 },
    { id: 4, localPath: path.join(base, 'B'), fileInfo: ROOT_INFO, status: 1 },
    { id: 5, localPath: path.join(base, 'C'), fileInfo: ROOT_INFO, status: null },
  ];
  const dataDir = prepareDataDir(folders);
  const host = await new HostServer().start();
  const child = startHost(initArgs({ account: '-1', session: '', dataDir, uiPort: host.port }));
  try {
    await waitOutput(child, 'READY\n');
    assert.ok(child.out.includes('SIZE-OF CURL_OFF_T:8\n'));
    assert.ok(child.out.includes('bThreadSafe:1\nbegin') || child.out.includes('bThreadSafe:1\n'));
    assert.ok(child.out.includes('begin getSyncFolders:1001...\n'), 'account taken from the user table');
    assert.ok(child.out.includes(`StorageHandler:0\n${folders[0].localPath}\n${base}\n`));
    assert.ok(!child.out.includes(folders[1].localPath + '\n'), 'inactive folder not started');
    assert.ok(child.out.includes(`StorageHandler:0\n${folders[2].localPath}\n`), 'empty status is active');
    for (const id of [3, 5]) {
      assert.ok(fs.existsSync(path.join(dataDir, `data${id}.sqlite`)));
      assert.ok(fs.statSync(path.join(dataDir, 'trash', String(id))).isDirectory());
    }
    assert.ok(!fs.existsSync(path.join(dataDir, 'data4.sqlite')));
    // The first status text of each started folder reaches the host.
    await host.waitFor(/^\/setSyncStatus\?task=3&text=.+&syncing=(true|false)&failed=0$/);
  } finally {
    child.kill();
    await child.exited;
    await host.stop();
  }
});

test('per-folder methods print their lines and start, stop and remove handlers', async () => {
  const base = tempDir('tarvo-local-');
  const folders = [
    { id: 3, localPath: path.join(base, 'A'), fileInfo: ROOT_INFO, status: 0 },
    { id: 6, localPath: path.join(base, 'D'), fileInfo: ROOT_INFO, status: 1 },
  ];
  const dataDir = prepareDataDir(folders);
  const host = await new HostServer().start();
  const child = startHost(initArgs({ dataDir, uiPort: host.port }));
  try {
    await waitOutput(child, 'READY\n');
    const mark = () => child.out.length;
    // The banner lines of the manager's operations, without what other
    // threads printed meanwhile.
    const banners = (from) => child.out.slice(from).split('\n')
      .filter((l) => /^-{6,}[a-zA-Z]+-+(begin|end)?$/.test(l)).join('\n');
    let from = mark();
    await child.run('resumeASync', 3);
    assert.strictEqual(banners(from), '---------resumeASync--------------begin');
    from = mark();
    await child.run('resumeASync', 99);
    assert.strictEqual(banners(from),
      '---------resumeASync--------------begin\n---------resumeASync--------------end');
    from = mark();
    await child.run('startASync', 3);  // already running: no end line
    assert.strictEqual(banners(from), '---------startASync--------------begin');
    from = mark();
    await child.run('startASync', 6);  // status 1: nothing starts, the end line is printed
    let out = child.out.slice(from);
    assert.ok(out.includes('---------startASync--------------end\n'));
    assert.ok(!out.includes('StorageHandler:'));
    from = mark();
    await child.run('stopASync', 3);
    out = child.out.slice(from);
    assert.strictEqual(banners(from),
      '---------stopASync------------------\n------------stopASync----------------end');
    assert.ok(out.includes('_ptrTaskThread ended:'));
    assert.ok(out.includes('============the storage has been stoped================='));
    assert.ok(out.includes('------------stopASync----------------end\n'));
    from = mark();
    await child.run('startASync', 3);
    assert.ok(child.out.slice(from).includes('---------startASync--------------end\n'));
    from = mark();
    await child.run('startSync');
    assert.strictEqual(banners(from),
      '---------startSync--------------begin\n---------startSync--------------end');
    from = mark();
    await child.run('stopSync');
    assert.strictEqual(banners(from), '---------stopSync------------------');
    assert.ok(child.out.slice(from).includes('setSyncing(bool syncing)...\n'));
    await host.waitFor(/^\/setSyncStatus\?task=3&text=.*&syncing=false&failed=0$/);
    from = mark();
    await child.run('removeASync', 3);
    out = child.out.slice(from);
    assert.strictEqual(banners(from),
      '------------removeASync----------------begin\n------------removeASync----------------end');
    assert.ok(out.includes('============the storage has been stoped================='));
    from = mark();
    await child.run('removeASync', 3);  // unknown now: only the two lines
    assert.strictEqual(banners(from),
      '------------removeASync----------------begin\n------------removeASync----------------end');
    assert.ok(!child.out.slice(from).includes('the storage has been stoped'));
    // The database row is left as it was.
    const rows = runSql(path.join(dataDir, 'db.sqlite'), 'select id, status from syncFolders order by id;');
    assert.strictEqual(rows, '3|0\n6|1\n');
  } finally {
    child.kill();
    await child.exited;
    await host.stop();
  }
});

test('addASync without the create-folder right alerts in the chosen language', async (t) => {
  for (const [ini, text] of [
    ['[General]\nLanguage=en\n', "You don't have permission to create a new folder in the desinated cloud folder. Please choose another one."],
    [null, '您没有权限在指定云端目录下新建目录。请另外指定一个目录。'],
  ]) {
    const dataDir = prepareDataDir([]);
    if (ini) fs.writeFileSync(path.join(dataDir, 'SystemSetting.ini'), ini);
    const host = await new HostServer().start();
    const child = startHost(initArgs({ dataDir, uiPort: host.port }));
    try {
      await waitOutput(child, 'READY\n');
      const local = path.join(tempDir('tarvo-local-'), 'Plans');
      fs.mkdirSync(local);
      await child.run('addASync', 9, true, JSON.stringify({ ...ROOT_INFO, actions: 0x1 | 0x20 }),
        local, '[]', 0, 0);
      const url = await host.waitFor(/^\/alert\?.*action=delete/);
      assert.strictEqual(url, `/alert?text=${encodeURIComponent(text).replace(/[!'()*]/g,
        (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase())}&action=delete&taskId=9`);
      assert.ok(!child.out.includes('StorageHandler:'));
    } finally {
      child.kill();
      await child.exited;
      await host.stop();
    }
  }
});

test('addASync of an existing cloud folder starts one handler; a second call changes nothing', async () => {
  const dataDir = prepareDataDir([]);
  const host = await new HostServer().start();
  const child = startHost(initArgs({ dataDir, uiPort: host.port }));
  try {
    await waitOutput(child, 'READY\n');
    const local = path.join(tempDir('tarvo-local-'), 'Work');
    fs.mkdirSync(local);
    await child.run('addASync', 11, false, JSON.stringify(ROOT_INFO), local, '["7"]', 0, 2);
    await child.run('addASync', 11, false, JSON.stringify(ROOT_INFO), local, '[]', 0, 2);
    const starts = child.out.split(`StorageHandler:0\n${local}\n`).length - 1;
    assert.strictEqual(starts, 1, 'sync type 0 on this path, started once');
    assert.ok(fs.existsSync(path.join(dataDir, 'data11.sqlite')));
  } finally {
    child.kill();
    await child.exited;
    await host.stop();
  }
});

test('the watchdog ends the process when no heartbeat is counted', async () => {
  const cases = [
    { beats: 0, note: 'never touched' },
    { beats: 3, note: 'touched, then silent' },
  ];
  for (const c of cases) {
    const dataDir = prepareDataDir([]);
    const child = startHost(initArgs({ dataDir }), ', { watchdogPeriodMs: 1500 }');
    await waitOutput(child, 'READY\n');
    for (let i = 0; i < c.beats; i++) await child.run('touch', 0);
    const code = await child.exited;
    assert.strictEqual(code, 2000 & 0xff, c.note);
    assert.ok(child.out.endsWith('_internalBEAT HAS NOT BEEN UPDATED FOR A LONG TIME\n'), c.note);
    if (c.beats) assert.ok(child.out.includes(`_internalBEAT:${c.beats}, networkingStat:0\n`));
  }
});

test('regular heartbeats keep the process alive past the watchdog period', async () => {
  const dataDir = prepareDataDir([]);
  const child = startHost(initArgs({ dataDir }), ', { watchdogPeriodMs: 1000 }');
  try {
    await waitOutput(child, 'READY\n');
    for (let i = 0; i < 8; i++) {
      await child.run('touch', 2);
      await new Promise((r) => setTimeout(r, 400));
    }
    assert.ok(!child.out.includes('_internalBEAT HAS NOT BEEN UPDATED'));
    assert.ok(child.out.includes('_internalBEAT:8, networkingStat:2\n'));
  } finally {
    child.kill();
    await child.exited;
  }
});

test('an upload-once folder with nothing pending alerts and ends its task thread', async () => {
  const base = tempDir('tarvo-local-');
  const folders = [{ id: 8, localPath: path.join(base, 'Once'), fileInfo: ROOT_INFO, status: 0, syncType: 3 }];
  const dataDir = prepareDataDir(folders);
  fs.writeFileSync(path.join(dataDir, 'SystemSetting.ini'), '[General]\nLanguage=en\n');
  const host = await new HostServer().start();
  const child = startHost(initArgs({ dataDir, uiPort: host.port }));
  try {
    await waitOutput(child, 'READY\n');
    const alert = await host.waitFor(/^\/alert\?.*action=delete/);
    assert.strictEqual(alert, '/alert?text=Upload%20completed%21&action=delete&taskId=8');
    await waitOutput(child, 'everything is OK..., quit this thread now\n');
    // The handler stays until the host removes it; its destruction still joins.
    const from = child.out.length;
    await child.run('removeASync', 8);
    assert.ok(child.out.slice(from).includes('_ptrTaskThread ended:'));
  } finally {
    child.kill();
    await child.exited;
    await host.stop();
  }
});
