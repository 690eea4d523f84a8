// SPDX-License-Identifier: MIT
// The console page in headless Chromium beside a simulated adapter (in the
// test VM, set up by console-guest.sh): the page served on 127.0.0.1 opens
// the adapter the policy grants, fills the detect grid, reads the sensor,
// writes and dumps the EEPROM, plots the watched sensor, and shows the
// adapter unplugged and plugged back in. A screenshot of it is checked and
// kept in out/js-console/console.png.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { accessSync, constants, mkdirSync, writeFileSync } from 'node:fs';
import { delimiter, dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { chromium } from '../../bindings/js/node_modules/playwright-core/index.mjs';
import { countColour, readPng } from './png.js';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const simulator = Number(process.env.I2C_USB_SIM_PID);
const shots = join(repo, 'out', 'js-console');
const Url = 'http://127.0.0.1:8000/console/';
// Chromium under emulation is slow: a page load alone can take 30 s.
const Slow = 120_000;

// The browser: I2C_USB_CHROMIUM, or chromium on PATH.
function chromiumPath() {
  const named = process.env.I2C_USB_CHROMIUM || 'chromium';
  if (named.includes('/')) return named;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    try {
      accessSync(join(dir, named), constants.X_OK);
      return join(dir, named);
    } catch {}
  }
  throw new Error(`no ${named} on PATH`);
}

let server;
let browser;
let page;

before(async () => {
  server = spawn(process.execPath, [join(repo, 'bindings/js/bin/serve-console.js'), '--port', '8000'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    server.stdout.once('data', (line) => (String(line).includes(Url) ? resolve() : reject(new Error(String(line)))));
    server.once('exit', (code) => reject(new Error(`the server ended with ${code}`)));
  });
  browser = await chromium.launch({
    executablePath: chromiumPath(),
    timeout: Slow,
    args: [
      '--disable-gpu',
      '--disable-dev-shm-usage',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  page = await browser.newPage({ viewport: { width: 1180, height: 900 } });
  page.setDefaultTimeout(Slow);
});

after(async () => {
  await browser?.close();
  server?.kill();
});

const text = (id) => page.locator(`#${id}`).innerText();
const until = (id, pattern) => page.waitForFunction(
  ([id, source]) => new RegExp(source).test(document.getElementById(id)?.textContent ?? ''),
  [id, pattern.source],
  { timeout: Slow },
);

test('opens the granted adapter and fills the detect grid', async () => {
  await page.goto(Url, { timeout: Slow });
  await page.waitForSelector('body[data-ready="yes"]');
  assert.match(await text('status'), /Adapter connected/);
  assert.equal(await page.locator('#grid').getAttribute('data-found'), '27 48 50');
  assert.deepEqual(await page.locator('#grid td.found').allInnerTexts(), ['27', '48', '50']);
});

test('reads the sensor', async () => {
  await page.fill('#chip', '48');
  await page.fill('#register', '00');
  await page.fill('#count', '2');
  await page.click('#get');
  await until('result', /^read 48 @00: 19 80$/);
});

test('an absent chip shows its cause', async () => {
  await page.fill('#chip', '11');
  await page.click('#get');
  await until('result', /did not acknowledge.*ENXIO/);
  assert.equal(await page.locator('#result').getAttribute('class'), 'result error');
});

test('writes the EEPROM, reads it back and dumps it', async () => {
  await page.fill('#chip', '50');
  await page.fill('#register', '10');
  await page.fill('#values', 'A5 5A C3');
  await page.click('#set');
  await until('result', /^wrote 50 @10: A5 5A C3$/);
  await page.fill('#count', '3');
  await page.click('#get');
  await until('result', /^read 50 @10: A5 5A C3$/);
  await page.click('#dump');
  await until('result', /^dumped 50/);
  assert.match(await text('dump-view'), /^10: A5 5A C3 /m);
  await page.click('#registers-read');
  await until('result', /^registers of 50 read$/);
  assert.equal(await page.locator('#registers input').count(), 16);
});

test('watches the sensor with a live plot', async () => {
  await page.click('#watch');
  await until('watch-value', /^25\.50 °C$/);
  await page.waitForFunction(() => document.querySelectorAll('#plot canvas').length > 0, null, { timeout: Slow });
  // A few points, then stop.
  await page.waitForTimeout(3000);
  await page.click('#watch');
  assert.equal(await text('watch'), 'Watch');
});

test('a screenshot shows the grid’s chips, the dump and the plot', async () => {
  mkdirSync(shots, { recursive: true });
  const file = await page.screenshot({ fullPage: true });
  writeFileSync(join(shots, 'console.png'), file);
  const image = readPng(file);
  assert.ok(image.width >= 1000 && image.height >= 600, `${image.width}×${image.height}`);
  // Three green cells of found chips in the grid, the plot's blue line.
  const grid = await page.locator('#grid').boundingBox();
  const cell = await page.locator('#grid td.found').first().boundingBox();
  const greens = countColour(image, [0x2e, 0x7d, 0x32], grid);
  assert.ok(greens > 3 * 0.5 * cell.width * cell.height, `${greens} green pixels in the grid`);
  const plot = await page.locator('#plot').boundingBox();
  assert.ok(countColour(image, [0x1f, 0x6f, 0xeb], plot, 40) > 100, 'the plotted line');
  const dump = await page.locator('#dump-view').boundingBox();
  assert.ok(dump.height > 100, 'the dump is shown');
});

test('shows the adapter unplugged and plugged back in', async () => {
  process.kill(simulator, 'SIGUSR1');
  await until('status', /^Adapter unplugged$/);
  assert.equal(await page.locator('#get').isDisabled(), true);
  process.kill(simulator, 'SIGUSR1');
  await until('status', /^Adapter plugged back in/);
  await page.waitForFunction(() => document.getElementById('grid').dataset.found === '27 48 50', null, { timeout: Slow });
  await page.fill('#chip', '48');
  await page.fill('#register', '00');
  await page.fill('#count', '2');
  await page.click('#get');
  await until('result', /^read 48 @00: 19 80$/);
});
