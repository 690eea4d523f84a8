// SPDX-License-Identifier: MIT
// What the table of transfers cannot show: reports that answer nothing,
// late answers, an adapter that never falls quiet, an unplug, turns, the
// arguments refused, and the adapter choice rule.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { Connection, I2cUsbError, chooseAdapter, reportLengths } from '../dist/index.js';
import { ScriptedTransport } from './scripted-transport.js';

const rejectsWith = (promise, failure, code) =>
  assert.rejects(promise, (error) => {
    assert.ok(error instanceof I2cUsbError, String(error));
    assert.equal(error.failure, failure);
    if (code) assert.equal(error.code, code);
    return true;
  });

const tick = () => new Promise((resolve) => setImmediate(resolve));

// Answers a read piece with bytes counting up from the piece's length.
const counting = (report) => `00:${Array.from({ length: report[1] }, (_, i) => (report[1] + i).toString(16).padStart(2, '0')).join('')}`;

describe('reports that answer no piece', () => {
  test('a report waiting between transfers is dropped, not taken for the next answer', async () => {
    const transport = new ScriptedTransport(64, 64, ['00:AB']);
    const connection = new Connection(transport, { timeoutMs: 50 });
    transport.listener.report(Uint8Array.of(0, 0, 0x11));
    assert.deepEqual(await connection.read(0x90, 1), Uint8Array.of(0xab));
    assert.equal(connection.takeDroppedReports(), 1);
    assert.equal(connection.takeDroppedReports(), 0);
  });

  test("a late answer after a time-out is dropped before the next piece, which gets its own", async () => {
    const transport = new ScriptedTransport(64, 64, ['silent', '00:22']);
    const connection = new Connection(transport, { timeoutMs: 30 });
    await rejectsWith(connection.read(0x90, 1), 'TimedOut', 'ETIMEDOUT');
    transport.answer('00:11');
    assert.deepEqual(await connection.read(0x90, 1), Uint8Array.of(0x22));
    assert.equal(connection.takeDroppedReports(), 1);
  });

  test('how late an answer came makes the quiet time before later pieces longer', async () => {
    // The first piece's answer comes 150 ms late, the second's 80 ms late:
    // the third piece must wait past the second's, or it would take it.
    const lateness = [150, 80];
    const transport = new ScriptedTransport(64, 64, () => {
      const index = transport.sent.length;
      if (index >= lateness.length) return `00:0${index + 1}`;
      setTimeout(() => transport.answer(`00:0${index + 1}`), lateness[index]);
      return 'silent';
    });
    const connection = new Connection(transport, { timeoutMs: 25 });
    await rejectsWith(connection.read(0x90, 1), 'TimedOut');
    await new Promise((resolve) => setTimeout(resolve, 200));
    await rejectsWith(connection.read(0x90, 1), 'TimedOut');
    assert.deepEqual(await connection.read(0x90, 1), Uint8Array.of(3));
    assert.equal(connection.takeDroppedReports(), 2);
  });

  test('after a time-out, an adapter that never falls quiet fails the piece unsent', async () => {
    const transport = new ScriptedTransport(64, 64, ['silent', '00:22']);
    const connection = new Connection(transport, { timeoutMs: 20 });
    await rejectsWith(connection.read(0x90, 1), 'TimedOut');
    const chatter = setInterval(() => transport.answer('00:99'), 2);
    try {
      await rejectsWith(connection.read(0x90, 1), 'TimedOut');
    } finally {
      clearInterval(chatter);
    }
    assert.equal(transport.sent.length, 1, 'the second piece is not sent');
    assert.ok(connection.takeDroppedReports() > 1);
  });

  test('a report arriving between the pieces of one transfer puts the next piece out of step', async () => {
    let strayAt = 0;
    let secondSentAt = 0;
    const transport = new ScriptedTransport(64, 64, (report) => {
      if (transport.sent.length > 0) {
        secondSentAt = performance.now();
        return counting(report);
      }
      // The first answer, then at once a stray report, before the second piece.
      setImmediate(() => {
        transport.answer(counting(report));
        transport.answer('00:FFFFFFFFFFFF');
        strayAt = performance.now();
      });
      return 'silent';
    });
    const connection = new Connection(transport, { timeoutMs: 20 });
    const data = await connection.read(0xa0, 8);
    assert.deepEqual(data, Uint8Array.of(6, 7, 8, 9, 10, 11, 2, 3));
    assert.equal(connection.takeDroppedReports(), 1);
    // The second piece waited for the adapter to be quiet for the time-out.
    assert.ok(secondSentAt - strayAt >= 15, `sent ${secondSentAt - strayAt} ms after the stray report`);
  });
});

describe('an unplugged adapter', () => {
  test('fails the piece that waits, and every later transfer, with ENODEV', async () => {
    const transport = new ScriptedTransport(64, 64, ['silent']);
    const connection = new Connection(transport, { timeoutMs: 0 });
    let told = 0;
    connection.onGone(() => ++told);
    const waiting = connection.read(0x90, 2);
    await tick();
    transport.unplug();
    await rejectsWith(waiting, 'AdapterGone', 'ENODEV');
    await rejectsWith(connection.write(0x90, [0]), 'AdapterGone');
    assert.equal(told, 1);
    assert.ok(connection.opened && connection.gone);
  });

  test('a send that fails on an unplugged adapter says so', async () => {
    const transport = new ScriptedTransport(64, 64, []);
    const connection = new Connection(transport);
    transport.gone = true;
    await rejectsWith(connection.write(0x90, [0]), 'AdapterGone');
  });
});

describe('the connection', () => {
  test('runs one turn at a time: concurrent transfers never interleave their pieces', async () => {
    const transport = new ScriptedTransport(64, 64, () => '00');
    const connection = new Connection(transport);
    await Promise.all([connection.write(0xa0, new Array(12).fill(1)), connection.write(0x4e, new Array(12).fill(2))]);
    assert.deepEqual(
      transport.sent.map((report) => report[0]),
      [0xa0, 0xa0, 0x4e, 0x4e],
    );
  });

  test('a failed turn does not stop the next one', async () => {
    const transport = new ScriptedTransport(64, 64, ['01', '00:05']);
    const connection = new Connection(transport);
    const [first, second] = await Promise.allSettled([connection.read(0x22, 1), connection.read(0x90, 1)]);
    assert.equal(first.reason.code, 'ENXIO');
    assert.deepEqual(second.value, Uint8Array.of(5));
  });

  test('once closed, refuses transfers with ENOTCONN and closes the device once', async () => {
    const transport = new ScriptedTransport();
    const connection = new Connection(transport);
    await connection.close();
    await connection.close();
    assert.ok(transport.closed && !connection.opened);
    await rejectsWith(connection.read(0x90, 1), 'NotOpen', 'ENOTCONN');
    await rejectsWith(connection.write(0x90, []), 'NotOpen');
  });

  const refused = [
    ['an address above 255', (c) => c.read(256, 1)],
    ['a negative count', (c) => c.read(0x90, -1)],
    ['a count above 255', (c) => c.read(0x90, 256)],
    ['a fractional address', (c) => c.write(0.5, [1])],
    ['more than 255 bytes', (c) => c.write(0xa0, new Array(256).fill(0))],
    ['a byte above 255', (c) => c.write(0xa0, [1, 256])],
    ['a byte that is no number', (c) => c.write(0xa0, ['1'])],
  ];
  for (const [what, call] of refused) {
    test(`refuses ${what} with EINVAL and sends nothing`, async () => {
      const transport = new ScriptedTransport();
      await rejectsWith(call(new Connection(transport)), 'InvalidArguments', 'EINVAL');
      assert.equal(transport.sent.length, 0);
    });
  }

  test('refuses a time-out that is not a whole number of milliseconds', () => {
    const connection = new Connection(new ScriptedTransport());
    for (const timeoutMs of [-1, 1.5, Number.NaN]) {
      assert.throws(() => (connection.timeoutMs = timeoutMs), { code: 'EINVAL' });
    }
    connection.timeoutMs = 0;
    assert.equal(connection.timeoutMs, 0);
  });
});

describe('the adapter choice', () => {
  const adapter = (path, serialNumber = '', usbPath = '', accessible = true) => ({ path, serialNumber, usbPath, accessible });
  const listed = [
    adapter('/dev/hidraw1', 'A1', 'usb-1/input0'),
    adapter('/dev/hidraw2', 'B2', 'usb-2/input0'),
    adapter('/dev/hidraw9', 'C3', 'usb-3/input0', false),
  ];
  const cases = [
    ['the last accessible one without a device asked for', listed, undefined, '/dev/hidraw2'],
    ['the one named by path', listed, '/dev/hidraw1', '/dev/hidraw1'],
    ['the one named by serial number', listed, 'A1', '/dev/hidraw1'],
    ['the one named by USB path', listed, 'usb-2/input0', '/dev/hidraw2'],
    ['none when the one named is not accessible', listed, 'C3', undefined],
    ['none when nothing has the name', listed, 'Z9', undefined],
    ['none named by an empty field', [adapter('/dev/hidraw4')], '', undefined],
    ['the last of two with one serial number', [adapter('/dev/hidraw3', 'S'), adapter('/dev/hidraw5', 'S')], 'S', '/dev/hidraw5'],
    ['none from an empty list', [], undefined, undefined],
  ];
  for (const [what, adapters, device, expected] of cases) {
    test(`chooses ${what}`, () => assert.equal(chooseAdapter(adapters, device)?.path, expected));
  }
});

describe('report lengths from a descriptor', () => {
  // The simulated adapter's descriptor: vendor page, 8-bit items, an input
  // and an output of the given counts.
  const descriptor = (input, output) =>
    Uint8Array.of(0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08, 0x09, 0x02,
      0x95, input, 0x81, 0x02, 0x09, 0x03, 0x95, output, 0x91, 0x02, 0xc0);
  const cases = [
    ['the adapter’s 64-byte reports', descriptor(64, 64), { inputLength: 64, outputLength: 64 }],
    ['reports of other lengths', descriptor(7, 2), { inputLength: 7, outputLength: 2 }],
    // Report Count with two bytes (0x96), and a pushed and popped size.
    ['items with longer data and a push', Uint8Array.of(0x75, 0x08, 0xa4, 0x75, 0x01, 0xb4, 0x96, 0xc8, 0x00, 0x81, 0x02, 0x95, 0x03, 0x91, 0x02), { inputLength: 200, outputLength: 3 }],
    ['nothing from an empty descriptor', new Uint8Array(), { inputLength: 0, outputLength: 0 }],
    ['a truncated item without a fault', Uint8Array.of(0x75, 0x08, 0x95), { inputLength: 0, outputLength: 0 }],
  ];
  for (const [what, bytes, expected] of cases) {
    test(`reads ${what}`, () => assert.deepEqual(reportLengths(bytes), expected));
  }
});
