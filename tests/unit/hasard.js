// A seeded random source for the tests that try many cases, so that a failing case
// can be run again from its seed.

/** @param {number} seed @returns {() => number} numbers in [0, 1) */
export function hasard(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
