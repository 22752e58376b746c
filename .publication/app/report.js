// Report view over a period: a written account, five figures, hours by category,
// project and activity, the daily trackers, the average occupation by hour, the
// entries and the calibration of estimates. Only raw quantities are shown: a grade or
// a streak would make one chase the number instead of what matters.
//
// Everything below `renderReport` is a pure function of the record and the dates it
// is given, so Node checks it without a document. A period's figures come from one
// pass over the blocks, entries and tasks, however long the period.

import { $, $$, esc, dur, hours, hhmm, rgba, accent, startOfWeek, addDays, parseKey, dkey, shortDate, longDate, sparkline, toast, today, couleurSure, nombreFr } from './util.js';
import * as store from './store.js';
import { openMeasure, nf } from './measure.js';

/** @typedef {import('./store.js').Db} Db */
/** @typedef {import('./store.js').Block} Block */
/** @typedef {import('./store.js').Tracker} Tracker */
/** @typedef {'day'|'week'|'30'|'90'|'all'} Mode */
/** @typedef {{ first: Date, last: Date, label: string }} Period */
/** @typedef {{ t: string, b?: boolean }} Part a run of text, bold or not */
/** @typedef {Part[]} Line */

export const MODES = /** @type {Mode[]} */ (['day', 'week', '30', '90', 'all']);
const GRIS = '#64748b';
const JOURS_COURTS = ['lun', 'mar', 'mer', 'jeu', 'ven', 'sam', 'dim'];
const CLE = /^\d{4}-\d{2}-\d{2}$/;

/** @type {Mode} */
let mode = 'week';
/** @type {Line[] | null} the written report as last drawn, for the copy */
let dernier = null;

/** @param {string} m */
export function setMode(m) {
  if (MODES.includes(/** @type {Mode} */ (m))) mode = /** @type {Mode} */ (m);
}

export const getMode = () => mode;

/* ---------- period ---------- */

/**
 * The earliest day holding a block or a tracker value, never after today: a record
 * that only holds days still to come is read from today.
 * @param {Db} db @param {Date} now today's local midnight
 */
export function premierJour(db, now) {
  let min = dkey(now);
  for (const b of db.blocks) if (typeof b.date === 'string' && b.date < min && CLE.test(b.date)) min = b.date;
  for (const k of Object.keys(db.tlog || {})) if (k < min && CLE.test(k)) min = k;
  return parseKey(min);
}

/**
 * @param {Mode} m @param {Date} cur the shell's day, a local midnight
 * @param {Date} now today's local midnight @param {Db} db
 * @returns {Period}
 */
export function bounds(m, cur, now, db) {
  switch (m) {
    case 'day':
      return { first: cur, last: cur, label: `le ${longDate(cur).replace(/ -?\d+$/, '')}` };
    case 'week': {
      const lundi = startOfWeek(cur);
      return { first: lundi, last: addDays(lundi, 6), label: `la semaine du ${shortDate(lundi)}` };
    }
    case '30':
    case '90': {
      const n = Number(m);
      return { first: addDays(now, 1 - n), last: now, label: `les ${n} derniers jours` };
    }
    default:
      return { first: premierJour(db, now), last: now, label: 'depuis le début' };
  }
}

/* ---------- the data of a period, in one pass ---------- */

/**
 * @typedef {object} Rows one bar row
 * @property {string} key @property {string} name @property {string} color
 * @property {number} min @property {number} n blocks
 */

/**
 * @typedef {object} Data
 * @property {string[]} keys every day of the period, first to last
 * @property {Block[]} blocks
 * @property {import('./store.js').EventEntry[]} events
 * @property {import('./store.js').Task[]} tasksDone
 * @property {number} minutes
 * @property {number} done blocks marked done
 * @property {number} actifs days with at least one block
 * @property {number} manques entries of kind "manque"
 * @property {Rows[]} byCat @property {Rows[]} byProject minutes by category, by project (descending)
 * @property {Rows[]} byActivity the twelve largest activities
 * @property {number[][]} heat 7 × 24 average minutes, Monday first
 * @property {boolean} suivis some tracker has a value on a day of the period
 * @property {Map<string, number>} parTache minutes booked on each task, over the whole
 * record (for the calibration, which is not bound to the period)
 */

/**
 * Rows of a tally, largest first; equal ones keep the order in which they were met.
 * @param {Map<string, Rows>} m
 */
const rangees = (m) => [...m.values()].sort((a, b) => b.min - a.min);

/**
 * @param {Map<string, Rows>} m @param {string} key @param {() => { name: string, color: string }} quoi
 * @param {number} min
 */
function compter(m, key, quoi, min) {
  let r = m.get(key);
  if (!r) m.set(key, (r = { key, ...quoi(), min: 0, n: 0 }));
  r.min += min;
  r.n += 1;
}

/**
 * Everything the view shows about a period, from one pass over the blocks, the
 * entries and the tasks.
 * @param {Db} db @param {Period} p
 * @returns {Data}
 */
export function collect(db, p) {
  const keys = store.dayKeys(p.first, p.last);
  /** @type {Map<string, number>} */
  const index = new Map(keys.map((k, i) => [k, i]));
  const wd0 = (p.first.getDay() + 6) % 7;

  /** @type {Map<string, any>} */
  const cats = new Map(db.cats.map((c) => [c.id, c]));
  /** @type {Map<string, any>} */
  const projets = new Map(db.projects.map((x) => [x.id, x]));
  const catDe = (/** @type {string} */ id) => cats.get(id) || { name: 'Sans catégorie', color: GRIS };

  const blocks = [];
  const byCat = new Map();
  const byProject = new Map();
  const byActivity = new Map();
  const heat = Array.from({ length: 7 }, () => new Array(24).fill(0));
  const jours = new Set();
  let minutes = 0;
  let done = 0;
  const premier = keys[0];
  const dernierJour = keys[keys.length - 1];
  /** @type {Map<string, number>} */
  const parTache = new Map();
  for (const b of db.blocks) {
    store.compterBlocTache(b, parTache);
    if (!(b.date >= premier && b.date <= dernierJour)) continue;
    const i = index.get(b.date);
    if (i === undefined) continue;
    const min = b.end - b.start;
    if (!(min > 0)) continue;
    blocks.push(b);
    minutes += min;
    if (b.done) done += 1;
    jours.add(b.date);
    const c = catDe(b.catId);
    compter(byCat, String(b.catId), () => ({ name: c.name, color: couleurSure(c.color, GRIS) }), min);
    if (b.projectId) {
      compter(byProject, b.projectId, () => {
        const pr = projets.get(b.projectId);
        return pr ? { name: pr.name, color: couleurSure(pr.color, GRIS) } : { name: 'Sans projet', color: GRIS };
      }, min);
    }
    const act = b.title || c.name;
    compter(byActivity, act, () => ({ name: act, color: couleurSure(c.color, GRIS) }), min);
    const ligne = heat[(wd0 + i) % 7];
    // Counted in 5-minute steps from the start, a last partial step counting whole.
    for (let m = b.start; m < b.end; m += 5) ligne[Math.floor(m / 60) % 24] += 5;
  }

  // Average per weekday: the number of the period's days falling on it, at least 1.
  const parJour = new Array(7).fill(0);
  for (let i = 0; i < keys.length; i++) parJour[(wd0 + i) % 7] += 1;
  for (let w = 0; w < 7; w++) {
    const n = parJour[w] || 1;
    for (let h = 0; h < 24; h++) heat[w][h] /= n;
  }

  const events = [];
  let manques = 0;
  for (const e of db.events) {
    if (!(e.date >= premier && e.date <= dernierJour) || !index.has(e.date)) continue;
    events.push(e);
    if (e.kind === 'manque') manques += 1;
  }

  // The local day of an instant is its UTC day or one of its neighbours: the text of
  // the timestamp rules most tasks out before any date is parsed.
  const avant = dkey(addDays(p.first, -1));
  const apres = dkey(addDays(p.last, 1));
  const tasksDone = [];
  for (const t of db.tasks) {
    if (t.status !== 'done' || typeof t.doneAt !== 'string') continue;
    const jourUTC = t.doneAt.slice(0, 10);
    if (jourUTC < avant || jourUTC > apres) continue;
    const d = new Date(t.doneAt);
    if (!Number.isNaN(d.getTime()) && index.has(dkey(d))) tasksDone.push(t);
  }

  const ids = db.trackers.map((t) => t.id);
  let suivis = false;
  for (const k of keys) {
    const jour = db.tlog[k];
    if (jour && ids.some((id) => present(jour[id]))) { suivis = true; break; }
  }

  return {
    keys, blocks, events, tasksDone, minutes, done, actifs: jours.size, manques,
    byCat: rangees(byCat), byProject: rangees(byProject), byActivity: rangees(byActivity).slice(0, 12), heat, suivis, parTache,
  };
}

/** @param {unknown} v */
const present = (v) => v !== undefined && v !== null && v !== '' && !(typeof v === 'number' && Number.isNaN(v));

/**
 * A tracker's values on the period's days, day by day, null where there is none.
 * @param {Db} db @param {Tracker} t @param {string[]} keys
 */
export function valeurs(db, t, keys) {
  return keys.map((k) => {
    const v = db.tlog[k]?.[t.id];
    return present(v) ? /** @type {number | string} */ (v) : null;
  });
}

/** @param {(number | string | null)[]} vals the mean of the numbers present, or null */
export function moyenne(vals) {
  let s = 0;
  let n = 0;
  for (const v of vals) {
    const x = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v.replace(',', '.')) : NaN;
    if (Number.isFinite(x)) { s += x; n += 1; }
  }
  return n ? s / n : null;
}

/* ---------- written report ---------- */

/** @param {string[]} xs @param {string} sep */
const quatre = (xs, sep) => xs.slice(0, 4).join(sep) + (xs.length > 4 ? '…' : '');

/**
 * The written report, one sentence per line.
 * @param {Db} db @param {Period} p @param {Data} d
 * @returns {Line[]}
 */
export function narrative(db, p, d) {
  const { label } = p;
  const nDays = d.keys.length;
  if (!d.minutes && !d.events.length && !d.tasksDone.length && !d.suivis) {
    return [[{ t: `Rien d'enregistré pour ${label}. Pose quelques blocs, la synthèse arrivera toute seule.` }]];
  }
  /** @type {Line[]} */
  const out = [];
  if (d.minutes > 0) {
    /** @type {Line} */
    const l = [{ t: `Sur ${label}, tu as tracké ` }, { t: dur(d.minutes), b: true }];
    if (nDays > 1) {
      l.push({ t: ` réparties sur ${d.actifs} jour(s) actifs, soit ` }, { t: dur(d.minutes / d.actifs), b: true },
        { t: ' par jour actif (' }, { t: dur(d.minutes / nDays), b: true }, { t: ' ramenées à la période entière).' });
    } else {
      l.push({ t: '.' });
    }
    out.push(l);
  } else if (d.suivis) {
    out.push([{ t: `Aucun temps posé sur ${label}, mais des suivis remplis.` }]);
  }
  if (d.blocks.length) {
    const c = d.byCat[0];
    out.push([{ t: 'La catégorie dominante est ' }, { t: c.name, b: true },
      { t: ` avec ${dur(c.min)} (${Math.round((c.min / d.minutes) * 100)} % du temps tracké).` }]);
  }
  const tete = d.byProject[0];
  const pr = tete ? db.projects.find((x) => x.id === tete.key) : null;
  if (tete && pr) out.push([{ t: 'Côté projets, ' }, { t: pr.name, b: true }, { t: ` t'a pris ${dur(tete.min)}.` }]);
  if (d.blocks.length) {
    out.push([{ t: `${d.done} bloc(s) marqués faits, ` }, { t: String(d.blocks.length - d.done), b: true }, { t: ' encore ouverts.' }]);
  }
  if (d.tasksDone.length) {
    out.push([{ t: String(d.tasksDone.length), b: true },
      { t: ` tâche(s) terminée(s) : ${quatre(d.tasksDone.map((t) => t.title), ', ')}.` }]);
  }
  for (const t of db.trackers) {
    if (t.archived) continue;
    const vals = valeurs(db, t, d.keys);
    const n = vals.filter((v) => v !== null).length;
    if (!n) continue;
    const emoji = { t: `${t.emoji} ` };
    const nom = { t: t.name, b: true };
    const unite = t.unit ? ` ${t.unit}` : '';
    const moy = nf(moyenne(vals));
    switch (t.kind) {
      case 'texte': {
        const v = vals.filter((x) => x !== null).pop();
        out.push([emoji, nom, { t: ` : « ${v} » en dernier.` }]);
        break;
      }
      case 'check':
        out.push([emoji, nom, { t: ` coché ${n}/${nDays} jour(s).` }]);
        break;
      case 'count': {
        const repere = t.target !== null && t.target !== undefined && String(t.target) !== '' ? ` — repère fixé à ${nombreFr(t.target)}${unite}` : '';
        out.push([emoji, nom, { t: ` : ${moy}${unite} par jour en moyenne${repere}.` }]);
        break;
      }
      case 'scale':
        out.push([emoji, nom, { t: ` moyenne de ${moy}/5.` }]);
        break;
      default:
        out.push([emoji, nom, { t: ` : ${moy}${unite} en moyenne.` }]);
    }
  }
  if (d.manques) {
    const textes = d.events.filter((e) => e.kind === 'manque').map((e) => e.text);
    out.push([{ t: 'Tu as noté ' }, { t: String(d.manques), b: true }, { t: ` manqué(s) : ${quatre(textes, ' · ')}.` }]);
  }
  return out;
}

/** The report as plain text: one line per sentence, bold dropped. @param {Line[]} lines */
export const texteRapport = (lines) => lines.map((l) => l.map((x) => x.t).join('')).join('\n');

/** @param {Line[]} lines */
const narrativeHTML = (lines) => lines.map((l) => `<div>${l.map((x) => (x.b ? `<b>${esc(x.t)}</b>` : esc(x.t))).join('')}</div>`).join('');

/* ---------- figures ---------- */

/** @param {Data} d @returns {{ label: string, value: string, sub: string }[]} */
export function figures(d) {
  const nDays = d.keys.length;
  const n = d.blocks.length;
  return [
    { label: 'Temps tracké', value: d.minutes ? dur(d.minutes) : '—', sub: `${n} blocs` },
    { label: 'Par jour actif', value: d.actifs ? dur(d.minutes / d.actifs) : '—', sub: `${d.actifs} jour(s) avec du temps posé` },
    { label: 'Blocs clôturés', value: String(d.done), sub: `${n - d.done} encore ouverts` },
    { label: 'Tâches terminées', value: String(d.tasksDone.length), sub: nDays > 1 ? `sur ${nDays} jours` : 'ce jour' },
    { label: 'Manqués notés', value: String(d.manques), sub: 'sans jugement' },
  ];
}

/* ---------- markup ---------- */

const RIEN = '<div class="empty">Rien sur la période.</div>';

/**
 * Bars by key: the share of the period's time is a proportion, not a score.
 * @param {Rows[]} rows @param {number} total
 */
export function bars(rows, total) {
  if (!rows.length) return RIEN;
  const max = rows[0].min || 1;
  return rows.map((r) => `<div class="rp-row"><span class="rp-nom" title="${esc(r.name)}"><i class="rp-sq" style="background:${r.color}"></i>${esc(r.name)}</span>` +
    `<span class="rp-piste"><i style="width:${((r.min / max) * 100).toFixed(1)}%;background:${r.color}"></i></span>` +
    `<span class="rp-val">${dur(r.min)} · ${Math.round((r.min / total) * 100)}%</span></div>`).join('');
}

/** @param {Rows[]} rows */
export function activites(rows) {
  if (!rows.length) return RIEN;
  const max = rows[0].min || 1;
  return rows.map((r) => `<div class="rp-row"><span class="rp-nom" title="${esc(r.name)}">${esc(r.name)}</span>` +
    `<span class="rp-piste"><i style="width:${((r.min / max) * 100).toFixed(1)}%;background:${r.color}"></i></span>` +
    `<span class="rp-val">${hours(r.min)} ×${r.n}</span></div>`).join('');
}

/**
 * @param {Db} db @param {string[]} keys @param {(t: Tracker) => string} couleur
 */
export function suivisHTML(db, keys, couleur) {
  const actifs = db.trackers.filter((t) => !t.archived);
  if (!actifs.length) return '<div class="empty">Aucun suivi configuré.</div>';
  return actifs.map((t) => {
    const c = couleurSure(couleur(t), '#2a78d6');
    const vals = valeurs(db, t, keys);
    const n = vals.filter((v) => v !== null).length;
    const nom = `${esc(t.emoji)} ${esc(t.name)}`;
    if (t.kind === 'check') {
      // Over years this is thousands of cells: the colour is set once on the strip, and
      // each cell's date is told when the pointer reaches it (`titreCase`).
      const cases = vals.map((v) => (v !== null ? '<i class="on"></i>' : '<i></i>')).join('');
      return `<div class="rp-trk rp-check"><span class="rp-nom">${nom}</span><span class="rp-cases" data-de="${esc(keys[0] || '')}" style="--c:${c}">${cases}</span><span class="rp-val">${n} jour(s)</span></div>`;
    }
    if (t.kind === 'texte') {
      /** @type {string[]} */
      const lignes = [];
      for (let i = keys.length - 1; i >= 0 && lignes.length < 6; i--) {
        if (vals[i] !== null) lignes.push(`<div><span class="rp-mmjj">${keys[i].slice(5)}</span> ${esc(vals[i])}</div>`);
      }
      return `<div class="rp-trk rp-texte"><span class="rp-nom">${esc(t.name)}</span><div class="rp-textes">${lignes.join('') || RIEN}</div></div>`;
    }
    const moy = moyenne(vals);
    const suffixe = t.kind === 'scale' ? '/5' : t.unit ? ` ${esc(t.unit)}` : '';
    const cible = t.target !== null && t.target !== undefined && String(t.target) !== '' ? `<small>cible ${esc(nombreFr(t.target))}</small>` : '';
    const nums = vals.map((v) => (v === null ? null : Number(v)));
    return `<div class="rp-trk rp-courbe" data-id="${esc(t.id)}"><button type="button" class="rp-nom rp-ouvrir" title="Voir la courbe détaillée">${nom}<small>${n} relevé(s)</small></button>` +
      `<span class="rp-spark">${sparkline(nums, c)}</span>` +
      `<span class="rp-val">${moy === null ? '—' : `${nf(moy)}${suffixe}`}${cible}</span></div>`;
  }).join('');
}

/**
 * The tooltip of a tracker's day cell: its day, and "fait" when ticked.
 * @param {string} premier the strip's first day key @param {number} rang the cell's place in it
 * @param {boolean} fait
 */
export function titreCase(premier, rang, fait) {
  const k = dkey(addDays(parseKey(premier), rang));
  return fait ? `${k} · fait` : k;
}

/** @param {number[][]} heat @param {string} couleur */
export function heatHTML(heat, couleur) {
  let max = 1;
  for (const l of heat) for (const v of l) if (v > max) max = v;
  let h = '<span></span>';
  for (let x = 0; x < 24; x++) h += `<span class="hh">${x % 3 === 0 ? x : ''}</span>`;
  heat.forEach((l, w) => {
    h += `<span class="hj">${JOURS_COURTS[w]}</span>`;
    l.forEach((v, x) => {
      const a = v / max;
      const fond = a > 0.02 ? ` style="background:${rgba(couleur, +(0.12 + a * 0.78).toFixed(3))}"` : '';
      h += `<span class="hc"${fond} title="${JOURS_COURTS[w]} ${String(x).padStart(2, '0')}h · ${dur(v)} en moyenne"></span>`;
    });
  });
  return h;
}

/** @param {import('./store.js').EventEntry[]} events */
export function entreesHTML(events) {
  if (!events.length) return '<div class="empty">Rien noté sur la période.</div>';
  const tries = events.map((e, i) => ({ e, i })).sort((a, b) =>
    (a.e.date < b.e.date ? 1 : a.e.date > b.e.date ? -1 : (b.e.time - a.e.time) || (a.i - b.i)));
  return tries.slice(0, 40).map(({ e }) => {
    const k = e.kind === 'fait' ? 'ok' : e.kind === 'manque' ? 'danger' : 'accent';
    return `<div class="rp-ev"><i class="rp-disc ${k}"></i><span class="rp-quand">${esc(String(e.date).slice(8, 10))}/${esc(String(e.date).slice(5, 7))} ${hhmm(e.time)}</span> <span>${esc(e.text)}</span></div>`;
  }).join('');
}

/** @param {Db} db @param {ReturnType<typeof store.calibration>} rows */
export function calibrationHTML(db, rows) {
  if (!rows.length) {
    return '<div class="empty">Il faut des tâches terminées ayant à la fois une estimation et des blocs rattachés. Le bouton ⏱ d\'une tâche crée ce lien.</div>';
  }
  return rows.map((g) => {
    const p = g.projectId ? db.projects.find((x) => x.id === g.projectId) : null;
    const couleur = p ? couleurSure(p.color, GRIS) : GRIS;
    return `<div class="rp-cal"><span class="rp-nom"><i class="rp-sq" style="background:${couleur}"></i>${esc(p ? p.name : 'Sans projet')}</span>` +
      `<span class="rp-cal-t">${dur(g.reel)} pour ${dur(g.estime)} estimées</span>` +
      `<span class="rp-val">×${g.coef === null ? '—' : nf(g.coef, 2)}<small>${g.n} tâche(s)</small></span></div>`;
  }).join('') + '<p class="hint">Multiplie tes estimations par ce coefficient et elles tomberont juste. Il se collecte tout seul, tâche après tâche.</p>';
}

/* ---------- the view ---------- */

/** @param {Date} cur the shell's current day */
export function renderReport(cur) {
  const db = store.db;
  brancher();
  for (const b of $$('#range [data-m]')) b.classList.toggle('on', b.dataset.m === mode);
  // Read before the markup changes: reading a style after would recompute the styles
  // of everything just written.
  const couleur = accent();
  const p = bounds(mode, cur, today(), db);
  const d = collect(db, p);
  dernier = narrative(db, p, d);
  $('#narrative').innerHTML = narrativeHTML(dernier);
  $('#kpis').innerHTML = figures(d).map((f) =>
    `<div class="kpi"><div class="cap">${f.label}</div><div class="val">${f.value}</div><div class="sub">${f.sub}</div></div>`).join('');
  $('#byCat').innerHTML = bars(d.byCat, d.minutes);
  $('#byProject').innerHTML = bars(d.byProject, d.minutes);
  $('#byActivity').innerHTML = activites(d.byActivity);
  $('#trkStats').innerHTML = suivisHTML(db, d.keys, store.tcolor);
  $('#heat').innerHTML = heatHTML(d.heat, couleur);
  $('#evList').innerHTML = entreesHTML(d.events);
  $('#calibration').innerHTML = calibrationHTML(db, store.calibration(d.parTache));
}

let branche = false;

/** The tracker rows are redrawn at each render: one listener on their container serves them all. */
function brancher() {
  if (branche) return;
  branche = true;
  $('#trkStats').addEventListener('click', (/** @type {MouseEvent} */ e) => {
    const b = /** @type {HTMLElement} */ (e.target).closest('.rp-ouvrir');
    const id = b?.closest('[data-id]')?.getAttribute('data-id');
    if (id) openMeasure(id);
  });
  $('#trkStats').addEventListener('pointerover', (/** @type {PointerEvent} */ e) => {
    const i = /** @type {HTMLElement} */ (e.target);
    const bande = i.parentElement;
    if (i.tagName !== 'I' || !bande?.classList.contains('rp-cases') || i.title) return;
    i.title = titreCase(bande.dataset.de || '', Array.prototype.indexOf.call(bande.children, i), i.classList.contains('on'));
  });
}

export async function copyReport() {
  let lines = dernier;
  if (!lines) {
    const p = bounds(mode, today(), today(), store.db);
    lines = narrative(store.db, p, collect(store.db, p));
  }
  try {
    await navigator.clipboard.writeText(texteRapport(lines));
    toast('Compte rendu copié');
  } catch {
    toast('Copie refusée');
  }
}
