'use strict';
// The user trials' own pieces that need no sync: the shrinker of failing step
// lists, the one difference of the trees the judge lets agree, what another
// device's removal lets go of, and the command's exit codes on arguments it
// cannot run with.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { tempDir } = require('./helpers');
const { shrinkList } = require('./soak/shrink');
const { keptForHiddenItems } = require('./soak/kept_hidden');
const { localTree } = require('./sync_check');
const { OPS } = require('./soak/user_steps_cloud');
const { startEmulator } = require('../emulator/testlib');

const TRIALS = path.join(__dirname, 'soak', 'user_trials.js');

test('a failing list shrinks to a shortest one that still fails', async () => {
  const cases = [
    { list: [1, 2, 3, 4, 5, 6, 7, 8, 9], fails: (l) => l.includes(3) && l.includes(7), want: [3, 7] },
    { list: [1, 2, 3, 4, 5], fails: (l) => l.includes(5), want: [5] },
    // Order matters to the failure: the pair stays in its order.
    { list: ['mkdir', 'x', 'move', 'y'], fails: (l) => l.indexOf('mkdir') >= 0 && l.indexOf('mkdir') < l.indexOf('move'),
      want: ['mkdir', 'move'] },
    { list: ['only'], fails: () => true, want: ['only'] },
  ];
  for (const c of cases) {
    const seen = [];
    const got = await shrinkList(c.list, async (l) => c.fails(l), (l) => seen.push(l.length));
    assert.deepStrictEqual(got, c.want, JSON.stringify(c.list));
    assert.ok(seen.every((n, i) => i === 0 || n < seen[i - 1]), `each list told is shorter: ${seen}`);
  }
});

test('only a folder kept for hidden items alone, not synced and told, is a difference that agrees', () => {
  const tree = (files, folders) => ({ files: new Map(Object.entries(files)), folders: new Set(folders) });
  const notSynced = { state: '1 not synced', failed: 1 };
  const told = (dir) => `2027-01-02 03:04:05 Alert (Drive): ${path.join(dir, 'Drive', 'proj')} was removed in the cloud; ...\n`;
  const cases = [
    { what: 'by design', agrees: true },
    { what: 'the status says synced', status: { state: 'synced', failed: 0 } },
    { what: 'a failure count alone, the state synced', status: { state: 'synced', failed: 1 } },
    { what: 'no status', status: null },
    { what: 'nothing told', log: () => '' },
    { what: 'another folder told', log: (dir) => told(dir).replace('proj', 'project') },
    { what: 'told in an ordinary line', log: (dir) => told(dir).replace('Alert (Drive)', 'Drive') },
    { what: 'a visible file in it', local: { 'proj/a.txt': 'x' } },
    { what: 'an empty folder', hidden: false },
    { what: 'a file differs too', cloud: tree({ 'b.txt': 'other' }, []) },
    { what: 'a cloud folder missing here', cloud: tree({ 'b.txt': 'b' }, ['gone']) },
  ];
  for (const c of cases) {
    const dir = tempDir('tarvo-kept-');
    const root = path.join(dir, 'Drive');
    fs.mkdirSync(path.join(root, 'proj'), { recursive: true });
    fs.writeFileSync(path.join(root, 'b.txt'), 'b');
    if (c.hidden !== false) fs.writeFileSync(path.join(root, 'proj', '.env'), 'SECRET=1');
    for (const [p, content] of Object.entries(c.local || {})) fs.writeFileSync(path.join(root, p), content);
    const logFile = path.join(dir, 'host.log');
    fs.writeFileSync(logFile, (c.log || told)(dir));
    const local = localTree(root);
    // The cloud holds every file as here, the folder proj aside.
    const cloud = c.cloud || tree(Object.fromEntries(local.files), []);
    const world = { localRoot: root, host: { logFile } };
    const status = 'status' in c ? c.status : notSynced;
    assert.strictEqual(keptForHiddenItems(world, local, cloud, status), Boolean(c.agrees), c.what);
  }
});

// The other device finds the item by its path, then removes it by its id;
// the client's move of a folder above it lands in between. What the removal
// took is no longer at that path, and still no side holds it any more.
test("another device's removal lets go of what it took, though the item moved after it was found", async () => {
  const cases = [
    { what: 'a file', path: 'old/x/a.txt', released: ['a'] },
    { what: 'a folder', path: 'old/x', released: ['a', 'b'] },
  ];
  for (const c of cases) {
    const emu = await startEmulator();
    try {
      const root = (await emu.createFolder(emu.homeId, 'Drive')).item.fileId;
      const old = (await emu.createFolder(root, 'old')).item.fileId;
      const x = (await emu.createFolder(old, 'x')).item.fileId;
      const sub = (await emu.createFolder(x, 'sub')).item.fileId;
      const n = (await emu.createFolder(root, 'n')).item.fileId;
      const made = {};
      for (const [name, parent] of [['a', x], ['b', sub], ['c', old]]) {
        made[name] = (await emu.createFile(parent, `${name}.txt`, `content ${name}\n`)).item.md5;
      }
      // Removed before: not this removal's to let go of.
      const gone = (await emu.createFile(sub, 'gone.txt', 'removed before\n')).item;
      await emu.remove(gone.fileId);
      let looks = 0;
      const moving = Object.create(emu);
      moving.tree = async (...args) => {
        const entries = await emu.tree(...args);
        if (looks++ === 0) await emu.move(x, n);
        return entries;
      };
      const released = [];
      const world = { emu: moving, rootId: root, release: (digest) => released.push(digest) };
      assert.strictEqual(await OPS.remove.play(world, { path: c.path }), 'removed', c.what);
      assert.deepStrictEqual(released.sort(), c.released.map((k) => made[k]).sort(), c.what);
    } finally {
      await emu.stop();
    }
  }
});

test('the trials refuse arguments they cannot run with', () => {
  const notAList = path.join(tempDir('tarvo-trials-'), 'steps.json');
  fs.writeFileSync(notAList, '{"steps": 3}');
  const cases = [
    { args: ['--rounds', '0'], code: 2 },
    { args: ['--only', 'local,weather'], code: 2 },
    { args: ['--skip', 'cloud.weather'], code: 2 },
    { args: ['--shrink'], code: 2, why: '--shrink needs --replay' },
    { args: ['--steps'], code: 2 },
    { args: ['--replay', notAList, '--keep', path.dirname(notAList)], code: 1, out: /no kept step list/ },
  ];
  for (const c of cases) {
    const r = spawnSync(process.execPath, [TRIALS, ...c.args], { encoding: 'utf8', timeout: 60000 });
    assert.strictEqual(r.status, c.code, `${c.args.join(' ')}: ${r.stderr}`);
    assert.match(r.stderr, c.out || /usage: user_trials\.js/, c.args.join(' '));
  }
});
