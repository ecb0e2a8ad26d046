'use strict';
// The web host: uploads whole and in blocks, content known by digest,
// downloads with Range and gzip, failure codes and injected faults.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const https = require('node:https');
const { after, before, describe, test } = require('node:test');
const zlib = require('node:zlib');
const { startEmulator, multipart } = require('../testlib');

const md5 = (b) => crypto.createHash('md5').update(b).digest('hex');
const ALL = 0xfff;

// Fetches a URL and keeps what arrived until the connection ended, however it
// ended. Resolves with { status, headers, body, complete }.
function fetchRaw(url, ca, headers = {}, { stopAfterIdleMs } = {}) {
  return new Promise((resolve, reject) => {
    const req = https.get(url, { ca, headers, agent: false }, (res) => {
      const chunks = [];
      let idle = null;
      const done = (complete) => {
        clearTimeout(idle);
        resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks), complete });
        req.destroy();
      };
      res.on('data', (c) => {
        chunks.push(c);
        if (stopAfterIdleMs) {
          clearTimeout(idle);
          idle = setTimeout(() => done(false), stopAfterIdleMs);
        }
      });
      res.on('end', () => done(res.complete));
      res.on('aborted', () => done(false));
      res.on('error', () => done(false));
    });
    req.on('error', reject);
  });
}


// Starts a POST of a multipart body and, after `sent` bytes, goes on as
// `then` says: 'end' sends the rest, 'quiet' sends nothing more and keeps
// the connection open, 'close' closes it. Resolves with { json } when
// answered, { error } when the connection ended without an answer.
function postPartly(url, ca, mp, sent, then) {
  const body = Buffer.concat(mp.pieces);
  return new Promise((resolve) => {
    const req = https.request(url, {
      method: 'POST',
      ca,
      agent: false,
      headers: { 'Content-Type': mp.contentType, 'Content-Length': body.length },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ json: JSON.parse(Buffer.concat(chunks).toString('utf8')) }));
      res.on('error', (error) => resolve({ error }));
    });
    req.on('error', (error) => resolve({ error }));
    // Closed only once the bytes before are out, so the server sees them.
    req.write(body.subarray(0, sent), () => then === 'close' && req.destroy());
    if (then === 'end') req.end(body.subarray(sent));
  });
}

describe('web host', () => {
  let emu;
  let bob;
  let folder;
  const origin = async (fileId, version, sid) =>
    (await emu.web(`/netdrive/getOriginFileUrl.do?fileId=${fileId}&version=${version}`, sid ? { sid } : {})).json;

  before(async () => {
    emu = await startEmulator();
    bob = await emu.createUser('bob');
    folder = (await emu.createFolder(emu.homeId, 'Up')).item.fileId;
  });
  after(() => emu.stop());

  test('whole uploads, a known digest needs no content, new versions count up', async () => {
    const content = Buffer.from('hello world\n');
    const first = await emu.upload({ folderId: folder, name: 'a.txt', content });
    assert.equal(first.pre.code, 0);
    assert.deepEqual(Object.keys(first.answer).sort(), ['fileId', 'success', 'version']);
    assert.equal(first.answer.version, 1);
    const again = await emu.upload({ folderId: folder, name: 'b.txt', content });
    assert.equal(again.pre.code, 19);
    assert.equal(again.answer.success, true);
    const log = (await emu.log({ kind: 'http' })).filter((e) => e.path === '/file/upload.do');
    assert.equal(log.at(-1).file, undefined); // nothing was sent the second time
    assert.equal(log.at(-1).parts.sid, emu.sessionId);

    const v2 = await emu.upload({ folderId: folder, fileId: first.answer.fileId, name: 'a.txt', content: Buffer.from('v2') });
    assert.equal(v2.answer.version, 2);
    assert.equal(v2.answer.fileId, first.answer.fileId);
    const tree = await emu.tree(folder);
    assert.deepEqual(
      tree.map((e) => [e.name, e.version, e.size, e.md5]),
      [
        ['a.txt', 2, 2, md5('v2')],
        ['b.txt', 1, content.length, md5(content)],
      ],
    );
    for (const [version, want] of [[1, content], [2, Buffer.from('v2')]]) {
      const o = await origin(first.answer.fileId, version);
      const got = await fetchRaw(o.url, emu.ca);
      assert.equal(got.status, 200);
      assert.deepEqual(got.body, want);
    }
  });

  test('the announced digest and size, and the session, are checked', async () => {
    const real = Buffer.from('what was sent');
    const pre = (await emu.web(`/file/filePreUpload.do?fileHash=${md5('other')}&fileName=bad.txt&fileSize=${real.length}&folderId=${folder}`)).json;
    const mp = multipart([{ name: 'file', filename: 'bad.txt', data: real }, ['fileName', 'bad.txt'], ['fileHash', md5('other')], ['folderId', folder], ['sid', emu.sessionId]]);
    const res = await emu.web(pre.url, { method: 'POST', headers: { 'Content-Type': mp.contentType }, body: mp.pieces });
    assert.equal(res.json.code, 117);
    const wrongSid = await emu.upload({ folderId: folder, name: 'sid.txt', content: real, sid: emu.sessionId });
    assert.equal(wrongSid.answer.success, true);
    const pre2 = (await emu.web(`/file/filePreUpload.do?fileHash=${md5('zz')}&fileName=z.txt&fileSize=2&folderId=${folder}`)).json;
    const mp2 = multipart([{ name: 'file', filename: 'z.txt', data: Buffer.from('zz') }, ['sid', bob.sessionId]]);
    assert.equal((await emu.web(pre2.url, { method: 'POST', headers: { 'Content-Type': mp2.contentType }, body: mp2.pieces })).json.code, 401);
    assert.equal((await emu.web(`/file/filePreUpload.do?fileHash=${md5('zz')}&fileName=z.txt&fileSize=2&folderId=${folder}`, { sid: null })).json.code, 401);
    assert.ok(!(await emu.tree(folder)).some((e) => e.name === 'bad.txt' || e.name === 'z.txt'));
  });

  test('a batch check gives a token that new files present instead of the folder', async () => {
    const check = (await emu.web(`/file/batchUploadCheck.do?folderId=${folder}&folderSize=100`)).json;
    assert.equal(check.success, true);
    assert.ok(check.uploadToken.length <= 32);
    const up = await emu.upload({ folderId: folder, name: 'tok.txt', content: Buffer.from('t'), via: 'secure', token: check.uploadToken });
    assert.equal(up.answer.success, true);
    assert.equal((await emu.upload({ folderId: folder, name: 't2', content: Buffer.from('t2'), via: 'secure', token: 'nope' })).pre.code, 402);
    const foreign = await emu.upload({ folderId: folder, name: 't3', content: Buffer.from('t3'), via: 'secure', token: check.uploadToken, sid: bob.sessionId });
    assert.equal(foreign.pre.code, 402);
  });

  test('block uploads continue from the bytes received', async () => {
    const block = 64 * 1024;
    const content = crypto.randomBytes(block * 2 + 1000);
    const hash = md5(content);
    const q = `fileHash=${hash}&fileName=big.bin&fileSize=${content.length}&folderId=${folder}`;
    const post = async (pre, start, data) => {
      const mp = multipart([
        { name: 'file', filename: 'big.bin', data },
        ['uploadToken', pre.uploadToken],
        ['start', String(start)],
        ['fileName', 'big.bin'],
        ['fileHash', hash],
        ['folderId', folder],
        ['sid', emu.sessionId],
      ]);
      return emu.web(pre.url, { method: 'POST', headers: { 'Content-Type': mp.contentType }, body: mp.pieces });
    };
    let pre = (await emu.web(`/file/preBlockUpload.do?${q}`)).json;
    assert.equal(pre.start, 0);
    assert.deepEqual((await post(pre, 0, content.subarray(0, block))).json, { success: true, start: block });
    // the second block breaks half-way
    await emu.addFault({ on: 'http', path: '/file/upload.do', action: 'break', bytes: block / 2 });
    await assert.rejects(post(pre, block, content.subarray(block, 2 * block)));
    pre = (await emu.web(`/file/preBlockUpload.do?${q}`)).json;
    assert.equal(pre.start, block);
    // a block for the wrong offset is dropped and the answer names the right one
    assert.deepEqual((await post(pre, 0, content.subarray(0, block))).json, { success: true, start: block });
    assert.equal((await post(pre, block, content.subarray(block, 2 * block))).json.start, 2 * block);
    const last = (await post(pre, 2 * block, content.subarray(2 * block))).json;
    assert.equal(last.success, true);
    assert.equal(last.version, 1);
    const entry = (await emu.tree(folder)).find((e) => e.name === 'big.bin');
    assert.equal(entry.md5, hash);
    // the same content again is known at once
    assert.equal((await emu.web(`/file/preBlockUpload.do?${q.replace('big.bin', 'big2.bin')}`)).json.code, 19);
  });

  test('a token upload lands in the folder its POST names, within the token\'s folder only', async () => {
    const top = (await emu.createFolder(folder, 'Batch')).item.fileId;
    const outside = (await emu.createFolder(folder, 'Outside')).item.fileId;
    // Batch/{a,b}/x/deep: the same names in sibling folders, three levels down.
    const ids = { '': top };
    for (const side of ['a', 'b']) {
      let parent = top;
      let rel = '';
      for (const name of [side, 'x', 'deep']) {
        parent = (await emu.createFolder(parent, name)).item.fileId;
        rel = rel ? `${rel}/${name}` : name;
        ids[rel] = parent;
      }
    }
    const files = ['top.txt', 'a/same.txt', 'b/same.txt', 'a/x/same.txt', 'b/x/same.txt', 'a/x/deep/same.txt', 'b/x/deep/same.txt'];
    const check = (await emu.web(`/file/batchUploadCheck.do?folderId=${top}&folderSize=1000`)).json;
    for (const rel of files) {
      const dir = rel.includes('/') ? rel.slice(0, rel.lastIndexOf('/')) : '';
      const name = rel.slice(rel.lastIndexOf('/') + 1);
      const up = await emu.upload({ folderId: ids[dir], name, content: Buffer.from(`content of ${rel}`), via: 'secure', token: check.uploadToken });
      assert.equal(up.answer.success, true, rel);
    }
    const landed = (await emu.tree(top)).filter((e) => e.type === 1);
    assert.deepEqual(
      Object.fromEntries(landed.map((e) => [e.path, e.md5])),
      Object.fromEntries(files.map((rel) => [rel, md5(`content of ${rel}`)])),
    );

    // The checks run again against the named folder before anything is kept.
    await emu.createFolder(ids.a, 'clash');
    await emu.grant(top, bob.user.id, ALL);
    await emu.grant(ids['b/x'], bob.user.id, 0x1);
    const bobCheck = (await emu.web(`/file/batchUploadCheck.do?folderId=${top}&folderSize=10`, { sid: bob.sessionId })).json;
    const refused = [
      ['a folder outside the token\'s folder', outside, 'out.txt', emu.sessionId, check.uploadToken, 400],
      ['the token folder\'s parent', folder, 'up.txt', emu.sessionId, check.uploadToken, 400],
      ['no such folder', '9999999999', 'none.txt', emu.sessionId, check.uploadToken, 400],
      ['a file id for a folder', landed[0].id, 'file.txt', emu.sessionId, check.uploadToken, 400],
      ['a folder has the name there', ids.a, 'clash', emu.sessionId, check.uploadToken, 330],
      ['no upload right there', ids['b/x'], 'denied.txt', bob.sessionId, bobCheck.uploadToken, 5],
    ];
    for (const [what, folderId, name, sid, token, code] of refused) {
      const content = Buffer.from(`refused: ${what}`);
      const up = await emu.upload({ folderId, name, content, via: 'secure', token, sid });
      assert.equal(up.pre.code, 0, what);
      assert.equal(up.answer.code, code, what);
      const known = await emu.web(`/file/filePreUpload.do?fileHash=${md5(content)}&fileName=probe&fileSize=${content.length}&folderId=${folder}`);
      assert.equal(known.json.code, 0, `${what}: the content was not kept`);
    }
    const everywhere = (await emu.tree(folder)).map((e) => e.name);
    for (const name of ['out.txt', 'up.txt', 'none.txt', 'file.txt', 'denied.txt']) assert.ok(!everywhere.includes(name), name);
  });

  test('a block upload whose request stalls or goes away is released for the next attempt', { timeout: 60000 }, async () => {
    await emu.configure({ uploadStall: 1 });
    const block = 64 * 1024;
    const cases = [
      // [what, fault, bytes of the second block sent, then]
      ['the transfer stalls by fault', { on: 'http', path: '/file/upload.do', action: 'stall', bytes: block / 2 }, Infinity, 'end'],
      ['the client stops sending', null, block / 2, 'quiet'],
      ['the client closes the connection', null, block / 2, 'close'],
    ];
    try {
      for (const [what, fault, sent, then] of cases) {
        const name = `released ${cases.findIndex((c) => c[0] === what)}.bin`;
        const content = crypto.randomBytes(block * 2 + 100);
        const hash = md5(content);
        const q = `fileHash=${hash}&fileName=${encodeURIComponent(name)}&fileSize=${content.length}&folderId=${folder}`;
        const body = (pre, start, data) => multipart([
          { name: 'file', filename: name, data },
          ['uploadToken', pre.uploadToken], ['start', String(start)], ['fileName', name],
          ['fileHash', hash], ['folderId', folder], ['sid', emu.sessionId],
        ]);
        let pre = (await emu.web(`/file/preBlockUpload.do?${q}`)).json;
        const first = await postPartly(pre.url, emu.ca, body(pre, 0, content.subarray(0, block)), Infinity, 'end');
        assert.deepEqual(first.json, { success: true, start: block }, what);
        if (fault) await emu.addFault(fault);
        const { n: logBefore } = (await emu.log()).at(-1);
        const second = await postPartly(pre.url, emu.ca, body(pre, block, content.subarray(block, 2 * block)), sent, then);
        assert.ok(second.error, `${what}: no answer`);
        // The emulator has given the request up once its log entry says why.
        const givenUp = await (async () => {
          for (;;) {
            const entry = (await emu.log({ since: logBefore, kind: 'http' })).find((e) => e.path === '/file/upload.do');
            if (entry && entry.error) return entry;
            await new Promise((r) => setTimeout(r, 50));
          }
        })();
        assert.ok(givenUp.error, what);
        pre = (await emu.web(`/file/preBlockUpload.do?${q}`)).json;
        assert.equal(pre.start, block, `${what}: the next attempt resumes after the first block`);
        const again = await postPartly(pre.url, emu.ca, body(pre, block, content.subarray(block, 2 * block)), Infinity, 'end');
        assert.deepEqual(again.json, { success: true, start: 2 * block }, what);
        const last = await postPartly(pre.url, emu.ca, body(pre, 2 * block, content.subarray(2 * block)), Infinity, 'end');
        assert.equal(last.json.success, true, what);
        assert.equal((await emu.item(last.json.fileId)).md5, hash, what);
      }
    } finally {
      await emu.configure({ uploadStall: 45 });
    }
  });

  test('failure codes', async () => {
    const f = (await emu.upload({ folderId: folder, name: 'codes.txt', content: Buffer.from('0123456789') })).answer.fileId;
    const shared = (await emu.createFolder(emu.homeId, 'SharedUp')).item.fileId;
    await emu.grant(shared, bob.user.id, ALL);
    const viewOnly = (await emu.createFolder(emu.homeId, 'ViewOnly')).item.fileId;
    await emu.grant(viewOnly, bob.user.id, 0x1);
    const locked = (await emu.upload({ folderId: shared, name: 'locked.txt', content: Buffer.from('l') })).answer.fileId;
    await emu.lock(locked, { as: bob.user.id });
    const gone = (await emu.upload({ folderId: folder, name: 'gone.txt', content: Buffer.from('g') })).answer.fileId;
    await emu.remove(gone);
    const pre = async (params, sid) => (await emu.web(`/file/filePreUpload.do?fileHash=${md5('c')}&fileName=c.txt&fileSize=1000&${params}`, sid ? { sid } : {})).json.code;

    assert.equal(await pre(`folderId=${viewOnly}`, bob.sessionId), 5);
    assert.equal(await pre(`fileId=${locked}&folderId=${shared}`), 138);
    assert.equal(await pre(`fileId=${gone}&folderId=${folder}`), 101);
    await emu.setLimits(bob.user.id, { maxFileSize: 999 });
    assert.equal(await pre(`folderId=${shared}`, bob.sessionId), 143);
    await emu.setLimits(bob.user.id, { maxFileSize: -1 });
    await emu.setLimits(emu.userId, { quota: 500 });
    assert.equal(await pre(`folderId=${folder}`), 7);
    assert.equal(await pre(`folderId=${shared}`, bob.sessionId), 328);
    assert.equal((await emu.web(`/file/batchUploadCheck.do?folderId=${folder}&folderSize=1000`)).json.code, 7);
    await emu.setLimits(emu.userId, { quota: -1 });

    assert.equal((await origin(f, 1, bob.sessionId)).code, 4); // bob may not download here
    assert.equal((await origin(gone, 1)).code, 101);
    assert.equal((await origin(f, 7)).code, 101);
    await emu.setLimits(emu.userId, { trafficLimit: 5 });
    assert.equal((await origin(f, 1)).code, 141);
    await emu.setLimits(emu.userId, { trafficLimit: -1 });
    assert.equal((await origin(f, 1)).success, true);
  });

  test('downloads honour Range (200, 206, 416) and gzip', async () => {
    const content = Buffer.from('0123456789abcdefghij'.repeat(50));
    const id = (await emu.upload({ folderId: folder, name: 'range.txt', content })).answer.fileId;
    const cases = [
      [{}, 200, content],
      [{ Range: 'bytes=100-' }, 206, content.subarray(100)],
      [{ Range: 'bytes=10-19' }, 206, content.subarray(10, 20)],
      [{ Range: 'bytes=-5' }, 206, content.subarray(content.length - 5)],
      [{ Range: `bytes=${content.length}-` }, 416, Buffer.alloc(0)],
    ];
    for (const [headers, status, body] of cases) {
      const { url } = await origin(id, 1);
      const got = await fetchRaw(url, emu.ca, headers);
      assert.equal(got.status, status, JSON.stringify(headers));
      assert.deepEqual(got.body, body);
      if (status === 206) assert.match(got.headers['content-range'], new RegExp(`/${content.length}$`));
      if (status === 416) assert.equal(got.headers['content-range'], `bytes */${content.length}`);
    }
    const { url } = await origin(id, 1);
    const gz = await fetchRaw(url, emu.ca, { 'Accept-Encoding': 'gzip,deflate' });
    assert.equal(gz.headers['content-encoding'], 'gzip');
    assert.deepEqual(zlib.gunzipSync(gz.body), content);
  });

  test('HTTP faults: status, code, break and stall of content, lost answers', async () => {
    const content = crypto.randomBytes(256 * 1024);
    const id = (await emu.upload({ folderId: folder, name: 'faults.bin', content })).answer.fileId;
    await emu.addFault({ on: 'http', path: '/netdrive/getOriginFileUrl.do', action: 'status', status: 503 });
    assert.equal((await emu.web(`/netdrive/getOriginFileUrl.do?fileId=${id}&version=1`)).status, 503);
    await emu.addFault({ on: 'http', path: '/netdrive/getOriginFileUrl.do', action: 'code', code: 4 });
    assert.equal((await origin(id, 1)).code, 4);
    for (const action of ['break', 'stall']) {
      const { url } = await origin(id, 1);
      await emu.addFault({ on: 'http', path: '/content', action, bytes: 100000 });
      const got = await fetchRaw(url, emu.ca, {}, { stopAfterIdleMs: action === 'stall' ? 300 : 0 });
      assert.equal(got.complete, false, action);
      assert.deepEqual(got.body, content.subarray(0, 100000), action);
    }
    // carried out, answer lost: the file exists although the client heard nothing
    await emu.addFault({ on: 'http', path: '/file/upload.do', action: 'close', execute: true });
    await assert.rejects(emu.upload({ folderId: folder, name: 'lost.txt', content: Buffer.from('lost') }));
    assert.ok((await emu.tree(folder)).some((e) => e.name === 'lost.txt'));
    assert.equal((await origin(id, 1)).success, true);
    // the request's answer with keys put in
    await emu.addFault({ on: 'http', path: '/netdrive/getOriginFileUrl.do', action: 'merge', merge: { code: 9, extra: 'x' } });
    const merged = await origin(id, 1);
    assert.equal(merged.success, true);
    assert.equal(merged.code, 9);
    assert.equal(merged.extra, 'x');
    assert.match(merged.url, /\/content\//);
    await assert.rejects(emu.addFault({ on: 'http', path: '*', action: 'merge', merge: [1] }), /"merge" must be an object/);
  });

  test('transfers stream: 256 MiB up and down without holding them in memory', async () => {
    const chunk = crypto.randomBytes(1024 * 1024);
    const count = 256;
    const hash = crypto.createHash('md5');
    for (let i = 0; i < count; i++) hash.update(chunk);
    const digest = hash.digest('hex');
    const size = chunk.length * count;
    const pre = (await emu.web(`/file/filePreUpload.do?fileHash=${digest}&fileName=huge.bin&fileSize=${size}&folderId=${folder}`)).json;
    const mp = multipart([
      { name: 'file', filename: 'huge.bin', data: (function* () { for (let i = 0; i < count; i++) yield chunk; })() },
      ['fileName', 'huge.bin'],
      ['fileHash', digest],
      ['folderId', folder],
      ['sid', emu.sessionId],
    ]);
    const up = await emu.web(pre.url, { method: 'POST', headers: { 'Content-Type': mp.contentType }, body: mp.pieces });
    assert.equal(up.json.success, true);
    const { url } = await origin(up.json.fileId, 1);
    const down = crypto.createHash('md5');
    let bytes = 0;
    await new Promise((resolve, reject) => {
      https.get(url, { ca: emu.ca, agent: false }, (res) => {
        res.on('data', (c) => {
          down.update(c);
          bytes += c.length;
        });
        res.on('end', resolve);
        res.on('error', reject);
      }).on('error', reject);
    });
    assert.equal(bytes, size);
    assert.equal(down.digest('hex'), digest);
    // Holding the file would take the emulator past its size on top of
    // Node's own 50 MiB or so.
    const peakKb = Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${emu.pid}/status`, 'utf8'))[1]);
    assert.ok(peakKb < 256 * 1024, `peak resident memory ${peakKb} kB`);
  });
});
