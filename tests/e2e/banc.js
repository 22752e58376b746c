// One development server and one chromium for a test file, whose pages never follow
// the server's reload stream: other files of the page may be saved while the tests
// run, and a reload under a test would fail it for nothing.

import { startServer, launch } from './harness.js';

/** @returns {Promise<{ server: Awaited<ReturnType<typeof startServer>>, browser: import('playwright-core').Browser }>} */
export async function banc() {
  const server = await startServer();
  const browser = await launch();
  const nouveau = browser.newContext.bind(browser);
  browser.newContext = async (o) => {
    const c = await nouveau(o);
    await c.route('**/__reload', (r) => r.abort());
    return c;
  };
  return { server, browser };
}
