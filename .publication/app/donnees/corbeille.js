// The trash: every object deleted from the record, with the date and what its deletion
// detached, kept 30 days in the history database (historique.js), never in the record.
// Putting one back re-attaches what still waits for it: a block moved to another
// category goes back only if nobody moved it since.

import { coffre } from './historique.js';

/** @typedef {import('./modele.js').Db} Db */

/**
 * @typedef {'bloc' | 'serie' | 'tache' | 'objectif' | 'decision' | 'entree' | 'suivi' | 'routine' | 'categorie' | 'projet' | 'lien'} Genre
 */

/**
 * What a deletion detached, to be re-attached on restoring: a tracker's values and a
 * routine's ticks by day, the blocks (and repeating blocks) that counted for a task,
 * the blocks, repeating blocks and tasks of a category or a project (`vers`: the
 * category the blocks were moved to), and the occurrences of a repeating block that
 * were stored apart, taken out with it.
 * @typedef {{ valeurs?: Record<string, any>, coches?: Record<string, any>, blocs?: string[], series?: string[], taches?: string[], vers?: string, exceptions?: any[] }} Detache
 */

/**
 * @typedef {object} Entree
 * @property {string} id
 * @property {Genre} genre
 * @property {string} quand ISO instant of the deletion
 * @property {string} titre
 * @property {any} objet the object as it was
 * @property {number} rang its place in its list
 * @property {Detache} detache
 */

/** Each kind: the list it lives in and its French name. */
export const GENRES = /** @type {Record<Genre, { liste: 'blocks' | 'series' | 'tasks' | 'goals' | 'decisions' | 'events' | 'trackers' | 'routines' | 'cats' | 'projects' | 'links', nom: string }>} */ ({
  bloc: { liste: 'blocks', nom: 'Bloc' },
  serie: { liste: 'series', nom: 'Bloc répété' },
  tache: { liste: 'tasks', nom: 'Tâche' },
  objectif: { liste: 'goals', nom: 'Objectif' },
  decision: { liste: 'decisions', nom: 'Décision' },
  entree: { liste: 'events', nom: 'Note' },
  suivi: { liste: 'trackers', nom: 'Suivi' },
  routine: { liste: 'routines', nom: 'Routine' },
  categorie: { liste: 'cats', nom: 'Catégorie' },
  projet: { liste: 'projects', nom: 'Projet' },
  lien: { liste: 'links', nom: 'Lien' },
});

export const GARDE_JOURS = 30;
const JOUR_MS = 86400000;
export const MSG_DEJA_LA = 'Cet élément est déjà là : ce qu’il avait détaché lui est rendu.';
export const Q_VIDER = 'Vider la corbeille ? Ce qu’elle contient sera perdu pour de bon.';

/** @param {any} o */
const titreDe = (o) => String(o?.title || o?.decision || o?.name || o?.label || o?.text || o?.url || 'Sans titre').slice(0, 120);

/**
 * @param {Genre} genre @param {any} objet @param {number} rang @param {Detache} [detache] @param {Date} [maintenant]
 * @returns {Entree}
 */
export function entreeDe(genre, objet, rang, detache = {}, maintenant = new Date()) {
  return {
    id: `${maintenant.toISOString()}-${Math.random().toString(36).slice(2, 8)}`,
    genre,
    quand: maintenant.toISOString(),
    titre: titreDe(objet),
    objet: structuredClone(objet),
    rang,
    detache: structuredClone(detache),
  };
}

/** @param {Entree} e @param {Date} maintenant whether it is still kept */
export const gardee = (e, maintenant) => maintenant.getTime() - Date.parse(e.quand) < GARDE_JOURS * JOUR_MS;

/**
 * Puts a deleted object back at its place, with what it detached where that still
 * waits for it. Answers what changed in place, for the writes.
 * @param {Db} d @param {Entree} e
 * @returns {{ deja: boolean, touches: [string, any][] }}
 */
export function remettre(d, e) {
  const { liste } = GENRES[e.genre];
  const l = /** @type {any[]} */ (d[liste]);
  const id = e.objet?.id;
  const deja = l.some((x) => x && x.id === id);
  if (!deja) l.splice(Math.max(0, Math.min(e.rang, l.length)), 0, structuredClone(e.objet));
  /** @type {[string, any][]} */
  const touches = [];
  const x = e.detache || {};
  /** @param {'tlog' | 'routineLog'} coll @param {Record<string, any> | undefined} parJour */
  const parJours = (coll, parJour) => {
    for (const [jour, v] of Object.entries(parJour || {})) {
      const j = (/** @type {Record<string, any>} */ (d[coll])[jour] ||= {});
      if (id in j) continue;
      j[id] = structuredClone(v);
      touches.push([coll, jour]);
    }
  };
  parJours('tlog', x.valeurs);
  parJours('routineLog', x.coches);
  /** @param {any[]} liste @param {Set<string>} ids @param {string} [coll] */
  const rattacher = (liste, ids, coll) => {
    if (!ids.size) return;
    for (const b of liste || []) {
      if (!ids.has(b.id)) continue;
      if (e.genre === 'tache' && !b.taskId) b.taskId = id;
      else if (e.genre === 'categorie' && b.catId === x.vers) b.catId = id;
      else if (e.genre === 'projet' && !b.projectId) b.projectId = id;
      else continue;
      if (coll) touches.push([coll, b]);
    }
  };
  rattacher(d.blocks, new Set(x.blocs || []), 'blocks');
  // The repeating blocks lie in a small collection, written whole at every change.
  rattacher(d.series, new Set(x.series || []));
  if (x.exceptions && Array.isArray(d.blocks)) {
    const presents = new Set(d.blocks.map((y) => y.id));
    for (const b of x.exceptions) {
      if (!b || presents.has(b.id)) continue;
      presents.add(b.id);
      const c = structuredClone(b);
      d.blocks.push(c);
      touches.push(['blocks', c]);
    }
  }
  const taches = new Set(x.taches || []);
  if (taches.size) for (const t of d.tasks) if (taches.has(t.id) && !t.projectId) (t.projectId = id), touches.push(['tasks', t]);
  return { deja, touches };
}

/**
 * The entries to show: those whose object is not in the record (an entry restored, or
 * whose deletion was undone, stays stored until its time, so that undoing the restore
 * finds it again), the newest alone when one object was deleted twice.
 * @param {Entree[]} entrees newest first @param {Db} d @returns {Entree[]}
 */
export function enAttente(entrees, d) {
  const vus = new Set();
  return entrees.filter((e) => {
    const cle = `${e.genre}:${e.objet?.id}`;
    if (vus.has(cle)) return false;
    vus.add(cle);
    const l = /** @type {any[]} */ (d[GENRES[e.genre].liste]);
    return !l.some((x) => x && x.id === e.objet?.id);
  });
}

/* ---------- the stored trash ---------- */

/** @type {Promise<any> | null} the writes in order, so a reload finds them all */
let file = null;
/** @param {() => Promise<any>} f */
const enchainer = (f) => (file = (file || Promise.resolve()).then(f, f));

/**
 * Puts an entry in the trash, off the input path; the entries past their time go.
 * @param {Entree} e
 */
export function jeter(e) {
  return enchainer(async () => {
    try {
      await coffre().ecrire([['corbeille', e.id, e]]);
      await purgerCorbeille();
    } catch { /* a refused history database loses the trash entry, never the record */ }
  });
}

/** @returns {Promise<Entree[]>} newest first, the entries past their time left out */
export async function listerCorbeille(maintenant = new Date()) {
  if (file) await file;
  const tout = (await coffre().tout('corbeille')).map((x) => /** @type {Entree} */ (x[1]));
  return tout.filter((e) => gardee(e, maintenant)).sort((a, b) => (a.quand < b.quand ? 1 : -1));
}

/** Forgets the entries older than 30 days. */
export async function purgerCorbeille(maintenant = new Date()) {
  const vieilles = (await coffre().tout('corbeille')).filter((x) => !gardee(x[1], maintenant));
  if (vieilles.length) await coffre().ecrire(vieilles.map((x) => /** @type {['corbeille', string, null]} */ (['corbeille', x[0], null])));
}

/** Empties the trash, entries still being written included. */
export function vider() {
  return enchainer(async () => {
    const cles = await coffre().cles('corbeille');
    if (cles.length) await coffre().ecrire(cles.map((k) => /** @type {['corbeille', string, null]} */ (['corbeille', k, null])));
  });
}
