// Rich-text editor and its sanitiser: bold, italic, two kinds of lists and links,
// nothing more. The sanitiser is the security boundary for every piece of rich text
// the page stores or shows (typed, pasted, imported, restored from a backup): whatever
// comes in, only the elements and attributes below survive.

import { completerAdresse } from './kit/adresses.js';

const XHTML = 'http://www.w3.org/1999/xhtml';

/** Elements kept; every attribute is dropped except a safe `href` on `A`. */
export const ELEMENTS = new Set(['B', 'STRONG', 'I', 'EM', 'U', 'UL', 'OL', 'LI', 'BR', 'P', 'DIV', 'SPAN', 'A']);

/** Schemes a link may carry: the web, and two that only hand over to another application. */
export const SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

/** @typedef {{ cmd: string, texte: string, titre: string }} Outil */

/** @type {readonly Outil[]} */
export const OUTILS = Object.freeze([
  { cmd: 'bold', texte: '𝐁', titre: 'Gras' },
  { cmd: 'italic', texte: '𝐼', titre: 'Italique' },
  { cmd: 'insertUnorderedList', texte: '•≡', titre: 'Liste à puces' },
  { cmd: 'insertOrderedList', texte: '1≡', titre: 'Liste numérotée' },
  { cmd: 'createLink', texte: '🔗', titre: 'Lien' },
]);

export const QUESTION_LIEN = 'Adresse du lien :';
export const DELAI_CHANGEMENT = 500;

/** The page's own address, against which relative links are resolved. */
const adresseDeLaPage = () => (typeof document !== 'undefined' ? document.baseURI : undefined);

/**
 * The resolved, absolute form of a link address when its scheme is allowed, else null.
 * The URL parser sees through entities already decoded by the markup parser, and drops
 * tabs, line feeds and leading control characters itself, so "java\tscript:" and
 * " JaVaScRiPt:" both come out with the script scheme and are refused.
 * @param {unknown} adresse
 * @param {string} [base]
 * @returns {string | null}
 */
export function hrefSur(adresse, base = adresseDeLaPage()) {
  if (typeof adresse !== 'string') return null;
  let u;
  try {
    u = new URL(adresse, base);
  } catch {
    return null;
  }
  return SCHEMES.has(u.protocol) ? u.href : null;
}

/**
 * What the person most likely meant by the address typed in the link question: a bare
 * host ("exemple.fr/page") is a web address, a bare e-mail address a mail address.
 * Resolved against the page, they would point inside the application itself.
 * @param {string} saisie
 */
export function adresseWebOuMail(saisie) {
  const t = String(saisie ?? '').trim();
  if (/^[^\s@/:]+@[^\s@/:]+\.[^\s@/:]+$/.test(t)) return `mailto:${t}`;
  return completerAdresse(t);
}

/* ---------- sanitising ---------- */

/**
 * Reads a node's links through the DOM's own accessors, never through the node: a
 * parsed `form` answers `form.parentNode` or `form.firstChild` with a control of
 * that name (`<input name="parentNode">`), which would send the walk astray.
 * Looked up on first use, so that Node can load this module without a DOM.
 * @type {{ parent: (n: Node) => Node | null, premier: (n: Node) => Node | null, suivant: (n: Node) => Node | null,
 *   type: (n: Node) => number, espace: (e: Element) => string | null, nom: (e: Element) => string,
 *   inserer: (parent: Node, n: Node, avant: Node | null) => void, retirer: (parent: Node, n: Node) => void,
 *   attribut: (e: Element, nom: string) => string | null } | null}
 */
let dom = null;
function domSur() {
  if (dom) return dom;
  /** @param {object} proto @param {string} k */
  const lecteur = (proto, k) => Object.getOwnPropertyDescriptor(proto, k).get;
  const parent = lecteur(Node.prototype, 'parentNode');
  const premier = lecteur(Node.prototype, 'firstChild');
  const suivant = lecteur(Node.prototype, 'nextSibling');
  const type = lecteur(Node.prototype, 'nodeType');
  const espace = lecteur(Element.prototype, 'namespaceURI');
  const nom = lecteur(Element.prototype, 'localName');
  const { insertBefore, removeChild } = Node.prototype;
  const { getAttribute } = Element.prototype;
  dom = {
    parent: (n) => parent.call(n),
    premier: (n) => premier.call(n),
    suivant: (n) => suivant.call(n),
    type: (n) => type.call(n),
    espace: (e) => espace.call(e),
    nom: (e) => nom.call(e),
    inserer: (p, n, avant) => { insertBefore.call(p, n, avant); },
    retirer: (p, n) => { removeChild.call(p, n); },
    attribut: (e, k) => getAttribute.call(e, k),
  };
  return dom;
}

/**
 * The markup parsed on its own as the content of a `div` of an inert document:
 * DOMParser documents have no browsing context, so nothing in them is fetched or run.
 * Parsed as a fragment, never pasted into a document's text: an unclosed `<script>`
 * or `<textarea>` would swallow whatever markup followed it. The standards-mode
 * doctype matches the page, so that the final check below re-parses the output the
 * way the page will.
 * @param {unknown} html
 * @returns {HTMLElement}
 */
function analyser(html) {
  const texte = typeof html === 'string' ? html : typeof html === 'number' ? String(html) : '';
  const doc = new DOMParser().parseFromString('<!doctype html><html><head></head><body></body></html>', 'text/html');
  const racine = doc.createElement('div');
  racine.innerHTML = texte;
  return racine;
}

/** The next node in document order outside n's subtree, without leaving racine. @param {Node} n @param {Node} racine */
function apres(n, racine) {
  const d = domSur();
  for (let x = n; x && x !== racine; x = d.parent(x)) {
    const s = d.suivant(x);
    if (s) return s;
  }
  return null;
}

/**
 * A bare copy of a whitelisted element, its children moved into it. A new element
 * rather than the parsed one stripped of its attributes: a parsed element can keep
 * state that no attribute shows (a custom-element `is` value is serialised again even
 * once its attribute is gone).
 * @param {Element} el
 */
function copieNue(el) {
  const d = domSur();
  const nom = d.nom(el);
  const neuf = el.ownerDocument.createElement(nom);
  if (nom === 'a') {
    const href = hrefSur(d.attribut(el, 'href'));
    if (href) {
      neuf.setAttribute('href', href);
      neuf.setAttribute('target', '_blank');
      neuf.setAttribute('rel', 'noopener noreferrer');
    }
  }
  for (let c = d.premier(el); c; c = d.premier(el)) neuf.append(c);
  const parent = d.parent(el);
  d.inserer(parent, neuf, el);
  d.retirer(parent, el);
  return neuf;
}

/**
 * One pass: walks the wrapper in document order, iteratively (pasted markup can nest
 * hundreds of levels deep), unwrapping whatever is not a whitelisted HTML element.
 * The namespace is checked too: an SVG or MathML `a` or `span` is not an HTML one.
 * @param {unknown} html
 */
function passe(html) {
  const d = domSur();
  const racine = analyser(html);
  /** @type {Node | null} */
  let n = d.premier(racine);
  while (n) {
    const type = d.type(n);
    if (type === 3) {
      n = apres(n, racine);
      continue;
    }
    const el = /** @type {Element} */ (n);
    if (type === 1 && d.espace(el) === XHTML && ELEMENTS.has(d.nom(el).toUpperCase())) {
      const neuf = copieNue(el);
      n = d.premier(neuf) || apres(neuf, racine);
      continue;
    }
    // Replaced by its own children, which are then examined in turn.
    const parent = d.parent(n);
    const premier = d.premier(n);
    for (let c = premier; c; c = d.premier(n)) d.inserer(parent, c, n);
    const suite = premier || apres(n, racine);
    d.retirer(parent, n);
    n = suite;
  }
  return racine.innerHTML;
}

/** @param {string} s */
const echapper = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/**
 * The sanitised rich text of any markup text. Unwrapping can leave structures that the
 * markup parser would rebuild differently (a `p` inside a `p` once a table between
 * them is gone, a link inside a link), so the output is passed again until it no
 * longer changes: what is stored is exactly what the page will parse back, and
 * sanitising a sanitised value gives it unchanged. Should that not settle within a few
 * passes, only the text is kept.
 * @param {unknown} html
 * @returns {string}
 */
export function sanitiser(html) {
  let s = passe(html);
  for (let i = 0; i < 6; i++) {
    const t = passe(s);
    if (t === s) return s;
    s = t;
  }
  return passe(echapper(analyser(s).textContent ?? ''));
}

/**
 * The plain text of a rich-text value: its text with the markup removed, one line per
 * line of the rich text (paragraphs, list items and line breaks end a line, as they do
 * on screen), white space collapsed as on screen, and no blank line at either end.
 * @param {unknown} html
 * @returns {string}
 */
export function versTexte(html) {
  const racine = analyser(sanitiser(html));
  /** @type {{ t: string, br: boolean }[]} */
  const lignes = [{ t: '', br: false }];
  const derniere = () => lignes[lignes.length - 1];
  const finDeBloc = () => {
    const l = derniere();
    if (l.br || l.t.trim()) lignes.push({ t: '', br: false });
  };
  /** @param {Node} n */
  const parcourir = (n) => {
    for (let c = n.firstChild; c; c = c.nextSibling) {
      if (c.nodeType === 3) {
        derniere().t += /** @type {Text} */ (c).data.replace(/[ \t\n\r\f]+/g, ' ');
      } else if (c.nodeName === 'BR') {
        derniere().br = true;
        lignes.push({ t: '', br: false });
      } else {
        const bloc = /^(P|DIV|LI|UL|OL)$/.test(c.nodeName);
        if (bloc) finDeBloc();
        parcourir(c);
        if (bloc) finDeBloc();
      }
    }
  };
  parcourir(racine);
  const textes = lignes.map((l) => l.t.replace(/^[ \t]+|[ \t]+$/g, ''));
  while (textes.length && !textes[0]) textes.shift();
  while (textes.length && !textes[textes.length - 1]) textes.pop();
  return textes.join('\n');
}

/**
 * Text as Markdown reads it back unchanged: every character Markdown would take for
 * markup within a line is escaped (an entity-like "&…;" too).
 * @param {string} t
 */
export const echapperMarkdown = (t) => String(t ?? '')
  .replace(/[\\`*_~[\]<>]/g, '\\$&')
  .replace(/&(?=#?[a-z0-9]+;)/gi, '\\&');

/**
 * A line that Markdown would read as a heading, a quote, a list item or a rule keeps
 * its first character as text. @param {string} ligne
 */
const debutDeLigne = (ligne) => ligne
  .replace(/^(\s*)(\d+)([.)])(?=\s|$)/, '$1$2\\$3')
  .replace(/^(\s*)([#>+-])(?=\s|$)/, '$1\\$2')
  .replace(/^(\s*)(-+|=+)\s*$/, '$1\\$2');

/** @param {string} s @param {string} marque emphasis around the text, its spaces left outside */
function entourer(s, marque) {
  const m = /^(\s*)([\s\S]*?)(\s*)$/.exec(s);
  if (!m || !m[2]) return s;
  return `${m[1]}${marque}${m[2]}${marque}${m[3]}`;
}

/** @param {string} adresse a link's address as a Markdown destination */
const destination = (adresse) => adresse.replace(/[()\\\s<>]/g, (c) => (/\s/.test(c) ? encodeURIComponent(c) : `\\${c}`));

/**
 * A rich-text value as Markdown: bold as **…**, italics as *…*, each link as
 * [text](address), bulleted and numbered lists as lists (nested ones indented), each
 * paragraph or line of the rich text a paragraph of its own and a line break a hard
 * break; characters Markdown would take for markup are escaped, so the file reads back
 * as what was written. Underlining has no Markdown form: its text stays.
 * @param {unknown} html
 * @returns {string}
 */
export function enMarkdown(html) {
  const BLOC = /^(P|DIV|UL|OL|LI)$/;
  // Not "-": the export's lists of entries use it, and a list of the journal just above
  // them would run into them.
  const PUCE = '* ';
  /** @param {Node} n @returns {string} */
  const enLigne = (n) => {
    if (n.nodeType === 3) return echapperMarkdown(/** @type {Text} */ (n).data.replace(/[ \t\n\r\f\u00a0]+/g, ' '));
    if (n.nodeType !== 1) return '';
    const dedans = () => [...n.childNodes].map(enLigne).join('');
    switch (n.nodeName) {
      case 'BR': return '\\\n';
      case 'B': case 'STRONG': return entourer(dedans(), '**');
      case 'I': case 'EM': return entourer(dedans(), '*');
      case 'A': {
        const texte = dedans();
        const href = /** @type {Element} */ (n).getAttribute('href');
        if (!href) return texte;
        const m = /^(\s*)([\s\S]*?)(\s*)$/.exec(texte) || ['', '', texte, ''];
        return `${m[1]}[${m[2] || echapperMarkdown(href)}](${destination(href)})${m[3]}`;
      }
      default: return BLOC.test(n.nodeName) ? ` ${dedans()} ` : dedans();
    }
  };
  /** @param {string} texte one paragraph's inline Markdown, its lines tidied */
  const paragraphe = (texte) => texte.split('\n')
    .map((l) => debutDeLigne(l.replace(/ {2,}/g, ' ').trim()))
    .join('\n').replace(/(\\\n)+$/, '').trim();
  /** @param {Node} n @returns {string[]} the blocks of n's content */
  const blocs = (n) => {
    /** @type {string[]} */
    const out = [];
    let enCours = '';
    const finir = () => {
      const p = paragraphe(enCours);
      if (p) out.push(p);
      enCours = '';
    };
    for (const c of n.childNodes) {
      if (c.nodeType === 1 && BLOC.test(c.nodeName)) {
        finir();
        if (c.nodeName === 'UL' || c.nodeName === 'OL') {
          const l = liste(c);
          if (l) out.push(l);
        } else if (c.nodeName === 'LI') {
          const l = element(c, PUCE);
          if (l) out.push(l);
        } else {
          out.push(...blocs(c));
        }
      } else {
        enCours += enLigne(c);
      }
    }
    finir();
    return out;
  };
  /** @param {Node} li @param {string} marque @returns {string} one item, its lines under its text */
  const element = (li, marque) => {
    const contenu = blocs(li).join('\n');
    if (!contenu) return '';
    const retrait = ' '.repeat(marque.length);
    return contenu.split('\n').map((l, i) => (i ? (l ? retrait + l : l) : marque + l)).join('\n');
  };
  /** @param {Node} ul @returns {string} */
  const liste = (ul) => {
    const numerotee = ul.nodeName === 'OL';
    let n = 0;
    /** @type {string[]} */
    const items = [];
    for (const c of ul.childNodes) {
      if (c.nodeType === 3 && !/** @type {Text} */ (c).data.trim()) continue;
      const marque = numerotee ? `${n + 1}. ` : PUCE;
      const it = c.nodeName === 'LI' ? element(c, marque) : paragraphe(enLigne(c));
      if (!it) continue;
      items.push(c.nodeName === 'LI' ? it : `${marque}${it}`);
      n += 1;
    }
    return items.join('\n');
  };
  return blocs(analyser(sanitiser(html))).join('\n\n');
}

/* ---------- the editor ---------- */

/**
 * @typedef {object} Editeur
 * @property {(html: string) => void} definirValeur replaces the content, unless the zone has the focus
 * @property {() => string} lireValeur the current content, sanitised
 * @property {() => boolean} estVide true when the zone holds no visible text
 * @property {HTMLElement} zone the editing zone
 */

/**
 * Builds an editor inside `hote`.
 * @param {HTMLElement} hote
 * @param {{ valeur?: string, placeholder?: string, onChange?: (html: string) => void, etiquette?: string }} [options]
 * @returns {Editeur}
 */
export function monterEditeur(hote, options = {}) {
  const { valeur = '', placeholder = '', onChange = () => {}, etiquette } = options;
  const doc = hote.ownerDocument;
  hote.innerHTML = '';
  hote.classList.add('ed');
  const barre = creerBarre(doc);
  const zone = creerZone(doc, placeholder, etiquette);
  hote.append(barre, zone);

  /** @type {Montage} */
  const ed = {
    doc, barre, zone, onChange, minuteur: undefined, enAttente: false, selection: null,
    estVide: () => !(zone.textContent || '').trim(),
    marquerVide: () => zone.classList.toggle('vide', ed.estVide()),
    lireValeur: () => sanitiser(zone.innerHTML),
    aLeFocus: () => zone.contains(doc.activeElement),
  };
  suivreChangements(ed);
  suivreSelection(ed);
  brancherBarre(ed);
  brancherCollage(ed);
  isolerClavier(zone);

  /** @param {string} html */
  const definirValeur = (html) => {
    if (ed.aLeFocus()) return;
    const propre = sanitiser(html);
    if (zone.innerHTML !== propre) zone.innerHTML = propre;
    ed.marquerVide();
  };

  zone.innerHTML = sanitiser(valeur);
  ed.marquerVide();

  return { definirValeur, lireValeur: ed.lireValeur, estVide: ed.estVide, zone };
}

/**
 * What the parts of one editor share: its elements, the change notice waiting for a
 * pause in the typing, and the last selection inside the zone.
 * @typedef {object} Montage
 * @property {Document} doc
 * @property {HTMLElement} barre
 * @property {HTMLElement} zone
 * @property {(html: string) => void} onChange
 * @property {ReturnType<typeof setTimeout> | undefined} minuteur
 * @property {boolean} enAttente a change not told yet
 * @property {Range | null} selection
 * @property {() => boolean} estVide
 * @property {() => void} marquerVide
 * @property {() => string} lireValeur
 * @property {() => boolean} aLeFocus
 * @property {() => void} [modifie] set by `suivreChangements`
 */

/** The toolbar, one button per formatting command. @param {Document} doc */
function creerBarre(doc) {
  const barre = doc.createElement('div');
  barre.className = 'ed-barre';
  barre.setAttribute('role', 'toolbar');
  barre.setAttribute('aria-label', 'Mise en forme');
  for (const o of OUTILS) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.dataset.cmd = o.cmd;
    b.title = o.titre;
    b.setAttribute('aria-label', o.titre);
    b.textContent = o.texte;
    barre.append(b);
  }
  return barre;
}

/** @param {Document} doc @param {string} placeholder @param {string | undefined} etiquette */
function creerZone(doc, placeholder, etiquette) {
  const zone = doc.createElement('div');
  zone.className = 'ed-zone';
  zone.contentEditable = 'true';
  zone.setAttribute('role', 'textbox');
  zone.setAttribute('aria-multiline', 'true');
  zone.setAttribute('aria-label', etiquette || placeholder || 'Texte');
  zone.dataset.placeholder = placeholder;
  return zone;
}

/** Change notices: at most one per pause in the typing, and at once on leaving. @param {Montage} ed */
function suivreChangements(ed) {
  const { doc, zone } = ed;
  const signaler = () => {
    clearTimeout(ed.minuteur);
    ed.enAttente = false;
    ed.onChange(ed.lireValeur());
  };
  const modifie = () => {
    ed.marquerVide();
    etatsOutils(ed);
    ed.enAttente = true;
    clearTimeout(ed.minuteur);
    ed.minuteur = setTimeout(signaler, DELAI_CHANGEMENT);
  };
  ed.modifie = modifie;
  zone.addEventListener('input', modifie);
  zone.addEventListener('blur', () => {
    if (ed.enAttente) signaler();
  });
  // A reload (an update, the development server) or a closed window does not wait for
  // the pause in the typing: what is still waiting is reported while the page can act.
  // Hidden comes first and is the last moment a closing mobile or desktop window is
  // sure to give; pagehide covers a reload of a page that stays visible.
  const vue = doc.defaultView;
  const avantDePartir = () => {
    if (!zone.isConnected) {
      vue?.removeEventListener('pagehide', avantDePartir);
      doc.removeEventListener('visibilitychange', quandCache);
      return;
    }
    if (ed.enAttente) signaler();
  };
  const quandCache = () => {
    if (doc.visibilityState === 'hidden') avantDePartir();
  };
  vue?.addEventListener('pagehide', avantDePartir);
  doc.addEventListener('visibilitychange', quandCache);
}

/**
 * The last selection inside the zone, so that a command reached from the keyboard (the
 * focus then sits on the button) still applies where the person was.
 * @param {Montage} ed
 */
function suivreSelection(ed) {
  const { doc, zone } = ed;
  doc.addEventListener('selectionchange', () => {
    const s = doc.getSelection();
    if (!s || !s.rangeCount) return;
    const r = s.getRangeAt(0);
    if (!zone.contains(r.commonAncestorContainer)) return;
    ed.selection = r.cloneRange();
    etatsOutils(ed);
  });
}

/** The focus and the selection back in the zone, where the person was. @param {Montage} ed */
function reprendre(ed) {
  const { doc, zone, selection } = ed;
  if (!ed.aLeFocus()) zone.focus();
  const s = doc.getSelection();
  const dedans = s && s.rangeCount && zone.contains(s.getRangeAt(0).commonAncestorContainer);
  if (!dedans && selection && zone.contains(selection.commonAncestorContainer)) {
    s.removeAllRanges();
    s.addRange(selection);
  }
}

/** The caret's place as a count of characters from the start of the zone, when the selection is a caret. @param {Montage} ed */
function positionCurseur({ doc, zone }) {
  const s = doc.getSelection();
  if (!s || !s.rangeCount || !s.isCollapsed || !zone.contains(s.focusNode)) return null;
  const r = doc.createRange();
  r.selectNodeContents(zone);
  r.setEnd(s.focusNode, s.focusOffset);
  return r.toString().length;
}

/** @param {Montage} ed @param {number} n */
function placerCurseur({ doc, zone }, n) {
  const w = doc.createTreeWalker(zone, 4);
  for (let t = w.nextNode(); t; t = w.nextNode()) {
    const l = /** @type {Text} */ (t).length;
    if (n <= l) {
      doc.getSelection().collapse(t, n);
      return;
    }
    n -= l;
  }
}

/** Each button says whether its format applies where the selection is. @param {Montage} ed */
function etatsOutils({ doc, barre }) {
  for (const b of barre.querySelectorAll('button[data-cmd]')) {
    const cmd = /** @type {HTMLElement} */ (b).dataset.cmd;
    if (cmd === 'createLink') continue;
    let on = false;
    try {
      on = doc.queryCommandState(cmd);
    } catch { /* a platform without the query answers nothing */ }
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', String(on));
  }
}

/** The toolbar's commands. @param {Montage} ed */
function brancherBarre(ed) {
  const { doc, barre } = ed;
  // Pressing a button must neither take the focus nor collapse the selection.
  barre.addEventListener('mousedown', (e) => e.preventDefault());
  barre.addEventListener('click', (e) => {
    const b = /** @type {HTMLElement} */ (e.target).closest('button[data-cmd]');
    if (!(b instanceof HTMLElement)) return;
    const cmd = b.dataset.cmd;
    let arg;
    if (cmd === 'createLink') {
      const reponse = doc.defaultView.prompt(QUESTION_LIEN, '');
      if (!reponse || !reponse.trim()) {
        reprendre(ed);
        return;
      }
      arg = hrefSur(adresseWebOuMail(reponse));
      if (!arg) {
        reprendre(ed);
        return;
      }
    }
    reprendre(ed);
    const avant = positionCurseur(ed);
    doc.execCommand(cmd, false, arg);
    // Turning a line into a list puts the caret back at the start of that line: it
    // goes back where the person was typing.
    if (avant !== null && cmd.startsWith('insert') && positionCurseur(ed) !== avant) placerCurseur(ed, avant);
    etatsOutils(ed);
    ed.modifie?.();
  });
}

/**
 * Pasted or dropped markup is cleaned before it enters the zone, so that the zone never
 * shows what would not be kept (pictures, colours, fonts of the source).
 * @param {Montage} ed
 */
function brancherCollage({ doc, zone }) {
  /** @param {DataTransfer | null} dt */
  const inserer = (dt) => {
    if (!dt) return;
    const html = dt.getData('text/html');
    if (html) doc.execCommand('insertHTML', false, sanitiser(html));
    else {
      const texte = dt.getData('text/plain');
      if (texte) doc.execCommand('insertText', false, texte);
    }
  };
  zone.addEventListener('paste', (e) => {
    e.preventDefault();
    inserer(e.clipboardData);
  });
  let glisseDedans = false;
  zone.addEventListener('dragstart', () => { glisseDedans = true; });
  zone.addEventListener('dragend', () => { glisseDedans = false; });
  zone.addEventListener('drop', (e) => {
    // A move inside the zone is the platform's own gesture and stays so.
    if (glisseDedans) return;
    e.preventDefault();
    const r = doc.caretRangeFromPoint?.(e.clientX, e.clientY);
    if (r && zone.contains(r.startContainer)) {
      zone.focus();
      const s = doc.getSelection();
      s.removeAllRanges();
      s.addRange(r);
      inserer(e.dataTransfer);
    }
  });
}

/**
 * The zone is a text field for the whole application: no key typed in it reaches a
 * shortcut listener, whichever module set it up. Escape still goes through, and
 * Ctrl+K (⌘K), the search, which opens from a field being typed in too.
 * @param {HTMLElement} zone
 */
function isolerClavier(zone) {
  for (const type of ['keydown', 'keypress', 'keyup']) {
    zone.addEventListener(type, (e) => {
      const k = /** @type {KeyboardEvent} */ (e);
      const recherche = (k.ctrlKey || k.metaKey) && !k.altKey && !k.shiftKey && k.key.toLowerCase() === 'k';
      if (k.key !== 'Escape' && !recherche) e.stopPropagation();
    });
  }
}
