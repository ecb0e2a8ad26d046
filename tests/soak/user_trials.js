#!/usr/bin/env node
'use strict';
// User trials: people using a synced folder through the real host (its
// watcher included) against the emulator, in seeded random rounds. Each
// round builds both trees, lets the first sync settle, then plays steps of
// three families with random pauses: local (files from empty to 50 MiB,
// nested folders, edits in place, appends, truncations, editors' saves,
// renames and moves in one step, mkdir and a move into it, rm -rf and make
// again, folder copies with their markers, odd and long names, hidden files,
// hard links), cloud (another device: put, new version, rename, move,
// delete, mkdir, often on what this side just touched) and faults (host and
// engine killed by pid and started again, the server stopped for a while,
// a full disk for a while, a stalled or cut transfer). Then the sync settles
// and the round is judged (see user_round.js).
//
//   node tests/soak/user_trials.js [--rounds N] [--steps S] [--seed S] [--max-minutes MIN]
//        [--timeout SECONDS] [--keep DIR] [--only local,cloud,faults] [--skip STEP,...] [--disk-mib MIB]
//   node tests/soak/user_trials.js --replay FILE [--shrink] [--timeout SECONDS] [--keep DIR]
//
// Prints one line per round and "N rounds, N agreed, N lost, N hidden, N
// disagreed, N hung"; exits 1 when a round failed, 2 on bad arguments. A
// failed round keeps its folder (steps.json, the host's log, the engine's
// log, the cloud's data and request log) under --keep; --replay plays its
// steps.json again, --shrink cuts the list down to a shortest one that still
// fails (written to DIR/shrunk.json as it shrinks).
const fs = require('fs');
const os = require('os');
const path = require('path');
const { playRound } = require('./user_round');
const { abandonOpenWorlds } = require('./user_world');
const { shrinkList } = require('./shrink');
const { FAMILIES, STEP_NAMES } = require('./user_steps');

const USAGE = 'usage: user_trials.js [--rounds N] [--steps S] [--seed S] [--max-minutes MIN] [--timeout SECONDS]\n' +
  '         [--keep DIR] [--only local,cloud,faults] [--skip STEP,...] [--disk-mib MIB]\n' +
  '       user_trials.js --replay FILE [--shrink] [--timeout SECONDS] [--keep DIR] [--disk-mib MIB]';

function parseArgs(argv) {
  const opts = { rounds: 20, steps: 30, seed: Date.now() % 1000000, maxMinutes: 60, timeout: 240,
    keep: path.join(os.tmpdir(), 'tarvo-user-trials'), only: Object.keys(FAMILIES), skip: [], diskMiB: 512,
    replay: null, shrink: false };
  const numbers = { '--rounds': 'rounds', '--steps': 'steps', '--seed': 'seed', '--max-minutes': 'maxMinutes',
    '--timeout': 'timeout', '--disk-mib': 'diskMiB' };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (numbers[a] !== undefined) opts[numbers[a]] = Number(argv[++i]);
    else if (a === '--keep') opts.keep = argv[++i];
    else if (a === '--replay') opts.replay = argv[++i];
    else if (a === '--only') opts.only = String(argv[++i]).split(',');
    else if (a === '--skip') opts.skip = String(argv[++i]).split(',');
    else if (a === '--shrink') opts.shrink = true;
    else return null;
  }
  const counts = [opts.rounds, opts.steps, opts.maxMinutes, opts.timeout];
  if (!counts.every((n) => Number.isInteger(n) && n > 0) || !Number.isInteger(opts.seed) || opts.seed < 0 ||
    !Number.isInteger(opts.diskMiB) || opts.diskMiB < 0 || !opts.keep ||
    !opts.only.length || !opts.only.every((f) => FAMILIES[f]) || !opts.skip.every((op) => STEP_NAMES.includes(op)) ||
    (opts.shrink && !opts.replay) || opts.replay === undefined) return null;
  return opts;
}

function verdict(r, dir) {
  const kinds = Object.keys(r.failures);
  if (kinds.length === 0) return 'agreed';
  return `FAILED ${kinds.map((k) => `${k}: ${r.failures[k]}`).join('; ')}\n  kept in ${dir}; replay: ` +
    `node tests/soak/user_trials.js --replay ${path.join(dir, 'steps.json')}`;
}

function describe(r) {
  const skipped = r.played.filter((s) => String(s.outcome).startsWith('skipped')).length;
  const settled = r.settleSeconds === null ? 'no settle' : `settled in ${r.settleSeconds.toFixed(1)} s`;
  return `${r.played.length} steps (${skipped} skipped), ${r.kills} kill(s), ${settled}, ${r.seconds.toFixed(0)} s`;
}

// One round in its folder; the folder goes when the round agreed.
async function round(dir, plan, opts) {
  const r = await playRound(dir, plan, opts);
  if (Object.keys(r.failures).length === 0) fs.rmSync(dir, { recursive: true, force: true });
  return r;
}

function tallyOf(results) {
  const tally = { rounds: results.length, agreed: 0, lost: 0, hidden: 0, disagreed: 0, hung: 0 };
  for (const r of results) {
    const kinds = Object.keys(r.failures);
    if (kinds.length === 0) tally.agreed++;
    for (const k of kinds) tally[k]++;
  }
  return tally;
}

// Steps, kills and settle times of the rounds played.
function figures(results) {
  const steps = results.reduce((n, r) => n + r.played.length, 0);
  const skipped = results.reduce((n, r) => n + r.played.filter((s) => String(s.outcome).startsWith('skipped')).length, 0);
  const kills = results.reduce((n, r) => n + r.kills, 0);
  const settles = results.map((r) => r.settleSeconds).filter((x) => x !== null).sort((a, b) => a - b);
  const median = settles.length ? settles[Math.floor(settles.length / 2)].toFixed(1) : '-';
  const max = settles.length ? settles[settles.length - 1].toFixed(1) : '-';
  return `${steps} steps played (${skipped} skipped), ${kills} kills, settle time median ${median} s, max ${max} s`;
}

function summary(t) {
  return `${t.rounds} rounds, ${t.agreed} agreed, ${t.lost} lost, ${t.hidden} hidden, ${t.disagreed} disagreed, ` +
    `${t.hung} hung`;
}

async function runRounds(opts) {
  const stopAt = Date.now() + opts.maxMinutes * 60000;
  const skipping = opts.skip.length ? ` without ${opts.skip.join(',')}` : '';
  console.log(`user trials: ${opts.rounds} rounds of ${opts.steps} steps (${opts.only.join(',')}${skipping}), ` +
    `seed ${opts.seed}, ` +
    `failures kept in ${opts.keep}`);
  const results = [];
  for (let i = 1; i <= opts.rounds; i++) {
    if (Date.now() > stopAt) {
      console.log(`time bound of ${opts.maxMinutes} min reached after ${i - 1} rounds`);
      break;
    }
    const seed = opts.seed + i;
    const dir = path.join(opts.keep, `round-${i}-seed-${seed}`);
    const r = await round(dir, { seed, count: opts.steps, only: opts.only, skip: opts.skip }, opts);
    results.push(r);
    if (i === 1 && !r.disk && opts.diskMiB > 0) console.log('(no file system of its own could be mounted: no full disks)');
    console.log(`round ${i} seed ${seed}: ${describe(r)}: ${verdict(r, dir)}`);
  }
  return results;
}

function readList(file) {
  const kept = JSON.parse(fs.readFileSync(file, 'utf8'));
  if (!Number.isInteger(kept.seed) || !Array.isArray(kept.steps)) throw new Error(`${file} is no kept step list`);
  return kept;
}

async function replay(opts) {
  const kept = readList(opts.replay);
  const plan = { seed: kept.seed, steps: kept.steps, only: kept.only };
  console.log(`replaying ${kept.steps.length} steps of seed ${kept.seed} from ${opts.replay}`);
  const dir = path.join(opts.keep, `replay-${path.basename(opts.replay, '.json')}-seed-${kept.seed}`);
  const r = await round(dir, plan, opts);
  console.log(`replay: ${describe(r)}: ${verdict(r, dir)}`);
  if (!opts.shrink || Object.keys(r.failures).length === 0) {
    if (opts.shrink) console.log('the list did not fail on replay: nothing to shrink');
    return [r];
  }
  const kinds = Object.keys(r.failures);
  const out = path.join(opts.keep, 'shrunk.json');
  let tries = 0;
  const fails = async (steps) => {
    tries++;
    const tryDir = path.join(opts.keep, 'shrink-try');
    const t = await round(tryDir, { ...plan, steps }, opts);
    const still = kinds.some((k) => t.failures[k]);
    console.log(`  try ${tries}: ${steps.length} steps: ${still ? `fails (${Object.keys(t.failures).join(', ')})`
      : 'passes'}`);
    if (still) {
      fs.rmSync(path.join(opts.keep, 'shrunk-round'), { recursive: true, force: true });
      fs.renameSync(tryDir, path.join(opts.keep, 'shrunk-round'));
    } else {
      fs.rmSync(tryDir, { recursive: true, force: true });
    }
    return still;
  };
  const write = (steps) => fs.writeFileSync(out, JSON.stringify({ seed: kept.seed, only: kept.only, steps }, null, 1));
  write(kept.steps);
  const shortest = await shrinkList(kept.steps, fails, write);
  console.log(`shrunk to ${shortest.length} steps in ${tries} tries: ${out} (its last failing round: ` +
    `${path.join(opts.keep, 'shrunk-round')})`);
  return [r];
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  if (!opts) {
    console.error(USAGE);
    process.exit(2);
  }
  fs.mkdirSync(opts.keep, { recursive: true });
  for (const signal of ['SIGINT', 'SIGTERM']) {
    process.on(signal, () => {
      abandonOpenWorlds();
      process.exit(130);
    });
  }
  const results = opts.replay ? await replay(opts) : await runRounds(opts);
  const tally = tallyOf(results);
  console.log(figures(results));
  console.log(summary(tally));
  process.exit(tally.agreed === tally.rounds && tally.rounds > 0 ? 0 : 1);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

