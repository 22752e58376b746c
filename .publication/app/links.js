// Tools view: the person's web tools, each opened in its own way (a browser tab, the
// frame of this view, or a separate window). Most sites refuse to be framed, so this
// module knows which addresses the services do accept in a frame, converts ordinary
// addresses into them, and says why the others will never show rather than leaving a
// blank frame. A framed tool stays loaded (and playing) while other views are shown.
// The link dialog is here too: its save gives the same diagnosis.

import * as store from './store.js';
import { $, esc, toast, uid } from './util.js';
import { formDialog, erreur, controle, net, refuserVide, stocke, garder } from './kit/formulaire.js';
import { lireAdresse, hoteNu, sousHote, adresseOuvrable, completerAdresse } from './kit/adresses.js';
import { HOTES_VIDEO, videoId, debutVisionnage, finVisionnage } from './youtube.js';

/** Host names of the services this view knows, by role. */
export const HOTES = Object.freeze({
  tableau: 'miro.com',
  video: HOTES_VIDEO.principal,
  videoCanonique: HOTES_VIDEO.canonique,
  videoCourt: HOTES_VIDEO.court,
  videoMusique: HOTES_VIDEO.musique,
  musique: 'open.spotify.com',
  tableur: 'docs.google.com',
  messagerie: 'web.whatsapp.com',
  // The owner's shop is the site of the default tool "Quillane".
  boutique: lireAdresse(store.ADRESSES.quillane)?.hostname.toLowerCase().replace(/^www\./, '') || '',
});

/** The tags shown on a card, by opening mode. */
export const ETIQUETTE = Object.freeze({ app: "dans l'app", fenetre: 'fenêtre à part' });

export const FEATURES_FENETRE = 'popup=yes,width=1180,height=820';

const SORTES_MUSIQUE = '(track|album|playlist|artist|show|episode)';

/* ---------- addresses ---------- */

/**
 * The address to load in the frame for `url`: the form each service accepts in a frame,
 * or `url` itself when no rule applies or it cannot be parsed.
 * @param {string} url @returns {string}
 */
export function embedSrc(url) {
  const u = lireAdresse(url);
  if (!u) return url;
  const h = hoteNu(u);
  const p = u.pathname;
  const q = u.searchParams;
  const video = `https://${HOTES.videoCanonique}`;

  if (sousHote(h, HOTES.tableau)) {
    const m = /^\/app\/(?:board|live-embed)\/([^/]+)(?:\/.*)?$/.exec(p);
    if (m) return `https://${HOTES.tableau}/app/live-embed/${m[1]}/${u.search}`;
  }
  if (h === HOTES.videoCourt && p.length > 1) {
    const liste = q.get('list');
    return `${video}/embed/${p.slice(1)}?rel=0${liste ? `&list=${liste}` : ''}`;
  }
  if (h === HOTES.musique) {
    if (p.startsWith('/embed/')) return url;
    const m = new RegExp(`^/${SORTES_MUSIQUE}/([A-Za-z0-9_-]+)`).exec(p);
    if (m) return `https://${HOTES.musique}/embed/${m[1]}/${m[2]}`;
  }
  if (sousHote(h, HOTES.video)) {
    if (p.startsWith('/embed/')) return url;
    if (q.has('v')) return `${video}/embed/${q.get('v')}?rel=0${q.has('list') ? `&list=${q.get('list')}` : ''}`;
    if (p === '/playlist' && q.has('list')) return `${video}/embed/videoseries?rel=0&list=${q.get('list')}`;
    // A channel's uploads playlist is its identifier with "UU" in place of "UC".
    const m = /^\/channel\/UC([A-Za-z0-9_-]+)(?:\/|$)/.exec(p);
    if (m) return `${video}/embed/videoseries?rel=0&list=UU${m[1]}`;
  }
  return url;
}

/**
 * Whether `url` can ever show in a frame, with the reason when it cannot. An address
 * that cannot be parsed is not diagnosed.
 * @param {string} url @returns {{ ok: boolean, raison?: string }}
 */
export function integrable(url) {
  const u = lireAdresse(url);
  if (!u) return { ok: true };
  const h = hoteNu(u);
  const p = u.pathname;
  const non = (/** @type {string} */ raison) => ({ ok: false, raison });
  if (h === HOTES.videoMusique) return non(`YouTube Music refuse d'être intégré. Utilise une playlist ${HOTES.video} classique.`);
  if (sousHote(h, HOTES.video)) {
    if (p.startsWith('/@') || p.startsWith('/c/') || p.startsWith('/user/')) {
      return non("Une page de chaîne n'est pas intégrable. Ouvre la chaîne, copie l'adresse en /channel/UC… ou celle d'une playlist.");
    }
    if (p === '/' || p === '/feed/subscriptions') return non("Le site YouTube refuse d'être intégré. Seules les vidéos et playlists le sont.");
  }
  if (h === HOTES.tableau && !p.startsWith('/app/board/') && !p.startsWith('/app/live-embed/')) {
    return non("Seule l'adresse d'un tableau Miro est intégrable, pas la racine du site.");
  }
  if (h === HOTES.messagerie) {
    return non("WhatsApp n'autorise le cadrage que depuis ses propres domaines. Choisis « Fenêtre à part », ta session y sera conservée.");
  }
  if (HOTES.boutique && h === HOTES.boutique) {
    return non("Le site Quillane renvoie X-Frame-Options: DENY, c'est un réglage Shopify. Choisis « Fenêtre à part ».");
  }
  if (h === HOTES.musique && !new RegExp(`^/(embed|${SORTES_MUSIQUE.slice(1, -1)})/`).test(p)) {
    return non("Seuls un morceau, un album ou une playlist Spotify s'intègrent, pas le site entier.");
  }
  return { ok: true };
}

/**
 * Whether the site is known to accept framing.
 * @param {string} url @returns {boolean}
 */
export function guessEmbed(url) {
  const u = lireAdresse(url);
  if (!u) return false;
  const h = hoteNu(u);
  return sousHote(h, HOTES.tableau) || sousHote(h, HOTES.video) || h === HOTES.videoCourt
    || h === HOTES.musique || h === HOTES.tableur;
}

/**
 * The address typed in the link dialog, as it will be stored: trimmed, "https://" put in
 * front of a bare host ("miro.com/app/board/…"), refused when it is not a web address.
 * @param {string} text
 * @returns {{ url: string } | { erreur: string }}
 */
export function adresseOutil(text) {
  const t = completerAdresse(text);
  if (!t) return { url: '' };
  const r = adresseOuvrable(t);
  return r.ok ? { url: t } : { erreur: `Adresse refusée. ${r.raison}` };
}

/**
 * The warning given after saving a link: only framed links to a site that refuses, or
 * is not known to accept, framing.
 * @param {string} url @param {string} mode @returns {string | null}
 */
export function avertissementCadre(url, mode) {
  if (mode !== 'app' || !url) return null;
  const d = integrable(url);
  if (!d.ok) return `${d.raison} → choisis « Fenêtre à part ».`;
  if (!guessEmbed(url)) return 'Beaucoup de sites refusent le cadrage · « Fenêtre à part » marche toujours';
  return null;
}

/** The host shown on a card: without "www.", or the address itself when unreadable. @param {string} url */
export function hoteAffiche(url) {
  const u = lireAdresse(url);
  return u && u.hostname ? hoteNu(u) : url;
}

/* ---------- module state (never stored) ---------- */

/** @type {string | null} the link whose frame occupies the view */
let openId = null;
/** @type {string | null} what the frame element has loaded, independent of `openId` */
let loadedSrc = null;
/** @type {Map<string, Window>} */
const fenetres = new Map();

/** A redraw without a write: the view's own state changed, not the record. */
const redessiner = () => store.redessiner();

/** @param {string} id @returns {import('./store.js').Link | null} */
export function lienParId(id) {
  return store.db.links.find((l) => l.id === id) || null;
}

/** The link shown in the frame, when it still exists with an address. */
const lienOuvert = () => {
  const l = openId === null ? null : lienParId(openId);
  return l && l.url ? l : null;
};

export const frameOpen = () => !!lienOuvert();
export const embedVisible = () => !!lienOuvert();

/** The tool loaded in the frame, whether shown or not. @returns {import('./store.js').Link | null} */
export function embedCharge() {
  if (!loadedSrc) return null;
  return store.db.links.find((l) => l.mode === 'app' && l.url && embedSrc(l.url) === loadedSrc) || null;
}

/** @param {string} id */
export function ouvrirOutil(id) {
  openId = typeof id === 'string' ? id : null;
  redessiner();
}

export function closeFrame() {
  openId = null;
  redessiner();
}

export function revenirAuCadre() {
  const l = embedCharge();
  if (l) ouvrirOutil(l.id);
}

/** Where pop-ups must be allowed, told when they are blocked. */
const adresseLocale = () => (typeof location !== 'undefined' && /^https?:$/.test(location.protocol) ? location.host : '127.0.0.1:8420');

/**
 * A new tab that keeps no reference back to this page. Opened blank first so that its
 * outcome is known, then cut from its opener before it goes anywhere.
 * @param {string} href @returns {boolean}
 */
function ongletDetache(href) {
  let t = null;
  try {
    t = window.open('about:blank', '_blank');
  } catch { /* refused */ }
  if (!t) return false;
  try {
    t.opener = null;
    t.location.replace(href);
  } catch {
    try { t.close(); } catch { /* already gone */ }
    return false;
  }
  return true;
}

/**
 * Opens a link in its separate window, or brings that window to the front.
 * @param {import('./store.js').Link} link @returns {boolean} whether something opened
 */
export function ouvrirFenetre(link) {
  if (!link) return false;
  const r = adresseOuvrable(link.url);
  if (!r.ok) {
    toast(r.raison);
    return false;
  }
  const deja = fenetres.get(link.id);
  if (deja && !deja.closed) {
    try { deja.focus(); } catch { /* the platform decides */ }
    return true;
  }
  /** @type {Window | null} */
  let w = null;
  try {
    w = window.open(r.href, `kavelo_${link.id}`, FEATURES_FENETRE);
  } catch { /* refused */ }
  if (w) {
    fenetres.set(link.id, w);
    return true;
  }
  if (ongletDetache(r.href)) {
    toast('Fenêtre nue refusée · ouvert en onglet');
    return true;
  }
  toast(`Pop-ups bloqués · autorise-les pour ${adresseLocale()} dans Chrome`);
  return false;
}

/* ---------- rendering ---------- */

/** @param {import('./store.js').Link} l */
function carte(l) {
  const url = typeof l.url === 'string' ? l.url.trim() : '';
  let cible = '';
  if (url && l.mode === 'navigateur') {
    const r = adresseOuvrable(url);
    if (r.ok) cible = ` href="${esc(r.href)}" target="_blank" rel="noopener noreferrer"`;
  }
  // Without a target the anchor would leave the keyboard's order.
  if (!cible) cible = ' tabindex="0" role="link"';
  const tag = url ? /** @type {Record<string, string>} */ (ETIQUETTE)[l.mode] : '';
  return `<a class="lk${url ? '' : ' vide'}" data-id="${esc(l.id)}"${cible}>`
    + `<span class="em">${esc(l.emoji || '🔗')}</span>`
    + `<span class="bd"><span class="nm">${esc(l.label)}</span><span class="ur">${url ? esc(hoteAffiche(url)) : 'adresse à renseigner'}</span></span>`
    + (tag ? `<span class="in">${esc(tag)}</span>` : '')
    + '<button type="button" class="ed" title="Modifier" aria-label="Modifier">⋯</button></a>';
}

const CARTE_AJOUT = '<a class="lk vide" data-id="__new" tabindex="0" role="link"><span class="em">＋</span>'
  + '<span class="bd"><span class="nm">Ajouter un lien</span><span class="ur faint">Notion, Drive, Figma…</span></span></a>';

/** @returns {HTMLIFrameElement} */
const cadre = () => $('#linkIframe');

/** Empties the frame and closes the viewing it held. */
function decharger() {
  finVisionnage();
  cadre().src = 'about:blank';
  loadedSrc = null;
}

/**
 * The reason shown in place of the frame.
 * @param {import('./store.js').Link} l @param {string} raison @param {string | null} href where the way out leads, if anywhere
 */
function refuser(l, raison, href) {
  if (loadedSrc) decharger();
  const msg = $('#frameMsg');
  msg.innerHTML = `<b>${esc(l.label)} ne peut pas s'afficher ici.</b><p>${esc(raison)}</p>`
    + (href ? `<a class="btn pri" href="${esc(href)}" target="_blank" rel="noopener noreferrer">Ouvrir dans le navigateur ↗</a>` : '');
  msg.hidden = false;
  cadre().hidden = true;
}

function renderCadre() {
  const l = lienOuvert();
  if (!l) {
    openId = null;
    $('#linkFrame').hidden = true;
    $('#linkHome').hidden = false;
    return;
  }
  const sure = adresseOuvrable(l.url);
  const href = sure.ok ? sure.href : null;
  const d = sure.ok ? integrable(l.url) : sure;
  if (!d.ok) {
    refuser(l, d.raison, href);
  } else {
    $('#frameMsg').hidden = true;
    cadre().hidden = false;
    const src = embedSrc(l.url);
    if (src !== loadedSrc) {
      cadre().src = src;
      loadedSrc = src;
      if (videoId(l.url)) debutVisionnage(l.url);
      else finVisionnage();
    }
  }
  $('#frameTitle').textContent = l.label;
  const sortie = $('#frameOut');
  if (href) sortie.setAttribute('href', href);
  else sortie.removeAttribute('href');
  $('#linkFrame').hidden = false;
  $('#linkHome').hidden = true;
}

export function renderLinks() {
  $('#linkGrid').innerHTML = store.db.links.map(carte).join('') + CARTE_AJOUT;
  renderCadre();
}

/* ---------- wiring ---------- */

/**
 * What a press on a card does, by the rules of the view.
 * @param {Event} e @param {HTMLElement} carteEl
 */
function activerCarte(e, carteEl) {
  const id = carteEl.dataset.id;
  if (id === '__new') {
    e.preventDefault();
    openLink(null);
    return;
  }
  const l = lienParId(id);
  if (!l) return void e.preventDefault();
  if (/** @type {HTMLElement} */ (e.target).closest('.ed')) {
    e.preventDefault();
    e.stopPropagation();
    openLink(l);
    return;
  }
  if (!l.url || !l.url.trim()) {
    e.preventDefault();
    openLink(l);
    return;
  }
  if (l.mode === 'app') {
    e.preventDefault();
    ouvrirOutil(l.id);
  } else if (l.mode === 'fenetre') {
    e.preventDefault();
    ouvrirFenetre(l);
  } else if (!carteEl.hasAttribute('href')) {
    // A stored address that is not a web address: the card has no target to follow.
    e.preventDefault();
    const r = adresseOuvrable(l.url);
    if (!r.ok) toast(r.raison);
  }
}

export function wireLinks() {
  const grille = $('#linkGrid');
  grille.addEventListener('click', (/** @type {MouseEvent} */ e) => {
    const c = /** @type {HTMLElement} */ (e.target).closest('a.lk');
    if (c instanceof HTMLElement && grille.contains(c)) activerCarte(e, c);
  });
  grille.addEventListener('keydown', (/** @type {KeyboardEvent} */ e) => {
    const t = /** @type {HTMLElement} */ (e.target);
    // A card with a target follows it by itself; the others answer Enter and Space.
    if ((e.key !== 'Enter' && e.key !== ' ') || !t.matches('a.lk:not([href])')) return;
    activerCarte(e, t);
  });
  $('#frameBack').addEventListener('click', closeFrame);
  $('#frameReload').addEventListener('click', () => {
    const f = cadre();
    const adresse = f.getAttribute('src');
    if (!adresse || adresse === 'about:blank') return;
    f.src = 'about:blank';
    setTimeout(() => { f.src = adresse; }, 30);
  });
  $('#frameStop').addEventListener('click', () => {
    decharger();
    closeFrame();
  });
  window.addEventListener('pagehide', () => finVisionnage());
}

/* ---------- the link dialog ---------- */

const MODES_LIEN = [
  { v: 'app', label: "Dans l'app" },
  { v: 'fenetre', label: 'Fenêtre à part' },
  { v: 'navigateur', label: 'Navigateur' },
];

/**
 * Creates or edits a tool link. Only web addresses are kept; a framed link to a site
 * that refuses framing is saved all the same, with a warning.
 * @param {import('./store.js').Link | null} [l]
 */
export function openLink(l) {
  const neuf = !l;
  const values = neuf
    ? { emoji: '🔗', label: '', url: '', mode: 'navigateur' }
    : { emoji: l.emoji, label: l.label, url: l.url, mode: l.mode || 'navigateur' };
  return formDialog({
    title: neuf ? 'Nouveau lien' : 'Modifier le lien',
    values,
    fields: [
      { row: [{ k: 'emoji', label: 'Icône' }, { k: 'label', label: 'Nom', placeholder: 'Miro' }] },
      { k: 'url', label: 'Adresse', type: 'url', placeholder: 'https://miro.com/app/board/… ou une vidéo YouTube' },
      { k: 'mode', label: 'Ouvrir', type: 'seg', options: MODES_LIEN },
    ],
    onSave: (v, dlg) => {
      const label = net(v.label);
      if (!label) return refuserVide(dlg, 'label');
      const a = adresseOutil(v.url);
      if ('erreur' in a) {
        erreur(dlg, a.erreur);
        controle(dlg, 'url')?.setAttribute('aria-invalid', 'true');
        return false;
      }
      const mode = v.mode === 'app' || v.mode === 'fenetre' ? v.mode : 'navigateur';
      const cible = stocke(store.db.links, l);
      /** @type {import('./store.js').Link} */
      const r = cible || { id: uid(), emoji: '🔗', label, url: '', mode };
      r.emoji = net(v.emoji) || '🔗';
      r.label = label;
      r.url = a.url;
      r.mode = mode;
      garder(store.db.links, r);
      const avis = avertissementCadre(r.url, r.mode);
      if (avis) toast(avis);
      return true;
    },
    onDelete: neuf ? undefined : () => {
      store.supprimerObjet('lien', l.id);
      store.changed();
    },
  });
}
