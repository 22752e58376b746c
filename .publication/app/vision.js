// Vision board: the person's pictures in a grid, added with a button or by dropping
// files, removed one by one. No caption, no category: only the pictures.

import { $, esc, toast } from './util.js';
import { ajouterImage, listerIds, lireImages, supprimerImage } from './board.js';

/**
 * The pictures already read, by id: their object URL and size. A redraw reads only the
 * list of ids and the pictures it has not seen; a picture gone has its URL revoked.
 * @type {Map<string, { url: string, size: number }>}
 */
const vues = new Map();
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
  /** @type {string[]} */
  let ids;
  /** @type {import('./board.js').Picture[]} */
  let nouvelles;
  try {
    ids = await listerIds();
    nouvelles = await lireImages(ids.filter((id) => !vues.has(id)));
  } catch (e) {
    if (moi !== tour) return;
    grille.innerHTML = '';
    grilleDessinee = '';
    info.textContent = `Le tableau de vision n'a pas pu s'ouvrir · ${/** @type {Error} */ (e).message}`;
    return;
  }
  if (moi !== tour) return;
  for (const p of nouvelles) if (!vues.has(p.id)) vues.set(p.id, { url: URL.createObjectURL(p.blob), size: p.blob?.size || 0 });
  const present = new Set(ids);
  for (const [id, v] of vues) {
    if (present.has(id)) continue;
    URL.revokeObjectURL(v.url);
    vues.delete(id);
  }
  // Removed between the two reads: left out until the next redraw.
  const montrees = ids.filter((id) => vues.has(id));
  info.textContent = compteur(montrees.length, montrees.reduce((n, id) => n + (vues.get(id)?.size || 0), 0));
  const cle = montrees.join('\n');
  if (cle === grilleDessinee && grille.childElementCount === montrees.length) return;
  grilleDessinee = cle;
  grille.innerHTML = montrees.map((id) => `<div class="vis-tuile" data-id="${esc(id)}">` +
    `<img src="${/** @type {{ url: string }} */ (vues.get(id)).url}" loading="lazy" alt="">` +
    '<button type="button" class="vis-suppr" title="Retirer" aria-label="Retirer">×</button></div>').join('');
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
