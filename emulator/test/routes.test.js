'use strict';
// What each metadata route does to the cloud and which result code it gives.

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const { startEmulator } = require('../testlib');

const R = {
  createDir: 'netDrive.fileHandler.createDir',
  remove: 'netDrive.fileHandler.deleteByIds',
  rename: 'netDrive.fileHandler.rename',
  move: 'netDrive.fileHandler.move',
  lock: 'netDrive.fileHandler.lockFile',
  unlock: 'netDrive.fileHandler.unLockFile',
  done: 'netDrive.fileHandler.sendUploadsCompletedMessage',
};
const VIEW_ONLY = 0x1 | 0x20;
const ALL = 0xfff;

describe('routes', () => {
  let emu;
  let c; // the seeded user's connection
  let bob; // { user, sessionId } of a second user
  let bc; // bob's connection
  const mkdir = (conn, destDir, dirName) => conn.request(R.createDir, { dirName, destDir, dontNotify: true });
  const code = async (conn, route, body) => (await conn.request(route, body)).resultCode;

  before(async () => {
    emu = await startEmulator();
    c = await emu.pomelo();
    bob = await emu.createUser('bob');
    bc = await emu.pomelo({ login: { userId: bob.user.id, sessionId: bob.sessionId } });
  });
  after(async () => {
    c.close();
    bc.close();
    await emu.stop();
  });

  test('createDir answers the new folder and is idempotent by name', async () => {
    const first = await mkdir(c, emu.homeId, 'Docs');
    assert.equal(first.resultCode, 0);
    assert.equal(first.fileInfo.fileId, first.did);
    assert.equal(first.fileInfo.type, 2);
    assert.equal(first.fileInfo.path, `/${first.did}/${emu.homeId}/`);
    const again = await mkdir(c, emu.homeId, 'Docs');
    assert.equal(again.did, first.did);
    assert.equal((await emu.tree()).filter((e) => e.name === 'Docs').length, 1);
    await emu.createFile(emu.homeId, 'taken.txt', 'x');
    const cases = [
      [emu.homeId, 'taken.txt', 330], // a file holds the name
      ['999', 'x', 101], // no such parent
      [emu.homeId, 'a/b', 400],
      [emu.homeId, '', 400],
    ];
    for (const [dest, name, want] of cases) assert.equal((await mkdir(c, dest, name)).resultCode, want, name);
    assert.equal((await mkdir(bc, emu.homeId, 'intruder')).resultCode, 12);
  });

  test('delete moves to the trash; deleting again answers 101', async () => {
    const f = (await emu.createFile(emu.homeId, 'del.txt', 'x')).item;
    assert.equal(await code(c, R.remove, { fidArr: [f.fileId] }), 0);
    const entry = (await emu.tree(undefined, { all: true })).find((e) => e.id === f.fileId);
    assert.equal(entry.status, 1);
    assert.equal(await code(c, R.remove, { fidArr: [f.fileId] }), 101);
    assert.equal(await code(c, R.remove, { fidArr: ['424242'] }), 101);
  });

  test('rename and move: no-ops, refusals, rights', async () => {
    const a = (await emu.createFolder(emu.homeId, 'A')).item;
    const b = (await emu.createFolder(a.fileId, 'B')).item;
    const f = (await emu.createFile(emu.homeId, 'f.txt', 'x')).item;
    await emu.createFile(emu.homeId, 'g.txt', 'x');
    await emu.createFile(a.fileId, 'f.txt', 'other');
    const locked = (await emu.createFile(emu.homeId, 'locked.txt', 'x')).item;
    await emu.grant(locked.fileId, bob.user.id, ALL);
    await emu.lock(locked.fileId, { as: bob.user.id });
    const gone = (await emu.createFile(emu.homeId, 'gone.txt', 'x')).item;
    await emu.remove(gone.fileId);

    const renames = [
      [f.fileId, 'f.txt', 314],
      [f.fileId, 'g.txt', 330], // name taken
      [locked.fileId, 'unlocked.txt', 330], // locked by bob
      [gone.fileId, 'back.txt', 101],
      [f.fileId, 'f2.txt', 0],
    ];
    for (const [fid, newName, want] of renames) assert.equal(await code(c, R.rename, { fid, newName }), want, newName);
    const moves = [
      [f.fileId, emu.homeId, 335], // already there
      [a.fileId, b.fileId, 330], // into its own subtree
      [locked.fileId, a.fileId, 330],
      [f.fileId, '31337', 101],
      [b.fileId, emu.homeId, 0],
    ];
    for (const [fid, destDirId, want] of moves) assert.equal(await code(c, R.move, { fid, destDirId }), want, `${fid}->${destDirId}`);
    // the moved file's name collides in its new folder
    const f2 = (await emu.createFile(a.fileId, 'f2.txt', 'y')).item;
    assert.equal(await code(c, R.move, { fid: f2.fileId, destDirId: emu.homeId }), 330);

    // bob may only look at this file: 12 for each change
    await emu.grant(f.fileId, bob.user.id, VIEW_ONLY);
    assert.equal(await code(bc, R.rename, { fid: f.fileId, newName: 'bob.txt' }), 12);
    assert.equal(await code(bc, R.remove, { fidArr: [f.fileId] }), 12);
    assert.equal(await code(bc, R.lock, { fileId: f.fileId }), 12);
    const tree = await emu.tree();
    assert.ok(tree.some((e) => e.path === 'f2.txt'));
    assert.ok(tree.some((e) => e.path === 'B'));
  });

  test('locks record the user and name; only the holder unlocks', async () => {
    const f = (await emu.createFile(emu.homeId, 'lockme.txt', 'x')).item;
    await emu.grant(f.fileId, bob.user.id, ALL);
    assert.equal(await code(bc, R.lock, { fileId: f.fileId }), 0);
    const rec = await emu.item(f.fileId);
    assert.equal(rec.lockedByUser, bob.user.id);
    assert.equal(rec.lockedByUserName, 'bob');
    assert.equal(await code(c, R.lock, { fileId: f.fileId }), 330);
    assert.equal(await code(c, R.unlock, { fileId: f.fileId }), 330);
    assert.equal(await code(c, R.remove, { fidArr: [f.fileId] }), 330);
    assert.equal(await code(bc, R.unlock, { fileId: f.fileId }), 0);
    assert.equal((await emu.item(f.fileId)).lockedByUser, '0');
  });

  test('withdrawn rights answer 12', async () => {
    const shared = (await emu.createFolder(emu.homeId, 'Shared')).item;
    await emu.grant(shared.fileId, bob.user.id, ALL);
    assert.equal((await mkdir(bc, shared.fileId, 'bobs')).resultCode, 0);
    await emu.grant(shared.fileId, bob.user.id, 0);
    assert.equal((await mkdir(bc, shared.fileId, 'bobs2')).resultCode, 12);
  });

  test('malformed bodies and unknown routes do not change anything', async () => {
    assert.equal(await code(c, R.remove, { fidArr: 'nope' }), 400);
    assert.equal(await code(c, R.done, { fileIds: ['5'] }), 0);
    assert.equal(await code(c, 'netDrive.fileHandler.noSuchThing', {}), 500);
  });
});
