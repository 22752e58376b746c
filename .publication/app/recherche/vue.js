// The "Rechercher" dialog: a field, and as the person types the items found across
// the whole record, grouped by kind, newest first, each opening where it lives. The
// index itself (moteur.js, with the search library) is loaded only once the page has
// drawn and the whole record is in memory: it never stands in the way of the first
// render.

import * as store from '../store.js';
import { esc, toast } from '../util.js';
import { openTask, openGoal, openDecision, openRoutine } from '../dialogs.js';
import { scrollTo } from '../daybar.js';
import { dateFrancaise, documentDe, COLL_DE } from './documents.js';
import { extrait } from './texte.js';

/** @typedef {import('./index.js').Resultats} Resultats */
/** @typedef {import('./index.js').Fiche} Fiche */
/** @typedef {import('./index.js').Groupe} Groupe */
/** @typedef {import('./documents.js').Document} Document */
/** @typedef {import('./documents.js').Genre} Genre */

/** Results shown at first in each kind, and how many more each "Afficher plus" adds. */
export const AFFICHES = 5;
export const PAS = 20;

export const TITRE = 'Rechercher';
export const INVITE = 'Cherche dans le journal, les faits et notes, les blocs, les tâches, les objectifs, les décisions, les projets, les routines et les outils. Les accents et les majuscules ne comptent pas ; un début de mot suffit ; des mots « entre guillemets » se suivent.';
export const EN_LECTURE = 'L’historique est encore en lecture : les jours les plus anciens s’ajouteront d’eux-mêmes.';
export const MSG_DISPARU = 'Cet élément n’existe plus.';

/** @param {string} saisie */
export const rienTrouve = (saisie) => `Rien ne correspond à « ${saisie.trim()} ».`;

/** @param {Groupe} g "(12)", or "(plus de 500)" past what a kind counts */
export const compte = (g) => `(${g.plus ? `plus de ${g.total - 1}` : g.total})`;

/** @type {Promise<typeof import('./moteur.js')> | null} */
let moteur = null;

/**
 * Loads the index (and starts building it); at once when asked, else when the page
 * rests. A computed address: the modules the page asks for at start are those its
 * imports name, and the index with its library is none of them.
 */
function chargerMoteur() {
  moteur ||= /** @type {Promise<typeof import('./moteur.js')>} */ (import(new URL('./moteur.js', import.meta.url).href));
  return moteur;
}

/**
 * Called once the page has drawn: the index is built from the whole record, at rest,
 * and kept up to date from then on.
 */
export function demarrerRecherche() {
  const aRepos = /** @type {any} */ (globalThis).requestIdleCallback || ((/** @type {() => void} */ f) => setTimeout(f, 0));
  store.complet.then(() => aRepos(() => { chargerMoteur().catch(() => { moteur = null; }); }, { timeout: 2000 }));
}

/* ---------- one result ---------- */

/**
 * @typedef {object} Ligne
 * @property {string} titre markup: escaped, words found marked
 * @property {string} extrait markup, or ""
 * @property {string} date
 */

/**
 * What a result row shows: its title (for the journal, its day) and, when the words
 * were found further on or the title has none, the stretch of text around them.
 * @param {Document} d @param {import('./texte.js').Requete} r @returns {Ligne}
 */
export function ligneDe(d, r) {
  const date = dateFrancaise(d);
  if (d.genre === 'journal') return { titre: esc(date), extrait: extrait(d.corps, r).html, date: '' };
  const t = extrait(d.titre, r, 120);
  const c = d.corps ? extrait(d.corps, r) : null;
  return {
    titre: d.titre ? t.html : '<i>Sans titre</i>',
    extrait: c && (c.trouve || !t.trouve) ? c.html : '',
    date,
  };
}

/* ---------- the dialog ---------- */

/** @type {HTMLDialogElement | null} */
let ouvert = null;

/**
 * Opens "Rechercher" (or gives the field the focus again when it is open). The writes
 * still pending go first, so that what was just deleted is already out of the index.
 */
export function ouvrirRecherche() {
  if (ouvert) {
    ouvert.querySelector('input')?.focus();
    return ouvert;
  }
  try { store.ecrire(); } catch { /* written at the next change */ }
  const d = document.createElement('dialog');
  d.className = 'lg rch';
  d.setAttribute('aria-labelledby', 'rchTitre');
  d.innerHTML = `<div class="dlg-h" id="rchTitre">${TITRE}</div>`
    + '<div class="rch-champ"><input id="rchSaisie" type="search" role="combobox" aria-expanded="false" aria-controls="rchListe" aria-autocomplete="list"'
    + ' aria-label="Rechercher dans tout l’historique" placeholder="Un mot, un début de mot, « une phrase »…" autocomplete="off" spellcheck="false" enterkeyhint="search"></div>'
    // The results scroll: the region takes the focus, so that the keyboard scrolls it too.
    + '<div class="dlg-b rch-b" role="region" aria-label="Résultats de la recherche" tabindex="0"><div id="rchListe" role="listbox" aria-label="Résultats" aria-busy="true" hidden></div>'
    + `<p class="rch-avis hint" role="status">${esc(INVITE)}</p></div>`
    + '<div class="dlg-f"><span class="rch-touches hint"><kbd>↑</kbd><kbd>↓</kbd> choisir · <kbd>Entrée</kbd> ouvrir · <kbd>Échap</kbd> fermer</span>'
    + '<span class="spacer"></span><button type="button" class="btn" data-a="fermer">Fermer</button></div>';
  document.body.append(d);
  ouvert = d;
  const champ = /** @type {HTMLInputElement} */ (d.querySelector('#rchSaisie'));
  const liste = /** @type {HTMLElement} */ (d.querySelector('#rchListe'));
  const avis = /** @type {HTMLElement} */ (d.querySelector('.rch-avis'));

  /** @type {Resultats | null} */
  let res = null;
  /** @type {Map<Genre, number>} how many each kind shows */
  let montres = new Map();
  /** @type {{ f?: Fiche, plus?: Genre }[]} the rows in order, for the arrows */
  let rangees = [];
  let actif = -1;
  /** @type {(() => void) | null} */
  let arreter = null;

  const dessiner = () => {
    const saisie = champ.value;
    // Busy while the index is still reading the record: what it shows may grow.
    liste.setAttribute('aria-busy', String(!res || !res.complet));
    if (!res) {
      liste.hidden = true;
      liste.innerHTML = '';
      avis.textContent = saisie.trim() ? EN_LECTURE : INVITE;
      rangees = [];
      champ.setAttribute('aria-expanded', 'false');
      champ.removeAttribute('aria-activedescendant');
      return;
    }
    rangees = [];
    let html = '';
    for (const g of res.groupes) {
      const n = Math.min(g.fiches.length, montres.get(g.genre) || AFFICHES);
      const idG = `rchG-${g.genre}`;
      html += `<div role="group" class="rch-groupe" aria-labelledby="${idG}"><div class="rch-g" id="${idG}" role="presentation">${esc(g.nom)} <span class="n">${esc(compte(g))}</span></div>`;
      for (let i = 0; i < n; i++) {
        const f = g.fiches[i];
        const doc = documentDe(f.coll, f.item, f.rang);
        if (!doc) continue;
        const l = ligneDe(doc, res.requete);
        const k = rangees.push({ f }) - 1;
        html += `<div role="option" id="rchR${k}" class="rch-r" data-k="${k}" aria-selected="false"><div class="rch-t">${l.titre}</div>`
          + (l.extrait ? `<div class="rch-x">${l.extrait}</div>` : '') + (l.date ? `<div class="rch-d">${esc(l.date)}</div>` : '') + '</div>';
      }
      const reste = Math.min(g.fiches.length, g.plus ? g.total - 1 : g.total) - n;
      if (reste > 0) {
        const k = rangees.push({ plus: g.genre }) - 1;
        html += `<div role="option" id="rchR${k}" class="rch-r rch-plus" data-k="${k}" aria-selected="false">Afficher ${Math.min(PAS, reste)} de plus</div>`;
      }
      html += '</div>';
    }
    liste.innerHTML = html;
    liste.hidden = !rangees.length;
    champ.setAttribute('aria-expanded', String(rangees.length > 0));
    const phrases = [];
    if (res.vide) phrases.push(INVITE);
    else if (!res.groupes.length) phrases.push(rienTrouve(saisie));
    if (!res.vide && !res.complet) phrases.push(EN_LECTURE);
    avis.textContent = phrases.join(' ');
    avis.hidden = !phrases.length;
    activer(Math.min(Math.max(actif, 0), rangees.length - 1));
  };

  /** @param {number} k */
  const activer = (k) => {
    liste.querySelector('.rch-r.actif')?.classList.remove('actif');
    liste.querySelector('[aria-selected="true"]')?.setAttribute('aria-selected', 'false');
    actif = k;
    const el = k >= 0 ? liste.querySelector(`#rchR${k}`) : null;
    if (!el) {
      champ.removeAttribute('aria-activedescendant');
      return;
    }
    el.classList.add('actif');
    el.setAttribute('aria-selected', 'true');
    champ.setAttribute('aria-activedescendant', el.id);
    el.scrollIntoView({ block: 'nearest' });
  };

  const chercher = () => {
    const m = moteurPret;
    if (!m) {
      res = null;
      dessiner();
      return;
    }
    res = m.index.chercher(champ.value);
    dessiner();
  };
  /** @type {typeof import('./moteur.js') | null} */
  let moteurPret = null;
  chargerMoteur().then((m) => {
    moteurPret = m;
    if (!d.isConnected) return;
    arreter = m.surChangement(() => { if (d.isConnected) chercher(); });
    chercher();
  }, () => {
    moteur = null;
    avis.textContent = 'La recherche n’a pas pu se charger. Recharge la page.';
  });

  /** @param {number} k */
  const ouvrir = (k) => {
    const r = rangees[k];
    if (!r) return;
    if (r.plus) {
      montres.set(r.plus, (montres.get(r.plus) || AFFICHES) + PAS);
      dessiner();
      activer(k);
      return;
    }
    const doc = r.f && documentDe(r.f.coll, r.f.item, r.f.rang);
    if (!doc) return;
    d.close();
    allerA(doc);
  };

  champ.addEventListener('input', () => {
    montres = new Map();
    actif = 0;
    chercher();
    liste.scrollTop = 0;
  });
  champ.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!rangees.length) return;
      const pas = e.key === 'ArrowDown' ? 1 : -1;
      activer((actif + pas + rangees.length) % rangees.length);
    } else if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      if (actif >= 0) ouvrir(actif);
    } else if (e.key === 'Escape') {
      // A search field would only empty itself: Escape closes, whatever was typed.
      e.preventDefault();
      d.close();
    } else if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'k') {
      e.preventDefault();
      champ.select();
    }
  });
  liste.addEventListener('click', (e) => {
    const el = /** @type {HTMLElement} */ (e.target).closest('.rch-r[data-k]');
    if (el instanceof HTMLElement) ouvrir(Number(el.dataset.k));
  });
  liste.addEventListener('pointermove', (e) => {
    const el = /** @type {HTMLElement} */ (e.target).closest('.rch-r[data-k]');
    if (el instanceof HTMLElement && Number(el.dataset.k) !== actif) activer(Number(el.dataset.k));
  });
  d.querySelector('[data-a="fermer"]').addEventListener('click', () => d.close());
  d.addEventListener('close', () => {
    arreter?.();
    if (ouvert === d) ouvert = null;
    d.remove();
  });
  d.showModal();
  champ.focus();
  return d;
}

/* ---------- where an item lives ---------- */

/**
 * Shows a view of the shell, on a day when given one (the tools' grid for the tools,
 * rather than a tool in the frame): the shell switches and draws at once, before this
 * returns.
 * @param {string} vue @param {string} [date] a day key
 */
function aller(vue, date) {
  window.dispatchEvent(new CustomEvent('kavelo:aller', { detail: { vue, date } }));
}

/**
 * Brings an element into view, marked until it loses the focus it is given.
 * @param {Element | null} el
 */
function montrer(el) {
  if (!(el instanceof HTMLElement)) return;
  el.scrollIntoView({ block: 'center' });
  el.classList.add('rch-trouve');
  el.addEventListener('blur', () => el.classList.remove('rch-trouve'), { once: true });
  if (!el.hasAttribute('tabindex') && !el.isContentEditable && !/^(A|BUTTON|INPUT|TEXTAREA|SELECT)$/.test(el.tagName)) el.setAttribute('tabindex', '-1');
  el.focus({ preventScroll: true });
}

/**
 * The kinds that open in their own dialog, over the view they live in.
 * @type {Partial<Record<Genre, { liste: 'tasks' | 'goals' | 'decisions' | 'routines', vue: string, ouvrir: (x: any) => void }>>}
 */
const DANS_UN_DIALOGUE = {
  tache: { liste: 'tasks', vue: 'focus', ouvrir: (t) => openTask(t) },
  objectif: { liste: 'goals', vue: 'focus', ouvrir: (g) => openGoal(g) },
  decision: { liste: 'decisions', vue: 'decisions', ouvrir: (x) => openDecision(x) },
  routine: { liste: 'routines', vue: 'day', ouvrir: (r) => openRoutine(r) },
};

/**
 * Opens a found item where it lives: its day (the journal, the entry, the block on
 * the grid), its dialog in its view (task, goal, decision, routine), the project's
 * tasks, the tool's card. An item gone since it was found is said so.
 * @param {Document} d
 */
export function allerA(d) {
  const liste = /** @type {any} */ (store.db)[COLL_DE[d.genre]];
  const item = d.genre === 'journal' ? true : Array.isArray(liste) ? liste.find((x) => x?.id === d.id) : undefined;
  if (!item) {
    toast(MSG_DISPARU);
    return;
  }
  // Its month is where an edit made from here lands: the next write looks at it.
  if (d.jour || d.instant) store.moisConsulte(d.jour || d.instant);
  const dialogue = DANS_UN_DIALOGUE[d.genre];
  if (dialogue) {
    aller(dialogue.vue);
    dialogue.ouvrir(item);
    return;
  }
  switch (d.genre) {
    case 'journal':
      aller('day', d.jour);
      montrer(document.querySelector('#dJournalHost .ed-zone') || document.querySelector('#dJournalHost'));
      return;
    case 'entree':
      aller('day', d.jour);
      montrer(document.querySelector(`#dEvents [data-ligne="${CSS.escape(d.id)}"]`));
      return;
    case 'bloc':
      aller('day', d.jour);
      if (d.debut !== null) scrollTo(d.debut, true);
      montrer(document.querySelector(`#grid .blk[data-id="${CSS.escape(d.id)}"]`));
      return;
    case 'projet': {
      aller('focus');
      // The project's chip, as the person would choose it: the view shows its items.
      const chip = document.querySelector(`#pjBar [data-pj="${CSS.escape(d.id)}"]`);
      if (chip instanceof HTMLElement && !chip.classList.contains('on')) chip.click();
      montrer(document.querySelector(`#pjBar [data-pj="${CSS.escape(d.id)}"]`));
      return;
    }
    case 'outil':
      aller('links');
      montrer(document.querySelector(`#linkGrid .lk[data-id="${CSS.escape(d.id)}"]`));
  }
}
