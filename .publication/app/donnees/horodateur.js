// The clock that says which of two edits made on different machines is the later one.
// Two devices' wall clocks drift, and one of them may be set back; a hybrid logical
// clock keeps the wall time where it can and a counter where it cannot, and takes the
// later of its own time and every time it receives, so that an edit made after seeing
// another one is always stamped after it. Pure: the wall clock is given.

/**
 * A stamp: the wall time in milliseconds (13 digits), a counter (4 base-36 digits) and
 * the device, joined by ":". Fixed widths, so two stamps compare as text; the device
 * breaks ties, so two devices never make the same stamp.
 * @typedef {string} Tampon
 */

/** Below every stamp: what an item that was never stamped counts as. */
export const ORIGINE = '';

const CHIFFRES_MS = 13;
const CHIFFRES_COMPTEUR = 4;

/** @param {number} ms @param {number} c @param {string} appareil @returns {Tampon} */
export const tampon = (ms, c, appareil) => `${String(ms).padStart(CHIFFRES_MS, '0')}:${c.toString(36).padStart(CHIFFRES_COMPTEUR, '0')}:${appareil}`;

/**
 * The parts of a stamp, or null when the text is none (a stamp received from outside
 * is checked before it moves the clock).
 * @param {unknown} t @returns {{ ms: number, c: number, appareil: string } | null}
 */
export function lireTampon(t) {
  if (typeof t !== 'string') return null;
  const m = /^(\d{13}):([0-9a-z]{4}):(.+)$/.exec(t);
  if (!m) return null;
  return { ms: Number(m[1]), c: parseInt(m[2], 36), appareil: m[3] };
}

/**
 * A clock for one device.
 * @param {string} appareil the device's id, without ":" at its start
 * @param {() => number} [montre] the wall clock in milliseconds
 * @param {Tampon} [depuis] the last stamp this device made or received, kept across
 *   reloads, so a wall clock set back after a reload still stamps later
 */
export function horodateur(appareil, montre = Date.now, depuis = ORIGINE) {
  let ms = 0;
  let c = 0;
  const d = lireTampon(depuis);
  if (d) ({ ms, c } = d);
  /** @param {number} l @param {number} k */
  const avancer = (l, k) => {
    // A wall clock that moved back (or stands still) leaves the logical time where it
    // was; the counter orders what is stamped meanwhile.
    if (l > ms) { ms = l; c = k; } else c = Math.max(c, k);
  };
  return {
    appareil,
    /** @returns {Tampon} a stamp later than every one made or received so far */
    maintenant() {
      const p = montre();
      if (p > ms) { ms = p; c = 0; } else c += 1;
      return tampon(ms, c, appareil);
    },
    /**
     * Takes in a stamp seen on another device: what this one stamps next is later.
     * A stamp that cannot be read is ignored.
     * @param {unknown} distante @returns {Tampon} the clock's time after it
     */
    recevoir(distante) {
      const r = lireTampon(distante);
      if (r) avancer(r.ms, r.c);
      return tampon(ms, c, appareil);
    },
    /** @returns {Tampon} the last stamp made or received, to keep across reloads */
    derniere: () => tampon(ms, c, appareil),
  };
}

/** @typedef {ReturnType<typeof horodateur>} Horodateur */
