// SPDX-License-Identifier: MIT
// The console page: an adapter chosen or granted, the detect grid, get,
// set and dump, a register table, and a watched register with a live plot;
// unplugging and plugging back in are shown as they happen.

import type uPlotType from 'uplot';

import { I2cBus } from '../bus.js';
import { Connection } from '../connection.js';
import { I2cUsbError } from '../failure.js';
import { grantedAdapters, openWebHid, requestAdapter, watchAdapters } from '../webhid.js';

const { default: uPlot } = (await import(new URL('./vendor/uPlot.esm.js', import.meta.url).href)) as {
  default: typeof uPlotType;
};

const element = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
const input = (id: string) => element<HTMLInputElement>(id);
const hex = (value: number) => value.toString(16).toUpperCase().padStart(2, '0');

let bus: I2cBus | undefined;
let watching: ReturnType<typeof setTimeout> | undefined;

function log(text: string): void {
  const line = `${new Date().toLocaleTimeString()} ${text}\n`;
  element('log').textContent = line + element('log').textContent;
}

function showStatus(text: string, kind: '' | 'connected' | 'gone'): void {
  const status = element('status');
  status.textContent = text;
  status.className = `status ${kind}`;
  log(text);
}

function enable(on: boolean): void {
  for (const id of ['detect', 'get', 'set', 'dump', 'registers-read', 'watch']) element<HTMLButtonElement>(id).disabled = !on;
}

function parseHex(id: string, limit: number): number {
  const text = input(id).value.trim();
  const value = Number.parseInt(text, 16);
  if (!/^[0-9a-f]{1,2}$/i.test(text) || value > limit) throw new Error(`${id}: ${text} is not hex 00 to ${hex(limit)}`);
  return value;
}

function show(id: string, text: string, failed = false): void {
  const output = element(id);
  output.textContent = text;
  output.classList.toggle('error', failed);
}

// Runs a button's action; its failure shows in the result line.
async function act(resultId: string, action: (bus: I2cBus) => Promise<string | void>): Promise<void> {
  if (!bus) return;
  try {
    const text = await action(bus);
    if (text !== undefined) show(resultId, text);
  } catch (error) {
    const code = error instanceof I2cUsbError ? ` (${error.code})` : '';
    show(resultId, `${(error as Error).message}${code}`, true);
  }
}

async function connect(chosen: HIDDevice, how: string): Promise<void> {
  await bus?.close().catch(() => undefined);
  try {
    const connection: Connection = await openWebHid(chosen);
    bus = new I2cBus(connection);
    connection.onGone(() => {
      stopWatching();
      enable(false);
      buildGrid();
      delete element('grid').dataset.found;
      showStatus('Adapter unplugged', 'gone');
    });
    enable(true);
    showStatus(`${how}: ${chosen.productName || 'adapter'}`, 'connected');
    await detect();
  } catch (error) {
    showStatus(`The adapter could not be opened: ${(error as Error).message}`, 'gone');
  }
}

function buildGrid(found: Set<number> = new Set(), probed = false): void {
  const rows = ['<tr><th></th>' + Array.from({ length: 16 }, (_, i) => `<th>${i.toString(16)}</th>`).join('') + '</tr>'];
  for (let high = 0; high < 0x80; high += 0x10) {
    const cells = Array.from({ length: 16 }, (_, low) => {
      const address = high + low;
      if (address < 0x03 || address > 0x77) return '<td></td>';
      if (found.has(address)) return `<td class="found" data-address="${hex(address)}">${hex(address)}</td>`;
      return `<td class="absent">${probed ? '--' : ''}</td>`;
    });
    rows.push(`<tr><th>${hex(high)}</th>${cells.join('')}</tr>`);
  }
  element('grid').innerHTML = rows.join('');
}

async function detect(): Promise<void> {
  await act('result', async (bus) => {
    const found = await bus.scan();
    buildGrid(new Set(found), true);
    element('grid').dataset.found = found.map(hex).join(' ');
    return `found ${found.length ? found.map(hex).join(' ') : 'no chip'}`;
  });
}

function bytesOf(text: string): number[] {
  const bytes = text.trim().split(/[\s,]+/).filter(Boolean);
  if (!bytes.every((byte) => /^[0-9a-f]{1,2}$/i.test(byte))) throw new Error(`bytes: "${text}" is not hex bytes`);
  return bytes.map((byte) => Number.parseInt(byte, 16));
}

async function get(): Promise<void> {
  await act('result', async (bus) => {
    const chip = parseHex('chip', 0x7f);
    const register = parseHex('register', 0xff);
    const count = Number(input('count').value);
    const { buffer } = await bus.readI2cBlock(chip, register, count, new Uint8Array(count));
    return `read ${hex(chip)} @${hex(register)}: ${Array.from(buffer, hex).join(' ')}`;
  });
}

async function set(): Promise<void> {
  await act('result', async (bus) => {
    const chip = parseHex('chip', 0x7f);
    const register = parseHex('register', 0xff);
    const bytes = bytesOf(input('values').value);
    await bus.writeI2cBlock(chip, register, bytes.length, Uint8Array.from(bytes));
    return `wrote ${hex(chip)} @${hex(register)}: ${bytes.map(hex).join(' ')}`;
  });
}

async function dump(): Promise<void> {
  await act('result', async (bus) => {
    const chip = parseHex('chip', 0x7f);
    const { buffer } = await bus.readI2cBlock(chip, 0, 255, new Uint8Array(255));
    const rows = ['    ' + Array.from({ length: 16 }, (_, i) => ` ${i.toString(16)} `).join('')];
    for (let row = 0; row < buffer.length; row += 16) {
      rows.push(`${hex(row)}: ${Array.from(buffer.subarray(row, row + 16), hex).join(' ')}`);
    }
    element('dump-view').textContent = rows.join('\n');
    return `dumped ${hex(chip)}: registers 00 to FE`;
  });
}

async function readRegisters(): Promise<void> {
  await act('result', async (bus) => {
    const chip = parseHex('chip', 0x7f);
    const { buffer } = await bus.readI2cBlock(chip, 0, 16, new Uint8Array(16));
    const rows = [0, 8].map((first) => {
      const head = Array.from({ length: 8 }, (_, i) => `<th>${hex(first + i)}</th>`).join('');
      const cells = Array.from(buffer.subarray(first, first + 8), (value, i) =>
        `<td><input data-register="${first + i}" value="${hex(value)}"></td>`).join('');
      return `<tr>${head}</tr><tr>${cells}</tr>`;
    });
    element('registers').innerHTML = rows.join('');
    return `registers of ${hex(chip)} read`;
  });
}

async function writeRegister(cell: HTMLInputElement): Promise<void> {
  await act('result', async (bus) => {
    const chip = parseHex('chip', 0x7f);
    const register = Number(cell.dataset.register);
    const [value] = bytesOf(cell.value);
    if (value === undefined) throw new Error('no value');
    await bus.writeByte(chip, register, value);
    cell.value = hex(await bus.readByte(chip, register));
    return `wrote ${hex(chip)} @${hex(register)}: ${hex(value)}`;
  });
}

const plotData: [number[], number[]] = [[], []];
let plot: uPlotType | undefined;

function plotPoint(value: number): void {
  plotData[0].push(Date.now() / 1000);
  plotData[1].push(value);
  if (plotData[0].length > 300) plotData.forEach((series) => series.shift());
  if (!plot) {
    plot = new uPlot(
      { width: 560, height: 220, series: [{}, { label: 'value', stroke: '#1f6feb', width: 2 }], scales: { x: { time: true } } },
      plotData,
      element('plot'),
    );
  } else {
    plot.setData(plotData);
  }
}

function stopWatching(): void {
  clearTimeout(watching);
  watching = undefined;
  element('watch').textContent = 'Watch';
}

async function watchOnce(): Promise<void> {
  const temperature = input('watch-temperature').checked;
  await act('watch-value', async (bus) => {
    const chip = parseHex('watch-chip', 0x7f);
    const register = parseHex('watch-register', 0xff);
    const { buffer } = await bus.readI2cBlock(chip, register, temperature ? 2 : 1, new Uint8Array(2));
    const value = temperature ? ((buffer[0]! << 24) >> 16 | buffer[1]!) / 256 : buffer[0]!;
    plotPoint(value);
    return temperature ? `${value.toFixed(2)} °C` : hex(value);
  });
  if (watching !== undefined) watching = setTimeout(watchOnce, Math.max(20, Number(input('watch-interval').value)));
}

function toggleWatch(): void {
  if (watching !== undefined) return stopWatching();
  element('watch').textContent = 'Stop';
  watching = setTimeout(watchOnce, 0);
}

function wire(): void {
  element('choose').addEventListener('click', async () => {
    const chosen = await requestAdapter().catch(() => undefined);
    if (chosen) await connect(chosen, 'Adapter chosen');
  });
  const on = (id: string, action: () => unknown) => element(id).addEventListener('click', () => void action());
  on('detect', detect);
  on('get', get);
  on('set', set);
  on('dump', dump);
  on('registers-read', readRegisters);
  on('watch', toggleWatch);
  element('registers').addEventListener('change', (event) => void writeRegister(event.target as HTMLInputElement));
  // The unplug shows through the connection; a replug opens the adapter again.
  watchAdapters({
    connect: (plugged) => {
      if (!bus || bus.connection.gone) void connect(plugged, 'Adapter plugged back in');
    },
  });
}

async function start(): Promise<void> {
  buildGrid();
  if (!('hid' in navigator)) {
    element('unsupported').hidden = false;
    element<HTMLButtonElement>('choose').disabled = true;
    return;
  }
  wire();
  const granted = (await grantedAdapters()).at(-1);
  if (granted) await connect(granted, 'Adapter connected');
  document.body.dataset.ready = 'yes';
}

void start();
