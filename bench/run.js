// `make bench`: runs every bench/*.bench.js in turn against one development server
// and one headless chromium. Each file exports a default async function given
// { browser, server } and prints its own figures with lib.js's `print`.

import { readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { startServer, launch } from './lib.js';

const dir = path.dirname(fileURLToPath(import.meta.url));
const only = process.argv.slice(2);
const files = readdirSync(dir).filter((f) => f.endsWith('.bench.js') && (!only.length || only.some((o) => f.includes(o)))).sort();

const server = await startServer();
const browser = await launch(['--js-flags=--expose-gc']);
try {
  for (const f of files) {
    console.log(`\n## ${f.replace('.bench.js', '')}`);
    const { default: bench } = await import(path.join(dir, f));
    await bench({ browser, server });
  }
} finally {
  await browser.close();
  await server.stop();
}
