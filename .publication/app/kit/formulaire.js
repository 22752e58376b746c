// The form dialog builder: the one way editing dialogs are made. A caller gives a
// title, field descriptions and initial values, and gets the values back in its
// handlers; no object kind writes its own markup. Also the few pieces every handler
// shares: reading a field's text, refusing a save on a field, writing a record back.

import { esc, rgba, hhmm, lireHeure, couleurSure } from '../util.js';
import * as store from '../store.js';

/* ---------- field descriptions ---------- */

/**
 * @typedef {object} Option
 * @property {string | number | boolean} v
 * @property {string} label
 * @property {string} [color] chips only
 */

/**
 * @typedef {object} Champ
 * @property {string} k key in the values map; the control's id is "f_" + k
 * @property {string} [label]
 * @property {string} [type] text (default), url, time, date, textarea, number, select, chips, multi (chips of which
 *   several may be on: the values chosen, in the options' order), seg, scale5, or any input type
 * @property {string} [placeholder]
 * @property {Option[]} [options] select, chips, seg
 * @property {string[]} [list] suggestions of a single-line text
 * @property {number} [min]
 * @property {number} [max]
 * @property {number} [step] number; seconds for time
 * @property {boolean} [readonly] shown, never read back
 * @property {(v: Valeurs) => boolean} [si] shown only while the values say so (asked again at each choice)
 * @property {(v: Valeurs) => string} [libelle] a label that follows the values
 */

/** @typedef {{ row: Champ[] }} Rangee */
/** @typedef {Record<string, any>} Valeurs */

/**
 * @typedef {object} OptionsDialogue
 * @property {string} title
 * @property {(Champ | Rangee)[]} fields
 * @property {Valeurs} [values]
 * @property {string} [saveLabel]
 * @property {(v: Valeurs, dlg: HTMLDialogElement) => any} [onSave] false keeps the dialog open
 * @property {(v: Valeurs, dlg: HTMLDialogElement) => any} [onDelete]
 * @property {string} [deleteLabel]
 * @property {{ label: string, run: (v: Valeurs, dlg: HTMLDialogElement) => any }[]} [extra]
 * @property {boolean} [wide]
 */

const COMPOSITES = new Set(['chips', 'multi', 'seg', 'scale5']);

/** @param {unknown} v */
export const texte = (v) => (v === null || v === undefined ? '' : String(v));

/** Suggestions without repeats, first occurrence kept. @param {string[]} list */
export const sansDoublons = (list) => [...new Set(list.map(texte).filter(Boolean))];

/* ---------- building ---------- */

let numero = 0;

/**
 * @param {Champ} f @param {Valeurs} vals @param {string} pre a prefix unique to the dialog, for label ids
 * @returns {string}
 */
function champHTML(f, vals, pre) {
  const type = f.type || 'text';
  const id = `f_${esc(f.k)}`;
  const lid = `${pre}_l_${esc(f.k)}`;
  const v = vals[f.k];
  const choisi = (/** @type {Option['v']} */ o) => (Array.isArray(v) ? v.map(String).includes(String(o)) : v !== null && v !== undefined && String(o) === String(v));
  const composite = COMPOSITES.has(type);
  let lab = '';
  if (f.label) lab = composite ? `<div class="lab" id="${lid}">${esc(f.label)}</div>` : `<label for="${id}" id="${lid}">${esc(f.label)}</label>`;
  const nomme = f.label ? ` aria-labelledby="${lid}"` : '';
  const ph = f.placeholder ? ` placeholder="${esc(f.placeholder)}"` : '';
  const ro = f.readonly ? ' readonly' : '';
  let ctl;
  if (type === 'chips' || type === 'multi') {
    ctl = `<div class="chips${type === 'multi' ? ' multi' : ''}" role="group"${nomme}>${(f.options || []).map((o) => {
      const c = couleurSure(o.color, '#888');
      const on = choisi(o.v);
      return `<button type="button" class="chip${on ? ' on' : ''}" data-v="${esc(o.v)}" aria-pressed="${on}" style="--c:${c};--cbg:${rgba(c, 0.17)}">${o.color ? '<span class="dot"></span>' : ''}${esc(o.label)}</button>`;
    }).join('')}</div>`;
  } else if (type === 'seg') {
    ctl = `<div class="seg" role="group"${nomme}>${(f.options || []).map((o) => {
      const on = choisi(o.v);
      return `<button type="button"${on ? ' class="on"' : ''} data-v="${esc(o.v)}" aria-pressed="${on}">${esc(o.label)}</button>`;
    }).join('')}</div>`;
  } else if (type === 'scale5') {
    ctl = `<div class="scale5" role="group"${nomme}>${[1, 2, 3, 4, 5].map((n) => {
      const on = choisi(n);
      return `<button type="button"${on ? ' class="on"' : ''} data-v="${n}" aria-pressed="${on}">${n}</button>`;
    }).join('')}</div>`;
  } else if (type === 'select') {
    ctl = `<select id="${id}"${nomme}>${(f.options || []).map((o) => `<option value="${esc(o.v)}"${choisi(o.v) ? ' selected' : ''}>${esc(o.label)}</option>`).join('')}</select>`;
  } else if (type === 'textarea') {
    // Filled through the DOM afterwards: markup would eat a leading line break.
    ctl = `<textarea id="${id}" rows="3"${nomme}${ph}${ro}></textarea>`;
  } else {
    const attrs = [];
    for (const a of /** @type {const} */ (['min', 'max', 'step'])) {
      if (f[a] !== undefined && f[a] !== null && type !== 'time') attrs.push(` ${a}="${esc(f[a])}"`);
    }
    let list = '';
    if (f.list && f.list.length) {
      attrs.push(` list="dl_${esc(f.k)}"`);
      list = `<datalist id="dl_${esc(f.k)}">${sansDoublons(f.list).map((s) => `<option value="${esc(s)}"></option>`).join('')}</datalist>`;
    }
    if (type === 'time') {
      // A native time input cannot hold 24:00, the end of a day: a text input read as HH:MM.
      const pas = Math.max(1, Math.round((f.step || 60) / 60));
      ctl = `<input id="${id}" type="text" class="heure" inputmode="numeric" autocomplete="off" spellcheck="false" data-pas="${pas}" placeholder="HH:MM"${nomme}${ro}>`;
    } else {
      const t = type === 'text' ? 'text' : esc(type);
      ctl = `<input id="${id}" type="${t}"${attrs.join('')}${nomme}${ph}${ro} autocomplete="off">${list}`;
    }
  }
  return `<div class="f" data-k="${esc(f.k)}" data-type="${esc(type)}">${lab}${ctl}</div>`;
}

/**
 * Puts the initial values into the single-line and multi-line controls.
 * @param {HTMLElement} dlg @param {Champ[]} champs @param {Valeurs} vals
 */
function remplir(dlg, champs, vals) {
  for (const f of champs) {
    const type = f.type || 'text';
    if (COMPOSITES.has(type) || type === 'select') continue;
    const el = /** @type {HTMLInputElement | HTMLTextAreaElement} */ (controle(dlg, f.k));
    if (!el) continue;
    const v = vals[f.k];
    el.value = type === 'time' && typeof v === 'number' ? hhmm(v) : texte(v);
  }
}

/** The control of field `k`, looked up inside its own dialog. @param {ParentNode} dlg @param {string} k */
export const controle = (dlg, k) => dlg.querySelector(`#${CSS.escape(`f_${k}`)}`);

/** @param {(Champ | Rangee)[]} fields @returns {Champ[]} */
const aplatir = (fields) => fields.flatMap((f) => ('row' in f ? f.row : [f]));

/**
 * Shows a line in the danger colour inside the dialog, for a refusal that belongs to it.
 * An empty text hides the line.
 * @param {HTMLElement} dlg @param {string} msg
 */
export function erreur(dlg, msg) {
  const el = /** @type {HTMLElement} */ (dlg.querySelector('.dlg-err'));
  if (!el) return;
  el.textContent = msg || '';
  el.hidden = !msg;
}

/**
 * Reads every control into the values map (chips, seg and scale5 are already there).
 * A value that cannot be read keeps its previous entry.
 * @param {HTMLElement} dlg @param {Champ[]} champs @param {Valeurs} vals
 * @returns {string | null} why the values cannot be read, or null
 */
function collecter(dlg, champs, vals) {
  /** @type {string | null} */
  let pb = null;
  for (const f of champs) {
    const type = f.type || 'text';
    if (COMPOSITES.has(type) || f.readonly) continue;
    const el = /** @type {HTMLInputElement} */ (controle(dlg, f.k));
    if (!el) continue;
    const nom = f.label || f.k;
    if (type === 'number') {
      if (el.validity && el.validity.badInput) pb ||= `« ${nom} » : ce n'est pas un nombre.`;
      else vals[f.k] = el.value === '' ? null : Number(el.value);
    } else if (type === 'time') {
      const brut = el.value.trim();
      if (brut === '') {
        vals[f.k] = '';
      } else {
        const m = lireHeure(brut);
        if (m === null) {
          pb ||= `« ${nom} » : heure illisible, écris-la HH:MM, de 00:00 à 24:00.`;
          continue;
        }
        el.value = hhmm(m);
        vals[f.k] = hhmm(m);
      }
    } else {
      vals[f.k] = el.value;
    }
  }
  return pb;
}

/** @param {unknown} e */
function motifEchec(e) {
  const nom = e && typeof e === 'object' && 'name' in e ? String(e.name) : '';
  if (nom === 'QuotaExceededError') return 'Pas enregistré : le stockage est plein.';
  const m = e instanceof Error ? e.message : String(e);
  return `Pas enregistré : ${m}`;
}

/**
 * Builds a dialog from field descriptions, shows it modally and returns it. Enter saves
 * (except in a multi-line text, and on a footer button, which does its own thing);
 * Escape and "Annuler" close without calling anything; a closed dialog leaves the page.
 * @param {OptionsDialogue} o
 * @returns {HTMLDialogElement}
 */
export function formDialog(o) {
  const { title, fields = [], saveLabel = 'Enregistrer', onSave, onDelete, deleteLabel = 'Supprimer', extra = [], wide = false } = o;
  const vals = { ...(o.values || {}) };
  const champs = aplatir(fields);
  const pre = `dlg${++numero}`;
  const corps = fields.map((f) => ('row' in f
    ? `<div class="row">${f.row.map((g) => champHTML(g, vals, pre)).join('')}</div>`
    : champHTML(f, vals, pre))).join('');
  const dlg = document.createElement('dialog');
  dlg.className = `fdlg${wide ? ' lg' : ''}`;
  dlg.setAttribute('aria-labelledby', `${pre}_h`);
  dlg.innerHTML = `<div class="dlg-h" id="${pre}_h">${esc(title)}</div>`
    + `<div class="dlg-b">${corps}<div class="dlg-err" role="alert" hidden></div></div>`
    + '<div class="dlg-f">'
    + (onDelete ? `<button type="button" class="btn dgr" data-a="del">${esc(deleteLabel)}</button>` : '')
    + extra.map((x, i) => `<button type="button" class="btn sm" data-a="x${i}">${esc(x.label)}</button>`).join('')
    + '<span class="spacer"></span>'
    + '<button type="button" class="btn" data-a="cancel">Annuler</button>'
    + `<button type="button" class="btn pri" data-a="save">${esc(saveLabel)}</button>`
    + '</div>';
  remplir(dlg, champs, vals);
  /** @type {Formulaire} */
  const f = { dlg, champs, vals, extra, onSave, onDelete, occupe: false };
  dlg.addEventListener('click', (e) => cliquer(f, e));
  dlg.addEventListener('keydown', (e) => appuyer(f, e));
  suivreChamps(f);
  montrer(f);
  dlg.addEventListener('close', () => dlg.remove());
  document.body.append(dlg);
  // The opening gives the focus to the body's first control, not to the body itself: a
  // body tall enough to scroll is a focus stop of its own, ahead of its fields, and
  // what is typed there before the first field takes the focus would be lost.
  dlg.querySelector('.dlg-b :is(input:not([type="hidden"]), textarea, select, button):not(:disabled)')?.setAttribute('autofocus', '');
  dlg.showModal();
  premierChamp(dlg);
  return dlg;
}

/**
 * What a form dialog's handlers share; `occupe` while a save or a deletion that takes
 * time is under way.
 * @typedef {{ dlg: HTMLDialogElement, champs: Champ[], vals: Valeurs, extra: NonNullable<OptionsDialogue['extra']>, onSave: OptionsDialogue['onSave'], onDelete: OptionsDialogue['onDelete'], occupe: boolean }} Formulaire
 */

/** Removed at once: code that runs right after a save must not find the dialog still there. @param {HTMLDialogElement} dlg */
function fermerDialogue(dlg) {
  if (dlg.open) dlg.close();
  dlg.remove();
}

/**
 * Runs a handler; a false result from a save (or any failure) keeps the dialog open.
 * Only a save is refused for a value it cannot read: deleting or an extra button
 * does not depend on what is being typed.
 * @param {Formulaire} f @param {((v: Valeurs, d: HTMLDialogElement) => any) | undefined} h @param {boolean} sauver
 */
async function executer(f, h, sauver) {
  const { dlg, champs, vals } = f;
  if (f.occupe) return;
  erreur(dlg, '');
  const pb = collecter(dlg, champs, vals);
  if (pb && sauver) {
    erreur(dlg, pb);
    return;
  }
  let r;
  try {
    r = h ? h(vals, dlg) : undefined;
    if (r && typeof r.then === 'function') {
      f.occupe = true;
      dlg.classList.add('occupe');
      r = await r;
    }
  } catch (e) {
    erreur(dlg, motifEchec(e));
    return;
  } finally {
    f.occupe = false;
    dlg.classList.remove('occupe');
  }
  if (sauver && r === false) return;
  fermerDialogue(dlg);
}

/** A click in the dialog: its footer's buttons, and the choice of a chip or a score. @param {Formulaire} f @param {MouseEvent} e */
function cliquer(f, e) {
  const { dlg, vals } = f;
  const t = /** @type {HTMLElement} */ (e.target);
  const b = /** @type {HTMLButtonElement | null} */ (t.closest('button'));
  if (!b || !dlg.contains(b)) return;
  const a = b.dataset.a;
  if (a === 'save') return void executer(f, f.onSave, true);
  if (a === 'cancel') return void fermerDialogue(dlg);
  if (a === 'del') return void executer(f, f.onDelete, false);
  if (a && a[0] === 'x') {
    const x = f.extra[Number(a.slice(1))];
    if (x) executer(f, x.run, false);
    return;
  }
  const champ = /** @type {HTMLElement | null} */ (b.closest('.f[data-k]'));
  if (!champ || !('v' in b.dataset)) return;
  const k = champ.dataset.k;
  const type = champ.dataset.type;
  const deja = b.classList.contains('on');
  if (type === 'multi') {
    b.classList.toggle('on', !deja);
    b.setAttribute('aria-pressed', String(!deja));
    vals[k] = [...champ.querySelectorAll('button[data-v].on')].map((x) => /** @type {HTMLElement} */ (x).dataset.v);
    montrer(f);
    return;
  }
  for (const x of champ.querySelectorAll('button[data-v]')) {
    x.classList.remove('on');
    x.setAttribute('aria-pressed', 'false');
  }
  if (type === 'scale5' && deja) {
    vals[k] = null;
    return;
  }
  b.classList.add('on');
  b.setAttribute('aria-pressed', 'true');
  vals[k] = type === 'scale5' ? Number(b.dataset.v) : b.dataset.v;
  montrer(f);
}

/**
 * The fields shown for the values chosen so far (`si`), and the labels that follow
 * them (`libelle`); a row whose fields are all hidden is hidden too.
 * @param {Formulaire} f
 */
function montrer(f) {
  const { dlg, champs, vals } = f;
  if (!champs.some((c) => c.si || c.libelle)) return;
  // A list's choice is read at each change, not only at the save.
  for (const c of champs) {
    const el = c.type === 'select' ? /** @type {HTMLSelectElement | null} */ (controle(dlg, c.k)) : null;
    if (el) vals[c.k] = el.value;
  }
  for (const c of champs) {
    const el = /** @type {HTMLElement | null} */ (dlg.querySelector(`.f[data-k="${CSS.escape(c.k)}"]`));
    if (!el) continue;
    if (c.si) el.hidden = !c.si(vals);
    const lab = c.libelle && el.querySelector('label, .lab');
    if (lab) lab.textContent = /** @type {(v: Valeurs) => string} */ (c.libelle)(vals);
  }
  for (const r of dlg.querySelectorAll('.dlg-b .row')) {
    /** @type {HTMLElement} */ (r).hidden = [...r.children].every((x) => /** @type {HTMLElement} */ (x).hidden);
  }
}

/**
 * Keys in the dialog: the arrows step an hour field, Enter saves (but in a multi-line
 * text, and on a footer button, which does its own thing).
 * @param {Formulaire} f @param {KeyboardEvent} e
 */
function appuyer(f, e) {
  const t = /** @type {HTMLElement} */ (e.target);
  if (t instanceof HTMLInputElement && t.classList.contains('heure') && (e.key === 'ArrowUp' || e.key === 'ArrowDown') && !t.readOnly) {
    e.preventDefault();
    const pas = Number(t.dataset.pas) || 1;
    const m = lireHeure(t.value) ?? 0;
    const n = e.key === 'ArrowUp' ? Math.floor(m / pas) * pas + pas : Math.ceil(m / pas) * pas - pas;
    t.value = hhmm(Math.max(0, Math.min(1440, n)));
    return;
  }
  if (e.key !== 'Enter' || e.isComposing) return;
  if (t instanceof HTMLTextAreaElement) return;
  if (t instanceof HTMLButtonElement && t.closest('.dlg-f')) return;
  e.preventDefault();
  executer(f, f.onSave, true);
}

/** The fields as they are typed in. @param {Formulaire} f */
function suivreChamps(f) {
  const { dlg } = f;
  // An hour typed loosely ("9h30") reads back as HH:MM as soon as the field is left.
  dlg.addEventListener('change', (e) => {
    const t = e.target;
    if (t instanceof HTMLSelectElement) montrer(f);
    if (!(t instanceof HTMLInputElement) || !t.classList.contains('heure')) return;
    const m = lireHeure(t.value);
    if (m !== null) t.value = hhmm(m);
  });

  dlg.addEventListener('input', (e) => {
    const t = /** @type {HTMLElement} */ (e.target);
    if (t.getAttribute('aria-invalid')) t.removeAttribute('aria-invalid');
  });
}

/**
 * The first field takes the focus 30 ms after opening, unless the person already went
 * elsewhere or typed.
 * @param {HTMLDialogElement} dlg
 */
function premierChamp(dlg) {
  const auDepart = document.activeElement;
  let touche = false;
  const toucher = () => { touche = true; };
  dlg.addEventListener('keydown', toucher, { capture: true, once: true });
  dlg.addEventListener('pointerdown', toucher, { capture: true, once: true });
  setTimeout(() => {
    // A person who already went to a field, or already typed, keeps it as it is.
    if (!dlg.open || touche || document.activeElement !== auDepart) return;
    const el = /** @type {HTMLInputElement | null} */ (dlg.querySelector('.dlg-b input:not([readonly]), .dlg-b textarea:not([readonly])'));
    if (!el) return;
    el.focus();
    try {
      // Text already selected (to be typed over) stays selected.
      const n = el.value.length;
      if (el.selectionStart === el.selectionEnd) el.setSelectionRange(n, n);
    } catch { /* not every input type has a caret */ }
  }, 30);
}

/* ---------- pieces shared by the handlers ---------- */

/** A field's text without its surrounding spaces. @param {unknown} v */
export const net = (v) => texte(v).trim();

/**
 * A required field left empty: the save is refused without a message, the cursor
 * goes back to that field.
 * @param {HTMLElement} dlg @param {string} k
 */
export function refuserVide(dlg, k) {
  const el = /** @type {HTMLElement | null} */ (controle(dlg, k));
  if (el) {
    el.setAttribute('aria-invalid', 'true');
    el.focus();
  }
  return false;
}

/**
 * The stored record with the id of `r`, else `r` itself: the record may have been
 * replaced (a restore) or removed (another window) while its dialog was open.
 * @template {{ id: string }} T @param {T[]} list @param {T | null | undefined} r
 */
export const stocke = (list, r) => (r && list.find((x) => x.id === r.id)) || r;

/**
 * Writes a record back: put back in its list when it is no longer there, then changed.
 * @template T @param {T[]} list @param {T} r
 */
export function garder(list, r) {
  if (!list.includes(r)) list.push(r);
  store.changed();
}
