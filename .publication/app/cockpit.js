// Day cockpit: the left column of the day view, everything about the day shown that
// is not a time block. Nothing in it measures progress: a target is a plain figure,
// goals and routine steps are check boxes, and the only bars compare the day's
// categories with one another.

import {
  db, cat, blocksOf, eventsOf, tval, setT, tracker, etapeFaite, basculerEtape, ajouterNote, changed, save, supprimerObjet,
  fusionnerTextes, ligneProvenance,
} from './store.js';
import { $, esc, dkey, dur, hhmm, nowMin, toast, couleurSure, genreEntree, nombreFr } from './util.js';
import { monterEditeur, versTexte, sanitiser } from './editor.js';
import { openMeasure, lecture } from './measure.js';
import { openTracker, openRoutine } from './dialogs.js';
import { renderCeJourLa } from './journee/cejourla.js';

/** @typedef {import('./store.js').Block} Block */
/** @typedef {import('./store.js').Tracker} Tracker */
/** @typedef {import('./store.js').TrackerValue} TrackerValue */
/** @typedef {import('./store.js').EventEntry} EventEntry */

const HORIZONS_COURTS = Object.freeze({ quotidien: 'jour', court: 'court', moyen: 'moyen', long: 'long' });

/** @param {string} h */
export const horizonCourt = (h) => (Object.hasOwn(HORIZONS_COURTS, h) ? HORIZONS_COURTS[/** @type {keyof HORIZONS_COURTS} */ (h)] : h);

export const PLACEHOLDER_JOURNAL = "Comment s'est passée la journée ?";

/* ---------- pure parts ---------- */

/**
 * The day's time by category, largest first (ties in the order met).
 * @param {Block[]} blocks that day's blocks
 */
export function resumeJour(blocks) {
  /** @type {Map<string, { c: import('./store.js').Category, min: number }>} */
  const parCat = new Map();
  let total = 0;
  let faits = 0;
  for (const b of blocks) {
    const m = b.end - b.start;
    total += m;
    if (b.done) faits += 1;
    const c = cat(b.catId);
    const ligne = parCat.get(c.id);
    if (ligne) ligne.min += m;
    else parCat.set(c.id, { c, min: m });
  }
  const cats = [...parCat.values()].sort((a, b) => b.min - a.min);
  return { n: blocks.length, total, faits, cats };
}

/** @param {{ n: number, faits: number }} r */
export const sousTitre = ({ n, faits }) => (n ? `${n} bloc${n > 1 ? 's' : ''} · ${faits} fait${faits > 1 ? 's' : ''}` : 'aucun bloc');

/**
 * The target as a plain reference figure, never as progress; empty without target.
 * @param {Tracker} t
 */
export function repere(t) {
  const v = t.target;
  if (v === null || v === undefined || typeof v !== 'number' || !Number.isFinite(v)) return '';
  return `repère ${nombreFr(v)}${t.unit ? ` ${t.unit}` : ''}`;
}

/** @param {TrackerValue | null} v */
const compte = (v) => {
  const n = Number(v);
  return Number.isFinite(n) && n > 0 ? n : 0;
};

/**
 * A number as a French person types it: decimal comma or point, spaces between
 * thousands. A numeric field would not do: it silently drops the comma of 72,5.
 * @param {unknown} texte
 * @returns {number | null | undefined} null when empty, undefined when it is no number
 */
export function nombreSaisi(texte) {
  const t = String(texte ?? '').replace(/[\s\u00a0\u202f]/g, '').replace(',', '.');
  if (t === '') return null;
  return /^[+-]?(\d+\.?\d*|\.\d+)$/.test(t) ? Number(t) : undefined;
}

/**
 * What a tracker control stores, given the value stored at the moment it acts; null
 * clears the day's value.
 * @param {'check'|'plus'|'moins'|'note'|'texte'|'valeur'} geste
 * @param {TrackerValue | null} v the stored value
 * @param {string | number} [saisie] the score clicked, or the text of the field
 * @returns {TrackerValue | null}
 */
export function valeurApres(geste, v, saisie) {
  switch (geste) {
    case 'check': return v ? null : 1;
    case 'plus': return compte(v) + 1;
    case 'moins': {
      const n = compte(v) - 1;
      return n > 0 ? n : null;
    }
    case 'note': return Number(v) === Number(saisie) ? null : Number(saisie);
    case 'texte': return String(saisie ?? '').trim() || null;
    case 'valeur': {
      const n = nombreSaisi(saisie);
      return n === undefined ? v : n;
    }
    default: return v;
  }
}

/* ---------- lists that keep the focus across renders ---------- */

/** @type {WeakMap<Element, string>} the markup each row or list was built from */
const faitDe = new WeakMap();

/** @param {Element} el a field whose text the person may be typing */
const enSaisie = (el) => el instanceof HTMLInputElement && el.type === 'text';

/**
 * Brings a list to the given rows, rebuilding only the rows whose markup changed.
 * The cockpit is redrawn on every change and every minute: a row rebuilt under the
 * pointer would swallow a click that straddles the render, and a field rebuilt under
 * the fingers would lose what is being typed, so a row being typed in is left alone
 * and a focused control gets its focus back on its new self (found by `data-fk`).
 * @param {HTMLElement} el @param {{ cle: string, html: string }[]} lignes
 * @param {string} [vide] the markup shown when there is no row
 */
function poser(el, lignes, vide = '') {
  const actif = document.activeElement;
  const focus = actif instanceof HTMLElement && actif !== el && el.contains(actif) ? actif : null;
  const fk = focus?.dataset.fk;
  const anciennes = [...el.children];
  const memes = lignes.length > 0 && anciennes.length === lignes.length &&
    anciennes.every((c, i) => c instanceof HTMLElement && c.dataset.ligne === lignes[i].cle);
  if (memes) {
    faitDe.delete(el);
    anciennes.forEach((c, i) => {
      const { html } = lignes[i];
      if (faitDe.get(c) === html) return;
      if (focus && c.contains(focus) && enSaisie(focus)) return;
      const t = document.createElement('template');
      t.innerHTML = html;
      const neuve = t.content.firstElementChild;
      c.replaceWith(neuve);
      faitDe.set(neuve, html);
    });
  } else {
    const html = lignes.length ? lignes.map((l) => l.html).join('') : vide;
    if (faitDe.get(el) === html) return;
    el.innerHTML = html;
    faitDe.set(el, html);
    if (lignes.length) [...el.children].forEach((c, i) => faitDe.set(c, lignes[i].html));
  }
  if (fk && !focus.isConnected) /** @type {HTMLElement | null} */ (el.querySelector(`[data-fk="${CSS.escape(fk)}"]`))?.focus();
}

/** @param {string} sel @param {string} html plain markup, rebuilt only when it changed */
function remplir(sel, html) {
  const el = $(sel);
  if (el && faitDe.get(el) !== html) {
    el.innerHTML = html;
    faitDe.set(el, html);
  }
}

/* ---------- sections ---------- */

/** @param {string} key */
function renderResume(key) {
  const r = resumeJour(blocksOf(key));
  $('#dTotal').textContent = r.n ? dur(r.total) : '0h';
  $('#dSub').textContent = sousTitre(r);
  const max = r.cats.length ? r.cats[0].min : 1;
  remplir('#dCats', r.n
    ? r.cats.map(({ c, min }) => {
      const col = couleurSure(c.color);
      return `<div class="catline" style="--c:${col}"><span class="sq"></span><span class="nm">${esc(c.name)}</span><span class="num">${dur(min)}</span></div>` +
        `<div class="bar" aria-hidden="true"><i style="--c:${col};width:${((min / max) * 100).toFixed(1)}%"></i></div>`;
    }).join('')
    : '<div class="hint">Glisse sur la grille pour poser ton premier bloc.</div>');
}

/** @param {string} key */
function renderObjectifs(key) {
  const goals = db.goals.filter((g) => g.due === key);
  $('#dObjectifsSection').hidden = goals.length === 0;
  poser($('#dObjectifs'), goals.map((g) => ({
    cle: g.id,
    html: `<label class="obj-jour${g.done ? ' fait' : ''}" data-ligne="${esc(g.id)}">` +
      `<input type="checkbox" data-goal="${esc(g.id)}" data-fk="goal:${esc(g.id)}"${g.done ? ' checked' : ''}>` +
      `<span class="t">${esc(g.title)}</span><span class="hz">${esc(horizonCourt(g.horizon))}</span></label>`,
  })));
}

/** @param {string} key */
function renderRoutines(key) {
  poser($('#dRoutines'), db.routines.map((r) => {
    const steps = Array.isArray(r.steps) ? r.steps : [];
    const etapes = steps.map((s) => {
      const fait = etapeFaite(r.id, s.id, key);
      return `<label class="rt-step${fait ? ' fait' : ''}"><input type="checkbox" data-r="${esc(r.id)}" data-s="${esc(s.id)}" data-fk="step:${esc(r.id)}:${esc(s.id)}"${fait ? ' checked' : ''}>` +
        `<span>${esc(s.label)}</span></label>`;
    }).join('');
    return {
      cle: r.id,
      html: `<div class="routine" data-ligne="${esc(r.id)}"><div class="rt-h"><span class="em">${esc(r.emoji || '🔁')}</span><span class="nm">${esc(r.name)}</span>` +
        `<button type="button" class="rt-edit" data-edit="${esc(r.id)}" data-fk="edit:${esc(r.id)}" title="Modifier la routine" aria-label="Modifier « ${esc(r.name)} »">⋯</button></div>${etapes}</div>`,
    };
  }), '<div class="hint">Aucune routine. Ajoute-en une avec le +.</div>');
}

/**
 * @param {Tracker} t @param {TrackerValue | null} v
 */
function controle(t, v) {
  const id = esc(t.id);
  const nom = esc(t.name);
  switch (t.kind) {
    case 'check':
      return `<button type="button" class="trk-chk${v ? ' on' : ''}" data-act="check" data-fk="check:${id}" aria-pressed="${!!v}" aria-label="${nom}">✓</button>`;
    case 'count':
      return `<div class="trk-cpt"><button type="button" data-act="moins" data-fk="moins:${id}" aria-label="${nom} : un de moins">−</button>` +
        `<span class="num">${esc(compte(v))}</span>` +
        `<button type="button" data-act="plus" data-fk="plus:${id}" aria-label="${nom} : un de plus">+</button></div>`;
    case 'scale': {
      let b = '';
      for (let n = 1; n <= 5; n++) {
        const on = Number(v) === n;
        b += `<button type="button" data-act="note" data-n="${n}" data-fk="note:${id}:${n}" class="${on ? 'on' : ''}" aria-pressed="${on}">${n}</button>`;
      }
      return `<div class="trk-note" role="group" aria-label="${nom}">${b}</div>`;
    }
    case 'texte':
      return `<input type="text" class="trk-txt" data-act="texte" data-fk="texte:${id}" placeholder="…" value="${esc(v ?? '')}" aria-label="${nom}">`;
    default: {
      const n = lecture(v);
      return `<input type="text" inputmode="decimal" autocomplete="off" class="trk-val" data-act="valeur" data-fk="valeur:${id}" placeholder="—" value="${n === null ? '' : nombreFr(n)}" aria-label="${nom}">` +
        (t.unit ? `<span class="u">${esc(t.unit)}</span>` : '');
    }
  }
}

/** @param {string} key */
function renderTrackers(key) {
  poser($('#dTrackers'), db.trackers.filter((t) => !t.archived).map((t) => {
    const courbe = t.kind === 'value' || t.kind === 'scale';
    const nom = courbe
      ? `<button type="button" class="nm courbe" data-courbe data-fk="courbe:${esc(t.id)}" title="Voir la courbe">${esc(t.name)}</button>`
      : `<span class="nm">${esc(t.name)}</span>`;
    const rep = repere(t);
    return {
      cle: t.id,
      html: `<div class="trk" data-ligne="${esc(t.id)}" data-id="${esc(t.id)}"><span class="em" aria-hidden="true">${esc(t.emoji || '⭐')}</span>` +
        `<span class="id">${nom}${rep ? `<span class="rep">${esc(rep)}</span>` : ''}</span>${controle(t, tval(t.id, key))}</div>`,
    };
  }), '<div class="hint">Aucun suivi. Ajoute-en un avec le +.</div>');
}

/** Only web addresses become links: an entry's address comes from the record. @param {string} [url] */
const lienSur = (url) => typeof url === 'string' && /^https?:\/\//i.test(url.trim());

/** @param {string} key */
function renderEntrees(key) {
  for (const b of document.querySelectorAll('#capKinds [data-k]')) {
    const on = /** @type {HTMLElement} */ (b).dataset.k === capKind;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', String(on));
  }
  poser($('#dEvents'), eventsOf(key).map((e) => {
    const texte = lienSur(e.url)
      ? `<a href="${esc(e.url.trim())}" target="_blank" rel="noopener noreferrer">${esc(e.text)}</a>`
      : esc(e.text);
    const heure = Number.isFinite(e.time) ? hhmm(e.time) : '--:--';
    return {
      cle: e.id,
      html: `<div class="ev" data-ligne="${esc(e.id)}"><span class="dot" style="--c:${genreEntree(e.kind).couleur}"></span><time class="num">${heure}</time>` +
        `<span class="tx">${texte}</span><button type="button" class="ev-x" data-del="${esc(e.id)}" data-fk="del:${esc(e.id)}" title="Supprimer" aria-label="Supprimer « ${esc(e.text)} »">×</button></div>`,
    };
  }), '<div class="hint">Rien noté aujourd\'hui.</div>');
}

/* ---------- journal ---------- */

/** Kind given to the next quick-capture entry; lasts until the page is reloaded. */
let capKind = 'fait';
/** @type {import('./editor.js').Editeur | null} */
let editeurJournal = null;
/** Day key of the latest render: the day journal changes are written to. @type {string | null} */
let dateJournalActuelle = null;
/**
 * The day's text as the editor last showed or wrote it. A text the record holds that
 * differs from it came from elsewhere (another device, merged meanwhile): the editor,
 * which keeps its content while it has the focus, adds its own changes to that text
 * instead of writing over it.
 */
let texteConnu = '';

/** @param {string} html sanitised rich text from the editor */
function journalModifie(html) {
  const k = dateJournalActuelle;
  if (!k) return;
  const actuel = db.journal[k] || '';
  const texte = actuel === texteConnu ? html : sanitiser(fusionnerTextes(texteConnu, html, actuel, ligneProvenance('', Date.now())).texte);
  texteConnu = html;
  if (versTexte(texte).trim() === '') delete db.journal[k];
  else db.journal[k] = texte;
  // Written without the change notice: a re-render would rebuild the column under
  // the fingers. A full storage is told by the store's own toast.
  try {
    save();
  } catch { /* the text stays in the editor and in memory until the next write */ }
}

/** @param {string} key */
function renderJournal(key) {
  const valeur = db.journal[key] || '';
  if (!editeurJournal) {
    const hote = $('#dJournalHost');
    if (!hote) return;
    editeurJournal = monterEditeur(hote, { valeur, placeholder: PLACEHOLDER_JOURNAL, onChange: journalModifie, etiquette: 'Journal du jour' });
    // Once the zone is left, what the record holds by then (the text from elsewhere
    // with these changes) is shown: after the editor's own listener, which writes what
    // was still waiting.
    editeurJournal.zone.addEventListener('blur', () => {
      if (dateJournalActuelle) renderJournal(dateJournalActuelle);
    });
  } else {
    editeurJournal.definirValeur(valeur);
  }
  // While the zone has the focus, it keeps its content, and the text it knows.
  if (key !== dateJournalActuelle || !editeurJournal.zone.contains(document.activeElement)) texteConnu = valeur;
  dateJournalActuelle = key;
}

/* ---------- render and wiring ---------- */

/** @param {Date} cur the day shown */
export function renderCockpit(cur) {
  if (!$('#dTrackers')) return;
  const key = dkey(cur);
  renderResume(key);
  renderObjectifs(key);
  renderRoutines(key);
  renderTrackers(key);
  renderEntrees(key);
  renderJournal(key);
  renderCeJourLa(key);
}

/**
 * @param {Event} e @param {string} sel
 * @returns {HTMLElement | null}
 */
const cible = (e, sel) => {
  const el = /** @type {HTMLElement} */ (e.target)?.closest?.(sel);
  return el instanceof HTMLElement ? el : null;
};

/** @param {() => Date} getDate returns the day shown */
export function wireCockpit(getDate) {
  const jour = () => dkey(getDate());
  const trackers = $('#dTrackers');
  if (!trackers) return;
  brancherSuivis(trackers, jour);
  brancherRoutines(jour);
  brancherObjectifs();
  brancherEntrees();
  brancherCapture(jour);
  $('#addTracker').addEventListener('click', () => openTracker());
  $('#addRoutine').addEventListener('click', () => openRoutine());
}

/**
 * The day's trackers: their buttons and fields, their curve, and the context menu
 * that edits one.
 * @param {HTMLElement} trackers @param {() => string} jour the day key shown
 */
function brancherSuivis(trackers, jour) {
  /** @param {HTMLElement} el @returns {Tracker | null} */
  const suiviDe = (el) => tracker(/** @type {HTMLElement} */ (el.closest('.trk'))?.dataset.id ?? '');

  trackers.addEventListener('click', (e) => {
    const el = cible(e, '[data-act], [data-courbe]');
    if (!el || el instanceof HTMLInputElement) return;
    const t = suiviDe(el);
    if (!t) return;
    if (el.hasAttribute('data-courbe')) {
      openMeasure(t.id);
      return;
    }
    const k = jour();
    // Read again at the click: renders are deferred, so three quick "+" count three.
    setT(t.id, k, valeurApres(/** @type {any} */ (el.dataset.act), tval(t.id, k), el.dataset.n));
  });

  /** @param {HTMLInputElement} input */
  const valider = (input) => {
    const t = suiviDe(input);
    if (!t) return;
    const k = jour();
    const avant = tval(t.id, k);
    if (input.dataset.act === 'valeur' && nombreSaisi(input.value) === undefined) {
      // Nothing typed is thrown away in silence: the field keeps the text, the day its value.
      toast(`« ${input.value.trim()} » n'est pas un nombre : ${t.name} reste inchangé`);
      return;
    }
    const v = valeurApres(/** @type {any} */ (input.dataset.act), avant, input.value);
    const n = lecture(v);
    input.value = v === null ? '' : input.dataset.act === 'valeur' && n !== null ? nombreFr(n) : String(v);
    if (v === avant) return;
    setT(t.id, k, v);
  };
  trackers.addEventListener('change', (e) => {
    const input = cible(e, 'input[data-act]');
    if (input instanceof HTMLInputElement) valider(input);
  });
  trackers.addEventListener('keydown', (e) => {
    const input = cible(e, 'input[data-act]');
    if (e.key === 'Enter' && !e.isComposing && input instanceof HTMLInputElement) {
      e.preventDefault();
      valider(input);
    }
  });
  trackers.addEventListener('contextmenu', (e) => {
    const row = cible(e, '.trk');
    const t = row && suiviDe(row);
    if (!t) return;
    e.preventDefault();
    openTracker(t);
  });
}

/** Ticking a routine's step, and editing a routine. @param {() => string} jour */
function brancherRoutines(jour) {
  $('#dRoutines').addEventListener('change', (e) => {
    const box = cible(e, 'input[data-r]');
    if (box) basculerEtape(box.dataset.r, box.dataset.s, jour());
  });
  $('#dRoutines').addEventListener('click', (e) => {
    const b = cible(e, '[data-edit]');
    const r = b && db.routines.find((x) => x.id === b.dataset.edit);
    if (r) openRoutine(r);
  });
}

/** Ticking one of the day's goals. */
function brancherObjectifs() {
  $('#dObjectifs').addEventListener('change', (e) => {
    const box = cible(e, 'input[data-goal]');
    const g = box && db.goals.find((x) => x.id === box.dataset.goal);
    if (!g) return;
    g.done = /** @type {HTMLInputElement} */ (box).checked;
    changed();
  });
}

/** Deleting one of the day's entries. */
function brancherEntrees() {
  $('#dEvents').addEventListener('click', (e) => {
    const b = cible(e, '[data-del]');
    if (!b) return;
    if (!supprimerObjet('entree', b.dataset.del || '')) return;
    changed();
  });
}

/** The quick capture: its kind, its field and its button. @param {() => string} jour */
function brancherCapture(jour) {
  const saisie = /** @type {HTMLInputElement} */ ($('#capText'));
  const ajouter = () => {
    const text = saisie.value.trim();
    if (!text) return;
    const avant = db.events.length;
    try {
      ajouterNote({ date: jour(), time: nowMin(), kind: /** @type {EventEntry['kind']} */ (capKind), text });
    } catch {
      // Not stored (full storage, told by the store): the text stays in the field.
      db.events.length = avant;
      return;
    }
    saisie.value = '';
  };
  $('#capKinds').addEventListener('click', (e) => {
    const b = cible(e, '[data-k]');
    if (!b) return;
    capKind = b.dataset.k;
    for (const x of document.querySelectorAll('#capKinds [data-k]')) {
      x.classList.toggle('on', x === b);
      x.setAttribute('aria-pressed', String(x === b));
    }
    saisie.focus();
  });
  saisie.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    e.preventDefault();
    ajouter();
  });
  $('#capAdd').addEventListener('click', ajouter);
}
