// SPDX-License-Identifier: MIT
// The console's server: it says which address to open, serves the built
// page with its types, and nothing outside its directory.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, test } from 'node:test';

const script = new URL('../bin/serve-console.js', import.meta.url).pathname;
let server;
let base;

before(async () => {
  server = spawn(process.execPath, [script, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve) => server.stdout.once('data', (data) => resolve(String(data))));
  base = /Open (http:\/\/127\.0\.0\.1:\d+)\/console\//.exec(line)?.[1];
  assert.ok(base, line);
});

after(() => server.kill());

const cases = [
  ['/console/', 200, 'text/html; charset=utf-8'],
  ['/console/console.js', 200, 'text/javascript; charset=utf-8'],
  ['/console/vendor/uPlot.esm.js', 200, 'text/javascript; charset=utf-8'],
  ['/console/console.css', 200, 'text/css; charset=utf-8'],
  ['/console/missing.js', 404],
  ['/console/../../package.json', 404],
  ['/%2e%2e/package.json', 404],
  ['/console/%2e%2e%2f%2e%2e%2fpackage.json', 404],
  // A path that does not decode, and after it the server still answers.
  ['/console/%E0%A4%A', 404],
  ['/console/', 200, 'text/html; charset=utf-8'],
];
for (const [path, status, type] of cases) {
  test(`GET ${path} gives ${status}`, async () => {
    const response = await fetch(base + path, { redirect: 'manual' });
    assert.equal(response.status, status);
    if (type) assert.equal(response.headers.get('content-type'), type);
  });
}

test('the root leads to the console, and nothing but reading is allowed', async () => {
  const root = await fetch(`${base}/`, { redirect: 'manual' });
  assert.equal(root.status, 302);
  assert.equal(root.headers.get('location'), '/console/');
  assert.equal((await fetch(`${base}/console/`, { method: 'POST' })).status, 405);
});

for (const [what, args, pattern] of [
  ['a port that is no port number', ['--port', 'eighty'], /not a port number/],
  ['an option it does not know', ['--bogus'], /usage: serve-console/],
]) {
  test(`refuses ${what}`, async () => {
    const refused = spawn(process.execPath, [script, ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
    let message = '';
    refused.stderr.on('data', (data) => (message += data));
    const code = await new Promise((resolve) => refused.once('exit', resolve));
    assert.equal(code, 2);
    assert.match(message, pattern);
  });
}
