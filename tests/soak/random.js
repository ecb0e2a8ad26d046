'use strict';
// Seeded randomness for the soak runs, so that a run can be replayed from its
// seed: a small generator and the file sizes the runs draw.

function rngFrom(seed) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  next.int = (lo, hi) => lo + Math.floor(next() * (hi - lo + 1));
  next.pick = (list) => list[Math.floor(next() * list.length)];
  // One of the keys of { key: weight }, by weight.
  next.weighted = (weights) => {
    const entries = Object.entries(weights).filter(([, w]) => w > 0);
    let r = next() * entries.reduce((n, [, w]) => n + w, 0);
    for (const [key, w] of entries) {
      if ((r -= w) < 0) return key;
    }
    return entries[entries.length - 1][0];
  };
  return next;
}

// Mostly small files, some of a few hundred KiB, a few of some MiB.
function sizeFor(rng) {
  const r = rng();
  if (r < 0.7) return rng.int(1024, 16 * 1024);
  if (r < 0.92) return rng.int(16 * 1024, 1024 * 1024);
  return rng.int(1024 * 1024, 8 * 1024 * 1024);
}

module.exports = { rngFrom, sizeFor };
