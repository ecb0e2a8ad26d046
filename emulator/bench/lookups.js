#!/usr/bin/env node
'use strict';
// Whether the web host's per-request cost depends on how many content URLs,
// upload tickets and partial uploads are live: each request kind is timed
// with few entries live (the baseline) and again once LIVE more of its
// entries are live (the project figure), in the same run and emulator.
// Usage: node emulator/bench/lookups.js [LIVE] [TIMED]   (defaults 30000 2000)

const crypto = require('node:crypto');
const https = require('node:https');
const { performance } = require('node:perf_hooks');
const { startEmulator } = require('../testlib');

const live = Number(process.argv[2] || 30000);
const timed = Number(process.argv[3] || 2000);
const PARALLEL = 6;

// Sends `count` GETs made by path(i), PARALLEL at a time over kept-alive
// connections; resolves with the seconds taken.
async function run(emu, agent, count, path) {
  const ca = emu.ca;
  const headers = { Cookie: `sid=${emu.sessionId}` };
  const one = (i) => new Promise((resolve, reject) => {
    https.get(`https://${emu.webHost}${path(i)}`, { agent, ca, headers }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (c) => (body += c));
      res.on('end', () => (JSON.parse(body).success ? resolve() : reject(new Error(body))));
    }).on('error', reject);
  });
  let next = 0;
  const start = performance.now();
  await Promise.all(Array.from({ length: PARALLEL }, async () => {
    while (next < count) await one(next++);
  }));
  return (performance.now() - start) / 1000;
}

async function main() {
  const emu = await startEmulator();
  const agent = new https.Agent({ keepAlive: true, maxSockets: PARALLEL });
  try {
    const made = await emu.createFile(emu.homeId, 'bench.txt', 'bench');
    const fileId = made.item.fileId;
    const hash = (s) => crypto.createHash('md5').update(s).digest('hex');
    const kinds = [
      ['getOriginFileUrl (content URLs)', () => `/netdrive/getOriginFileUrl.do?fileId=${fileId}&version=0`],
      ['filePreUpload (upload tickets)', (i) =>
        `/file/filePreUpload.do?fileHash=${hash(`t${i}`)}&fileName=t.bin&fileSize=9&folderId=${emu.homeId}`],
    ];
    // Each block pre-upload of a new digest adds a partial upload.
    let partials = 0;
    kinds.push(['preBlockUpload (partial uploads)', () =>
      `/file/preBlockUpload.do?fileHash=${hash(`p${partials++}`)}&fileName=p.bin&fileSize=99999999&folderId=${emu.homeId}`]);
    console.log(`${timed} requests each, ${PARALLEL} at a time; then with ${live} more entries live`);
    for (const [name, path] of kinds) {
      await run(emu, agent, timed, path); // warms up the code and the connections
      const baseline = await run(emu, agent, timed, path);
      await run(emu, agent, live, path);
      const project = await run(emu, agent, timed, path);
      console.log(`${name}: ${(project * 1e6 / timed).toFixed(0)} us/request with ${live} live, ` +
        `baseline ${(baseline * 1e6 / timed).toFixed(0)} us/request with few live, ratio ${(project / baseline).toFixed(2)}`);
    }
  } finally {
    agent.destroy();
    await emu.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
