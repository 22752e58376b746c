// The dialogs built on the form builder: blocks, tasks, goals, overdue tasks,
// decisions and their review, trackers, routines. Each gives a title, field
// descriptions and initial values, and gets the values back in its handlers. Records
// change only in those handlers.

import { uid, toast, hhmm, todayKey, dkey, parseKey, addDays, lireHeure, couleurChamp } from './util.js';
import * as store from './store.js';
import { supprimerSuivi, supprimerRoutine, supprimerTache } from './store.js';
import { formDialog, erreur, texte, net, refuserVide, stocke, garder } from './kit/formulaire.js';
import { demanderPortee } from './kit/question.js';

export { demanderPortee };

/** @typedef {import('./kit/formulaire.js').Option} Option */
/** @typedef {import('./kit/formulaire.js').Champ} Champ */
/** @typedef {import('./kit/formulaire.js').Rangee} Rangee */
/** @typedef {import('./kit/formulaire.js').Valeurs} Valeurs */
/** @typedef {import('./kit/formulaire.js').OptionsDialogue} OptionsDialogue */

/* ---------- the block dialog ---------- */

/**
 * Start and end of a block from the dialog's times. An end at or before the start
 * becomes start + one step; a block never runs past midnight (a start of 24:00 has no
 * room left, so it moves back one step).
 * @param {string} debut HH:MM or empty @param {string} fin HH:MM or empty @param {number} snap
 * @returns {[number, number]}
 */
export function bornesBloc(debut, fin, snap) {
  let a = lireHeure(debut) ?? 0;
  let b = lireHeure(fin) ?? 0;
  if (b <= a) b = a + snap;
  if (b > 1440) {
    b = 1440;
    a = Math.min(a, 1440 - snap);
  }
  return [a, b];
}

/** @param {import('./store.js').BlockAction | undefined} a */
function actionVersChoix(a) {
  if (!a) return '';
  if (a.type === 'lien') return a.id;
  if (a.type === 'aucune') return '__aucune';
  if (a.type === 'url' && a.url) return '__url';
  return '';
}

/**
 * The dialog's initial values for a block.
 * @param {import('./store.js').Block} b
 */
export function valeursBloc(b) {
  return {
    title: b.title ?? '',
    catId: b.catId,
    date: b.date,
    start: hhmm(b.start),
    end: hhmm(b.end),
    projectId: b.projectId || '',
    taskId: b.taskId || '',
    done: b.done ? 'true' : 'false',
    actionId: actionVersChoix(b.action),
    note: b.note ?? '',
    rappel: typeof b.rappel === 'number' ? String(b.rappel) : '',
  };
}

/**
 * What a save writes on a block, from the dialog's values. Optional fields left empty
 * are absent. An address action set elsewhere is kept while it stays chosen.
 * @param {Valeurs} v @param {number} snap @param {import('./store.js').BlockAction} [avant] the block's action before
 */
export function donneesBloc(v, snap, avant) {
  const [start, end] = bornesBloc(v.start, v.end, snap);
  /** @type {Partial<import('./store.js').Block>} */
  const d = { title: net(v.title), catId: texte(v.catId), start, end, done: v.done === 'true' };
  // Another day moves the block there; a day left empty or unreadable keeps its own.
  const jour = texte(v.date);
  if (/^\d{4}-\d{2}-\d{2}$/.test(jour) && dkey(parseKey(jour)) === jour) d.date = jour;
  const note = net(v.note);
  if (note) d.note = note;
  if (v.projectId) d.projectId = texte(v.projectId);
  if (v.taskId) d.taskId = texte(v.taskId);
  if (v.actionId === '__aucune') d.action = { type: 'aucune' };
  else if (v.actionId === '__url' && avant?.type === 'url') d.action = { type: 'url', url: avant.url };
  else if (v.actionId && v.actionId !== '__url') d.action = { type: 'lien', id: texte(v.actionId) };
  if (v.rappel !== undefined && v.rappel !== null && v.rappel !== '' && Number.isFinite(Number(v.rappel))) d.rappel = Number(v.rappel);
  return d;
}

const OPTIONNELS = /** @type {const} */ (['note', 'projectId', 'taskId', 'action', 'rappel']);

/**
 * Writes a save's data onto a block in place; optional fields it lacks are removed.
 * @param {import('./store.js').Block} b @param {Partial<import('./store.js').Block>} d
 */
export function appliquerBloc(b, d) {
  for (const k of OPTIONNELS) if (!(k in d)) delete b[k];
  Object.assign(b, d);
  return b;
}

/**
 * The copy of a stored block on the next day, not done, with a fresh id.
 * @param {import('./store.js').Block} b
 * @returns {import('./store.js').Block}
 */
export function copieLendemain(b) {
  const c = { ...structuredClone(b), id: uid(), date: dkey(addDays(parseKey(b.date), 1)), done: false };
  // An occurrence of a repeating block copied is a block of its own.
  delete c.serieId;
  delete c.occurrence;
  return c;
}

/* ---------- repeating ---------- */

const FREQUENCES = [
  { v: 'jamais', label: 'Jamais' }, { v: 'jour', label: 'Tous les jours' }, { v: 'ouvres', label: 'Du lundi au vendredi' },
  { v: 'semaine', label: 'Toutes les semaines' }, { v: 'mois', label: 'Tous les mois' }, { v: 'an', label: 'Tous les ans' },
];
const INTERVALLES = /** @type {Record<string, string>} */ ({ jour: 'Tous les … jours', semaine: 'Toutes les … semaines', mois: 'Tous les … mois', an: 'Tous les … ans' });
const JOURS_COURTS = ['lun', 'mar', 'mer', 'jeu', 'ven', 'sam', 'dim'];

/** @param {Valeurs} v whether "Répéter" says something else than never */
const repete = (v) => !!v.repete && v.repete !== 'jamais';

/**
 * The fields of "Répéter" for something that starts on `jour`: how often, every how
 * many, which weekdays, which day of the month, until when. Each shows only when it
 * has a say.
 * @param {string} jour @returns {(Champ | Rangee)[]}
 */
export function champsRepetition(jour) {
  return [
    { k: 'repete', label: 'Répéter', type: 'select', options: FREQUENCES },
    { k: 'jours', label: 'Les jours', type: 'multi', options: store.JOURS_RFC.map((c, i) => ({ v: c, label: JOURS_COURTS[i] })), si: (v) => v.repete === 'semaine' },
    { k: 'mensuel', label: 'Chaque mois', type: 'seg', options: store.optionsMensuelles(jour), si: (v) => v.repete === 'mois' },
    {
      row: [
        {
          k: 'intervalle', label: 'Tous les …', type: 'number', min: 1, max: store.INTERVALLE_MAX, step: 1,
          si: (v) => repete(v) && v.repete !== 'ouvres', libelle: (v) => INTERVALLES[v.repete] || 'Tous les …',
        },
        { k: 'fin', label: 'Prend fin', type: 'seg', options: [{ v: 'jamais', label: 'Jamais' }, { v: 'date', label: 'Le…' }, { v: 'nombre', label: 'Après…' }], si: repete },
      ],
    },
    {
      row: [
        { k: 'jusquau', label: 'Le dernier jour', type: 'date', si: (v) => repete(v) && v.fin === 'date' },
        { k: 'nombre', label: 'Nombre de fois', type: 'number', min: 1, max: store.COMPTE_MAX, step: 1, si: (v) => repete(v) && v.fin === 'nombre' },
      ],
    },
  ];
}

/**
 * The dialog's values of "Répéter" for a rule from its first day ("" for none).
 * @param {string} rrule @param {string} debut @param {string} jour the day the dialog is about
 */
export function valeursRepetition(rrule, debut, jour) {
  const c = (rrule && store.choixDe(rrule, debut)) || store.choixParDefaut(jour);
  if (rrule && !store.choixDe(rrule, debut)) c.frequence = 'jamais';
  return { repete: c.frequence, intervalle: c.intervalle, jours: c.jours, mensuel: c.mensuel, fin: c.fin, jusquau: c.jusquau, nombre: c.nombre };
}

/**
 * The rule the dialog's values say, from the day it is about: "" for never, or why it
 * cannot be (an end before the start).
 * @param {Valeurs} v @param {string} jour @returns {{ regle: string } | { raison: string }}
 */
export function regleDesValeurs(v, jour) {
  if (!repete(v)) return { regle: '' };
  const iv = Number(v.intervalle);
  if (v.repete !== 'ouvres' && !(Number.isInteger(iv) && iv >= 1 && iv <= store.INTERVALLE_MAX)) return { raison: `Répéter : tous les 1 à ${store.INTERVALLE_MAX}, en nombre entier.` };
  if (v.fin === 'date' && !v.jusquau) return { raison: 'Répéter : choisis le dernier jour, ou « Jamais ».' };
  if (v.fin === 'date' && v.jusquau < jour) return { raison: 'Répéter : le dernier jour vient avant le premier.' };
  const n = Number(v.nombre);
  if (v.fin === 'nombre' && !(Number.isInteger(n) && n >= 1 && n <= store.COMPTE_MAX)) return { raison: `Répéter : de 1 à ${store.COMPTE_MAX} fois, en nombre entier.` };
  /** @type {import('./store.js').Choix} */
  const c = {
    frequence: v.repete, intervalle: v.repete === 'ouvres' ? 1 : iv, jours: Array.isArray(v.jours) ? v.jours : [], mensuel: v.mensuel || 'date',
    fin: v.fin || 'jamais', jusquau: texte(v.jusquau), nombre: n,
  };
  return { regle: store.regleDe(c, jour) };
}

/** Why the rules cannot be read here (the parser could not be fetched). */
export const MSG_SANS_REGLES = 'Les blocs répétés n’ont pas pu être préparés : réessaie, connecté ou depuis le programme de bureau.';

/** The reminder's choices: the setting's own, none, or some minutes before. */
function choixRappel() {
  const r = Number(store.S().rappel) || 0;
  return [{ v: '', label: `Comme le réglage (${r ? `${r} min avant` : 'aucun'})` }, { v: '0', label: 'Aucun' },
    ...[5, 10, 15, 30].map((m) => ({ v: String(m), label: `${m} min avant` }))];
}

/** @param {Partial<import('./store.js').Block>} a @param {Partial<import('./store.js').Block>} b what a save changes of a block */
const memesChamps = (a, b) => ['title', 'catId', 'start', 'end', 'note', 'projectId', 'taskId', 'action', 'rappel']
  .every((k) => JSON.stringify(/** @type {any} */ (a)[k]) === JSON.stringify(/** @type {any} */ (b)[k]));

/**
 * Deletes a block into the trash, as one step the toast offers to undo; the dialog's
 * "Supprimer" and the grid's Delete key both come here. An occurrence of a repeating
 * block asks first which ones (the answer comes later).
 * @param {string} id @returns {boolean | Promise<boolean>} false when no such block is left, or the question is cancelled
 */
export function supprimerBloc(id) {
  const b = store.blocParId(id);
  if (b && store.serieDe(b)) return supprimerOccurrence(b);
  if (!store.supprimerObjet('bloc', id)) return false;
  store.changed();
  toast('Bloc supprimé');
  return true;
}

/**
 * Deletes an occurrence of a repeating block, alone, with the following ones or the
 * whole series, as the person answers; false when the question is cancelled.
 * @param {import('./store.js').Block} b
 */
async function supprimerOccurrence(b) {
  const portee = await demanderPortee(b, { supprimer: true });
  if (!portee) return false;
  store.supprimerOccurrence(b, portee);
  toast(portee === 'une' ? 'Bloc supprimé' : 'Blocs supprimés');
  return true;
}

/**
 * Creates or edits a time block. With no block, proposes one on `date` from `start`
 * to `end` (minutes of day); nothing is created before the person saves.
 * @param {import('./store.js').Block | null} blk
 * @param {string} [date] @param {number} [start] @param {number} [end]
 */
export function openBlock(blk, date, start, end) {
  const db = store.db;
  const neuf = !blk;
  const jour = neuf ? date || todayKey() : blk.date;
  /** @type {import('./store.js').Block} */
  const proto = neuf
    ? { id: '', date: jour, start: start ?? 540, end: end ?? (start ?? 540) + 60, catId: db.cats[0]?.id ?? '', title: '', done: jour < todayKey() }
    : blk;
  const titres = db.blocks.map((b) => b.title).filter((t) => t && t.trim()).slice(-80);
  const taches = db.tasks.filter((t) => t.status !== 'done' || (!neuf && t.id === blk.taskId));
  /** @type {Option[]} */
  const actions = [{ v: '', label: '— déduire du titre —' }, { v: '__aucune', label: 'Rien, ne rien déduire' }];
  if (!neuf && blk.action?.type === 'url' && blk.action.url) actions.push({ v: '__url', label: `Ouvrir ${[...blk.action.url].slice(0, 48).join('')}` });
  for (const l of db.links) if (l.url && l.url.trim()) actions.push({ v: l.id, label: `Ouvrir ${l.label}` });

  const serie = neuf ? null : store.serieDe(blk);
  /** @type {OptionsDialogue} */
  const o = {
    title: neuf ? 'Nouveau bloc' : serie ? 'Modifier le bloc répété' : 'Modifier le bloc',
    values: { ...valeursBloc(proto), ...valeursRepetition(serie ? serie.rrule : '', serie ? serie.debut : jour, jour) },
    fields: [
      { k: 'title', label: 'Quoi ?', placeholder: 'Déjeuner, refonte page produit, sport…', list: titres },
      { k: 'catId', label: 'Catégorie', type: 'chips', options: db.cats.map((c) => ({ v: c.id, label: c.name, color: c.color })) },
      // An occurrence keeps its day (the series says which); a single block may be carried to another.
      { row: [...(serie ? [] : [{ k: 'date', label: 'Jour', type: 'date' }]), { k: 'start', label: 'Début', type: 'time', step: 300 }, { k: 'end', label: 'Fin', type: 'time', step: 300 }] },
      ...champsRepetition(jour),
      { k: 'rappel', label: 'Rappel', type: 'select', options: choixRappel() },
      { k: 'projectId', label: 'Projet', type: 'select', options: [{ v: '', label: '— aucun —' }, ...db.projects.map((p) => ({ v: p.id, label: p.name }))] },
      { k: 'taskId', label: 'Rattacher à une tâche', type: 'select', options: [{ v: '', label: '— aucune —' }, ...taches.map((t) => ({ v: t.id, label: t.title }))] },
      { k: 'done', label: 'État', type: 'seg', options: [{ v: 'false', label: 'Prévu' }, { v: 'true', label: 'Fait' }] },
      { k: 'actionId', label: 'Au clic sur le pictogramme', type: 'select', options: actions },
      { k: 'note', label: 'Note', type: 'textarea', placeholder: 'optionnel · une adresse ici devient cliquable' },
    ],
    onSave: (v, dlg) => {
      const d = donneesBloc(v, store.S().snap, proto.action);
      const premier = serie ? jour : d.date || jour;
      const r = regleDesValeurs(v, premier);
      if ('raison' in r) {
        erreur(dlg, r.raison);
        return false;
      }
      if (serie) delete d.date;
      if (serie || r.regle) return enregistrerRepete(dlg, neuf ? null : blk, premier, d, r.regle);
      if (neuf) {
        store.db.blocks.push(/** @type {import('./store.js').Block} */ ({ id: uid(), date: jour, ...d }));
      } else {
        // Looked up again: the record may have been replaced while the dialog was open.
        const cible = store.db.blocks.find((b) => b.id === blk.id);
        if (cible) appliquerBloc(cible, d);
        else store.db.blocks.push(appliquerBloc(blk, d));
      }
      store.changed();
      return true;
    },
  };
  if (!neuf) {
    o.onDelete = () => supprimerBloc(blk.id);
    o.extra = [{
      label: 'Dupliquer →',
      run: () => {
        const stocke = store.db.blocks.find((b) => b.id === blk.id) || blk;
        store.db.blocks.push(copieLendemain(stocke));
        store.changed();
        toast('Copié sur le lendemain');
      },
    }];
  }
  return formDialog(o);
}

/**
 * A save of the block dialog where repeating has a say: a block given a rule starts a
 * series; an occurrence changed asks whether alone, with the following ones or all
 * (a tick alone asks nothing: it is about that day), and stays open when the question
 * is cancelled.
 * @param {HTMLDialogElement} dlg @param {import('./store.js').Block | null} blk
 * @param {string} jour @param {Partial<import('./store.js').Block>} d @param {string} regle
 */
async function enregistrerRepete(dlg, blk, jour, d, regle) {
  if (!(await store.preparerSeries())) {
    erreur(dlg, MSG_SANS_REGLES);
    return false;
  }
  const serie = blk && store.serieDe(blk);
  if (!serie) {
    const cible = blk && (store.db.blocks.find((b) => b.id === blk.id) || blk);
    // A block carried to another day in the same save starts its series there.
    const avant = cible?.date;
    if (cible && d.date) cible.date = d.date;
    if (store.nouvelleSerie(cible, jour, d, regle)) return true;
    if (cible && avant) cible.date = avant;
    erreur(dlg, 'Répéter : cette règle ne tombe sur aucun jour.');
    return false;
  }
  const regleChangee = regle !== serie.rrule;
  if (!regleChangee && memesChamps(blk, d)) {
    if (!!d.done !== !!blk.done) store.marquerFait(blk, !!d.done);
    return true;
  }
  const portee = await demanderPortee(blk, { seule: !regleChangee });
  if (!portee) return false;
  store.changerOccurrence(blk, d, portee, regleChangee ? regle : undefined);
  return true;
}

/* ---------- shared pieces of the object dialogs ---------- */

/** ISO 8601 UTC text of the current instant. */
const maintenant = () => new Date().toISOString();

/** Asks before a deletion; a refusal leaves everything as it was. @param {string} q */
function confirmer(q) {
  try {
    return window.confirm(q);
  } catch {
    return false;
  }
}

/**
 * The non-empty trimmed lines of a text, in order.
 * @param {string} text
 */
export const lignes = (text) => texte(text).split(/\r?\n/).map((l) => l.trim()).filter(Boolean);

/**
 * A colour typed by hand as #rrggbb; "#abc" and "abc123" are understood. Empty text
 * gives the fallback; anything else gives null.
 * @param {string} text @param {string} repli
 */
export function lireCouleur(text, repli) {
  const t = net(text);
  if (!t) return repli;
  return couleurChamp(t.startsWith('#') ? t : `#${t}`, null);
}


/* ---------- trackers ---------- */

const GENRES_SUIVI = [
  { v: 'check', label: 'Coche' },
  { v: 'count', label: 'Compteur' },
  { v: 'value', label: 'Mesure' },
  { v: 'scale', label: 'Note 1-5' },
  { v: 'texte', label: 'Texte libre' },
];


/**
 * Creates or edits a daily tracker.
 * @param {import('./store.js').Tracker | null} [t]
 */
export function openTracker(t) {
  const neuf = !t;
  /** @type {Valeurs} */
  const values = neuf
    ? { emoji: '⭐', name: '', kind: 'check', unit: '', target: null, color: '#6ea8fe' }
    : { emoji: t.emoji, name: t.name, kind: t.kind, unit: t.unit ?? '', target: t.target ?? null, color: t.color };
  return formDialog({
    title: neuf ? 'Nouveau suivi' : 'Modifier le suivi',
    values,
    fields: [
      { row: [{ k: 'emoji', label: 'Icône' }, { k: 'name', label: 'Nom', placeholder: 'Méditation' }] },
      { k: 'kind', label: 'Type', type: 'seg', options: GENRES_SUIVI },
      { row: [{ k: 'unit', label: 'Unité', placeholder: 'verres, kg, h' }, { k: 'target', label: 'Objectif / jour', type: 'number', step: 0.5 }] },
      { k: 'color', label: 'Couleur (hexa)', placeholder: '#6ea8fe' },
    ],
    onSave: (v, dlg) => {
      const name = net(v.name);
      if (!name) return refuserVide(dlg, 'name');
      const color = lireCouleur(v.color, '#6ea8fe');
      if (!color) {
        erreur(dlg, 'Couleur : écris-la en hexadécimal, comme #6ea8fe.');
        return false;
      }
      const cible = stocke(store.db.trackers, t);
      /** @type {import('./store.js').Tracker} */
      const r = cible || { id: uid(), name, emoji: '⭐', kind: 'check', color };
      r.emoji = net(v.emoji) || '⭐';
      r.name = name;
      r.kind = v.kind;
      r.unit = net(v.unit);
      r.target = typeof v.target === 'number' && Number.isFinite(v.target) ? v.target : null;
      r.step = 1;
      r.color = color;
      garder(store.db.trackers, r);
      return true;
    },
    onDelete: neuf ? undefined : () => {
      if (!confirmer(`Supprimer « ${t.name} » ? Son historique part avec.`)) return;
      supprimerSuivi(t.id);
      store.changed();
    },
  });
}

/* ---------- routines ---------- */

/**
 * The steps of a routine from its lines. A line equal to the label of an existing step
 * takes that step whole, identifier included, so that its ticked days stay attached;
 * each existing step serves one line only, so two equal lines never share an id.
 * @param {string} text @param {import('./store.js').RoutineStep[]} anciennes
 * @returns {import('./store.js').RoutineStep[]}
 */
export function etapesRoutine(text, anciennes = []) {
  const libres = [...anciennes];
  return lignes(text).map((label) => {
    const i = libres.findIndex((s) => s && s.label === label);
    if (i < 0) return { id: uid(), label };
    const [s] = libres.splice(i, 1);
    return s;
  });
}


/**
 * Creates or edits a routine; its steps are typed one per line.
 * @param {import('./store.js').Routine | null} [r]
 */
export function openRoutine(r) {
  const neuf = !r;
  const values = neuf
    ? { emoji: '🔁', name: '', stepsText: '' }
    : { emoji: r.emoji, name: r.name, stepsText: (r.steps || []).map((s) => s.label).join('\n') };
  return formDialog({
    title: neuf ? 'Nouvelle routine' : 'Modifier la routine',
    values,
    fields: [
      { row: [{ k: 'emoji', label: 'Icône' }, { k: 'name', label: 'Nom', placeholder: 'Routine du matin' }] },
      { k: 'stepsText', label: 'Étapes (une par ligne)', type: 'textarea', placeholder: 'Se brosser les dents\nPrendre une douche\nS\'habiller\nPrier' },
    ],
    onSave: (v, dlg) => {
      if (!lignes(v.stepsText).length) return refuserVide(dlg, 'stepsText');
      const name = net(v.name);
      if (!name) return refuserVide(dlg, 'name');
      const cible = stocke(store.db.routines, r);
      /** @type {import('./store.js').Routine} */
      const x = cible || { id: uid(), name, emoji: '🔁', steps: [] };
      x.steps = etapesRoutine(v.stepsText, x.steps || []);
      x.emoji = net(v.emoji) || '🔁';
      x.name = name;
      garder(store.db.routines, x);
      return true;
    },
    onDelete: neuf ? undefined : () => {
      if (!confirmer(`Supprimer « ${r.name} » ? Son historique de cases cochées part avec.`)) return;
      supprimerRoutine(r.id);
      store.changed();
    },
  });
}

/* ---------- projects in the dialogs ---------- */

/** "— aucun —" then every project by name. @returns {Option[]} */
const choixProjets = () => [{ v: '', label: '— aucun —' }, ...store.db.projects.map((p) => ({ v: p.id, label: p.name }))];

/* ---------- tasks ---------- */

const STATUTS = [
  { v: 'todo', label: 'À faire' },
  { v: 'doing', label: 'En cours' },
  { v: 'done', label: 'Terminée' },
];

/**
 * Writes a save of the task dialog onto a task. `doneAt` is set when the task becomes
 * done, kept while it stays done, removed when it is anything else. A rule ("" for
 * none, absent to leave it) starts from the due date when it is new or changed; done
 * or killed, a repeating task brings its next one, made from what was just saved.
 * @param {import('./store.js').Task} t @param {Valeurs} v @param {string} quand ISO instant of the save
 * @param {string} [regle]
 */
export function appliquerTache(t, v, quand, regle) {
  if (!t.id) delete t.doneAt;
  t.title = net(v.title);
  t.projectId = texte(v.projectId);
  t.due = texte(v.due);
  t.estimate = typeof v.estimate === 'number' && Number.isFinite(v.estimate) ? v.estimate : null;
  t.note = net(v.note);
  if (regle === '') {
    delete t.rrule;
    delete t.rdebut;
  } else if (regle !== undefined && (regle !== t.rrule || !t.rdebut)) {
    t.rrule = regle;
    t.rdebut = t.due;
  }
  store.changerStatut(t, v.status, quand);
  return t;
}


/**
 * Creates or edits a task.
 * @param {import('./store.js').Task | null} [t]
 * @param {{ projectId?: string }} [presets]
 */
export function openTask(t, presets = {}) {
  const neuf = !t;
  const jour = (t && t.due) || todayKey();
  const values = {
    ...(neuf
      ? { title: '', projectId: presets.projectId || '', status: 'todo', due: '', estimate: null, note: '' }
      : { title: t.title, projectId: t.projectId, status: t.status, due: t.due, estimate: t.estimate, note: t.note }),
    ...valeursRepetition(t?.rrule || '', t?.rdebut || jour, jour),
  };
  return formDialog({
    title: neuf ? 'Nouvelle tâche' : 'Modifier la tâche',
    values,
    fields: [
      { k: 'title', label: 'Tâche', placeholder: 'Refondre la page produit' },
      { k: 'projectId', label: 'Projet', type: 'chips', options: store.db.projects.map((p) => ({ v: p.id, label: p.name, color: p.color })) },
      { k: 'status', label: 'Statut', type: 'seg', options: STATUTS },
      { row: [{ k: 'due', label: 'Échéance', type: 'date' }, { k: 'estimate', label: 'Estimé (h)', type: 'number', step: 0.5, min: 0 }] },
      ...champsRepetition(jour),
      { k: 'note', label: 'Note', type: 'textarea' },
    ],
    onSave: (v, dlg) => {
      if (!net(v.title)) return refuserVide(dlg, 'title');
      if (typeof v.estimate === 'number' && v.estimate < 0) {
        erreur(dlg, 'Une estimation ne peut pas être négative.');
        return false;
      }
      const r = regleDesValeurs(v, texte(v.due) || jour);
      if ('raison' in r) {
        erreur(dlg, r.raison);
        return false;
      }
      if (r.regle && !v.due) return refuser(dlg, 'due', 'Une tâche qui se répète part de son échéance : choisis la première.');
      const ecrire = () => {
        const quand = maintenant();
        const cible = stocke(store.db.tasks, t);
        /** @type {import('./store.js').Task} */
        const x = cible || { id: uid(), createdAt: quand, title: '', projectId: '', status: 'todo', due: '', estimate: null, note: '' };
        // In the list before its status is set: its next one, if any, comes after it.
        if (!store.db.tasks.includes(x)) store.db.tasks.push(x);
        appliquerTache(x, v, quand, r.regle);
        garder(store.db.tasks, x);
        return true;
      };
      if (!r.regle) return ecrire();
      return store.preparerSeries().then((ok) => {
        if (ok) return ecrire();
        erreur(dlg, MSG_SANS_REGLES);
        return false;
      });
    },
    onDelete: neuf ? undefined : () => {
      supprimerTache(t.id);
      store.changed();
      toast('Tâche supprimée');
    },
  });
}

/* ---------- goals ---------- */

const HORIZONS = [
  { v: 'quotidien', label: "Aujourd'hui" },
  { v: 'court', label: 'Court terme' },
  { v: 'moyen', label: 'Moyen terme' },
  { v: 'long', label: 'Long terme' },
];

/**
 * The steps of a goal from its lines: a line with the text of an existing step keeps
 * that step's done state (the first such step); any other line starts not done.
 * @param {string} text @param {{ t: string, done: boolean }[]} anciennes
 */
export function etapesObjectif(text, anciennes = []) {
  return lignes(text).map((t) => {
    const s = anciennes.find((x) => x && x.t === t);
    return { t, done: !!(s && s.done) };
  });
}

/**
 * Creates or edits a goal with its steps.
 * @param {import('./store.js').Goal | null} [g]
 * @param {{ horizon?: import('./store.js').Goal['horizon'], projectId?: string }} [presets]
 */
export function openGoal(g, presets = {}) {
  const neuf = !g;
  const values = neuf
    ? { title: '', horizon: presets.horizon || 'court', projectId: presets.projectId || '', due: '', stepsText: '', note: '' }
    : { title: g.title, horizon: g.horizon, projectId: g.projectId, due: g.due, stepsText: (g.steps || []).map((s) => s.t).join('\n'), note: g.note };
  return formDialog({
    title: neuf ? 'Nouvel objectif' : "Modifier l'objectif",
    values,
    fields: [
      { k: 'title', label: 'Objectif', placeholder: 'Passer Quillane à 20 k€/mois' },
      { k: 'horizon', label: 'Horizon', type: 'seg', options: HORIZONS },
      { row: [{ k: 'projectId', label: 'Projet', type: 'select', options: choixProjets() }, { k: 'due', label: 'Pour le', type: 'date' }] },
      { k: 'stepsText', label: 'Étapes (une par ligne)', type: 'textarea', placeholder: 'Auditer la page actuelle\nÉcrire la nouvelle structure' },
      { k: 'note', label: 'Note', type: 'textarea' },
    ],
    onSave: (v, dlg) => {
      const title = net(v.title);
      if (!title) return refuserVide(dlg, 'title');
      const cible = stocke(store.db.goals, g);
      /** @type {import('./store.js').Goal} */
      const r = cible || { id: uid(), createdAt: maintenant(), done: false, title, horizon: 'court', projectId: '', due: '', note: '', steps: [] };
      r.steps = etapesObjectif(v.stepsText, r.steps || []);
      r.title = title;
      r.horizon = v.horizon;
      r.projectId = texte(v.projectId);
      r.due = texte(v.due);
      r.note = net(v.note);
      garder(store.db.goals, r);
      return true;
    },
    onDelete: neuf ? undefined : () => {
      store.supprimerObjet('objectif', g.id);
      store.changed();
      toast('Objectif supprimé');
    },
  });
}

/* ---------- overdue tasks ---------- */

/**
 * An overdue task never moves by itself: it gets a new date, or it is killed. From the
 * third rescheduling on, keeping it needs a reason.
 * @param {import('./store.js').Task} t
 */
export function openRetard(t) {
  const n = t.reports || 0;
  const insiste = n >= 2;
  /** @type {(Champ | Rangee)[]} */
  const fields = [{ k: 'due', label: 'Nouveau créneau (obligatoire)', type: 'date' }];
  if (insiste) {
    fields.push({
      k: 'pourquoi', label: `Reportée ${n} fois déjà · pourquoi tu la gardes ?`, type: 'textarea',
      placeholder: "Si tu ne sais pas quoi écrire ici, c'est probablement qu'il faut la tuer.",
    });
  }
  const cible = () => stocke(store.db.tasks, t);
  return formDialog({
    title: `En retard · ${t.title}`,
    values: { due: '', pourquoi: t.pourquoiGarde ?? '' },
    fields,
    saveLabel: 'Replanifier',
    deleteLabel: 'La tuer',
    onSave: (v, dlg) => {
      if (!v.due) return refuser(dlg, 'due', 'Une tâche sans moment n\'est pas une tâche');
      const pourquoi = net(v.pourquoi);
      if (insiste && !pourquoi) return refuser(dlg, 'pourquoi', 'Dis pourquoi tu la gardes, ou tue-la');
      const r = cible();
      r.due = texte(v.due);
      r.reports = n + 1;
      if (insiste) r.pourquoiGarde = pourquoi;
      garder(store.db.tasks, r);
      return true;
    },
    onDelete: () => {
      const r = cible();
      store.changerStatut(r, 'killed', maintenant());
      garder(store.db.tasks, r);
      toast('Tâche tuée');
    },
  });
}

/**
 * A refusal with its reason: in the toast, and on the dialog's own line, since the
 * page behind a modal dialog is dimmed.
 * @param {HTMLElement} dlg @param {string} k the field to go back to @param {string} msg
 */
function refuser(dlg, k, msg) {
  toast(msg);
  erreur(dlg, msg);
  refuserVide(dlg, k);
  return false;
}

/* ---------- decisions ---------- */

/**
 * The same day number three months later; a day missing in that month runs over into
 * the next one (30 November gives 2 March, or 1 March in a leap year).
 * @param {Date} d
 */
export function dansTroisMois(d) {
  return dkey(new Date(d.getFullYear(), d.getMonth() + 3, d.getDate()));
}

/** @param {unknown} v 1..5 or null */
const note5 = (v) => (typeof v === 'number' && v >= 1 && v <= 5 ? Math.round(v) : null);

/**
 * Records a structuring decision: what was believed true while deciding is the field
 * the review will judge.
 * @param {import('./store.js').Decision | null} [d]
 */
export function openDecision(d) {
  const neuf = !d;
  const values = neuf
    ? { decision: '', assumptions: '', falsification: '', projectId: '', reviewDate: dansTroisMois(new Date()), miroUrl: '', energie: null, clarte: null, pression: null }
    : { decision: d.decision, assumptions: d.assumptions, falsification: d.falsification, projectId: d.projectId, reviewDate: d.reviewDate, miroUrl: d.miroUrl, energie: d.energie, clarte: d.clarte, pression: d.pression };
  return formDialog({
    title: neuf ? 'Nouvelle décision' : 'Modifier la décision',
    wide: true,
    values,
    fields: [
      { k: 'decision', label: 'Ce que je tranche', placeholder: 'Passer la page produit en page devis' },
      {
        k: 'assumptions', label: 'Ce que je crois vrai en décidant', type: 'textarea',
        placeholder: 'Les visiteurs ne commandent pas en ligne sans voir une maquette.\nLe panier moyen justifie un devis manuel.',
      },
      { k: 'falsification', label: "Ce qui me ferait dire dans 3 mois que j'ai eu tort", type: 'textarea', placeholder: "Le taux de demande de devis n'a pas bougé, ou les délais ont explosé." },
      { row: [{ k: 'projectId', label: 'Projet', type: 'select', options: choixProjets() }, { k: 'reviewDate', label: 'Relire le', type: 'date' }] },
      { k: 'miroUrl', label: 'Frame Miro où la réflexion a eu lieu', type: 'url', placeholder: 'https://miro.com/app/board/…' },
      { row: [{ k: 'energie', label: 'Énergie', type: 'scale5' }, { k: 'clarte', label: 'Clarté', type: 'scale5' }, { k: 'pression', label: 'Pression', type: 'scale5' }] },
    ],
    onSave: (v, dlg) => {
      const texteDecision = net(v.decision);
      if (!texteDecision) return refuserVide(dlg, 'decision');
      const cible = stocke(store.db.decisions, d);
      /** @type {import('./store.js').Decision} */
      const r = cible || /** @type {any} */ ({ id: uid(), takenAt: maintenant() });
      r.decision = texteDecision;
      r.assumptions = net(v.assumptions);
      r.falsification = net(v.falsification);
      r.miroUrl = net(v.miroUrl);
      r.projectId = texte(v.projectId);
      r.reviewDate = texte(v.reviewDate) || dansTroisMois(new Date());
      r.energie = note5(v.energie);
      r.clarte = note5(v.clarte);
      r.pression = note5(v.pression);
      garder(store.db.decisions, r);
      return true;
    },
    onDelete: neuf ? undefined : () => {
      store.supprimerObjet('decision', d.id);
      store.changed();
      toast('Décision supprimée');
    },
  });
}

const VERDICTS = [
  { v: 'justes', label: 'Justes' },
  { v: 'partiel', label: 'En partie' },
  { v: 'fausses', label: 'Fausses' },
];

/**
 * The review of a decision: it judges the reasoning, not the result. The assumptions
 * are shown as a reminder and never written back.
 * @param {import('./store.js').Decision} d
 */
export function openReview(d) {
  return formDialog({
    title: `Relecture · ${d.decision}`,
    wide: true,
    saveLabel: 'Clore la relecture',
    values: { __rappel: net(d.assumptions) ? d.assumptions : '(rien de noté)', verdict: d.verdict ?? null, bilan: d.bilan ?? '' },
    fields: [
      { k: '__rappel', label: 'Ce que tu croyais vrai', type: 'textarea', readonly: true },
      { k: 'verdict', label: 'Les hypothèses tenaient-elles ?', type: 'seg', options: VERDICTS },
      { k: 'bilan', label: "Ce que j'en retiens", type: 'textarea', placeholder: 'Pas « ça a marché » : pourquoi le raisonnement tenait ou non.' },
    ],
    onSave: (v) => {
      const r = stocke(store.db.decisions, d);
      r.verdict = VERDICTS.some((x) => x.v === v.verdict) ? v.verdict : null;
      r.bilan = net(v.bilan);
      r.reviewedAt = maintenant();
      garder(store.db.decisions, r);
      toast('Relecture enregistrée');
      return true;
    },
  });
}
