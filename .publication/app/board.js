// Picture store of the vision board. Pictures stay out of the record: the record is
// exported whole and sent whole to the backend as one snapshot, where a few photos
// would weigh more than years of entries. They live in a database of their own on this
// machine, reduced before they are stored.

export const NOM_BASE = 'kavelo-board';
export const STORE = 'images';
export const COTE_MAX = 1600;
export const POIDS_VISE = 500000;
export const QUALITES = [0.85, 0.7, 0.55];

export const PAS_UNE_IMAGE = "ce fichier n'est pas une image";
export const ILLISIBLE = 'image illisible';
export const NON_REDUITE = "l'image n'a pas pu être réduite (trop grande ou vide)";

/**
 * @typedef {object} Picture
 * @property {string} id
 * @property {Blob} blob the reduced picture, normally WebP
 * @property {number} w
 * @property {number} h
 * @property {string} addedAt ISO 8601 UTC
 */

const B36 = '0123456789abcdefghijklmnopqrstuvwxyz';

/** The time in base 36 then six random characters: ids sort by time of adding. @param {number} [now] */
export function nouvelId(now = Date.now()) {
  let s = now.toString(36);
  for (let i = 0; i < 6; i++) s += B36[Math.floor(Math.random() * 36)];
  return s;
}

/**
 * The size a picture is stored at: the longest side at most 1600, never enlarged.
 * @param {number} w @param {number} h @returns {[number, number]}
 */
export function dimensions(w, h) {
  const f = Math.min(1, COTE_MAX / Math.max(w, h));
  return [Math.round(w * f), Math.round(h * f)];
}

/**
 * Tries the quality steps in order and keeps the first result small enough, else the
 * last one produced. A step that gives nothing is passed over.
 * @param {(q: number) => Promise<Blob | null>} encoder
 * @returns {Promise<Blob | null>}
 */
export async function encoder(encoder) {
  /** @type {Blob | null} */
  let dernier = null;
  for (const q of QUALITES) {
    const b = await encoder(q);
    if (!b) continue;
    if (b.size <= POIDS_VISE) return b;
    dernier = b;
  }
  return dernier;
}

/**
 * What the browser's refusal means for the person, in French.
 * @param {unknown} e
 */
export function raison(e) {
  const nom = /** @type {any} */ (e)?.name;
  if (nom === 'QuotaExceededError') return "plus de place pour les images sur ce disque";
  if (nom === 'VersionError') return 'le tableau a été enregistré par une version plus récente de KAVELO';
  if (nom === 'SecurityError' || nom === 'InvalidStateError') return 'le navigateur refuse le stockage des images (navigation privée ou stockage désactivé)';
  const m = /** @type {any} */ (e)?.message;
  return `le stockage des images a échoué${m ? ` (${m})` : ''}`;
}

/** @param {unknown} e @returns {Error} */
const erreur = (e) => new Error(raison(e));

/** @type {Promise<IDBDatabase> | null} */
let connexion = null;

/** Opened once per page and shared; a refusal stays the answer until the page reloads. */
export function ouvrir() {
  if (connexion) return connexion;
  connexion = new Promise((resolve, reject) => {
    /** @type {IDBOpenDBRequest} */
    let req;
    try {
      req = indexedDB.open(NOM_BASE, 1);
    } catch (e) {
      reject(erreur(e));
      return;
    }
    req.onupgradeneeded = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains(STORE)) {
        db.createObjectStore(STORE, { keyPath: 'id' }).createIndex('addedAt', 'addedAt', { unique: false });
      }
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(erreur(req.error));
    req.onblocked = () => reject(new Error('le tableau est bloqué par une autre fenêtre de KAVELO ; ferme-la puis recharge'));
  });
  return connexion;
}

/**
 * @template T
 * @param {IDBTransactionMode} modeTx @param {(s: IDBObjectStore) => IDBRequest<T>} faire
 * @returns {Promise<T>}
 */
async function requete(modeTx, faire) {
  const db = await ouvrir();
  return new Promise((resolve, reject) => {
    /** @type {IDBRequest<T>} */
    let req;
    let tx;
    try {
      tx = db.transaction(STORE, modeTx);
      req = faire(tx.objectStore(STORE));
    } catch (e) {
      reject(erreur(e));
      return;
    }
    // The write is only durable once the transaction completes, not when the request succeeds.
    tx.oncomplete = () => resolve(req.result);
    tx.onabort = () => reject(erreur(tx.error || req.error));
    tx.onerror = () => reject(erreur(tx.error || req.error));
  });
}

/** @param {File} file @returns {Promise<HTMLImageElement>} */
async function decoder(file) {
  const url = URL.createObjectURL(file);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    return img;
  } catch {
    throw new Error(ILLISIBLE);
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** @param {File} file @returns {Promise<{ blob: Blob, w: number, h: number }>} */
async function reduire(file) {
  const img = await decoder(file);
  if (!img.naturalWidth || !img.naturalHeight) throw new Error(NON_REDUITE);
  const [w, h] = dimensions(img.naturalWidth, img.naturalHeight);
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  const g = c.getContext('2d');
  if (!g) throw new Error(NON_REDUITE);
  g.drawImage(img, 0, 0, w, h);
  const blob = await encoder((q) => new Promise((r) => c.toBlob(r, 'image/webp', q)));
  if (!blob) throw new Error(NON_REDUITE);
  return { blob, w, h };
}

/** @param {File} file @returns {Promise<string>} the new picture's id */
export async function ajouterImage(file) {
  if (!String(file?.type || '').startsWith('image/')) throw new Error(PAS_UNE_IMAGE);
  // The database is asked first: when it is refused, no picture is decoded for nothing.
  await ouvrir();
  const { blob, w, h } = await reduire(file);
  /** @type {Picture} */
  const rec = { id: nouvelId(), blob, w, h, addedAt: new Date().toISOString() };
  await requete('readwrite', (s) => s.add(rec));
  return rec.id;
}

/** @returns {Promise<Picture[]>} newest first */
export async function listerImages() {
  const tout = await requete('readonly', (s) => /** @type {IDBRequest<Picture[]>} */ (s.index('addedAt').getAll()));
  return tout.reverse();
}

/** @returns {Promise<string[]>} the pictures' ids, newest first, without reading the pictures */
export async function listerIds() {
  const ids = await requete('readonly', (s) => /** @type {IDBRequest<IDBValidKey[]>} */ (s.index('addedAt').getAllKeys()));
  return ids.map(String).reverse();
}

/**
 * The pictures of these ids, in one transaction; one removed meanwhile is left out.
 * @param {string[]} ids @returns {Promise<Picture[]>}
 */
export async function lireImages(ids) {
  if (!ids.length) return [];
  const db = await ouvrir();
  return new Promise((resolve, reject) => {
    /** @type {IDBRequest<Picture | undefined>[]} */
    let reqs;
    let tx;
    try {
      tx = db.transaction(STORE, 'readonly');
      const s = tx.objectStore(STORE);
      reqs = ids.map((id) => s.get(id));
    } catch (e) {
      reject(erreur(e));
      return;
    }
    tx.oncomplete = () => resolve(/** @type {Picture[]} */ (reqs.map((r) => r.result).filter(Boolean)));
    tx.onabort = () => reject(erreur(tx.error));
    tx.onerror = () => reject(erreur(tx.error));
  });
}

/**
 * Puts pictures back as they were (an import): same ids, same files, same dates; a
 * picture already here under the same id is the same picture. One transaction.
 * @param {Picture[]} images
 */
export async function remettreImages(images) {
  if (!images.length) return;
  const db = await ouvrir();
  await new Promise((resolve, reject) => {
    let tx;
    try {
      tx = db.transaction(STORE, 'readwrite');
      const s = tx.objectStore(STORE);
      for (const im of images) s.put(im);
    } catch (e) {
      reject(erreur(e));
      return;
    }
    tx.oncomplete = () => resolve(undefined);
    tx.onabort = () => reject(erreur(tx.error));
    tx.onerror = () => reject(erreur(tx.error));
  });
}

/** @param {string} id */
export async function supprimerImage(id) {
  await requete('readwrite', (s) => s.delete(id));
}

/** @returns {Promise<number>} bytes */
export async function tailleTotale() {
  const tout = await requete('readonly', (s) => /** @type {IDBRequest<Picture[]>} */ (s.getAll()));
  return tout.reduce((n, p) => n + (p.blob?.size || 0), 0);
}
