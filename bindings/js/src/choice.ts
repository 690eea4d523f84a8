// SPDX-License-Identifier: MIT
// Which adapter a program gets: of the adapters listed in order (on Linux
// by ascending hidraw node number), the last one the program may open;
// with a device asked for, the last one that it names by path, serial
// number or USB path.

export interface AdapterInfo {
  /** The system's path of the device: /dev/hidraw3 on Linux. */
  path: string;
  serialNumber: string;
  /** Where it sits on the USB: the kernel's HID_PHYS, when known. */
  usbPath: string;
  /** The program may open it for reading and writing. */
  accessible: boolean;
}

export function namesAdapter(adapter: AdapterInfo, device: string): boolean {
  return [adapter.path, adapter.serialNumber, adapter.usbPath].some((field) => field !== '' && field === device);
}

export function chooseAdapter<T extends AdapterInfo>(adapters: readonly T[], device?: string): T | undefined {
  let chosen: T | undefined;
  for (const adapter of adapters) {
    if (adapter.accessible && (device === undefined || namesAdapter(adapter, device))) chosen = adapter;
  }
  return chosen;
}
