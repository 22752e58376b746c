// Phones and tablets in chromium: a record with something in every view, pages opened
// with a touch screen at a phone's or a tablet's size, and fingers made of the DevTools
// protocol's touch events (start, moves, end), as a finger makes them.

import { openApp } from './harness.js';
import { defaults } from '../../.publication/app/store.js';

/** The sizes the layouts are drawn for, in CSS pixels. */
export const TAILLES = {
  telephone: { width: 390, height: 844 },
  petit: { width: 360, height: 780 },
  tablette: { width: 820, height: 1180 },
  paysage: { width: 1180, height: 820 },
};

export const JOUR = '2026-03-10';
/** 10:05 on that Tuesday, Paris time. */
export const MAINTENANT = new Date(`${JOUR}T10:05:00+01:00`);

/** Something in every view: blocks, tasks, goals, a decision, trackers, entries. */
export function recordPlein({ theme = 'dark' } = {}) {
  const r = defaults();
  r.settings.pleines24h = true;
  r.settings.theme = theme;
  r.blocks = [
    { id: 'lect', date: JOUR, start: 495, end: 585, catId: r.cats[0].id, title: 'Lecture', note: '', done: false },
    { id: 'dej', date: JOUR, start: 750, end: 810, catId: r.cats[1].id, title: 'Déjeuner', note: '', done: false },
    { id: 'sport', date: JOUR, start: 1080, end: 1140, catId: r.cats[2 % r.cats.length].id, title: 'Sport', note: '', done: false, projectId: 'perso' },
    { id: 'mer', date: '2026-03-11', start: 540, end: 660, catId: r.cats[0].id, title: 'Atelier', note: '', done: false },
    { id: 'lun', date: '2026-03-09', start: 600, end: 690, catId: r.cats[1].id, title: 'Revue de la semaine', note: '', done: true },
  ];
  r.events = [{ id: 'e1', date: JOUR, time: 520, kind: 'fait', text: 'lu deux chapitres', blockId: 'lect' }];
  r.tasks = [
    { id: 'late', createdAt: '2026-03-01T08:00:00.000Z', title: 'Relancer le comptable', projectId: 'quillane', status: 'todo', due: '2026-03-09', estimate: null, note: '', reports: 1 },
    { id: 'doing', createdAt: '2026-03-01T08:00:00.000Z', title: 'Écrire le brief de la refonte du site', projectId: 'perso', status: 'doing', due: '2026-03-12', estimate: 0.5, note: '' },
    { id: 'todo', createdAt: '2026-03-01T08:00:00.000Z', title: 'Refondre la page produit', projectId: 'quillane', status: 'todo', due: '', estimate: 2, note: '' },
  ];
  r.goals = [
    { id: 'g1', createdAt: '', done: false, title: 'Lancer la V2', horizon: 'court', projectId: 'quillane', due: '2026-03-20', note: '', steps: [{ t: 'Audit', done: true }, { t: 'Maquette', done: false }] },
    { id: 'g2', createdAt: '', done: false, title: 'Lire vingt livres', horizon: 'quotidien', projectId: '', due: '', note: '', steps: [] },
  ];
  r.decisions = [{
    id: 'devis01', takenAt: '2026-01-04T09:00:00.000Z', decision: 'Passer la page produit en page devis',
    assumptions: 'Les visiteurs ne commandent pas sans voir une maquette.', falsification: 'Aucune demande de devis en un mois.',
    miroUrl: 'https://miro.com/app/board/uXjVK/', projectId: 'quillane', reviewDate: '2026-06-05', energie: 2, clarte: 4, pression: null,
  }];
  r.journal = { [JOUR]: '<p>Une journée calme.</p>' };
  return r;
}

/**
 * Opens the application on a touch screen of that size.
 * @param {import('playwright-core').Browser} browser @param {string} origin
 * @param {{ taille?: keyof typeof TAILLES, record?: object, path?: string, clock?: Date, paused?: boolean, mobile?: boolean }} [o]
 */
export function ouvrirTactile(browser, origin, o = {}) {
  const viewport = TAILLES[o.taille || 'telephone'];
  return openApp(browser, origin, {
    viewport,
    record: o.record || recordPlein(),
    path: o.path,
    clock: o.clock || MAINTENANT,
    paused: o.paused,
    contextOptions: { hasTouch: true, isMobile: o.mobile ?? true, deviceScaleFactor: 1 },
  });
}

/**
 * A finger on the screen, driven through the DevTools protocol as the platform sees it.
 * @param {import('playwright-core').Page} page
 */
export async function doigt(page) {
  const cdp = await page.context().newCDPSession(page);
  /** @param {string} type @param {number} [x] @param {number} [y] */
  const envoyer = (type, x, y) => cdp.send('Input.dispatchTouchEvent', {
    type,
    touchPoints: type === 'touchEnd' || type === 'touchCancel' ? [] : [{ x, y, id: 1, radiusX: 4, radiusY: 4, force: 1 }],
  });
  let dernier = { x: 0, y: 0 };
  return {
    /** @param {number} x @param {number} y */
    poser: async (x, y) => { dernier = { x, y }; await envoyer('touchStart', x, y); },
    /** Moves in small steps, as a finger does. @param {number} x @param {number} y @param {number} [pas] */
    glisser: async (x, y, pas = 8) => {
      const { x: x0, y: y0 } = dernier;
      for (let i = 1; i <= pas; i++) await envoyer('touchMove', x0 + ((x - x0) * i) / pas, y0 + ((y - y0) * i) / pas);
      dernier = { x, y };
    },
    lever: () => envoyer('touchEnd'),
    fermer: () => cdp.detach(),
  };
}

/** The centre of an element's box on screen. @param {import('playwright-core').Page} page @param {string} sel */
export async function centre(page, sel) {
  const b = await page.locator(sel).first().boundingBox();
  if (!b) throw new Error(`${sel} is not on screen`);
  return { x: b.x + b.width / 2, y: b.y + b.height / 2, box: b };
}

/** Whether the page itself scrolls sideways. @param {import('playwright-core').Page} page */
export const debordeEnLargeur = (page) => page.evaluate(() => {
  const se = /** @type {HTMLElement} */ (document.scrollingElement);
  return se.scrollWidth > window.innerWidth ? se.scrollWidth - window.innerWidth : 0;
});
