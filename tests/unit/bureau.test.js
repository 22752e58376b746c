// The desktop program and the page meet at one function: the host (resident.cpp)
// imports one module of the page and asks its function for a request by name; the page
// types those names. Each half is read here, so that renaming, adding or dropping a
// request on one side alone fails, and so does a host script that reaches into the page
// another way (a selector clicked, another module imported).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

const RESIDENT = fs.readFileSync(new URL('../../desktop/src/gtk/resident.cpp', import.meta.url), 'utf8');
const PUBLICATION = new URL('../../.publication/', import.meta.url);

/**
 * The host's half: the module and function it calls, and the requests it names.
 * @param {string} cpp @returns {{ module: string | null, fonction: string | null, demandes: string[] }}
 */
export function moitieHote(cpp) {
  const script = /kPageScript = R"js\(([\s\S]*?)\)js"/.exec(cpp)?.[1] || '';
  const importe = /const \{ (\w+) \} = await import\('([^']+)'\);/.exec(script);
  const appelle = /return await (\w+)\(demande, garde\);/.exec(script);
  return {
    module: importe ? importe[2] : null,
    fonction: importe && appelle && importe[1] === appelle[1] ? importe[1] : null,
    demandes: [...cpp.matchAll(/constexpr const char\* kAsk\w+ = "([^"]*)";/g)].map((m) => m[1]).sort(),
  };
}

/**
 * The page's half: whether the module exports the function, the requests its type
 * names, and those the function handles.
 * @param {string} js @param {string} fonction
 * @returns {{ exportee: boolean, typees: string[], traitees: string[] }}
 */
export function moitiePage(js, fonction) {
  const type = /@typedef \{([^}]*)\} DemandeDuBureau/.exec(js)?.[1] || '';
  const debut = js.indexOf(`export async function ${fonction}(`);
  const corps = debut < 0 ? '' : js.slice(debut, js.indexOf('\n}\n', debut));
  return {
    exportee: debut >= 0,
    typees: [...type.matchAll(/'([^']*)'/g)].map((m) => m[1]).sort(),
    traitees: [...corps.matchAll(/case '([^']*)':/g)].map((m) => m[1]).sort(),
  };
}

test('the host asks the page only through the function the page exports, for the requests the page types', () => {
  const hote = moitieHote(RESIDENT);
  assert.ok(hote.module?.startsWith('/app/'), 'resident.cpp imports one module of the page');
  assert.ok(hote.fonction, 'and calls the function it imports');
  assert.ok(hote.demandes.length >= 4, hote.demandes.join());
  const page = moitiePage(fs.readFileSync(new URL(hote.module.slice(1), PUBLICATION), 'utf8'), hote.fonction);
  assert.ok(page.exportee, `${hote.module} exports ${hote.fonction}`);
  assert.deepEqual(page.typees, hote.demandes, 'the page types the requests the host makes');
  assert.deepEqual(page.traitees, hote.demandes, 'and handles each of them');
  // Every script the host runs in the page is that one.
  const appels = [...RESIDENT.matchAll(/webkit_web_view_call_async_javascript_function\(\s*\w+,\s*([\w:]+)/g)].map((m) => m[1]);
  assert.ok(appels.length >= 3, appels.join());
  for (const a of appels) assert.match(a, /kPageScript$/);
  assert.doesNotMatch(RESIDENT, /querySelector|\.click\(\)|store\.js/);
  for (const d of hote.demandes) assert.ok(RESIDENT.split(`"${d}"`).length === 2, `${d} is named once`);
});

test('a change on either side alone is seen', () => {
  const cpp = `constexpr const char* kPageScript = R"js(
const { hote } = await import('/app/main.js');
return await hote(demande, garde);
)js";
constexpr const char* kAskToday = "aujourdhui";
constexpr const char* kAskHud = "hud";`;
  const js = `/** @typedef {'aujourdhui' | 'hud'} DemandeDuBureau */
export async function hote(demande, garde = '') {
  switch (demande) {
    case 'aujourdhui': return true;
    case 'hud': return true;
  }
}
`;
  assert.deepEqual(moitieHote(cpp), { module: '/app/main.js', fonction: 'hote', demandes: ['aujourdhui', 'hud'] });
  assert.deepEqual(moitiePage(js, 'hote'), { exportee: true, typees: ['aujourdhui', 'hud'], traitees: ['aujourdhui', 'hud'] });
  assert.deepEqual(moitieHote(cpp.replace('"hud"', '"HUD"')).demandes, ['HUD', 'aujourdhui']);
  assert.equal(moitieHote(cpp.replace('return await hote(', 'return await bureau(')).fonction, null);
  assert.deepEqual(moitiePage(js.replace("case 'hud'", "case 'tray'"), 'hote').traitees, ['aujourdhui', 'tray']);
  assert.equal(moitiePage(js.replace('export async function hote', 'async function hote'), 'hote').exportee, false);
});
