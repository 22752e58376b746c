// The settings dialog's "Importer un calendrier (.ics)" section. The parser is fetched
// only when a file is chosen: it weighs more than the rest of the page's logic, and
// most starts never need it.

import { esc, uid, toast, todayKey, parseKey } from '../util.js';
import * as store from '../store.js';
import { lireCalendrier, ajouterCalendrier, retirerAjout, periodeParDefaut, bilanAjout, ADRESSE_ICAL } from './ical-import.js';
import { creerExpanseur } from '../donnees/recurrence.js';

/** @typedef {import('./ical-import.js').Ajout} Ajout */

/** Larger than any calendar a person keeps; a larger file is not read at all. */
const TAILLE_MAX = 50 * 1024 * 1024;

export const MSG_PARSEUR = 'Le lecteur de calendriers n’a pas pu être chargé : réessaie, connecté ou depuis le programme de bureau.';

const MARKUP = (p) => `<div class="f" id="sIcsSection"><div class="lab">Importer un calendrier (.ics)</div>
  <div class="hint">Les événements d’un autre agenda deviennent des blocs (journées entières : des notes du jour), un événement répété un bloc répété quand sa règle est de celles que KAVELO propose. Un événement déjà là n’est pas ajouté deux fois.</div>
  <div class="set-btns"><label class="hint" for="sIcsDe">Événements répétés du</label> <input type="date" id="sIcsDe" value="${esc(p.de)}">
  <label class="hint" for="sIcsA">au</label> <input type="date" id="sIcsA" value="${esc(p.a)}"></div>
  <div class="set-btns"><button type="button" class="btn sm" id="sIcs">⬆ Importer un calendrier (.ics)</button>
  <input type="file" id="sIcsFile" accept=".ics,text/calendar" hidden>
  <button type="button" class="btn sm" id="sIcsRetirer" hidden>Retirer cet import</button></div>
  <div class="hint" id="sIcsInfo" role="status"></div></div>`;

/** @type {Promise<any> | null} */
let parseur = null;
/** ical.js, loaded once, on the first import. */
function chargerParseur() {
  // A computed address keeps the parser out of the type check: it is not our code.
  parseur ||= import(new URL(ADRESSE_ICAL, import.meta.url).href).then((m) => m.default).catch((e) => {
    parseur = null;
    throw e;
  });
  return parseur;
}

/** @param {File} f @returns {Promise<string>} */
const lireTexte = (f) => (typeof f.text === 'function' ? f.text() : new Response(f).text());

/**
 * Adds the section after `apres` in the settings dialog and wires it.
 * @param {HTMLElement} apres the section it follows @param {() => void} repeindre the dialog's lists and counts
 */
export function brancherCalendrier(apres, repeindre) {
  apres.insertAdjacentHTML('afterend', MARKUP(periodeParDefaut(parseKey(todayKey()))));
  const racine = /** @type {HTMLElement} */ (apres.nextElementSibling);
  const q = (/** @type {string} */ s) => /** @type {HTMLInputElement} */ (racine.querySelector(s));
  const fichier = q('#sIcsFile');
  const info = q('#sIcsInfo');
  const retirer = q('#sIcsRetirer');
  /** @type {Ajout | null} */
  let dernier = null;

  q('#sIcs').addEventListener('click', () => fichier.click());
  fichier.addEventListener('change', async () => {
    const f = fichier.files && fichier.files[0];
    if (!f) return;
    try {
      if (f.size > TAILLE_MAX) {
        info.textContent = 'Ce fichier est bien trop gros pour un calendrier : rien n’a été ajouté.';
        return;
      }
      let de = q('#sIcsDe').value;
      let a = q('#sIcsA').value;
      if (!de || !a) ({ de, a } = periodeParDefaut(parseKey(todayKey())));
      if (de > a) [de, a] = [a, de];
      let ICAL;
      try {
        ICAL = await chargerParseur();
      } catch {
        info.textContent = MSG_PARSEUR;
        return;
      }
      let texte;
      try {
        texte = await lireTexte(f);
      } catch {
        info.textContent = 'Ce fichier ne peut pas être lu : rien n’a été ajouté.';
        return;
      }
      const lu = lireCalendrier(texte, ICAL, { de, a }, { ex: creerExpanseur(ICAL) });
      if ('raison' in lu) {
        info.textContent = `${lu.raison} Rien n’a été ajouté.`;
        return;
      }
      // Duplicates are looked for in the whole record, not only the months on screen.
      await store.complet;
      dernier = ajouterCalendrier(store.db, lu, uid);
      // One write, in one turn: the whole import is one gesture to undo.
      const ajoute = dernier.blocs.length || dernier.notes.length || dernier.series.length;
      if (ajoute) store.changed();
      info.textContent = bilanAjout(dernier);
      retirer.hidden = !ajoute;
      repeindre();
    } finally {
      fichier.value = '';
    }
  });
  retirer.addEventListener('click', () => {
    if (!dernier) return;
    retirerAjout(store.db, dernier);
    store.changed();
    dernier = null;
    retirer.hidden = true;
    info.textContent = 'Import retiré : ce qu’il avait ajouté est parti, le reste est intact.';
    repeindre();
    toast('Import retiré');
  });
}
