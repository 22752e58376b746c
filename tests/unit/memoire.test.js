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

// A parent and the child it forked share the parent's heap, copy on write: pages that only
// the two of them map, whatever else starts or stops on the machine meanwhile (other
// copies of a program that come and go while it reads would make any margin on the
// program's own pages uncertain).
const FOURCHE = [
  'import os, sys, time',
  "tas = b'x' * (32 << 20)",
  'fils = os.fork()',
  'if fils: print(fils, flush=True)',
  'time.sleep(600)',
].join('\n');

test('a tree of two processes: at least the kernel’s shares, at most what it has resident', { skip: !root && 'page frames need root' }, async () => {
  const parent = spawn('python3', ['-c', FOURCHE], { stdio: ['ignore', 'pipe', 'ignore'] });
  /** @type {number | undefined} */
  let fils;
  try {
    fils = Number(await new Promise((resolve) => parent.stdout.once('data', (d) => resolve(String(d).trim()))));
    const pids = [/** @type {number} */ (parent.pid), fils];
    const before = kernel(pids);
    const seul = pagesSeul(pids);
    const after = kernel(pids);
    assert.ok(seul, 'frames readable as root');
    // A MiB of slack: both processes live on while they are read.
    assert.ok(seul.pss >= Math.min(before.pss, after.pss) - 1, `PSS ${seul.pss} below the kernel's ${before.pss}`);
    assert.ok(seul.pss <= Math.max(before.rss, after.rss) + 1, `PSS ${seul.pss} above the resident ${after.rss}`);
    assert.ok(seul.uss <= seul.pss + 1e-6, `USS ${seul.uss} above PSS ${seul.pss}`);
    // The 32 MiB heap both map counts once, as private to the tree, where the kernel's
    // Private_* of each process counts it as shared.
    assert.ok(seul.uss > Math.max(before.uss, after.uss) + 30, `USS ${seul.uss} not above the kernel's ${before.uss} by the shared heap`);
  } finally {
    parent.kill();
    if (fils) {
      try {
        process.kill(fils);
      } catch { /* gone already */ }
    }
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
