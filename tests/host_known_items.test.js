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

test('items on several devices keep theirs; past the devices kept, an inode pairs with nothing', () => {
  const known = new KnownItems(ROOT);
  for (let d = 0; d < 300; d++) known.set(`${ROOT}/m${d}/f`, st(d + 1, { dev: 1000 + d }));
  assert.strictEqual(known.get(`${ROOT}/m3/f`).dev, 1003);
  assert.strictEqual(known.pathOfInode(1254, 255), `${ROOT}/m254/f`);
  assert.strictEqual(known.pathOfInode(1003, 5), undefined, 'inode 5 is on device 1004');
  // The 256th device and later ones: never taken for another item's.
  assert.strictEqual(known.pathOfInode(1255, 256), undefined);
  assert.strictEqual(known.pathOfInode(1299, 300), undefined);
  assert.notStrictEqual(known.get(`${ROOT}/m299/f`).dev, 1299);
  assert.strictEqual(known.size, 300);
});

test('sizes of 4 GiB and more survive new content, removal and slot reuse', () => {
  const known = new KnownItems(ROOT);
  const sizes = [0, 2 ** 32 - 2, 2 ** 32 - 1, 2 ** 32, 5e12, 2 ** 53 - 1];
  sizes.forEach((size, i) => known.set(`${ROOT}/f${i}`, st(i + 1, { size })));
  sizes.forEach((size, i) => assert.strictEqual(known.get(`${ROOT}/f${i}`).size, size, String(size)));
  known.set(`${ROOT}/f4`, st(5, { size: 12 }));
  assert.strictEqual(known.get(`${ROOT}/f4`).size, 12, 'a big file made small');
  known.delete(`${ROOT}/f5`);
  known.set(`${ROOT}/g`, st(9, { size: 7 }));   // takes the freed slot
  assert.strictEqual(known.get(`${ROOT}/g`).size, 7);
  known.set(`${ROOT}/f3`, st(4, { size: -1 }));
  assert.strictEqual(known.get(`${ROOT}/f3`).size, -1, 'back to unread');
  assert.strictEqual(known.pathOfInode(7, 4), undefined);
  assert.deepStrictEqual(known.unread(0, 10).paths, [`${ROOT}/f3`]);
});

test('a folder\'s names known at once are found by path, listed unread, and take their numbers later', () => {
  const known = new KnownItems(ROOT);
  const names = ['a.txt', 'Größe.txt', 'e\u0301.txt', '日本語', 'x'.repeat(255), 'é'.repeat(1400)];
  known.setNames(`${ROOT}/sub/deep`, names);
  known.setNames(ROOT, ['top.txt']);
  assert.strictEqual(known.size, names.length + 1);
  for (const n of names) {
    assert.deepStrictEqual(known.get(`${ROOT}/sub/deep/${n}`),
      { dev: 0, ino: 0, size: -1, mtimeMs: -1, birthtimeMs: 0, isDir: false }, n);
  }
  assert.strictEqual(known.has(`${ROOT}/sub/deep`), false, 'a folder on the way only');
  const { paths, next } = known.unread(0, 100);
  assert.deepStrictEqual(paths.sort(), [...names.map((n) => `${ROOT}/sub/deep/${n}`), `${ROOT}/top.txt`].sort());
  assert.strictEqual(next, -1);
  known.set(`${ROOT}/sub/deep/日本語`, st(42));
  assert.strictEqual(known.pathOfInode(7, 42), `${ROOT}/sub/deep/日本語`);
  assert.deepStrictEqual(known.get(`${ROOT}/sub/deep/日本語`), st(42));
  // Known again by name (in a folder known of already): back to unread,
  // out of the inode index, not a second slot.
  known.setNames(`${ROOT}/sub/deep`, ['日本語', 'new.txt']);
  assert.strictEqual(known.pathOfInode(7, 42), undefined);
  assert.strictEqual(known.size, names.length + 2);
  assert.strictEqual(known.tree(`${ROOT}/sub/deep`).length, names.length + 1);
});

test('an item removed and made again stays found, whichever insertion grew the table, with new items after', () => {
  // The item whose insertion grows the child table is the one most at risk:
  // every count up to past the first growth is tried.
  for (let n = 1; n <= 1100; n++) {
    const known = new KnownItems(ROOT);
    for (let i = 1; i <= n; i++) known.set(`${ROOT}/d/f${i}`, st(i));
    known.delete(`${ROOT}/d/f${n}`);
    known.set(`${ROOT}/d/f${n}`, st(n));
    known.set(`${ROOT}/d/g`, st(n + 1));
    assert.deepStrictEqual(known.get(`${ROOT}/d/f${n}`), st(n), `${n} items`);
    assert.strictEqual(known.tree(`${ROOT}/d`).length, n + 1, `${n} items`);
    assert.strictEqual(known.size, n + 1);
  }
});
