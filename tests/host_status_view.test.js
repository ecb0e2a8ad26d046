'use strict';
// The host's status line: the engine's status texts read back into numbers,
// and the live and plain lines made of them.
const test = require('node:test');
const assert = require('node:assert');
const { parseStatusText, FolderView, formatLiveLine, formatPlainLine } = require('../host/status_view');
const { Terminal } = require('../host/terminal');

const MIB = 1024 * 1024;

test('status texts of both languages read back into the same numbers', () => {
  const cases = [
    ['Synchronized', { state: 'synced', pending: 0, bytesDone: 0, bytesTotal: 0 }],
    ['已同步', { state: 'synced', pending: 0, bytesDone: 0, bytesTotal: 0 }],
    ['Synchronizing.....Files to download:2  3.0M / 10.0M  ', { state: 'syncing', pending: 2, bytesDone: 3 * MIB, bytesTotal: 10 * MIB }],
    ['正在同步...... 待下载文件:2个    3.0M / 10.0M  ', { state: 'syncing', pending: 2, bytesDone: 3 * MIB, bytesTotal: 10 * MIB }],
    ['Waiting for sync.....New folders:1  Files to upload:3  0.5M / 1.5M  To rename:2  To delete:4  ',
      { state: 'waiting', pending: 10, bytesDone: 0.5 * MIB, bytesTotal: 1.5 * MIB }],
    ['等待同步...... 待新建目录:1  待上传文件:3个    0.5M / 1.5M  待重命名:2  待删除:4  ',
      { state: 'waiting', pending: 10, bytesDone: 0.5 * MIB, bytesTotal: 1.5 * MIB }],
    ['Scanning the local folder.....12 folders345 files', { state: 'scanning', scanFolders: 12, scanFiles: 345 }],
    ['正在扫描本地目录...... 12个文件夹 345个文件', { state: 'scanning', scanFolders: 12, scanFiles: 345 }],
    ['Fetching updates from the cloud...', { state: 'fetching', pending: 0, bytesDone: 0, bytesTotal: 0 }],
    ['something new', { state: 'other', pending: 0, bytesDone: 0, bytesTotal: 0 }],
    ['Offline: the server cannot be reached    New folders:1  ',
      { state: 'offline', cause: 'Offline: the server cannot be reached', pending: 1, bytesDone: 0, bytesTotal: 0 }],
    ['离线：未登录', { state: 'offline', cause: '离线：未登录', pending: 0, bytesDone: 0, bytesTotal: 0 }],
    ['Waiting for sync.....To delete:1  Deletions to confirm:301  ',
      { state: 'waiting', pending: 1, bytesDone: 0, bytesTotal: 0, held: 301 }],
    ['等待同步...... 待删除:1  待确认删除:301  ', { state: 'waiting', pending: 1, bytesDone: 0, bytesTotal: 0, held: 301 }],
  ];
  for (const [text, expected] of cases) assert.deepStrictEqual(parseStatusText(text), expected, text);
});

function feed(view, steps) {
  for (const [at, text, failed = 0] of steps) view.update({ text, syncing: 'true', failed }, at);
}

test('a batch shows items and bytes done of its total, the rate, failures and a bar for long work', () => {
  const view = new FolderView('Drive');
  feed(view, [
    [0, 'Synchronizing.....Files to upload:4  0.0M / 40.0M  '],
    [2000, 'Synchronizing.....Files to upload:3  10.0M / 40.0M  '],
    [4000, 'Fetching updates from the cloud...'],
    [6000, 'Synchronizing.....Files to upload:2  20.0M / 40.0M  ', 1],
  ]);
  const live = formatLiveLine(view, { now: 6000, width: 200 });
  assert.strictEqual(live, 'Drive  syncing  2/4 items  20.0/40.0 MiB  2.5 MiB/s  for 6s  1 failed  [##########----------] 50%');
  assert.strictEqual(formatPlainLine(view, { now: 6000 }).replace(/^\S+ \S+ /, ''),
    'Drive: syncing, 2/4 items, 20.0/40.0 MiB, 2.5 MiB/s, for 6s, 1 failed, 50%');
  assert.strictEqual(formatLiveLine(view, { now: 6000, width: 30 }).length, 29);
  assert.strictEqual(formatLiveLine(view, { now: 6000, width: 200, lang: 'zh' }),
    'Drive  同步中  2/4 项  20.0/40.0 MiB  2.5 MiB/s  已用 6s  1 项失败  [##########----------] 50%');

  // Synchronised: the batch is over; a new one starts from its own counts.
  feed(view, [[7000, 'Synchronized'], [8000, 'Synchronizing.....Files to download:1  0.0M / 0.1M  ']]);
  assert.strictEqual(formatLiveLine(view, { now: 8000, width: 200 }), 'Drive  syncing  0/1 items  0.0/0.1 MiB');
  feed(view, [[8500, 'Synchronized']]);
  assert.strictEqual(formatLiveLine(view, { now: 8500 }), 'Drive  synced');
  feed(view, [[8700, 'Offline: not signed in    Files to upload:1  0.0M / 0.1M  ']]);
  assert.strictEqual(formatLiveLine(view, { now: 8700 }), 'Drive  Offline: not signed in  0/1 items  0.0/0.1 MiB');
  feed(view, [[9000, 'Scanning the local folder.....3 folders7 files']]);
  assert.strictEqual(formatLiveLine(view, { now: 9000 }), 'Drive  scanning  3 folders, 7 files found');
  feed(view, [[9500, 'Synchronized'], [9600, 'Scanning the local folder.....']]);
  assert.strictEqual(formatLiveLine(view, { now: 9600 }), 'Drive  scanning');
});

function collect() {
  const out = { text: '', write(s) { this.text += s; } };
  return out;
}

test('the plain terminal prints a line per change of state and each alert once', () => {
  const out = collect();
  const terminal = new Terminal({ out, tty: false, folders: [{ id: 1, name: 'Drive' }] });
  const status = (text) => terminal.status({ task: '1', text, syncing: 'false', failed: '0' });
  status('Synchronized');
  status('Synchronized');
  status('Waiting for sync.....New folders:1  ');
  const alert = { text: 'You don\'t have enough space on cloud.', action: '', taskId: '1' };
  assert.ok(terminal.alert(alert));
  assert.strictEqual(terminal.alert(alert), null);
  assert.ok(terminal.error({ err: 'CANT_RENAME' }));
  assert.strictEqual(terminal.error({ err: 'CANT_RENAME' }), null);
  terminal.close();
  const lines = out.text.trimEnd().split('\n').map((l) => l.replace(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d /, ''));
  assert.deepStrictEqual(lines, [
    'Drive: synced',
    'Drive: waiting, 0/1 items',
    'Alert (Drive): You don\'t have enough space on cloud.',
    'Error: You may not rename or move this item in the cloud. (CANT_RENAME)',
  ]);
});

test('never "synced" while the watcher holds changes or the engine has not taken them yet', () => {
  const view = new FolderView('Drive');
  const line = () => formatLiveLine(view, { now: 100, width: 200 });
  // Each step: what happens, then the line.
  const steps = [
    [() => view.update({ text: 'Synchronized', syncing: 'false', failed: '0' }, 0), 'Drive  synced'],
    [() => view.localChanges({ held: 3, reported: 0 }), 'Drive  waiting  3 changes'],
    [() => view.localChanges({ held: 0, reported: 3 }), 'Drive  waiting  3 changes'],
    [() => view.localChanges({ held: 1, reported: 0 }), 'Drive  waiting  4 changes'],
    // A status of the engine after the reports: it has taken them.
    [() => view.update({ text: 'Synchronized', syncing: 'false', failed: '0' }, 50), 'Drive  waiting  1 change'],
    [() => view.update({ text: 'Synchronizing.....Files to upload:1  0.0M / 1.0M  ', syncing: 'true', failed: '0' }, 60),
      'Drive  syncing  0/1 items  0.0/1.0 MiB'],
    [() => view.localChanges({ held: 0, reported: 1 }), 'Drive  syncing  0/1 items  0.0/1.0 MiB'],
    [() => view.update({ text: 'Synchronized', syncing: 'false', failed: '0' }, 90), 'Drive  synced'],
    // Idle with items out of step is not synced, whatever the engine's text.
    [() => view.update({ text: 'Synchronized', syncing: 'false', failed: '1' }, 95), 'Drive  1 not synced'],
    [() => view.update({ text: 'Synchronizing.....Files to upload:1  0.0M / 1.0M  ', syncing: 'true', failed: '1' }, 96),
      'Drive  syncing  0/1 items  0.0/1.0 MiB  1 failed'],
    [() => view.update({ text: 'Synchronized', syncing: 'false', failed: '0' }, 97), 'Drive  synced'],
  ];
  for (const [step, expected] of steps) {
    step();
    assert.strictEqual(line(), expected);
  }
  view.localChanges({ held: 2, reported: 0 });
  assert.strictEqual(formatLiveLine(view, { now: 100, lang: 'zh' }), 'Drive  等待同步  2 项更改');
});

test('the terminal says what to do for each offline cause, when it is back online, and how it stopped', () => {
  const hints = [
    ['Offline: the server cannot be reached', /sent when the server is reachable again/],
    ['Offline: signed in elsewhere', /does not come back by itself.*start it again/],
    ['Offline: not signed in', /new "sessionId"/],
    ['Offline: the server\'s certificate is not trusted', /"caFile"/],
    ['离线：账号已在别处登录', /不会自动恢复/],
  ];
  for (const [text, hint] of hints) {
    const lang = /^Offline/.test(text) ? 'en' : 'zh';
    const out = collect();
    const terminal = new Terminal({ out, tty: false, lang, folders: [{ id: 1, name: 'Drive' }] });
    const status = (t) => terminal.status({ task: '1', text: t, syncing: 'false', failed: '0' });
    status(lang === 'en' ? 'Synchronized' : '已同步');
    assert.strictEqual(terminal.allInStep(), true);
    terminal.status({ task: '1', text: lang === 'en' ? 'Synchronized' : '已同步', syncing: 'false', failed: '2' });
    assert.strictEqual(terminal.allInStep(), false, 'items out of step');
    assert.match(out.text, lang === 'en' ? /Drive: 2 not synced\n/ : /Drive: 2 项未同步\n/);
    terminal.alert({ text, action: 'offline', taskId: '-1' });
    status(`${text}    New folders:1  `);
    assert.doesNotMatch(out.text, /Back online|恢复在线/);
    assert.strictEqual(terminal.allInStep(), false);
    status(lang === 'en' ? 'Waiting for sync.....New folders:1  ' : '等待同步...... 待新建目录:1  ');
    status(lang === 'en' ? 'Synchronized' : '已同步');
    terminal.close();
    assert.match(out.text, hint, text);
    assert.strictEqual(out.text.match(/Back online|恢复在线/g).length, 1, out.text);
  }
});

test('progress moves every second between the engine\'s statuses; bytes a resumed transfer sent before are no rate', () => {
  const view = new FolderView('Drive');
  const up = (at, done, total = 3000) => view.update({ text: `Synchronizing.....Files to upload:1  ${done}.0M / ${total}.0M  `,
    syncing: 'true', failed: '0' }, at);
  up(0, 0);
  up(1000, 1500);                                 // resumed: half was sent before the stop
  up(4000, 1530);
  assert.strictEqual(view.rate(), 10 * MIB, 'the rate of what moved since');
  // Seconds between two statuses: the count goes on at that rate.
  const shown = [5000, 6000, 7000].map((now) => formatLiveLine(view, { now, width: 200 }).match(/ (\d+\.\d)\/3000/)[1]);
  assert.deepStrictEqual(shown, ['1540.0', '1550.0', '1560.0']);
  assert.match(formatLiveLine(view, { now: 7000, width: 200 }), /for 7s/);
  // A status behind the guess: the line does not go back, and waits for it.
  up(7000, 1555);
  assert.match(formatLiveLine(view, { now: 7000, width: 200 }), / 1560\.0\/3000\.0 MiB/);
  // Never past the total.
  up(9000, 2995);
  assert.match(formatLiveLine(view, { now: 60000, width: 200 }), / 3000\.0\/3000\.0 MiB/);
  assert.ok(view.rate() < 200 * MIB);
});

test('the line moves every second from the start of a batch, before the engine has told a rate', () => {
  // As the engine tells a dropped tree: a status at most every 3 s.
  const view = new FolderView('Drive');
  feed(view, [
    [0, 'Waiting for sync.....New folders:31  Files to upload:3000  0.0M / 29.2M  '],
    [40, 'Synchronizing.....New folders:31  Files to upload:3000  0.0M / 29.2M  '],
  ]);
  const lines = [];
  for (let now = 40; now <= 2400; now += 1000) lines.push(formatLiveLine(view, { now, width: 200 }));
  view.update({ text: 'Synchronizing.....New folders:10  Files to upload:2011  14.7M / 29.2M  ', syncing: 'true' }, 2410);
  for (let now = 3410; now <= 5410; now += 1000) lines.push(formatLiveLine(view, { now, width: 200 }));
  for (let i = 1; i < lines.length; i++) assert.notStrictEqual(lines[i], lines[i - 1], `a second without a change:\n${lines.join('\n')}`);
  assert.match(lines[1], /^Drive {2}syncing {2}0\/3031 items {2}0\.0\/29\.2 MiB {2}for 1s/);
});
