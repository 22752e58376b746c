// Three devices of one account, each holding the record in pieces as the store keeps
// it, apply random edits of every kind while apart (blocks and tasks added, edited by
// field, moved to another month, ticked done, deleted; a journal typed into; tracker
// values set and cleared; settings and categories changed), exchange with the account
// in random orders, and always end with the same record, in which every change that no
// later change of the same group overwrote is present. The account is a row per piece
// written over the version a device merged with, as the backend's deposit does.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { horodateur, lireTampon } from '../../.publication/app/donnees/horodateur.js';
import { fusionner, noter, dedoublonner, decouper, memesMarques } from '../../.publication/app/donnees/fusion.js';
import { moisDe, DECOUPE, collDe } from '../../.publication/app/donnees/pieces.js';
import { paragraphes } from '../../.publication/app/donnees/paragraphes.js';
import { hasard } from './hasard.js';

const MOIS = ['2026-03', '2026-04'];
const COLLS = ['blocks', 'tasks', 'journal', 'tlog'];

/** The record of one device as items by collection, from its pieces. @param {Map<string, any>} pieces */
function lireRecord(pieces) {
  /** @type {Record<string, Map<string, { v: any, r: number }>>} */
  const rec = Object.fromEntries(COLLS.map((c) => [c, new Map()]));
  for (const [cle, p] of pieces) {
    const c = collDe(cle);
    if (!rec[c]) continue;
    for (const [k, x] of decouper(cle, p.t, p.m)?.items || []) rec[c].set(k, x);
  }
  const champ = (k) => (pieces.get(`champ:${k}`)?.t ? JSON.parse(pieces.get(`champ:${k}`).t) : null);
  return { ...rec, settings: champ('settings') || {}, cats: champ('cats') || [] };
}

/** The pieces' texts of a record, as the store cuts it. */
function textes(rec) {
  /** @type {Map<string, string | null>} */
  const out = new Map();
  for (const c of COLLS) {
    /** @type {Map<string, [string, { v: any, r: number }][]>} */
    const parMois = new Map();
    for (const [k, x] of rec[c]) {
      const m = moisDe(c, DECOUPE[c].champ ? x.v : k);
      if (!parMois.has(m)) parMois.set(m, []);
      parMois.get(m).push([k, x]);
    }
    for (const [m, l] of parMois) {
      l.sort((a, b) => a[1].r - b[1].r || (a[0] < b[0] ? -1 : 1));
      out.set(`${c}:${m}`, JSON.stringify([l.map(([, x]) => x.r), DECOUPE[c].champ ? l.map(([, x]) => x.v) : Object.fromEntries(l.map(([k, x]) => [k, x.v]))]));
    }
  }
  if (rec.tasks) out.set('tasks:ouverts', out.get('tasks:ouverts') ?? '[[],[]]');
  out.set('champ:settings', JSON.stringify(rec.settings));
  out.set('champ:cats', JSON.stringify(rec.cats));
  return out;
}

/**
 * One device: its pieces with their marks, its clock, what it last exchanged of each
 * piece (the text both it and the account had: the journal's merge base).
 * @param {string} nom @param {{ t: number }} w
 */
function appareil(nom, w) {
  const h = horodateur(nom, () => w.t);
  /** @type {Map<string, { t: string | null, m: any }>} */
  const pieces = new Map();
  return {
    nom, h, pieces,
    /** @type {Map<string, { t: string | null, m: any }>} */
    partage: new Map(),
    curseur: 0,
    /** @type {Map<string, number>} the row each piece was merged over */
    bases: new Map(),
    /** A local write: the record changed in place, every piece that changed noted. */
    ecrire(rec) {
      const apres = textes(rec);
      const avant = new Map(pieces);
      // Where each item was before, for the items that change piece.
      const ou = new Map();
      for (const [cle, p] of avant) {
        const c = collDe(cle);
        if (!DECOUPE[c]?.champ) continue;
        for (const [k, x] of decouper(cle, p.t, p.m)?.items || []) ou.set(`${c}\n${k}`, { v: x.v, r: x.r, e: p.m[k] });
      }
      /** @type {{ s: string | null }} */
      const s = { s: null };
      const maintenant = () => (s.s ||= h.maintenant());
      for (const cle of new Set([...avant.keys(), ...apres.keys()])) {
        const t0 = avant.get(cle)?.t ?? null;
        const t1 = apres.get(cle) ?? null;
        if (t0 === t1) continue;
        const c = collDe(cle);
        const m = noter(cle, t0, t1, avant.get(cle)?.m || {}, maintenant, { precedent: (k) => ou.get(`${c}\n${k}`) });
        pieces.set(cle, { t: t1, m });
      }
      return s.s;
    },
  };
}

/** Every group value of an item, stamped: what the test expects to find at the end. */
function journalDesChangements() {
  /** @type {Map<string, Map<string, { s: string, p: string }>>} item → group → its latest change */
  const groupes = new Map();
  /** @type {Map<string, string>} item → its latest deletion */
  const morts = new Map();
  return {
    groupes, morts,
    /** @param {string} id @param {string} g @param {any} valeur @param {string} s */
    changer(id, g, valeur, s) {
      if (!groupes.has(id)) groupes.set(id, new Map());
      const l = /** @type {Map<string, any>} */ (groupes.get(id));
      if (!l.has(g) || s > l.get(g).s) l.set(g, { s, p: JSON.stringify(valeur) });
    },
    /** @param {string} id @param {string} s */
    effacer(id, s) { if (!morts.has(id) || s > /** @type {string} */ (morts.get(id))) morts.set(id, s); },
  };
}

/**
 * One exchange of a device with the account: the rows written since its cursor merged
 * in (the journal three ways from the text it last shared), then every piece that
 * differs from its row written over it.
 */
function echanger(d, compte, nommer) {
  for (const [cle, row] of compte) {
    if (row.curseur <= d.curseur || d.bases.get(cle) === row.curseur) continue;
    const ici = d.pieces.get(cle) || { t: null, m: {} };
    const partage = d.partage.get(cle);
    const jours = partage?.t ? decouper(cle, partage.t, partage.m) : null;
    const f = fusionner(cle, ici, row, {
      bases: cle.startsWith('journal:') ? (k) => jours?.items.get(k)?.v ?? null : undefined,
      maintenant: () => d.h.maintenant(),
      nommer,
    });
    d.pieces.set(cle, { t: f.t, m: f.m });
    d.partage.set(cle, row);
    d.bases.set(cle, row.curseur);
    for (const e of Object.values(row.m)) d.h.recevoir(/** @type {any} */ (e).s);
  }
  d.curseur = Math.max(d.curseur, ...[...compte.values()].map((r) => r.curseur));
  for (const cle of dedoublonner(d.pieces)) void cle;
  for (const [cle, p] of d.pieces) {
    const row = compte.get(cle);
    if (row && row.t === p.t && memesMarques(row.m, p.m)) continue;
    // Over the version it merged with, as the deposit demands.
    assert.equal(row?.curseur || 0, d.bases.get(cle) || 0, `${d.nom} writes ${cle} over the row it merged`);
    const curseur = ++compte.n;
    compte.set(cle, { t: p.t, m: structuredClone(p.m), curseur });
    d.bases.set(cle, curseur);
    d.partage.set(cle, { t: p.t, m: p.m });
  }
  d.curseur = Math.max(d.curseur, ...[...compte.values()].map((r) => r.curseur));
}

/** A random edit of one device's record, told to the expected changes. */
function editer(d, r, attendu, n) {
  const rec = lireRecord(d.pieces);
  const choix = (l) => l[Math.floor(r() * l.length)];
  const id = () => `${d.nom}${n}-${Math.floor(r() * 1e6).toString(36)}`;
  const rang = () => 1 + Math.floor(r() * 1000) + r();
  /** @type {[string, string, any][]} */
  const changes = [];
  /** @type {string[]} */
  const effaces = [];
  const blocs = [...rec.blocks.keys()];
  const taches = [...rec.tasks.keys()];
  const quoi = r();
  if (quoi < 0.12 || !blocs.length) {
    const k = id();
    const v = { id: k, date: `${choix(MOIS)}-0${1 + Math.floor(r() * 9)}`, start: 540, end: 600, catId: 'travail', title: `bloc ${k}`, done: false };
    rec.blocks.set(k, { v, r: rang() });
    changes.push([k, 'quand', [v.date, v.start, v.end]], [k, 'titre', [v.title]], [k, 'note', [undefined]]);
  } else if (quoi < 0.22) {
    const k = choix(blocs);
    const x = rec.blocks.get(k);
    const v = { ...x.v, title: `titre ${n} par ${d.nom}` };
    rec.blocks.set(k, { ...x, v });
    changes.push([k, 'titre', [v.title]]);
  } else if (quoi < 0.3) {
    const k = choix(blocs);
    const x = rec.blocks.get(k);
    const v = { ...x.v, note: `note ${n} par ${d.nom}` };
    rec.blocks.set(k, { ...x, v });
    changes.push([k, 'note', [v.note]]);
  } else if (quoi < 0.38) {
    // Moved in time, sometimes to the other month: it changes piece.
    const k = choix(blocs);
    const x = rec.blocks.get(k);
    const v = { ...x.v, date: `${choix(MOIS)}-1${Math.floor(r() * 9)}`, start: 600 + n, end: 700 + n };
    rec.blocks.set(k, { ...x, v });
    changes.push([k, 'quand', [v.date, v.start, v.end]]);
  } else if (quoi < 0.44) {
    const k = choix(blocs);
    rec.blocks.delete(k);
    effaces.push(k);
  } else if (quoi < 0.52 || !taches.length) {
    const k = id();
    const v = { id: k, createdAt: `${choix(MOIS)}-02T08:00:00.000Z`, title: `tâche ${k}`, projectId: '', status: 'todo', due: '', estimate: null, note: '' };
    rec.tasks.set(k, { v, r: rang() });
    changes.push([k, 'etat', [v.status, v.due, undefined, undefined, undefined, undefined]], [k, 'note', [v.note]]);
  } else if (quoi < 0.6) {
    // Ticked done or opened again: it goes to its month, or back to the open items.
    const k = choix(taches);
    const x = rec.tasks.get(k);
    const v = x.v.status === 'done' ? { ...x.v, status: 'todo' } : { ...x.v, status: 'done', doneAt: `2026-04-0${1 + (n % 9)}T10:00:00.000Z` };
    if (v.status === 'todo') delete v.doneAt;
    rec.tasks.set(k, { ...x, v });
    changes.push([k, 'etat', [v.status, v.due, v.doneAt, v.killedAt, v.reports, v.pourquoiGarde]]);
  } else if (quoi < 0.68) {
    const k = choix(taches);
    const x = rec.tasks.get(k);
    const v = { ...x.v, note: `note ${n} par ${d.nom}` };
    rec.tasks.set(k, { ...x, v });
    changes.push([k, 'note', [v.note]]);
  } else if (quoi < 0.72) {
    const k = choix(taches);
    rec.tasks.delete(k);
    effaces.push(k);
  } else if (quoi < 0.84) {
    // Typing into a day's journal: a paragraph of its own.
    const jour = `2026-03-0${1 + Math.floor(r() * 3)}`;
    const x = rec.journal.get(jour);
    const para = `<p>${d.nom} ${n}</p>`;
    const t = x ? (r() < 0.5 ? para + x.v : x.v + para) : para;
    rec.journal.set(jour, { v: t, r: x?.r ?? Number(jour.slice(8)) });
    attendu.paragraphes.push([jour, para]);
  } else if (quoi < 0.94) {
    const jour = `2026-03-0${1 + Math.floor(r() * 3)}`;
    const x = rec.tlog.get(jour);
    const cle = choix(['eau', 'cafe', 'humeur', 'poids']);
    const v = { ...(x?.v || {}) };
    if (cle in v && r() < 0.3) delete v[cle];
    else v[cle] = n;
    if (Object.keys(v).length) rec.tlog.set(jour, { v, r: x?.r ?? Number(jour.slice(8)) });
    else rec.tlog.delete(jour);
    changes.push([`${jour}/${cle}`, 'v', v[cle]]);
  } else if (quoi < 0.97) {
    const cle = choix(['theme', 'snap', 'dayStart']);
    rec.settings = { ...rec.settings, [cle]: n };
    changes.push([`settings/${cle}`, 'v', n]);
  } else {
    const k = choix(['travail', 'repas', 'sport']);
    const i = rec.cats.findIndex((c) => c.id === k);
    if (i >= 0) rec.cats[i] = { ...rec.cats[i], name: `${k} ${n}` };
    else rec.cats.push({ id: k, name: `${k} ${n}`, color: '#3b82f6' });
    changes.push([`cats/${k}`, 'nom', [`${k} ${n}`]]);
  }
  const s = d.ecrire(rec);
  if (!s) return;
  for (const [k, g, v] of changes) attendu.changer(k, g, v, s);
  for (const k of effaces) attendu.effacer(k, s);
}

/** What a device's record holds of an item's group, in the form the edits told. */
function valeurDe(rec, k, g) {
  if (k.includes('/')) {
    const [ou, cle] = k.split('/');
    if (ou === 'settings') return rec.settings[cle];
    if (ou === 'cats') return [rec.cats.find((c) => c.id === cle)?.name];
    return rec.tlog.get(ou)?.v[cle];
  }
  const x = rec.blocks.get(k)?.v || rec.tasks.get(k)?.v;
  if (!x) return undefined;
  if (g === 'quand') return [x.date, x.start, x.end];
  if (g === 'titre') return [x.title];
  if (g === 'note') return [x.note];
  return [x.status, x.due, x.doneAt, x.killedAt, x.reports, x.pourquoiGarde];
}

describe('three devices apart, then exchanging in random orders', () => {
  for (let graine = 1; graine <= 40; graine++) {
    test(`seed ${graine}`, () => {
      const r = hasard(graine * 7919);
      const w = { t: 1_700_000_000_000 };
      const devs = ['A', 'B', 'C'].map((n) => appareil(n, w));
      /** @type {Map<string, any> & { n: number }} */
      const compte = Object.assign(new Map(), { n: 0 });
      const attendu = Object.assign(journalDesChangements(), { paragraphes: /** @type {[string, string][]} */ ([]) });
      const nommer = (a) => `appareil ${a}`;
      for (let n = 0; n < 120; n++) {
        const d = devs[Math.floor(r() * 3)];
        // The wall clocks drift, and sometimes go back.
        w.t += Math.floor(r() * 20_000) - 4000;
        if (r() < 0.2) echanger(d, compte, nommer);
        else editer(d, r, attendu, n);
      }
      // Everyone exchanges until nobody has anything more to send.
      for (let tour = 0; tour < 6; tour++) for (const d of [...devs].sort(() => r() - 0.5)) echanger(d, compte, nommer);
      const [a, ...autres] = devs;
      for (const d of autres) {
        assert.deepEqual(new Set(d.pieces.keys()), new Set(a.pieces.keys()));
        for (const [cle, p] of a.pieces) {
          assert.equal(d.pieces.get(cle).t, p.t, `${d.nom} ${cle}`);
          assert.ok(memesMarques(d.pieces.get(cle).m, p.m), `${d.nom} ${cle} marks`);
        }
      }
      // Every change that no later change of its group overwrote is there; every item
      // deleted after its last change is gone.
      const rec = lireRecord(a.pieces);
      for (const [k, groupes] of attendu.groupes) {
        let dernier = '';
        for (const x of groupes.values()) if (x.s > dernier) dernier = x.s;
        const mort = attendu.morts.get(k);
        const present = valeurDe(rec, k, 'titre') !== undefined || valeurDe(rec, k, 'etat') !== undefined;
        if (!k.includes('/') && mort && mort > dernier) {
          assert.ok(!present, `${k} deleted at ${mort} after its last change ${dernier}`);
          continue;
        }
        for (const [g, x] of groupes) assert.equal(JSON.stringify(valeurDe(rec, k, g)), x.p, `${k} ${g} (${lireTampon(x.s)?.appareil})`);
      }
      for (const [jour, para] of attendu.paragraphes) assert.ok(paragraphes(rec.journal.get(jour)?.v || '').includes(para), `${jour}: ${para} kept`);
      // Blocks are where their date says, once.
      for (const [cle, p] of a.pieces) {
        if (!cle.startsWith('blocks:')) continue;
        for (const b of JSON.parse(p.t || '[[],[]]')[1]) assert.equal(b.date.slice(0, 7), cle.slice(7), `${b.id} in ${cle}`);
      }
    });
  }
});
