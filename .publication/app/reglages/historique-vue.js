// The settings dialog's "Corbeille" and "Historique" sections: what was deleted, ready
// to come back, and the restore points with what going back to each would change.
// The rules are in corbeille.js and historique.js; here only the drawing and the clicks.

import { esc, toast, parseKey, longDate } from '../util.js';
import * as store from '../store.js';
import { listerCorbeille, vider, enAttente, GENRES as GENRES_CORBEILLE, Q_VIDER, MSG_DEJA_LA } from '../donnees/corbeille.js';
import {
  coffre, listerPoints, textesDuPoint, recordDuPoint, ecarts, phrasesEcarts, piecesActuelles, espacePoints, RAISONS,
} from '../donnees/historique.js';

/** @typedef {import('../donnees/corbeille.js').Entree} Entree */
/** @typedef {import('../donnees/historique.js').Point} Point */

/** The line of the "Données" section that tells the space the points take. */
export const HTML_ESPACE = '<div class="hint" id="sEspacePoints"></div>';

export const HTML_SECTIONS = `<div class="f"><div class="lab">Corbeille</div>
    <div class="hint">Ce qui est supprimé y reste 30 jours.</div>
    <div class="set-list" id="sCorbeille"></div>
    <div class="set-btns"><button type="button" class="btn sm" id="sVider">Vider la corbeille</button></div></div>
  <div class="f"><div class="lab">Historique</div>
    <div class="hint">Un point de restauration par jour d’utilisation (gardé 30 jours), un par mois (gardé 24 mois), et un juste avant chaque import, récupération ou effacement.</div>
    <div class="set-list" id="sPoints"></div></div>`;

/** @param {string} iso */
const quandFr = (iso) => new Date(iso).toLocaleString('fr-FR', { dateStyle: 'long', timeStyle: 'short' });

/**
 * The changes in one line, with the days most touched.
 * @param {import('../donnees/historique.js').Ecarts} e
 */
export function resumeEcarts(e) {
  const phrases = phrasesEcarts(e);
  if (!phrases.length) return 'Rien ne changerait.';
  const jours = e.jours.map(([j, n]) => `${longDate(parseKey(j))} (${n})`).join(', ');
  return `${phrases.join(' · ')}${jours ? ` — jours les plus touchés : ${jours}` : ''}`;
}

/**
 * Draws the two sections in the dialog and answers their clicks.
 * @param {HTMLElement} dlg the settings dialog
 * @param {{ peindre: () => void, sauverAvant: () => Promise<void>, taille: (octets: number) => string }} o the
 *   dialog's repaint, the safety download every replacement of the record offers first, sizes in French
 */
export function brancherHistorique(dlg, o) {
  const q = (/** @type {string} */ s) => /** @type {HTMLElement} */ (dlg.querySelector(s));
  /** @type {Entree[]} */
  let entrees = [];
  /** @type {Point[]} */
  let points = [];

  async function peindreCorbeille() {
    entrees = enAttente(await listerCorbeille(), store.db);
    if (!dlg.isConnected) return;
    q('#sCorbeille').innerHTML = entrees.length
      ? entrees.map((e) => `<div class="set-row" data-corb="${esc(e.id)}"><span class="set-kind hint">${esc(GENRES_CORBEILLE[e.genre]?.nom || e.genre)}</span>`
        + `<span class="set-titre">${esc(e.titre)}</span><span class="hint">${esc(quandFr(e.quand))}</span>`
        + `<button type="button" class="btn sm" data-a="restaurer" aria-label="Restaurer ${esc(e.titre)}">Restaurer</button></div>`).join('')
      : '<div class="hint">La corbeille est vide.</div>';
    /** @type {HTMLButtonElement} */ (q('#sVider')).disabled = !entrees.length;
  }

  async function peindrePoints() {
    const c = coffre();
    points = await listerPoints(c);
    if (!dlg.isConnected) return;
    q('#sPoints').innerHTML = points.length
      ? points.map((p) => `<div class="set-row set-point" data-point="${esc(p.id)}"><span>${esc(quandFr(p.quand))} · ${esc(RAISONS[p.raison] || p.raison)}</span>`
        + '<span class="hint" data-ecarts>…</span>'
        + `<button type="button" class="btn sm" data-a="revenir" aria-label="Restaurer le point du ${esc(quandFr(p.quand))}">Restaurer</button></div>`).join('')
      : '<div class="hint">Aucun point de restauration pour l’instant : le premier est pris après la première modification du jour.</div>';
    const espace = await espacePoints(c);
    if (dlg.isConnected) q('#sEspacePoints').textContent = points.length
      ? `${points.length} point${points.length > 1 ? 's' : ''} de restauration · ${o.taille(espace)}.`
      : 'Aucun point de restauration.';
    const present = await piecesActuelles();
    if (!present) return;
    /** @type {Map<string, string>} */
    const deja = new Map();
    for (const p of points) {
      let texte;
      try {
        texte = resumeEcarts(ecarts(present, await textesDuPoint(c, p, deja, present)));
      } catch (err) {
        texte = /** @type {Error} */ (err).message;
      }
      const cible = dlg.querySelector(`[data-point="${CSS.escape(p.id)}"] [data-ecarts]`);
      if (!cible) return;
      cible.textContent = texte;
    }
  }

  const peindre = () => {
    peindreCorbeille().catch(() => { q('#sCorbeille').textContent = 'La corbeille ne peut pas être lue sur ce navigateur.'; });
    peindrePoints().catch(() => { q('#sPoints').textContent = 'L’historique ne peut pas être lu sur ce navigateur.'; });
  };

  dlg.addEventListener('click', async (ev) => {
    const b = /** @type {HTMLElement | null} */ (/** @type {HTMLElement} */ (ev.target).closest('button'));
    if (!b || !dlg.contains(b)) return;
    if (b.id === 'sVider') {
      if (!confirm(Q_VIDER)) return;
      await vider();
      toast('Corbeille vidée');
      peindre();
      return;
    }
    const row = /** @type {HTMLElement | null} */ (b.closest('[data-corb], [data-point]'));
    if (!row) return;
    if (b.dataset.a === 'restaurer') {
      const e = entrees.find((x) => x.id === row.dataset.corb);
      if (!e) return;
      const deja = store.restaurerCorbeille(e);
      toast(deja ? MSG_DEJA_LA : `Remis en place : ${e.titre}`);
      o.peindre();
      peindre();
    } else if (b.dataset.a === 'revenir') {
      const p = points.find((x) => x.id === row.dataset.point);
      if (!p) return;
      const resume = row.querySelector('[data-ecarts]')?.textContent || '';
      if (!confirm(`Revenir au point du ${quandFr(p.quand)} ? Les données actuelles seront remplacées.\n\n${resume}\n\nUn point de restauration du présent est pris avant.`)) return;
      let rec;
      try {
        rec = await recordDuPoint(coffre(), p);
      } catch (err) {
        toast(/** @type {Error} */ (err).message);
        return;
      }
      await store.pointDeRestauration('retour');
      // The present leaves as a file too, as before an import.
      await o.sauverAvant();
      store.replaceAll(rec);
      document.documentElement.dataset.theme = store.S().theme;
      o.peindre();
      peindre();
      toast('Point de restauration rétabli');
    }
  });

  return peindre;
}
