// Vision board: the person's pictures in a grid, added with a button or by dropping
// files, removed one by one. No caption, no category: only the pictures.

import { $, esc, toast } from './util.js';
import { ajouterImage, listerIds, lireImages, supprimerImage } from './board.js';

/**
 * The pictures already read, by id: their data, size and object URL once made. A redraw
 * reads only the list of ids and the pictures it has not seen; a picture gone has its
 * URL revoked.
 * @type {Map<string, { blob: Blob, size: number, url: string | null }>}
 */
const vues = new Map();
/**
 * Tiles shown with their picture at once: more than a screenful. The others get theirs
 * as they come near the screen; making an object URL costs a round trip to the
 * browser, a quarter of a millisecond each, too much for hundreds in one draw.
 */
export const PREMIERES = 24;
/** @type {IntersectionObserver | null} */
let guet = null;

/** @param {string} id the picture's object URL, made the first time it is asked for */
function urlDe(id) {
  const v = vues.get(id);
  if (!v) return '';
  if (!v.url) v.url = URL.createObjectURL(v.blob);
  return v.url;
}

/**
 * Gives a tile its picture, if it has none yet and the picture is read.
 * @param {HTMLElement} tuile @returns {boolean} whether the tile has its picture
 */
function montrer(tuile) {
  const img = tuile.querySelector('img');
  const id = tuile.dataset.id;
  if (!img || !id) return true;
  if (img.getAttribute('src')) return true;
  const url = urlDe(id);
  if (url) img.src = url;
  return !!url;
}
/** The ids drawn in the grid, in order, joined: the grid is rebuilt only when they change. */
let grilleDessinee = '';
/** Renders may overlap: only the last one started draws. */
let tour = 0;

/**
 * The counter's text.
 * @param {number} n pictures @param {number} octets their total size
 */
export function compteur(n, octets) {
  if (!n) return 'Rien encore. Ajoute tes premières images.';
  return `${n} photo${n > 1 ? 's' : ''} · ${(octets / (1024 * 1024)).toFixed(1)} Mo · sur cette machine`;
}

/** @param {number} n */
export const ajoutees = (n) => `${n} image(s) ajoutée(s)`;

export async function renderVision() {
  const moi = ++tour;
  const info = $('#visionInfo');
  const grille = $('#visionGrille');
  /** @param {unknown} e */
  const echec = (e) => {
    if (moi !== tour) return;
    guet?.disconnect();
    grille.innerHTML = '';
    grilleDessinee = '';
    info.textContent = `Le tableau de vision n'a pas pu s'ouvrir · ${/** @type {Error} */ (e).message}`;
  };
  /** @type {string[]} */
  let ids;
  try {
    ids = await listerIds();
  } catch (e) {
    echec(e);
    return;
  }
  if (moi !== tour) return;
  // The grid is drawn from the list at once, each tile with its picture when already
  // read; the top of the grid is read next, then the rest: hundreds of pictures take a
  // few frames to read.
  dessiner(grille, ids);
  try {
    const tete = ids.slice(0, PREMIERES).filter((id) => !vues.has(id));
    if (tete.length) {
      ranger(await lireImages(tete), ids);
      if (moi !== tour) return;
      const tuiles = grille.children;
      for (let i = 0; i < Math.min(PREMIERES, tuiles.length); i++) montrer(/** @type {HTMLElement} */ (tuiles[i]));
    }
    ranger(await lireImages(ids.slice(PREMIERES).filter((id) => !vues.has(id))), ids);
  } catch (e) {
    echec(e);
    return;
  }
  if (moi !== tour) return;
  // Removed between the reads: left out until the next redraw.
  const montrees = ids.filter((id) => vues.has(id));
  info.textContent = compteur(montrees.length, montrees.reduce((n, id) => n + (vues.get(id)?.size || 0), 0));
  dessiner(grille, montrees);
  // Tiles that came near the screen before their picture was read are looked at again.
  if (guet) {
    for (const t of grille.querySelectorAll('.vis-tuile img:not([src])')) {
      const tuile = /** @type {Element} */ (t.parentElement);
      guet.unobserve(tuile);
      guet.observe(tuile);
    }
  }
}

/**
 * Keeps the pictures just read; forgets, and revokes the URL of, those no longer listed.
 * @param {import('./board.js').Picture[]} nouvelles @param {string[]} ids
 */
function ranger(nouvelles, ids) {
  for (const p of nouvelles) if (!vues.has(p.id)) vues.set(p.id, { blob: p.blob, size: p.blob?.size || 0, url: null });
  const present = new Set(ids);
  for (const [id, v] of vues) {
    if (present.has(id)) continue;
    if (v.url) URL.revokeObjectURL(v.url);
    vues.delete(id);
  }
}

/**
 * The grid of these tiles, rebuilt only when the list changed. The first ones have
 * their picture at once, the others as they come near the screen.
 * @param {HTMLElement} grille @param {string[]} liste
 */
function dessiner(grille, liste) {
  const cle = liste.join('\n');
  if (cle === grilleDessinee && grille.childElementCount === liste.length) return;
  grilleDessinee = cle;
  guet?.disconnect();
  grille.innerHTML = liste.map((id, i) => `<div class="vis-tuile" data-id="${esc(id)}">` +
    `<img${i < PREMIERES && vues.has(id) ? ` src="${urlDe(id)}"` : ''} loading="lazy" alt="">` +
    '<button type="button" class="vis-suppr" title="Retirer" aria-label="Retirer">×</button></div>').join('');
  if (liste.length <= PREMIERES) return;
  if (typeof IntersectionObserver !== 'function') {
    for (const t of grille.querySelectorAll('.vis-tuile')) montrer(/** @type {HTMLElement} */ (t));
    return;
  }
  // A screen ahead of the scrolling, so that pictures are there when they are reached.
  guet ||= new IntersectionObserver((vus) => {
    for (const v of vus) {
      if (v.isIntersecting && montrer(/** @type {HTMLElement} */ (v.target))) guet?.unobserve(v.target);
    }
  }, { root: grille.closest('.scroll'), rootMargin: '100% 0px' });
  const tuiles = grille.children;
  for (let i = PREMIERES; i < tuiles.length; i++) guet.observe(tuiles[i]);
}

/**
 * Adds the files one after the other; a refused one never stops the rest.
 * @param {File[]} files @param {(f: File, e: Error) => void} refus
 */
async function ajouterTout(files, refus) {
  let n = 0;
  for (const f of files) {
    try {
      await ajouterImage(f);
      n += 1;
    } catch (e) {
      refus(f, /** @type {Error} */ (e));
    }
  }
  return n;
}

export function wireVision() {
  const bouton = $('#visionAjouter');
  const input = /** @type {HTMLInputElement} */ ($('#visionFile'));
  const grille = $('#visionGrille');

  bouton.addEventListener('click', () => input.click());
  input.addEventListener('change', async () => {
    const files = Array.from(input.files || []);
    // Reset at once, so that the same selection can be made again.
    input.value = '';
    if (!files.length) return;
    const n = await ajouterTout(files, (_, e) => toast(`Une image a été refusée · ${e.message}`));
    if (n) toast(ajoutees(n));
    await renderVision();
  });

  grille.addEventListener('click', async (/** @type {MouseEvent} */ e) => {
    const b = /** @type {HTMLElement} */ (e.target).closest('.vis-suppr');
    const id = b?.closest('.vis-tuile')?.getAttribute('data-id');
    if (!id || !confirm('Retirer cette image du tableau ?')) return;
    try {
      await supprimerImage(id);
    } catch (err) {
      toast(`L'image n'a pas pu être retirée · ${/** @type {Error} */ (err).message}`);
    }
    await renderVision();
  });

  // A file dropped on the grid must never be opened by the page in place of KAVELO.
  const survol = (/** @type {DragEvent} */ e) => {
    e.preventDefault();
    grille.classList.add('survole');
  };
  grille.addEventListener('dragenter', survol);
  grille.addEventListener('dragover', survol);
  grille.addEventListener('dragleave', (/** @type {DragEvent} */ e) => {
    e.preventDefault();
    // Moving between two tiles fires a leave on the grid too: only a real exit counts.
    if (e.relatedTarget instanceof Node && grille.contains(e.relatedTarget)) return;
    grille.classList.remove('survole');
  });
  grille.addEventListener('drop', async (/** @type {DragEvent} */ e) => {
    e.preventDefault();
    grille.classList.remove('survole');
    const files = Array.from(e.dataTransfer?.files || []).filter((f) => f.type.startsWith('image/'));
    const n = await ajouterTout(files, () => {});
    if (n) toast(ajoutees(n));
    await renderVision();
  });
}
