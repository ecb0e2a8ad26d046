'use strict';
// The connector's Pomelo side: handshake, heartbeat, login, dictionary and
// protocol buffers, pushes, kicks, protocol errors and injected faults.

const assert = require('node:assert/strict');
const { once } = require('node:events');
const { after, before, describe, test } = require('node:test');
const { Package } = require('pomelo-protocol');
const { startEmulator, PomeloClient } = require('../testlib');

const CREATE_DIR = 'netDrive.fileHandler.createDir';

describe('connector', () => {
  let emu;
  before(async () => {
    emu = await startEmulator({ args: ['--heartbeat', '7'] });
  });
  after(() => emu.stop());

  test('handshake answers 200 with the heartbeat and no dictionary unless asked for', async () => {
    const c = await emu.pomelo({ login: false });
    assert.deepEqual(c.sys, { heartbeat: 7 });
    assert.equal(await c.heartbeat(), true);
    c.close();
    const hs = (await emu.log({ kind: 'handshake' })).at(-1);
    assert.deepEqual(hs.body, { sys: { type: 'desktop', version: '0.3.5-release' } });
  });

  test('login checks the session part of "sid" against "userId"; other routes wait for it', async () => {
    const other = await emu.createUser('bob', { sessionId: 'ses-with-hyphen' });
    const c = await emu.pomelo({ login: false });
    const body = { dirName: 'x', destDir: emu.homeId, dontNotify: true };
    assert.equal((await c.request(CREATE_DIR, body)).resultCode, 401);
    const cases = [
      [`${emu.sessionId}-1`, other.user.id, 401], // someone else's id
      [emu.sessionId, emu.userId, 401], // no clock part
      ['nosuchsession-1', emu.userId, 401],
      ['ses-with-hyphen-1700000000', other.user.id, 0], // only the last hyphen separates
      [`${emu.sessionId}-1700000000`, emu.userId, 0],
    ];
    for (const [sid, userId, code] of cases) {
      const r = await c.request('sconnector.entryHandler.connect', { sid, userId, version: 14, hostname: 'h' });
      assert.equal(r.resultCode, code, sid);
    }
    assert.equal((await c.request(CREATE_DIR, body)).resultCode, 0);
    c.close();
  });

  test('a dictionary and protocol buffers are offered when configured, and used both ways', async () => {
    await emu.configure({ dict: true, proto: true });
    try {
      const c = await emu.pomelo();
      assert.equal(c.sys.useDict, true);
      assert.equal(c.sys.useProto, true);
      // rename is protobuf-coded and both routes go by their codes
      const d = await c.request(CREATE_DIR, { dirName: 'dictDir', destDir: emu.homeId, dontNotify: true });
      assert.equal((await c.request('netDrive.fileHandler.rename', { fid: d.did, newName: 'dictDir2' })).resultCode, 0);
      const entries = await emu.log({ kind: 'route' });
      const rename = entries.findLast((e) => e.route === 'netDrive.fileHandler.rename');
      assert.equal(rename.compressed, true);
      assert.equal(rename.proto, true);
      assert.deepEqual(rename.body, { fid: d.did, newName: 'dictDir2' });
      assert.equal(entries.findLast((e) => e.route === CREATE_DIR).compact, true);

      // a push of a protobuf-defined route comes compressed and protobuf-coded
      const got = once(c, 'push');
      await emu.push('onMessage', { msgType: 'hello', sequence: '5' });
      assert.deepEqual(await got, ['onMessage', { msgType: 'hello', sequence: '5' }]);

      // a client that holds the current dictionary and definitions is not sent them again
      const again = await emu.pomelo({ login: false, sys: { dictVersion: c.sys.dictVersion, protoVersion: c.sys.protos.version } });
      assert.deepEqual(again.sys, { heartbeat: 7, useDict: true, useProto: true });
      c.close();
      again.close();
    } finally {
      await emu.configure({ dict: false, proto: false });
    }
  });

  test('a change by another user pushes "onMessage" to those who see it', async () => {
    const c = await emu.pomelo();
    const got = once(c, 'push');
    const r = await emu.createFolder(emu.homeId, 'pushed');
    const [route, body] = await got;
    assert.equal(route, 'onMessage');
    assert.equal(body.fileId, r.item.fileId);
    c.close();
  });

  test('kick from the control interface reaches the client, which is then disconnected', async () => {
    const c = await emu.pomelo();
    const kicked = once(c, 'kick');
    const closed = once(c, 'close');
    const r = await emu.kick({ user: emu.userId });
    assert.ok(r.connections.length >= 1);
    await kicked;
    await closed;
  });

  test('a package the protocol does not allow ends the connection and is logged', async () => {
    const c = await emu.pomelo({ login: false });
    const closed = once(c, 'close');
    c.sendRaw(Package.encode(Package.TYPE_DATA, Buffer.from([0xff, 1, 2, 3])));
    await closed;
    const err = (await emu.log({ kind: 'error' })).at(-1);
    assert.match(err.reason, /flag/);
  });

  describe('faults', () => {
    test('route faults: delay, no answer, code, close, garbage, kick', async () => {
      const body = (name) => ({ dirName: name, destDir: emu.homeId, dontNotify: true });
      const cases = [
        { spec: { action: 'delay', ms: 200 }, expect: async (c, p) => assert.equal((await p).resultCode, 0) },
        {
          spec: { action: 'noAnswer' },
          // carried out although never answered: a retry finds the same folder
          expect: async (c, p, name) => {
            await assert.rejects(p, { timeout: true });
            const before = (await emu.tree()).filter((e) => e.name === name);
            assert.equal(before.length, 1);
            const retry = await c.request(CREATE_DIR, body(name));
            assert.equal(retry.did, before[0].id);
          },
          timeoutMs: 500,
        },
        { spec: { action: 'code', code: 330 }, expect: async (c, p) => assert.deepEqual(await p, { resultCode: 330 }) },
        { spec: { action: 'close' }, expect: async (c, p) => await Promise.all([assert.rejects(p, /closed/), c.closed || once(c, 'close')]) },
        { spec: { action: 'garbage' }, expect: async (c) => assert.match((await once(c, 'decodeError'))[0], /JSON/) },
        { spec: { action: 'garbage', kind: 'noroute' }, expect: async (c) => assert.match((await once(c, 'decodeError'))[0], /route/) },
        { spec: { action: 'garbage', kind: 'flag' }, expect: async (c) => assert.match((await once(c, 'decodeError'))[0], /flag/) },
        { spec: { action: 'kick' }, expect: async (c) => await Promise.all([once(c, 'kick'), once(c, 'close')]) },
      ];
      for (const [i, { spec, expect, timeoutMs }] of cases.entries()) {
        const c = await emu.pomelo();
        await emu.addFault({ on: 'route', route: CREATE_DIR, ...spec });
        const name = `fault${i}`;
        const p = c.request(CREATE_DIR, body(name), { timeoutMs: timeoutMs || 5000 });
        p.catch(() => {});
        await expect(c, p, name);
        // used up: the next request is answered normally
        if (!c.closed) assert.equal((await c.request(CREATE_DIR, body(`${name}b`))).resultCode, 0, spec.action);
        c.close();
      }
      assert.deepEqual(await emu.faults(), []);
    });

    test('handshake answered with another code, then normally', async () => {
      await emu.addFault({ on: 'handshake', action: 'code', code: 500 });
      await assert.rejects(PomeloClient.connect({ host: emu.connectorHost, port: emu.connectorPort, ca: emu.ca }), (err) => {
        assert.deepEqual(err.answer, { code: 500 });
        return true;
      });
      (await emu.pomelo({ login: false })).close();
    });

    test('heartbeats go unanswered for the fault count', async () => {
      const c = await emu.pomelo({ login: false });
      await emu.addFault({ on: 'heartbeat', action: 'noAnswer', count: 2 });
      assert.equal(await c.heartbeat(300), false);
      assert.equal(await c.heartbeat(300), false);
      assert.equal(await c.heartbeat(), true);
      c.close();
    });

    test('garbage sent on demand to a connection', async () => {
      const c = await emu.pomelo();
      const bad = once(c, 'decodeError');
      await emu.garbage('json', { user: emu.userId });
      assert.match((await bad)[0], /undecodable|JSON/);
      c.close();
    });

    test('fault specs are checked', async () => {
      await assert.rejects(emu.addFault({ on: 'route', action: 'explode' }), { status: 400 });
      await assert.rejects(emu.addFault({ on: 'nowhere', action: 'delay' }), { status: 400 });
    });
  });
});
