// SPDX-License-Identifier: MIT
// The adapter from a web page, through WebHID: the browser's chooser
// filtered on the adapter's ids, the adapters already granted to the page,
// and a connection on one of them. The browser opens the device without
// the library's lock: see docs/console.md.

import { Connection, type ConnectionOptions, type Transport, type TransportListener } from './connection.js';
import { I2cUsbError, type Cause } from './failure.js';
import { AdapterProductId, AdapterVendorId } from './report.js';

export const AdapterFilter: HIDDeviceFilter = { vendorId: AdapterVendorId, productId: AdapterProductId };

const isAdapter = (device: HIDDevice) => device.vendorId === AdapterVendorId && device.productId === AdapterProductId;

/** The adapters this page may open without asking, in the browser's order. */
export async function grantedAdapters(hid: HID = navigator.hid): Promise<HIDDevice[]> {
  return (await hid.getDevices()).filter(isAdapter);
}

/** Shows the browser's chooser; the last adapter chosen, or undefined when none was. */
export async function requestAdapter(hid: HID = navigator.hid): Promise<HIDDevice | undefined> {
  return (await hid.requestDevice({ filters: [AdapterFilter] })).filter(isAdapter).at(-1);
}

/** Calls the handlers as adapters are plugged in and unplugged; returns the way to stop. */
export function watchAdapters(
  handlers: { connect?(device: HIDDevice): void; disconnect?(device: HIDDevice): void },
  hid: HID = navigator.hid,
): () => void {
  const connect = (event: HIDConnectionEvent) => isAdapter(event.device) && handlers.connect?.(event.device);
  const disconnect = (event: HIDConnectionEvent) => isAdapter(event.device) && handlers.disconnect?.(event.device);
  hid.addEventListener('connect', connect);
  hid.addEventListener('disconnect', disconnect);
  return () => {
    hid.removeEventListener('connect', connect);
    hid.removeEventListener('disconnect', disconnect);
  };
}

// The longest report of a kind in the device's collections, without the id.
function longestReport(device: HIDDevice, kind: 'inputReports' | 'outputReports'): number {
  let longest = 0;
  const visit = (collections: readonly HIDCollectionInfo[] | undefined) => {
    for (const collection of collections ?? []) {
      for (const report of collection[kind] ?? []) {
        const bits = (report.items ?? []).reduce((sum, item) => sum + (item.reportSize ?? 0) * (item.reportCount ?? 0), 0);
        longest = Math.max(longest, Math.ceil(bits / 8));
      }
      visit(collection.children);
    }
  };
  visit(device.collections);
  return longest;
}

class WebHidTransport implements Transport {
  readonly inputLength: number;
  readonly outputLength: number;
  #device: HIDDevice;
  #hid: HID;
  #stopWatching: (() => void) | undefined;

  constructor(device: HIDDevice, hid: HID) {
    this.#device = device;
    this.#hid = hid;
    this.inputLength = longestReport(device, 'inputReports');
    this.outputLength = longestReport(device, 'outputReports');
  }

  attach(listener: TransportListener): void {
    this.#device.addEventListener('inputreport', (event: HIDInputReportEvent) =>
      listener.report(new Uint8Array(event.data.buffer, event.data.byteOffset, event.data.byteLength)),
    );
    this.#stopWatching = watchAdapters({ disconnect: (device) => device === this.#device && listener.gone() }, this.#hid);
  }

  send(data: Uint8Array): Promise<void> {
    return this.#device.sendReport(0, new Uint8Array(data));
  }

  async sendFailure(): Promise<Cause> {
    const present = await this.#hid.getDevices();
    return this.#device.opened && present.includes(this.#device) ? 'ExchangeFailed' : 'AdapterGone';
  }

  async close(): Promise<void> {
    this.#stopWatching?.();
    if (this.#device.opened) await this.#device.close();
  }
}

/** Opens the device (one from grantedAdapters or requestAdapter). */
export async function openWebHid(device: HIDDevice, options: ConnectionOptions = {}, hid: HID = navigator.hid): Promise<Connection> {
  try {
    if (!device.opened) await device.open();
  } catch (error) {
    throw new I2cUsbError('SystemError', (error as Error).message, { cause: error });
  }
  try {
    return new Connection(new WebHidTransport(device, hid), options);
  } catch (error) {
    await device.close();
    throw error;
  }
}
