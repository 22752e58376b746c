// The page's modules import one way: no module reaches, through its imports, a module
// that imports it back. A circle still loads, but whichever module the browser reaches
// first runs with the other half undefined, which shows only in the order a page loads.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { importsDe, grapheDeLaPage } from './graphe.js';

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
      "import { P } from './etat.js';",
      "import { noter } from '../donnees/fusion.js';",
      "const c = await import('../compte/chiffre.js');",
      "import { z } from '../../dehors.js';",
    ].join('\n');
    assert.deepEqual(importsDe(src, 'donnees/persistance.js'), ['compte/chiffre.js', 'donnees/etat.js', 'donnees/fusion.js', 'util.js']);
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

