// SPDX-License-Identifier: MIT
// Completes dist/console/ (console.js comes from tsc): the page, its style
// and the chart library, so that the directory dist/ is the whole console,
// static files that any web server can serve.
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const target = join(root, 'dist', 'console');
mkdirSync(join(target, 'vendor'), { recursive: true });
for (const file of ['index.html', 'console.css']) copyFileSync(join(root, 'console', file), join(target, file));
for (const file of ['uPlot.esm.js', 'uPlot.min.css']) {
  copyFileSync(join(root, 'node_modules', 'uplot', 'dist', file), join(target, 'vendor', file));
}
copyFileSync(join(root, 'node_modules', 'uplot', 'LICENSE'), join(target, 'vendor', 'uPlot.LICENSE'));
