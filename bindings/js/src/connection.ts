// SPDX-License-Identifier: MIT
// One connection to an adapter: transfers cut into pieces of at most six
// bytes, each one output report answered by one input report within the
// time-out, its status byte read, and the reports that answer no piece
// dropped. The same exchange as the library's, over any transport.

import { I2cUsbError, type Cause } from './failure.js';
import { In, MaxReportLength, Out, PieceSize, ReadBit, StatusFailed } from './report.js';

/** What a connection is told by its transport. */
export interface TransportListener {
  /** One input report, without its report id. */
  report(data: Uint8Array): void;
  /** The adapter was unplugged. */
  gone(): void;
}

/** One opened adapter, as WebHID or node-hid reach it. */
export interface Transport {
  /** Input and output report lengths, without the report id. */
  readonly inputLength: number;
  readonly outputLength: number;
  /** Starts handing input reports and the unplug to the listener. */
  attach(listener: TransportListener): void;
  /** Sends one output report with report id 0; data is without the id. */
  send(data: Uint8Array): Promise<void>;
  /** Why a send failed: the adapter gone, or another fault. */
  sendFailure(error: unknown): Promise<Cause>;
  close(): Promise<void>;
}

export interface ConnectionOptions {
  /** The longest wait for one piece's answer, in ms; 0 waits forever. */
  timeoutMs?: number;
}

export const DefaultTimeoutMs = 1000;
// After a time-out, or a report that answered nothing, the adapter is out
// of step until it has been quiet for the time-out (at most this long), or
// for the longest a late answer has taken (at most LongestQuiet times that).
const LongestBaseQuietMs = 1000;
const LongestQuiet = 8;

const isByte = (value: unknown): value is number =>
  Number.isInteger(value) && (value as number) >= 0 && (value as number) <= 0xff;

interface Waiter {
  onReport(data: Uint8Array): void;
  onGone(): void;
}

export class Connection {
  #transport: Transport;
  #timeoutMs: number;
  #open = true;
  #gone = false;
  #waiter: Waiter | null = null;
  #waiterTimer: ReturnType<typeof setTimeout> | undefined;
  #turns: Promise<unknown> = Promise.resolve();
  #inTurn = false;
  #outOfStep = false;
  #answerOwed = false;
  #owedSince = 0;
  #sentAt = 0;
  #longestLateMs = 0;
  #dropped = 0;
  #goneListeners = new Set<() => void>();

  constructor(transport: Transport, options: ConnectionOptions = {}) {
    this.#transport = transport;
    this.#timeoutMs = DefaultTimeoutMs;
    if (options.timeoutMs !== undefined) this.timeoutMs = options.timeoutMs;
    if (transport.inputLength + 1 > MaxReportLength || transport.outputLength + 1 > MaxReportLength) {
      throw new I2cUsbError('ReportsDoNotFit', `input ${transport.inputLength + 1}, output ${transport.outputLength + 1} bytes`);
    }
    transport.attach({ report: (data) => this.#received(data), gone: () => this.#lost() });
  }

  get timeoutMs(): number {
    return this.#timeoutMs;
  }

  set timeoutMs(milliseconds: number) {
    if (!Number.isInteger(milliseconds) || milliseconds < 0) {
      throw new I2cUsbError('InvalidArguments', `time-out ${milliseconds} is not a whole number of milliseconds`);
    }
    this.#timeoutMs = milliseconds;
  }

  /** True until closed; an unplugged adapter's connection stays open and fails its transfers. */
  get opened(): boolean {
    return this.#open;
  }

  get gone(): boolean {
    return this.#gone;
  }

  /** Reports that answered no piece and were dropped, since the last call. */
  takeDroppedReports(): number {
    const dropped = this.#dropped;
    this.#dropped = 0;
    return dropped;
  }

  /** Calls listener once when the adapter is unplugged; returns the way to stop listening. */
  onGone(listener: () => void): () => void {
    this.#goneListeners.add(listener);
    return () => this.#goneListeners.delete(listener);
  }

  /**
   * Reads count (0 to 255) bytes from the chip at the address byte (the
   * 7-bit address in bits 7 to 1; bit 0 is set here).
   */
  read(address: number, count: number): Promise<Uint8Array> {
    return this.turn(() => this.readInTurn(address, count));
  }

  /** Writes 0 to 255 bytes to the chip at the address byte (bit 0 is cleared here). */
  write(address: number, data: ArrayLike<number>): Promise<void> {
    return this.turn(() => this.writeInTurn(address, data));
  }

  /**
   * Runs action alone among this connection's callers: a register read
   * (write the register, then read) is one turn. Inside it call
   * readInTurn and writeInTurn, never read and write.
   */
  turn<T>(action: () => Promise<T>): Promise<T> {
    const run = async (): Promise<T> => {
      this.#inTurn = true;
      try {
        return await action();
      } finally {
        this.#inTurn = false;
      }
    };
    const result = this.#turns.then(run, run);
    this.#turns = result.catch(() => undefined);
    return result;
  }

  async readInTurn(address: number, count: number): Promise<Uint8Array> {
    if (!isByte(address) || !isByte(count)) throw this.#refused(address, count);
    this.#usable();
    const data = new Uint8Array(count);
    if (count === 0) return data;
    const room = this.#readRoom();
    await this.#runPieces(address | ReadBit, count, room, (piece, position, length) =>
      data.set(piece.subarray(In.ReadData, In.ReadData + length), position),
    );
    return data;
  }

  async writeInTurn(address: number, data: ArrayLike<number>): Promise<void> {
    const bytes = Array.from(data ?? []);
    if (!isByte(address) || bytes.length > 0xff || !bytes.every(isByte)) throw this.#refused(address, bytes.length);
    this.#usable();
    if (bytes.length === 0) return;
    const room = this.#writeRoom();
    await this.#runPieces(address & ~ReadBit, bytes.length, room, undefined, bytes);
  }

  async close(): Promise<void> {
    if (!this.#open) return;
    this.#open = false;
    this.#waiter?.onGone();
    await this.#turns;
    await this.#transport.close();
  }

  #refused(address: unknown, count: unknown): I2cUsbError {
    return new I2cUsbError('InvalidArguments', `address ${String(address)}, ${String(count)} bytes: each must be 0 to 255`);
  }

  #usable(): void {
    if (!this.#open) throw new I2cUsbError('NotOpen');
  }

  // The most data bytes one piece carries with these report lengths.
  #writeRoom(): number {
    if (this.#transport.inputLength < In.Status + 1) return this.#noRoom();
    return this.#dataRoom(this.#transport.outputLength + 1);
  }

  #readRoom(): number {
    if (this.#transport.outputLength + 1 < Out.Data) return this.#noRoom();
    return this.#dataRoom(this.#transport.inputLength + 1);
  }

  #dataRoom(reportLength: number): number {
    return reportLength <= Out.Data ? this.#noRoom() : Math.min(PieceSize, reportLength - Out.Data);
  }

  #noRoom(): never {
    throw new I2cUsbError('ReportsDoNotFit');
  }

  // The first failing piece ends the transfer.
  async #runPieces(
    addressByte: number,
    count: number,
    room: number,
    readInto?: (answer: Uint8Array, position: number, length: number) => void,
    writeFrom?: number[],
  ): Promise<void> {
    for (let position = 0; position < count; ) {
      const length = Math.min(count - position, room);
      const out = new Uint8Array(this.#transport.outputLength);
      out[Out.Address - 1] = addressByte;
      out[Out.Length - 1] = length;
      if (writeFrom) out.set(writeFrom.slice(position, position + length), Out.Data - 1);
      const answer = await this.#exchange(out);
      readInto?.(answer, position, length);
      if (answer[In.Status]! & StatusFailed) {
        throw new I2cUsbError('NotAcknowledged', `address byte 0x${hex(addressByte)}, piece at byte ${position}`);
      }
      position += length;
    }
  }

  // One piece: in step first, then send and wait for the answer.
  async #exchange(out: Uint8Array): Promise<Uint8Array> {
    if (this.#gone) throw new I2cUsbError('AdapterGone');
    if (this.#outOfStep) await this.#untilQuiet();
    const answer = this.#nextReport(this.#timeoutMs);
    // An unplug may end the wait while the send is still under way.
    answer.catch(() => undefined);
    this.#sentAt = performance.now();
    try {
      await this.#transport.send(out);
    } catch (error) {
      this.#cancelWait();
      throw new I2cUsbError(await this.#transport.sendFailure(error), undefined, { cause: error });
    }
    const report = await answer;
    if (report === null) {
      this.#outOfStep = true;
      this.#answerOwed = true;
      this.#owedSince = this.#sentAt;
      throw new I2cUsbError('TimedOut', `${this.#timeoutMs} ms`);
    }
    return padded(report, this.#transport.inputLength);
  }

  // Drops every report until the adapter has been quiet for a whole quiet
  // time; one that never falls quiet within twice that fails the piece unsent.
  async #untilQuiet(): Promise<void> {
    const base = this.#timeoutMs === 0 ? LongestBaseQuietMs : Math.min(this.#timeoutMs, LongestBaseQuietMs);
    const quietMs = Math.max(base, Math.min(this.#longestLateMs, base * LongestQuiet));
    const limit = performance.now() + 2 * quietMs;
    for (;;) {
      let waitMs = quietMs;
      if (this.#timeoutMs !== 0) {
        const left = Math.ceil(limit - performance.now());
        if (left <= 0) throw new I2cUsbError('TimedOut', 'the adapter never fell quiet');
        waitMs = Math.min(quietMs, left);
      }
      const report = await this.#nextReport(waitMs, true);
      if (report === null) {
        if (waitMs < quietMs) throw new I2cUsbError('TimedOut', 'the adapter never fell quiet');
        this.#outOfStep = false;
        this.#answerOwed = false;
        return;
      }
    }
  }

  // The next input report, or null after waitMs (0: no limit). A report
  // taken while quieting is dropped.
  #nextReport(waitMs: number, dropping = false): Promise<Uint8Array | null> {
    return new Promise((resolve, reject) => {
      const timer = waitMs === 0 ? undefined : setTimeout(() => this.#endWait(() => resolve(null)), waitMs);
      this.#waiter = {
        onReport: (data) => {
          clearTimeout(timer);
          if (dropping) this.#drop();
          this.#endWait(() => resolve(data));
        },
        onGone: () => {
          clearTimeout(timer);
          this.#endWait(() => reject(new I2cUsbError(this.#open ? 'AdapterGone' : 'NotOpen')));
        },
      };
      this.#waiterTimer = timer;
    });
  }

  #endWait(settle: () => void): void {
    this.#waiter = null;
    settle();
  }

  #cancelWait(): void {
    clearTimeout(this.#waiterTimer);
    this.#waiter = null;
  }

  #received(data: Uint8Array): void {
    if (this.#waiter) {
      this.#waiter.onReport(data);
      return;
    }
    // Between a turn's pieces a report answered nothing; between turns it
    // may be another program's answer, and is only dropped.
    this.#drop();
    if (this.#inTurn) this.#outOfStep = true;
  }

  // The first report after a time-out is taken for the late answer.
  #drop(): void {
    ++this.#dropped;
    if (this.#answerOwed) {
      this.#answerOwed = false;
      this.#longestLateMs = Math.max(this.#longestLateMs, performance.now() - this.#owedSince);
    }
  }

  #lost(): void {
    if (this.#gone) return;
    this.#gone = true;
    this.#waiter?.onGone();
    for (const listener of this.#goneListeners) listener();
  }
}

function padded(report: Uint8Array, length: number): Uint8Array {
  if (report.length >= length) return report;
  const whole = new Uint8Array(length);
  whole.set(report);
  return whole;
}

export function hex(value: number): string {
  return value.toString(16).toUpperCase().padStart(2, '0');
}
