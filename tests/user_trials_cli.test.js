'use strict';
// The user trials' own pieces that need no sync: the shrinker of failing step
// lists, and the command's exit codes on arguments it cannot run with.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { tempDir } = require('./helpers');
const { shrinkList } = require('./soak/shrink');

const TRIALS = path.join(__dirname, 'soak', 'user_trials.js');

test('a failing list shrinks to a shortest one that still fails', async () => {
  const cases = [
    { list: [1, 2, 3, 4, 5, 6, 7, 8, 9], fails: (l) => l.includes(3) && l.includes(7), want: [3, 7] },
    { list: [1, 2, 3, 4, 5], fails: (l) => l.includes(5), want: [5] },
    // Order matters to the failure: the pair stays in its order.
    { list: ['mkdir', 'x', 'move', 'y'], fails: (l) => l.indexOf('mkdir') >= 0 && l.indexOf('mkdir') < l.indexOf('move'),
      want: ['mkdir', 'move'] },
    { list: ['only'], fails: () => true, want: ['only'] },
  ];
  for (const c of cases) {
    const seen = [];
    const got = await shrinkList(c.list, async (l) => c.fails(l), (l) => seen.push(l.length));
    assert.deepStrictEqual(got, c.want, JSON.stringify(c.list));
    assert.ok(seen.every((n, i) => i === 0 || n < seen[i - 1]), `each list told is shorter: ${seen}`);
  }
});

test('the trials refuse arguments they cannot run with', () => {
  const notAList = path.join(tempDir('tarvo-trials-'), 'steps.json');
  fs.writeFileSync(notAList, '{"steps": 3}');
  const cases = [
    { args: ['--rounds', '0'], code: 2 },
    { args: ['--only', 'local,weather'], code: 2 },
    { args: ['--skip', 'cloud.weather'], code: 2 },
    { args: ['--shrink'], code: 2, why: '--shrink needs --replay' },
    { args: ['--steps'], code: 2 },
    { args: ['--replay', notAList, '--keep', path.dirname(notAList)], code: 1, out: /no kept step list/ },
  ];
  for (const c of cases) {
    const r = spawnSync(process.execPath, [TRIALS, ...c.args], { encoding: 'utf8', timeout: 60000 });
    assert.strictEqual(r.status, c.code, `${c.args.join(' ')}: ${r.stderr}`);
    assert.match(r.stderr, c.out || /usage: user_trials\.js/, c.args.join(' '));
  }
});
