'use strict';
// The addon's type declarations: a small host written against them compiles
// with the TypeScript compiler pinned in package.json, and wrong calls do not.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '..');

test('index.d.ts is the package\'s types and an example host type-checks against it', () => {
  const pkg = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  assert.strictEqual(pkg.types, 'index.d.ts');
  const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
  assert.ok(fs.existsSync(tsc), 'TypeScript is missing: run npm ci');
  const r = spawnSync(process.execPath, [tsc, '--noEmit', '-p', path.join(__dirname, 'types')], { encoding: 'utf8' });
  assert.strictEqual(r.status, 0, r.stdout + r.stderr);
});

// The string literals in the second argument of every alert(...) call of the
// engine's sources: the action words it can send.
function alertWordsInSources() {
  const words = new Set();
  const dirs = ['addon', 'engine', 'server', 'store', 'transfer', 'util'];
  for (const dir of dirs) {
    for (const name of fs.readdirSync(path.join(root, dir), { recursive: true })) {
      if (!/\.cc$/.test(name) || /_test\.cc$|_fuzz\.cc$|^testing\//.test(name)) continue;
      const source = fs.readFileSync(path.join(root, dir, name), 'utf8');
      for (const call of source.matchAll(/\balert\(/g)) {
        const args = [''];
        let depth = 0;
        for (let i = call.index + call[0].length; i < source.length; i++) {
          const c = source[i];
          if (c === '"' || c === "'") {
            let j = i + 1;
            while (source[j] !== c) j += source[j] === '\\' ? 2 : 1;
            args[args.length - 1] += source.slice(i, j + 1);
            i = j;
          } else if (c === '(' || c === '{' || c === '[') {
            depth++;
            args[args.length - 1] += c;
          } else if (c === ')' || c === '}' || c === ']') {
            if (depth-- === 0) break;
            args[args.length - 1] += c;
          } else if (c === ',' && depth === 0) {
            args.push('');
          } else {
            args[args.length - 1] += c;
          }
        }
        for (const literal of (args[1] ?? '').matchAll(/"((?:[^"\\]|\\.)*)"/g)) words.add(literal[1]);
      }
    }
  }
  return words;
}

const quotedIn = (text) => new Set([...text.matchAll(/'([^']*)'/g)].map((m) => m[1]));

test('every alert word and error kind the engine sends is typed, documented and has a hint in the reference host', () => {
  const sent = alertWordsInSources();
  for (const word of ['delete', 'syncUpReady', 'offline', 'folderMissing', 'conflict', 'notSynced', 'stop', 'exit', '']) {
    assert.ok(sent.has(word), `the source scan finds "${word}"`);
  }
  const types = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8').replace(/\/\/.*$/gm, '');
  const union = (name) => quotedIn(types.match(new RegExp(`export type ${name} =([^;]*);`))[1]);
  // A word added to the engine goes into AlertAction, a row of docs/host.md
  // and the reference host's hints; one no longer sent leaves them.
  assert.deepStrictEqual([...union('AlertAction')].sort(), [...sent].sort(), 'AlertAction is what the engine sends');

  const doc = fs.readFileSync(path.join(root, 'docs', 'host.md'), 'utf8');
  const { text } = require('../host/texts');
  for (const word of sent) {
    const row = word === '' ? '| *(empty)* |' : `| \`${word}\` |`;
    assert.ok(doc.includes(row), `docs/host.md has a row for "${word}"`);
    if (word === '') continue;
    for (const lang of ['en', 'zh']) assert.ok(text(lang).actions[word], `host/texts.js (${lang}) has a hint for "${word}"`);
  }

  const kinds = new Set([...fs.readFileSync(path.join(root, 'util', 'notify_channel.cc'), 'utf8')
    .matchAll(/return "(CANT_[A-Z_]+)"/g)].map((m) => m[1]));
  assert.ok(kinds.size >= 5, 'the error kinds are found');
  assert.deepStrictEqual([...union('ErrorKind')].sort(), [...kinds].sort(), 'ErrorKind is what the engine sends');
  for (const kind of kinds) assert.ok(doc.includes(`| \`${kind}\` |`), `docs/host.md has a row for ${kind}`);
});
