// The page-level memory reader of the benchmarks, held to the kernel's own figures for
// the same processes: what it adds (other copies set aside, pages shared inside the tree
// counted once) can only raise a share, never above what the tree has resident.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { pagesSeul } from '../../bench/memoire.js';

const run = promisify(execFile);
const root = process.getuid?.() === 0;

/** The kernel's PSS, USS and RSS of processes, in MiB. @param {number[]} pids */
function kernel(pids) {
  const sum = { pss: 0, uss: 0, rss: 0 };
  for (const pid of pids) {
    const r = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    sum.pss += Number(/^Pss:\s+(\d+)/m.exec(r)?.[1]) / 1024;
    sum.rss += Number(/^Rss:\s+(\d+)/m.exec(r)?.[1]) / 1024;
    for (const u of r.matchAll(/^Private_(?:Clean|Dirty):\s+(\d+) kB/gm)) sum.uss += Number(u[1]) / 1024;
  }
  return sum;
}

test('a tree of two processes: at least the kernel’s shares, at most what it has resident', { skip: !root && 'page frames need root' }, async () => {
  // A child that shares its program's pages with this process, as a zygote's children do.
  const child = spawn(process.execPath, ['-e', 'process.stdout.write("prêt\\n"); setInterval(() => {}, 1000)'], { stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    await new Promise((resolve) => child.stdout.once('data', resolve));
    const pids = [process.pid, /** @type {number} */ (child.pid)];
    const before = kernel(pids);
    const seul = pagesSeul(pids);
    const after = kernel(pids);
    assert.ok(seul, 'frames readable as root');
    // A MiB of slack: both processes live on while they are read.
    assert.ok(seul.pss >= Math.min(before.pss, after.pss) - 1, `PSS ${seul.pss} below the kernel's ${before.pss}`);
    assert.ok(seul.pss <= Math.max(before.rss, after.rss) + 1, `PSS ${seul.pss} above the resident ${after.rss}`);
    assert.ok(seul.uss <= seul.pss + 1e-6, `USS ${seul.uss} above PSS ${seul.pss}`);
    // The node program's pages that only these two map count once, not as shared.
    assert.ok(seul.uss > Math.min(before.uss, after.uss) + 1, `USS ${seul.uss} not above the kernel's ${before.uss}`);
  } finally {
    child.kill();
  }
});

test('without root, no figure rather than a wrong one', async () => {
  if (!root) {
    assert.equal(pagesSeul([process.pid]), null);
    return;
  }
  const module = fileURLToPath(new URL('../../bench/memoire.js', import.meta.url));
  const { stdout } = await run('runuser', ['-u', 'nobody', '--', process.execPath, '--input-type=module', '-e',
    `const { pagesSeul } = await import(${JSON.stringify(module)}); console.log(JSON.stringify(pagesSeul([process.pid])));`]);
  assert.equal(stdout.trim(), 'null');
});
