'use strict';
// The table of steps of the user trials, by family (local, cloud, faults):
// drawing one from what both sides hold now, and playing one. A step is
// plain data { family, op, pause, ...params }, kept in a round's step list.
const local = require('./user_steps_local');
const cloud = require('./user_steps_cloud');
const faults = require('./user_steps_faults');

const FAMILIES = { local: { weight: 55, ops: local.OPS }, cloud: { weight: 30, ops: cloud.OPS },
  faults: { weight: 15, ops: faults.OPS } };

// The pause after a step: none, a moment, or a few seconds.
function pauseFor(rng) {
  const r = rng();
  if (r < 0.35) return 0;
  if (r < 0.8) return rng.int(50, 1000);
  return rng.int(1000, 4000);
}

// Draws a step of one of the families `only`, none of the steps `skip`
// ("remove" in every family, "cloud.remove" in one), from the view ({ files, folders, cloud, recent, taken(path) }); tries
// again when the drawn one has nothing to act on.
function drawStep(rng, view, only, skip = []) {
  const allowed = (family) => Object.entries(FAMILIES[family].ops)
    .filter(([name]) => !skip.includes(name) && !skip.includes(`${family}.${name}`));
  const families = only.filter((f) => allowed(f).length > 0);
  const weights = Object.fromEntries(families.map((f) => [f, FAMILIES[f].weight]));
  for (;;) {
    const family = rng.weighted(weights);
    const ops = FAMILIES[family].ops;
    const op = rng.weighted(Object.fromEntries(allowed(family).map(([name, o]) => [name, o.weight])));
    const params = ops[op].make(rng, view);
    if (params) return { family, op, ...params, pause: pauseFor(rng) };
  }
}

// Plays a step on the world; returns what it did. A step the world no longer
// allows (an error of the file system, say a name too long for it) is
// skipped and says why.
async function playStep(world, step) {
  const { family, op, pause, ...params } = step;
  const entry = FAMILIES[family] && FAMILIES[family].ops[op];
  if (!entry) throw new Error(`no step ${family}.${op}`);
  try {
    return await entry.play(world, params);
  } catch (err) {
    if (!err.code || family !== 'local') throw err;
    return `skipped: ${err.code}`;
  }
}

// Every step's name, alone and with its family.
const STEP_NAMES = Object.entries(FAMILIES).flatMap(([family, f]) => Object.keys(f.ops)
  .flatMap((op) => [op, `${family}.${op}`]));

module.exports = { FAMILIES, STEP_NAMES, drawStep, playStep };
