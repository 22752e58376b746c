// Bringing in a calendar of 10 000 events (a decade of a busy work calendar, zoned
// times as the common services write them, a weekly series among them) into the
// 5-year record: the parser's reading, the translation into blocks, and the check
// against every block already there.

import { record, pageWith, timeIn, print, note } from './lib.js';

/** A calendar of `n` events, one every 9 hours from 2017, in Paris time with its zone described. @param {number} n */
export function calendrier(n) {
  const p = (x, l = 2) => String(x).padStart(l, '0');
  const l = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Banc//FR', 'BEGIN:VTIMEZONE', 'TZID:Europe/Paris',
    'BEGIN:DAYLIGHT', 'TZOFFSETFROM:+0100', 'TZOFFSETTO:+0200', 'DTSTART:19700329T020000', 'RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU', 'END:DAYLIGHT',
    'BEGIN:STANDARD', 'TZOFFSETFROM:+0200', 'TZOFFSETTO:+0100', 'DTSTART:19701025T030000', 'RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU', 'END:STANDARD', 'END:VTIMEZONE'];
  const t0 = Date.UTC(2017, 0, 2, 8, 0);
  for (let i = 0; i < n; i++) {
    const d = new Date(t0 + i * 9 * 3600e3);
    const s = `${p(d.getUTCFullYear(), 4)}${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())}T${p(d.getUTCHours())}${p(d.getUTCMinutes())}00`;
    const e = `${s.slice(0, 9)}${p((d.getUTCHours() + 1) % 24)}${p(d.getUTCMinutes())}00`;
    l.push('BEGIN:VEVENT', `UID:banc-${i}@banc`, 'DTSTAMP:20261201T000000Z', `DTSTART;TZID=Europe/Paris:${s}`,
      `DTEND;TZID=Europe/Paris:${d.getUTCHours() === 23 ? s : e}`, `SUMMARY:Rendez-vous ${i % 300}`, `DESCRIPTION:Note numéro ${i}`, 'END:VEVENT');
  }
  l.push('BEGIN:VEVENT', 'UID:serie@banc', 'DTSTAMP:20261201T000000Z', 'DTSTART;TZID=Europe/Paris:20170102T090000',
    'DTEND;TZID=Europe/Paris:20170102T093000', 'RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR', 'SUMMARY:Point', 'END:VEVENT', 'END:VCALENDAR');
  return `${l.join('\r\n')}\r\n`;
}

export default async function ({ browser, server }) {
  const rec = record(5);
  const { page, context } = await pageWith(browser, server.origin, rec, { memory: true });
  try {
    const texte = calendrier(10000);
    note(`5 ans (${rec.blocks.length} blocs), calendrier de 10 000 événements (${(texte.length / 1e6).toFixed(2)} M car.)`);
    await page.evaluate((t) => { /** @type {any} */ (window).__ics = t; }, texte);
    const corps = (ajouter) => `const ICAL = (await import('/app/vendor/ical.js')).default;
      const m = await mod('ical-import');
      const lu = m.lireCalendrier(window.__ics, ICAL, m.periodeParDefaut(new Date()));
      ${ajouter ? 'const d = { ...store.db, blocks: [...store.db.blocks], events: [...store.db.events] }; m.ajouterCalendrier(d, lu, util.uid);' : ''}`;
    print('  lireCalendrier: 10 000 events and a series over 15 months', await timeIn(page, corps(false), 5));
    print('  lireCalendrier + ajouterCalendrier against the 5-year record', await timeIn(page, corps(true), 5));
    print('  loading the parser (first import of a page)', [await page.evaluate(async () => {
      const t0 = performance.now();
      await import(`/app/vendor/ical.js?${Math.random()}`);
      return performance.now() - t0;
    })]);
  } finally {
    await context.close();
  }
}
