// Vision board: the person's pictures in a grid, added with a button or by dropping
// files, removed one by one. No caption, no category: only the pictures.

import { $, esc, toast } from './util.js';
import { ajouterImage, listerImages, supprimerImage } from './board.js';

/** @type {string[]} object URLs of the pictures on screen, revoked at the next render */
let urlsActives = [];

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
  // Renders may overlap: each revokes what the ones before it created.
  for (const u of urlsActives) URL.revokeObjectURL(u);
  urlsActives = [];
  const info = $('#visionInfo');
  const grille = $('#visionGrille');
  let images;
  try {
    images = await listerImages();
  } catch (e) {
    grille.innerHTML = '';
    info.textContent = `Le tableau de vision n'a pas pu s'ouvrir · ${/** @type {Error} */ (e).message}`;
    return;
  }
  for (const u of urlsActives) URL.revokeObjectURL(u);
  const urls = images.map((p) => URL.createObjectURL(p.blob));
  urlsActives = urls;
  // The total is taken from the list just read rather than by reading every record again.
  info.textContent = compteur(images.length, images.reduce((n, p) => n + (p.blob?.size || 0), 0));
  grille.innerHTML = images.map((p, i) => `<div class="vis-tuile" data-id="${esc(p.id)}">` +
    `<img src="${urls[i]}" loading="lazy" alt="">` +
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
