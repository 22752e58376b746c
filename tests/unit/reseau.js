// Test doubles for the page's platform in Node: a Web Storage in memory and a fetch
// that records every request it is given and answers what the test decides.

export const BASE = 'https://projet.exemple.test';
export const CLE = 'cle-publique-de-test';

/** A Storage-like object in memory. */
export function memoire() {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => { m.set(k, String(v)); },
    removeItem: (k) => { m.delete(k); },
    clear: () => m.clear(),
    key: (i) => [...m.keys()][i] ?? null,
    get length() { return m.size; },
  };
}

/** @param {number} status @param {string} texte @param {string} [statusText] */
export const reponse = (status, texte, statusText = '') => new Response(status === 204 ? null : texte, { status, statusText });

/**
 * Replaces globalThis.fetch until `retirer()`. Each request is kept with its headers
 * in lower case and its body as sent.
 */
export function enregistreur() {
  const avant = globalThis.fetch;
  /** @type {{ url: string, method: string, headers: Record<string, string>, body: any, keepalive: boolean }[]} */
  const appels = [];
  /** @type {(a: typeof appels[number]) => Response | Promise<Response>} */
  let repondeur = () => reponse(200, '');
  /** @type {(() => void)[]} */
  let attentes = [];
  globalThis.fetch = /** @type {any} */ (async (url, init = {}) => {
    const headers = {};
    for (const [k, v] of Object.entries(init.headers || {})) headers[k.toLowerCase()] = v;
    const a = { url: String(url), method: init.method || 'GET', headers, body: init.body, keepalive: !!init.keepalive };
    appels.push(a);
    for (const f of attentes) f();
    return repondeur(a);
  });
  return {
    appels,
    /** @param {typeof repondeur} f */
    repondre(f) { repondeur = f; },
    /** Resolves once `n` requests have been made. @param {number} n */
    attendre(n) {
      return new Promise((r) => {
        const voir = () => { if (appels.length >= n) { attentes = attentes.filter((f) => f !== voir); r(undefined); } };
        attentes.push(voir);
        voir();
      });
    },
    retirer() { globalThis.fetch = avant; },
  };
}
