// SPDX-License-Identifier: MIT
// The i2c-bus style API over a scripted adapter with one register chip at
// 0x50: each write piece sets the register pointer with its first byte and
// stores the rest; a read continues from the pointer. Other addresses do
// not acknowledge.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';

import { Connection, I2cBus } from '../dist/index.js';
import { ScriptedTransport, hexText } from './scripted-transport.js';

const Chip = 0x50;

function chipTransport() {
  const memory = new Uint8Array(256);
  let pointer = 0;
  const transport = new ScriptedTransport(64, 64, (report) => {
    const [addressByte, length] = report;
    if (addressByte >> 1 !== Chip) return '01';
    if (addressByte & 1) {
      const data = Array.from({ length }, () => memory[pointer++ & 0xff]);
      return `00:${hexText(data)}`;
    }
    pointer = report[2];
    for (const byte of report.subarray(3, 2 + length)) memory[pointer++ & 0xff] = byte;
    pointer = report[2];
    return '00';
  });
  return { transport, memory };
}

describe('the bus', () => {
  let chip;
  let bus;
  beforeEach(() => {
    chip = chipTransport();
    bus = new I2cBus(new Connection(chip.transport));
  });

  test('scan finds the chip that acknowledges, in any range', async () => {
    assert.deepEqual(await bus.scan(), [Chip]);
    assert.deepEqual(await bus.scan(Chip), [Chip]);
    assert.deepEqual(await bus.scan(0x51), []);
    assert.deepEqual(await bus.scan(0x40, 0x4f), []);
    // The default range is 0x03 to 0x77, one read piece of one byte each.
    chip.transport.sent.length = 0;
    await bus.scan();
    assert.equal(chip.transport.sent.length, 0x77 - 0x03 + 1);
    assert.ok(chip.transport.sent.every((report) => report[1] === 1 && report[0] & 1));
  });

  test('register calls write the register, then read, with words low byte first', async () => {
    await bus.writeByte(Chip, 0x10, 0xa5);
    assert.equal(await bus.readByte(Chip, 0x10), 0xa5);
    await bus.writeWord(Chip, 0x20, 0x1234);
    assert.deepEqual([...chip.memory.subarray(0x20, 0x22)], [0x34, 0x12]);
    assert.equal(await bus.readWord(Chip, 0x20), 0x1234);
    await bus.sendByte(Chip, 0x20);
    assert.equal(await bus.receiveByte(Chip), 0x34);
  });

  test('block calls fill the caller’s buffer in place and say how much', async () => {
    chip.memory.set([1, 2, 3, 4, 5, 6, 7, 8, 9, 10], 0x40);
    const buffer = Buffer.alloc(12, 0xee);
    const read = await bus.readI2cBlock(Chip, 0x40, 10, buffer);
    assert.equal(read.bytesRead, 10);
    assert.equal(read.buffer, buffer);
    assert.deepEqual([...buffer], [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xee, 0xee]);

    const written = await bus.writeI2cBlock(Chip, 0x60, 3, Buffer.from([7, 8, 9, 0xff]));
    assert.equal(written.bytesWritten, 3);
    assert.deepEqual([...chip.memory.subarray(0x60, 0x64)], [7, 8, 9, 0]);

    await bus.i2cWrite(Chip, 3, Buffer.from([0x70, 0xaa, 0xbb]));
    const raw = await bus.i2cRead(Chip, 2, new Uint8Array(2));
    assert.deepEqual([...raw.buffer], [0xaa, 0xbb]);
    assert.equal(raw.bytesRead, 2);
  });

  test('a register read is one turn: another caller’s transfer never comes between', async () => {
    chip.memory[0x05] = 0x55;
    chip.memory[0x06] = 0x66;
    const [first, second] = await Promise.all([bus.readByte(Chip, 0x05), bus.readByte(Chip, 0x06)]);
    assert.deepEqual([first, second], [0x55, 0x66]);
  });

  const refused = [
    ['an address of 8 bits', () => bus.readByte(0x80, 0)],
    ['a negative address', () => bus.receiveByte(-1)],
    ['a command above 255', () => bus.readByte(Chip, 0x100)],
    ['a byte above 255', () => bus.writeByte(Chip, 0, 0x100)],
    ['a word above 0xFFFF', () => bus.writeWord(Chip, 0, 0x10000)],
    ['a buffer shorter than the length', () => bus.i2cRead(Chip, 4, Buffer.alloc(3))],
    ['a block longer than a transfer', () => bus.writeI2cBlock(Chip, 0, 255, Buffer.alloc(255))],
    ['a quick command', () => bus.writeQuick(Chip, 0)],
    ['a scan past 0x7F', () => bus.scan(0x70, 0x80)],
  ];
  for (const [what, call] of refused) {
    test(`refuses ${what} with EINVAL, sending nothing`, async () => {
      await assert.rejects(call(), { code: 'EINVAL', failure: 'InvalidArguments' });
      assert.equal(chip.transport.sent.length, 0);
    });
  }

  test('a chip that does not acknowledge fails with ENXIO', async () => {
    await assert.rejects(bus.readByte(0x51, 0), { code: 'ENXIO', failure: 'NotAcknowledged' });
    await assert.rejects(bus.writeByte(0x51, 0, 1), { code: 'ENXIO' });
  });

  test('tells what the bus can do, and closes its connection', async () => {
    const funcs = await bus.i2cFuncs();
    assert.equal(funcs.i2c, true);
    assert.equal(funcs.smbusQuick, false);
    assert.equal(funcs.smbusReadI2cBlock, true);
    await bus.close();
    assert.equal(chip.transport.closed, true);
    await assert.rejects(bus.readByte(Chip, 0), { code: 'ENOTCONN' });
  });
});
