// Report view over a period: a written account, five figures, hours by category,
// project and activity, the daily trackers, the average occupation by hour, the
// entries and the calibration of estimates. Only raw quantities are shown: a grade or
// a streak would make one chase the number instead of what matters.
//
// Everything below `renderReport` is a pure function of the record and the dates it
// is given, so Node checks it without a document. A period's figures come from one
// pass over the blocks, entries and tasks, however long the period.

import { $, $$, esc, dur, hours, hhmm, rgba, accent, startOfWeek, addDays, parseKey, dkey, shortDate, longDate, sparkline, toast, today, couleurSure, nombreFr, JOURS, MOIS, quantieme } from './util.js';
import * as store from './store.js';
import { openMeasure, nf } from './measure.js';

/** @typedef {import('./store.js').Db} Db */
/** @typedef {import('./store.js').Block} Block */
/** @typedef {import('./store.js').Tracker} Tracker */
/** @typedef {'day'|'week'|'prevweek'|'month'|'prevmonth'|'30'|'90'|'all'} Mode */
/** @typedef {{ first: Date, last: Date, label: string }} Period */
/** @typedef {{ t: string, b?: boolean }} Part a run of text, bold or not */
/** @typedef {Part[]} Line */

export const MODES = /** @type {Mode[]} */ (['day', 'week', 'prevweek', 'month', 'prevmonth', '30', '90', 'all']);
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

/** The shell's day one step back (-1) or forward (1) by the period shown. @param {Date} cur @param {-1 | 1} sens */
export const pasRapport = (cur, sens) => pas(mode, cur, sens, today());

/* ---------- period ---------- */

/**
 * The earliest day holding a block (a repeating one's first day) or a tracker value,
 * never after today: a record that only holds days still to come is read from today.
 * @param {Db} db @param {Date} now today's local midnight
 */
export function premierJour(db, now) {
  let min = dkey(now);
  for (const b of db.blocks) if (typeof b.date === 'string' && b.date < min && CLE.test(b.date)) min = b.date;
  for (const k of Object.keys(db.tlog || {})) if (k < min && CLE.test(k)) min = k;
  for (const s of db.series || []) if (s && typeof s.debut === 'string' && s.debut < min && CLE.test(s.debut)) min = s.debut;
  return parseKey(min);
}

/** @param {Date} d "le mois de mars", its year said when it is not this one's @param {Date} now */
const leMois = (d, now) => `le mois de ${MOIS[d.getMonth()]}${d.getFullYear() !== now.getFullYear() ? ` ${d.getFullYear()}` : ''}`;

/**
 * The periods people think in (this week, last week, this month, last month) follow
 * the shell's day, as the day does; the rolling ones end on it too, never after today.
 * @param {Mode} m @param {Date} cur the shell's day, a local midnight
 * @param {Date} now today's local midnight @param {Db} db
 * @returns {Period}
 */
export function bounds(m, cur, now, db) {
  switch (m) {
    case 'day':
      return { first: cur, last: cur, label: `le ${longDate(cur).replace(/ -?\d+$/, '')}` };
    case 'week':
    case 'prevweek': {
      const lundi = addDays(startOfWeek(cur), m === 'prevweek' ? -7 : 0);
      return { first: lundi, last: addDays(lundi, 6), label: `la semaine du ${shortDate(lundi)}` };
    }
    case 'month':
    case 'prevmonth': {
      const premier = new Date(cur.getFullYear(), cur.getMonth() - (m === 'prevmonth' ? 1 : 0), 1);
      return { first: premier, last: new Date(premier.getFullYear(), premier.getMonth() + 1, 0), label: leMois(premier, now) };
    }
    case '30':
    case '90': {
      const n = Number(m);
      const fin = dkey(cur) < dkey(now) ? cur : now;
      const label = fin === now ? `les ${n} derniers jours` : `les ${n} jours jusqu’au ${dateSeule(fin, now)}`;
      return { first: addDays(fin, 1 - n), last: fin, label };
    }
    default:
      return { first: premierJour(db, now), last: now, label: 'depuis le début' };
  }
}

/**
 * The shell's day one step back or forward in the report: by the period shown (a week
 * for a week, a month for a month, 30 days for 30 days), never past today for the
 * rolling periods; "Tout" does not move.
 * @param {Mode} m @param {Date} cur @param {-1 | 1} sens @param {Date} now
 * @returns {Date}
 */
export function pas(m, cur, sens, now) {
  switch (m) {
    case 'day': return addDays(cur, sens);
    case 'week': case 'prevweek': return addDays(cur, 7 * sens);
    case 'month': case 'prevmonth': return new Date(cur.getFullYear(), cur.getMonth() + sens, 1);
    case '30': case '90': {
      const d = addDays(dkey(cur) < dkey(now) ? cur : now, Number(m) * sens);
      return dkey(d) > dkey(now) ? now : d;
    }
    default: return cur;
  }
}

/** @param {Date} d "3 mars", its year said when it is not this one's @param {Date} now */
const dateSeule = (d, now) => `${quantieme(d.getDate())} ${MOIS[d.getMonth()]}${d.getFullYear() !== now.getFullYear() ? ` ${d.getFullYear()}` : ''}`;

/**
 * The days a period covers, in words: "du lundi 21 au dimanche 27 décembre", "du lundi
 * 28 décembre 2026 au dimanche 3 janvier 2027", "le mardi 1er décembre". A year is said
 * when it is not this one's, and both when the period spans two.
 * @param {Period} p @param {Date} now
 */
export function joursCouverts(p, now) {
  const a = p.first;
  const b = p.last;
  const memeAn = a.getFullYear() === b.getFullYear();
  const an = (/** @type {Date} */ d) => (!memeAn || d.getFullYear() !== now.getFullYear() ? ` ${d.getFullYear()}` : '');
  const jour = (/** @type {Date} */ d) => `${JOURS[d.getDay()]} ${quantieme(d.getDate())}`;
  if (dkey(a) === dkey(b)) return `le ${jour(a)} ${MOIS[a.getMonth()]}${an(a)}`;
  if (memeAn && a.getMonth() === b.getMonth()) return `du ${jour(a)} au ${jour(b)} ${MOIS[b.getMonth()]}${an(b)}`;
  return `du ${jour(a)} ${MOIS[a.getMonth()]}${memeAn ? '' : an(a)} au ${jour(b)} ${MOIS[b.getMonth()]}${an(b)}`;
}

/* ---------- the data of a period ---------- */

/**
 * @typedef {object} Rows one bar row
 * @property {string} key @property {string} name @property {string} color
 * @property {number} min @property {number} n blocks
 */

/**
 * @typedef {object} Data
 * @property {string[]} keys every day of the period, first to last
 * @property {number} nBlocs blocks of the period, the occurrences of repeating ones included
 * @property {number} nEntrees entries of the period
 * @property {import('./store.js').EventEntry[]} dernieres entries of the period among
 * which the forty newest are (all of them, or the newest of each month)
 * @property {string[]} textesManques the texts of the first five missed entries, in stored order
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
 * @property {Map<string, (number | string | null)[]>} valeurs the values of each tracker
 * not archived, day by day
 */

/** The days of a series that fall in the period, as `store.joursDesSeries` gives them. @typedef {{ serie: import('./store.js').Serie, jours: number[] }} JoursSerie */
/** @typedef {import('./store.js').Tally} Tally */
/** @typedef {import('./store.js').Entrees} Entrees */

/** Day numbers as the series count them (days since 1 January 1970). @param {string} k */
const numJour = (k) => Math.round(Date.UTC(Number(k.slice(0, 4)), Number(k.slice(5, 7)) - 1, Number(k.slice(8, 10))) / 86400000);

/** Places after every stored block: what the series bring is met after them, series by series. */
const RANG_SERIES = Number.MAX_SAFE_INTEGER / 2;

/** @type {{ de: string, a: string, keys: string[] } | null} */
let joursMemo = null;

/** Every day of the period, the same list while the period is the same. @param {Period} p */
function joursDe(p) {
  const de = dkey(p.first);
  const a = dkey(p.last);
  if (!joursMemo || joursMemo.de !== de || joursMemo.a !== a) joursMemo = { de, a, keys: store.dayKeys(p.first, p.last) };
  return joursMemo.keys;
}

/**
 * Everything the view shows about a period, item by item: one pass over the blocks,
 * the entries and the tasks of the whole record. The occurrences of repeating blocks
 * are counted by series, never one block each.
 * @param {Db} db @param {Period} p @param {JoursSerie[]} [series] the days each series falls on in the period
 * @returns {Data}
 */
export function collect(db, p, series = []) {
  const keys = joursDe(p);
  const premier = keys[0];
  const dernierJour = keys[keys.length - 1];
  /** @type {Map<string, number>} */
  const index = new Map(keys.map((k, i) => [k, i]));
  const wd0 = (p.first.getDay() + 6) % 7;
  const t = store.tallyVide();
  const occupes = new Uint8Array(keys.length);
  /** @type {Map<string, number>} */
  const parTache = new Map();
  db.blocks.forEach((b, rang) => {
    store.compterBlocTache(b, parTache);
    if (!(b.date >= premier && b.date <= dernierJour)) return;
    const i = index.get(b.date);
    if (i === undefined) return;
    const min = b.end - b.start;
    if (!(min > 0)) return;
    if (b.done) t.done += 1;
    occupes[i] = 1;
    store.tallier(t, b, min, 1, rang);
    store.chauffer(t.heat, (wd0 + i) % 7, b, 1);
  });

  /** @type {Entrees} */
  const e = { n: 0, manques: 0, premiersManques: [], dernieres: [] };
  db.events.forEach((x, rang) => {
    if (!(x.date >= premier && x.date <= dernierJour) || !index.has(x.date)) return;
    e.n += 1;
    e.dernieres.push(x);
    if (x.kind !== 'manque') return;
    e.manques += 1;
    if (e.premiersManques.length < 5) e.premiersManques.push({ rang, text: x.text });
  });

  // The local day of an instant is its UTC day or one of its neighbours: the text of
  // the timestamp rules most tasks out before any date is parsed.
  const avant = dkey(addDays(p.first, -1));
  const apres = dkey(addDays(p.last, 1));
  const tasksDone = [];
  for (const x of db.tasks) {
    if (x.status !== 'done' || typeof x.doneAt !== 'string') continue;
    const jourUTC = x.doneAt.slice(0, 10);
    if (jourUTC < avant || jourUTC > apres) continue;
    const d = new Date(x.doneAt);
    if (!Number.isNaN(d.getTime()) && index.has(dkey(d))) tasksDone.push(x);
  }
  const vals = new Map(db.trackers.filter((x) => !x.archived).map((x) => [x.id, valeurs(db, x, keys)]));
  return finir(db, p, keys, t, occupes, series, e, tasksDone, parTache, vals);
}

/**
 * The same as `collect`, read a month at a time: the months the period covers whole
 * from the tallies kept beside the record (`cumuls`), its edge months item by item.
 * @param {Db} db @param {Period} p @param {JoursSerie[]} series
 * @param {ReturnType<typeof store.creerCumuls>} cumuls
 * @returns {Data}
 */
export function collectParMois(db, p, series, cumuls) {
  const keys = joursDe(p);
  const premier = keys[0];
  const dernierJour = keys[keys.length - 1];
  const t = cumuls.blocs(db, premier, dernierJour);
  const occupes = new Uint8Array(keys.length);
  const n0 = numJour(premier);
  for (const [m, jours] of t.parMois || []) {
    const i0 = numJour(`${m}-01`) - n0 - 1;
    for (let j = 1, bits = jours; bits; j++, bits >>>= 1) if (bits & 1) occupes[i0 + j] = 1;
  }
  const e = cumuls.entrees(db, premier, dernierJour);
  const tasksDone = cumuls.faites(db, premier, dernierJour, dkey(addDays(p.first, -1)), dkey(addDays(p.last, 1)));
  const vals = cumuls.valeurs(db, db.trackers.filter((x) => !x.archived).map((x) => x.id), premier, dernierJour);
  return finir(db, p, keys, t, occupes, series, e, tasksDone, cumuls.parTache(db), vals);
}

/**
 * A tally's rows: names and colours as the record has them now, in the order their
 * keys were first met, then the largest first (equal ones keep that order).
 * @param {Map<any, { min: number, n: number, rang: number, cat: any }>} m
 * @param {(key: any, cat: any) => { name: string, color: string }} quoi
 * @returns {Rows[]}
 */
function rangees(m, quoi) {
  return [...m].sort((a, b) => a[1].rang - b[1].rang)
    .map(([key, x]) => ({ key, ...quoi(key, x.cat), min: x.min, n: x.n }))
    .sort((a, b) => b.min - a.min);
}

/**
 * @param {Db} db @param {Period} p @param {string[]} keys @param {Tally} t the stored blocks
 * @param {Uint8Array} occupes the days holding a stored block, by their place in the period
 * @param {JoursSerie[]} series @param {Entrees} e @param {import('./store.js').Task[]} tasksDone
 * @param {Map<string, number>} parTache @param {Map<string, (number | string | null)[]>} vals
 * @returns {Data}
 */
function finir(db, p, keys, t, occupes, series, e, tasksDone, parTache, vals) {
  const wd0 = (p.first.getDay() + 6) % 7;
  /** @type {Map<string, any>} */
  const cats = new Map(db.cats.map((c) => [c.id, c]));
  /** @type {Map<string, any>} */
  const projets = new Map(db.projects.map((x) => [x.id, x]));
  const catDe = (/** @type {any} */ id) => cats.get(id) || { name: 'Sans catégorie', color: GRIS };
  const { done } = t;

  // A repeating block's occurrences not stored apart are never done.
  const heat = t.heat.slice();
  const n0 = numJour(keys[0]);
  series.forEach(({ serie: s, jours: js }, rang) => {
    const min = s.end - s.start;
    if (!(min > 0) || !js.length) return;
    const parJourSemaine = new Array(7).fill(0);
    let n = 0;
    for (const x of js) {
      const i = x - n0;
      if (i < 0 || i >= keys.length) continue;
      occupes[i] = 1;
      parJourSemaine[(wd0 + i) % 7] += 1;
      n += 1;
    }
    if (!n) return;
    store.tallier(t, s, min, n, RANG_SERIES + rang);
    for (let w = 0; w < 7; w++) if (parJourSemaine[w]) store.chauffer(heat, w, s, parJourSemaine[w]);
  });
  let actifs = 0;
  for (const o of occupes) actifs += o;

  // Average per weekday: the number of the period's days falling on it, at least 1.
  const parJour = new Array(7).fill(0);
  for (let i = 0; i < keys.length; i++) parJour[(wd0 + i) % 7] += 1;
  const moyennes = Array.from({ length: 7 }, (_, w) => heat.slice(w * 24, w * 24 + 24).map((v) => v / (parJour[w] || 1)));

  // An activity is the block's title, or its category's name when it has none: the
  // blocks without a title join those titled with that name.
  /** @type {Map<any, { min: number, n: number, rang: number, cat: any }>} */
  const activites = new Map([...t.titres].map(([k, x]) => [k, { ...x }]));
  for (const [catId, x] of t.sansTitre) store.joindre(activites, catDe(catId).name, x);
  const couleurCat = (/** @type {any} */ catId) => couleurSure(catDe(catId).color, GRIS);

  const ids = db.trackers.map((x) => x.id);
  let suivis = false;
  for (const k of keys) {
    const jour = db.tlog[k];
    if (jour && ids.some((id) => present(jour[id]))) { suivis = true; break; }
  }

  return {
    keys, nBlocs: t.n, nEntrees: e.n, dernieres: e.dernieres, textesManques: e.premiersManques.map((x) => x.text),
    tasksDone, minutes: t.minutes, done, actifs, manques: e.manques,
    byCat: rangees(t.cats, (_, cat) => ({ name: catDe(cat).name, color: couleurCat(cat) })),
    byProject: rangees(t.projets, (key) => {
      const pr = projets.get(key);
      return pr ? { name: pr.name, color: couleurSure(pr.color, GRIS) } : { name: 'Sans projet', color: GRIS };
    }),
    byActivity: rangees(activites, (key, cat) => ({ name: key, color: couleurCat(cat) })).slice(0, 12),
    heat: moyennes, suivis, parTache, valeurs: vals,
  };
}

const present = store.presente;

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
  if (!d.minutes && !d.nEntrees && !d.tasksDone.length && !d.suivis) {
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
  if (d.nBlocs) {
    const c = d.byCat[0];
    out.push([{ t: 'La catégorie dominante est ' }, { t: c.name, b: true },
      { t: ` avec ${dur(c.min)} (${Math.round((c.min / d.minutes) * 100)} % du temps tracké).` }]);
  }
  const tete = d.byProject[0];
  const pr = tete ? db.projects.find((x) => x.id === tete.key) : null;
  if (tete && pr) out.push([{ t: 'Côté projets, ' }, { t: pr.name, b: true }, { t: ` t'a pris ${dur(tete.min)}.` }]);
  if (d.nBlocs) {
    out.push([{ t: `${d.done} bloc(s) marqués faits, ` }, { t: String(d.nBlocs - d.done), b: true }, { t: ' encore ouverts.' }]);
  }
  if (d.tasksDone.length) {
    out.push([{ t: String(d.tasksDone.length), b: true },
      { t: ` tâche(s) terminée(s) : ${quatre(d.tasksDone.map((t) => t.title), ', ')}.` }]);
  }
  for (const t of db.trackers) {
    if (t.archived) continue;
    const vals = d.valeurs.get(t.id) || valeurs(db, t, d.keys);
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
    out.push([{ t: 'Tu as noté ' }, { t: String(d.manques), b: true }, { t: ` manqué(s) : ${quatre(d.textesManques, ' · ')}.` }]);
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
  const n = d.nBlocs;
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

/** @type {Map<string, { c: string, nums: (number | null)[], html: string }>} the curves last drawn, by tracker and period */
const courbes = new Map();

/**
 * A tracker's curve over a period, drawn again only when its values or its colour
 * changed: over years it is thousands of points, the same from one draw to the next.
 * @param {string} cle the tracker and the period @param {(number | null)[]} nums @param {string} c
 */
function courbe(cle, nums, c) {
  const avant = courbes.get(cle);
  if (avant && avant.c === c && avant.nums.length === nums.length && avant.nums.every((v, i) => v === nums[i])) return avant.html;
  const html = sparkline(nums, c);
  // A few periods of each tracker are enough to go back and forth between them.
  if (!avant && courbes.size >= 64) courbes.clear();
  courbes.set(cle, { c, nums, html });
  return html;
}

/**
 * @param {Db} db @param {string[]} keys @param {(t: Tracker) => string} couleur
 * @param {Map<string, (number | string | null)[]>} [lues] each tracker's values, when read already
 */
export function suivisHTML(db, keys, couleur, lues) {
  const actifs = db.trackers.filter((t) => !t.archived);
  if (!actifs.length) return '<div class="empty">Aucun suivi configuré.</div>';
  return actifs.map((t) => {
    const c = couleurSure(couleur(t), '#2a78d6');
    const vals = lues?.get(t.id) || valeurs(db, t, keys);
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
      `<span class="rp-spark">${courbe(`${t.id}|${keys[0]}|${keys.length}`, nums, c)}</span>` +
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

// The months' tallies follow the record: every change makes them doubt, the pieces
// it touched, once told, are read again alone.
const cumuls = store.creerCumuls();
store.bus.addEventListener('change', () => cumuls.douter());
store.bus.addEventListener('pieces', (e) => cumuls.oublier(/** @type {CustomEvent<string[] | null>} */ (e).detail));

/** The data of a period as the view shows it. @param {Db} db @param {Period} p */
export const donneesDe = (db, p) => collectParMois(db, p, store.joursDesSeries(dkey(p.first), dkey(p.last)), cumuls);

/**
 * The calibration, worked out again only when the blocks, the tasks or the series
 * changed, or the day did, or the repeating ones became countable.
 * @param {Db} db @param {Data} d
 */
export const calibrageDe = (db, d) => cumuls.calibrage(db, `${dkey(today())}|${store.seriesPretes()}`,
  () => store.calibration(d.parTache, (t) => cumuls.travail(t, store.segmentsMinutes)));

/** @param {Date} cur the shell's current day */
export function renderReport(cur) {
  const db = store.db;
  brancher();
  for (const b of $$('#range [data-m]')) b.classList.toggle('on', b.dataset.m === mode);
  // Read before the markup changes: reading a style after would recompute the styles
  // of everything just written.
  const couleur = accent();
  const maintenant = today();
  const p = bounds(mode, cur, maintenant, db);
  const d = donneesDe(db, p);
  dernier = narrative(db, p, d);
  const dates = $('#rpDates');
  if (dates) dates.textContent = joursCouverts(p, maintenant);
  remplir('#narrative', narrativeHTML(dernier));
  remplir('#kpis', figures(d).map((f) =>
    `<div class="kpi"><div class="cap">${f.label}</div><div class="val">${f.value}</div><div class="sub">${f.sub}</div></div>`).join(''));
  remplir('#byCat', bars(d.byCat, d.minutes));
  remplir('#byProject', bars(d.byProject, d.minutes));
  remplir('#byActivity', activites(d.byActivity));
  remplir('#trkStats', suivisHTML(db, d.keys, store.tcolor, d.valeurs));
  remplir('#heat', heatHTML(d.heat, couleur));
  remplir('#evList', entreesHTML(d.dernieres));
  remplir('#calibration', calibrationHTML(db, calibrageDe(db, d)));
}

/** @type {WeakMap<Element, { html: string, tete: ChildNode | null }>} what each part of the view holds */
const poses = new WeakMap();

/**
 * A part of the view given its markup, parsed again only when it differs from what
 * the part holds: over years the tracker strips are thousands of cells.
 * @param {string} sel @param {string} html
 */
function remplir(sel, html) {
  const el = $(sel);
  const avant = poses.get(el);
  if (avant && avant.html === html && avant.tete === el.firstChild) return;
  el.innerHTML = html;
  poses.set(el, { html, tete: el.firstChild });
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
    lines = narrative(store.db, p, donneesDe(store.db, p));
  }
  try {
    await navigator.clipboard.writeText(texteRapport(lines));
    toast('Compte rendu copié');
  } catch {
    toast('Copie refusée');
  }
}
