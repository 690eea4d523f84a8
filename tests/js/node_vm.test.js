// SPDX-License-Identifier: MIT
// The Node package through node-hid against two simulated adapters on the
// kernel's real HID stack (run in the test VM by tests/js/run-vm-node.sh,
// beside i2c-usb-sim --adapters 2 with serial numbers S0 and S1): the
// choice of adapter, the whole i2c-bus style API on the standard chips,
// the causes, a silent adapter, two adapters at once, and an unplug with
// the adapter plugged back in. The tests run in order and share the
// simulator; the unplug comes last.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, test } from 'node:test';

import { listAdapters, openAdapter, openPromisified } from '../../bindings/js/dist/node.js';

const simulator = Number(process.env.I2C_USB_SIM_PID);
// "device INDEX VID:PID /dev/hidrawN input N output N usb-path PATH"
const listed = readFileSync(process.env.I2C_USB_SIM_DEVICES, 'utf8')
  .split('\n')
  .filter((line) => line.startsWith('device '))
  .map((line) => line.split(' '))
  .map((fields) => ({ node: fields[3], usbPath: fields[9] }));

const Eeprom = 0x50;
const Expander = 0x27;
const Sensor = 0x48;
const Absent = 0x11;

const opened = [];
async function bus(options) {
  const opening = await openPromisified(1, options);
  opened.push(opening);
  return opening;
}
after(() => Promise.all(opened.map((each) => each.close().catch(() => undefined))));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function untilAdapters(count) {
  for (let tries = 0; tries < 100; ++tries) {
    const adapters = await listAdapters();
    if (adapters.length === count) return adapters;
    await sleep(100);
  }
  throw new Error(`never ${count} adapters`);
}

test('lists both adapters in node order with their serial numbers and USB paths', async () => {
  const adapters = await listAdapters();
  assert.equal(adapters.length, 2);
  assert.deepEqual(adapters.map((adapter) => adapter.serialNumber), ['S0', 'S1']);
  assert.deepEqual(adapters.map((adapter) => adapter.path), listed.map((device) => device.node));
  assert.deepEqual(adapters.map((adapter) => adapter.usbPath), listed.map((device) => device.usbPath));
  assert.ok(adapters.every((adapter) => adapter.accessible));
});

test('opens the last adapter unless one is named by path, serial number or USB path', async () => {
  const adapters = await listAdapters();
  for (const [device, serial] of [[undefined, 'S1'], [adapters[0].path, 'S0'], ['S0', 'S0'], [adapters[1].usbPath, 'S1']]) {
    const first = await bus({ device });
    // Each adapter's EEPROM gets its own serial number at 0xF0, so which
    // adapter a connection reached shows in what it reads back.
    await first.writeI2cBlock(Eeprom, 0xf0, 2, Buffer.from(serial));
    await first.close();
  }
  const [zero, one] = [await bus({ device: 'S0' }), await bus({ device: 'S1' })];
  assert.equal((await zero.readI2cBlock(Eeprom, 0xf0, 2, Buffer.alloc(2))).buffer.toString(), 'S0');
  assert.equal((await one.readI2cBlock(Eeprom, 0xf0, 2, Buffer.alloc(2))).buffer.toString(), 'S1');
  await Promise.all([zero.close(), one.close()]);
  await assert.rejects(openAdapter({ device: 'S9' }), { code: 'ENODEV', failure: 'NoAdapter' });
});

test('carries the i2c-bus calls to the standard chips', async () => {
  const i2c = await bus();
  assert.deepEqual(await i2c.scan(), [Expander, Sensor, Eeprom]);

  const { buffer } = await i2c.readI2cBlock(Sensor, 0, 2, Buffer.alloc(2));
  assert.deepEqual([...buffer], [0x19, 0x80]);
  assert.equal(await i2c.readWord(Sensor, 0), 0x8019);
  assert.equal(await i2c.readByte(Sensor, 0), 0x19);

  await i2c.writeByte(Eeprom, 0x20, 0x5a);
  assert.equal(await i2c.readByte(Eeprom, 0x20), 0x5a);
  await i2c.writeWord(Eeprom, 0x22, 0xbeef);
  assert.equal(await i2c.readWord(Eeprom, 0x22), 0xbeef);
  // Five bytes after the word address: each piece's first byte is the
  // EEPROM's word address, so one piece of six.
  await i2c.writeI2cBlock(Eeprom, 0x30, 5, Buffer.from([1, 2, 3, 4, 5]));
  await i2c.i2cWrite(Eeprom, 1, Buffer.from([0x30]));
  const read = await i2c.i2cRead(Eeprom, 5, Buffer.alloc(5));
  assert.deepEqual({ bytesRead: read.bytesRead, data: [...read.buffer] }, { bytesRead: 5, data: [1, 2, 3, 4, 5] });
  // Many pieces: 200 bytes from 0, which hold what was written above.
  const long = await i2c.readI2cBlock(Eeprom, 0, 200, Buffer.alloc(200));
  assert.deepEqual([...long.buffer.subarray(0x30, 0x35)], [1, 2, 3, 4, 5]);

  await i2c.sendByte(Expander, 0xa5);
  assert.equal(await i2c.receiveByte(Expander), 0xa5);
});

test('an absent chip fails with ENXIO, and the adapter goes on', async () => {
  const i2c = await bus();
  await assert.rejects(i2c.readByte(Absent, 0), { code: 'ENXIO', failure: 'NotAcknowledged' });
  await assert.rejects(i2c.i2cWrite(Absent, 1, Buffer.from([0])), { code: 'ENXIO' });
  assert.deepEqual(await i2c.scan(Absent), []);
  assert.equal(await i2c.readByte(Sensor, 0), 0x19);
});

test('a silent adapter fails with ETIMEDOUT within the time-out, and answers again in step', async () => {
  const i2c = await bus({ timeoutMs: 300 });
  process.kill(simulator, 'SIGUSR2');
  await sleep(200);
  const started = performance.now();
  await assert.rejects(i2c.readByte(Sensor, 0), { code: 'ETIMEDOUT', failure: 'TimedOut' });
  assert.ok(performance.now() - started < 5000, 'the wait ends');
  process.kill(simulator, 'SIGUSR2');
  await sleep(200);
  await i2c.writeByte(Eeprom, 0x40, 0x77);
  assert.equal(await i2c.readByte(Eeprom, 0x40), 0x77);
  assert.equal(await i2c.readByte(Sensor, 0), 0x19);
});

test('two adapters at once, each with its own chips', async () => {
  const [zero, one] = [await bus({ device: 'S0' }), await bus({ device: 'S1' })];
  const fill = (i2c, value) => Promise.all(Array.from({ length: 20 }, (_, i) => i2c.writeByte(Eeprom, 0x80 + i, value + i)));
  await Promise.all([fill(zero, 0x10), fill(one, 0x60)]);
  const [mine, theirs] = await Promise.all([
    zero.readI2cBlock(Eeprom, 0x80, 20, Buffer.alloc(20)),
    one.readI2cBlock(Eeprom, 0x80, 20, Buffer.alloc(20)),
  ]);
  assert.deepEqual([...mine.buffer], Array.from({ length: 20 }, (_, i) => 0x10 + i));
  assert.deepEqual([...theirs.buffer], Array.from({ length: 20 }, (_, i) => 0x60 + i));
});

test('an unplugged adapter fails with ENODEV, and one plugged back in opens again', async () => {
  const i2c = await bus({ timeoutMs: 2000 });
  let told = false;
  i2c.connection.onGone(() => (told = true));
  process.kill(simulator, 'SIGUSR1');
  await untilAdapters(0);
  await assert.rejects(i2c.readByte(Sensor, 0), { code: 'ENODEV', failure: 'AdapterGone' });
  assert.ok(told, 'the connection was told of the unplug');
  await assert.rejects(openPromisified(1), { code: 'ENODEV', failure: 'NoAdapter' });

  process.kill(simulator, 'SIGUSR1');
  await untilAdapters(2);
  const again = await bus();
  assert.equal(await again.readByte(Sensor, 0), 0x19);
});
