// The encryption of pieces off the page's thread: turning a piece into text, encrypting
// it and writing the result as base64 (and the way back) take milliseconds per large
// piece, which the page's thread spends on input and drawing instead. The keys come
// with each request (a CryptoKey crosses to a worker as it is, non-extractable).

import { chiffrerPiece, dechiffrerPiece } from './chiffre.js';

/** @typedef {import('./chiffre.js').Trousseau} Trousseau */
/**
 * @typedef {{ id: number, op: 'chiffrer', trousseau: Trousseau, cle: string, version: import('./chiffre.js').Version }
 *   | { id: number, op: 'dechiffrer', trousseau: Trousseau, cle: string, data: unknown }} Demande
 */

/** @type {any} */
const travail = self;

travail.onmessage = async (/** @type {MessageEvent<Demande>} */ e) => {
  const d = e.data;
  try {
    const r = d.op === 'chiffrer' ? await chiffrerPiece(d.trousseau, d.cle, d.version) : await dechiffrerPiece(d.trousseau, d.cle, d.data);
    travail.postMessage({ id: d.id, ok: true, r });
  } catch (err) {
    travail.postMessage({ id: d.id, ok: false, message: err instanceof Error ? err.message : String(err) });
  }
};
