// The page's modules as a graph of imports, read from their sources: each module named
// by its path under .publication/app/ ("store.js", "donnees/modele.js"), each import
// resolved from the folder of the module that makes it.

import fs from 'node:fs';
import path from 'node:path';

export const APP = new URL('../../.publication/app/', import.meta.url);

/**
 * The modules a source imports: static imports, re-exports and dynamic imports, as
 * paths under the page's folder. Comments are dropped first, so that a type written in
 * JSDoc (`import('./store.js').Block`) is not taken for a load; a package name or an
 * address is no module of the page.
 * @param {string} src @param {string} [fichier] the importing module's path, "main.js" by default
 * @returns {string[]}
 */
export function importsDe(src, fichier = 'main.js') {
  // A line comment starts after a space or at the line's start: "https://" is no comment.
  const code = src.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|\s)\/\/.*$/gm, '$1');
  const dossier = path.posix.dirname(fichier);
  const noms = new Set();
  const SPEC = String.raw`['"](\.{1,2}\/[\w./-]+\.js)['"]`;
  const formes = [
    new RegExp(String.raw`^\s*(?:import|export)\s[^;]*?\sfrom\s+${SPEC}`, 'gm'),
    new RegExp(String.raw`^\s*import\s+${SPEC}`, 'gm'),
    new RegExp(String.raw`\bimport\(\s*${SPEC}\s*\)`, 'g'),
  ];
  for (const re of formes) {
    for (const m of code.matchAll(re)) {
      const cible = path.posix.normalize(path.posix.join(dossier, m[1]));
      if (!cible.startsWith('../')) noms.add(cible);
    }
  }
  return [...noms].sort();
}

/** Every module of the page but the libraries carried as published, sorted. @returns {string[]} */
export function modulesDeLaPage() {
  return fs.readdirSync(APP, { recursive: true, encoding: 'utf8' })
    .map((f) => f.split(path.sep).join('/'))
    .filter((f) => f.endsWith('.js') && !f.startsWith('vendor/'))
    .sort();
}

/**
 * The import graph of the page's folder. A library carried as published that a module
 * imports is a leaf of it: it imports nothing of the page. @returns {Map<string, string[]>}
 */
export function grapheDeLaPage() {
  const g = new Map(modulesDeLaPage().map((f) => [f, importsDe(fs.readFileSync(new URL(f, APP), 'utf8'), f)]));
  for (const deps of [...g.values()]) {
    for (const d of deps) if (d.startsWith('vendor/') && !g.has(d) && fs.existsSync(new URL(d, APP))) g.set(d, []);
  }
  return g;
}
