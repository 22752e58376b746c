// The memory of a process tree read page by page (Linux, as root: /proc/PID/pagemap
// gives page frame numbers only to a privileged reader, /proc/kpagecount how many
// mappings each frame has on the whole machine).
//
// Why not only the kernel's PSS: it divides each shared page by the number of mappings
// it has on the whole machine. Where other copies of the same program run meanwhile
// (another suite's chromium, another build's web processes), the measured tree's share
// of its own binary shrinks as they come and go: a chromium beside twenty others shows
// less than half the PSS it shows alone. Read by frames, those other copies are set
// aside, and each side is counted as it would be on a machine running no other copy of
// it; what it shares with the rest of the system (libc, GTK…) stays divided as in PSS:
// - `pss`: Σ over the tree's frames of its mappings of the frame / the frame's mappings
//   outside the other copies;
// - `uss`: the frames that nothing but the tree and the other copies maps, once each,
//   pages shared between the tree's own processes included (a zygote's children share
//   theirs with it, which each process's Private_* counts as shared): what ending the
//   tree would give back.

import { openSync, readSync, closeSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import path from 'node:path';

const PAGE = 4096;
const PRESENT = 1n << 63n;
const PFN_MASK = (1n << 55n) - 1n;
/** Entries read from pagemap at a time. */
const CHUNK = 1 << 16;

/**
 * The mappings of a process that hold resident pages, in pages. Whatever their
 * protection: an allocator that decommits by protecting pages (PROT_NONE) may leave some
 * resident, and the kernel's PSS counts them; the large reservations that hold none (a
 * JavaScript engine's cages) are not read page by page. The vsyscall page is no frame
 * of the process's own. @param {number} pid
 */
function mappings(pid) {
  const out = [];
  /** @type {{ start: bigint, end: bigint } | null} */
  let current = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const m = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
    if (m) {
      current = line.endsWith('[vsyscall]') ? null
        : { start: BigInt(`0x${m[1]}`) / BigInt(PAGE), end: BigInt(`0x${m[2]}`) / BigInt(PAGE) };
    } else if (current && line.startsWith('Rss:')) {
      if (!/^Rss:\s+0 kB/.test(line)) out.push(current);
      current = null;
    }
  }
  return out;
}

/**
 * Counts, in `seen`, each present frame a process maps: one per mapping. Frames read as
 * zero without the privilege, and are left out. @param {number} pid @param {Map<bigint, number>} seen
 * @param {(pfn: bigint) => boolean} [wanted] only these frames
 */
function countFrames(pid, seen, wanted) {
  const buffer = Buffer.alloc(CHUNK * 8);
  let fd;
  try {
    const maps = mappings(pid);
    fd = openSync(`/proc/${pid}/pagemap`, 'r');
    for (const { start, end } of maps) {
      for (let page = start; page < end; page += BigInt(CHUNK)) {
        const count = end - page < BigInt(CHUNK) ? Number(end - page) : CHUNK;
        const got = readSync(fd, buffer, 0, count * 8, page * 8n);
        for (let i = 0; i < got / 8; i++) {
          const entry = buffer.readBigUInt64LE(i * 8);
          if (!(entry & PRESENT)) continue;
          const pfn = entry & PFN_MASK;
          if (pfn === 0n || (wanted && !wanted(pfn))) continue;
          seen.set(pfn, (seen.get(pfn) || 0) + 1);
        }
      }
    }
  } catch { /* gone meanwhile */ } finally {
    if (fd !== undefined) closeSync(fd);
  }
}

/** The program a process runs, by its file's name; '' when unknown. @param {number} pid */
function program(pid) {
  try {
    return path.basename(readlinkSync(`/proc/${pid}/exe`).replace(/ \(deleted\)$/, ''));
  } catch {
    return '';
  }
}

/**
 * PSS and USS of a process tree in MiB, as on a machine running no other copy of its
 * programs (see above), and how many other copies were set aside; null where frame
 * numbers cannot be read (not root).
 * @param {number[]} pids the tree
 * @returns {{ pss: number, uss: number, copies: number } | null}
 */
export function pagesSeul(pids) {
  /** @type {Map<bigint, number>} */
  const tree = new Map();
  for (const pid of pids) countFrames(pid, tree);
  if (tree.size === 0) return null;
  const mine = new Set(pids);
  const programs = new Set(pids.map(program).filter(Boolean));
  const copies = readdirSync('/proc').filter((e) => /^\d+$/.test(e)).map(Number)
    .filter((p) => !mine.has(p) && programs.has(program(p)));
  /** @type {Map<bigint, number>} */
  const elsewhere = new Map();
  for (const pid of copies) countFrames(pid, elsewhere, (pfn) => tree.has(pfn));
  let pss = 0;
  let uss = 0;
  const fd = openSync('/proc/kpagecount', 'r');
  const one = Buffer.alloc(8);
  try {
    for (const [pfn, n] of tree) {
      readSync(fd, one, 0, 8, Number(pfn) * 8);
      const others = Number(one.readBigUInt64LE(0)) - (elsewhere.get(pfn) || 0);
      pss += others > n ? n / others : 1;
      if (others <= n) uss++;
    }
  } finally {
    closeSync(fd);
  }
  const mib = (pages) => (pages * PAGE) / 1048576;
  return { pss: mib(pss), uss: mib(uss), copies: copies.length };
}
