// The page's modules import one way: no module reaches, through its imports, a module
// that imports it back, and a folder's modules import only from the places its README
// names. A circle still loads, but whichever module the browser reaches first runs with
// the other half undefined, which shows only in the order a page loads.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { importsDe, grapheDeLaPage, APP } from './graphe.js';

/**
 * The circles a depth-first walk meets, each once, as the list of its modules from the
 * smallest name round to it again: none exactly when the graph has none.
 * @param {Map<string, string[]>} graphe @returns {string[][]}
 */
export function circuits(graphe) {
  /** @type {Map<string, string>} */
  const vus = new Map();
  const trouves = new Map();
  /** @param {string} n @param {string[]} chemin */
  const visiter = (n, chemin) => {
    vus.set(n, 'en cours');
    for (const s of graphe.get(n) || []) {
      if (vus.get(s) === 'en cours') {
        const boucle = chemin.slice(chemin.indexOf(s));
        const i = boucle.indexOf([...boucle].sort()[0]);
        const tour = [...boucle.slice(i), ...boucle.slice(0, i)];
        trouves.set(tour.join(' → '), [...tour, tour[0]]);
      } else if (!vus.has(s)) {
        visiter(s, [...chemin, s]);
      }
    }
    vus.set(n, 'fini');
  };
  for (const n of [...graphe.keys()].sort()) if (!vus.has(n)) visiter(n, [n]);
  return [...trouves.values()];
}

describe('reading imports', () => {
  test('static, re-exported, bare and dynamic imports count; types in comments and what lies outside the page\'s folder do not', () => {
    const src = [
      "import * as store from './store.js';",
      "import {",
      "  a,",
      "  b,",
      "} from './util.js';",
      "import './effet.js';",
      "export { demarrerVeille } from './veille.js';",
      "export * from './tout.js';",
      "/** @param {import('./types.js').T} t */",
      "// import { x } from './ancien.js';",
      "const { openLink } = await import('./links.js');",
      "const url = 'https://exemple.fr/'; // import('./dans-un-commentaire.js')",
      "import { y } from '../ailleurs.js';",
      "import { z } from 'paquet';",
    ].join('\n');
    assert.deepEqual(importsDe(src), ['effet.js', 'links.js', 'store.js', 'tout.js', 'util.js', 'veille.js']);
  });

  test('an import is read from the folder of the module that makes it', () => {
    const src = [
      "import { uid } from '../util.js';",
      "import { P } from './memoire.js';",
      "import { noter } from '../donnees/fusion.js';",
      "const c = await import('../compte/chiffre.js');",
      "import { z } from '../../dehors.js';",
    ].join('\n');
    assert.deepEqual(importsDe(src, 'donnees/persistance.js'), ['compte/chiffre.js', 'donnees/fusion.js', 'donnees/memoire.js', 'util.js']);
    assert.deepEqual(importsDe("import { a } from './kit/adresses.js';", 'links.js'), ['kit/adresses.js']);
  });

  test('circles are found, each once, however long; a diamond is not one', () => {
    const g = (/** @type {Record<string, string[]>} */ o) => new Map(Object.entries(o));
    assert.deepEqual(circuits(g({ a: ['b', 'c'], b: ['d'], c: ['d'], d: [] })), []);
    assert.deepEqual(circuits(g({ links: ['dialogs'], dialogs: ['links'] })), [['dialogs', 'links', 'dialogs']]);
    assert.deepEqual(circuits(g({ a: ['a'] })), [['a', 'a']]);
    assert.deepEqual(circuits(g({ main: ['x'], x: ['y'], y: ['z'], z: ['x'] })), [['x', 'y', 'z', 'x']]);
    assert.deepEqual(circuits(g({ a: ['b'], b: ['a', 'c'], c: ['b'] })), [['a', 'b', 'a'], ['b', 'c', 'b']]);
  });
});

test('no module of the page imports itself back, directly or through others', () => {
  const graphe = grapheDeLaPage();
  assert.ok(graphe.size > 20, 'the page\'s modules are read');
  for (const [f, deps] of graphe) {
    for (const d of deps) assert.ok(graphe.has(d), `${f} imports ${d}, which is not in the folder`);
  }
  assert.deepEqual(circuits(graphe).map((c) => c.join(' → ')), []);
});

/**
 * What a folder's README says of its imports: the places named on its "May import:"
 * line and, when it has one, on its "Imported at the root by:" line, as paths under the
 * page's folder ("util.js", "donnees/"). Null for a line the README lacks.
 * @param {string} readme @returns {{ permis: string[] | null, depuisRacine: string[] | null }}
 */
export function reglesDuDossier(readme) {
  /** @param {string} debut */
  const ligne = (debut) => {
    const l = readme.split('\n').find((x) => x.startsWith(debut));
    return l ? [...l.matchAll(/`([^`]+)`/g)].map((m) => m[1].replace(/^\.\.\//, '')) : null;
  };
  return { permis: ligne('May import:'), depuisRacine: ligne('Imported at the root by:') };
}

/**
 * The imports that break a folder's rules: a module of a folder importing from a place
 * its README does not name, or a module at the root importing a folder whose README
 * names the root's modules that may.
 * @param {Map<string, string[]>} graphe @param {Map<string, ReturnType<typeof reglesDuDossier>>} regles
 * @returns {string[]}
 */
export function horsDesRegles(graphe, regles) {
  const dossierDe = (/** @type {string} */ f) => (f.includes('/') ? f.slice(0, f.indexOf('/') + 1) : '');
  const fautes = [];
  for (const [f, deps] of graphe) {
    const ici = dossierDe(f);
    for (const d of deps) {
      const la = dossierDe(d);
      if (la === ici) continue;
      if (ici) {
        const permis = regles.get(ici)?.permis || [];
        if (!permis.includes(la || d)) fautes.push(`${f} imports ${d}`);
      } else {
        const depuisRacine = regles.get(la)?.depuisRacine;
        if (depuisRacine && !depuisRacine.includes(f)) fautes.push(`${f} imports ${d}`);
      }
    }
  }
  return fautes;
}

describe('folders', () => {
  test('a folder\'s rules are read from its README and every import against them', () => {
    const regles = new Map([
      ['donnees/', reglesDuDossier('# x\n\nMay import: its own folder, `../util.js`.\nImported at the root by: `../store.js` only.\n')],
      ['kit/', reglesDuDossier('May import: its own folder, `../store.js`, `../donnees/`.\n')],
    ]);
    assert.deepEqual(regles.get('kit/'), { permis: ['store.js', 'donnees/'], depuisRacine: null });
    const g = (/** @type {Record<string, string[]>} */ o) => new Map(Object.entries(o));
    assert.deepEqual(horsDesRegles(g({
      'store.js': ['donnees/memoire.js', 'kit/a.js'],
      'donnees/memoire.js': ['donnees/pieces.js', 'util.js'],
      'kit/a.js': ['store.js', 'donnees/modele.js'],
      'util.js': [],
    }), regles), []);
    assert.deepEqual(horsDesRegles(g({
      'hud.js': ['donnees/memoire.js'],
      'donnees/memoire.js': ['store.js', 'kit/a.js'],
      'kit/a.js': ['hud.js', 'grille/x.js'],
    }), regles), ['hud.js imports donnees/memoire.js', 'donnees/memoire.js imports store.js', 'donnees/memoire.js imports kit/a.js', 'kit/a.js imports hud.js', 'kit/a.js imports grille/x.js']);
  });

  test('each folder says what it holds and may import, and its modules import only that', () => {
    const dossiers = fs.readdirSync(APP, { withFileTypes: true }).filter((e) => e.isDirectory() && e.name !== 'vendor').map((e) => `${e.name}/`);
    assert.ok(dossiers.length >= 4, dossiers.join());
    const regles = new Map(dossiers.map((d) => {
      const lu = reglesDuDossier(fs.readFileSync(new URL(`${d}README.md`, APP), 'utf8'));
      assert.ok(lu.permis, `${d}README.md has no "May import:" line`);
      return [d, lu];
    }));
    assert.deepEqual(horsDesRegles(grapheDeLaPage(), regles), []);
  });
});
