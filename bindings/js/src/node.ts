// SPDX-License-Identifier: MIT
// The adapter from Node.js, through node-hid (hidraw on Linux, HID.dll on
// Windows, IOKit on macOS): the adapters listed and chosen as the library
// chooses, a connection opened on one, and openPromisified for code written
// for the npm package i2c-bus.
//
// node-hid opens the device without the library's lock: see docs/node.md
// for what that means beside the library's own programs.

import { access, readFile, constants } from 'node:fs/promises';
import { basename } from 'node:path';
import HID from 'node-hid';

import { I2cBus } from './bus.js';
import { chooseAdapter, type AdapterInfo } from './choice.js';
import { Connection, type ConnectionOptions, type Transport, type TransportListener } from './connection.js';
import { reportLengths, type ReportLengths } from './descriptor.js';
import { I2cUsbError, type Cause } from './failure.js';
import { AdapterProductId, AdapterVendorId, DefaultReportLength } from './report.js';

export * from './index.js';

export interface OpenOptions extends ConnectionOptions {
  /** Only the adapter this names by path, serial number or USB path. */
  device?: string;
}

const hidrawNumber = (path: string) => Number(/hidraw(\d+)$/.exec(path)?.[1] ?? Number.NaN);

// Linux tells a node's USB path and report descriptor in sysfs.
async function sysfsText(path: string, file: string): Promise<Buffer | undefined> {
  if (process.platform !== 'linux' || !path.startsWith('/dev/hidraw')) return undefined;
  return readFile(`/sys/class/hidraw/${basename(path)}/device/${file}`).catch(() => undefined);
}

async function usbPathOf(path: string): Promise<string> {
  const uevent = (await sysfsText(path, 'uevent'))?.toString() ?? '';
  return /^HID_PHYS=(.*)$/m.exec(uevent)?.[1] ?? '';
}

async function isAccessible(path: string): Promise<boolean> {
  if (process.platform !== 'linux') return true;
  return access(path, constants.R_OK | constants.W_OK).then(
    () => true,
    () => false,
  );
}

/** The adapters present, in the order the choice rule reads them. */
export async function listAdapters(): Promise<AdapterInfo[]> {
  const devices = await HID.devicesAsync(AdapterVendorId, AdapterProductId);
  const adapters = await Promise.all(
    devices
      .filter((device) => device.path)
      .map(async (device) => ({
        path: device.path!,
        serialNumber: device.serialNumber ?? '',
        usbPath: await usbPathOf(device.path!),
        accessible: await isAccessible(device.path!),
      })),
  );
  if (process.platform === 'linux') adapters.sort((a, b) => hidrawNumber(a.path) - hidrawNumber(b.path));
  return adapters;
}

async function lengthsOf(path: string): Promise<ReportLengths> {
  const descriptor = await sysfsText(path, 'report_descriptor');
  const lengths = descriptor ? reportLengths(new Uint8Array(descriptor)) : undefined;
  if (!lengths || lengths.inputLength === 0 || lengths.outputLength === 0) {
    return { inputLength: DefaultReportLength, outputLength: DefaultReportLength };
  }
  return lengths;
}

class NodeHidTransport implements Transport {
  readonly inputLength: number;
  readonly outputLength: number;
  #device: HID.HIDAsync;
  #path: string;

  constructor(device: HID.HIDAsync, path: string, lengths: ReportLengths) {
    this.#device = device;
    this.#path = path;
    this.inputLength = lengths.inputLength;
    this.outputLength = lengths.outputLength;
  }

  attach(listener: TransportListener): void {
    this.#device.on('data', (data: Buffer) => listener.report(new Uint8Array(data)));
    // node-hid's reader ends with an error when the device goes away.
    this.#device.on('error', () => listener.gone());
  }

  async send(data: Uint8Array): Promise<void> {
    await this.#device.write([0, ...data]);
  }

  async sendFailure(): Promise<Cause> {
    const present = await HID.devicesAsync(AdapterVendorId, AdapterProductId).catch(() => []);
    return present.some((device) => device.path === this.#path) ? 'ExchangeFailed' : 'AdapterGone';
  }

  close(): Promise<void> {
    return this.#device.close();
  }
}

/** Opens the adapter the choice rule picks, or rejects with NoAdapter. */
export async function openAdapter(options: OpenOptions = {}): Promise<Connection> {
  const chosen = chooseAdapter(await listAdapters(), options.device);
  if (!chosen) throw new I2cUsbError('NoAdapter', options.device ? `none is ${options.device}` : undefined);
  let device: HID.HIDAsync;
  try {
    device = await HID.HIDAsync.open(chosen.path, { nonExclusive: true });
  } catch (error) {
    throw new I2cUsbError('SystemError', `${chosen.path}: ${(error as Error).message}`, { cause: error });
  }
  try {
    return new Connection(new NodeHidTransport(device, chosen.path, await lengthsOf(chosen.path)), options);
  } catch (error) {
    await device.close();
    throw error;
  }
}

/**
 * As i2c-bus's openPromisified: a bus on the adapter that the choice rule
 * picks. The bus number is taken for code written for i2c-bus and chooses
 * nothing; name an adapter with options.device.
 */
export async function openPromisified(busNumber?: number, options: OpenOptions = {}): Promise<I2cBus> {
  if (busNumber !== undefined && (!Number.isInteger(busNumber) || busNumber < 0)) {
    throw new I2cUsbError('InvalidArguments', `bus number ${busNumber}`);
  }
  return new I2cBus(await openAdapter(options));
}

export default { openPromisified, openAdapter, listAdapters };
