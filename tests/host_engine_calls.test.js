'use strict';
// The watchers' reports on their way from the host to the engine's process:
// every report and line arrives, in the order made, however they are cut
// into messages; what is not sent when the engine ends is dropped.
const test = require('node:test');
const assert = require('node:assert');
const { EngineCalls, runCalls } = require('../host/engine_calls');
const { FolderView } = require('../host/status_view');

function engineModel() {
  const done = [];
  const sync = {
    createAnItem: (p) => done.push(['create', p]),
    newVersion: (p) => done.push(['newVersion', p]),
    renameAnItem: (a, b) => done.push(['rename', a, b]),
    removeAnItem: (p) => done.push(['remove', p]),
  };
  return { done, deliver: (m) => runCalls(sync, m.calls, (line) => done.push(['log', line])) };
}

const turn = () => new Promise((r) => setImmediate(r));

test('reports and lines reach the engine in order, a turn or a full batch a message', async () => {
  const engine = engineModel();
  const messages = [];
  const ec = new EngineCalls(3, (m) => {
    assert.strictEqual(m.id, 3);
    messages.push(m.calls.length);
    assert.strictEqual(ec.taken(engine.deliver(m)), m.calls.filter(([k]) => k !== 'log').length);
  });
  const want = [];
  for (let i = 0; i < 2500; i++) {
    const p = `/d/f${i}`;
    ec.log(`watcher: create ${p}`);
    ec.calls.create(p);
    want.push(['log', `watcher: create ${p}`], ['create', p]);
  }
  ec.calls.rename('/d/f1', '/d/g1');
  ec.calls.newVersion('/d/g1');
  ec.calls.remove('/d/f2');
  want.push(['rename', '/d/f1', '/d/g1'], ['newVersion', '/d/g1'], ['remove', '/d/f2']);
  assert.strictEqual(ec.sending, 3, 'what is sent is taken, the last three wait for the turn');
  await turn();
  assert.deepStrictEqual(engine.done, want);
  assert.deepStrictEqual(messages, [1000, 1000, 1000, 1000, 1000, 3]);
  assert.strictEqual(ec.sending, 0);
});

test('closed with the engine it was meant for, nothing more is sent', async () => {
  const sent = [];
  const ec = new EngineCalls(1, (m) => sent.push(m));
  ec.calls.create('/d/a');
  ec.close();
  assert.strictEqual(ec.sending, 0);
  await turn();
  assert.deepStrictEqual(sent, []);
});

test('a synced status that comes between a report and its taking by the engine is not synced', () => {
  const view = new FolderView('Drive');
  view.update({ text: 'Synchronized', syncing: 'false', failed: '0' }, 0);
  assert.strictEqual(view.waitingChanges(), 0);
  view.localChanges({ held: 0, reported: 0, sending: 2 });        // reported, on their way
  view.update({ text: 'Synchronized', syncing: 'false', failed: '0' }, 1);   // built before
  assert.strictEqual(view.waitingChanges(), 2);
  view.localChanges({ held: 0, reported: 2, sending: 0 });        // the engine took them
  assert.strictEqual(view.waitingChanges(), 2);
  view.update({ text: 'Synchronized', syncing: 'false', failed: '0' }, 2);   // after the taking
  assert.strictEqual(view.waitingChanges(), 0);
});
