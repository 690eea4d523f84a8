// SPDX-License-Identifier: MIT
// A transport whose adapter answers from a script, for the tests that need
// no device: every report sent is recorded, and each answer is handed over
// as a transport does, without the report id.

export class ScriptedTransport {
  /**
   * @param {number} inputLength @param {number} outputLength
   * @param {string[] | ((report: Uint8Array) => string)} answers one answer
   *   per piece in turn, or a function of the report sent
   */
  constructor(inputLength = 64, outputLength = 64, answers = []) {
    this.inputLength = inputLength;
    this.outputLength = outputLength;
    this.answers = typeof answers === 'function' ? answers : [...answers];
    /** @type {Uint8Array[]} */
    this.sent = [];
    this.closed = false;
    this.gone = false;
    this.listener = null;
  }

  attach(listener) {
    this.listener = listener;
  }

  async send(data) {
    const answer = typeof this.answers === 'function' ? this.answers(data) : (this.answers.shift() ?? 'silent');
    if (answer === 'sendfails' || this.gone) throw new Error('cannot send');
    this.sent.push(Uint8Array.from(data));
    if (answer === 'silent') return;
    setImmediate(() => this.answer(answer));
  }

  async sendFailure() {
    return this.gone ? 'AdapterGone' : 'ExchangeFailed';
  }

  /** Hands over an input report: "STATUS[:DATA]" in hex. */
  answer(text) {
    const [status, data = ''] = text.split(':');
    const report = new Uint8Array(this.inputLength);
    report[0] = parseInt(status, 16);
    report.set(hexBytes(data), 2);
    this.listener.report(report);
  }

  unplug() {
    this.gone = true;
    this.listener.gone();
  }

  async close() {
    this.closed = true;
  }
}

export function hexBytes(text) {
  if (text === '-') return new Uint8Array();
  return Uint8Array.from(text.match(/../g) ?? [], (pair) => parseInt(pair, 16));
}

export function hexText(bytes) {
  return Array.from(bytes, (byte) => byte.toString(16).toUpperCase().padStart(2, '0')).join('');
}
