'use strict';
// States the engine cannot get past reach the host: its notification server
// receives the cause, once, and the folder's status text never says
// "Synchronized" meanwhile.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { startHost, waitOutput, initArgs } = require('./helpers');
const { HostServer } = require('./host_server');
const { SYNC_ID, until, prepareFolder, newRoot, mkfile } = require('./sync_fixture');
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
  fs.writeFileSync(path.join(prepared.dataDir, 'SystemSetting.ini'), '[General]\nLanguage=en\n');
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

function count(text, what) {
  return text.split(what).length - 1;
}

// A loopback address nothing listens on.
function deadLoopback() {
  const r = (lo, hi) => lo + Math.floor(Math.random() * (hi - lo + 1));
  return `127.${r(1, 254)}.${r(0, 255)}.${r(1, 254)}`;
}

test('every cause of an unauthenticated session is told once and shown in the status text', async () => {
  const emu = await startEmulator();
  try {
    const cases = [
      { text: 'Offline: not signed in', options: { session: 'not-the-session' } },
      // The kit retries with growing pauses: three failures are enough to see one alert.
      { text: 'Offline: the server cannot be reached', options: { connector: deadLoopback() },
        settle: (child) => until(() => count(child.out, 'can not connect to the server') >= 3, 'three connection failures') },
      { text: "Offline: the server's certificate is not trusted", options: { trustCa: false } },
      { text: 'Offline: signed in elsewhere', options: {},
        settle: async (child) => {
          await waitOutput(child, 'reconnected....\n');
          await emu.kick();
          await waitOutput(child, 'CLIENT IS KICKED');
        } },
    ];
    for (const c of cases) {
      await withHost(emu, c.options, async ({ child, host }) => {
        if (c.settle) await c.settle(child);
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
    await emu.stop();
  }
});

test('a web host that cannot be reached pauses the transfers and is told once', async () => {
  const emu = await startEmulator();
  try {
    const root = await newRoot(emu, 'Far');
    for (let i = 0; i < 20; i++) await mkfile(emu, root.fileId, `f${i}.txt`);
    await withHost(emu, { root, webHost: `${emu.host}:1` }, async ({ child, host }) => {
      const text = 'Offline: the file server cannot be reached';
      await host.waitFor((u) => decoded(u).includes(`text=${text}&action=offline&taskId=${SYNC_ID}`));
      // Passes during the pause wait; the first one after it fails again and
      // pauses longer. One pass at a time: a wake-up queued behind another
      // only ends that one's idle pass early.
      const passes = () => (child.out.match(/the web host c(an|ould) not be reached/g) || []).length;
      while (!child.out.includes('the next transfers in 4 seconds\n')) {
        const before = passes();
        await child.run('resumeASync', SYNC_ID);
        await until(() => passes() > before, 'one more transfer pass');
      }
      assert.strictEqual(count(child.out, 'getOriginFileUrl failed: curlCode=7'), 12, 'six per failed pass');
      assert.deepStrictEqual(alertsOf(host, 'offline'), [`/alert?text=${text}&action=offline&taskId=${SYNC_ID}`]);
      const texts = statusTexts(host);
      assert.ok(texts[texts.length - 1].includes('Files to download:20'), texts.join('\n'));
    });
  } finally {
    await emu.stop();
  }
});
