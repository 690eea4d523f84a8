// SPDX-License-Identifier: MIT
// The WebHID transport over a stand-in for navigator.hid: the adapters it
// lists and chooses, the report lengths it reads from the collections,
// reports sent with id 0 and answers taken from inputreport events, and
// the unplug from the disconnect event.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { grantedAdapters, openWebHid, requestAdapter } from '../dist/webhid.js';

class FakeDevice extends EventTarget {
  constructor({ vendorId = 0x0451, productId = 0x3411, input = 64, output = 64 } = {}) {
    super();
    this.vendorId = vendorId;
    this.productId = productId;
    this.productName = 'adapter';
    this.opened = false;
    this.sent = [];
    // One collection whose reports are split into two items, in a child.
    const items = (bytes) => [{ reportSize: 8, reportCount: bytes - 1 }, { reportSize: 8, reportCount: 1 }];
    this.collections = [{ inputReports: [], outputReports: [], children: [
      { inputReports: [{ reportId: 0, items: items(input) }], outputReports: [{ reportId: 0, items: items(output) }], children: [] },
    ] }];
  }
  async open() { this.opened = true; }
  async close() { this.opened = false; }
  async sendReport(reportId, data) {
    if (!this.opened) throw new DOMException('closed', 'InvalidStateError');
    this.sent.push({ reportId, data: new Uint8Array(data) });
    const answer = new Uint8Array(this.collections[0].children[0].inputReports[0].items[0].reportCount + 1);
    answer.set([0x00, 0x00, 0x19, 0x80]);
    setImmediate(() => this.dispatchEvent(Object.assign(new Event('inputreport'), { reportId: 0, data: new DataView(answer.buffer) })));
  }
}

class FakeHid extends EventTarget {
  constructor(devices) {
    super();
    this.devices = devices;
    this.filters = undefined;
  }
  async getDevices() { return this.devices; }
  async requestDevice({ filters }) {
    this.filters = filters;
    return this.devices;
  }
  unplug(device) {
    this.devices = this.devices.filter((each) => each !== device);
    this.dispatchEvent(Object.assign(new Event('disconnect'), { device }));
  }
}

describe('WebHID', () => {
  test('lists and chooses only adapters, the chooser filtered on 0451:3411', async () => {
    const [first, other, last] = [new FakeDevice(), new FakeDevice({ productId: 0x1234 }), new FakeDevice()];
    const hid = new FakeHid([first, other, last]);
    assert.deepEqual(await grantedAdapters(hid), [first, last]);
    assert.equal(await requestAdapter(hid), last);
    assert.deepEqual(hid.filters, [{ vendorId: 0x0451, productId: 0x3411 }]);
    assert.equal(await requestAdapter(new FakeHid([other])), undefined);
  });

  test('sends whole reports with id 0 and takes the answer from the input report', async () => {
    const device = new FakeDevice({ input: 20, output: 33 });
    const connection = await openWebHid(device, {}, new FakeHid([device]));
    assert.ok(device.opened);
    assert.deepEqual(await connection.read(0x90, 2), Uint8Array.of(0x19, 0x80));
    assert.equal(device.sent.length, 1);
    assert.equal(device.sent[0].reportId, 0);
    assert.equal(device.sent[0].data.length, 33);
    assert.deepEqual([...device.sent[0].data.subarray(0, 2)], [0x91, 2]);
    await connection.close();
    assert.equal(device.opened, false);
  });

  test('an unplug ends the wait with ENODEV; another device’s does not', async () => {
    const [device, other] = [new FakeDevice(), new FakeDevice()];
    const hid = new FakeHid([device, other]);
    const connection = await openWebHid(device, { timeoutMs: 0 }, hid);
    device.sendReport = async () => {};
    const waiting = connection.read(0x90, 1);
    hid.unplug(other);
    assert.equal(connection.gone, false);
    hid.unplug(device);
    await assert.rejects(waiting, { code: 'ENODEV', failure: 'AdapterGone' });
  });

  test('a send refused by a closed device is an unplug, by an open one an exchange failure', async () => {
    const device = new FakeDevice();
    const hid = new FakeHid([device]);
    const connection = await openWebHid(device, {}, hid);
    device.sendReport = async () => { throw new DOMException('failed', 'NotAllowedError'); };
    await assert.rejects(connection.write(0xa0, [0]), { code: 'EIO', failure: 'ExchangeFailed' });
    device.opened = false;
    await assert.rejects(connection.write(0xa0, [0]), { code: 'ENODEV', failure: 'AdapterGone' });
  });

  test('a device that will not open, or whose reports are too long, is refused', async () => {
    const locked = new FakeDevice();
    locked.open = async () => { throw new DOMException('Failed to open the device.', 'NotAllowedError'); };
    await assert.rejects(openWebHid(locked, {}, new FakeHid([locked])), { failure: 'SystemError', message: /Failed to open/ });
    const long = new FakeDevice({ output: 201 });
    await assert.rejects(openWebHid(long, {}, new FakeHid([long])), { code: 'EMSGSIZE' });
    assert.equal(long.opened, false, 'closed again');
  });
});
