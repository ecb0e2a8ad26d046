'use strict';
// The change listing and modify times: paging, order, what is listed, and
// that no change is ever missed, even while changes happen during paging.

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const { startEmulator } = require('../testlib');

const LIST = 'netDrive.fileHandler.getAllTouchedItemsByFolder';
const MTIME = 'netDrive.fileExHandler.getRedisFileModifyTime';
const PAGE = 1000;

// A whole listing, page by page as the client asks for it.
async function listAll(c, folderId, sequence, exIds = [], { between } = {}) {
  const pages = [];
  let lastPath = '/0/';
  let answer;
  for (;;) {
    answer = await c.request(LIST, { sequence: String(sequence), folderId, exIds, lastPath });
    assert.equal(answer.resultCode, 0, JSON.stringify(answer));
    pages.push(answer.fileArr);
    if (answer.fileArr.length < PAGE) break;
    lastPath = answer.fileArr.at(-1).path;
    if (between) await between(pages.length);
  }
  return { pages, items: pages.flat(), sequence: answer.sequence, rootActions: answer.rootActions, interval: answer.interval };
}

// The client's picture of the cloud, from listed records: id -> { name, parentId }.
function applyListing(view, items) {
  for (const rec of items) {
    if (rec.status === 0) view.set(rec.fileId, { name: rec.fileName, parentId: rec.parentId });
    else view.delete(rec.fileId);
  }
}

// Live entries of a view below rootId, as "parentId/name" keyed by id.
function liveBelow(view, rootId) {
  const out = new Map();
  for (const [id, e] of view) {
    let p = e.parentId;
    const seen = new Set();
    while (p !== rootId && view.has(p) && !seen.has(p)) {
      seen.add(p);
      p = view.get(p).parentId;
    }
    if (p === rootId) out.set(id, `${e.parentId}/${e.name}`);
  }
  return out;
}

describe('listing', () => {
  let emu;
  let c;
  let root; // folder with 49 folders of 50 files: 2,500 items with itself
  const folders = [];
  const files = [];

  before(async () => {
    emu = await startEmulator();
    c = await emu.pomelo();
    root = (await emu.createFolder(emu.homeId, 'Big')).item.fileId;
    for (let i = 0; i < 49; i++) folders.push((await emu.createFolder(root, `d${i}`)).item.fileId);
    await Promise.all(
      folders.map(async (d, i) => {
        for (let j = 0; j < 50; j++) files.push((await emu.createFile(d, `f${i}-${j}.txt`, `${i}/${j}`)).item.fileId);
      }),
    );
  });
  after(async () => {
    c.close();
    await emu.stop();
  });

  test('2,500 items come in pages of 1000, 1000 and 500, folders before their content', async () => {
    const seen = [];
    const l = await listAll(c, root, 0, [], { between: async () => seen.push((await emu.log({ kind: 'route' })).at(-1)) });
    assert.deepEqual(l.pages.map((p) => p.length), [1000, 1000, 500]);
    // each later page continued from the server path of the previous page's last item
    assert.equal(seen[0].body.lastPath, '/0/');
    assert.equal(seen[1].body.lastPath, l.pages[0].at(-1).path);
    assert.equal(l.items[0].fileId, root);
    const ids = l.items.map((r) => r.fileId);
    assert.equal(new Set(ids).size, 2500);
    const listed = new Set();
    for (const rec of l.items) {
      if (rec.fileId !== root) assert.ok(listed.has(rec.parentId), `${rec.fileId} before its folder`);
      listed.add(rec.fileId);
      assert.equal(rec.path, await emu.serverPath(rec.fileId));
    }
    assert.equal(l.rootActions, 0xfff);
    assert.equal(typeof l.interval, 'number');
  });

  test('an incremental listing holds the folder and what changed after the sequence', async () => {
    const { sequence } = await listAll(c, root, 0);
    const renamed = files[10];
    await emu.rename(renamed, 'renamed.txt');
    const gone = files[11];
    await emu.remove(gone);
    const purged = files[12];
    await emu.purge(purged);
    const l = await listAll(c, root, sequence);
    const byId = new Map(l.items.map((r) => [r.fileId, r]));
    assert.deepEqual([...byId.keys()].sort(), [root, renamed, gone, purged].sort());
    assert.equal(byId.get(renamed).fileName, 'renamed.txt');
    assert.equal(byId.get(gone).status, 1);
    assert.equal(byId.get(purged).status, 2);
    assert.ok(BigInt(l.sequence) > BigInt(sequence));
  });

  test('exIds leave subtrees out', async () => {
    const ex = folders[3];
    const all = await listAll(c, root, 0);
    const { items, sequence } = await listAll(c, root, 0, [ex]);
    const outside = all.items.filter((r) => r.fileId !== ex && r.parentId !== ex);
    assert.equal(outside.length, all.items.length - 51);
    assert.deepEqual(items, outside);
    const inside = (await emu.createFile(ex, 'new.txt', 'n')).item.fileId;
    const later = await listAll(c, root, sequence, [ex]);
    assert.ok(!later.items.some((r) => r.fileId === inside));
  });

  test('an item moved out of the folder is listed as removed at its old path', async () => {
    const { sequence } = await listAll(c, root, 0);
    const f = files[20];
    const oldPath = await emu.serverPath(f);
    await emu.move(f, emu.homeId);
    const l = await listAll(c, root, sequence);
    const rec = l.items.find((r) => r.fileId === f);
    assert.equal(rec.status, 1);
    assert.equal(rec.path, oldPath);
    await emu.move(f, folders[0]); // and back again: listed live
    const back = (await listAll(c, root, l.sequence)).items.find((r) => r.fileId === f);
    assert.equal(back.status, 0);
  });

  test('modify times are seconds rounded up, never below the change', async () => {
    const { sequence } = await listAll(c, root, 0);
    const before = await c.request(MTIME, { fileIds: [root] });
    assert.ok(Number(before.mtimes[0]) * 1000 >= Number(sequence) - 999);
    const changed = (await emu.rename(files[30], 'mtime.txt')).item;
    const after = await c.request(MTIME, { fileIds: [root] });
    assert.equal(after.resultCode, 0);
    assert.ok(Number(after.mtimes[0]) * 1000 >= Number(changed.sequence));
    assert.ok(Number(after.mtimes[0]) * 1000 > Number(sequence));
  });

  test('no change is missed while a listing is paged', async () => {
    const server = async () => {
      const m = new Map();
      for (const e of await emu.tree(root)) m.set(e.id, e);
      const out = new Map();
      for (const e of m.values()) {
        const parentPath = e.path.includes('/') ? e.path.slice(0, e.path.lastIndexOf('/')) : '';
        const parent = parentPath ? [...m.values()].find((x) => x.path === parentPath).id : root;
        out.set(e.id, `${parent}/${e.name}`);
      }
      return out;
    };
    let n = 0;
    // Renames, moves, deletions and creations spread over the whole tree,
    // before and behind the listing's position.
    const changes = async (count) => {
      for (let i = 0; i < count; i++) {
        n++;
        const f = files[(n * 7919) % files.length];
        const d = folders[(n * 104729) % folders.length];
        const kind = n % 4;
        if (kind === 0) await emu.rename(f, `r${n}.txt`);
        else if (kind === 1) await emu.move(f, d);
        else if (kind === 2) files.push((await emu.createFile(d, `new${n}.txt`, 'n')).item.fileId);
        else await emu.remove(f);
      }
    };
    const view = new Map();
    // a full listing and then an incremental one, each with changes under way
    const full = await listAll(c, root, 0, [], { between: () => changes(60) });
    applyListing(view, full.items);
    await changes(30);
    const running = changes(200);
    const inc = await listAll(c, root, full.sequence);
    await running;
    applyListing(view, inc.items);
    // once things are quiet, one more listing must complete the picture
    const last = await listAll(c, root, inc.sequence);
    applyListing(view, last.items);
    assert.deepEqual(liveBelow(view, root), await server());
  });

  test('404 for a deleted folder, 12 when access was withdrawn', async () => {
    const bob = await emu.createUser('carol');
    const bc = await emu.pomelo({ login: { userId: bob.user.id, sessionId: bob.sessionId } });
    const shared = (await emu.createFolder(emu.homeId, 'ForCarol')).item.fileId;
    await emu.grant(shared, bob.user.id, 0x1 | 0x20);
    const ok = await listAll(bc, shared, 0);
    assert.equal(ok.rootActions, 0x21);
    await emu.grant(shared, bob.user.id, 0);
    assert.equal((await bc.request(LIST, { sequence: '0', folderId: shared, exIds: [], lastPath: '/0/' })).resultCode, 12);
    await emu.remove(shared);
    const gone = await c.request(LIST, { sequence: ok.sequence, folderId: shared, exIds: [], lastPath: '/0/' });
    assert.equal(gone.resultCode, 404);
    const mt = await c.request(MTIME, { fileIds: [shared] });
    assert.equal(mt.resultCode, 404);
    assert.ok(Number(mt.mtimes[0]) * 1000 > Number(ok.sequence));
    await emu.configure({ interval: 9 });
    assert.equal((await listAll(c, root, 0)).interval, 9);
    bc.close();
  });
});
