// How long the account keeps the marks of what was deleted. Every deleted item leaves
// a mark, so that a device that was offline cannot bring the item back; a mark older
// than every device's last exchange has done its work, and is dropped (with a margin
// for clocks that disagree and exchanges under way). A device silent for longer than
// the marks are kept no longer holds them back; when it comes back it may hold items
// deleted meanwhile whose marks are gone, so it merges with the whole account as a
// device from beyond the horizon: what it holds alone, unchanged since it last
// exchanged, was deleted meanwhile. Pure.

import { tampon } from '../donnees/horodateur.js';

/** @typedef {import('../donnees/horodateur.js').Tampon} Tampon */

const JOUR_MS = 86_400_000;
/** A device silent longer than this no longer holds the marks back. */
export const OUBLI_MS = 60 * JOUR_MS;
/** Below the earliest last exchange, and before a device counts itself as from far. */
export const MARGE_MS = 7 * JOUR_MS;

/**
 * The stamp below which deletion marks may be dropped: a margin below the earliest last
 * exchange of the devices seen within OUBLI_MS. Null when there is none to go by.
 * @param {{ vu_le?: string }[]} appareils the account's devices as the backend lists them
 * @param {number} maintenant @returns {Tampon | null}
 */
export function horizonDes(appareils, maintenant) {
  let plusTot = Infinity;
  for (const a of appareils) {
    const t = Date.parse(String(a?.vu_le ?? ''));
    if (!Number.isFinite(t) || t < maintenant - OUBLI_MS) continue;
    if (t < plusTot) plusTot = t;
  }
  if (!Number.isFinite(plusTot)) return null;
  return tampon(Math.max(0, Math.min(plusTot, maintenant) - MARGE_MS), 0, '');
}

/**
 * Whether a device must merge with the whole account as one from beyond the horizon:
 * its last exchange (by its own clock) is older than the marks are surely kept.
 * @param {number | null} dernier when it last exchanged, null when never
 * @param {number} maintenant
 */
export function revientDeLoin(dernier, maintenant) {
  return dernier !== null && maintenant - dernier > OUBLI_MS - MARGE_MS;
}
