'use strict';
// A removal made here meeting cloud content this side never had: a new
// version another device made of a removed file, or of a file in a removed
// folder. The cloud's content is never trashed by the removal: the file (or
// the folder) comes back here, with the conflict alert, and both sides agree.
//
// The listing that would bring the news is held (executed at once, answered
// late), so the news reaches the engine at a chosen moment: made before the
// held listing ran, it is merged after the removal was reported and before it
// is weighed; made after, it is newer than every listing the engine had when
// it decided to send the removal.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { until, prepareFolder, withEnglish, mkdir, mkfile, md5, alertsWith, eachCase, allSynced, withSyncedEngine,
  untilInStep } = require('./sync_fixture');

const LISTING = 'netDrive.fileHandler.getAllTouchedItemsByFolder';
// Longer than the quiet time after which reported removals are weighed.
const HELD_MS = 4000;
const NEWER = 'made by the other device\n';

const cases = [
  { what: 'a file removed here, its new version merged before the removal is weighed',
    newsFirst: true, removed: 'F/a.txt',
    expect: { 'F/a.txt': md5(NEWER), 'F/b.txt': md5('b') } },
  { what: 'a file removed here, its new version made after the last listing',
    newsFirst: false, removed: 'F/a.txt',
    expect: { 'F/a.txt': md5(NEWER), 'F/b.txt': md5('b') } },
  // The removal is withdrawn whole: what the user removed with the folder
  // is still live in the cloud and comes back too.
  { what: 'a folder removed here, a new version of its file made after the last listing',
    newsFirst: false, removed: 'F',
    expect: { 'F/a.txt': md5(NEWER), 'F/b.txt': md5('b') } },
];

async function heldListing(emu) {
  await until(async () => (await emu.log({ kind: 'route' })).some((e) => e.route === LISTING && e.fault === 'delay'),
    'the held listing');
}

test('a removal made here never trashes a cloud version this side never had', async () => {
  await eachCase(cases, async (c, { emu, root }) => {
    const F = await mkdir(emu, root.fileId, 'F');
    const ids = { a: await mkfile(emu, F, 'a.txt', 'a'), b: await mkfile(emu, F, 'b.txt', 'b') };
    const prepared = withEnglish(await prepareFolder(emu, root, { cookies: true }));
    const records = { min: 4 };
    await withSyncedEngine(emu, prepared, { what: c.what, records }, async ({ child, host, db, localPath }) => {
      await emu.addFault({ on: 'route', route: LISTING, action: 'delay', ms: HELD_MS, execute: true });
      const removeHere = async () => {
        fs.rmSync(path.join(localPath, c.removed), { recursive: true });
        await child.run('removeAnItem', path.join(localPath, c.removed));
      };
      if (c.newsFirst) {
        // The listing takes the version now and brings it after the report.
        assert.strictEqual((await emu.newVersion(ids.a, NEWER)).resultCode, 0);
        await heldListing(emu);
        await removeHere();
      } else {
        // Another change lets the next listing run, and be held, before the version.
        await removeHere();
        await mkfile(emu, root.fileId, 'z.txt', 'z');
        await heldListing(emu);
        assert.strictEqual((await emu.newVersion(ids.a, NEWER)).resultCode, 0);
      }
      const expect = { ...c.expect, ...(c.newsFirst ? {} : { 'z.txt': md5('z') }) };
      await untilInStep({ emu, root, localPath, db, child }, c.what, expect, allSynced(db, records));
      const item = await emu.item(ids.a);
      assert.strictEqual(item.live, true, `${c.what}: the cloud's version is live`);
      assert.strictEqual(item.currentVersion, 2, `${c.what}: the same cloud item`);
      assert.ok(alertsWith(host, 'conflict').length > 0, `${c.what}: the conflict alert\n${host.requests.join('\n')}`);
      assert.strictEqual(child.exitCode, null, `${c.what}: the host process still runs`);
    });
  });
});
