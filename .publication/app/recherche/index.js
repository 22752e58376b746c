// The search index over the record, kept in memory only: MiniSearch indexes, one per
// kind and per year, filled piece by piece of the record (a month of a collection, the
// open items, a small collection whole) and brought up to date piece by piece: a
// piece read again adds what appeared in it, takes out what left it, and indexes
// again only the items whose text changed. A search looks at the newest years first
// and stops a kind once it holds more than it will ever count.

import MiniSearch from '../vendor/minisearch.js';
import { GENRES, GENRE_DE, ENTIERES, documentDe, texteIndexe, ordreDe } from './documents.js';
import { decouper, terme, lireRequete, requeteVide, motsPlies, correspond } from './texte.js';

/** @typedef {import('./documents.js').Genre} Genre */
/** @typedef {import('./documents.js').Document} Document */
/** @typedef {import('./texte.js').Requete} Requete */

/**
 * Where the index reads the record: the pieces it is cut into, and what one holds now
 * (elements; [day, value] pairs for a collection by day; a field's value).
 * @typedef {{ pieces(): Iterable<string>, contenu(cle: string): any }} Source
 */

/**
 * One indexed item: the item (read again when shown), its key in its piece, a hash of
 * its text, its place in its list, its collection, and the text it shares with others.
 * Kept small: twenty years make 200 000 of them.
 * @typedef {{ item: any, k: string, h: number, rang: number, coll: string, t: Texte }} Fiche
 */
/**
 * A text as MiniSearch indexes it, itself the identifier MiniSearch knows it by, once
 * for all the items of a kind and a year that read the same ("Déjeuner" every day of a
 * year is one text of 365 items): the part it is in, its hash, its items.
 * @typedef {{ p: Partie, h: number, fiches: Fiche[] }} Texte
 */
/**
 * The index of one kind and one year, and its texts by hash.
 * @typedef {{ ms: MiniSearch, parHash: Map<number, Texte[]> }} Partie
 */

/**
 * @typedef {object} Groupe
 * @property {Genre} genre
 * @property {string} nom
 * @property {number} total how many were found, at most `plafond` + 1
 * @property {boolean} plus more were found than `plafond`
 * @property {Fiche[]} fiches newest first, all those found
 */
/**
 * @typedef {object} Resultats
 * @property {Requete} requete
 * @property {boolean} vide nothing to look for was typed
 * @property {Groupe[]} groupes the kinds where something was found, in their order
 * @property {boolean} complet every piece of the record is indexed
 */

/** Above this many results a kind says "plus de …" rather than counting on. */
export const PLAFOND = 500;

/** Pieces read in one call of `appliquer` beyond which the rest waits for idle time. */
const LOT_DIRECT = 16;
/** Items of a piece read at most between two looks at the clock, while building. */
const PAR_TRANCHE = 200;

/**
 * An FNV-1a hash of an item's text, cut to 30 bits so that it stays a small integer:
 * an item whose text did not change keeps its entries. @param {string} s
 */
export function hacher(s) {
  let h = 0x811c9dc5;
  for (let i = 0; i < s.length; i++) {
    h ^= s.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return h & 0x3fffffff;
}

/** @param {string} cle @returns {string} the collection a piece belongs to */
export function collectionDe(cle) {
  if (cle.startsWith('champ:')) return cle.slice(6);
  const i = cle.indexOf(':');
  return i < 0 ? '' : cle.slice(0, i);
}

/** @param {string} cle whether the search reads that piece */
export const lue = (cle) => Object.hasOwn(GENRE_DE, collectionDe(cle)) && cle.startsWith('champ:') === ENTIERES.has(collectionDe(cle));

/**
 * The order pieces are first read in: the small collections and the open items, then
 * the months from the newest, so that a search begun early finds the recent first.
 * @param {string[]} cles
 */
export function ordreDeLecture(cles) {
  const poids = (/** @type {string} */ k) => (k.startsWith('champ:') ? '~2' : k.endsWith(':ouverts') ? '~1' : k.slice(k.indexOf(':') + 1));
  return cles.filter(lue).sort((a, b) => (poids(a) < poids(b) ? 1 : poids(a) > poids(b) ? -1 : 0));
}

const OPTIONS = {
  fields: ['t'],
  tokenize: decouper,
  processTerm: terme,
  searchOptions: { prefix: true, combineWith: 'AND' },
};

/**
 * The query MiniSearch runs: every word a beginning; a phrase's words whole, but the
 * last one of a phrase still being typed. Its order is checked afterwards.
 * @param {Requete} r
 */
function requeteMiniSearch(r) {
  /** @type {any[]} */
  const queries = [];
  if (r.mots.length) queries.push({ queries: r.mots, prefix: true, combineWith: 'AND' });
  for (const ph of r.phrases) {
    const entiers = ph.ouverte ? ph.mots.slice(0, -1) : ph.mots;
    if (entiers.length) queries.push({ queries: entiers, prefix: false, combineWith: 'AND' });
    if (ph.ouverte) queries.push({ queries: ph.mots.slice(-1), prefix: true, combineWith: 'AND' });
  }
  return { queries: queries.filter((q) => q.queries.some((/** @type {string} */ m) => m.length > 1)), combineWith: 'AND' };
}

/**
 * The index of a record, built when asked (`avancer`, a slice at a time) and kept up
 * to date by `appliquer` with the pieces that changed.
 * @param {Source} source
 */
export function creerIndex(source) {
  /** @type {Map<string, Partie>} kind and year → its index */
  const parts = new Map();
  /** @type {Map<Genre, string[]>} each kind's years, newest first */
  const annees = new Map();
  /** @type {Map<string, Fiche[]>} each piece's entries */
  const parPiece = new Map();
  let taille = 0;
  /** Texts added to and taken out of MiniSearch since the start: what a change cost. */
  const compteurs = { ajouts: 0, retraits: 0 };
  /** @type {Set<string>} pieces still to read, in `file` order */
  const enAttente = new Set();
  /** @type {string[]} the reading order, the next one last */
  let file = [];
  let lancee = false;

  /** @param {Genre} genre @param {string} annee @returns {Partie} */
  function partie(genre, annee) {
    const cle = `${genre}|${annee}`;
    let p = parts.get(cle);
    if (!p) {
      p = { ms: new MiniSearch(OPTIONS), parHash: new Map() };
      parts.set(cle, p);
      const l = annees.get(genre) || [];
      l.push(annee);
      l.sort((a, b) => (a < b ? 1 : a > b ? -1 : 0));
      annees.set(genre, l);
    }
    return p;
  }

  /**
   * Gives an item its text in a part: the one already indexed when another item of the
   * part reads the same, else a new one.
   * @param {Fiche} f @param {Partie} p @param {string} texte
   */
  function placer(f, p, texte) {
    const memes = p.parHash.get(f.h);
    // Same hash, same text: checked on an item of that text as it reads now.
    const t = memes?.find((x) => x.fiches.some((o) => {
      const d = documentDeFiche(o);
      return !!d && texteIndexe(d) === texte;
    }));
    if (t) {
      t.fiches.push(f);
      f.t = t;
      return;
    }
    /** @type {Texte} */
    const neuf = { p, h: f.h, fiches: [f] };
    if (memes) memes.push(neuf);
    else p.parHash.set(f.h, [neuf]);
    p.ms.add({ id: neuf, t: texte });
    compteurs.ajouts += 1;
    f.t = neuf;
  }

  /** @param {Fiche} f */
  function retirer(f) {
    const t = f.t;
    const i = t.fiches.indexOf(f);
    if (i >= 0) {
      t.fiches[i] = t.fiches[t.fiches.length - 1];
      t.fiches.pop();
    }
    if (t.fiches.length) return;
    t.p.ms.discard(t);
    const memes = /** @type {Texte[]} */ (t.p.parHash.get(t.h));
    if (memes.length > 1) memes.splice(memes.indexOf(t), 1);
    else t.p.parHash.delete(t.h);
    compteurs.retraits += 1;
  }

  /**
   * An item's entry: the one it had (`avant`) when its text and part are the same, else
   * a new one in its text; null for an item without text.
   * @param {string} coll @param {any} item @param {number} rang
   * @param {Set<string>} vues the keys already given in its piece @param {Map<string, Fiche>} [avant]
   * @returns {Fiche | null}
   */
  function entree(coll, item, rang, vues, avant) {
    const d = documentDe(coll, item, rang);
    if (!d) return null;
    const texte = texteIndexe(d);
    if (!texte.trim()) return null;
    // Two items of one piece under one identifier (a record mended from elsewhere) are two entries.
    let k = d.id;
    while (vues.has(k)) k += '\u0000';
    vues.add(k);
    const h = hacher(texte);
    const p = partie(d.genre, d.annee);
    const f = avant?.get(k);
    avant?.delete(k);
    if (f && f.h === h && f.t.p === p) {
      f.item = item;
      f.rang = rang;
      return f;
    }
    if (f) retirer(f);
    /** @type {Fiche} */
    const neuve = { item, k, h, rang, coll, t: /** @type {any} */ (null) };
    placer(neuve, p, texte);
    return neuve;
  }

  /**
   * Reads one piece again: what appeared is added, what left is taken out, what
   * changed is indexed again; the rest only learns its new place.
   * @param {string} cle
   */
  function lire(cle) {
    if (enCours?.cle === cle) enCours = null;
    const coll = collectionDe(cle);
    const contenu = source.contenu(cle);
    const items = Array.isArray(contenu) ? contenu : [];
    /** @type {Map<string, Fiche>} */
    const avant = new Map();
    for (const f of parPiece.get(cle) || []) avant.set(f.k, f);
    /** @type {Fiche[]} */
    const apres = [];
    /** @type {Set<string>} */
    const vues = new Set();
    items.forEach((item, rang) => {
      const f = entree(coll, item, rang, vues, avant);
      if (f) apres.push(f);
    });
    for (const f of avant.values()) retirer(f);
    taille += apres.length - (parPiece.get(cle)?.length || 0);
    if (apres.length) parPiece.set(cle, apres);
    else parPiece.delete(cle);
  }

  /**
   * A piece read for the first time, so many items at a time: a large one (years of
   * open tasks) never makes a slice long. Read again whole if it changes meanwhile.
   * @type {{ cle: string, coll: string, items: any[], de: number, vues: Set<string>, fiches: Fiche[] } | null}
   */
  let enCours = null;

  /** @param {string} cle */
  function commencerPiece(cle) {
    const contenu = source.contenu(cle);
    const items = Array.isArray(contenu) ? contenu : [];
    if (parPiece.has(cle) || items.length <= PAR_TRANCHE) {
      lire(cle);
      return;
    }
    enCours = { cle, coll: collectionDe(cle), items, de: 0, vues: new Set(), fiches: [] };
    parPiece.set(cle, enCours.fiches);
    poursuivrePiece();
  }

  function poursuivrePiece() {
    const e = /** @type {NonNullable<typeof enCours>} */ (enCours);
    const jusqua = Math.min(e.items.length, e.de + PAR_TRANCHE);
    for (let rang = e.de; rang < jusqua; rang++) {
      const f = entree(e.coll, e.items[rang], rang, e.vues);
      if (!f) continue;
      e.fiches.push(f);
      taille += 1;
    }
    e.de = jusqua;
    if (jusqua < e.items.length) return;
    if (!e.fiches.length) parPiece.delete(e.cle);
    enCours = null;
  }

  /** Forgets everything; the next `avancer` reads the record from the start. */
  function vider() {
    parts.clear();
    annees.clear();
    parPiece.clear();
    taille = 0;
    enAttente.clear();
    file = [];
    enCours = null;
    lancee = false;
  }

  /**
   * Reads pieces for about `budget` milliseconds (one at least); true once every piece
   * is read. The first call takes the list of pieces.
   * @param {number} [budget] @param {() => number} [horloge]
   */
  function avancer(budget = Infinity, horloge = () => performance.now()) {
    if (!lancee) {
      lancee = true;
      file = ordreDeLecture([...source.pieces()]).reverse();
      for (const k of file) enAttente.add(k);
    }
    const fin = horloge() + budget;
    do {
      if (enCours) {
        poursuivrePiece();
        continue;
      }
      const cle = file.pop();
      if (cle === undefined) break;
      if (enAttente.delete(cle)) commencerPiece(cle);
    } while ((file.length || enCours) && horloge() < fin);
    return estComplet();
  }

  const estComplet = () => lancee && !enAttente.size && !enCours;

  /**
   * These pieces changed in memory: a few are read again at once, many (a whole
   * record replaced) wait for `avancer`. Pieces not read yet are left for their turn.
   * @param {Iterable<string>} cles @returns {boolean} whether some wait for `avancer`
   */
  function appliquer(cles) {
    const l = [...cles].filter(lue);
    if (!lancee) return false;
    const neuves = l.filter((k) => !enAttente.has(k));
    if (neuves.length <= LOT_DIRECT) {
      for (const k of neuves) lire(k);
    } else {
      for (const k of neuves) {
        enAttente.add(k);
        file.push(k);
      }
    }
    return !estComplet();
  }

  /**
   * Everything found for what was typed, by kind, newest first.
   * @param {string} saisie @returns {Resultats}
   */
  function chercher(saisie) {
    const requete = lireRequete(saisie);
    /** @type {Resultats} */
    const res = { requete, vide: requeteVide(requete), groupes: [], complet: estComplet() };
    if (res.vide) return res;
    const q = requeteMiniSearch(requete);
    if (!q.queries.length) return res;
    // Only phrases of several words need the text itself: their words must follow one
    // another. One word in quotes is a word whole, or a beginning while typed: the index knows.
    const verifier = requete.phrases.some((ph) => ph.mots.length > 1);
    for (const { genre, nom } of GENRES) {
      /** @type {Fiche[]} */
      const trouves = [];
      // The years from the newest, each in order: the list comes out newest first,
      // and stops once it holds more than a kind ever counts.
      for (const annee of annees.get(genre) || []) {
        const p = /** @type {Partie} */ (parts.get(`${genre}|${annee}`));
        /** @type {[string, Fiche][]} */
        const l = [];
        for (const r of p.ms.search(/** @type {any} */ (q))) {
          const t = /** @type {Texte} */ (r.id);
          // A phrase is checked once per text, on one of its items as it reads now.
          if (verifier) {
            const d = documentDeFiche(t.fiches[0]);
            if (!d || !correspond(motsPlies(texteIndexe(d)), requete)) continue;
          }
          for (const f of t.fiches) l.push([ordreDe(f.coll, f.item, f.rang), f]);
        }
        l.sort((x, y) => (x[0] < y[0] ? 1 : x[0] > y[0] ? -1 : y[1].rang - x[1].rang));
        for (const [, f] of l) {
          trouves.push(f);
          if (trouves.length > PLAFOND) break;
        }
        if (trouves.length > PLAFOND) break;
      }
      if (trouves.length) res.groupes.push({ genre, nom, total: trouves.length, plus: trouves.length > PLAFOND, fiches: trouves });
    }
    return res;
  }

  return {
    avancer,
    appliquer,
    chercher,
    vider,
    /** Whether every piece of the record is read. */
    complet: estComplet,
    /** Whether reading has begun. */
    lancee: () => lancee,
    /** How many items are indexed. */
    taille: () => taille,
    /** How many texts MiniSearch holds: the items, less those that read alike. */
    textes: () => [...parts.values()].reduce((n, p) => n + p.ms.documentCount, 0),
    compteurs,
  };
}

/** @typedef {ReturnType<typeof creerIndex>} Index */

/**
 * The document of an entry, as its item is now.
 * @param {Fiche} f @returns {Document | null}
 */
export const documentDeFiche = (f) => documentDe(f.coll, f.item, f.rang);
