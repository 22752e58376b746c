// The persistence's state: the record in memory, what is stored of each of its pieces
// (text, version, marks), and the moves between the two (a piece's text from the
// record, a piece's text put into the record). Shared by the writes (persistance.js),
// the merges (apports.js), loading and undo; nothing here reads or writes storage.

import { uid } from '../util.js';
import { defaults, migrate, isMap } from './modele.js';
import { memoryStorage, DECOUPE, OUVERTS, A_PART, collDe } from './pieces.js';
import { horodateur } from './horodateur.js';

/** @typedef {import('./modele.js').Db} Db */
/** @typedef {import('./pieces.js').Stockage} Stockage */
/** @typedef {import('./pieces.js').Rangement} Rangement */
/** @typedef {import('./pieces.js').Piece} Piece */
/** @typedef {import('./pieces.js').Canal} Canal */
/** @typedef {import('./fusion.js').Marques} Marques */
/** @typedef {import('./fusion.js').Version} Version */
/** @typedef {import('./fusion.js').Conflit} Conflit */
/** @typedef {import('./fusion.js').Options} Options */
/** @typedef {import('./pieces.js').Bases} Bases */
/**
 * A piece received from the account, waiting for the next write to merge it, how (`o`:
 * as from a device back from beyond the horizon, as a device joining, since when this
 * device's changes are its own), and who waits for the outcome.
 * @typedef {{ t: string | null, m: Marques, o?: Accueil, attente: ((r: PieceIntegree) => void)[] }} Recu
 */
/**
 * How a received piece is taken in: `perime` and `recent` as the merge takes them
 * (fusion.js); `joindre`: a device joining an account, whose journal days have no text
 * in common with the account's; `nommer` names a device in the line of a kept version.
 * @typedef {{ perime?: Options['perime'], recent?: Options['recent'], joindre?: boolean, nommer?: Options['nommer'] }} Accueil
 */
/**
 * A piece as this page last stored it (or took it from another window): its text, the
 * marks of its items, and its version, one more at each write of the piece.
 * @typedef {{ t: string | null, m: Marques, v: number }} PieceStockee
 */
/**
 * What became of a received piece: as stored here now, and `illisible` when the
 * received text could not be read (the local one stays).
 * @typedef {PieceStockee & { illisible: boolean }} PieceIntegree
 */

/**
 * Where the device's name for itself and its clock's last stamp are kept (the stamp
 * under the key it was first stored with, which devices already hold).
 */
export const KEY_APPAREIL = 'kavelo.appareil';
export const KEY_HORODATEUR = 'kavelo.horloge';

/**
 * What the persistence tells the store: the record or its public state changed
 * (`publier`), a change came from another window (`changement`), a redraw is due
 * without a change (`redessin`), the content of these pieces changed in memory, or
 * with null every piece, a record loaded anew (`pieces`), merges kept something from
 * both sides (`conflits`).
 * @typedef {{ publier(p: Public): void, changement(): void, redessin(): void, pieces(cles: string[] | null): void, conflits?(c: Conflit[]): void, nettoyer?(html: string): string }} Crochets
 */
/**
 * What the store shows of the persistence, as live bindings.
 * @typedef {{ db: Db, avisChargement: string | null, complet: Promise<boolean>, demandes: number, dernierEchec: string | null }} Public
 */

/** The live state of the persistence, in one place. */
export const P = {
  /** @type {Stockage} */
  stockage: memoryStorage(),
  /** @type {Map<string, string | null>} each piece's text as last stored */
  textes: new Map(),
  /** @type {Map<string, number>} each piece's version as last stored or seen */
  versions: new Map(),
  /** @type {Map<string, Marques>} each piece's marks as last stored (see fusion.js) */
  marques: new Map(),
  /** @type {Map<string, Bases>} each journal month's merge bases as last stored (see pieces.js) */
  bases: new Map(),
  /** @type {Set<string>} pieces whose bases or marks changed, their text not: written by the next write all the same */
  aReecrire: new Set(),
  /**
   * Whether this device exchanges with an account: only then does a local change of a
   * day's journal keep the text it had as the base of a later merge.
   */
  suiviBases: false,
  /** @type {import('./horodateur.js').Tampon | null} deletion marks older than this are dropped as pieces are written */
  horizon: null,
  /** @type {Map<string, Map<string, Set<string>>> | null} collection → item → the pieces marking it, built at the first need */
  index: null,
  /**
   * A piece's text and marks known together (a merge's outcome, a stored piece put
   * back): the next write of that piece notes its changes from there rather than from
   * its stored text.
   * @type {Map<string, Version>}
   */
  imposees: new Map(),
  /** @type {Map<string, Piece>} pieces another window stored over ours: merged by the next write */
  autres: new Map(),
  /** @type {Map<string, Recu>} pieces received from the account: merged by the next write */
  recus: new Map(),
  /** @type {Map<string, Recu & { illisible: boolean }>} received pieces merged into the write in flight */
  recusEnVol: new Map(),
  /** @type {import('./horodateur.js').Horodateur} the stamps of this device's changes */
  horodateur: horodateur('local'),
  /** @type {Map<string, Rangement>} */
  rangements: new Map(),
  /** @type {Map<string, number>} month → when a view last read a day of it */
  exposes: new Map(),
  /** @type {Set<string>} pieces to look at on the next write, whatever else changed */
  aRevoir: new Set(),
  /** @type {Canal | null} */
  canal: null,
  instance: uid(),
  /** when the first change not written yet was asked for */
  premier: 0,
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  minuterie: undefined,
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  minuterieRonde: undefined,
  /** @type {[string, string][] | null} the pieces the current check has still to look at */
  ronde: null,
  /** @type {Promise<void> | null} */
  enVol: null,
  /** @type {Map<string, number> | null} the versions the write in flight was made over */
  attenduesEnVol: null,
  relancer: false,
  /** The whole record was replaced: the next write looks at every piece. */
  toutRevoir: false,
  /** The old whole-record key still waits to be removed once the pieces are read back equal. */
  demenagement: false,
  demenagementSignale: false,
  /** The browser refused to open the store: the old key is the only place left. */
  sansBase: false,
  partant: false,
  /**
   * Only the months the first render shows are in memory yet (see `load`): nothing is
   * computed from `db` for the store until the rest is in.
   */
  partiel: false,
  /**
   * The pieces listed at start-up and not read yet. Never written: this page holds
   * only what it put in them itself, and a piece written from that would erase the
   * rest of its month.
   * @type {Set<string>}
   */
  nonLus: new Set(),
  /**
   * Pieces not read yet that this page put items in (a task closed into the month it
   * was created in, a block dated in an old month). Their items wait in memory, and
   * go into the copy made when the page goes away, until the months are read.
   * @type {Set<string>}
   */
  enAttente: new Set(),
  /** A write was asked for while partial: it runs once the record is whole. */
  ecritureDifferee: false,
  /** The whole record was replaced while partial: the rest read is not merged into it. */
  remplaceEnPartiel: false,
  /**
   * The pages whose copies this start read: forgotten, with this page's own, once its
   * first write has landed (it holds what they gave back). Left in place, they would
   * send every later start down the slow path that reads the whole record first.
   * @type {string[]}
   */
  reprisesLues: [],
  /** the page's leaving is listened to (once) */
  ecoute: false,
  /** Counts the loads, so that the rest of an earlier one is never merged into a later. */
  chargements: 0,
  /** @type {Db} */
  db: migrate(defaults()),
  /** @type {string | null} a sentence for the person about the load, shown once */
  avisChargement: null,
  /** @type {Promise<boolean>} resolves once the whole record is in memory */
  complet: Promise.resolve(true),
  /** how many writes were asked for since the page started */
  demandes: 0,
  /** @type {string | null} the message of the last refused write, until one succeeds */
  dernierEchec: null,
  /** @type {Crochets} */
  crochets: { publier() {}, changement() {}, redessin() {}, pieces() {}, conflits() {} },
  /**
   * What undo compares against: each piece's text at the last gesture's end, where it
   * differs from its stored text (`textes`); a piece absent here is as stored.
   * @type {Map<string, string | null>}
   */
  bord: new Map(),
  /** @type {Set<string>} pieces a write found changed since the last gesture's end */
  aComparer: new Set(),
  /** Whether the record in memory is as at the last gesture's end (nothing done since). */
  auBord: () => true,
  /** Counts the gestures' ends, so that a write landing after one keeps what it set. */
  clotures: 0,
};

/** @param {Crochets} c the store's side, told of what changes here */
export function brancher(c) {
  P.crochets = c;
  publier();
}

/** Hands the record and the public state to the store. */
export function publier() {
  P.crochets.publier(P);
}

/**
 * A piece's marks as stored now; the index of which pieces mark which item follows.
 * @param {string} cle @param {Marques} m
 */
export function poserMarques(cle, m) {
  const coll = collDe(cle);
  const index = P.index?.get(coll);
  if (index) {
    const avant = P.marques.get(cle) || {};
    for (const k of Object.keys(avant)) if (!(k in m)) index.get(k)?.delete(cle);
    for (const k of Object.keys(m)) {
      let l = index.get(k);
      if (!l) index.set(k, (l = new Set()));
      l.add(cle);
    }
  }
  P.marques.set(cle, m);
}

/**
 * The pieces of a collection that mark an item: built once from every piece's marks,
 * kept up to date by each write after.
 * @param {string} coll @param {string} k @returns {Set<string>}
 */
export function piecesMarquant(coll, k) {
  P.index ||= new Map();
  let index = P.index.get(coll);
  if (!index) {
    index = new Map();
    for (const [cle, m] of P.marques) {
      if (collDe(cle) !== coll) continue;
      for (const x of Object.keys(m)) {
        let l = index.get(x);
        if (!l) index.set(x, (l = new Set()));
        l.add(cle);
      }
    }
    P.index.set(coll, index);
  }
  return index.get(k) || new Set();
}

/** @param {string} cle @returns {PieceStockee} text, marks and version read together, in one turn */
export const pieceStockee = (cle) => ({ t: P.textes.get(cle) ?? null, m: P.marques.get(cle) || {}, v: P.versions.get(cle) || 0 });

/** @param {string} coll @returns {any[]} the items of a collection now */
export function itemsDe(coll) {
  const x = /** @type {any} */ (P.db)[coll];
  if (DECOUPE[coll].champ) return Array.isArray(x) ? x : [];
  return isMap(x) ? Object.keys(x) : [];
}

/** The pieces the record in memory is cut into now. @returns {string[]} */
export function piecesPresentes() {
  const out = ['racine'];
  for (const k of Object.keys(P.db)) if (!(k in DECOUPE)) out.push(`champ:${k}`);
  for (const [coll, r] of P.rangements) for (const m of r.mois.keys()) out.push(`${coll}:${m}`);
  return out;
}

/**
 * What one piece holds in memory now, without copying or writing anything: the
 * elements of a month (or of the open items), the [day, value] pairs of a month of a
 * collection by day, a field's value; null for a piece it does not know.
 * @param {string} cle @returns {any}
 */
export function contenuDe(cle) {
  if (cle.startsWith('champ:')) {
    const k = cle.slice(6);
    return k in P.db ? /** @type {any} */ (P.db)[k] : null;
  }
  const i = cle.indexOf(':');
  const coll = cle.slice(0, i);
  const its = P.rangements.get(coll)?.mois.get(cle.slice(i + 1));
  if (!its) return null;
  if (DECOUPE[coll].champ) return its;
  const src = /** @type {any} */ (P.db)[coll] || {};
  return its.filter((j) => j in src).map((j) => [j, src[j]]);
}

/** @param {string} coll @param {string} m @returns {string | null} the piece's text now, null when the month is empty */
export function texteMois(coll, m) {
  const rangement = /** @type {Rangement} */ (P.rangements.get(coll));
  const its = rangement.mois.get(m);
  // Kept even empty: its presence tells start-up that the closed items are apart.
  if (m === OUVERTS && A_PART.has(coll) && !its?.length) return '[[],[]]';
  if (!its || !its.length) return null;
  const rangs = its.map((it) => rangement.rang.get(it));
  if (DECOUPE[coll].champ) return JSON.stringify([rangs, its]);
  const src = /** @type {any} */ (P.db)[coll];
  /** @type {Record<string, any>} */
  const o = {};
  for (const k of its) o[k] = src[k];
  return JSON.stringify([rangs, o]);
}

/** @param {string} cle @returns {string | null | undefined} the text a piece has now (undefined: not a piece of this record) */
export function texteActuel(cle) {
  if (cle === 'racine') return JSON.stringify(Object.keys(P.db));
  if (cle.startsWith('champ:')) {
    const k = cle.slice(6);
    return k in P.db ? JSON.stringify(/** @type {any} */ (P.db)[k]) : null;
  }
  const i = cle.indexOf(':');
  const coll = cle.slice(0, i);
  return P.rangements.has(coll) ? texteMois(coll, cle.slice(i + 1)) : undefined;
}

/**
 * What pieces posed in one pass changed, by collection: the months posed, and the items
 * those months held before the first of them (what `recomposer` takes out).
 * @typedef {Map<string, { mois: Set<string>, retires: Set<any> }>} Ecarts
 */

/**
 * Puts one piece's text into `db`; the collections it belongs to are put back in rank
 * order afterwards (`recomposer`), once for all their pieces.
 * @param {string} cle @param {string | null} t @param {Set<string>} touchees receives the collection
 * @param {Ecarts} [ecarts] receives the month posed and what it held before this pass
 */
export function poser(cle, t, touchees, ecarts) {
  if (cle === 'racine') return;
  if (cle.startsWith('champ:')) {
    const k = cle.slice(6);
    if (t === null) delete /** @type {any} */ (P.db)[k];
    else /** @type {any} */ (P.db)[k] = JSON.parse(t);
    return;
  }
  const i = cle.indexOf(':');
  const coll = cle.slice(0, i);
  const rangement = P.rangements.get(coll);
  if (!rangement) return;
  const m = cle.slice(i + 1);
  const src = /** @type {any} */ (P.db)[coll];
  let ecart = ecarts?.get(coll);
  if (ecarts && !ecart) ecarts.set(coll, (ecart = { mois: new Set(), retires: new Set() }));
  // A month posed twice in a pass (merged, then an item moved into it): what it held
  // before the pass is what goes.
  if (ecart && !ecart.mois.has(m)) {
    ecart.mois.add(m);
    for (const it of rangement.mois.get(m) || []) ecart.retires.add(it);
  }
  if (!DECOUPE[coll].champ && isMap(src)) for (const k of rangement.mois.get(m) || []) delete src[k];
  if (t === null) {
    rangement.mois.delete(m);
  } else {
    const [rangs, vals] = JSON.parse(t);
    const its = DECOUPE[coll].champ ? vals : Object.keys(vals);
    its.forEach((/** @type {any} */ it, /** @type {number} */ k) => rangement.rang.set(it, rangs[k]));
    if (!DECOUPE[coll].champ && isMap(src)) Object.assign(src, vals);
    rangement.mois.set(m, its);
  }
  touchees.add(coll);
}

/** @param {string} cle @returns {string | null} the piece's text at the last gesture's end */
export function texteAuBord(cle) {
  return P.bord.has(cle) ? /** @type {string | null} */ (P.bord.get(cle)) : (P.textes.get(cle) ?? null);
}

/** @param {string} cle @param {string | null} t the piece's text at the last gesture's end */
export function poserBord(cle, t) {
  if ((P.textes.get(cle) ?? null) === t) P.bord.delete(cle);
  else P.bord.set(cle, t);
}

/**
 * Puts each collection that pieces were posed in (`poser` with these `ecarts`) back in
 * rank order: the items of the months posed taken out, those the months hold now put
 * in at their ranks, the rest left in place. An undo, or a month received from another
 * device, costs what it changed, not a sort of twenty years of blocks.
 * @param {Ecarts} ecarts
 */
export function recomposer(ecarts) {
  for (const [coll, e] of ecarts) {
    const rangement = P.rangements.get(coll);
    if (!rangement) continue;
    /** @type {any[]} */
    const ajoutes = [];
    for (const m of e.mois) for (const it of rangement.mois.get(m) || []) ajoutes.push(it);
    recomposerColl(coll, e.retires, ajoutes);
  }
}

/** @param {string} coll @param {Set<any>} retires @param {any[]} ajoutes */
function recomposerColl(coll, retires, ajoutes) {
  const rangement = /** @type {import('./pieces.js').Rangement} */ (P.rangements.get(coll));
  const rang = (/** @type {any} */ it) => /** @type {number} */ (rangement.rang.get(it));
  const src = /** @type {any} */ (P.db)[coll];
  if (DECOUPE[coll].champ && enPlace(rangement, src, retires, ajoutes)) return;
  const garde = rangement.items.filter((it) => !retires.has(it));
  ajoutes.sort((a, b) => rang(a) - rang(b));
  /** @type {any[]} */
  const tous = [];
  let j = 0;
  for (const it of ajoutes) {
    const k = place(garde, rang, rang(it), j);
    while (j < k) tous.push(garde[j++]);
    tous.push(it);
  }
  while (j < garde.length) tous.push(garde[j++]);
  const restent = new Set(ajoutes);
  for (const it of retires) if (!restent.has(it)) rangement.rang.delete(it);
  if (DECOUPE[coll].champ) {
    if (Array.isArray(src)) {
      src.length = 0;
      for (const it of tous) src.push(it);
    } else /** @type {any} */ (P.db)[coll] = tous.slice();
  } else {
    /** @type {Record<string, any>} */
    const o = {};
    for (const k of tous) o[k] = (src || {})[k];
    /** @type {any} */ (P.db)[coll] = o;
  }
  rangement.items = tous;
}

/**
 * @param {any[]} l in rank order @param {(it: any) => number} rang @param {number} r @param {number} [de]
 * @returns {number} the first place from `de` whose rank is not below r
 */
function place(l, rang, r, de = 0) {
  let lo = de, hi = l.length;
  while (lo < hi) {
    const mi = (lo + hi) >> 1;
    if (rang(l[mi]) < r) lo = mi + 1;
    else hi = mi;
  }
  return lo;
}

/**
 * `recomposer` for a list, without going through it: each element given back takes the
 * place of the one of the same rank, found by its rank; the others are spliced out or
 * in. False, untouched, when the list is not where its ranks say.
 * @param {import('./pieces.js').Rangement} rangement @param {any} liste @param {Set<any>} retires @param {any[]} ajoutes
 */
function enPlace(rangement, liste, retires, ajoutes) {
  const items = rangement.items;
  if (!Array.isArray(liste) || liste.length !== items.length) return false;
  const rang = (/** @type {any} */ it) => /** @type {number} */ (rangement.rang.get(it));
  /** @type {[any, number][]} */
  const anciens = [...retires].map((it) => [it, place(items, rang, rang(it))]);
  if (anciens.some(([it, k]) => items[k] !== it || liste[k] !== it)) return false;
  const nouveaux = new Map(ajoutes.map((it) => [rang(it), it]));
  // Two items of one rank (added on two devices at once): found by rank, one would hide the other.
  if (nouveaux.size !== ajoutes.length) return false;
  /** @type {number[]} */
  const sorties = [];
  for (const [it, k] of anciens) {
    const n = nouveaux.get(rang(it));
    if (n === undefined) sorties.push(k);
    else {
      items[k] = liste[k] = n;
      nouveaux.delete(rang(it));
    }
  }
  for (const k of sorties.sort((a, b) => b - a)) {
    items.splice(k, 1);
    liste.splice(k, 1);
  }
  const gardes = new Set(ajoutes);
  for (const it of retires) if (!gardes.has(it)) rangement.rang.delete(it);
  for (const it of [...nouveaux.values()].sort((a, b) => rang(a) - rang(b))) {
    const k = place(items, rang, rang(it));
    items.splice(k, 0, it);
    liste.splice(k, 0, it);
  }
  return true;
}
