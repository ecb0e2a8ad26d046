'use strict';
// The script-visible behaviour of the TarvoSync class.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { runAddon, tempDir, initArgs } = require('./helpers');
const { createHostDb } = require('./host_db');

const METHODS = ['initialize', 'startSync', 'stopSync', 'addASync', 'removeASync', 'startASync',
  'stopASync', 'resumeASync', 'createAnItem', 'removeAnItem', 'renameAnItem', 'touch',
  'newVersion', 'settingChanged', 'notifyExplorer1', 'setFileAttrReadOnly', 'fileIsLocked', 'confirmDeletes'];

test('loading prints the locale and the class has exactly the 17 methods and confirmDeletes', () => {
  const r = runAddon(`
    const names = Object.getOwnPropertyNames(TarvoSync.prototype).filter(n => n !== 'constructor');
    console.log(JSON.stringify(names));
    console.log(TarvoSync() === undefined, new TarvoSync() instanceof TarvoSync);`);
  assert.strictEqual(r.status, 0, r.stderr);
  const lines = r.stdout.split('\n');
  assert.match(lines[0], /^locName:.+/);
  assert.deepStrictEqual(JSON.parse(lines[1]), METHODS);
  assert.strictEqual(lines[2], 'true true');
});

test('argument checks throw the TypeError of the first failing check', async (t) => {
  const cases = [
    ['initialize', `'1','2','3','4','5'`, '5: Wrong arguments'],
    ['initialize', `'1','2','3','4','5','6', 0`, '6: Wrong arguments'],
    ['initialize', `'1','2','3','4','5','6', 0, 1`, '6: Wrong arguments'],
    ['initialize', `1,'2','3','4','5','6', 0, true`, '0: Wrong arguments'],
    ['addASync', ``, '0: Wrong arguments'],
    ['addASync', `1, 1`, '1: Wrong arguments'],
    ['addASync', `1, true, '{}', '/x', '[]', 0`, '6: Wrong arguments'],
    ['addASync', `1, true, '{}', '/x', 5, 0, 0`, '4: Wrong arguments'],
    ['removeASync', `'1'`, '0: Wrong arguments'],
    ['startASync', ``, '0: Wrong arguments'],
    ['stopASync', `null`, '0: Wrong arguments'],
    ['resumeASync', `true`, '0: Wrong arguments'],
    ['createAnItem', `1`, '0: Wrong arguments'],
    ['removeAnItem', ``, '0: Wrong arguments'],
    ['newVersion', `{}`, '0: Wrong arguments'],
    ['renameAnItem', `'/a'`, '1: Wrong arguments'],
    ['notifyExplorer1', `'/a', '1', '2'`, '1: Wrong arguments'],
    ['notifyExplorer1', `'/a', 1, 2`, '2: Wrong arguments'],
    ['setFileAttrReadOnly', `'/a'`, '1: Wrong arguments'],
    ['fileIsLocked', `7`, '0: Wrong arguments'],
    ['confirmDeletes', `'3', true`, '0: Wrong arguments'],
    ['confirmDeletes', `3`, '1: Wrong arguments'],
    ['confirmDeletes', `3, 1`, '1: Wrong arguments'],
  ];
  const body = cases.map(([method, args]) => `
    try { s.${method}(${args}); console.log('no throw'); }
    catch (e) { console.log(e instanceof TypeError ? 'TypeError:' + e.message : 'other:' + e); }`);
  const r = runAddon(`const s = new TarvoSync();\n${body.join('\n')}`);
  assert.strictEqual(r.status, 0, r.stderr);
  const got = r.stdout.split('\n').filter(l => /^(TypeError|other|no throw)/.test(l));
  assert.deepStrictEqual(got, cases.map(c => 'TypeError:' + c[2]));
});

test('a method called on another receiver is rejected by the engine', () => {
  const r = runAddon(`
    try { TarvoSync.prototype.touch.call({}, 0); console.log('no throw'); }
    catch (e) { console.log(e instanceof TypeError); }`);
  assert.match(r.stdout, /\ntrue\n/);
});

test('file methods print their script line before the checks', () => {
  const dir = tempDir();
  const file = path.join(dir, 'f.txt');
  fs.writeFileSync(file, 'x');
  const r = runAddon(`
    const s = new TarvoSync();
    try { s.fileIsLocked(); } catch (e) {}
    console.log('missing', s.fileIsLocked(${JSON.stringify(path.join(dir, 'none'))}));
    console.log('free', s.fileIsLocked(${JSON.stringify(file)}));
    s.setFileAttrReadOnly(${JSON.stringify(file)}, 1);
    console.log('mode', (require('fs').statSync(${JSON.stringify(file)}).mode & 0o222).toString(8));
    s.setFileAttrReadOnly(${JSON.stringify(file)}, 0);
    console.log('mode', (require('fs').statSync(${JSON.stringify(file)}).mode & 0o200).toString(8));
    s.notifyExplorer1('', 0, '0');
    s.notifyExplorer1('/a%20b', 8192, '-12');`);
  assert.strictEqual(r.status, 0, r.stderr);
  const lines = r.stdout.split('\n');
  assert.strictEqual(lines[1], 'HELLO FROM CPP MODULE', 'printed although the check failed');
  assert.ok(r.stdout.includes('HELLO FROM CPP MODULE\nmissing 1\n'));
  assert.ok(r.stdout.includes('HELLO FROM CPP MODULE\nfree 0\n'));
  assert.ok(r.stdout.includes(`文件${file}的只读属性设置成功\\nmode 0\n`));
  assert.ok(r.stdout.includes('mode 200\n'));
  assert.ok(r.stdout.includes('notifyExplorer_1:, 0, 0\n'));
  assert.ok(r.stdout.includes('notifyExplorer_1:/a%20b, 8192, -12\nnotifyShell:/a b, 8192\n'));
});

test('initialize stores the switches, reads the language and creates the log folder', async (t) => {
  const cases = [
    { ini: '[General]\nLanguage = en\n', secure: true, whole: false,
      expect: 'language type:en\nLANGUAGE-TYPE:1\n', flags: '1,0' },
    { ini: '[General]\nLanguage = en', secure: false, whole: 1,
      expect: 'language type:e\nLANGUAGE-TYPE:0\n', flags: '0,1' },
    { ini: null, secure: 0, whole: 'yes', expect: 'LANGUAGE-TYPE:0\n', flags: '0,1' },
  ];
  for (const c of cases) {
    const dataDir = tempDir();
    if (c.ini !== null) fs.writeFileSync(path.join(dataDir, 'SystemSetting.ini'), c.ini);
    require('./host_db').createHostDb(dataDir, { settings: {}, userId: 1 });
    const args = initArgs({ dataDir, secure: c.secure, whole: c.whole });
    const r = runAddon(`new TarvoSync().initialize(...${JSON.stringify(args)}); process.exit(0);`);
    assert.strictEqual(r.status, 0, r.stdout);
    const banner = '99999999999999999999999999999999999\n' + c.flags +
      '\n999999999999999999999999999999999999999999\n';
    assert.ok(r.stdout.includes(banner + c.expect), r.stdout);
    assert.strictEqual(fs.statSync(path.join(dataDir, 'log', 'debug.log')).size, 0);
  }
});

test('initialize ends the process with 50 when the log folder cannot be made', () => {
  const dir = tempDir();
  const dataDir = path.join(dir, 'plainfile');
  fs.writeFileSync(dataDir, '');
  const r = runAddon(`new TarvoSync().initialize(...${JSON.stringify(initArgs({ dataDir }))});`);
  assert.strictEqual(r.status, 50);
  assert.ok(r.stdout.endsWith('can not create the log path...\n'), r.stdout);
});

test('touch(1) is not counted while the session is unauthenticated', () => {
  const r = runAddon(`const s = new TarvoSync(); s.touch(1); s.touch(0);`);
  assert.ok(r.stdout.includes('pomelo outside is connected, but inside is not...\n'));
});

test('addASync prints the record and arguments and never calls the callback', () => {
  const r = runAddon(`
    const s = new TarvoSync();
    s.addASync(7, false, '{"fileId":"5","type":2,"actions":4}', '/tmp/x', 'not json', 10, 1,
      () => console.log('CALLED'));`);
  assert.strictEqual(r.status, 0, r.stderr);
  assert.ok(r.stdout.includes('strInfo:{"fileId":"5","type":2,"actions":4}\n' +
    'fileSize:0, actions:4, cTime:0\nnot allowed to see this folder\nactions:4\n' +
    'syncId:7\nlocal2Remote:0\nlocalPath:/tmp/x\n'), r.stdout);
  assert.ok(!r.stdout.includes('CALLED'));
});

test('before initialize the manager methods only say so; a second initialize is ignored', () => {
  const dataDir = tempDir();
  require('./host_db').createHostDb(dataDir, { settings: {}, userId: 1 });
  const args = JSON.stringify(initArgs({ dataDir }));
  const r = runAddon(`
    const s = new TarvoSync();
    s.startSync(); s.stopSync(); s.removeASync(1); s.startASync(1); s.stopASync(1);
    s.resumeASync(1); s.createAnItem('/a'); s.removeAnItem('/a'); s.renameAnItem('/a', '/b');
    s.newVersion('/a'); s.touch(0); s.settingChanged();
    s.addASync(1, false, '{}', '/a', '[]', 0, 0);
    s.initialize(...${args});
    console.log('FIRST DONE');
    s.initialize(...${args});
    new TarvoSync().initialize(...${args});
    process.exit(0);`);
  assert.strictEqual(r.status, 0, r.stderr);
  for (const m of ['startSync', 'stopSync', 'removeASync', 'startASync', 'stopASync', 'resumeASync',
    'createAnItem', 'removeAnItem', 'renameAnItem', 'newVersion', 'touch', 'settingChanged', 'addASync']) {
    assert.ok(r.stdout.includes(`TarvoSync.${m}: not initialized, call ignored\n`), m);
  }
  const after = r.stdout.split('FIRST DONE\n')[1];
  assert.strictEqual(after.split('TarvoSync.initialize: already initialized, call ignored\n').length - 1, 2);
  assert.ok(!after.includes('99999999999999999999999999999999999'), 'nothing was stored again');
});

// The trash lives in the data folder the host gives; a data folder where it
// cannot be made is a broken installation, which ends the start with the
// trash's exit code.
test('a sync folder whose trash folder cannot be made ends the process with 43', () => {
  const dataDir = tempDir();
  fs.symlinkSync(path.join(dataDir, 'nowhere'), path.join(dataDir, 'trash'));
  const localPath = tempDir('tarvo-local-');
  createHostDb(dataDir, { settings: {}, userId: 1, folders: [{ id: 4, localPath, status: 0, account: '1', createTime: 1,
    fileId: 10, name: 'R', fileInfo: { fileId: '10', type: 2, fileName: 'R', actions: 4095 } }] });
  const r = runAddon(`new TarvoSync().initialize(...${JSON.stringify(initArgs({ dataDir, account: '1' }))});`);
  assert.strictEqual(r.status, 43, r.stdout);
  assert.ok(r.stdout.endsWith(`can not create the trash folder ${path.join(dataDir, 'trash', '4')}\n`), r.stdout);
});
