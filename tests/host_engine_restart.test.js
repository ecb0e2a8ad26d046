'use strict';
// Which ends of the engine's process the host outlives (a database write of
// the engine failing on a full disk), when it starts the engine again, and
// the pause that keeps a restart from spinning.
const test = require('node:test');
const assert = require('node:assert');
const { endedOfFullDisk, roomAgain, RestartPacer, NO_ROOM_BYTES, ROOM_AGAIN_BYTES } =
  require('../host/engine_restart');

const MIB = 1024 * 1024;
const DIRS = ['/data', '/Drive'];
// Free bytes by folder; a folder missing from the table cannot be looked at.
const freeOf = (table) => (dir) => {
  if (!(dir in table)) throw Object.assign(new Error('gone'), { code: 'ENOENT' });
  return table[dir];
};
const ROOMY = { '/data': 500 * MIB, '/Drive': 500 * MIB };

test('the engine ended of a full disk: a database write code and a file system without room', () => {
  const cases = [
    // [why, code, last output, free table, full, folders without room]
    ['insert on a full data folder', 41, 'insertFile failed:13-----./Drive/a\n', { ...ROOMY, '/data': 0 }, true,
      ['/data']],
    ['commit on a full sync folder', 4, 'endT failed----10\n', { ...ROOMY, '/Drive': NO_ROOM_BYTES - 1 }, true,
      ['/Drive']],
    ['begin', 3, '', { ...ROOMY, '/data': 4096 }, true, ['/data']],
    ['open', 5, '', { ...ROOMY, '/data': 0 }, true, ['/data']],
    ['the start-up repair', 28, '', { '/data': 0, '/Drive': 0 }, true, ['/data', '/Drive']],
    ['the journal given back, the failing line says full', 41, 'x\ninsertFile failed:13-----./Drive/b\n', ROOMY,
      true, []],
    ['commit said full', 4, 'endT failed----13\n', ROOMY, true, []],
    ['a write code with room and another result', 41, 'insertFile failed:19-----./Drive/c\n', ROOMY, false, []],
    ['13 only in an older line', 4, 'insertFile failed:13-----x\nmore\nendT failed----5\n', ROOMY, false, []],
    ['no room but not a database write: the watchdog', 2000, '', { '/data': 0, '/Drive': 0 }, false, []],
    ['no room but a trash folder', 43, 'insertFile failed:13\n', { '/data': 0, '/Drive': 0 }, false, []],
    ['a signal', null, '', { '/data': 0, '/Drive': 0 }, false, []],
    ['a folder that cannot be looked at', 4, '', { '/data': 500 * MIB }, false, []],
    ['exactly the low mark has room', 4, '', { ...ROOMY, '/data': NO_ROOM_BYTES }, false, []],
  ];
  for (const [why, code, output, table, full, folders] of cases) {
    const got = endedOfFullDisk(code, output, DIRS, freeOf(table));
    assert.strictEqual(got.full, full, why);
    if (full) assert.deepStrictEqual(got.folders, folders, why);
  }
});

test('room again only when every folder has room above the low mark', () => {
  const cases = [
    [ROOMY, true],
    [{ ...ROOMY, '/data': ROOM_AGAIN_BYTES }, true],
    [{ ...ROOMY, '/data': ROOM_AGAIN_BYTES - 1 }, false],
    // Freed only a little above the mark it fell below: not yet.
    [{ ...ROOMY, '/Drive': NO_ROOM_BYTES + 4096 }, false],
  ];
  for (const [table, expected] of cases) assert.strictEqual(roomAgain(DIRS, freeOf(table)), expected, JSON.stringify(table));
});

test('the pause grows while the engine keeps ending soon after its start, and a lasting run resets it', () => {
  const pacer = new RestartPacer({ firstMs: 5000, maxMs: 60000, quickMs: 30000 });
  const ran = [100000, 2000, 1000, 500, 29999, 10, 10, 30000, 1];
  assert.deepStrictEqual(ran.map((ms) => pacer.pauseAfter(ms)),
    [0, 5000, 10000, 20000, 40000, 60000, 60000, 0, 5000]);
});

test('while the engine is down its counts and its watcher\'s held changes are dropped, and synced waits for the next engine', () => {
  const { FolderView, formatPlainLine } = require('../host/status_view');
  const view = new FolderView('Drive');
  const body = () => formatPlainLine(view, { now: 0 }).split(': ').slice(1).join(': ');
  view.update({ text: 'Synchronizing.....Files to upload:2  0.0M / 1.0M  ', syncing: 'true', failed: '0' }, 0);
  view.localChanges({ held: 1, reported: 2 });
  view.engineDown('noRoom');
  assert.strictEqual(body(), 'waiting for room on the disk');
  view.engineDown('starting');
  assert.strictEqual(body(), 'starting');
  view.update({ text: 'Synchronized', syncing: 'false', failed: '0' }, 0);
  assert.strictEqual(body(), 'synced', 'the dead watcher\'s held change is not waited for');
});
