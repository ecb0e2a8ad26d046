'use strict';
// Local states the engine meets when it carries a cloud change out on disk
// and that a user brings about (a file or a pipe where a cloud folder goes,
// a folder moved while one of its files downloads, a folder made where a
// cloud file goes): none asks the host to end the engine; what the user put
// there is kept, and what cannot be done yet is retried and told once.
const test = require('node:test');
const assert = require('node:assert');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { SYNC_ID, until, prepareFolder, withEngine, withEnglish, statusOf, alertsWith, newRoot, mkdir, mkfile, md5 } =
  require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

const alertTexts = (host, action) => alertsWith(host, action).map((u) => new URLSearchParams(u.split('?')[1]).get('text'));

// Sets or clears the immutable attribute of a folder (no entry may change,
// not even for root); false where the file system or the process cannot.
function immutable(dir, on) {
  try {
    execFileSync('chattr', [on ? '+i' : '-i', dir], { stdio: 'ignore' });
    return true;
  } catch (e) {
    return false;
  }
}

test('a cloud folder meets something in its place: a file is kept as a copy, anything else waits, told once', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const lockedId = await mkdir(emu, root.fileId, 'Locked');
    const prepared = await prepareFolder(emu, root, { cookies: true });
    const { localPath } = prepared;
    const locked = path.join(localPath, 'Locked');
    withEnglish(prepared);
    // Folders that cannot be made until the user acts: a named pipe holds
    // the name, or the parent folder is read-only even for root.
    const waiting = [
      { parentId: root.fileId, dir: path.join(localPath, 'Pipe'), cause: 'File exists',
        block: () => { execFileSync('mkfifo', [path.join(localPath, 'Pipe')]); return true; },
        unblock: () => fs.unlinkSync(path.join(localPath, 'Pipe')) },
      { parentId: lockedId, dir: path.join(locked, 'Inner'), cause: 'Operation not permitted',
        block: () => immutable(locked, true), unblock: () => immutable(locked, false) },
    ];
    await withEngine(emu, prepared, async ({ child, host }) => {
      try {
        await until(() => child.out.includes('THERE no UPDATE ON the server') && fs.existsSync(path.join(locked, '.tarvo')),
          'the first round');
        // The user's file holds the name of a new cloud folder.
        fs.writeFileSync(path.join(localPath, 'Docs'), 'a file of the user');
        await mkfile(emu, await mkdir(emu, root.fileId, 'Docs'), 'a.txt', 'inside docs');
        const cases = waiting.filter((c) => c.block());
        for (const c of cases) await mkfile(emu, await mkdir(emu, c.parentId, path.basename(c.dir)), 'b.txt', c.dir);
        await child.run('resumeASync', SYNC_ID);

        await until(() => fs.existsSync(path.join(localPath, 'Docs', 'a.txt')), 'the folder in place of the file');
        const copy = fs.readdirSync(localPath).find((n) => /^Docs \(conflict copy [-\d ]+\)$/.test(n));
        assert.ok(copy, fs.readdirSync(localPath).join(', '));
        assert.strictEqual(fs.readFileSync(path.join(localPath, copy), 'utf8'), 'a file of the user');
        await until(async () => (await emu.tree(root.fileId)).some((e) => e.path === copy && e.md5 === md5('a file of the user')),
          'the copy in the cloud');

        // The others wait, retried on every pass, told once each.
        const passes = (c) => child.out.split(`could not create the folder ${c.dir} `).length - 1;
        await until(() => cases.every((c) => passes(c) >= 3), 'three attempts each');
        assert.deepStrictEqual(alertTexts(host, 'notSynced').sort(), cases.map((c) => `${c.dir}: this folder could not be ` +
          `created on this computer (${c.cause}); it and what it holds are not synchronized until it can be.`).sort());
        for (const c of cases) assert.ok(!fs.existsSync(path.join(c.dir, 'b.txt')), c.dir);
        assert.strictEqual(statusOf(prepared.db, './Drive/Pipe'), '1', 'the folder still waits');

        // Once the way is free the next pass makes them, with what they hold.
        for (const c of cases) c.unblock();
        for (const c of cases) {
          await until(() => fs.existsSync(path.join(c.dir, 'b.txt')), `${c.dir} once free`);
          assert.strictEqual(fs.readFileSync(path.join(c.dir, 'b.txt'), 'utf8'), c.dir);
        }
        assert.deepStrictEqual(alertsWith(host, 'exit'), []);
        assert.strictEqual(child.exitCode, null, 'the host process still runs');
      } finally {
        immutable(locked, false);
      }
    });
  } finally {
    await emu.stop();
  }
});

test('a download meets the work of the user: its folder moved, a folder made at its path; both kept, nothing asks the host to exit', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const sub = await mkdir(emu, root.fileId, 'Sub');
    const prepared = await prepareFolder(emu, root, { cookies: true });
    const { localPath } = prepared;
    await withEngine(emu, prepared, async ({ child, host }) => {
      await until(() => fs.existsSync(path.join(localPath, 'Sub', '.tarvo')), 'the folder');
      // The content is answered late: the user moves the folder meanwhile.
      await emu.addFault({ on: 'http', path: '/content', action: 'delay', ms: 3000, count: 1 });
      await mkfile(emu, sub, 'f.txt', 'the cloud content');
      await child.run('resumeASync', SYNC_ID);
      await until(() => fs.readdirSync(path.join(localPath, 'Sub')).some((n) => n.endsWith('.tarvotemp')), 'the download under way');
      fs.renameSync(path.join(localPath, 'Sub'), path.join(localPath, 'Moved'));
      await until(() => child.out.includes(`could not put the download in place of ${path.join(localPath, 'Sub', 'f.txt')} `),
        'the failed replace');
      await child.run('renameAnItem', path.join(localPath, 'Sub'), path.join(localPath, 'Moved'));
      await until(() => fs.existsSync(path.join(localPath, 'Moved', 'f.txt')), 'the file in the moved folder');
      assert.strictEqual(fs.readFileSync(path.join(localPath, 'Moved', 'f.txt'), 'utf8'), 'the cloud content');
      await until(async () => (await emu.tree(root.fileId)).some((e) => e.path === 'Moved/f.txt'), 'the move in the cloud');
      await until(() => statusOf(prepared.db, './Drive/Moved/f.txt') === '0', 'the record synced');
      assert.deepStrictEqual(fs.readdirSync(path.join(localPath, 'Moved')).sort(), ['.tarvo', 'f.txt']);

      // A folder of the user's appears where the next cloud file goes: it is
      // kept under a conflict name and goes up with its content.
      await emu.addFault({ on: 'http', path: '/content', action: 'delay', ms: 3000, count: 1 });
      await mkfile(emu, root.fileId, 'g.txt', 'another cloud file');
      await child.run('resumeASync', SYNC_ID);
      await until(() => fs.readdirSync(localPath).some((n) => n.startsWith('g.txt.') && n.endsWith('.tarvotemp')),
        'the second download under way');
      fs.mkdirSync(path.join(localPath, 'g.txt'));
      fs.writeFileSync(path.join(localPath, 'g.txt', 'mine.txt'), 'the user\'s own');
      await child.run('createAnItem', path.join(localPath, 'g.txt'));
      // The folder is moved aside before the file takes its path.
      await until(() => fs.statSync(path.join(localPath, 'g.txt'), { throwIfNoEntry: false })?.isFile(),
        'the cloud file at its path');
      assert.strictEqual(fs.readFileSync(path.join(localPath, 'g.txt'), 'utf8'), 'another cloud file');
      const copy = fs.readdirSync(localPath).find((n) => /^g \(冲突副本 [-\d ]+\)\.txt$/.test(n));
      assert.ok(copy, fs.readdirSync(localPath).join(', '));
      assert.strictEqual(fs.readFileSync(path.join(localPath, copy, 'mine.txt'), 'utf8'), 'the user\'s own');
      await until(async () => (await emu.tree(root.fileId)).some((e) => e.path === `${copy}/mine.txt` && e.md5 === md5('the user\'s own')),
        'the kept folder in the cloud');
      assert.strictEqual(alertsWith(host, 'conflict').length, 1, host.requests.join('\n'));
      assert.deepStrictEqual(alertsWith(host, 'exit'), []);
      assert.strictEqual(child.exitCode, null, 'the host process still runs');
    });
  } finally {
    await emu.stop();
  }
});

test('a cloud file whose local folder was moved away waits, told once, and comes down once the folder is back', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const sub = await mkdir(emu, root.fileId, 'Sub');
    const prepared = await prepareFolder(emu, root, { cookies: true });
    const { localPath } = prepared;
    withEnglish(prepared);
    const away = path.join(prepared.dataDir, 'Sub');
    await withEngine(emu, prepared, async ({ child, host }) => {
      await until(() => fs.existsSync(path.join(localPath, 'Sub', '.tarvo')), 'the folder');
      // The user moves the folder out for a while; the cloud adds a file to it.
      fs.renameSync(path.join(localPath, 'Sub'), away);
      await mkfile(emu, sub, 'f.txt', 'the cloud content');
      await child.run('resumeASync', SYNC_ID);
      await until(() => statusOf(prepared.db, './Drive/Sub/f.txt') === '15', 'the file set aside');
      const passes = () => child.out.split('begin checkLocal_DB...').length - 1;
      const seen = passes();
      await until(() => alertTexts(host, 'notSynced').length > 0 && passes() >= seen + 2, 'the alert and two passes more');
      assert.deepStrictEqual(alertTexts(host, 'notSynced'), [`${path.join(localPath, 'Sub', 'f.txt')}: its folder is ` +
        'missing on this computer; it is not synchronized until the folder is there again.']);

      // Put back: the next passes fetch it, without a restart.
      fs.renameSync(away, path.join(localPath, 'Sub'));
      await until(() => fs.existsSync(path.join(localPath, 'Sub', 'f.txt')), 'the file once its folder is back');
      assert.strictEqual(fs.readFileSync(path.join(localPath, 'Sub', 'f.txt'), 'utf8'), 'the cloud content');
      await until(() => statusOf(prepared.db, './Drive/Sub/f.txt') === '0', 'the record synced');
      assert.strictEqual(alertTexts(host, 'notSynced').length, 1);
      assert.deepStrictEqual(alertsWith(host, 'exit'), []);
    });
  } finally {
    await emu.stop();
  }
});
