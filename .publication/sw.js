// KAVELO's service worker: a copy of the application's files for offline use.
// Network first, so a running server always shows the newest files; the cache
// only answers when the network cannot. The person's data is never here (it
// lives in local storage and in the picture database).

const CACHE = 'kavelo-shell-v7';

// The files to keep are those of the site, listed at /precache.json by
// whatever serves it (the development server, the publication step and the
// desktop program each write the list from the folder itself). Without the
// list, the page at least is kept.
const LIST = '/precache.json';
const ALWAYS = ['/', '/index.html'];

/** @type {any} */
const sw = self;

sw.addEventListener('install', (/** @type {any} */ event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    // One by one, each on its own: a missing file must not cost the others,
    // which Cache.addAll would (it fails whole).
    for (const path of await filesToKeep()) {
      try {
        await cache.add(new Request(path, { cache: 'reload' }));
      } catch {
        // skipped: the first online visit of that file will store it
      }
    }
    await sw.skipWaiting();
  })());
});

/** @returns {Promise<string[]>} */
async function filesToKeep() {
  try {
    const response = await fetch(LIST, { cache: 'no-store' });
    const listed = response.ok ? await response.json() : [];
    const paths = Array.isArray(listed) ? listed.filter((p) => typeof p === 'string' && p.startsWith('/')) : [];
    return [...new Set([...ALWAYS, ...paths])];
  } catch {
    return ALWAYS;
  }
}

sw.addEventListener('activate', (/** @type {any} */ event) => {
  event.waitUntil((async () => {
    const names = await caches.keys();
    await Promise.all(names.filter((n) => n !== CACHE).map((n) => caches.delete(n)));
    await sw.clients.claim();
  })());
});

sw.addEventListener('fetch', (/** @type {any} */ event) => {
  /** @type {Request} */
  const request = event.request;
  const url = new URL(request.url);
  // The reload stream must reach the server live, never a stored copy.
  if (url.pathname === '/__reload') return;
  // Writes and other origins (the backend, outside services, framed sites)
  // are none of the cache's business.
  if (request.method !== 'GET' || url.origin !== sw.location.origin) return;
  event.respondWith(networkFirst(event, request, url.origin + url.pathname));
});

/**
 * The key drops the query and the fragment: /?v=week and / are one page, and
 * /index.html?42 must not grow the cache with a copy per address.
 * @param {any} event @param {Request} request @param {string} key
 */
async function networkFirst(event, request, key) {
  try {
    const response = await fetch(request);
    if (response.ok) {
      const copy = response.clone();
      event.waitUntil(caches.open(CACHE).then((c) => c.put(key, copy)).catch(() => {}));
    }
    return response;
  } catch {
    const cache = await caches.open(CACHE);
    const stored = await cache.match(key);
    if (stored) return stored;
    if (request.mode === 'navigate') {
      const page = await cache.match(`${sw.location.origin}/index.html`);
      if (page) return page;
    }
    return new Response('hors ligne', {
      status: 503,
      headers: { 'Content-Type': 'text/plain; charset=utf-8' },
    });
  }
}
