// Clock helpers for the planning tests: Paris wall-clock times, and a clock that stands still.

/**
 * A wall-clock time in Paris (where the pages run), whatever zone this process runs in.
 * Summer time is taken as April to October, which the test dates respect.
 * @param {string} t "AAAA-MM-JJTHH:MM"
 */
export const paris = (t) => {
  const mois = Number(t.slice(5, 7));
  return new Date(`${t}:00${mois >= 4 && mois <= 10 ? '+02:00' : '+01:00'}`);
};

/**
 * Opens the application on a clock that stands still at `at`. The clock starts a
 * minute earlier and runs to `at` before it stops: stopping it at the very instant it
 * was installed fails as soon as a few milliseconds have passed on a loaded machine.
 * @param {(o: object) => Promise<{ page: import('playwright-core').Page }>} ouvrir opens the page with the options given
 * @param {Date} at @param {object} [o] other options
 */
export async function horlogeFigee(ouvrir, at, o = {}) {
  const app = await ouvrir({ ...o, clock: new Date(at.getTime() - 60000) });
  await app.page.clock.pauseAt(at);
  return app;
}
