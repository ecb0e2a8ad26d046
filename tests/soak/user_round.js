'use strict';
// One round of the user trials: the world built from the round's seed, the
// host started and the first sync settled, then the steps (drawn from the
// seed, or a kept list played again) with their pauses while the host's
// status is sampled, then the sync settled once more and judged.
//
// Failure kinds: lost (a content a side wrote last is no live file, a file
// holds content nobody wrote, a hidden file is gone, something outside the
// sync folder changed), hidden (the host said synced while the trees
// differed, or they differ at the end with nothing told), disagreed (the
// trees differ at the end and the host told so, a temporary file is left, a
// cloud file has two live records; save a folder the cloud removed that stays
// here for hidden items alone, not synced and told), hung (the trees agree but the engine
// never went idle, the host ended by itself or did not stop, the round broke).
const fs = require('fs');
const path = require('path');
const { localTree, cloudTree, differences, pendingRows, duplicatedIds } = require('../sync_check');
const { World } = require('./user_world');
const { drawStep, playStep } = require('./user_steps');
const { rngFrom } = require('./random');
const { keptForHiddenItems } = require('./kept_hidden');

// How long after a step the host may still say "synced" while the trees
// differ: the watcher's settle window (2 s) and its tick, the listing
// interval of the cloud (1 s in the trials) and a listing, the start of a
// host or the return of the server.
const QUIET_MS = { local: 3000, cloud: 5000, faults: 10000 };
const SAMPLE_MS = 500;
const RECENT = 4;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Watches the host's status while the round runs: a "synced" with both trees
// differing, the same way in two looks at least a second apart, and no step
// in between or shortly before, is a hidden difference.
class StatusSampler {
  constructor(world, started) {
    this.world = world;
    this.started = started;
    this.epoch = 0;            // bumped by every step's start and end
    this.quietFrom = 0;        // no claim is judged before this time
    this.previous = null;
    this.found = null;
    this.samples = 0;
    this.cache = new Map();
  }

  stepStarts() {
    this.epoch++;
    this.busy = true;
    this.previous = null;
  }

  stepEnds(family) {
    this.epoch++;
    this.busy = false;
    this.quietFrom = Math.max(this.quietFrom, Date.now() + QUIET_MS[family]);
  }

  start() {
    this.running = true;
    this.loop = (async () => {
      while (this.running) {
        await this.sample().catch(() => { this.previous = null; });
        await sleep(SAMPLE_MS);
      }
    })();
  }

  async stop() {
    this.running = false;
    await this.loop;
  }

  async sample() {
    const { world } = this;
    const epoch = this.epoch;
    const at = Date.now();
    world.host.acceptHeldDeletes();
    const before = world.host.status();
    if (this.busy || at < this.quietFrom || !before || before.state !== 'synced' || before.failed > 0 ||
      before.held > 0) {
      this.previous = null;
      return;
    }
    const local = localTree(world.localRoot, this.cache);
    const cloud = await cloudTree(world.emu, world.rootId);
    const after = world.host.status();
    if (this.busy || epoch !== this.epoch || !after || after.updated !== before.updated) {
      this.previous = null;
      return;
    }
    this.samples++;
    const diff = differences(local, cloud, 1000);
    if (!diff) {
      this.previous = null;
      return;
    }
    if (this.previous && this.previous.diff === diff && at - this.previous.at >= 1000 && !this.found) {
      this.found = `"${before.line}" at ${((at - this.started) / 1000).toFixed(1)} s while ${differences(local, cloud)}`;
    }
    if (!this.previous || this.previous.diff !== diff) this.previous = { diff, at };
  }
}

// Polls until both trees agree, no temporary file is left, no record is
// pending and the host says synced (or they differ by design: folders kept
// for hidden items, told); or until the deadline or the host ends.
async function settle(world, deadline, cache) {
  for (;;) {
    world.host.acceptHeldDeletes();
    const local = localTree(world.localRoot, cache);
    let cloud;
    try {
      cloud = await cloudTree(world.emu, world.rootId);
    } catch {
      cloud = null;   // the server is coming back
    }
    const status = world.host.status();
    const agree = cloud !== null && differences(local, cloud, 1) === '';
    const kept = !agree && keptForHiddenItems(world, local, cloud, status);
    const idle = (kept || (agree && status && status.state === 'synced')) && local.temps.length === 0 &&
      pendingRows(world.db) === 0;
    const ended = world.host.unexpectedExit !== null;
    if ((cloud && idle) || ended || Date.now() > deadline) return { local, cloud, agree, kept, idle, status };
    await sleep(SAMPLE_MS);
  }
}

// What the view of both sides holds for drawing a step.
async function viewOf(world, recent, cache) {
  const local = localTree(world.localRoot, cache);
  const cloud = await world.emu.tree(world.rootId);
  const names = new Set([...local.files.keys(), ...local.folders, ...cloud.map((e) => e.path)]
    .map((p) => p.toLowerCase()));
  return { files: [...local.files.keys()], folders: [...local.folders], cloud, recent,
    taken: (p) => names.has(p.toLowerCase()) };
}

const touched = (step) => [step.path, step.from, step.to, step.dir].filter((p) => typeof p === 'string' && p);

function judge(world, state, sampler, told) {
  const failures = {};
  const add = (kind, text) => { failures[kind] = failures[kind] ? `${failures[kind]}; ${text}` : text; };
  const { local, cloud } = state;
  const live = new Set([...local.files.values(), ...(cloud ? cloud.files.values() : [])]);
  const lost = [...world.ledger.required].filter(([digest]) => !live.has(digest)).map(([, what]) => what);
  if (lost.length) add('lost', lost.slice(0, 4).join(', ') + (lost.length > 4 ? ` (+${lost.length - 4})` : ''));
  const unknown = [...local.files, ...(cloud ? cloud.files : [])].filter(([, d]) => !world.ledger.known.has(d));
  if (unknown.length) add('lost', `content nobody wrote: ${unknown.slice(0, 3).map(([p]) => p).join(', ')}`);
  const hiddenGone = world.hiddenGone();
  if (hiddenGone.length) add('lost', `hidden files gone: ${hiddenGone.slice(0, 3).join(', ')}`);
  if (state.outsideChanged.length) add('lost', `outside the sync folder: ${state.outsideChanged.slice(0, 3).join(', ')}`);
  const exit = world.host.unexpectedExit;
  if (exit) {
    // The trees of a host that ended by itself tell nothing more.
    add('hung', `the host ended by itself (run ${exit.run}, ${exit.signal || `exit ${exit.code}`})`);
    return failures;
  }
  if (sampler.found) add('hidden', `said ${sampler.found}`);
  if (cloud && !state.agree && !state.kept) {
    const diff = differences(local, cloud);
    if (told) add('disagreed', `trees differ (${told}): ${diff}`);
    else add('hidden', `trees differ, status "${state.status ? state.status.line : 'none'}", nothing told: ${diff}`);
  }
  if (local.temps.length) add('disagreed', `temporary files left: ${local.temps.slice(0, 3).join(', ')}`);
  const dups = duplicatedIds(world.db);
  if (dups.length) add('disagreed', `cloud ids with two live records: ${dups.join(' ')}`);
  if (!cloud) add('hung', 'the server did not come back');
  else if (state.agree && !state.idle) {
    add('hung', `trees agree, engine not idle (status "${state.status ? state.status.line : 'none'}", ` +
      `${pendingRows(world.db)} pending)`);
  }
  return failures;
}

// What the host told at the end about a difference: a failure count, a
// state other than synced, or an alert or error after the last step.
function toldAtEnd(status, lastStepAt) {
  if (!status) return 'no status';
  if (status.failed > 0) return `${status.failed} failed`;
  if (status.held > 0) return `${status.held} deletions held`;
  if (status.state !== 'synced') return `status "${status.state}"`;
  const late = status.messages.filter((m) => Date.parse(m.at) >= lastStepAt);
  return late.length ? `alert: ${late[late.length - 1].lines.join(' ')}` : '';
}

// Plays one round in dir. plan: { seed, steps (a kept list) or count (how
// many to draw), only (families), skip (steps never drawn) }. Returns
// { failures, played, kills, settleSeconds, seconds, samples, disk }; the
// step list goes to dir/steps.json as it grows.
async function playRound(dir, plan, opts, onStep = () => {}) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const started = Date.now();
  const world = new World(dir, opts);
  const played = [];
  const keepList = () => fs.writeFileSync(path.join(dir, 'steps.json'),
    JSON.stringify({ seed: plan.seed, only: plan.only, steps: played.map(({ outcome, ...s }) => s) }, null, 1));
  const sampler = new StatusSampler(world, started);
  const cache = new Map();
  let failures;
  let settleSeconds = null;
  let stopped = true;
  try {
    await world.build(rngFrom(plan.seed));
    world.host.start();
    const first = await settle(world, Date.now() + opts.timeout * 1000, cache);
    if (!first.idle) {
      first.outsideChanged = [];
      failures = judge(world, first, sampler, toldAtEnd(first.status, started));
      for (const k of Object.keys(failures)) failures[k] = `first sync: ${failures[k]}`;
    } else {
      sampler.start();
      const rng = rngFrom((plan.seed ^ 0x5bd1e995) >>> 0);
      const recent = [];
      const count = plan.steps ? plan.steps.length : plan.count;
      for (let i = 0; i < count; i++) {
        const step = plan.steps ? plan.steps[i] : drawStep(rng, await viewOf(world, recent, cache), plan.only, plan.skip);
        sampler.stepStarts();
        const outcome = await playStep(world, step);
        sampler.stepEnds(step.family);
        if (step.family === 'local') recent.unshift(...touched(step)), recent.splice(RECENT);
        played.push({ ...step, outcome });
        keepList();
        onStep(i, step, outcome);
        await sleep(step.pause);
      }
      const lastStepAt = Date.now();
      const settleStart = Date.now();
      const state = await settle(world, settleStart + opts.timeout * 1000, cache);
      if (world.host.unexpectedExit === null) settleSeconds = (Date.now() - settleStart) / 1000;
      await sampler.stop();
      const now = await world.outside().catch(() => world.outsideBefore);
      state.outsideChanged = [...new Set([...world.outsideBefore.keys(), ...now.keys()])]
        .filter((k) => world.outsideBefore.get(k) !== now.get(k));
      failures = judge(world, state, sampler, toldAtEnd(state.status, lastStepAt));
    }
  } catch (err) {
    failures = { hung: `the round broke: ${err.stack || err}` };
  } finally {
    await sampler.stop().catch(() => {});
    keepList();
  }
  const failed = Object.keys(failures).length > 0;
  try {
    stopped = (await world.close({ keep: failed })).stopped;
  } catch (err) {
    failures.hung = `${failures.hung ? `${failures.hung}; ` : ''}closing the round broke: ${err.message}`;
  }
  if (!stopped) failures.hung = `${failures.hung ? `${failures.hung}; ` : ''}the host did not stop on SIGTERM`;
  const kills = played.filter((s) => s.op === 'kill').length;
  return { failures, played, kills, settleSeconds, seconds: (Date.now() - started) / 1000,
    samples: sampler.samples, disk: Boolean(world.disk) };
}

module.exports = { playRound };
