// Loading: the record read from its pieces, mended and migrated, in two steps where
// the storage allows (the months on screen and the open items before the first
// render, the rest right after, merged by `complet`), with what a page that went away
// left behind put back in. Works on the persistence's state.

import { uid, toast } from '../util.js';
import { defaults, migrate, reparer, isMap } from './modele.js';
import {
  pageStorage, DECOUPE, COLLECTIONS, KEY, KEY_REPRISE, rangementVide, moisDe, collDe, assembler, interclasser, premieresCles, moisVisibles,
} from './pieces.js';
import { P } from './memoire.js';
import {
  publier, planifier, ecouterDepart, brancherCanal, mettreDeCote, MSG_ABIME, MSG_RESTE_ILLISIBLE, KEY_APPAREIL, KEY_HORODATEUR,
} from './persistance.js';
import { horodateur } from './horodateur.js';

/** @typedef {import('./pieces.js').Stockage} Stockage */
/** @typedef {import('./pieces.js').Rangement} Rangement */
/** @typedef {import('./pieces.js').Piece} Piece */
/** @typedef {import('./pieces.js').Anticipee} Anticipee */

/** @param {string} cle @returns {string | null} */
function lire(cle) {
  try { return P.stockage.read(cle); } catch { return null; }
}

/**
 * This device's name for itself in the stamps of its changes: drawn once, shared by
 * its windows.
 */
function idAppareil() {
  const deja = lire(KEY_APPAREIL);
  if (deja && /^[0-9a-z]{1,40}$/.test(deja)) return deja;
  const id = uid().toLowerCase().replace(/[^0-9a-z]/g, '').slice(0, 16) || 'appareil';
  try { P.stockage.write(KEY_APPAREIL, id); } catch { /* a device id for this page only */ }
  return id;
}

/**
 * Pieces the page copied aside when it went away, and that never reached the store;
 * and the items it had put in months it never read, to merge into them.
 * @param {Map<string, Piece>} pieces
 * @returns {{ reprises: string[], ajouts: [string, any[]][] }}
 */
function appliquerReprise(pieces) {
  P.reprisesLues = [];
  /** @type {string[]} */
  const reprises = [];
  /** @type {[string, any[]][]} */
  const ajouts = [];
  const texte = P.stockage.read(KEY_REPRISE);
  if (!texte) return { reprises, ajouts };
  try {
    const parInstance = JSON.parse(texte);
    P.reprisesLues = Object.keys(parInstance);
    for (const copie of Object.values(parInstance)) {
      for (const [cle, e] of Object.entries(/** @type {Record<string, any>} */ (copie))) {
        if (!Array.isArray(e)) {
          if (Array.isArray(e?.ajouts)) ajouts.push([cle, e.ajouts]);
          continue;
        }
        const [t, v, apres = v] = /** @type {[string | null, number, number?]} */ (e);
        // Only where nothing newer landed since: the version is still the one it was
        // written over (or the one this page's own last write left).
        const stockee = pieces.get(cle)?.v || 0;
        if (stockee !== v && stockee !== apres) continue;
        // Its changes are noted from the stored piece and its marks.
        const avant = pieces.get(cle);
        P.imposees.set(cle, { t: avant?.t ?? null, m: avant?.m || {} });
        pieces.set(cle, { t, v: stockee });
        reprises.push(cle);
      }
    }
  } catch { /* an unreadable journal has nothing to give back */ }
  return { reprises, ajouts };
}

/**
 * Puts into the record read whole the items a page had put in months it never read:
 * an element replaces the one of the same identifier wherever it was (an open task now
 * closed), or goes in at its rank; a day's values go over the stored day's. The
 * months they touch are written again on the first save.
 * @param {Record<string, any>} rec @param {[string, any[]][]} ajouts
 */
function fusionnerAjouts(rec, ajouts) {
  for (const [cle, liste] of ajouts) {
    const coll = collDe(cle);
    const rangement = P.rangements.get(coll);
    if (!rangement || !DECOUPE[coll]) continue;
    if (DECOUPE[coll].champ) {
      if (!Array.isArray(rec[coll])) rec[coll] = [];
      const l = rec[coll];
      for (const [r, el] of liste) {
        if (!isMap(el) || typeof r !== 'number') continue;
        const i = l.findIndex((x) => isMap(x) && x.id === el.id);
        if (i >= 0) {
          rangement.rang.set(el, /** @type {number} */ (rangement.rang.get(l[i])));
          l[i] = el;
        } else {
          const j = l.findIndex((x) => /** @type {number} */ (rangement.rang.get(x)) > r);
          rangement.rang.set(el, r);
          l.splice(j < 0 ? l.length : j, 0, el);
        }
      }
      rangement.regrouper = true;
    } else {
      const src = isMap(rec[coll]) ? rec[coll] : {};
      for (const [r, jour, v] of liste) {
        if (typeof jour !== 'string' || typeof r !== 'number') continue;
        if (!(jour in src)) rangement.rang.set(jour, r);
        src[jour] = isMap(src[jour]) && isMap(v) ? { ...src[jour], ...v } : v;
        P.aRevoir.add(`${coll}:${moisDe(coll, jour)}`);
      }
      const jours = Object.keys(src).sort((a, b) => /** @type {number} */ (rangement.rang.get(a)) - /** @type {number} */ (rangement.rang.get(b)));
      rec[coll] = Object.fromEntries(jours.map((j) => [j, src[j]]));
      rangement.regrouper = true;
    }
  }
}
/**
 * Reads the record, mends and migrates it, and arranges for it to be written back.
 * The page awaits it before its first render; with a storage that answers at once
 * (the memory one), `db` is loaded when it returns.
 * @param {Stockage} [storage]
 * @returns {Promise<void>}
 */
export function load(storage = pageStorage()) {
  clearTimeout(P.minuterie);
  clearTimeout(P.minuterieRonde);
  // Forgotten, not only cleared: an identifier kept from before would clear whatever
  // timer later receives the same number.
  P.minuterie = undefined;
  P.minuterieRonde = undefined;
  P.stockage = storage;
  P.textes = new Map();
  P.bord = new Map();
  P.aComparer = new Set();
  P.versions = new Map();
  P.marques = new Map();
  P.imposees = new Map();
  P.autres = new Map();
  P.recus = new Map();
  P.recusEnVol = new Map();
  P.horodateur = horodateur(idAppareil(), Date.now, lire(KEY_HORODATEUR) || undefined);
  P.rangements = new Map(COLLECTIONS.map((c) => [c, rangementVide()]));
  P.exposes = new Map();
  P.aRevoir = new Set();
  P.ronde = null;
  P.enVol = null;
  P.attenduesEnVol = null;
  P.relancer = false;
  P.toutRevoir = false;
  P.demenagement = false;
  P.demenagementSignale = false;
  P.dernierEchec = null;
  P.instance = uid();
  P.avisChargement = null;
  P.partiel = false;
  P.nonLus = new Set();
  P.enAttente = new Set();
  P.ecritureDifferee = false;
  P.remplaceEnPartiel = false;
  P.complet = Promise.resolve(true);
  publier();
  const gen = ++P.chargements;
  const anticipee = storage.pieces.anticipee?.() || null;
  // A copy left by a page that went away may touch any month: then everything at once.
  if (storage.pieces.cles && !storage.read(KEY_REPRISE)) return chargerEnDeuxTemps(storage, gen, anticipee);
  return toutCharger(storage);
}

/** @param {Stockage} storage */
function toutCharger(storage) {
  let lu;
  try {
    lu = storage.pieces.toutLire();
  } catch (e) {
    lu = Promise.reject(e);
  }
  if (lu instanceof Promise) return lu.then((p) => demarrerAvec(p), () => demarrerAvec(null));
  demarrerAvec(lu);
  return Promise.resolve();
}

/**
 * Years of days make reading every piece the longest part of start-up. The small
 * pieces and the months on screen are read first and the page renders; the rest is
 * read right after and merged in (`complet`). Until then nothing is written from the
 * partial `db` but a page going away, which writes only the pieces it holds.
 * @param {Stockage} storage @param {number} gen
 * @param {Promise<Anticipee> | null} anticipee the first read, begun as the page opened
 */
async function chargerEnDeuxTemps(storage, gen, anticipee) {
  /** @type {string[]} */
  let reste;
  /** @type {Map<string, Piece>} */
  let premiers;
  try {
    const a = anticipee && (await anticipee.catch(() => null));
    const cles = a ? a.cles : await /** @type {() => Promise<string[]>} */ (storage.pieces.cles)();
    if (!cles.includes('racine')) return toutCharger(storage);
    const tot = a ? a.premieres : premieresCles(cles, moisVisibles());
    const lus = new Set(tot);
    reste = cles.filter((k) => !lus.has(k));
    premiers = a?.pieces || (await storage.pieces.lire(tot));
  } catch {
    return toutCharger(storage);
  }
  if (gen !== P.chargements) return;
  if (reste.length) {
    P.partiel = true;
    P.nonLus = new Set(reste);
    P.complet = lireReste(storage, reste, gen);
    publier();
  }
  demarrerAvec(premiers);
}

/** @param {Stockage} storage @param {string[]} reste @param {number} gen @returns {Promise<boolean>} */
async function lireReste(storage, reste, gen) {
  // Begun once the first render is done: the browser serves local and session storage
  // on the same line as IndexedDB, and the render's first synchronous read of either
  // would wait behind years of pieces.
  await new Promise((ok) => ensuite(() => ok(undefined)));
  /** @type {Map<string, Piece> | null} */
  let lu = null;
  for (let essai = 0; essai < 3 && !lu; essai++) {
    try {
      lu = await storage.pieces.lire(reste);
    } catch { lu = null; }
  }
  if (gen !== P.chargements) return false;
  P.partiel = false;
  if (!lu) {
    // What is in memory is still written piece by piece, which never touches the
    // months not read; the backup and the export refuse a record known to be partial.
    toast(MSG_RESTE_ILLISIBLE);
    if (P.ecritureDifferee) planifier(0);
    return false;
  }
  completer(lu);
  globalThis.performance?.mark?.('kavelo:complet');
  return true;
}

/**
 * Runs `f` in a task of its own, after the current one (the first render). Not a timer:
 * a clock held still, as tests hold it, would hold it too.
 * @param {() => void} f
 */
function ensuite(f) {
  if (typeof MessageChannel === 'undefined') return void setTimeout(f, 0);
  const c = new MessageChannel();
  c.port1.onmessage = () => {
    c.port1.close();
    f();
  };
  c.port2.postMessage(null);
}

/**
 * Merges the months read after the first render into `db`, around what the person
 * changed meanwhile, and into the state of what is stored.
 * @param {Map<string, Piece>} lu
 */
function completer(lu) {
  // A piece another instance sent meanwhile is already in memory, and newer.
  for (const k of [...lu.keys()]) if (P.versions.has(k)) lu.delete(k);
  for (const [k, p] of lu) {
    P.textes.set(k, p.t);
    P.versions.set(k, p.v);
    if (p.m) P.marques.set(k, p.m);
  }
  lu.set('racine', { t: P.textes.get('racine') ?? '[]', v: 0 });
  const a = assembler(lu);
  if (a) {
    let abime = false;
    for (const k of a.illisibles) {
      mettreDeCote(/** @type {string} */ (lu.get(k)?.t));
      abime = true;
    }
    const ecartes = P.remplaceEnPartiel ? {} : reparer(a.rec);
    if (Object.keys(ecartes).length && mettreDeCote(JSON.stringify(ecartes)) !== undefined) abime = true;
    if (abime) toast(MSG_ABIME);
    for (const coll of COLLECTIONS) {
      const re = /** @type {Rangement} */ (a.rangements.get(coll));
      if (!re.items.length) continue;
      const pe = /** @type {Rangement} */ (P.rangements.get(coll));
      // A record replaced meanwhile keeps its own content: the months read now are
      // only known as stored, so that its write removes what it no longer has.
      if (!P.remplaceEnPartiel) fusionnerDansDb(coll, pe, re, a.rec[coll]);
      const rang = new Map(pe.rang);
      for (const [k, r] of re.rang) rang.set(k, r);
      // A month read now holds what is stored; if the page already put items in it
      // meanwhile (new, moved, closed), the next write groups everything again and
      // writes the month whole.
      const mois = new Map(pe.mois);
      let regrouper = pe.regrouper || re.regrouper;
      for (const [m, l] of re.mois) {
        if (mois.has(m)) regrouper = true;
        mois.set(m, l);
      }
      P.rangements.set(coll, { items: interclasser(pe.items, pe.rang, re.items, re.rang), rang, mois, ouverts: new Map([...pe.ouverts, ...re.ouverts]), regrouper });
    }
  }
  P.remplaceEnPartiel = false;
  P.ecritureDifferee = false;
  P.nonLus.clear();
  P.enAttente.clear();
  planifier(0);
  P.crochets.redessin();
}

/** @param {string} coll @param {Rangement} pe @param {Rangement} re @param {any} lus the collection as read, mended */
function fusionnerDansDb(coll, pe, re, lus) {
  const src = /** @type {any} */ (P.db)[coll];
  if (DECOUPE[coll].champ) {
    const tous = interclasser(Array.isArray(src) ? src : [], pe.rang, lus, re.rang);
    if (Array.isArray(src)) {
      src.length = 0;
      for (const x of tous) src.push(x);
    } else /** @type {any} */ (P.db)[coll] = tous;
    return;
  }
  const mem = isMap(src) ? src : {};
  /** @type {Record<string, any>} */
  const o = {};
  for (const k of interclasser(Object.keys(mem), pe.rang, Object.keys(lus), re.rang)) {
    if (!(k in mem)) o[k] = lus[k];
    // A day of a month not read yet, changed meanwhile: what was typed wins, what it
    // did not touch stays.
    else if (k in lus && isMap(lus[k]) && isMap(mem[k])) o[k] = { ...lus[k], ...mem[k] };
    else o[k] = mem[k];
  }
  /** @type {any} */ (P.db)[coll] = o;
}

/** @param {Map<string, Piece> | null} pieces null when the store could not be opened */
function demarrerAvec(pieces) {
  /** @type {string[]} */
  const avis = [];
  const refusee = !pieces;
  P.sansBase = refusee;
  pieces ||= new Map();
  for (const [k, p] of pieces) {
    P.textes.set(k, p.t);
    P.versions.set(k, p.v);
    if (p.m) P.marques.set(k, p.m);
  }
  const { reprises, ajouts } = appliquerReprise(pieces);
  const a = assembler(pieces);
  /** @type {any} */
  let raw = null;
  if (a) {
    for (const k of a.illisibles) {
      mettreDeCote(/** @type {string} */ (pieces.get(k)?.t));
      avis.push(MSG_ABIME);
    }
    P.rangements = a.rangements;
    raw = a.rec;
    fusionnerAjouts(raw, ajouts);
    // What the journal gave back is written on the first save.
    for (const k of reprises) {
      P.textes.set(k, null);
      P.aRevoir.add(k);
    }
    if (!Array.isArray(raw.blocks)) raw.blocks = [];
  } else {
    const text = P.stockage.read(KEY);
    if (text !== null && text !== undefined) {
      try {
        const parsed = JSON.parse(text);
        if (isMap(parsed) && Array.isArray(parsed.blocks)) raw = parsed;
      } catch { raw = null; }
      if (raw) {
        P.demenagement = true;
      } else if (text !== '') {
        // Stored text we cannot use is never destroyed: it goes aside under a key of its own.
        if (mettreDeCote(text)) {
          avis.push('Les données enregistrées n’ont pas pu être lues : elles sont gardées de côté, KAVELO repart de zéro.');
          P.demenagement = true;
        } else {
          avis.push('Les données enregistrées n’ont pas pu être lues ; KAVELO repart de zéro sans les effacer.');
        }
      }
    }
  }
  if (raw) {
    const ecartes = reparer(raw);
    if (Object.keys(ecartes).length && mettreDeCote(JSON.stringify(ecartes)) !== undefined) avis.push(MSG_ABIME);
    try {
      raw = migrate(raw);
    } catch {
      if (!a) {
        mettreDeCote(/** @type {string} */ (P.stockage.read(KEY)));
        avis.push('Les données enregistrées n’ont pas pu être lues : elles sont gardées de côté, KAVELO repart de zéro.');
      }
      raw = null;
    }
  }
  // The fresh record goes through the migration too: it sets the one-time flags, so a
  // range the person changes on the first day is not reset by the next start.
  P.db = raw || migrate(defaults());
  if (refusee) avis.push('Le stockage du navigateur est refusé : KAVELO garde les données à leur ancienne place, tant qu’elle suffit.');
  P.avisChargement = [...new Set(avis)].join(' ') || null;
  publier();
  brancherCanal(P.stockage.canal ? P.stockage.canal() : null);
  ecouterDepart();
  try {
    /** @type {any} */ (globalThis.navigator)?.storage?.persist?.().catch(() => {});
  } catch { /* the browser keeps its own counsel */ }
  // Written back right after the first render: the migrated shape is stored from the
  // start, and start-up never waits for (nor depends on) that write.
  planifier(0);
}

