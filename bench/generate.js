// A generator of large, realistic records: years of heavy daily use ending today.
// Deterministic (seeded), so two runs measure the same record.

import { defaults, migrate } from '../.publication/app/store.js';
import { dkey, addDays, today } from '../.publication/app/util.js';

/** @param {number} seed */
function mulberry32(seed) {
  return () => {
    seed |= 0;
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const TITRES = ['Écriture du chapitre', 'Revue de code', 'Appel fournisseur', 'Déjeuner', 'Course à pied', 'Lecture', 'Préparation du devis',
  'Comptabilité', 'Réunion équipe', 'Courses', 'Trajet bureau', 'Sieste', 'Conception maquette', 'Emails', 'Atelier client', 'Yoga', ''];
const NOTES = ['', '', '', 'https://miro.com/app/board/uXjVK/', 'voir avec Jorvan', 'salle 3', 'https://docs.google.com/spreadsheets/d/abc/edit', 'penser au badge'];
const PHRASES = ['bu un café', 'sauté la séance', 'idée : regrouper les envois', 'terminé le brouillon', 'appel manqué', 'lu 20 pages',
  'rangé le bureau', 'oublié la pause', 'marché 30 minutes', 'relu les notes de la veille', 'envoyé la facture', 'réveil difficile'];
const MOTS = ['journée', 'calme', 'fatigue', 'avancé', 'projet', 'lumière', 'rendez-vous', 'décision', 'envie', 'train', 'soir', 'matin', 'lecture', 'famille'];
const PAS = 15;

/**
 * @param {number} years
 * @param {{ seed?: number, end?: Date }} [o]
 */
export function generate(years, { seed = 7, end = today() } = {}) {
  const rnd = mulberry32(seed * 1000 + years);
  const pick = (/** @type {any[]} */ a) => a[Math.floor(rnd() * a.length)];
  const iso = (/** @type {Date} */ d) => d.toISOString();
  const db = defaults();
  // The generator gives 2^32 values: at twenty years (some 185 000 ids) a few would
  // come twice, and two items sharing an id are one for the merge, the undo and the
  // views. A value already given is drawn again.
  const donnes = new Set(Object.values(db).flatMap((v) => (Array.isArray(v) ? v.map((x) => x?.id).filter(Boolean) : [])));
  const id = () => {
    for (;;) {
      const v = Math.floor(rnd() * 36 ** 8).toString(36).padStart(8, '0');
      if (!donnes.has(v)) {
        donnes.add(v);
        return v;
      }
    }
  };
  const days = Math.round(years * 365);
  const first = addDays(end, -days + 1);
  const cats = db.cats.map((c) => c.id);
  for (let i = 0; i < 6; i++) db.projects.push({ id: id(), name: `Projet ${i + 1}`, color: '#7c3aed' });
  const projets = db.projects.map((p) => p.id);
  /** @type {any[]} */
  const ouvertes = [];

  for (let n = 0; n < days; n++) {
    const d = addDays(first, n);
    const k = dkey(d);
    const passe = n < days - 1;

    // about three new tasks a day, most done later, with work segments
    for (let j = 0; j < 3; j++) {
      const statut = rnd() < 0.7 ? 'done' : rnd() < 0.5 ? 'killed' : 'todo';
      const t = {
        id: id(), createdAt: iso(new Date(d.getTime() + 8 * 3600e3)), title: `${pick(TITRES) || 'Tâche'} ${n}-${j}`,
        projectId: rnd() < 0.8 ? pick(projets) : '', status: statut, due: rnd() < 0.6 ? dkey(addDays(d, Math.floor(rnd() * 10))) : '',
        estimate: rnd() < 0.6 ? Math.ceil(rnd() * 8) / 2 : null, note: rnd() < 0.3 ? pick(PHRASES) : '',
      };
      if (rnd() < 0.6) {
        t.segments = [];
        for (let s = 0, a = d.getTime() + 9 * 3600e3; s < 1 + Math.floor(rnd() * 4); s++) {
          const b = a + (10 + rnd() * 80) * 60e3;
          t.segments.push([iso(new Date(a)), iso(new Date(b))]);
          a = b + rnd() * 3600e3;
        }
      }
      if (statut === 'done') t.doneAt = iso(new Date(d.getTime() + 18 * 3600e3));
      if (statut === 'killed') t.killedAt = iso(new Date(d.getTime() + 18 * 3600e3));
      db.tasks.push(t);
      if (statut === 'todo') ouvertes.push(t);
    }

    // about ten blocks between 07:00 and 22:30
    let m = 7 * 60;
    for (let j = 0; j < 10 && m < 22 * 60; j++) {
      const len = PAS * (2 + Math.floor(rnd() * 6));
      const b = { id: id(), date: k, start: m, end: Math.min(1440, m + len), catId: pick(cats), title: pick(TITRES), done: passe && rnd() < 0.7 };
      const note = pick(NOTES);
      if (note) b.note = note;
      if (rnd() < 0.4) b.projectId = pick(projets);
      if (rnd() < 0.25) b.taskId = db.tasks[db.tasks.length - 1 - Math.floor(rnd() * Math.min(60, db.tasks.length))].id;
      db.blocks.push(b);
      m += len + PAS * Math.floor(rnd() * 3);
    }

    // twelve log entries
    for (let j = 0; j < 12; j++) {
      const e = { id: id(), date: k, time: 7 * 60 + Math.floor(rnd() * 15 * 60), kind: pick(['fait', 'fait', 'manque', 'note']), text: pick(PHRASES) };
      if (rnd() < 0.3) e.blockId = db.blocks[db.blocks.length - 1 - Math.floor(rnd() * 10)].id;
      db.events.push(e);
    }

    // every tracker, every day
    db.tlog[k] = {
      eau: 1 + Math.floor(rnd() * 10), cafe: 1 + Math.floor(rnd() * 4), poids: Math.round((70 + rnd() * 4) * 10) / 10,
      energie: 1 + Math.floor(rnd() * 5), humeur: 1 + Math.floor(rnd() * 5), sommeil: Math.round((5 + rnd() * 4) * 2) / 2,
    };
    if (rnd() < 0.5) db.tlog[k].sport = 1;
    if (rnd() < 0.6) db.tlog[k].lecture = 1;

    // a journal of a few hundred characters
    const phrases = [];
    for (let j = 0; j < 4; j++) phrases.push(Array.from({ length: 8 + Math.floor(rnd() * 8) }, () => pick(MOTS)).join(' '));
    db.journal[k] = `<p>${phrases.slice(0, 2).join('. ')}.</p><p><b>${pick(MOTS)}</b> ${phrases.slice(2).join('. ')}.</p>`;

    const r = db.routines[0];
    db.routineLog[k] = { [r.id]: Object.fromEntries(r.steps.filter(() => rnd() < 0.8).map((s) => [s.id, true])) };

    // goals and decisions: a few a week
    if (rnd() < 0.3) {
      db.goals.push({
        id: id(), createdAt: iso(d), done: rnd() < 0.5, title: `Objectif ${n}`, horizon: pick(['quotidien', 'court', 'moyen', 'long']),
        projectId: pick(projets), due: dkey(addDays(d, Math.floor(rnd() * 90))), note: '',
        steps: Array.from({ length: Math.floor(rnd() * 5) }, (_, s) => ({ t: `Étape ${s + 1}`, done: rnd() < 0.5 })),
      });
    }
    if (rnd() < 0.15) {
      const dec = {
        id: id(), takenAt: iso(d), decision: `Décision ${n} : ${pick(PHRASES)}`, assumptions: phrases[0], falsification: phrases[1],
        miroUrl: '', projectId: pick(projets), reviewDate: dkey(addDays(d, 91)), energie: 3, clarte: 4, pression: 2,
      };
      if (rnd() < 0.5) Object.assign(dec, { verdict: pick(['justes', 'partiel', 'fausses']), bilan: phrases[2], reviewedAt: iso(addDays(d, 91)) });
      db.decisions.push(dec);
    }
  }
  return migrate(db);
}

/** Typical size in UTF-16 code units, which is what the page's storage counts. @param {object} rec */
export const taille = (rec) => JSON.stringify(rec).length;
