// Web addresses: reading them, their hosts, and which of them this page may open.
// Every address that reaches a tab, a window, a frame or an image comes from a record,
// an import or a person's typing, so each of them passes the one rule below: only
// http and https, whatever the text says. Pure functions; Node runs them as they are.

/** @param {unknown} url @returns {URL | null} the parsed address, or null when it is not one */
export function lireAdresse(url) {
  try {
    return new URL(String(url ?? ''));
  } catch {
    return null;
  }
}

/**
 * The host of an address without a leading "www." label, lower case.
 * @param {URL} u
 */
export const hoteNu = (u) => u.hostname.toLowerCase().replace(/^www\./, '');

/** Whether host `h` is `base` or one of its sub-hosts. @param {string} h @param {string} base */
export const sousHote = (h, base) => h === base || h.endsWith(`.${base}`);

/**
 * Whether an address may be opened, framed or shown at all: only web addresses. A
 * "javascript:", "data:" or "file:" address from a stored record or an imported file is
 * refused with the reason, in French, ready for the toast or the dialog.
 * @param {unknown} url @returns {{ ok: boolean, href?: string, raison?: string }} `href`, the resolved
 *   address, when ok; `raison` when not
 */
export function adresseOuvrable(url) {
  const u = lireAdresse(url);
  if (!u) return { ok: false, raison: 'Adresse illisible : écris-la en entier, avec https:// devant.' };
  if (u.protocol !== 'http:' && u.protocol !== 'https:') {
    return { ok: false, raison: `Seules les adresses http et https s'ouvrent ici, pas « ${u.protocol} ».` };
  }
  return { ok: true, href: u.href };
}

/** The address in its resolved form when it may be opened, else the empty text. @param {unknown} url */
export function adresseWeb(url) {
  if (typeof url !== 'string' || !url) return '';
  const r = adresseOuvrable(url);
  return r.ok ? r.href : '';
}

/**
 * A host typed without its scheme ("exemple.fr/page", "exemple.fr:8080",
 * "192.168.1.4/x"). Nothing with a space, an at sign before the path, or a last label
 * that is not a name: "v1.2" and "deux mots.fr" are not addresses.
 */
const HOTE_NU = /^(?:[^\s/@:]+\.(?:\p{L}{2,}|xn--[a-z0-9-]+)|\d{1,3}(?:\.\d{1,3}){3})(?::\d+)?(?:[/?#]\S*)?$/iu;

/**
 * A typed address, trimmed, with "https://" put in front of a bare host. Left alone,
 * "exemple.fr:8080" would read as the scheme "exemple.fr", and "exemple.fr/page" would
 * resolve inside this application.
 * @param {unknown} saisie
 */
export function completerAdresse(saisie) {
  const t = String(saisie ?? '').trim();
  return HOTE_NU.test(t) ? `https://${t}` : t;
}
