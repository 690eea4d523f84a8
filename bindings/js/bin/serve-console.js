#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// Serves the console page (dist/console/, static files) on 127.0.0.1 and
// says which address to open. WebHID needs a secure context, which
// http://127.0.0.1 is. Usage: serve-console.js [--port N] [--root DIR]
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.map': 'application/json',
};

const usage = 'usage: serve-console.js [--port N] [--root DIR]';
let values;
try {
  ({ values } = parseArgs({
    options: {
      port: { type: 'string', default: '8000' },
      root: { type: 'string', default: join(dirname(fileURLToPath(import.meta.url)), '..', 'dist') },
      help: { type: 'boolean', short: 'h' },
    },
  }));
} catch (error) {
  console.error(`serve-console: ${error.message}\n${usage}`);
  process.exit(2);
}
if (values.help) {
  console.log(`${usage}\nServes the console page on 127.0.0.1 (port 8000 by default; 0 takes a free one).`);
  process.exit(0);
}
const port = Number(values.port);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`serve-console: --port ${values.port} is not a port number`);
  process.exit(2);
}
const root = normalize(values.root);
try {
  statSync(join(root, 'console', 'index.html'));
} catch {
  console.error(`serve-console: no console page in ${root}/console: build the package first (bindings/js/install.sh)`);
  process.exit(1);
}

// Only files under root, read-only; a path that does not decode is none.
function fileFor(url) {
  let path;
  try {
    path = decodeURIComponent(new URL(url, 'http://127.0.0.1').pathname);
  } catch {
    return undefined;
  }
  const file = normalize(join(root, path.endsWith('/') ? `${path}index.html` : path));
  return file.startsWith(root + sep) ? file : undefined;
}

const server = createServer((request, response) => {
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    response.writeHead(405).end();
    return;
  }
  if (request.url === '/' || request.url === '') {
    response.writeHead(302, { location: '/console/' }).end();
    return;
  }
  const file = fileFor(request.url ?? '/');
  let size;
  try {
    size = file && statSync(file).isFile() ? statSync(file).size : undefined;
  } catch {
    size = undefined;
  }
  if (size === undefined) {
    response.writeHead(404, { 'content-type': 'text/plain' }).end('not found\n');
    return;
  }
  response.writeHead(200, {
    'content-type': types[extname(file)] ?? 'application/octet-stream',
    'content-length': size,
    'cache-control': 'no-cache',
  });
  if (request.method === 'HEAD') response.end();
  else createReadStream(file).pipe(response);
});

server.on('error', (error) => {
  console.error(`serve-console: cannot serve on 127.0.0.1:${port}: ${error.message}`);
  process.exit(1);
});
server.listen(port, '127.0.0.1', () => {
  console.log(`Open http://127.0.0.1:${server.address().port}/console/ in a Chromium-based browser (Ctrl-C stops).`);
});
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => {
  server.closeAllConnections();
  server.close(() => process.exit(0));
});
