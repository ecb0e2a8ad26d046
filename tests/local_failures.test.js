'use strict';
// Local states the engine meets when it carries a cloud change out on disk
// and that a user can bring about (a file where a cloud folder goes, a folder
// moved while one of its files downloads): none ends the host or asks the
// host to end it; what is in the way is kept, and what cannot be done yet is
// retried, or told to the host.
const test = require('node:test');
const assert = require('node:assert');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { runSql } = require('./host_db');
const { SYNC_ID, until, prepareFolder, withEngine, newRoot, mkdir, mkfile, md5 } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

const alertsWith = (host, action) => host.requests.filter((u) => u.startsWith('/alert?') && u.includes(`&action=${action}&`));
const statusOf = (db, p) => runSql(db, `select l_status from tarvo_files where path='${p}';`).trim();

const alertTexts = (host, action) => alertsWith(host, action).map((u) => new URLSearchParams(u.split('?')[1]).get('text'));

test('a cloud folder meets something in its place: a file is kept as a copy, anything else waits, told once', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Drive');
    const prepared = await prepareFolder(emu, root, { cookies: true });
    const { localPath } = prepared;
    fs.writeFileSync(path.join(prepared.dataDir, 'SystemSetting.ini'), '[General]\nLanguage=en\n');
    await withEngine(emu, prepared, async ({ child, host }) => {
      await until(() => child.out.includes('THERE no UPDATE ON the server'), 'the first round');
      // The user's file and a named pipe hold the names of two new cloud folders.
      fs.writeFileSync(path.join(localPath, 'Docs'), 'a file of the user');
      execFileSync('mkfifo', [path.join(localPath, 'Pipe')]);
      await mkfile(emu, await mkdir(emu, root.fileId, 'Docs'), 'a.txt', 'inside docs');
      await mkfile(emu, await mkdir(emu, root.fileId, 'Pipe'), 'b.txt', 'inside pipe');
      await child.run('resumeASync', SYNC_ID);

      await until(() => fs.existsSync(path.join(localPath, 'Docs', 'a.txt')), 'the folder in place of the file');
      const copy = fs.readdirSync(localPath).find((n) => /^Docs \(conflict copy [-\d ]+\)$/.test(n));
      assert.ok(copy, fs.readdirSync(localPath).join(', '));
      assert.strictEqual(fs.readFileSync(path.join(localPath, copy), 'utf8'), 'a file of the user');
      await until(async () => (await emu.tree(root.fileId)).some((e) => e.path === copy && e.md5 === md5('a file of the user')),
        'the copy in the cloud');

      // The pipe stays; the folder waits, retried on every pass, told once.
      const pipe = path.join(localPath, 'Pipe');
      await until(() => alertsWith(host, 'notSynced').length > 0, 'the alert');
      const passes = () => child.out.split(`could not create the folder ${pipe} `).length - 1;
      await until(() => passes() >= 3, 'three attempts');
      assert.deepStrictEqual(alertTexts(host, 'notSynced'), [`${pipe}: this folder could not be created on this computer ` +
        '(File exists); it and what it holds are not synchronized until it can be.']);
      assert.ok(fs.statSync(pipe).isFIFO());
      assert.strictEqual(statusOf(prepared.db, './Drive/Pipe'), '1', 'the folder still waits');

      // Once the way is free the next pass makes it.
      fs.unlinkSync(pipe);
      await until(() => fs.existsSync(path.join(pipe, 'b.txt')), 'the folder after the pipe went');
      assert.strictEqual(fs.readFileSync(path.join(pipe, 'b.txt'), 'utf8'), 'inside pipe');
      assert.deepStrictEqual(alertsWith(host, 'exit'), []);
      assert.strictEqual(child.exitCode, null, 'the host process still runs');
    });
  } finally {
    await emu.stop();
  }
});
