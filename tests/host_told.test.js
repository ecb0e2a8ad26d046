'use strict';
// States the engine cannot get past reach the host: its notification server
// receives the cause, once, and the folder's status text never says
// "Synchronized" meanwhile.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const net = require('net');
const path = require('path');
const { startHost, waitOutput, initArgs } = require('./helpers');
const { HostServer } = require('./host_server');
const { SYNC_ID, until, prepareFolder, withEnglish, newRoot, mkdir, mkfile } = require('./sync_fixture');
const { startEmulator } = require('../emulator/testlib');

function decoded(url) {
  return decodeURIComponent(url);
}

function alertsOf(host, action) {
  return host.requests.map(decoded).filter((u) => u.startsWith('/alert?') && u.includes(`&action=${action}&`));
}

function statusTexts(host) {
  return host.requests.map(decoded).filter((u) => u.startsWith(`/setSyncStatus?task=${SYNC_ID}&`))
    .map((u) => /&text=(.*)&syncing=/.exec(u)[1]);
}

// Runs fn with the engine on a prepared folder, in English; `connector`,
// `session` and `trustCa` change what the engine is given.
async function withHost(emu, { connector = emu.connectorHost, session = emu.sessionId, trustCa = true,
  webHost = emu.webHost, root: given } = {}, fn) {
  const root = given || await newRoot(emu, 'Told');
  const prepared = await prepareFolder(emu, root, { cookies: true });
  withEnglish(prepared);
  if (!trustCa) fs.unlinkSync(path.join(prepared.dataDir, 'cacert.pem'));
  const host = await new HostServer().start();
  const child = startHost(initArgs({
    account: String(emu.userId), session, dataDir: prepared.dataDir, webHost, connector, uiPort: host.port,
  }));
  try {
    await waitOutput(child, 'READY\n');
    await fn({ child, host, root, ...prepared });
    assert.strictEqual(child.exitCode, null, child.out);
  } finally {
    child.kill();
    await child.exited;
    await host.stop();
  }
}

// A server on `host` that counts the connections made to it and ends each
// at once: a server that cannot be reached for what runs over it. While
// forwardTo("host:port") is in force it passes them on there instead: the
// server is back; forwardTo(null) ends the ones passed on. The engine's
// stdout is not read for this: under load a host process may lose some of
// its lines.
async function closingServer(host, port = 0) {
  let forward = null;
  const passed = new Set();
  const server = net.createServer((socket) => {
    server.connections++;
    if (!forward) return socket.destroy();
    const at = forward.lastIndexOf(':');
    const peer = net.connect(Number(forward.slice(at + 1)), forward.slice(0, at));
    socket.pipe(peer).pipe(socket);
    passed.add(socket);
    socket.on('close', () => { passed.delete(socket); peer.destroy(); });
    socket.on('error', () => peer.destroy());
    peer.on('error', () => socket.destroy());
    peer.on('close', () => socket.destroy());
  });
  server.connections = 0;
  server.forwardTo = (target) => {
    forward = target;
    if (!target) for (const socket of passed) socket.destroy();
  };
  await new Promise((resolve) => server.listen(port, host, resolve));
  server.port = server.address().port;
  return server;
}

test('every cause of an unauthenticated session is told once and shown in the status text', async () => {
  const emu = await startEmulator();
  // The connector's port on a loopback address of this test's own.
  const r = (lo, hi) => lo + Math.floor(Math.random() * (hi - lo + 1));
  const refusing = await closingServer(`127.${r(1, 254)}.${r(0, 255)}.${r(1, 254)}`, 3080);
  try {
    const cases = [
      { text: 'Offline: not signed in', options: { session: 'not-the-session' } },
      // The kit tries again with growing pauses: three attempts show one alert for all.
      { text: 'Offline: the server cannot be reached', options: { connector: refusing.address().address },
        settle: () => until(() => refusing.connections >= 3, 'three connection attempts') },
      { text: "Offline: the server's certificate is not trusted", options: { trustCa: false } },
      { text: 'Offline: signed in elsewhere', options: {},
        settle: async () => {
          await until(async () => (await emu.connections()).some((c) => c.user), 'the session signed in');
          await emu.kick();
        } },
    ];
    for (const c of cases) {
      await withHost(emu, c.options, async ({ child, host }) => {
        if (c.settle) await c.settle();
        await host.waitFor((u) => decoded(u).includes(`text=${c.text}&action=offline&taskId=-1`));
        await until(() => statusTexts(host).some((t) => t.startsWith(c.text)), `the status text "${c.text}"`);
        // Work the task thread does meanwhile pushes the text again, never an alert.
        await child.run('resumeASync', SYNC_ID);
        await until(() => statusTexts(host).filter((t) => t.startsWith(c.text)).length >= 2, 'a second status text');
        assert.deepStrictEqual(alertsOf(host, 'offline'), [`/alert?text=${c.text}&action=offline&taskId=-1`], c.text);
        const texts = statusTexts(host);
        const last = texts[texts.length - 1];
        assert.ok(last.startsWith(c.text), `${c.text}: ${texts.join('\n')}`);
        assert.ok(!texts.slice(texts.findIndex((t) => t.startsWith(c.text))).includes('Synchronized'), texts.join('\n'));
      });
    }
  } finally {
    await new Promise((resolve) => refusing.close(resolve));
    await emu.stop();
  }
});

test('a web host that cannot be reached pauses the transfers and is told once', async () => {
  const emu = await startEmulator();
  const webHost = await closingServer(emu.host);
  try {
    const root = await newRoot(emu, 'Far');
    for (let i = 0; i < 20; i++) await mkfile(emu, root.fileId, `f${i}.txt`);
    await withHost(emu, { root, webHost: `${emu.host}:${webHost.port}` }, async ({ child, host }) => {
      const text = 'Offline: the file server cannot be reached';
      await host.waitFor((u) => decoded(u).includes(`text=${text}&action=offline&taskId=${SYNC_ID}`));
      // A failed pass tries as many as run at once, not all twenty, and the
      // passes after it pause: woken every half second for four seconds, the
      // engine starts at most two more (after 2 s, then after 4 s more).
      assert.ok(webHost.connections >= 6, String(webHost.connections));
      for (let i = 0; i < 8; i++) {
        await child.run('resumeASync', SYNC_ID);
        await new Promise((r) => setTimeout(r, 500));
      }
      assert.ok(webHost.connections <= 18, `${webHost.connections} connections`);
      await until(() => webHost.connections >= 12, 'a pass after the pause');
      assert.deepStrictEqual(alertsOf(host, 'offline'), [`/alert?text=${text}&action=offline&taskId=${SYNC_ID}`]);
      const texts = statusTexts(host);
      assert.ok(texts[texts.length - 1].includes('Files to download:20'), texts.join('\n'));
    });
  } finally {
    await new Promise((resolve) => webHost.close(resolve));
    await emu.stop();
  }
});

test('paused transfers run when the web host is back, and the next outage is told again', async () => {
  const emu = await startEmulator();
  const webHost = await closingServer(emu.host);
  try {
    const root = await newRoot(emu, 'Back');
    const names = Array.from({ length: 10 }, (_, i) => `b${i}.txt`);
    for (const name of names) await mkfile(emu, root.fileId, name);
    await withHost(emu, { root, webHost: `${emu.host}:${webHost.port}` }, async ({ child, host, localPath }) => {
      const alert = `/alert?text=Offline: the file server cannot be reached&action=offline&taskId=${SYNC_ID}`;
      // The paused passes come again by themselves, each after its pause.
      await until(() => webHost.connections >= 18, 'three failed passes');
      assert.deepStrictEqual(alertsOf(host, 'offline'), [alert]);
      webHost.forwardTo(emu.webHost);
      await until(() => names.every((n) => fs.existsSync(path.join(localPath, n))), 'the downloads once the web host is back');
      for (const name of names) assert.strictEqual(fs.readFileSync(path.join(localPath, name), 'utf8'), name);
      assert.deepStrictEqual(alertsOf(host, 'offline'), [alert]);

      webHost.forwardTo(null);
      await mkfile(emu, root.fileId, 'later.txt');
      await until(async () => {
        await child.run('resumeASync', SYNC_ID);
        await new Promise((r) => setTimeout(r, 1000));
        return alertsOf(host, 'offline').length >= 2;
      }, 'the second outage told');
      assert.deepStrictEqual(alertsOf(host, 'offline'), [alert, alert]);
    });
  } finally {
    await new Promise((resolve) => webHost.close(resolve));
    await emu.stop();
  }
});

test('a listing page with items that cannot be placed applies the rest and tells the host once per item', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Page');
    const good = await mkfile(emu, root.fileId, 'good.txt', 'good');
    // Items no client could create, listed with every page from now on.
    const template = await emu.item(good);
    const listed = (fileId, fileName, ...above) => ({ ...template, fileId, fileName, path: `/${[fileId, ...above, root.fileId].join('/')}/` });
    const fileArr = [
      listed('9100000001', 'bad\u0000name.txt'),
      listed('9100000002', 'n'.repeat(256)),
      listed('9100000003', 'orphan.txt', '9100000004'),
    ];
    await emu.addFault({ on: 'route', route: 'netDrive.fileHandler.getAllTouchedItemsByFolder', action: 'append',
      append: { fileArr }, count: -1 });
    await withHost(emu, { root }, async ({ child, host, localPath }) => {
      await until(() => fs.existsSync(path.join(localPath, 'good.txt')), 'good.txt, listed on the same page');
      // The orphan comes again with the next listings, then the host is told
      // and the listings go on from the new sequence. Every idle pass sends
      // the status text.
      const onePass = async () => {
        const before = statusTexts(host).length;
        await child.run('resumeASync', SYNC_ID);
        await until(() => statusTexts(host).length > before, 'one more idle pass');
      };
      await until(async () => {
        await onePass();
        return alertsOf(host, 'notSynced').length >= 3;
      }, 'three notSynced alerts');
      await onePass();
      await onePass();
      const texts = ['bad?name.txt', 'n'.repeat(256), 'orphan.txt']
        .map((name) => `/alert?text="${name}" in the cloud can not be synchronized to this computer.&action=notSynced&taskId=${SYNC_ID}`);
      assert.deepStrictEqual(alertsOf(host, 'notSynced').sort(), texts.sort());
      assert.deepStrictEqual(fs.readdirSync(localPath).filter((n) => !n.startsWith('.')), ['good.txt']);
    });
  } finally {
    await emu.stop();
  }
});

test('an item listed before its parent is known comes with the next listing', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Held');
    const folder = await mkdir(emu, root.fileId, 'held');
    await mkfile(emu, folder, 'inside.txt', 'inside');
    // The first listing leaves the folder out; its file is listed all the same.
    await emu.addFault({ on: 'route', route: 'netDrive.fileHandler.getAllTouchedItemsByFolder', action: 'omit',
      omit: { fileArr: [folder] } });
    await withHost(emu, { root }, async ({ child, host, localPath }) => {
      const inside = path.join(localPath, 'held', 'inside.txt');
      await until(async () => {
        await child.run('resumeASync', SYNC_ID);
        await new Promise((r) => setTimeout(r, 500));
        return fs.existsSync(inside);
      }, 'held/inside.txt, listed again');
      assert.strictEqual(fs.readFileSync(inside, 'utf8'), 'inside');
      assert.deepStrictEqual((await emu.faults()).length, 0);
      assert.deepStrictEqual(alertsOf(host, 'notSynced'), []);
    });
  } finally {
    await emu.stop();
  }
});
