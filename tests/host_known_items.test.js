'use strict';
// The watcher's table of known items: growth past its first capacity, slots
// reused after deletions, the inode index following the latest holder.
const test = require('node:test');
const assert = require('node:assert');
const { KnownItems } = require('../host/known_items');

const ROOT = '/sync/Drive';
const st = (ino, extra = {}) => ({ dev: 7, ino, size: ino * 3, mtimeMs: ino + 0.5, birthtimeMs: ino + 0.25, isDir: false, ...extra });

test('items survive growth and slot reuse; the inode index follows the latest holder', () => {
  const known = new KnownItems(ROOT);
  for (let i = 1; i <= 3000; i++) known.set(`${ROOT}/d${i % 10}/f${i}`, st(i));
  for (let i = 1; i <= 3000; i += 2) known.delete(`${ROOT}/d${i % 10}/f${i}`);
  for (let i = 5001; i <= 5600; i++) known.set(`${ROOT}/new/f${i}`, st(i, { isDir: i % 2 === 0 }));
  assert.strictEqual(known.size, 1500 + 600);
  assert.deepStrictEqual(known.get(`${ROOT}/d2/f2992`), st(2992));
  assert.deepStrictEqual(known.get(`${ROOT}/new/f5600`), st(5600, { isDir: true }));
  assert.strictEqual(known.get(`${ROOT}/d1/f2991`), undefined);
  assert.strictEqual(known.pathOfInode(7, 2991), undefined);
  assert.strictEqual(known.pathOfInode(7, 2992), `${ROOT}/d2/f2992`);
  assert.strictEqual(known.pathOfInode(8, 2992), undefined, 'another device');

  // A second path with the same inode (a hard link) takes the index; its
  // removal leaves the inode unindexed rather than pointing at a stale slot.
  known.set(`${ROOT}/link`, st(2992));
  assert.strictEqual(known.pathOfInode(7, 2992), `${ROOT}/link`);
  known.delete(`${ROOT}/link`);
  assert.strictEqual(known.pathOfInode(7, 2992), undefined);
  // New content under a known path moves its inode entry.
  known.set(`${ROOT}/d4/f4`, st(9999));
  assert.strictEqual(known.pathOfInode(7, 4), undefined);
  assert.strictEqual(known.pathOfInode(7, 9999), `${ROOT}/d4/f4`);

  const tree = known.tree(`${ROOT}/new`).map(([p]) => p);
  assert.strictEqual(tree.length, 600);
  assert.ok(tree.every((p) => p.startsWith(`${ROOT}/new/`)));
  assert.deepStrictEqual(known.tree(`${ROOT}/ne`), []);
});

test('a folder removed and made again under its name is found again, not its old slot', () => {
  const known = new KnownItems(ROOT);
  known.set(`${ROOT}/a`, st(1, { isDir: true }));
  known.set(`${ROOT}/a/x`, st(2));
  known.delete(`${ROOT}/a/x`);
  known.delete(`${ROOT}/a`);
  known.set(`${ROOT}/b`, st(3, { isDir: true }));      // may take a freed slot
  known.set(`${ROOT}/b/y`, st(4));
  known.set(`${ROOT}/a`, st(5, { isDir: true }));
  known.set(`${ROOT}/a/z`, st(6));
  assert.deepStrictEqual(known.tree(`${ROOT}/a`).map(([p]) => p).sort(), [`${ROOT}/a`, `${ROOT}/a/z`]);
  assert.deepStrictEqual(known.tree(`${ROOT}/b`).map(([p]) => p).sort(), [`${ROOT}/b`, `${ROOT}/b/y`]);
  assert.strictEqual(known.pathOfInode(7, 4), `${ROOT}/b/y`);
  assert.strictEqual(known.size, 4);
});
