'use strict';
// The real host (its watcher included) while another device renames or moves
// a folder in which something changed here that the watcher holds back yet:
// the engine renames the folder on disk first, and the change must still go
// up under the new path, once, with its content; until then the status must
// not say synced for good. A file kept being written through an open
// descriptor keeps the watcher waiting until the folder has moved on disk.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { startEmulator } = require('../emulator/testlib');
const { RealHost, writeHostConfig } = require('./soak/real_host');
const { snapshot } = require('./soak/user_world');
const { tempDir } = require('./helpers');
const { until, mkdir, mkfile, md5 } = require('./sync_fixture');

const KNOWN = 'synced before\n';

// make(folder) changes the folder here and returns a descriptor of the file
// written on, which starts as `grows`; expect(to, grown) is then the tree.
const B_BIN = Buffer.alloc(300 * 1024, 7);
const changes = [
  { what: 'a nested tree made in it', grows: '',
    make: (folder) => {
      fs.mkdirSync(path.join(folder, 'new/deep'), { recursive: true });
      fs.writeFileSync(path.join(folder, 'new/a.txt'), 'a new file\n');
      fs.writeFileSync(path.join(folder, 'new/deep/b.bin'), B_BIN);
      return fs.openSync(path.join(folder, 'new/deep/growing.txt'), 'a');
    },
    expect: (to, grown) => ({ [`${to}/known.txt`]: md5(KNOWN), [`${to}/new/a.txt`]: md5('a new file\n'),
      [`${to}/new/deep/b.bin`]: md5(B_BIN), [`${to}/new/deep/growing.txt`]: md5(grown) }) },
  { what: 'a file in it edited', grows: KNOWN,
    make: (folder) => fs.openSync(path.join(folder, 'known.txt'), 'a'),
    expect: (to, grown) => ({ [`${to}/known.txt`]: md5(grown) }) },
];

const cloudChanges = [
  { how: 'renamed', to: 'Drive/G', apply: (emu, ids) => emu.rename(ids.folder, 'G') },
  { how: 'moved', to: 'Drive/H/F', apply: (emu, ids) => emu.move(ids.folder, ids.other) },
];

async function cloudTree(emu, rootId) {
  return (await emu.tree(rootId)).filter((e) => e.type === 1).map((e) => [`Drive/${e.path}`, e.md5]).sort();
}

async function trial(change, cloud) {
  const name = `${change.what}, the folder ${cloud.how} in the cloud`;
  const base = tempDir('tarvo-moved-before-watcher-');
  const emu = await startEmulator({ dataDir: path.join(base, 'cloud'), args: ['--interval', '1'] });
  let host = null;
  try {
    const root = (await emu.createFolder(emu.homeId, 'Drive')).item;
    const ids = { folder: await mkdir(emu, root.fileId, 'F'), other: await mkdir(emu, root.fileId, 'H') };
    await mkfile(emu, ids.folder, 'known.txt', KNOWN);
    const drive = path.join(base, 'disk', 'Drive');
    fs.mkdirSync(drive, { recursive: true });
    const dataDir = path.join(base, 'disk', 'data');
    const configFile = path.join(base, 'host.json');
    await writeHostConfig(configFile, emu, root, { localPath: drive, dataDir });
    host = new RealHost(configFile, path.join(base, 'host.log'), dataDir).start();
    const local = () => [...snapshot(drive, 'Drive')].sort();
    await until(async () => host.status()?.state === 'synced' &&
      JSON.stringify(local()) === JSON.stringify(await cloudTree(emu, root.fileId)), `${name}: the first sync`);

    const folder = path.join(drive, 'F');
    const fd = change.make(folder);
    let grown = change.grows;
    const write = () => {
      const line = `line ${grown.length}\n`;
      fs.writeSync(fd, line);
      grown += line;
    };
    write();
    assert.strictEqual((await cloud.apply(emu, ids)).resultCode, 0, name);
    // Written on until the engine has moved the folder here: the watcher has
    // not reported the change when the move is made. The last write follows
    // the move closely, mostly within the second the engine looks at the
    // folder in.
    const movedHere = () => !fs.existsSync(folder) && fs.existsSync(path.join(path.dirname(drive), cloud.to));
    for (const end = Date.now() + 60000; !movedHere(); await new Promise((resolve) => setTimeout(resolve, 20))) {
      assert.ok(Date.now() < end, `${name}: the cloud's change applied here`);
      write();
    }
    write();
    fs.closeSync(fd);

    const expected = Object.entries(change.expect(cloud.to, grown)).sort();
    let last;
    await until(async () => {
      last = { local: local(), cloud: await cloudTree(emu, root.fileId), status: host.status()?.line };
      return host.status()?.state === 'synced' && JSON.stringify(last.local) === JSON.stringify(expected) &&
        JSON.stringify(last.cloud) === JSON.stringify(expected);
    }, () => `${name}: ${JSON.stringify(last)}`, 90000);
    assert.strictEqual(host.unexpectedExit, null, name);
    const stopped = await host.stop();
    host = null;
    assert.deepStrictEqual(stopped, { stopped: true, code: 0 }, name);
  } finally {
    if (host) await host.kill();
    await emu.stop();
  }
}

test('a change the watcher holds back goes up after the cloud renamed or moved its folder here', async () => {
  const trials = [];
  for (const change of changes) for (const cloud of cloudChanges) trials.push(trial(change, cloud));
  await Promise.all(trials);
});
