// The form dialog builder and the dialogs built on it: blocks, tasks, goals, overdue
// tasks, decisions and their review, trackers, routines. No object kind writes its
// own markup: each gives a title, field descriptions and initial values, and gets
// the values back in its handlers. Records change only in those handlers.

import { esc, uid, rgba, toast, hhmm, pad, todayKey, dkey, parseKey, addDays, lireHeure, couleurSure } from './util.js';
import * as store from './store.js';
import { supprimerSuivi, supprimerRoutine, supprimerTache } from './store.js';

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
 * @property {string} [type] text (default), url, time, date, textarea, number, select, chips, seg, scale5, or any input type
 * @property {string} [placeholder]
 * @property {Option[]} [options] select, chips, seg
 * @property {string[]} [list] suggestions of a single-line text
 * @property {number} [min]
 * @property {number} [max]
 * @property {number} [step] number; seconds for time
 * @property {boolean} [readonly] shown, never read back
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

const COMPOSITES = new Set(['chips', 'seg', 'scale5']);

/** @param {unknown} v */
const texte = (v) => (v === null || v === undefined ? '' : String(v));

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
  const choisi = (/** @type {Option['v']} */ o) => v !== null && v !== undefined && String(o) === String(v);
  const composite = COMPOSITES.has(type);
  let lab = '';
  if (f.label) lab = composite ? `<div class="lab" id="${lid}">${esc(f.label)}</div>` : `<label for="${id}" id="${lid}">${esc(f.label)}</label>`;
  const nomme = f.label ? ` aria-labelledby="${lid}"` : '';
  const ph = f.placeholder ? ` placeholder="${esc(f.placeholder)}"` : '';
  const ro = f.readonly ? ' readonly' : '';
  let ctl;
  if (type === 'chips') {
    ctl = `<div class="chips" role="group"${nomme}>${(f.options || []).map((o) => {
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

/** @param {ParentNode} dlg @param {string} k */
const controle = (dlg, k) => dlg.querySelector(`#${CSS.escape(`f_${k}`)}`);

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

  let occupe = false;
  // Removed at once: code that runs right after a save must not find the dialog still there.
  const fermer = () => {
    if (dlg.open) dlg.close();
    dlg.remove();
  };

  /**
   * Runs a handler; a false result from a save (or any failure) keeps the dialog open.
   * Only a save is refused for a value it cannot read: deleting or an extra button
   * does not depend on what is being typed.
   * @param {((v: Valeurs, d: HTMLDialogElement) => any) | undefined} h @param {boolean} sauver
   */
  async function executer(h, sauver) {
    if (occupe) return;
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
        occupe = true;
        dlg.classList.add('occupe');
        r = await r;
      }
    } catch (e) {
      erreur(dlg, motifEchec(e));
      return;
    } finally {
      occupe = false;
      dlg.classList.remove('occupe');
    }
    if (sauver && r === false) return;
    fermer();
  }

  const enregistrer = () => executer(onSave, true);

  dlg.addEventListener('click', (e) => {
    const t = /** @type {HTMLElement} */ (e.target);
    const b = /** @type {HTMLButtonElement | null} */ (t.closest('button'));
    if (!b || !dlg.contains(b)) return;
    const a = b.dataset.a;
    if (a === 'save') return void enregistrer();
    if (a === 'cancel') return void fermer();
    if (a === 'del') return void executer(onDelete, false);
    if (a && a[0] === 'x') {
      const x = extra[Number(a.slice(1))];
      if (x) executer(x.run, false);
      return;
    }
    const f = /** @type {HTMLElement | null} */ (b.closest('.f[data-k]'));
    if (!f || !('v' in b.dataset)) return;
    const k = f.dataset.k;
    const type = f.dataset.type;
    const deja = b.classList.contains('on');
    for (const x of f.querySelectorAll('button[data-v]')) {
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
  });

  dlg.addEventListener('keydown', (e) => {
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
    enregistrer();
  });

  // An hour typed loosely ("9h30") reads back as HH:MM as soon as the field is left.
  dlg.addEventListener('change', (e) => {
    const t = e.target;
    if (!(t instanceof HTMLInputElement) || !t.classList.contains('heure')) return;
    const m = lireHeure(t.value);
    if (m !== null) t.value = hhmm(m);
  });

  dlg.addEventListener('input', (e) => {
    const t = /** @type {HTMLElement} */ (e.target);
    if (t.getAttribute('aria-invalid')) t.removeAttribute('aria-invalid');
  });

  dlg.addEventListener('close', () => dlg.remove());
  document.body.append(dlg);
  dlg.showModal();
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
  return dlg;
}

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
    start: hhmm(b.start),
    end: hhmm(b.end),
    projectId: b.projectId || '',
    taskId: b.taskId || '',
    done: b.done ? 'true' : 'false',
    actionId: actionVersChoix(b.action),
    note: b.note ?? '',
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
  const note = net(v.note);
  if (note) d.note = note;
  if (v.projectId) d.projectId = texte(v.projectId);
  if (v.taskId) d.taskId = texte(v.taskId);
  if (v.actionId === '__aucune') d.action = { type: 'aucune' };
  else if (v.actionId === '__url' && avant?.type === 'url') d.action = { type: 'url', url: avant.url };
  else if (v.actionId && v.actionId !== '__url') d.action = { type: 'lien', id: texte(v.actionId) };
  return d;
}

const OPTIONNELS = /** @type {const} */ (['note', 'projectId', 'taskId', 'action']);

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
  return { ...structuredClone(b), id: uid(), date: dkey(addDays(parseKey(b.date), 1)), done: false };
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

  /** @type {OptionsDialogue} */
  const o = {
    title: neuf ? 'Nouveau bloc' : 'Modifier le bloc',
    values: valeursBloc(proto),
    fields: [
      { k: 'title', label: 'Quoi ?', placeholder: 'Déjeuner, refonte page produit, sport…', list: titres },
      { k: 'catId', label: 'Catégorie', type: 'chips', options: db.cats.map((c) => ({ v: c.id, label: c.name, color: c.color })) },
      { row: [{ k: 'start', label: 'Début', type: 'time', step: 300 }, { k: 'end', label: 'Fin', type: 'time', step: 300 }] },
      { k: 'projectId', label: 'Projet', type: 'select', options: [{ v: '', label: '— aucun —' }, ...db.projects.map((p) => ({ v: p.id, label: p.name }))] },
      { k: 'taskId', label: 'Rattacher à une tâche', type: 'select', options: [{ v: '', label: '— aucune —' }, ...taches.map((t) => ({ v: t.id, label: t.title }))] },
      { k: 'done', label: 'État', type: 'seg', options: [{ v: 'false', label: 'Prévu' }, { v: 'true', label: 'Fait' }] },
      { k: 'actionId', label: 'Au clic sur le pictogramme', type: 'select', options: actions },
      { k: 'note', label: 'Note', type: 'textarea', placeholder: 'optionnel · une adresse ici devient cliquable' },
    ],
    onSave: (v) => {
      const d = donneesBloc(v, store.S().snap, proto.action);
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
    o.onDelete = () => {
      store.db.blocks = store.db.blocks.filter((b) => b.id !== blk.id);
      store.changed();
      toast('Bloc supprimé');
    };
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

/* ---------- shared pieces of the object dialogs ---------- */

/** ISO 8601 UTC text of the current instant. */
const maintenant = () => new Date().toISOString();

/** @param {unknown} v */
const net = (v) => texte(v).trim();

/**
 * The stored record with the id of `r`, else `r` itself: the record may have been
 * replaced (a restore) or removed (another window) while its dialog was open.
 * @template {{ id: string }} T @param {T[]} list @param {T | null | undefined} r
 */
const stocke = (list, r) => (r && list.find((x) => x.id === r.id)) || r;

/**
 * Writes a record back: put back in its list when it is no longer there, then changed.
 * @template T @param {T[]} list @param {T} r
 */
function garder(list, r) {
  if (!list.includes(r)) list.push(r);
  store.changed();
}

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
  let t = net(text).toLowerCase();
  if (!t) return repli;
  if (!t.startsWith('#')) t = `#${t}`;
  if (/^#[0-9a-f]{3}$/.test(t)) t = `#${t[1]}${t[1]}${t[2]}${t[2]}${t[3]}${t[3]}`;
  return /^#[0-9a-f]{6}$/.test(t) ? t : null;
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

/**
 * A required field left empty: the save is refused without a message, the cursor
 * goes back to that field.
 * @param {HTMLElement} dlg @param {string} k
 */
function refuserVide(dlg, k) {
  const el = /** @type {HTMLElement | null} */ (controle(dlg, k));
  if (el) {
    el.setAttribute('aria-invalid', 'true');
    el.focus();
  }
  return false;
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
 * done, kept while it stays done, removed when it is anything else.
 * @param {import('./store.js').Task} t @param {Valeurs} v @param {string} quand ISO instant of the save
 */
export function appliquerTache(t, v, quand) {
  const etaitFaite = t.status === 'done' && !!t.id;
  t.title = net(v.title);
  t.projectId = texte(v.projectId);
  t.status = v.status;
  t.due = texte(v.due);
  t.estimate = typeof v.estimate === 'number' && Number.isFinite(v.estimate) ? v.estimate : null;
  t.note = net(v.note);
  if (t.status !== 'done') delete t.doneAt;
  else if (!etaitFaite || !t.doneAt) t.doneAt = quand;
  return t;
}


/**
 * Creates or edits a task.
 * @param {import('./store.js').Task | null} [t]
 * @param {{ projectId?: string }} [presets]
 */
export function openTask(t, presets = {}) {
  const neuf = !t;
  const values = neuf
    ? { title: '', projectId: presets.projectId || '', status: 'todo', due: '', estimate: null, note: '' }
    : { title: t.title, projectId: t.projectId, status: t.status, due: t.due, estimate: t.estimate, note: t.note };
  return formDialog({
    title: neuf ? 'Nouvelle tâche' : 'Modifier la tâche',
    values,
    fields: [
      { k: 'title', label: 'Tâche', placeholder: 'Refondre la page produit' },
      { k: 'projectId', label: 'Projet', type: 'chips', options: store.db.projects.map((p) => ({ v: p.id, label: p.name, color: p.color })) },
      { k: 'status', label: 'Statut', type: 'seg', options: STATUTS },
      { row: [{ k: 'due', label: 'Échéance', type: 'date' }, { k: 'estimate', label: 'Estimé (h)', type: 'number', step: 0.5, min: 0 }] },
      { k: 'note', label: 'Note', type: 'textarea' },
    ],
    onSave: (v, dlg) => {
      if (!net(v.title)) return refuserVide(dlg, 'title');
      if (typeof v.estimate === 'number' && v.estimate < 0) {
        erreur(dlg, 'Une estimation ne peut pas être négative.');
        return false;
      }
      const quand = maintenant();
      const cible = stocke(store.db.tasks, t);
      /** @type {import('./store.js').Task} */
      const r = cible || { id: '', createdAt: quand, title: '', projectId: '', status: 'todo', due: '', estimate: null, note: '' };
      appliquerTache(r, v, quand);
      if (!r.id) r.id = uid();
      garder(store.db.tasks, r);
      return true;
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
      store.db.goals = store.db.goals.filter((x) => x.id !== g.id);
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
      r.status = 'killed';
      r.killedAt = maintenant();
      delete r.doneAt;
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
      store.db.decisions = store.db.decisions.filter((x) => x.id !== d.id);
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

/* ---------- tool links ---------- */

const MODES_LIEN = [
  { v: 'app', label: "Dans l'app" },
  { v: 'fenetre', label: 'Fenêtre à part' },
  { v: 'navigateur', label: 'Navigateur' },
];

/**
 * Creates or edits a tool link. Only web addresses are kept; a framed link to a site
 * that refuses framing is saved all the same, with a warning.
 * @param {import('./store.js').Link | null} [l]
 */
export function openLink(l) {
  const neuf = !l;
  const values = neuf
    ? { emoji: '🔗', label: '', url: '', mode: 'navigateur' }
    : { emoji: l.emoji, label: l.label, url: l.url, mode: l.mode || 'navigateur' };
  return formDialog({
    title: neuf ? 'Nouveau lien' : 'Modifier le lien',
    values,
    fields: [
      { row: [{ k: 'emoji', label: 'Icône' }, { k: 'label', label: 'Nom', placeholder: 'Miro' }] },
      { k: 'url', label: 'Adresse', type: 'url', placeholder: 'https://miro.com/app/board/… ou une vidéo YouTube' },
      { k: 'mode', label: 'Ouvrir', type: 'seg', options: MODES_LIEN },
    ],
    onSave: async (v, dlg) => {
      const label = net(v.label);
      if (!label) return refuserVide(dlg, 'label');
      // The Tools view owns the address rules; fetched when needed, it does not load
      // with every dialog (and the view, which opens this dialog, is not imported back).
      const { adresseSaisie, avertissementCadre } = await import('./links.js');
      const a = adresseSaisie(v.url);
      if ('erreur' in a) {
        erreur(dlg, a.erreur);
        controle(dlg, 'url')?.setAttribute('aria-invalid', 'true');
        return false;
      }
      const mode = v.mode === 'app' || v.mode === 'fenetre' ? v.mode : 'navigateur';
      const cible = stocke(store.db.links, l);
      /** @type {import('./store.js').Link} */
      const r = cible || { id: uid(), emoji: '🔗', label, url: '', mode };
      r.emoji = net(v.emoji) || '🔗';
      r.label = label;
      r.url = a.url;
      r.mode = mode;
      garder(store.db.links, r);
      const avis = avertissementCadre(r.url, r.mode);
      if (avis) toast(avis);
      return true;
    },
    onDelete: neuf ? undefined : () => {
      store.db.links = store.db.links.filter((x) => x.id !== l.id);
      store.changed();
    },
  });
}
