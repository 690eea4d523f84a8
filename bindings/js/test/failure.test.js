// SPDX-License-Identifier: MIT
// The package's causes are the library's: every cause of
// library/failures.txt that a transfer or an open can have, with the same
// errno name and the same words.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { Causes, I2cUsbError } from '../dist/index.js';

const listed = readFileSync(new URL('../../../library/failures.txt', import.meta.url), 'utf8')
  .split('\n')
  .filter((line) => line.trim() && !line.startsWith('#'))
  .map((line) => /^(\w+)\s+(\S+)\s+\S+\s+\S+\s+(.*)$/.exec(line))
  .map(([, name, errno, words]) => ({ name, errno, words: words.trim() }));

// Bound once when the library loads: no call of the package meets it.
const LibraryOnly = new Set(['ServicesUnbound']);

test('every cause of the library has its errno name and words', () => {
  assert.ok(listed.length >= 10);
  for (const { name, errno, words } of listed.filter((cause) => !LibraryOnly.has(cause.name))) {
    assert.ok(name in Causes, `${name} is missing`);
    assert.equal(Causes[name].words, words, name);
    // "-": the system's own code, which the package names EACCES.
    if (errno !== '-') assert.equal(Causes[name].code, errno, name);
  }
  assert.deepEqual(Object.keys(Causes).filter((name) => !listed.some((cause) => cause.name === name)), []);
});

test('an error carries the cause, its errno name and the words with the detail', () => {
  const error = new I2cUsbError('TimedOut', '300 ms');
  assert.ok(error instanceof Error);
  assert.equal(error.code, 'ETIMEDOUT');
  assert.equal(error.failure, 'TimedOut');
  assert.equal(error.message, 'no answer within the time-out: 300 ms');
});
