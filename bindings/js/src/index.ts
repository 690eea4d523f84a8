// SPDX-License-Identifier: MIT
// The adapter's exchange, the same in a browser and in Node.js; the
// transports are in ./webhid.js and ./node.js.

export { I2cBus, type BytesRead, type BytesWritten, type I2cFuncs } from './bus.js';
export { chooseAdapter, namesAdapter, type AdapterInfo } from './choice.js';
export {
  Connection,
  DefaultTimeoutMs,
  type ConnectionOptions,
  type Transport,
  type TransportListener,
} from './connection.js';
export { reportLengths, type ReportLengths } from './descriptor.js';
export { Causes, I2cUsbError, isI2cUsbError, type Cause } from './failure.js';
export * from './report.js';
