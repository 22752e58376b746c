// Three devices of one account, each holding the record in pieces as the store keeps
// it, apply random edits of every kind while apart (blocks and tasks added, edited by
// field, moved to another month, ticked done, deleted; a journal typed into; tracker
// values set and cleared; repeating blocks made, their rule, hours or title changed,
// deleted; settings and categories changed), exchange with the account
// in random orders, and always end with the same record, in which every change that no
// later change of the same group overwrote is present. They write and exchange as the
// page does: each piece noted with a stamp of its own, an item that moves leaving the
// mark of its copy where it went; the account a row per part of a piece, written over
// the row the device merged with, as the backend's deposit does; each device sending
// only the rows of what it changed since the piece last went out, found from its stamps.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { horodateur, lireTampon } from '../../.publication/app/donnees/horodateur.js';
import { fusionner, noter, dedoublonner, decouper, memesMarques, deplaces } from '../../.publication/app/donnees/fusion.js';
import { parts, partDe, eclater, reunir, partsChangees, empreinte, cleRangee, sommeRangee, videe } from '../../.publication/app/compte/eclats.js';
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
  return { ...rec, settings: champ('settings') || {}, cats: champ('cats') || [], series: champ('series') || [] };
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
  out.set('champ:series', JSON.stringify(rec.series));
  return out;
}

/**
 * One device: its pieces with their marks, its clock, the account's rows as it last
 * had them (what gives a day's journal the text both last had), and for each piece
 * what it was when it last went out and the stamp of then.
 * @param {string} nom @param {{ t: number }} w
 */
function appareil(nom, w) {
  const h = horodateur(nom, () => w.t);
  /** @type {Map<string, { t: string | null, m: any }>} */
  const pieces = new Map();
  return {
    nom, h, pieces,
    /** @type {Map<string, { t: string | null, m: any }>} row key → the row as this device last had it */
    lignes: new Map(),
    curseur: 0,
    /** @type {Map<string, number>} the row each part was merged over */
    bases: new Map(),
    /** @type {Map<string, string>} piece → its sum when it last went out (or came in with nothing of this device's waiting) */
    envoye: new Map(),
    /** @type {Map<string, string>} piece → the stamp when it last went out */
    depuis: new Map(),
    /** A local write: the record changed in place, each piece that changed noted with its own stamp. */
    ecrire(rec) {
      const apres = textes(rec);
      const avant = new Map(pieces);
      /** @type {Map<string, string | null>} */
      const sortie = new Map();
      for (const cle of new Set([...avant.keys(), ...apres.keys()])) {
        const t1 = apres.get(cle) ?? null;
        if ((avant.get(cle)?.t ?? null) !== t1) sortie.set(cle, t1);
      }
      const partis = deplaces((k) => avant.get(k) || { t: null, m: {} }, sortie);
      /** @type {Map<string, any>} */
      const marques = new Map();
      for (const [cle, t1] of sortie) marques.set(cle, noter(cle, avant.get(cle)?.t ?? null, t1, avant.get(cle)?.m || {}, h, { precedent: partis.precedent(cle) }));
      partis.marquer(marques);
      for (const [cle, t1] of sortie) pieces.set(cle, { t: t1, m: marques.get(cle) });
      return sortie.size ? h.derniere() : null;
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

/** @param {{ t: string | null, m: any } | undefined} p */
const somme = (p) => (p ? empreinte(p) : '');

/**
 * One exchange of a device with the account: the rows written since its cursor, those
 * of one piece put back together, merged in (the journal three ways from the text it
 * last had from the account); the items found in two pieces made one; then, of each
 * piece changed since it last went out, the rows of what this device changed since
 * (every row that differs from the account's for a piece that never went out),
 * written over the rows it merged.
 */
function echanger(d, compte, nommer) {
  /** @type {Map<string, { t: string | null, m: any }[]>} */
  const recus = new Map();
  for (const [rk, row] of compte) {
    if (row.curseur <= d.curseur || d.bases.get(rk) === row.curseur) continue;
    if (!recus.has(row.cle)) recus.set(row.cle, []);
    recus.get(row.cle).push(row);
  }
  const stamp = d.h.derniere();
  const avant = new Map(d.pieces);
  for (const [cle, rows] of recus) {
    const ici = d.pieces.get(cle) || { t: null, m: {} };
    const jour = (k) => {
      const l = d.lignes.get(cleRangee(cle, partDe(k, parts(cle))));
      return l?.t ? decouper(cle, l.t, l.m)?.items.get(k)?.v ?? null : null;
    };
    const v = reunir(cle, rows);
    const f = fusionner(cle, ici, v, {
      bases: cle.startsWith('journal:') ? jour : undefined,
      maintenant: () => d.h.maintenant(),
      nommer,
    });
    d.pieces.set(cle, { t: f.t, m: f.m });
    for (const row of rows) {
      d.lignes.set(cleRangee(cle, row.i), row);
      d.bases.set(cleRangee(cle, row.i), row.curseur);
      for (const e of Object.values(row.m)) d.h.recevoir(/** @type {any} */ (e).s);
    }
  }
  d.curseur = Math.max(d.curseur, ...[...compte.values()].map((r) => r.curseur));
  dedoublonner(d.pieces);
  for (const [cle, rows] of recus) {
    if (d.depuis.has(cle)) continue;
    // Taken in with nothing of this device's own waiting.
    const rien = avant.has(cle) ? d.envoye.get(cle) === somme(avant.get(cle)) : sommeRangee(d.pieces.get(cle)) === sommeRangee(reunir(cle, rows));
    if (rien) { d.depuis.set(cle, stamp); d.envoye.set(cle, somme(d.pieces.get(cle))); }
  }
  const envoi = d.h.derniere();
  for (const [cle, p] of d.pieces) {
    if (d.envoye.get(cle) === somme(p)) continue;
    const depuis = d.depuis.get(cle);
    /** @type {Map<number, { t: string | null, m: any }>} */
    let rangees;
    if (depuis !== undefined) rangees = eclater(cle, p, partsChangees(cle, p.m, depuis, d.nom));
    else {
      rangees = new Map();
      for (const [i, r] of eclater(cle, p)) {
        const l = compte.get(cleRangee(cle, i));
        if (l ? sommeRangee(l) !== sommeRangee(r) : !videe(r)) rangees.set(i, r);
      }
    }
    for (const [i, r] of rangees) {
      const rk = cleRangee(cle, i);
      // Over the row it merged with, as the deposit demands.
      assert.equal(compte.get(rk)?.curseur || 0, d.bases.get(rk) || 0, `${d.nom} writes ${rk} over the row it merged`);
      const curseur = ++compte.n;
      const row = { cle, i, t: r.t, m: structuredClone(r.m), curseur };
      compte.set(rk, row);
      d.bases.set(rk, curseur);
      d.lignes.set(rk, row);
    }
    d.envoye.set(cle, somme(p));
    d.depuis.set(cle, envoi);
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
  } else if (quoi < 0.91) {
    const jour = `2026-03-0${1 + Math.floor(r() * 3)}`;
    const x = rec.tlog.get(jour);
    const cle = choix(['eau', 'cafe', 'humeur', 'poids']);
    const v = { ...(x?.v || {}) };
    if (cle in v && r() < 0.3) delete v[cle];
    else v[cle] = n;
    if (Object.keys(v).length) rec.tlog.set(jour, { v, r: x?.r ?? Number(jour.slice(8)) });
    else rec.tlog.delete(jour);
    changes.push([`${jour}/${cle}`, 'v', v[cle]]);
  } else if (quoi < 0.94) {
    // A repeating block: made, its rule (a day taken out, another rule), its hours or
    // its title changed, or deleted.
    const que = r();
    const k = rec.series.length && que >= 0.3 ? choix(rec.series).id : id();
    const i = rec.series.findIndex((x) => x.id === k);
    const x = rec.series[i];
    if (!x) {
      const v = { id: k, debut: `2026-03-0${1 + Math.floor(r() * 9)}`, rrule: 'FREQ=WEEKLY', start: 480, end: 540, catId: 'travail', title: `série ${k}` };
      rec.series.push(v);
      changes.push([k, 'regle', [v.debut, v.rrule, undefined]], [k, 'heures', [v.start, v.end]], [k, 'titre', [v.title]]);
    } else if (que < 0.55) {
      const v = r() < 0.5 ? { ...x, exdates: [...(x.exdates || []), `2026-03-1${n % 10}`] } : { ...x, rrule: `FREQ=WEEKLY;INTERVAL=${1 + (n % 3)}` };
      rec.series[i] = v;
      changes.push([k, 'regle', [v.debut, v.rrule, v.exdates]]);
    } else if (que < 0.75) {
      const v = { ...x, start: 480 + n, end: 540 + n };
      rec.series[i] = v;
      changes.push([k, 'heures', [v.start, v.end]]);
    } else if (que < 0.9) {
      const v = { ...x, title: `titre ${n} par ${d.nom}` };
      rec.series[i] = v;
      changes.push([k, 'titre', [v.title]]);
    } else {
      rec.series.splice(i, 1);
      effaces.push(k);
    }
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
  const x = rec.blocks.get(k)?.v || rec.tasks.get(k)?.v || rec.series.find((/** @type {any} */ y) => y.id === k);
  if (!x) return undefined;
  if (g === 'quand') return [x.date, x.start, x.end];
  if (g === 'regle') return [x.debut, x.rrule, x.exdates];
  if (g === 'heures') return [x.start, x.end];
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

describe('an item moved on one device while edited where it was on the other', () => {
  // The task's month is new to B when A's move arrives: B merges its note into the copy
  // A moved, and the month it sends is what A holds of it until then.
  test('a task ticked done on A, its note edited on B: done, with the note, on both', () => {
    const w = { t: 1_700_000_000_000 };
    const [A, B] = ['A', 'B'].map((n) => appareil(n, w));
    /** @type {Map<string, any> & { n: number }} */
    const compte = Object.assign(new Map(), { n: 0 });
    const nommer = (a) => `appareil ${a}`;
    const tache = { id: 't1', createdAt: '2026-03-02T08:00:00.000Z', title: 'Devis', projectId: '', status: 'todo', due: '', estimate: null, note: '' };
    const changer = (d, f) => {
      const rec = lireRecord(d.pieces);
      const x = rec.tasks.get('t1') || { v: tache, r: 1 };
      rec.tasks.set('t1', { ...x, v: f(x.v) });
      w.t += 1000;
      d.ecrire(rec);
    };
    changer(A, (v) => v);
    echanger(A, compte, nommer);
    echanger(B, compte, nommer);
    changer(A, (v) => ({ ...v, status: 'done', doneAt: '2026-04-03T10:00:00.000Z' }));
    changer(B, (v) => ({ ...v, note: 'envoyé à Jorvan' }));
    for (const d of [A, B, A, B]) echanger(d, compte, nommer);
    for (const d of [A, B]) {
      const t = lireRecord(d.pieces).tasks.get('t1')?.v;
      assert.deepEqual([t?.status, t?.note], ['done', 'envoyé à Jorvan'], d.nom);
    }
    for (const [cle, p] of A.pieces) assert.equal(B.pieces.get(cle)?.t, p.t, cle);
  });
});
