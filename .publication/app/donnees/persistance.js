// Persistence: the record in memory kept in step with its pieces in storage. A change
// is written a moment later, only the pieces whose text changed, in one transaction;
// the other pieces are checked while the page is at rest; another window's writes are
// taken in; a page going away copies what is pending into local storage. Loading is
// in chargement.js. All of it works on one state, `P`, reached from outside through
// the operations exported here.

import { todayKey, toast } from '../util.js';
import {
  DECOUPE, COLLECTIONS, A_PART, OUVERTS, KEY, KEY_ILLISIBLE, KEY_REPRISE,
  moisDe, empreinte, pareil, collDe, assembler,
} from './pieces.js';
import { P, publier, texteMois, texteActuel, itemsDe, poser, recomposer, texteAuBord, poserBord, poserMarques } from './memoire.js';
import { marquesPour, basesPour, deplacements, integree, garderHorodateur, rendreRecus, fusionnerApports } from './apports.js';
import { oublierMarques, fusionner, decouper } from './fusion.js';

export {
  brancher, publier, texteActuel, poser, recomposer, texteAuBord, poserBord, pieceStockee, piecesPresentes, contenuDe, KEY_APPAREIL, KEY_HORODATEUR,
} from './memoire.js';

/** @typedef {import('./modele.js').Db} Db */
/** @typedef {import('./pieces.js').Rangement} Rangement */
/** @typedef {import('./pieces.js').Piece} Piece */
/** @typedef {import('./pieces.js').Canal} Canal */
/** @typedef {import('./memoire.js').Marques} Marques */
/** @typedef {import('./memoire.js').PieceIntegree} PieceIntegree */
/** @typedef {import('./memoire.js').PieceStockee} PieceStockee */
/** @typedef {import('./memoire.js').Accueil} Accueil */
/** @typedef {import('./pieces.js').Bases} Bases */

/** Coalescing: a write comes this long after the last change, and never later than MAX after the first. */
const DELAI_MS = 60;
const MAX_MS = 1000;
/** Months read by a view within this time are the likely places of the next in-place edit. */
const EXPOSITION_MS = 10 * 60000;
/** The check of the other pieces starts after this much quiet, in slices of at most TRANCHE_MS. */
const REPOS_MS = 1500;
const TRANCHE_MS = 4;
export const MSG_NON_ENREGISTRE = 'Stockage plein : la dernière modification n’est pas enregistrée.';
export const MSG_REFUSE = 'Le stockage refuse d’enregistrer : la dernière modification sera réessayée au prochain changement.';
export const MSG_DEMENAGEMENT = 'Le passage des données vers le nouveau stockage a échoué : elles restent à leur ancienne place et KAVELO continue.';
export const MSG_RESTE_ILLISIBLE = 'Une partie de l’historique n’a pas pu être lue : les jours anciens manquent pour l’instant, rien n’est effacé. Recharge la page.';
export const MSG_ABIME = 'Des éléments enregistrés étaient abîmés : ils sont gardés de côté, le reste est chargé.';

/**
 * A view read a day: its month is where the next edit in place is likely, so the
 * writes of the next minutes compare it without waiting for the check at rest.
 * @param {string} day
 */
export function moisConsulte(day) {
  if (typeof day === 'string') P.exposes.set(day.slice(0, 7), Date.now());
}

/**
 * An element changed in place (a block detached from its task), or a day of a
 * collection by day (a tracker's value taken out): its piece is compared on the next
 * write, whatever else changed.
 * @param {string} coll @param {any} item an element, or a day key
 */
export function modifieEnPlace(coll, item) {
  if (DECOUPE[coll]) P.aRevoir.add(`${coll}:${moisDe(coll, item)}`);
}

/**
 * The history of the record in memory was erased: before the old months are read,
 * they must not come back into it.
 */
export function historiqueEfface() {
  if (P.partiel) P.remplaceEnPartiel = true;
}

/**
 * A whole record takes the place of the current one (import, restore): the next
 * write looks at every piece, in one transaction; months read later are not merged
 * into it.
 * @param {Db} rec already mended and migrated
 */
export function remplacer(rec) {
  P.db = rec;
  if (P.partiel) P.remplaceEnPartiel = true;
  P.toutRevoir = true;
  publier();
}
/**
 * Ranks every item again, keeping the ranks still in order and giving each run of new
 * (or moved) items ranks between its neighbours, then groups the items by month.
 * @param {string} coll @param {Set<string>} marques receives the months whose members or ranks changed
 */
function regrouper(coll, marques) {
  const ancien = /** @type {Rangement} */ (P.rangements.get(coll));
  const items = itemsDe(coll);
  /** @type {Map<any, number>} */
  const rang = new Map();
  let dernier = 0;
  for (let i = 0; i < items.length; i++) {
    const r = ancien.rang.get(items[i]);
    if (r !== undefined && r > dernier) {
      rang.set(items[i], (dernier = r));
      continue;
    }
    let j = i + 1;
    while (j < items.length && !((ancien.rang.get(items[j]) ?? -1) > dernier)) j++;
    const borne = j < items.length ? /** @type {number} */ (ancien.rang.get(items[j])) : dernier + (j - i) + 1;
    const pas = (borne - dernier) / (j - i + 1);
    if (!(pas > 1e-9)) {
      // Ranks too close to split again: number the whole collection anew.
      ancien.rang = new Map();
      regrouper(coll, marques);
      return;
    }
    for (let k = i; k < j; k++) rang.set(items[k], (dernier += pas));
    i = j - 1;
  }
  /** @type {Map<string, any[]>} */
  const mois = new Map();
  for (const it of items) {
    const m = moisDe(coll, it);
    const l = mois.get(m);
    if (l) l.push(it);
    else mois.set(m, [it]);
  }
  for (const [m, l] of mois) {
    const a = ancien.mois.get(m);
    if (!a || a.length !== l.length || l.some((it, k) => it !== a[k] || rang.get(it) !== ancien.rang.get(it))) marques.add(m);
  }
  for (const m of ancien.mois.keys()) if (!mois.has(m)) marques.add(m);
  P.rangements.set(coll, { items: items.slice(), rang, mois, ouverts: ancien.ouverts, regrouper: false });
}

/**
 * The months of one collection to look at: those whose members changed, and those a
 * change is likely in (read by a view lately, this month, months holding open items);
 * every month when `tout`.
 * @param {string} coll @param {boolean} tout @param {Set<string>} chauds
 */
export function aRegarder(coll, tout, chauds) {
  let rangement = /** @type {Rangement} */ (P.rangements.get(coll));
  const items = itemsDe(coll);
  const prev = rangement.items;
  /** @type {Set<string>} */
  const marques = new Set();
  let general = rangement.regrouper || items.length < prev.length;
  for (let i = 0; !general && i < prev.length; i++) if (items[i] !== prev[i]) general = true;

  const { champ, ouvert } = DECOUPE[coll];
  /** @type {Set<string>} */
  let regard = chauds;
  if (ouvert) {
    // Open items (tasks not done, goals not reached, decisions not reviewed) are the
    // old ones still edited: a month is looked at when one of its open items changed,
    // or closed.
    regard = new Set(chauds);
    const avant = rangement.ouverts;
    /** @type {Map<any, any[]>} */
    const ouverts = new Map();
    for (const it of items) {
      if (!it || !ouvert(it)) continue;
      const m = moisDe(coll, it);
      const e = avant.get(it);
      if (e && pareil(e, m, it)) {
        ouverts.set(it, e);
        continue;
      }
      // Stored closed, open again: it leaves its month for the open ones.
      if (!e && m === OUVERTS && rangement.rang.has(it)) general = true;
      if (e) regard.add(e[0]);
      regard.add(m);
      ouverts.set(it, empreinte(m, it));
    }
    // Closed or gone since: the months they were in are looked at.
    for (const [it, e] of avant) if (!ouverts.has(it)) regard.add(e[0]);
    rangement.ouverts = ouverts;
  }
  // An element whose date changed in place has left its month: group everything again.
  if (!general && champ) {
    for (const m of tout ? rangement.mois.keys() : regard) {
      if ((rangement.mois.get(m) || []).some((it) => moisDe(coll, it) !== m)) { general = true; break; }
    }
  }
  if (general) {
    regrouper(coll, marques);
    rangement = /** @type {Rangement} */ (P.rangements.get(coll));
  } else if (items.length > prev.length) {
    let dernier = prev.length ? /** @type {number} */ (rangement.rang.get(prev[prev.length - 1])) : 0;
    for (let i = prev.length; i < items.length; i++) {
      const it = items[i];
      const m = moisDe(coll, it);
      rangement.rang.set(it, ++dernier);
      const l = rangement.mois.get(m);
      if (l) l.push(it);
      else rangement.mois.set(m, [it]);
      rangement.items.push(it);
      marques.add(m);
    }
  }
  for (const m of tout ? rangement.mois.keys() : regard) if (rangement.mois.has(m)) marques.add(m);
  return marques;
}

/** The months an edit in place is likely in: this one, and those a view read lately. */
export function moisChauds() {
  const maintenant = Date.now();
  const chauds = new Set([todayKey().slice(0, 7)]);
  for (const [m, quand] of P.exposes) {
    if (maintenant - quand < EXPOSITION_MS) chauds.add(m);
    else P.exposes.delete(m);
  }
  return chauds;
}

/**
 * The pieces whose text differs from what is stored. Cheap unless `tout`: the months
 * nobody touched are left to the check at rest.
 * @param {boolean} tout @param {Map<string, string | null>} [retenus] receives the pieces held back (see `retenir`)
 * @returns {Map<string, string | null>}
 */
export function calculer(tout, retenus) {
  tout ||= P.toutRevoir;
  P.toutRevoir = false;
  /** @type {Map<string, string | null>} */
  const sortie = new Map();
  /** @param {string} cle @param {string | null | undefined} t */
  const voir = (cle, t) => {
    if (t === undefined) return;
    if ((P.textes.get(cle) ?? null) !== t) sortie.set(cle, t);
    // The write consumes the marks that say what moved: the end of the gesture has to
    // look at these pieces too.
    else if (!P.bord.has(cle)) return;
    P.aComparer.add(cle);
  };
  const cles = Object.keys(P.db);
  voir('racine', JSON.stringify(cles));
  for (const k of cles) if (!(k in DECOUPE)) voir(`champ:${k}`, JSON.stringify(/** @type {any} */ (P.db)[k]));
  for (const [cle, t] of P.textes) if (t !== null && cle.startsWith('champ:') && !(cle.slice(6) in P.db)) sortie.set(cle, null);
  const chauds = moisChauds();
  for (const coll of COLLECTIONS) {
    for (const m of aRegarder(coll, tout, chauds)) voir(`${coll}:${m}`, texteMois(coll, m));
  }
  for (const coll of A_PART) {
    const cle = `${coll}:${OUVERTS}`;
    if (!P.textes.has(cle) && !sortie.has(cle)) voir(cle, texteMois(coll, OUVERTS));
  }
  for (const cle of P.aRevoir) if (!sortie.has(cle)) voir(cle, texteActuel(cle));
  P.aRevoir.clear();
  // Bases or marks that changed without the text: the piece is written again as it is.
  for (const cle of P.aReecrire) if (!sortie.has(cle) && P.textes.has(cle) && !P.nonLus.has(cle)) sortie.set(cle, P.textes.get(cle) ?? null);
  for (const [k, t] of retenir(sortie)) retenus?.set(k, t);
  return sortie;
}


/**
 * Takes out of a write the pieces not read yet, and every other piece of their
 * collections: the open tasks written without the task just closed into an unread
 * month would lose it if the page then died. They wait, in memory and in the copy a
 * page going away makes, until the months are read.
 * @param {Map<string, string | null>} sortie @returns {Map<string, string | null>} what was taken out
 */
function retenir(sortie) {
  /** @type {Map<string, string | null>} */
  const retenus = new Map();
  for (const k of sortie.keys()) if (P.nonLus.has(k)) P.enAttente.add(k);
  if (!P.enAttente.size) return retenus;
  for (const [k, t] of sortie) {
    if (!retenue(k)) continue;
    sortie.delete(k);
    retenus.set(k, t);
    if (!P.nonLus.has(k)) P.aRevoir.add(k);
  }
  return retenus;
}

/** @param {string} cle whether a write leaves that piece out (see `retenir`) */
function retenue(cle) {
  if (P.nonLus.has(cle)) return true;
  if (!P.enAttente.size) return false;
  const coll = collDe(cle);
  return !!coll && [...P.enAttente].some((k) => collDe(k) === coll);
}

/**
 * The items this page put in a piece not read yet, with their ranks: what the copy of
 * a page going away holds for it, merged into the month by the next start.
 * @param {string} cle @returns {any[]} [rank, element] or, for the collections by day, [rank, day, value]
 */
function ajoutsDe(cle) {
  const coll = collDe(cle);
  const rangement = P.rangements.get(coll);
  if (!rangement) return [];
  const its = rangement.mois.get(cle.slice(coll.length + 1)) || [];
  if (DECOUPE[coll].champ) return its.map((it) => [rangement.rang.get(it), it]);
  const src = /** @type {any} */ (P.db)[coll] || {};
  return its.filter((j) => j in src).map((j) => [rangement.rang.get(j), j, src[j]]);
}

/** @param {any} e */
const quotaDepasse = (e) => e && (e.name === 'QuotaExceededError' || /quota/i.test(String(e.message || e)));

/**
 * Stores one set of pieces in one transaction. Refused pieces are looked at again on
 * the next write; pieces another instance changed meanwhile are taken from it.
 * @param {Map<string, string | null>} sortie
 */
export function committer(sortie) {
  // What memory holds of these pieces differs from what is stored: told before the
  // write lands, whether it lands or not, for what mirrors the record (the search).
  P.crochets.pieces([...sortie.keys()]);
  const attendues = new Map([...sortie.keys()].map((k) => [k, P.versions.get(k) || 0]));
  const partis = deplacements(sortie);
  const marques = new Map([...sortie].map(([k, t]) => [k, marquesPour(k, t, partis.precedent(k))]));
  partis.marquer(marques);
  /** @type {Map<string, Bases>} */
  const bases = new Map([...sortie].map(([k, t]) => [k, basesPour(k, t)]));
  const sales = new Set([...sortie.keys()].filter((k) => P.aReecrire.has(k)));
  const imposees = new Map([...sortie.keys()].map((k) => [k, P.imposees.get(k)]));
  P.attenduesEnVol = attendues;
  // What undo starts from: the text written, when nothing was done since the last
  // gesture's end (a start-up's move, a change no gesture made); else the text then.
  const auBord = P.auBord();
  const bords = new Map([...sortie].map(([k, t]) => [k, auBord ? t : texteAuBord(k)]));
  const clotures = P.clotures;
  const fait = Promise.resolve()
    .then(() => P.stockage.pieces.ecrire(sortie, attendues, marques, bases))
    .then(async (r) => {
      if (r.conflits.length) {
        for (const k of sortie.keys()) P.aRevoir.add(k);
        // Another window stored these pieces meanwhile: the next write merges its
        // version with this one's, item by item, so that neither loses an edit. Before
        // the rest of the record is read, a piece not read yet is never written.
        const pris = P.partiel ? r.conflits.filter((k) => P.versions.has(k)) : r.conflits;
        const lues = pris.length ? await P.stockage.pieces.lire(pris) : new Map();
        for (const k of pris) {
          const p = lues.get(k);
          // A store gone back behind this page (its data cleared, another start of the
          // page over the same store): what it holds is merged in and written over, or
          // this write would be refused again and again.
          if (!p) P.versions.delete(k);
          else if (p.v <= (P.versions.get(k) || 0)) P.versions.set(k, p.v - 1);
          if (p) P.autres.set(k, p);
        }
        rendreRecus();
        planifier(0);
        return;
      }
      for (const [k, t] of sortie) {
        const bord = P.clotures === clotures ? /** @type {string | null} */ (bords.get(k)) : texteAuBord(k);
        P.textes.set(k, t);
        P.versions.set(k, /** @type {number} */ (attendues.get(k)) + 1);
        poserMarques(k, /** @type {Marques} */ (marques.get(k)));
        P.bases.set(k, /** @type {Bases} */ (bases.get(k)));
        if (sales.has(k)) P.aReecrire.delete(k);
        if (P.imposees.get(k) === imposees.get(k)) P.imposees.delete(k);
        poserBord(k, bord);
      }
      garderHorodateur();
      P.dernierEchec = null;
      publier();
      oublierReprise();
      for (const [k, rc] of [...P.recusEnVol]) {
        if (!sortie.has(k)) continue;
        P.recusEnVol.delete(k);
        for (const f of rc.attente) f(integree(k, rc.illisible));
      }
      P.canal?.postMessage({ de: P.instance, pieces: [...sortie].map(([k, t]) => [k, t, P.versions.get(k), P.marques.get(k), P.bases.get(k)]) });
      if (P.demenagement) await verifierDemenagement();
    }, (e) => {
      for (const k of sortie.keys()) P.aRevoir.add(k);
      // Received pieces are received again at the next exchange: nothing is lost.
      for (const rc of P.recusEnVol.values()) for (const f of rc.attente) f(null);
      P.recusEnVol.clear();
      // Until the record has moved in, the old key keeps it whole, as it always did:
      // the next start tries the move again from there.
      if (P.demenagement || P.sansBase) {
        try {
          P.stockage.write(KEY, JSON.stringify(P.db));
          if (!P.demenagementSignale) toast(MSG_DEMENAGEMENT);
          P.demenagementSignale = true;
          P.dernierEchec = MSG_DEMENAGEMENT;
          publier();
          return;
        } catch { /* not even there: told below */ }
      }
      P.dernierEchec = quotaDepasse(e) ? MSG_NON_ENREGISTRE : MSG_REFUSE;
      publier();
      toast(P.dernierEchec);
    })
    .finally(() => {
      if (P.enVol === fait) {
        P.enVol = null;
        P.attenduesEnVol = null;
      }
      if (P.relancer) {
        P.relancer = false;
        ecrire();
      }
    });
  P.enVol = fait;
  return fait;
}

/**
 * The coalesced write, done now: the pieces likely changed, then a check of the others
 * at rest. Resolves once stored.
 */
export function ecrire() {
  clearTimeout(P.minuterie);
  P.premier = 0;
  if (P.partiel) {
    P.ecritureDifferee = true;
    return P.complet.then(() => {});
  }
  if (P.enVol) {
    P.relancer = true;
    return P.enVol;
  }
  const sortie = calculer(false);
  fusionnerApports(sortie);
  planifierRonde();
  return sortie.size ? committer(sortie) : Promise.resolve();
}

/**
 * Pieces received from the account, merged into the record by the write started here
 * (`ecrire`, where `fusionnerApports` takes them), or by the next one when a write is
 * in flight. Resolves, for each, with what is stored here afterwards (null when it
 * could not be stored). A piece may come as a few versions (the rows it travels in),
 * each knowing only some of its items: they are merged into one before the write.
 * @param {Map<string, { t: string | null, m: Marques }>} pieces
 * @param {Accueil} [accueil] how they are taken in
 * @returns {Promise<Map<string, PieceIntegree | null>>}
 */
export function integrer(pieces, accueil) {
  /** @type {Promise<[string, PieceIntegree | null]>[]} */
  const attentes = [];
  for (const [k, p] of pieces) {
    attentes.push(new Promise((ok) => {
      const deja = P.recus.get(k);
      /** @param {PieceIntegree | null} r */
      const f = (r) => ok([k, r]);
      // Two versions of one piece received before a write: both, merged (the later one
      // of a row holds what the earlier held; rows of one piece hold different items).
      const v = deja ? fusionner(k, deja, { t: p.t, m: p.m || {} }) : { t: p.t, m: p.m || {} };
      P.recus.set(k, { t: v.t, m: v.m, o: accueil || deja?.o, attente: [...(deja?.attente || []), f] });
      P.aRevoir.add(k);
    }));
  }
  if (pieces.size) ecrire();
  return Promise.all(attentes).then((l) => new Map(l));
}

/**
 * The pieces this page holds as stored, each with its version: what the account's
 * exchanges compare with what went out. A piece listed at start-up and not read yet is
 * left out: this page knows only what it put in it.
 * @returns {Map<string, number>}
 */
export function versionsStockees() {
  /** @type {Map<string, number>} */
  const out = new Map();
  for (const [k, v] of P.versions) if (!P.nonLus.has(k) && P.textes.has(k)) out.set(k, v);
  return out;
}

/** This device's name, the one its stamps carry. @returns {string} */
export const appareil = () => P.horodateur.appareil;

/** @returns {import('./horodateur.js').Tampon} a stamp every change made from now on is later than */
export const dernierTampon = () => P.horodateur.derniere();

/**
 * Deletion marks older than this go as pieces are written (null: none goes).
 * @param {import('./horodateur.js').Tampon | null} h
 */
export function poserHorizon(h) {
  P.horizon = h;
}

/** Whether this device exchanges with an account (then its journal keeps its merge bases). @param {boolean} oui */
export function suivreBases(oui) {
  P.suiviBases = oui;
  if (oui) return;
  for (const [k, b] of P.bases) if (Object.keys(b).length) P.aReecrire.add(k);
  P.bases = new Map();
}

/**
 * Days of a month of the journal whose row went out, each with the text sent: a day
 * still stored as sent is held by the account as it is here and needs no base any
 * more; one edited while the row was on its way has the text sent as its base.
 * @param {string} cle @param {Record<string, string | null>} envoyes
 */
export function basesPartagees(cle, envoyes) {
  const b = P.bases.get(cle);
  const jours = Object.keys(envoyes);
  if (!b || !jours.some((j) => j in b)) return;
  /** @type {Map<string, { v: any }> | undefined} */
  let ici;
  try { ici = decouper(cle, P.textes.get(cle) ?? null, {})?.items; } catch { ici = undefined; }
  const nouvelles = { ...b };
  for (const j of jours) {
    if (!(j in b)) continue;
    if ((ici?.get(j)?.v ?? null) === envoyes[j]) delete nouvelles[j];
    else nouvelles[j] = envoyes[j];
  }
  P.bases.set(cle, nouvelles);
  P.aReecrire.add(cle);
  planifier(DELAI_MS);
}

/**
 * Drops, from every piece, the deletion marks older than the horizon, a few pieces at
 * a time off the input path, and writes the pieces that lost some.
 * @param {import('./horodateur.js').Tampon} h
 * @returns {Promise<Map<string, string[]>>} for each piece, the items whose mark went
 */
export async function elaguerMarques(h) {
  await P.complet;
  /** @type {Map<string, string[]>} */
  const out = new Map();
  const cles = [...P.marques.keys()];
  for (let i = 0; i < cles.length; i += 200) {
    for (const k of cles.slice(i, i + 200)) {
      const m = P.imposees.get(k)?.m || P.marques.get(k);
      if (!m || P.nonLus.has(k)) continue;
      const gardees = oublierMarques(m, h);
      const parties = Object.keys(m).filter((x) => !(x in gardees));
      if (!parties.length) continue;
      out.set(k, parties);
      P.imposees.set(k, { t: P.imposees.get(k)?.t ?? P.textes.get(k) ?? null, m: gardees });
      P.aReecrire.add(k);
    }
    await new Promise((r) => setTimeout(r, 0));
  }
  if (out.size) await enregistrer();
  return out;
}

/** @returns {number} the characters of every piece as stored: about the record's size */
export function tailleEnregistree() {
  let n = 0;
  for (const t of P.textes.values()) n += t?.length || 0;
  return n;
}

/**
 * The record's pieces as stored, once the pending changes are written; null while part
 * of the record is not read yet (a restore point of it would miss months).
 * @returns {Promise<Map<string, string | null> | null>}
 */
export async function piecesActuelles() {
  await P.complet;
  await enregistrer();
  if (P.partiel || P.nonLus.size || !P.textes.size) return null;
  return new Map(P.textes);
}

/** @param {number} delai */
export function planifier(delai) {
  clearTimeout(P.minuterie);
  P.minuterie = setTimeout(ecrire, delai);
  /** @type {any} */ (P.minuterie)?.unref?.();
}

/** Every piece of the record, checked a few at a time while the page is at rest. */
function planifierRonde() {
  clearTimeout(P.minuterieRonde);
  P.minuterieRonde = setTimeout(pasDeRonde, REPOS_MS);
  /** @type {any} */ (P.minuterieRonde)?.unref?.();
}

function pasDeRonde() {
  if (P.partiel) return;
  if (!P.ronde) {
    P.ronde = [];
    for (const coll of COLLECTIONS) for (const m of /** @type {Rangement} */ (P.rangements.get(coll)).mois.keys()) P.ronde.push([coll, m]);
  }
  const fin = performance.now() + TRANCHE_MS;
  let trouve = false;
  // At least one piece per slice, so a frozen clock still moves the check on.
  do {
    const suivant = P.ronde.pop();
    if (!suivant) break;
    const [coll, m] = suivant;
    const rangement = /** @type {Rangement} */ (P.rangements.get(coll));
    const its = rangement.mois.get(m);
    const cle = `${coll}:${m}`;
    if (retenue(cle)) continue;
    if (its && DECOUPE[coll].champ && its.some((it) => moisDe(coll, it) !== m)) {
      rangement.regrouper = true;
      trouve = true;
    } else if ((P.textes.get(cle) ?? null) !== texteMois(coll, m)) {
      P.aRevoir.add(cle);
      trouve = true;
    }
  } while (P.ronde.length && performance.now() < fin);
  if (trouve) planifier(0);
  if (P.ronde.length) {
    P.minuterieRonde = setTimeout(pasDeRonde, 30);
    /** @type {any} */ (P.minuterieRonde)?.unref?.();
  } else {
    P.ronde = null;
  }
}

/**
 * Takes pieces written by another instance into `db`, where they are newer than ours.
 * @param {Map<string, Piece>} pieces
 * @returns {boolean} whether anything changed
 */
export function adopter(pieces) {
  /** @type {Set<string>} */
  const touchees = new Set();
  /** @type {import('./memoire.js').Ecarts} */
  const ecarts = new Map();
  /** @type {string[]} */
  const prises = [];
  for (const [cle, p] of pieces) {
    if (!p || p.v <= (P.versions.get(cle) || 0)) continue;
    prises.push(cle);
    P.versions.set(cle, p.v);
    P.textes.set(cle, p.t);
    poserMarques(cle, p.m || {});
    P.bases.set(cle, p.j || {});
    P.imposees.delete(cle);
    // Another window's change is no gesture of this one: undo starts from it.
    P.bord.delete(cle);
    P.nonLus.delete(cle);
    P.enAttente.delete(cle);
    poser(cle, p.t, touchees, ecarts);
  }
  recomposer(ecarts);
  if (prises.length) P.crochets.pieces(prises);
  return prises.length > 0;
}

function oublierReprise() {
  try {
    const texte = P.stockage.read(KEY_REPRISE);
    if (!texte) return;
    const parInstance = JSON.parse(texte);
    const oublies = [P.instance, ...P.reprisesLues].filter((id) => id in parInstance);
    P.reprisesLues = [];
    if (!oublies.length) return;
    for (const id of oublies) {
      // What is still held back is still only in memory and in this copy.
      const garde = id === P.instance ? Object.entries(parInstance[id]).filter(([k]) => retenue(k)) : [];
      if (garde.length) parInstance[id] = Object.fromEntries(garde);
      else delete parInstance[id];
    }
    if (Object.keys(parInstance).length) P.stockage.write(KEY_REPRISE, JSON.stringify(parInstance));
    else P.stockage.remove?.(KEY_REPRISE);
  } catch { /* kept until a later start applies or drops it */ }
}

/**
 * The page is going away: everything pending is computed now, copied synchronously
 * into local storage (an IndexedDB transaction begun now may never finish), and
 * handed to the store. The next start applies what did not land.
 */
function ecrireAvantDepart(tout = true) {
  clearTimeout(P.minuterie);
  /** @type {Map<string, string | null>} */
  const retenus = new Map();
  const sortie = calculer(tout, retenus);
  if (!sortie.size && !retenus.size) return;
  try {
    const texte = P.stockage.read(KEY_REPRISE);
    const parInstance = texte ? JSON.parse(texte) : {};
    /** @type {Record<string, [string | null, number, number] | { ajouts: any[] }>} */
    const copie = parInstance[P.instance] || {};
    // Good over the version stored now, or over the one the write in flight may leave.
    for (const [k, t] of [...sortie, ...retenus]) {
      if (P.nonLus.has(k)) continue;
      const v = P.versions.get(k) || 0;
      copie[k] = [t, v, P.attenduesEnVol?.has(k) ? /** @type {number} */ (P.attenduesEnVol.get(k)) + 1 : v];
    }
    // A month not read yet: the items themselves, merged into it by the next start.
    for (const k of P.enAttente) copie[k] = { ajouts: ajoutsDe(k) };
    parInstance[P.instance] = copie;
    P.stockage.write(KEY_REPRISE, JSON.stringify(parInstance));
  } catch { /* no room for the copy: the transaction below is the only chance */ }
  if (!sortie.size) return;
  if (P.enVol) {
    for (const k of sortie.keys()) P.aRevoir.add(k);
    P.relancer = true;
  } else {
    committer(sortie);
  }
}

/** The old whole-record key goes only once every piece reads back as written. */
async function verifierDemenagement() {
  try {
    const lu = await P.stockage.pieces.toutLire();
    for (const [k, t] of P.textes) if ((lu.get(k)?.t ?? null) !== t) throw new Error(`pièce ${k} différente`);
    const a = assembler(lu);
    if (!a || a.illisibles.length) throw new Error('relecture impossible');
    P.stockage.remove?.(KEY);
    P.demenagement = false;
  } catch {
    if (!P.demenagementSignale) toast(MSG_DEMENAGEMENT);
    P.demenagementSignale = true;
  }
}


export function ecouterDepart() {
  if (P.ecoute || typeof window === 'undefined' || typeof document === 'undefined') return;
  P.ecoute = true;
  // Capture, so it runs before other handlers; a `save()` they make afterwards is
  // written at once: the page is known to be leaving, or `save` sees it hidden.
  window.addEventListener('pagehide', () => { P.partant = true; ecrireAvantDepart(); }, true);
  // Back from the back-forward cache: an ordinary page again.
  window.addEventListener('pageshow', () => { P.partant = false; }, true);
  // Hidden is asked of the document at each save, never remembered: a window shown
  // again does not always say so, and a page that believed itself still hidden would
  // copy every change synchronously on the input path for the rest of its life.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') ecrireAvantDepart();
  }, true);
}

/** @param {Canal | null} c */
export function brancherCanal(c) {
  P.canal?.close?.();
  P.canal = c;
  if (!P.canal) return;
  P.canal.onmessage = (e) => {
    const m = e.data;
    if (!m || m.de === P.instance || !Array.isArray(m.pieces)) return;
    /** @type {Map<string, Piece>} */
    const pieces = new Map(m.pieces.map((/** @type {[string, string | null, number, Marques?, Bases?]} */ [k, t, v, mq, j]) => [k, { t, v, m: mq || {}, j: j || {} }]));
    // With changes of this page not stored yet, its version and the other's are merged
    // by its next write; else the other's is simply taken.
    if (P.premier || P.enVol || P.partiel || P.recus.size || P.autres.size) {
      for (const [k, p] of pieces) {
        if (p.v <= (P.versions.get(k) || 0) || (P.autres.get(k)?.v || 0) >= p.v) continue;
        P.autres.set(k, p);
        P.aRevoir.add(k);
      }
      if (!P.partiel) planifier(P.premier ? Math.max(0, P.premier + MAX_MS - Date.now()) : 0);
      return;
    }
    if (adopter(pieces)) P.crochets.changement();
  };
}
/** @param {string} text @returns {string | null} the key it went under */
export function mettreDeCote(text) {
  let cle = KEY_ILLISIBLE;
  for (let i = 2; P.stockage.read(cle) !== null; i++) cle = `${KEY_ILLISIBLE}.${i}`;
  try {
    P.stockage.write(cle, text);
    return cle;
  } catch {
    return null;
  }
}

/**
 * Asks for the pending changes to be written. Cheap: the write is coalesced and done
 * later, off the input path; at once when the page is going away.
 */
export function save() {
  P.demandes += 1;
  publier();
  const maintenant = Date.now();
  if (!P.premier) P.premier = maintenant;
  // A page going away, or hidden (where timers may never run again): written now,
  // the pieces likely changed only; the full check ran when the page was hidden.
  if (P.partant || (typeof document !== 'undefined' && document.visibilityState === 'hidden')) {
    ecrireAvantDepart(false);
    return;
  }
  planifier(Math.max(0, Math.min(DELAI_MS, P.premier + MAX_MS - maintenant)));
}

/**
 * Writes every pending change now, every piece checked, and resolves once stored (or
 * refused: the refusal is told, and retried on the next change).
 */
export async function enregistrer() {
  await P.complet;
  clearTimeout(P.minuterie);
  while (P.enVol) await P.enVol;
  const sortie = calculer(true);
  fusionnerApports(sortie);
  if (sortie.size) await committer(sortie);
}

/**
 * The record as stored, read back from the storage; by default once the pending
 * changes are written, as they are as it stands with `attendre` false.
 * @returns {Promise<any>}
 */
export async function lireEnregistre(attendre = true) {
  if (attendre) await enregistrer();
  const a = assembler(await P.stockage.pieces.toutLire());
  return a ? a.rec : null;
}

/**
 * The space the origin uses and may use, in bytes, for the settings dialog; null
 * where the browser does not say.
 * @returns {Promise<{ utilise: number, disponible: number } | null>}
 */
export async function espaceStockage() {
  try {
    const e = await navigator.storage.estimate();
    return { utilise: e.usage || 0, disponible: e.quota || 0 };
  } catch {
    return null;
  }
}

