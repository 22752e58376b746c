// The slot watch: once a second, for as long as the page lives and whether the HUD is
// open or not, it notices when the current time block of today changes and tells it in
// a system notification (only at those transitions), reminds of a block a few minutes
// before it starts (once per block, each occurrence of a repeating one its own), tells
// once per engagement when the engaged task runs past its estimate, lets go of a block
// detached from the HUD once it is over, and hands each pass to the HUD so that an
// open one follows.

import * as store from '../store.js';
import { dur, hhmm, todayKey, dkey, addDays, parseKey, nowSec, nowMin } from '../util.js';

/** @typedef {import('../store.js').Block} Block */

const h = () => store.db.hud;

/** @type {ReturnType<typeof setInterval> | null} */ let veille = null;
/** @type {string | null | undefined} undefined until the first pass */ let dernierBlocVu;
/** @type {string | null} */ let depassementNotifie = null;
/** @type {Set<string> | undefined} the reminders already due, undefined until the first pass */ let rappelsVus;
/**
 * Several instances of the page may live at once (tabs, the desktop program's windows):
 * all follow the clock, only the one holding the lock speaks, so each notice comes once.
 */
let meneur = true;
/** @type {BroadcastChannel | null} */ let canal = null;

/** @returns {BroadcastChannel | null} */
function canalVeille() {
  if (canal || typeof BroadcastChannel !== 'function') return canal;
  try {
    canal = new BroadcastChannel('kavelo-veille');
    /** @type {any} */ (canal).unref?.();
    canal.onmessage = (e) => {
      // An engagement made in another instance restarts the overrun watch here too.
      if (e.data && e.data.engage) depassementNotifie = null;
    };
  } catch { canal = null; }
  return canal;
}

/** @param {object} msg */
function annoncer(msg) {
  try { canalVeille()?.postMessage(msg); } catch { /* alone: nothing to tell */ }
}

/**
 * A task engaged anew (a new work segment): its overrun is watched afresh, in this
 * instance and in the others.
 * @param {string} taskId
 */
export function nouvelEngagement(taskId) {
  depassementNotifie = null;
  annoncer({ engage: taskId });
}

/** What follows each pass; the HUD sets it, the watch cannot import the HUD back. */
let apresPasse = () => {};

/** @param {() => void} f run at the end of every pass */
export function aChaquePasse(f) {
  apresPasse = f;
}

function election() {
  const locks = typeof navigator !== 'undefined' ? /** @type {any} */ (navigator).locks : null;
  if (!locks || typeof locks.request !== 'function') return;
  meneur = false;
  try {
    // Held for the life of the page; the next instance in line takes over when it goes.
    locks.request('kavelo-veille', () => {
      meneur = true;
      return new Promise(() => {});
    }).catch(() => { meneur = true; });
  } catch { meneur = true; }
}

/** True while this instance is the one that sends the watch's notices. */
export const veilleMeneuse = () => meneur;

export function demarrerVeille() {
  if (veille) clearInterval(veille);
  else {
    canalVeille();
    election();
  }
  veille = setInterval(surveiller, 1000);
}

/** @returns {Promise<string>} "granted", "denied", "default" or "unsupported" */
export async function demanderPermission() {
  const N = /** @type {any} */ (globalThis).Notification;
  if (typeof N !== 'function') return 'unsupported';
  if (N.permission !== 'default') return N.permission;
  try {
    return (await N.requestPermission()) || N.permission;
  } catch {
    return 'denied';
  }
}

/** @param {string} titre @param {string} corps a system notification, or nothing */
export function notifier(titre, corps) {
  const o = h();
  const N = /** @type {any} */ (globalThis).Notification;
  if (!o.notifier || typeof N !== 'function' || N.permission !== 'granted') return;
  try {
    // One tag for every notice: the new one replaces the one on screen and still alerts.
    new N(titre, { body: corps, icon: '/icons/icon-192.png', silent: !o.son, tag: 'kavelo-creneau', renotify: true });
  } catch { /* a platform refusal is not the person's concern */ }
}

/** @param {Block} b "{titre} · {début}–{fin}" */
const corpsBloc = (b) => `${b.title || store.cat(b.catId).name} · ${hhmm(b.start)}–${hhmm(b.end)}`;

/** The reminders a setting or a block may ask for, in minutes before the block. */
export const RAPPELS = Object.freeze([5, 10, 15, 30]);

/** @param {Block} b @param {number} reglage the setting's minutes, 0 for none @returns {number} the block's own choice, else the setting's */
export const rappelDe = (b, reglage) => {
  const r = typeof b.rappel === 'number' ? b.rappel : reglage;
  return RAPPELS.includes(r) ? r : 0;
};

/**
 * The reminders due at a second of today: each block, of today or of tomorrow's first
 * half hour, whose reminder time has come and which has not started. Keyed by the
 * block, its day and its start, so that a block moved later is reminded again.
 * @param {Block[]} aujourdhui @param {Block[]} demain @param {number} seconde of today
 * @param {number} reglage the setting's minutes, 0 for none
 * @param {(b: Block) => string} nom the block's name
 * @returns {{ cle: string, texte: string }[]}
 */
export function rappelsDus(aujourdhui, demain, seconde, reglage, nom) {
  const out = [];
  for (const [blocs, decalage] of /** @type {[Block[], number][]} */ ([[aujourdhui, 0], [demain, 1440]])) {
    for (const b of blocs) {
      const r = rappelDe(b, reglage);
      if (!r) continue;
      const debut = (b.start + decalage) * 60;
      if (seconde < debut - r * 60 || seconde >= debut) continue;
      out.push({ cle: `${b.id}|${b.date}|${b.start}`, texte: `Dans ${Math.ceil((debut - seconde) / 60)} min : ${nom(b)}, ${hhmm(b.start)}–${hhmm(b.end)}` });
    }
  }
  return out;
}

/** Longest reminder: tomorrow's blocks are looked at only this close to midnight. */
const RAPPEL_MAX = Math.max(...RAPPELS);

/**
 * Sends the reminders that came due since the last pass, once each; the first pass
 * only notes those already due (a page opened two minutes before a block says
 * nothing, as it says nothing of a block already begun).
 */
function rappeler(/** @type {import('../store.js').Block[]} */ jour, /** @type {string} */ auj) {
  const reglage = Number(store.S().rappel) || 0;
  const seconde = nowSec();
  const demain = seconde >= (1440 - RAPPEL_MAX) * 60 ? store.blocksOf(dkey(addDays(parseKey(auj), 1))) : [];
  const dus = rappelsDus(jour, demain, seconde, reglage, (b) => b.title || store.cat(b.catId).name);
  const premiere = rappelsVus === undefined;
  if (premiere) rappelsVus = new Set();
  for (const r of dus) {
    if (rappelsVus.has(r.cle)) continue;
    rappelsVus.add(r.cle);
    if (!premiere && meneur) notifier(r.texte, '');
  }
  // Only what can still come due is kept: yesterday's keys would only grow.
  if (rappelsVus.size > 200) rappelsVus = new Set(dus.map((r) => r.cle));
}

/** One pass of the watch. */
export function surveiller() {
  // Today's blocks read once a pass: every second, over years of blocks.
  const auj = todayKey();
  const jour = store.blocksOf(auj);
  const minute = nowMin();
  const b = jour.find((x) => x.start <= minute && minute < x.end) || null;
  const id = b ? b.id : null;
  if (dernierBlocVu === undefined) {
    dernierBlocVu = id;
  } else if (id !== dernierBlocVu) {
    const fini = dernierBlocVu ? jour.find((x) => x.id === dernierBlocVu) : null;
    if (meneur && fini) notifier('Créneau terminé', corpsBloc(fini));
    if (meneur && b) notifier('Nouveau créneau', corpsBloc(b));
    const o = h();
    if (o.ignoreBloc && o.ignoreBloc !== id) o.ignoreBloc = null;
    dernierBlocVu = id;
  }
  rappeler(jour, auj);
  const t = store.tacheActive();
  if (t && store.enMarche(t) && t.estimate && store.segmentsMinutes(t) > t.estimate * 60 && depassementNotifie !== t.id) {
    if (meneur) notifier('Estimation dépassée', `${t.title} · prévu ${dur(t.estimate * 60)}`);
    depassementNotifie = t.id;
  }
  apresPasse();
}

/** Forgets what the watch has seen, as a reload does. */
export function oublierVeille() {
  dernierBlocVu = undefined;
  depassementNotifie = null;
  rappelsVus = undefined;
}
