// A question with a few answers, for what the platform's yes-or-no box cannot ask:
// changing one occurrence of a repeating block (this one, this one and the following
// ones, all of them). Built like the form dialogs, shown modally; Escape, "Annuler"
// or any other close answers null, and nothing is changed.

import { esc } from '../util.js';
import * as store from '../store.js';

/** @typedef {import('../store.js').Block} Block */
/** @typedef {import('../store.js').Portee} Portee */

/** @typedef {{ v: string, label: string }} Reponse */

let numero = 0;

/**
 * Asks, and resolves with the `v` of the answer chosen, or null.
 * @param {{ titre: string, texte: string, reponses: Reponse[] }} q
 * @returns {Promise<string | null>}
 */
export function demander(q) {
  const pre = `q${++numero}`;
  const dlg = document.createElement('dialog');
  dlg.className = 'fdlg question';
  dlg.setAttribute('aria-labelledby', `${pre}_h`);
  dlg.setAttribute('aria-describedby', `${pre}_t`);
  dlg.innerHTML = `<div class="dlg-h" id="${pre}_h">${esc(q.titre)}</div>`
    + `<div class="dlg-b"><p id="${pre}_t">${esc(q.texte)}</p>`
    + `<div class="question-choix">${q.reponses.map((r) => `<button type="button" class="btn" data-v="${esc(r.v)}">${esc(r.label)}</button>`).join('')}</div></div>`
    + '<div class="dlg-f"><span class="spacer"></span><button type="button" class="btn" data-a="cancel">Annuler</button></div>';
  return new Promise((ok) => {
    /** @type {string | null} */
    let reponse = null;
    dlg.addEventListener('click', (e) => {
      const b = /** @type {HTMLElement} */ (e.target).closest('button');
      if (!b || !dlg.contains(b)) return;
      if (b.dataset.v !== undefined) reponse = b.dataset.v;
      dlg.close();
    });
    dlg.addEventListener('close', () => {
      dlg.remove();
      ok(reponse);
    });
    document.body.append(dlg);
    dlg.showModal();
    /** @type {HTMLElement | null} */ (dlg.querySelector('.question-choix button'))?.focus();
  });
}

/**
 * The answers about an occurrence of a repeating block: alone, with the following
 * ones (none when it is the first: it would be all of them), the whole series.
 * @param {{ premiere: boolean, seule?: boolean }} o `seule` false when a change
 *   cannot be made to one occurrence alone (its rule)
 * @returns {Reponse[]}
 */
export function reponsesOccurrence(o) {
  /** @type {Reponse[]} */
  const r = [];
  if (o.seule !== false) r.push({ v: 'une', label: 'Celui-ci seulement' });
  if (!o.premiere) r.push({ v: 'suivantes', label: 'Celui-ci et les suivants' });
  r.push({ v: 'toutes', label: 'Toute la série' });
  return r;
}

/**
 * Which occurrences a change of one of them is for, asked at that moment: resolves the
 * answer, the only one when there is no choice (a block that does not repeat, or its
 * first occurrence and a rule changed), or null when the person cancels.
 * @param {Block} occ the occurrence as it was shown
 * @param {{ supprimer?: boolean, seule?: boolean }} [o] `seule` false: not for it alone (its rule changed)
 * @returns {Promise<Portee | null>}
 */
export async function demanderPortee(occ, o = {}) {
  const s = store.serieDe(occ);
  if (!s) return 'une';
  const reponses = reponsesOccurrence({ premiere: (occ.occurrence || occ.date) <= s.debut, seule: o.seule });
  if (reponses.length === 1) return /** @type {Portee} */ (reponses[0].v);
  const nom = occ.title && occ.title.trim() ? occ.title : store.cat(occ.catId).name;
  const r = await demander({
    titre: o.supprimer ? 'Supprimer un bloc répété' : 'Modifier un bloc répété',
    texte: `« ${nom} » : ${store.decrireRegle(s.rrule, s.debut)}. ${o.supprimer ? 'Supprimer' : 'Ce changement vaut pour'} :`,
    reponses,
  });
  return /** @type {Portee | null} */ (r);
}
