'use strict';
// Content URL tokens: what a token grants comes back whole, for the TTL
// only, and nothing else opens to a grant.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { ContentTokens } = require('../lib/content_tokens');
const { FIRST_ITEM_ID, FIRST_USER_ID } = require('../lib/drive');

const TTL = 60 * 60 * 1000;
const NOW = Date.UTC(2027, 0, 2, 9, 0, 0);

test('a token grants its file, version and user until it expires, sealed or kept', () => {
  const tokens = new ContentTokens(TTL);
  const cases = [
    ['sealed', String(FIRST_USER_ID), String(FIRST_ITEM_ID + 123456), 3],
    ['largest sealed', String(FIRST_USER_ID + 65535), String(FIRST_ITEM_ID + 2 ** 40 - 1), 65535],
    ['user id outside the range', '42', String(FIRST_ITEM_ID), 1],
    ['file id outside the range', String(FIRST_USER_ID), '17', 1],
    ['version above 65535', String(FIRST_USER_ID), String(FIRST_ITEM_ID), 70000],
  ];
  for (const [what, userId, fileId, version] of cases) {
    const token = tokens.issue(userId, fileId, version, NOW);
    assert.match(token, /^[0-9a-f]{32}$/, what);
    assert.deepEqual(tokens.open(token, NOW + TTL), { userId, fileId, version }, what);
    assert.equal(tokens.open(token, NOW + TTL + 1000), null, `${what}: expired`);
  }
});

test('no other token opens: altered, of another process, not hex', () => {
  const tokens = new ContentTokens(TTL);
  const token = tokens.issue(String(FIRST_USER_ID), String(FIRST_ITEM_ID + 5), 1, NOW);
  const altered = (token[0] === '0' ? '1' : '0') + token.slice(1);
  for (const other of [altered, new ContentTokens(TTL).issue(String(FIRST_USER_ID), String(FIRST_ITEM_ID + 5), 1, NOW),
    'nope', '', token.toUpperCase(), `${token}00`, undefined]) {
    assert.equal(tokens.open(other, NOW), null, String(other));
  }
});
