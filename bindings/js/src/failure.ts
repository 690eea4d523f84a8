// SPDX-License-Identifier: MIT
// Why a call failed: the library's causes, each with the errno name that
// the Linux library sets and the words a user reads. A failed call rejects
// with an I2cUsbError whose `code` is that name, as Node's own errors do.

export const Causes = {
  NotAcknowledged: { code: 'ENXIO', words: 'the chip did not acknowledge' },
  TimedOut: { code: 'ETIMEDOUT', words: 'no answer within the time-out' },
  AdapterGone: { code: 'ENODEV', words: 'adapter unplugged' },
  AdapterBusy: { code: 'EBUSY', words: 'another program holds the adapter' },
  NotOpen: { code: 'ENOTCONN', words: 'no connection is open' },
  InvalidArguments: { code: 'EINVAL', words: 'the library refused the arguments' },
  ReportsDoNotFit: {
    code: 'EMSGSIZE',
    words: "the adapter's reports have a length the library cannot use",
  },
  NoAdapter: { code: 'ENODEV', words: 'no adapter found' },
  ExchangeFailed: { code: 'EIO', words: 'a report could not be exchanged with the adapter' },
  SystemError: { code: 'EACCES', words: "the adapter's device could not be opened" },
} as const;

export type Cause = keyof typeof Causes;

export class I2cUsbError extends Error {
  /** The errno name: ENXIO, ETIMEDOUT, ENODEV... */
  readonly code: string;
  /** The library's name of the cause: NotAcknowledged, TimedOut... */
  readonly failure: Cause;

  constructor(failure: Cause, detail?: string, options?: { cause?: unknown }) {
    const { code, words } = Causes[failure];
    super(detail ? `${words}: ${detail}` : words, options);
    this.name = 'I2cUsbError';
    this.code = code;
    this.failure = failure;
  }
}

export function isI2cUsbError(error: unknown, failure?: Cause): error is I2cUsbError {
  return error instanceof I2cUsbError && (failure === undefined || error.failure === failure);
}
