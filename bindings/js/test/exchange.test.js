// SPDX-License-Identifier: MIT
// The package runs every transfer of tests/js/exchange_cases.txt, the table
// that the library's core runs too, and must send the same pieces and give
// the same results.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { Connection, I2cUsbError } from '../dist/index.js';
import { ScriptedTransport, hexBytes, hexText } from './scripted-transport.js';

const tablePath = new URL('../../../tests/js/exchange_cases.txt', import.meta.url);
const split = (text) => (text === '-' ? [] : text.split(','));

const cases = readFileSync(tablePath, 'utf8')
  .split('\n')
  .filter((line) => line.trim() && !line.startsWith('#'))
  .map((line) => {
    const [name, input, output, call, address, bytes, answers, sent, result] = line.trim().split(/\s+/);
    return { name, input: Number(input), output: Number(output), call, address, bytes, answers: split(answers), sent: split(sent), result };
  });

async function outcome(promise) {
  try {
    const value = await promise;
    return value instanceof Uint8Array ? `ok:${hexText(value)}` : 'ok';
  } catch (error) {
    if (!(error instanceof I2cUsbError)) throw error;
    return error.failure;
  }
}

test('the table of transfers is read', () => assert.ok(cases.length >= 20));

for (const c of cases) {
  test(`exchange case ${c.name}`, async () => {
    // The library counts the report id in its lengths; a transport does not.
    const transport = new ScriptedTransport(c.input - 1, c.output - 1, c.answers);
    if (c.call === 'open') {
      assert.equal(await outcome((async () => void new Connection(transport))()), c.result);
      return;
    }
    const connection = new Connection(transport, { timeoutMs: 20 });
    const address = parseInt(c.address, 16);
    const call = c.call === 'read' ? connection.read(address, Number(c.bytes)) : connection.write(address, hexBytes(c.bytes));
    assert.equal(await outcome(call), c.result);
    assert.equal(transport.sent.length, c.sent.length, 'pieces sent');
    c.sent.forEach((piece, index) => {
      const [pieceAddress, length, data = ''] = piece.split('.');
      const report = transport.sent[index];
      assert.equal(report.length, c.output - 1, 'whole reports only');
      assert.equal(report[0], parseInt(pieceAddress, 16), `piece ${index}: address byte`);
      assert.equal(report[1], Number(length), `piece ${index}: length`);
      assert.equal(hexText(report.subarray(2, 2 + data.length / 2)), data, `piece ${index}: data`);
    });
  });
}
