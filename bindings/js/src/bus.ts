// SPDX-License-Identifier: MIT
// The adapter as an I²C bus with the promise API of the npm package
// i2c-bus, so that chip code written for it runs here: 7-bit addresses,
// SMBus-style register calls, and {bytesRead, buffer} results. Each call
// is one turn of the connection. A register call is two transfers on the
// bus (write the register, then read), since every piece of the adapter is
// a bus transaction of its own: there is no repeated start.

import { Connection } from './connection.js';
import { I2cUsbError } from './failure.js';

export interface BytesRead<B extends Uint8Array> {
  bytesRead: number;
  buffer: B;
}

export interface BytesWritten<B extends Uint8Array> {
  bytesWritten: number;
  buffer: B;
}

/** What the bus can do, with i2c-bus's names. */
export interface I2cFuncs {
  i2c: boolean;
  tenBitAddr: boolean;
  protocolMangling: boolean;
  smbusPec: boolean;
  smbusBlockProcCall: boolean;
  smbusQuick: boolean;
  smbusReceiveByte: boolean;
  smbusSendByte: boolean;
  smbusReadByte: boolean;
  smbusWriteByte: boolean;
  smbusReadWord: boolean;
  smbusWriteWord: boolean;
  smbusProcCall: boolean;
  smbusReadBlock: boolean;
  smbusWriteBlock: boolean;
  smbusReadI2cBlock: boolean;
  smbusWriteI2cBlock: boolean;
}

const FirstScanned = 0x03;
const LastScanned = 0x77;

function chipAddress(address: number): number {
  if (!Number.isInteger(address) || address < 0 || address > 0x7f) {
    throw new I2cUsbError('InvalidArguments', `address ${address} is not a 7-bit address (0 to 0x7F)`);
  }
  return address << 1;
}

function byteValue(what: string, value: number, limit = 0xff): number {
  if (!Number.isInteger(value) || value < 0 || value > limit) {
    throw new I2cUsbError('InvalidArguments', `${what} ${value} is not 0 to ${limit}`);
  }
  return value;
}

function withinBuffer(length: number, buffer: Uint8Array, limit: number): number {
  byteValue('length', length, limit);
  if (!(buffer instanceof Uint8Array) || buffer.length < length) {
    throw new I2cUsbError('InvalidArguments', `a buffer of at least ${length} bytes is needed`);
  }
  return length;
}

export class I2cBus {
  readonly connection: Connection;

  constructor(connection: Connection) {
    this.connection = connection;
  }

  async close(): Promise<void> {
    return this.connection.close();
  }

  async i2cFuncs(): Promise<I2cFuncs> {
    return {
      i2c: true,
      tenBitAddr: false,
      protocolMangling: false,
      smbusPec: false,
      smbusBlockProcCall: false,
      // No zero-length messages: a piece carries 1 to 6 bytes.
      smbusQuick: false,
      smbusReceiveByte: true,
      smbusSendByte: true,
      smbusReadByte: true,
      smbusWriteByte: true,
      smbusReadWord: true,
      smbusWriteWord: true,
      smbusProcCall: false,
      smbusReadBlock: false,
      smbusWriteBlock: false,
      smbusReadI2cBlock: true,
      smbusWriteI2cBlock: true,
    };
  }

  /**
   * The 7-bit addresses from first to last (0x03 to 0x77 by default) where
   * a chip acknowledged a one-byte read; scan(address) probes only that one.
   */
  async scan(first?: number, last?: number): Promise<number[]> {
    const from = first ?? FirstScanned;
    const to = last ?? first ?? LastScanned;
    chipAddress(from);
    chipAddress(to);
    const found: number[] = [];
    for (let address = from; address <= to; ++address) {
      if (await this.probe(address)) found.push(address);
    }
    return found;
  }

  /** True when a chip acknowledges a one-byte read at the address. */
  async probe(address: number): Promise<boolean> {
    try {
      await this.connection.read(chipAddress(address), 1);
      return true;
    } catch (error) {
      if (error instanceof I2cUsbError && error.failure === 'NotAcknowledged') return false;
      throw error;
    }
  }

  async i2cRead<B extends Uint8Array>(address: number, length: number, buffer: B): Promise<BytesRead<B>> {
    const addressByte = chipAddress(address);
    withinBuffer(length, buffer, 0xff);
    buffer.set(await this.connection.read(addressByte, length));
    return { bytesRead: length, buffer };
  }

  async i2cWrite<B extends Uint8Array>(address: number, length: number, buffer: B): Promise<BytesWritten<B>> {
    const addressByte = chipAddress(address);
    withinBuffer(length, buffer, 0xff);
    await this.connection.write(addressByte, buffer.subarray(0, length));
    return { bytesWritten: length, buffer };
  }

  async receiveByte(address: number): Promise<number> {
    const [value] = await this.connection.read(chipAddress(address), 1);
    return value!;
  }

  async sendByte(address: number, byte: number): Promise<void> {
    return this.connection.write(chipAddress(address), [byteValue('byte', byte)]);
  }

  async readByte(address: number, command: number): Promise<number> {
    const [value] = await this.#readRegister(address, command, 1);
    return value!;
  }

  /** The word as SMBus sends it: the low byte first. */
  async readWord(address: number, command: number): Promise<number> {
    const [low, high] = await this.#readRegister(address, command, 2);
    return low! | (high! << 8);
  }

  async readI2cBlock<B extends Uint8Array>(address: number, command: number, length: number, buffer: B): Promise<BytesRead<B>> {
    withinBuffer(length, buffer, 0xff);
    buffer.set(await this.#readRegister(address, command, length));
    return { bytesRead: length, buffer };
  }

  async writeByte(address: number, command: number, byte: number): Promise<void> {
    return this.connection.write(chipAddress(address), [byteValue('command', command), byteValue('byte', byte)]);
  }

  async writeWord(address: number, command: number, word: number): Promise<void> {
    byteValue('word', word, 0xffff);
    return this.connection.write(chipAddress(address), [byteValue('command', command), word & 0xff, word >> 8]);
  }

  async writeI2cBlock<B extends Uint8Array>(address: number, command: number, length: number, buffer: B): Promise<BytesWritten<B>> {
    const addressByte = chipAddress(address);
    withinBuffer(length, buffer, 0xfe);
    await this.connection.write(addressByte, [byteValue('command', command), ...buffer.subarray(0, length)]);
    return { bytesWritten: length, buffer };
  }

  /** Refused: the adapter sends no zero-length message. */
  async writeQuick(address: number, bit: number): Promise<void> {
    chipAddress(address);
    throw new I2cUsbError('InvalidArguments', `quick command ${bit}: the adapter sends no zero-length message`);
  }

  // The register written, then the bytes read, as one turn.
  #readRegister(address: number, command: number, length: number): Promise<Uint8Array> {
    const addressByte = chipAddress(address);
    byteValue('command', command);
    return this.connection.turn(async () => {
      await this.connection.writeInTurn(addressByte, [command]);
      return this.connection.readInTurn(addressByte, length);
    });
  }
}
