// The settings dialog: hours shown and grid step, accent, categories, projects,
// trackers, the profile summary, the video-history import, the backup, and the
// person's data as files (export, open formats, import, erasure). Every edit goes
// into `db` at once; there is no apply button, the dialog only closes.
//
// The file formats and the record rules used here are plain functions, so that
// they are checked in Node without a page.

import { esc, uid, toast, todayKey, parseKey, longDate, hhmm, telecharger, couleurChamp, nombreFr, versBase64, depuisBase64 } from './util.js';
import * as store from './store.js';
import { openTracker } from './dialogs.js';
import { enMarkdown, echapperMarkdown } from './editor.js';
import { importerFichier, texteImport } from './youtube.js';
import { connecte } from './supa.js';
import { envoyer, recuperer, distant, appareil } from './sync.js';
import { openProfile, initiales } from './profile.js';
import { listerImages, listerIds, supprimerImage, remettreImages } from './board.js';
import { brancherHistorique, HTML_SECTIONS, HTML_ESPACE } from './reglages/historique-vue.js';
import { brancherCalendrier } from './reglages/calendrier.js';
import { decalageDans, instantDansZone } from './reglages/ical-import.js';
import { lignesSerie, texteICS as icsTexte, anneeDeFin } from './reglages/ical-series.js';

/* ---------- rules ---------- */

/** Colours given in turn to new categories and projects. */
export const PALETTE = ['#6ea8fe', '#22c55e', '#f59e0b', '#ec4899', '#8b5cf6', '#14b8a6', '#f97316', '#64748b'];

/** @type {Record<string, string>} */
export const LIBELLES_SUIVI = Object.freeze(Object.assign(Object.create(null), {
  check: 'coche', count: 'compteur', value: 'mesure', scale: 'note 1-5', texte: 'texte libre',
}));

/** @param {string} kind */
export const libelleSuivi = (kind) => LIBELLES_SUIVI[kind] ?? kind;

/** @param {number} n how many elements the list holds before the new one */
export const couleurNouvelle = (n) => PALETTE[n % PALETTE.length];

/**
 * The day range and step from what the three controls hold. Text that is not a
 * number falls back as the form of each control says.
 * @param {string} debut @param {string} fin @param {string | number} pas
 * @returns {{ dayStart: number, dayEnd: number, snap: number }}
 */
export function regleJournee(debut, fin, pas) {
  const lu = (/** @type {string} */ t) => (String(t ?? '').trim() === '' ? NaN : Number(String(t).replace(',', '.')));
  let s = lu(debut);
  if (!Number.isFinite(s)) s = 0;
  s = Math.min(12, Math.max(0, Math.round(s)));
  let e = lu(fin);
  if (!Number.isFinite(e) || e === 0) e = 24;
  e = Math.min(24, Math.round(e));
  e = Math.max(e, s + 4);
  const p = Number(pas);
  return { dayStart: s, dayEnd: e, snap: [5, 10, 15, 30].includes(p) ? p : 15 };
}

/** The "Données" line. @param {import('./store.js').Db} d */
export const resumeDonnees = (d) => `${d.blocks.length} blocs · ${d.tasks.length} tâches · ${d.goals.length} objectifs · `
  + `${Object.keys(d.tlog).length} jours de suivi · ${d.events.length} notes`;

/* ---------- import ---------- */

/** Beyond this, a file is not a record of this application (twenty years of heavy use stay far below). */
export const TAILLE_MAX_IMPORT = 200 * 1024 * 1024;

/** The record version this page writes; a newer one comes from a later KAVELO. */
const VERSION = 2;

/**
 * Checks a file meant to replace the record. Nothing is changed here.
 * @param {string} texte @returns {{ ok: true, raw: any } | { ok: false, raison: string }}
 */
export function lireImport(texte) {
  let raw;
  try {
    raw = JSON.parse(texte);
  } catch {
    const t = texte.trim();
    const tronque = (t.startsWith('{') || t.startsWith('[')) && !/[}\]]$/.test(t);
    return { ok: false, raison: tronque ? 'le fichier est tronqué (il s’arrête avant la fin).' : 'ce n’est pas du JSON.' };
  }
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw) || !Array.isArray(raw.blocks)) {
    return { ok: false, raison: 'ce n’est pas un export de KAVELO (aucune liste de blocs).' };
  }
  if (typeof raw.v === 'number' && raw.v > VERSION) {
    return { ok: false, raison: `il vient d’une version plus récente de KAVELO (format ${raw.v}) : mets l’application à jour avant de l’importer.` };
  }
  return { ok: true, raw };
}

/* ---------- the vision board's pictures in the export ---------- */

/** The key of the export file under which the vision board's pictures travel, beside the record. */
export const CLE_IMAGES = 'tableauVision';

/**
 * A picture as the export file carries it: the file itself in base64.
 * @typedef {{ id: string, w: number, h: number, addedAt: string, type: string, data: string }} ImageExportee
 */

/** Beyond this a picture in a file is not one of the board's (they are reduced to 500 kB or so). */
const MAX_IMAGE_BASE64 = 16 * 1024 * 1024;

/**
 * The export file's text: the record, and the board's pictures when there are any.
 * @param {import('./store.js').Db} d @param {ImageExportee[]} images
 */
export const texteExport = (d, images) => JSON.stringify(images.length ? { ...d, [CLE_IMAGES]: images } : d, null, 2);

/**
 * The pictures of an imported file that can be put back; the others are counted.
 * @param {unknown} v what the file holds under `CLE_IMAGES`
 * @returns {{ images: ImageExportee[], rejetees: number }}
 */
export function lireImagesImport(v) {
  if (!Array.isArray(v)) return { images: [], rejetees: 0 };
  /** @type {ImageExportee[]} */
  const images = [];
  let rejetees = 0;
  const entier = (/** @type {unknown} */ n) => Number.isInteger(n) && /** @type {number} */ (n) > 0 && /** @type {number} */ (n) <= 100000;
  for (const im of v) {
    const ok = im && typeof im === 'object'
      && typeof im.id === 'string' && /^[0-9a-z]{1,40}$/.test(im.id)
      && entier(im.w) && entier(im.h)
      && typeof im.addedAt === 'string' && !Number.isNaN(Date.parse(im.addedAt))
      && typeof im.type === 'string' && /^image\/(webp|jpeg|png|gif|avif)$/.test(im.type)
      && typeof im.data === 'string' && im.data.length > 0 && im.data.length <= MAX_IMAGE_BASE64
      && /^[A-Za-z0-9+/]+={0,2}$/.test(im.data);
    if (ok) images.push({ id: im.id, w: im.w, h: im.h, addedAt: new Date(im.addedAt).toISOString(), type: im.type, data: im.data });
    else rejetees++;
  }
  return { images, rejetees };
}

/** @returns {Promise<ImageExportee[]>} every picture of the board, newest first */
async function imagesPourExport() {
  const out = [];
  for (const p of await listerImages()) {
    const data = versBase64(new Uint8Array(await p.blob.arrayBuffer()));
    out.push({ id: p.id, w: p.w, h: p.h, addedAt: p.addedAt, type: p.blob.type || 'image/webp', data });
  }
  return out;
}

/** @param {ImageExportee} im @returns {import('./board.js').Picture} */
function imageDepuisExport(im) {
  const octets = depuisBase64(im.data);
  if (!octets) throw new Error('image illisible');
  return { id: im.id, blob: new Blob([octets], { type: im.type }), w: im.w, h: im.h, addedAt: im.addedAt };
}

/* ---------- open formats ---------- */

/**
 * Folds a content line at 75 octets, never inside a UTF-8 character.
 * @param {string} ligne
 */
export function plier(ligne) {
  const enc = new TextEncoder();
  if (enc.encode(ligne).length <= 75) return ligne;
  const out = [];
  let cur = '';
  let octets = 0;
  let max = 75;
  for (const ch of ligne) {
    const n = enc.encode(ch).length;
    if (octets + n > max) {
      out.push(cur);
      cur = '';
      octets = 0;
      max = 74; // the leading space of a continuation line counts
    }
    cur += ch;
    octets += n;
  }
  out.push(cur);
  return out.join('\r\n ');
}

/** @param {number} n @param {number} [l] */
const chiffres = (n, l = 2) => String(n).padStart(l, '0');

/** "20261215T093000" for a day key and a minute of day; 1440 is midnight of the next day. @param {string} key @param {number} m */
function icsInstant(key, m) {
  const d = parseKey(key);
  d.setDate(d.getDate() + Math.floor(m / 1440));
  const r = ((m % 1440) + 1440) % 1440;
  return `${chiffres(d.getFullYear(), 4)}${chiffres(d.getMonth() + 1)}${chiffres(d.getDate())}T${chiffres(Math.floor(r / 60))}${chiffres(r % 60)}00`;
}

/** The fields of a UTC instant as an iCalendar date-time, without zone: "20261025T030000". @param {number} ms */
const icsChamps = (ms) => new Date(ms).toISOString().replace(/[-:]/g, '').replace(/\.\d{3}Z$/, '');

/** "+0100" for an offset in ms. @param {number} ms */
function icsDecalage(ms) {
  const m = Math.round(ms / 60000);
  const a = Math.abs(m);
  return `${m < 0 ? '-' : '+'}${chiffres(Math.floor(a / 60))}${chiffres(a % 60)}`;
}

/** The zone this page's days and hours are in: the blocks' times are its wall-clock times. */
export const fuseauLocal = () => Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';

/**
 * The description of a zone for an iCalendar file (VTIMEZONE), over a span of
 * instants: its offset at the start, then one observance per change of offset, found
 * through the zone's offsets (a day apart, then to the minute). Written out rather than
 * as rules, so that any zone the platform knows is described exactly.
 * @param {string} tzid @param {(ms: number) => number} decalage the zone's offset at an instant, in ms
 * @param {number} de @param {number} a the span, UTC ms
 * @returns {string[]} the component's lines
 */
export function vtimezone(tzid, decalage, de, a) {
  const JOUR = 86400000;
  /** @type {{ ms: number, avant: number, apres: number }[]} */
  const changements = [];
  let avant = decalage(de);
  for (let t = de; t < a; t += JOUR) {
    const apres = decalage(Math.min(t + JOUR, a));
    if (apres === avant) continue;
    // The minute the offset changes, between two readings a day apart.
    let lo = t;
    let hi = Math.min(t + JOUR, a);
    while (hi - lo > 60000) {
      const mi = lo + Math.floor((hi - lo) / 120000) * 60000;
      if (decalage(mi) === avant) lo = mi; else hi = mi;
    }
    changements.push({ ms: hi, avant, apres });
    avant = apres;
  }
  /** @param {boolean} ete @param {number} debutLocal @param {number} de1 @param {number} vers */
  const observance = (ete, debutLocal, de1, vers) => {
    const nom = ete ? 'DAYLIGHT' : 'STANDARD';
    return [`BEGIN:${nom}`, `DTSTART:${icsChamps(debutLocal)}`, `TZOFFSETFROM:${icsDecalage(de1)}`, `TZOFFSETTO:${icsDecalage(vers)}`, `END:${nom}`];
  };
  const initial = decalage(de);
  // The first offset is summer time when the first change puts the clock back.
  const lignes = ['BEGIN:VTIMEZONE', `TZID:${icsTexte(tzid)}`,
    ...observance(!!changements[0] && changements[0].apres < initial, de + initial, initial, initial)];
  // Each observance begins at the wall-clock time the change happens at, read before it.
  for (const c of changements) lignes.push(...observance(c.apres > c.avant, c.ms + c.avant, c.avant, c.apres));
  lignes.push('END:VTIMEZONE');
  return lignes;
}

/**
 * One block as an event: its times are the grid's wall-clock times in the zone `tzid`.
 * @param {import('./store.js').Block} b @param {Map<string, string>} cats @param {string} stamp @param {string} tzid
 * @returns {string[]} the event's lines, or none for a block that cannot be read
 */
export function evenementICS(b, cats, stamp, tzid) {
  if (!b || typeof b.date !== 'string' || !/^\d{4}-\d{2}-\d{2}$/.test(b.date)) return [];
  const debut = Number(b.start);
  const fin = Number(b.end);
  if (!Number.isFinite(debut) || !Number.isFinite(fin) || fin <= debut) return [];
  const zone = `;TZID=${icsTexte(tzid)}`;
  const lignes = ['BEGIN:VEVENT',
    `UID:${icsTexte(b.id)}@kavelo`,
    `DTSTAMP:${stamp}`,
    `DTSTART${zone}:${icsInstant(b.date, debut)}`,
    `DTEND${zone}:${icsInstant(b.date, fin)}`,
    `SUMMARY:${icsTexte(b.title || cats.get(b.catId) || 'Bloc')}`];
  const c = cats.get(b.catId);
  if (c) lignes.push(`CATEGORIES:${icsTexte(c)}`);
  if (b.note) lignes.push(`DESCRIPTION:${icsTexte(b.note)}`);
  if (b.done) lignes.push('STATUS:CONFIRMED');
  lignes.push('END:VEVENT');
  return lignes;
}

/**
 * The blocks as an iCalendar file, one event per block, at the grid's wall-clock times
 * in the zone they were planned in (`TZID`, described by a VTIMEZONE over the years the
 * blocks cover): another calendar, in any zone, shows the same instants. A repeating
 * block is one event with its rule, and its occurrences changed alone one event each
 * by RECURRENCE-ID.
 * @param {import('./store.js').Db} d @param {Date} [maintenant] @param {string} [tzid]
 */
export function versICS(d, maintenant = new Date(), tzid = fuseauLocal()) {
  const stamp = `${icsChamps(maintenant.getTime())}Z`;
  const cats = new Map(d.cats.map((c) => [c.id, c.name]));
  const series = new Map((d.series || []).filter((s) => s && typeof s.debut === 'string' && typeof s.rrule === 'string').map((s) => [s.id, s]));
  /** @type {Map<string, import('./store.js').Block[]>} */
  const parSerie = new Map();
  const evenements = [];
  let premier = '';
  let dernier = '';
  /** @param {string} jour @param {number} [an] the last year instead of the day's */
  const couvrir = (jour, an) => {
    if (!premier || jour < premier) premier = jour;
    const fin = an ? `${an}-12-31` : jour;
    if (!dernier || fin > dernier) dernier = fin;
  };
  for (const b of d.blocks) {
    // An occurrence of a series goes out with its series.
    if (b && b.serieId && series.has(b.serieId)) {
      (parSerie.get(b.serieId) || parSerie.set(b.serieId, []).get(b.serieId)).push(b);
      continue;
    }
    const ev = evenementICS(b, cats, stamp, tzid);
    if (!ev.length) continue;
    evenements.push(...ev);
    couvrir(b.date);
  }
  /** @type {import('./reglages/ical-series.js').Heures} */
  const heures = {
    zone: tzid,
    local: icsInstant,
    utc: (jour, m) => {
      const [year, month, day] = jour.split('-').map(Number);
      const i = instantDansZone({ year, month, day, hour: Math.floor(m / 60), minute: m % 60, second: 0 }, tzid);
      return `${icsChamps(i ? i.getTime() : Date.UTC(year, month - 1, day, Math.floor(m / 60), m % 60))}Z`;
    },
  };
  const aujourdhui = todayKey();
  for (const s of series.values()) {
    evenements.push(...lignesSerie(s, parSerie.get(s.id) || [], { stamp, nomCategorie: (id) => cats.get(id) || '', heures }));
    couvrir(s.debut, anneeDeFin(s, aujourdhui));
  }
  const lignes = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//KAVELO//Agenda//FR', 'CALSCALE:GREGORIAN', 'X-WR-CALNAME:KAVELO', `X-WR-TIMEZONE:${icsTexte(tzid)}`];
  const decalage = decalageDans(tzid) || (() => 0);
  // The zone described from the year of the first block to the end of the last one's.
  if (evenements.length) lignes.push(...vtimezone(tzid, decalage, Date.UTC(Number(premier.slice(0, 4)), 0, 1), Date.UTC(Number(dernier.slice(0, 4)) + 1, 0, 1)));
  lignes.push(...evenements, 'END:VCALENDAR');
  return `${lignes.map(plier).join('\r\n')}\r\n`;
}

/** The separator a spreadsheet set in French expects, the comma being its decimal mark. */
export const SEPARATEUR_CSV = ';';

/** @param {unknown} v */
function csvChamp(v) {
  const s = v === undefined || v === null ? '' : String(v);
  return /[";\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

/**
 * The trackers as CSV for a spreadsheet set in French: fields separated by ";",
 * numbers with a decimal comma, and a byte-order mark so that the accents are read as
 * UTF-8. One row per day that has values, one column per tracker; a check is 1 or 0.
 * @param {import('./store.js').Db} d
 */
export function versCSV(d) {
  const suivis = d.trackers;
  const rows = [['date', ...suivis.map((t) => (t.unit ? `${t.name} (${t.unit})` : t.name))]];
  for (const k of Object.keys(d.tlog).sort()) {
    const jour = d.tlog[k];
    if (!jour || typeof jour !== 'object') continue;
    rows.push([k, ...suivis.map((t) => {
      const v = /** @type {unknown} */ (jour[t.id]);
      if (v === undefined || v === null || v === '') return '';
      if (t.kind === 'check') return v === true || Number(v) === 1 ? '1' : '0';
      return typeof v === 'number' ? String(v).replace('.', ',') : String(v);
    })]);
  }
  return `\uFEFF${rows.map((r) => r.map(csvChamp).join(SEPARATEUR_CSV)).join('\r\n')}\r\n`;
}

const GENRES = /** @type {Record<string, string>} */ ({ fait: 'fait', manque: 'manqué', note: 'note', video: 'vidéo' });

/**
 * The journal and the entries as Markdown, one section per day, oldest first: the
 * journal keeps its bold, italics, links and lists; an entry's text reads back as typed.
 * @param {import('./store.js').Db} d @param {(html: string) => string} enTexte rich text to Markdown
 */
export function versMarkdown(d, enTexte) {
  /** @type {Map<string, import('./store.js').EventEntry[]>} */
  const parJour = new Map();
  for (const e of d.events) {
    if (!e || typeof e.date !== 'string') continue;
    if (!parJour.has(e.date)) parJour.set(e.date, []);
    parJour.get(e.date).push(e);
  }
  const jours = [...new Set([...parJour.keys(), ...Object.keys(d.journal)])].filter((k) => /^\d{4}-\d{2}-\d{2}$/.test(k)).sort();
  const out = ['# Journal KAVELO', ''];
  for (const k of jours) {
    const texte = d.journal[k] ? enTexte(d.journal[k]).trim() : '';
    const entrees = (parJour.get(k) || []).slice().sort((a, b) => (Number(a.time) || 0) - (Number(b.time) || 0));
    if (!texte && !entrees.length) continue;
    const titre = longDate(parKey(k));
    out.push(`## ${titre.charAt(0).toUpperCase()}${titre.slice(1)} (${k})`, '');
    if (texte) out.push(texte, '');
    if (entrees.length) {
      for (const e of entrees) {
        const quoi = echapperMarkdown(String(e.text ?? '').replace(/\r?\n/g, ' '));
        const lien = e.url && /^https?:\/\//i.test(e.url) ? ` <${e.url}>` : '';
        out.push(`- ${hhmm(Number(e.time) || 0)} · ${GENRES[e.kind] ?? e.kind} · ${quoi}${lien}`);
      }
      out.push('');
    }
  }
  return `${out.join('\n').trimEnd()}\n`;
}

/** @param {string} k */
const parKey = (k) => parseKey(k);

/* ---------- files ---------- */

/** Where the day of the last export is remembered; not part of the record. */
export const CLE_DERNIER_EXPORT = 'kavelo.dernierExport';

/**
 * The whole record as "agenda-AAAA-MM-JJ.json", the form every import reads back, with
 * the vision board's pictures. Just after start-up the older months may still be on
 * their way in: the file waits for them.
 * @returns {Promise<{ images: number, sansImages: boolean }>} how many pictures went in; whether they could not be read
 */
export async function exporterTout() {
  await store.complet;
  /** @type {ImageExportee[]} */
  let images = [];
  let sansImages = false;
  try {
    images = await imagesPourExport();
  } catch {
    // The board's database refused: the record leaves all the same, and the person is told.
    sansImages = true;
  }
  telecharger(store.nomExport(), texteExport(store.db, images));
  try {
    localStorage.setItem(CLE_DERNIER_EXPORT, new Date().toISOString());
  } catch {
    // The date of the last export is a convenience; the export itself went through.
  }
  return { images: images.length, sansImages };
}

/** @param {File} f @returns {Promise<string>} */
const lireTexte = (f) => new Promise((ok, ko) => {
  const r = new FileReader();
  r.onload = () => ok(String(r.result));
  r.onerror = () => ko(r.error);
  r.readAsText(f);
});

/** @param {number} octets */
function taille(octets) {
  if (octets < 1024 * 1024) return `${Math.max(1, Math.round(octets / 1024))} ko`;
  if (octets < 1024 * 1024 * 1024) return `${nombreFr(Math.round((octets / (1024 * 1024)) * 10) / 10)} Mo`;
  return `${nombreFr(Math.round((octets / (1024 * 1024 * 1024)) * 10) / 10)} Go`;
}

/* ---------- the dialog ---------- */

/** The export service named in the history hint. */
export const HOTE_TAKEOUT = 'takeout.google.com';

/** @param {string} liste 'cats' | 'projects' @param {string} ajout */
function editeurHTML(liste, ajout) {
  return `<div class="set-list" id="${liste === 'cats' ? 'sCats' : 'sProjects'}" data-liste="${liste}"></div>`
    + `<button type="button" class="btn sm" data-a="ajout" data-liste="${liste}">${esc(ajout)}</button>`;
}

const MARKUP = () => `
<div class="dlg-h" id="setH">Réglages</div>
<div class="dlg-b">
  <div class="row">
    <div class="f"><label for="sStart">Journée de</label><input id="sStart" type="number" min="0" max="12" step="1"></div>
    <div class="f"><label for="sEnd">à</label><input id="sEnd" type="number" min="13" max="24" step="1"></div>
    <div class="f"><label for="sSnap">Pas (min)</label><select id="sSnap">${[5, 10, 15, 30].map((n) => `<option value="${n}">${n}</option>`).join('')}</select></div>
  </div>
  <div class="f"><label for="sRappel">Rappel avant un bloc</label><select id="sRappel"><option value="0">Aucun</option>${[5, 10, 15, 30].map((n) => `<option value="${n}">${n} min avant</option>`).join('')}</select>
    <div class="hint">Une notification, une seule fois par bloc ; chaque bloc peut choisir le sien.</div></div>
  <div class="f"><div class="lab">Personnaliser</div>
    <div class="set-accent"><input id="sAccent" type="color" aria-label="Couleur d'accent"><span class="hint">Couleur d'accent</span>
    <button type="button" class="btn sm" id="sAccentReset">Jaune par défaut</button></div></div>
  <div class="f"><div class="lab">Catégories de temps</div>${editeurHTML('cats', '+ Catégorie')}</div>
  <div class="f"><div class="lab">Projets</div>${editeurHTML('projects', '+ Projet')}</div>
  <div class="f"><div class="lab">Suivis quotidiens</div><div class="set-list" id="sTrackers"></div>
    <button type="button" class="btn sm" data-a="suivi-neuf">+ Suivi</button>
    <div class="hint">Clic droit sur un suivi dans la vue Jour pour le modifier directement.</div></div>
  <div class="f"><div class="lab">Profil</div>
    <div class="set-profil"><span class="avatar set-av" id="sAvatar" aria-hidden="true"></span><span id="sNom"></span>
    <button type="button" class="btn sm" id="sProfil">Modifier</button></div></div>
  <div class="f"><div class="lab">Historique YouTube</div>
    <div class="hint">L'API de YouTube ne donne pas l'historique de visionnage, elle est fermée depuis 2016.
    Le seul export qui contient les horodatages est celui de Google Takeout :
    <b>${esc(HOTE_TAKEOUT)}</b> → « YouTube et YouTube Music » → historique → format <b>JSON</b>, puis dépose ici <b>watch-history.json</b>.</div>
    <button type="button" class="btn sm" id="sYt">⬆ Importer watch-history.json</button>
    <input type="file" id="sYtFile" accept="application/json,.json" hidden>
    <div class="hint" id="sYtInfo" role="status"></div></div>
  <div class="f"><div class="lab">Sauvegarde dans la base</div>
    <div class="hint">Une copie complète part au plus une fois par jour, et quand tu l'envoies ; tes appareils, eux, se synchronisent à chaque modification.</div>
    <div class="hint" id="sSyncEtat">…</div>
    <div class="set-btns"><button type="button" class="btn sm" id="sEnvoyer">⬆ Envoyer maintenant</button>
    <button type="button" class="btn sm" id="sRecuperer">⬇ Récupérer depuis la base</button></div></div>
  <div class="f"><div class="lab">Données</div>
    <div class="set-btns"><button type="button" class="btn sm" id="sExport" title="Tout l’historique, et les images du tableau de vision">⬇ Exporter JSON</button>
    <button type="button" class="btn sm" id="sImport">⬆ Importer</button>
    <input type="file" id="sFile" accept="application/json" hidden></div>
    <div class="set-btns"><span class="hint">Formats ouverts :</span>
    <button type="button" class="btn sm" id="sExportIcs" title="Les blocs, pour un autre agenda">⬇ Agenda .ics</button>
    <button type="button" class="btn sm" id="sExportCsv" title="Les suivis, un jour par ligne, pour un tableur en français : champs séparés par « ; », virgule décimale, accents en UTF-8">⬇ Suivis .csv</button>
    <button type="button" class="btn sm" id="sExportMd" title="Le journal et les notes, un jour par section">⬇ Journal .md</button></div>
    <div class="hint" id="sInfo"></div>
    <div class="hint" id="sImagesExport"></div>
    <div class="hint" id="sEspace"></div>
    <div class="hint" id="sDernierExport"></div>
    ${HTML_ESPACE}</div>
  ${HTML_SECTIONS}
</div>
<div class="dlg-f"><button type="button" class="btn dgr" id="sWipe">Tout effacer</button><span class="spacer"></span>
<button type="button" class="btn pri" id="sClose">Fermer</button></div>`;

const Q_EFFACER = 'Effacer blocs, suivis, notes et journal ? Pense à exporter avant.';
const Q_EFFACER_COMPTE = 'Tu es connecté : l’effacement passera aussi sur tes autres appareils, qui gardent chacun un point de restauration.';

/** @typedef {{ garderEnArrierePlan: boolean, lancerALOuverture: boolean }} ReglagesBureau */
/**
 * What the desktop program offers on its bridge object; the host keeps these itself.
 * @typedef {{ lire: () => Promise<ReglagesBureau>, ecrire: (changements: Partial<ReglagesBureau>) => Promise<ReglagesBureau> }} PontReglages
 */

/**
 * The desktop program's settings, when the page runs inside it; null in a browser.
 * @param {any} fenetre @returns {PontReglages | null}
 */
export function reglagesDuBureau(fenetre) {
  const r = fenetre?.__KAVELO_PONT__?.reglages;
  return r && typeof r.lire === 'function' && typeof r.ecrire === 'function' ? r : null;
}

const BUREAU = `<div class="f" id="sBureau"><div class="lab">Programme de bureau</div>
  <label class="set-case"><input type="checkbox" id="sArrierePlan" disabled> Garder KAVELO en arrière-plan</label>
  <div class="hint">La fenêtre fermée, KAVELO continue : les notifications arrivent, et le relancer la rouvre.</div>
  <label class="set-case"><input type="checkbox" id="sSession" disabled> Lancer KAVELO à l'ouverture de session</label>
  <div class="hint" id="sBureauInfo" role="status"></div></div>`;

/**
 * The desktop-only section, at the end of the dialog: each box says what the host
 * holds, and goes back to it when the host refuses a change.
 * @param {HTMLDialogElement} dlg @param {PontReglages} pont
 */
function brancherBureau(dlg, pont) {
  /** @type {HTMLElement} */ (dlg.querySelector('.dlg-b')).insertAdjacentHTML('beforeend', BUREAU);
  const fond = /** @type {HTMLInputElement} */ (dlg.querySelector('#sArrierePlan'));
  const session = /** @type {HTMLInputElement} */ (dlg.querySelector('#sSession'));
  const info = /** @type {HTMLElement} */ (dlg.querySelector('#sBureauInfo'));
  /** @param {ReglagesBureau} r */
  const montrer = (r) => {
    fond.checked = r.garderEnArrierePlan === true;
    session.checked = r.lancerALOuverture === true;
    fond.disabled = session.disabled = false;
  };
  /** @param {Promise<ReglagesBureau>} demande */
  const attendre = async (demande) => {
    try {
      montrer(await demande);
      info.textContent = '';
    } catch (e) {
      info.textContent = String(/** @type {Error} */ (e)?.message || e);
      try {
        montrer(await pont.lire());
      } catch { /* the boxes keep what was last shown */ }
    }
  };
  attendre(pont.lire());
  fond.addEventListener('change', () => attendre(pont.ecrire({ garderEnArrierePlan: fond.checked })));
  session.addEventListener('change', () => attendre(pont.ecrire({ lancerALOuverture: session.checked })));
}

/**
 * What the sections of the settings dialog share: the dialog and its elements, closing
 * it, telling the store, and drawing the lists and the data lines again.
 * @typedef {object} Reglages
 * @property {HTMLDialogElement} dlg
 * @property {(s: string) => HTMLElement} q
 * @property {() => void} fermer
 * @property {() => void} publier the change told to the store, the dialog left as it is
 * @property {() => void} peindre the lists and counts drawn again, the trash and the restore points with them
 * @property {() => Promise<void>} majDonnees the lines of the last export and of the space used
 */

/** Opens the settings dialog. */
export function openSettings() {
  const r = creerReglages();
  brancherJournee(r);
  brancherPeinture(r);
  brancherListes(r);
  brancherProfil(r);
  brancherYoutube(r);
  brancherSauvegarde(r);
  brancherFichiers(r);
  brancherEffacement(r);
  const { dlg, q, fermer, peindre } = r;
  const debut = q('#sStart');
  q('#sClose').addEventListener('click', fermer);

  peindre();
  dlg.showModal();
  setTimeout(() => {
    if (dlg.isConnected && !dlg.contains(document.activeElement)) debut.focus();
  }, 30);
}

/** The dialog, in the page, with what its sections share. @returns {Reglages} */
function creerReglages() {
  const dlg = document.createElement('dialog');
  dlg.className = 'fdlg lg reglages';
  dlg.setAttribute('aria-labelledby', 'setH');
  dlg.innerHTML = MARKUP();
  const bureau = reglagesDuBureau(window);
  if (bureau) brancherBureau(dlg, bureau);
  document.body.appendChild(dlg);
  const q = (/** @type {string} */ s) => /** @type {HTMLElement} */ (dlg.querySelector(s));
  const fermer = () => {
    if (dlg.open) dlg.close();
    dlg.remove();
  };
  dlg.addEventListener('close', () => setTimeout(() => dlg.remove(), 0));

  /** Published without repainting, so a field being typed in keeps its focus. */
  const publier = () => {
    try {
      store.changed();
    } catch {
      // The store has told the person that the change could not be kept.
    }
  };

  async function majDonnees() {
    const dernier = (() => {
      try {
        return localStorage.getItem(CLE_DERNIER_EXPORT);
      } catch {
        return null;
      }
    })();
    const quand = dernier ? new Date(dernier) : null;
    q('#sDernierExport').textContent = quand && !Number.isNaN(quand.getTime())
      ? `Dernier export : ${quand.toLocaleString('fr-FR')}.`
      : 'Aucun export depuis cet appareil.';
    let images = 0;
    try {
      images = (await listerIds()).length;
    } catch {
      // Without the board's database, the export holds the record alone: said at export.
    }
    if (!dlg.isConnected) return;
    q('#sImagesExport').textContent = images ? `L’export JSON contient aussi les ${images} image(s) du tableau de vision, et l’import les remet.` : '';
    const est = await store.espaceStockage();
    if (!dlg.isConnected) return;
    q('#sEspace').textContent = est && est.disponible
      ? `Espace utilisé : ${taille(est.utilise)} · le navigateur permet encore ${taille(Math.max(0, est.disponible - est.utilise))}.`
      : '';
  }

  return { dlg, q, fermer, publier, peindre: () => {}, majDonnees };
}

/** The day's hours, the grid's step and the accent colour. @param {Reglages} r */
function brancherJournee({ q, publier }) {
  const s = store.S();
  const debut = /** @type {HTMLInputElement} */ (q('#sStart'));
  const fin = /** @type {HTMLInputElement} */ (q('#sEnd'));
  const pas = /** @type {HTMLSelectElement} */ (q('#sSnap'));
  debut.value = String(s.dayStart);
  fin.value = String(s.dayEnd);
  pas.value = String(s.snap);
  const plage = () => {
    Object.assign(store.S(), regleJournee(debut.value, fin.value, pas.value));
    publier();
  };
  for (const el of [debut, fin, pas]) el.addEventListener('change', plage);

  const rappel = /** @type {HTMLSelectElement} */ (q('#sRappel'));
  rappel.value = String(Number(s.rappel) || 0);
  rappel.addEventListener('change', () => {
    const n = Number(rappel.value);
    if (n) store.S().rappel = n;
    else delete store.S().rappel;
    publier();
  });

  const accentIn = /** @type {HTMLInputElement} */ (q('#sAccent'));
  accentIn.value = couleurChamp(s.accentColor, '#facc15');
  accentIn.addEventListener('input', () => {
    store.S().accentColor = accentIn.value;
    publier();
  });
  q('#sAccentReset').addEventListener('click', () => {
    store.S().accentColor = '';
    accentIn.value = '#facc15';
    publier();
  });
}

/**
 * The lists of categories, projects and trackers and the record's counts, drawn at
 * opening and after every addition or removal; the trash, the restore points and the
 * calendar import repaint with them.
 * @param {Reglages} r
 */
function brancherPeinture(r) {
  const { dlg, q, majDonnees } = r;
  const peindre = () => {
    for (const liste of /** @type {const} */ (['cats', 'projects'])) {
      const hote = q(liste === 'cats' ? '#sCats' : '#sProjects');
      hote.innerHTML = store.db[liste].map((el) => `<div class="set-row" data-id="${esc(el.id)}">`
        + `<input type="color" value="${esc(couleurChamp(el.color, '#6ea8fe'))}" aria-label="Couleur de ${esc(el.name)}">`
        + `<input type="text" value="${esc(el.name)}" aria-label="Nom">`
        + '<button type="button" class="icon sm" data-a="suppr" title="Supprimer" aria-label="Supprimer">×</button></div>').join('');
    }
    q('#sTrackers').innerHTML = store.db.trackers.map((t) => `<div class="set-row" data-id="${esc(t.id)}">`
      + `<span class="set-emoji" aria-hidden="true">${esc(t.emoji || '⭐')}</span>`
      + `<input type="text" value="${esc(t.name)}" aria-label="Nom du suivi">`
      + `<span class="hint set-kind">${esc(libelleSuivi(t.kind))}</span>`
      + `<button type="button" class="icon sm" data-a="modif" title="Modifier" aria-label="Modifier ${esc(t.name)}">⋯</button>`
      + `<button type="button" class="icon sm" data-a="suppr-suivi" title="Supprimer" aria-label="Supprimer ${esc(t.name)}">×</button></div>`).join('');
    q('#sInfo').textContent = resumeDonnees(store.db);
    majDonnees();
    peindreHistorique();
  };
  const peindreHistorique = brancherHistorique(dlg, { peindre, sauverAvant: async () => { await exporterTout(); }, taille });

  brancherCalendrier(/** @type {HTMLElement} */ (q('#sInfo').closest('.f')), peindre);

  r.peindre = peindre;
}

/** Typing in a row of the lists, and their buttons. @param {Reglages} r */
function brancherListes({ dlg, fermer, publier, peindre }) {
  dlg.addEventListener('input', (e) => {
    const t = /** @type {HTMLInputElement} */ (e.target);
    const row = /** @type {HTMLElement | null} */ (t.closest('.set-row'));
    if (!row) return;
    const hote = /** @type {HTMLElement} */ (row.parentElement);
    const id = row.dataset.id;
    if (hote.id === 'sTrackers') {
      const tr = store.tracker(id);
      if (tr && t.type === 'text') tr.name = t.value;
    } else {
      const el = store.db[/** @type {'cats' | 'projects'} */ (hote.dataset.liste)].find((x) => x.id === id);
      if (!el) return;
      if (t.type === 'color') el.color = t.value;
      else el.name = t.value;
    }
    publier();
  });

  dlg.addEventListener('click', (e) => {
    const b = /** @type {HTMLElement} */ (e.target).closest('button');
    if (!b || !dlg.contains(b)) return;
    const row = /** @type {HTMLElement | null} */ (b.closest('.set-row'));
    const a = b.dataset.a;
    if (a === 'ajout') {
      const liste = /** @type {'cats' | 'projects'} */ (b.dataset.liste);
      store.db[liste].push({ id: uid(), name: 'Nouveau', color: couleurNouvelle(store.db[liste].length) });
      publier();
      peindre();
    } else if (a === 'suppr' && row) {
      const liste = /** @type {'cats' | 'projects'} */ (/** @type {HTMLElement} */ (row.parentElement).dataset.liste);
      const el = store.db[liste].find((x) => x.id === row.dataset.id);
      if (!el) return;
      if (store.db[liste].length < 2) return void toast('Il faut en garder au moins un');
      const n = store.usages(store.db, liste, el.id);
      if (n && !confirm(`${n} élément(s) utilisent « ${el.name} ». Continuer ? Ils seront détachés.`)) return;
      store.supprimerElement(liste, el.id);
      publier();
      peindre();
    } else if (a === 'modif' && row) {
      const tr = store.tracker(row.dataset.id);
      fermer();
      if (tr) openTracker(tr);
    } else if (a === 'suppr-suivi' && row) {
      const tr = store.tracker(row.dataset.id);
      if (!tr || !confirm(`Supprimer « ${tr.name} » ? Son historique part avec.`)) return;
      store.supprimerSuivi(tr.id);
      publier();
      peindre();
    } else if (a === 'suivi-neuf') {
      fermer();
      openTracker(null);
    }
  });
}

/** The profile's summary, once at opening. @param {Reglages} r */
function brancherProfil({ q, fermer }) {
  // Profile summary, once at opening.
  const p = store.db.profile;
  const av = q('#sAvatar');
  if (typeof p.avatar === 'string' && /^data:image\/(png|jpeg|webp);base64,[a-z0-9+/=]+$/i.test(p.avatar)) {
    av.innerHTML = `<img src="${esc(p.avatar)}" alt="">`;
  } else {
    av.textContent = initiales(p.username);
  }
  q('#sNom').textContent = p.username || 'Aucun profil';
  q('#sProfil').addEventListener('click', () => {
    fermer();
    openProfile();
  });
}

/** The video history brought in from a Takeout file. @param {Reglages} r */
function brancherYoutube({ dlg, q, peindre }) {
  // Video history.
  const ytFile = /** @type {HTMLInputElement} */ (q('#sYtFile'));
  q('#sYt').addEventListener('click', () => ytFile.click());
  ytFile.addEventListener('change', async () => {
    const f = ytFile.files && ytFile.files[0];
    if (!f) return;
    const r = await importerFichier(f);
    ytFile.value = '';
    if (!dlg.isConnected) return;
    q('#sYtInfo').textContent = texteImport(r);
    if (!('erreur' in r)) peindre();
  });
}

/** The snapshot in the account: its state, sending it, getting it back. @param {Reglages} r */
function brancherSauvegarde({ dlg, q, peindre }) {
  // Backup.
  const etat = q('#sSyncEtat');
  const majSync = async () => {
    if (!connecte()) {
      etat.textContent = 'Non connecté · tes données restent uniquement dans cet appareil. Connecte-toi par le bouton profil pour les sauvegarder en base.';
      return;
    }
    const d = await distant();
    await store.complet;
    if (!dlg.isConnected) return;
    const local = Math.round(store.exportJSON().length / 1024);
    if (d) {
      const quand = new Date(d.updated_at);
      const lu = Number.isNaN(quand.getTime()) ? '?' : quand.toLocaleString('fr-FR');
      const tailleD = Math.round(JSON.stringify(d.data ?? '').length / 1024);
      etat.innerHTML = `Dernière sauvegarde : <b>${esc(lu)}</b> · ${esc(tailleD)} ko · depuis « ${esc(d.appareil || '?')} ».`
        + `<br>Local actuel : ${esc(local)} ko sur « ${esc(appareil())} ».`;
    } else {
      etat.textContent = 'Aucune sauvegarde en base pour l\'instant.';
    }
  };
  majSync();
  q('#sEnvoyer').addEventListener('click', async () => {
    if (!connecte()) return void toast('Connecte-toi d\'abord');
    const r = await envoyer();
    if (r && r.ok) majSync();
  });
  q('#sRecuperer').addEventListener('click', async () => {
    if (!connecte()) return void toast('Connecte-toi d\'abord');
    const r = await recuperer();
    if (r && r.ok) {
      document.documentElement.dataset.theme = store.S().theme;
      peindre();
      majSync();
    } else if (r && 'raison' in r && r.raison !== 'annulé') {
      toast(r.raison);
    }
  });
}

/** The record as files: the exports and the import. @param {Reglages} r */
function brancherFichiers({ q, peindre, majDonnees }) {
  // Data as files.
  q('#sExport').addEventListener('click', async () => {
    const r = await exporterTout();
    toast(r.sansImages ? 'Export téléchargé · sans les images du tableau de vision, qui n’ont pas pu être lues'
      : r.images ? `Export téléchargé · avec ${r.images} image(s) du tableau de vision` : 'Export téléchargé');
    majDonnees();
  });
  q('#sExportIcs').addEventListener('click', async () => {
    await store.complet;
    telecharger(`agenda-${todayKey()}.ics`, versICS(store.db), 'text/calendar');
    toast('Agenda téléchargé');
  });
  q('#sExportCsv').addEventListener('click', async () => {
    await store.complet;
    telecharger(`suivis-${todayKey()}.csv`, versCSV(store.db), 'text/csv;charset=utf-8');
    toast('Suivis téléchargés');
  });
  q('#sExportMd').addEventListener('click', async () => {
    await store.complet;
    telecharger(`journal-${todayKey()}.md`, versMarkdown(store.db, enMarkdown), 'text/markdown');
    toast('Journal téléchargé');
  });
  const fichier = /** @type {HTMLInputElement} */ (q('#sFile'));
  q('#sImport').addEventListener('click', () => fichier.click());
  fichier.addEventListener('change', async () => {
    const f = fichier.files && fichier.files[0];
    if (!f) return;
    try {
      if (f.size > TAILLE_MAX_IMPORT) {
        toast(`Fichier invalide : ${taille(f.size)}, bien trop gros pour un export de KAVELO.`);
        return;
      }
      let texte;
      try {
        texte = await lireTexte(f);
      } catch {
        toast('Fichier invalide : il ne peut pas être lu.');
        return;
      }
      const r = lireImport(texte);
      if ('raison' in r) {
        toast(`Fichier invalide : ${r.raison}`);
        return;
      }
      // The pictures go back into the board, never into the record.
      const { images, rejetees } = lireImagesImport(r.raw[CLE_IMAGES]);
      delete r.raw[CLE_IMAGES];
      const aussi = images.length ? ` Les ${images.length} image(s) du tableau de vision qu’il contient s’ajouteront à celles d’ici.` : '';
      if (!confirm(`Importer ${r.raw.blocks.length} blocs ? Les données actuelles seront remplacées.${aussi}`)) return;
      // The current record leaves as a file first, and as a restore point: an import is
      // never a way to lose it.
      await exporterTout();
      await store.pointDeRestauration('import');
      try {
        store.replaceAll(r.raw);
      } catch {
        toast('Fichier invalide : son contenu ne peut pas être repris.');
        return;
      }
      let nonRemises = rejetees;
      try {
        await remettreImages(images.map(imageDepuisExport));
      } catch {
        nonRemises += images.length;
      }
      store.redessiner();
      document.documentElement.dataset.theme = store.S().theme;
      peindre();
      const remises = images.length + rejetees - nonRemises;
      toast(`Import réussi${remises ? ` · ${remises} image(s) du tableau de vision` : ''}${nonRemises ? ` · ${nonRemises} image(s) n’ont pas pu être reprises` : ''}`);
    } finally {
      fichier.value = '';
    }
  });
}

/** "Tout effacer". @param {Reglages} r */
function brancherEffacement({ dlg, q, publier, peindre }) {
  q('#sWipe').addEventListener('click', async () => {
    /** @type {{ id: string }[]} */
    let images = [];
    try {
      images = await listerImages();
    } catch {
      // Without the picture database the board has nothing to lose here.
    }
    const n = images.length;
    let question = connecte() ? `${Q_EFFACER}\n\n${Q_EFFACER_COMPTE}` : Q_EFFACER;
    if (n) question += `\n\nLes ${n} image(s) du tableau de vision sont dans l'export fait avant d'effacer, et gardées ici, sauf si tu le demandes à la question suivante.`;
    if (!confirm(question)) return;
    const aussiImages = n > 0 && confirm(`Effacer aussi les ${n} image(s) du tableau de vision ? « Annuler » les garde.`);
    await exporterTout();
    await store.pointDeRestauration('effacement');
    store.effacerHistorique(store.db);
    publier();
    let restantes = 0;
    if (aussiImages) {
      for (const im of images) {
        try {
          await supprimerImage(im.id);
        } catch {
          restantes++;
        }
      }
    }
    if (!dlg.isConnected) return;
    peindre();
    toast(restantes ? `Historique effacé · ${restantes} image(s) n'ont pas pu être effacées` : 'Historique effacé');
  });
}
