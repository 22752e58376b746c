// The account dialog: signing in with a code sent by e-mail (no password to remember),
// creating an account on an invitation, the account's public profile row, invitation
// codes for others, signing out.

import { esc, toast, couleurChamp } from './util.js';
import * as store from './store.js';
import * as supa from './supa.js';
import * as echanges from './compte/echanges.js';
import { redessiner } from './store.js';

/** @typedef {'email' | 'code'} Etape */

/** Survives closing the dialog: a person who left to read the e-mail comes back to the code. */
/** @type {Etape} */
let etape = 'email';
let adresse = '';

export const REGLE_NOM = /^[a-z0-9_-]{2,24}$/;
const COULEUR_DEFAUT = '#FFC700';

export const estConnecte = () => supa.connecte();
/** @returns {string | null} */
export const emailConnecte = () => supa.session?.user?.email || null;

/**
 * A hosted project never passes the trigger's words on: whatever the invitation check
 * said, a refused new account comes back as this one generic message.
 */
export const COMPTE_REFUSE = 'database error saving new user';
export const SANS_INVITATION = 'KAVELO est sur invitation : il faut un code d\'invitation pour créer un compte.';
export const INVITATION_REFUSEE = 'KAVELO est sur invitation : ce code d\'invitation est inconnu, déjà utilisé ou expiré.';

/**
 * The backend's message as the person should read it. `invitation` is the code typed
 * with the request, which tells the two refusals of a new account apart.
 * @param {string} m @param {string} [invitation]
 */
export function traduire(m, invitation = '') {
  const t = String(m ?? '');
  const b = t.toLowerCase();
  if (b.includes(COMPTE_REFUSE)) return String(invitation).trim() ? INVITATION_REFUSEE : SANS_INVITATION;
  if (b.includes('token has expired') || b.includes('otp_expired')) return 'Ce code a expiré. Redemandes-en un.';
  if (/invalid.*(token|otp)/.test(b) || b.includes('invalid_otp')) return 'Code incorrect. Vérifie les six chiffres.';
  if (b.includes('signups not allowed') || b.includes('signup_disabled')) return 'Les inscriptions sont désactivées dans Supabase → Authentication → Providers.';
  if (b.includes('rate limit') || b.includes('too many')) return 'Trop de demandes d\'affilée. Attends une minute.';
  if (b.includes('kavelo est sur invitation') || b.includes('invitation')) return t;
  if (b.includes('error sending') || b.includes('smtp')) return 'L\'email n\'a pas pu partir. Vérifie les réglages d\'envoi dans Supabase.';
  return t;
}

/**
 * The status word of an invitation code.
 * @param {{ used_by?: string | null, expires_at?: string | null }} c @param {number} [maintenant]
 */
export function statutCode(c, maintenant = Date.now()) {
  if (c.used_by) return 'utilisé';
  const fin = Date.parse(String(c.expires_at ?? ''));
  if (Number.isFinite(fin) && fin < maintenant) return 'expiré';
  return 'disponible';
}

/** @param {unknown} e */
const messageDe = (e) => (e instanceof Error ? e.message : String(e));

/** @param {string | number} x an instant @returns {string} it in words, or "?" */
function quand(x) {
  const d = new Date(x);
  return Number.isNaN(d.getTime()) ? '?' : d.toLocaleString('fr-FR', { dateStyle: 'medium', timeStyle: 'short' });
}

const BASCULE_EMAIL = '<b>Ton compte, c\'est ton adresse email</b> — le nom d\'utilisateur (tevak, jorvan…) ne sert pas à se connecter. '
  + 'Pour retrouver ton compte sur un autre appareil, entre exactement la même adresse que la première fois : '
  + 'un code à six chiffres t\'arrive par email, et la session reste ensuite ouverte.'
  + '<br>Une adresse jamais vue crée un <b>nouveau</b> compte, et il faut alors un code d\'invitation.';

const MARKUP_COMPTE = '<div class="dlg-h" id="aTitre"></div>'
  + '<div class="dlg-b">'
  + '<div id="aEtat"></div>'
  + '<form id="aForm" novalidate>'
  + '<div class="f"><label for="aMail">Adresse email</label><input id="aMail" type="email" autocomplete="email" placeholder="prenom@exemple.fr"></div>'
  + '<div class="f" id="aInviteF"><label for="aInvite">Code d\'invitation <small>· uniquement pour créer un NOUVEAU compte</small></label>'
  + '<input id="aInvite" type="text" class="mono" placeholder="laisse vide si tu te reconnectes" autocomplete="off" spellcheck="false"></div>'
  + '<div class="f" id="aCodeF" hidden><label for="aCode">Code reçu par email</label>'
  + '<input id="aCode" type="text" class="mono a-code" inputmode="numeric" autocomplete="one-time-code" placeholder="6 chiffres" maxlength="8" spellcheck="false"></div>'
  + '<div class="dlg-err" id="aErreur" role="alert"></div>'
  + '<p class="hint" id="aBascule"></p>'
  + '</form>'
  + '</div>'
  + '<div class="dlg-f">'
  + '<button type="button" class="btn dgr" id="aSortir" hidden>Se déconnecter</button>'
  + '<span class="spacer"></span>'
  + '<button type="button" class="btn" id="aFermer">Fermer</button>'
  + '<button type="button" class="btn pri" id="aValider"></button>'
  + '</div>';

/**
 * What the account dialog's parts share: the dialog, its elements, its error line, and
 * the number of its latest painting (an answer that comes back after a newer painting
 * is dropped).
 * @typedef {{ dlg: HTMLDialogElement, q: (s: string) => any, dire: (m: string) => void, peinture: number }} Compte
 */

/** @returns {HTMLDialogElement | null} */
export function ouvrirCompte() {
  if (!supa.enLigne()) {
    toast('Mode local · aucune clé Supabase dans app/config');
    return null;
  }
  const dlg = document.createElement('dialog');
  dlg.className = 'adlg';
  dlg.setAttribute('aria-labelledby', 'aTitre');
  dlg.innerHTML = MARKUP_COMPTE;
  const q = (/** @type {string} */ s) => /** @type {any} */ (dlg.querySelector(s));
  /** @type {Compte} */
  const c = { dlg, q, dire: (m) => { q('#aErreur').textContent = m; }, peinture: 0 };
  ecouter(c);
  q('#aForm').addEventListener('submit', (/** @type {Event} */ e) => e.preventDefault());
  dlg.addEventListener('close', () => fermer(c));
  document.body.append(dlg);
  peindre(c);
  dlg.showModal();
  // A person already in another field keeps it: on a busy machine the timer comes late,
  // and the words typed there would go on in the first field.
  const auDepart = document.activeElement;
  setTimeout(() => { if (dlg.open && document.activeElement === auDepart) (etape === 'code' ? q('#aCode') : q('#aMail'))?.focus(); }, 30);
  return dlg;
}

/** The dialog as the session and the step have it. @param {Compte} c */
async function peindre(c) {
  const { q } = c;
  const n = ++c.peinture;
  const co = supa.connecte();
  q('#aTitre').textContent = co ? 'Ton compte' : etape === 'email' ? 'Se connecter' : 'Ton code';
  q('#aForm').hidden = co;
  q('#aValider').hidden = co;
  q('#aSortir').hidden = !co;
  q('#aMail').closest('.f').hidden = co || etape !== 'email';
  q('#aInviteF').hidden = co || etape !== 'email';
  q('#aCodeF').hidden = co || etape !== 'code';
  q('#aValider').textContent = etape === 'email' ? 'Recevoir mon code' : 'Entrer';
  const bascule = q('#aBascule');
  if (co) bascule.innerHTML = '';
  else if (etape === 'email') bascule.innerHTML = BASCULE_EMAIL;
  else bascule.innerHTML = `Code envoyé à <b>${esc(adresse)}</b>. Il expire en une heure. <a href="#" id="aRetour">Changer d'adresse</a>`;

  const etat = q('#aEtat');
  if (!co) {
    etat.innerHTML = '';
    const r = await supa.verifierRaccordement();
    if (n !== c.peinture) return;
    etat.innerHTML = r.ok ? '' : `<p class="a-warn">Le projet ne répond pas · ${esc(r.raison)}</p>`;
    return;
  }
  let row = null;
  try { row = await supa.monProfil(); } catch { row = null; }
  if (n !== c.peinture) return;
  const nom = row?.username || '';
  const avatar = store.db.profile.avatar;
  const rond = typeof avatar === 'string' && /^data:image\/(webp|jpeg|png);base64,/i.test(avatar)
    ? `<img src="${esc(avatar)}" alt="">`
    : esc((String(nom).slice(0, 2) || '?').toUpperCase());
  etat.innerHTML = '<div class="a-compte">'
    + `<div class="a-av">${rond}</div>`
    + '<div class="a-champs row">'
    + `<div class="f"><label for="aNom">Nom d'utilisateur</label><input id="aNom" type="text" autocomplete="off" spellcheck="false" value="${esc(nom)}"></div>`
    + `<div class="f a-couleur"><label for="aCouleur">Ta couleur dans le chat</label><input id="aCouleur" type="color" value="${esc(couleurChamp(row?.color, COULEUR_DEFAUT))}"></div>`
    + '</div>'
    + '<button type="button" class="btn sm" id="aSauver">Enregistrer</button>'
    + '</div>'
    + `<p class="hint">Connecté en tant que <b>${esc(emailConnecte() || '')}</b>. Tes appareils connectés à ce compte se synchronisent : ce que tu modifies ici part vers le compte et arrive sur les autres, élément par élément, sans rien écraser. Une copie complète part en plus une fois par jour.</p>`
    + '<div class="f"><span class="lab">Appareils</span><div id="aAppareils" class="hint" role="status">…</div></div>'
    + '<div class="f"><span class="lab">Phrase secrète</span><div id="aPhrase">…</div></div>'
    + '<div class="f"><span class="lab">Inviter quelqu\'un</span>'
    + '<p class="hint">L\'instance est fermée : sans code, personne ne peut créer de compte. Un code sert une fois et expire en 14 jours.</p>'
    + '<button type="button" class="btn sm" id="aInviter">Générer un code</button>'
    + '<div id="aCodes"></div></div>';
  await Promise.all([listerCodes(c), listerAppareils(c), afficherPhrase(c)]);
}

/** The secret phrase: asked for, or set and changed. @param {Compte} c */
async function afficherPhrase(c) {
  const { q } = c;
  const el = q('#aPhrase');
  if (!el) return;
  /** @type {Awaited<ReturnType<typeof echanges.etatPhrase>>} */
  let etat;
  try {
    etat = await echanges.etatPhrase();
  } catch (e) {
    el.innerHTML = `<p class="hint">${esc(messageDe(e))}</p>`;
    return;
  }
  if (!q('#aPhrase')) return;
  const erreur = '<p class="hint" id="aPhraseErr" role="alert"></p>';
  if (etat.mode === 'phrase') {
    el.innerHTML = '<p class="hint">Ce compte est chiffré : saisis ta phrase secrète pour synchroniser cet appareil. Rien n’en part d’ici là.</p>'
      + '<div class="a-phrase"><input id="aPhraseSaisie" type="password" autocomplete="current-password" aria-label="Phrase secrète du compte" placeholder="phrase secrète">'
      + '<button type="button" class="btn sm" id="aPhraseOuvrir">Déverrouiller</button></div>' + erreur;
    const agir = async () => {
      const err = q('#aPhraseErr');
      err.textContent = 'Vérification…';
      try {
        await echanges.saisirPhrase(/** @type {HTMLInputElement} */ (q('#aPhraseSaisie')).value);
        toast('Phrase secrète acceptée · synchronisation reprise');
        await afficherPhrase(c);
      } catch (e) {
        err.textContent = messageDe(e);
      }
    };
    q('#aPhraseOuvrir').addEventListener('click', agir);
    q('#aPhraseSaisie').addEventListener('keydown', (/** @type {KeyboardEvent} */ e) => { if (e.key === 'Enter') agir(); });
    return;
  }
  const actif = etat.mode === 'chiffre';
  el.innerHTML = `<p class="hint">${actif
    ? 'Tout ce qui part de tes appareils est chiffré avec ta phrase secrète : le serveur ne garde rien de lisible.'
    : 'Facultatif : avec une phrase secrète, tout ce qui part de tes appareils est chiffré avant de partir, et le serveur ne garde rien de lisible.'}`
    + ' Personne ne peut récupérer ces données sans elle, pas même toi si tu l’oublies ; ton relevé local, lui, reste à toi sur chacun de tes appareils.</p>'
    + '<div class="a-phrase"><input id="aPhraseNouv" type="password" autocomplete="new-password" aria-label="Nouvelle phrase secrète" placeholder="phrase secrète">'
    + '<input id="aPhraseConf" type="password" autocomplete="new-password" aria-label="La même phrase, encore" placeholder="la même, encore"></div>'
    + `<button type="button" class="btn sm" id="aPhrasePoser">${actif ? 'Changer de phrase secrète' : 'Chiffrer avec cette phrase'}</button>` + erreur;
  q('#aPhrasePoser').addEventListener('click', async () => {
    const err = q('#aPhraseErr');
    const nouv = /** @type {HTMLInputElement} */ (q('#aPhraseNouv')).value;
    if (nouv !== /** @type {HTMLInputElement} */ (q('#aPhraseConf')).value) {
      err.textContent = 'Les deux phrases diffèrent.';
      return;
    }
    const bouton = /** @type {HTMLButtonElement} */ (q('#aPhrasePoser'));
    bouton.disabled = true;
    err.textContent = 'Chiffrement…';
    try {
      const tout = await echanges.poserPhrase(nouv);
      toast(`${actif ? 'Phrase secrète changée' : 'Chiffrement activé'} · ${tout ? 'tout ce que garde le compte est chiffré' : 'le reste sera chiffré au prochain échange'}`);
      await afficherPhrase(c);
    } catch (e) {
      err.textContent = messageDe(e);
      bouton.disabled = false;
    }
  });
}

/** This device's last exchange and the account's devices. @param {Compte} c */
async function listerAppareils(c) {
  const { q } = c;
  const el = q('#aAppareils');
  if (!el) return;
  const dernier = echanges.derniereSynchro();
  const ici = `Dernier échange de cet appareil : ${dernier ? esc(quand(dernier)) : 'pas encore'}.`;
  try {
    const l = await echanges.appareils();
    el.innerHTML = `<p>${ici}</p>` + (l.length ? `<ul class="a-appareils">${l.map((a) => '<li>'
      + `${a.moi ? '<b>Cet appareil</b> · ' : ''}${esc(a.nom || 'Appareil')} · ${esc(a.genre)} · dernier échange ${esc(quand(a.vu_le))}</li>`).join('')}</ul>` : '');
  } catch (e) {
    el.innerHTML = `<p>${ici}</p><p>${esc(messageDe(e))}</p>`;
  }
}

/** The invitation codes this account made. @param {Compte} c */
async function listerCodes(c) {
  const { q } = c;
  const el = q('#aCodes');
  if (!el) return;
  try {
    const codes = await supa.mesInvitations();
    if (!Array.isArray(codes) || !codes.length) {
      el.innerHTML = '<p class="hint">Aucun code pour l\'instant.</p>';
      return;
    }
    el.innerHTML = codes.map((c) => '<div class="a-code-l">'
      + `<input type="text" class="mono" readonly value="${esc(c.code)}" aria-label="Code d'invitation">`
      + `<span class="hint">${statutCode(c)}</span></div>`).join('');
  } catch (e) {
    el.innerHTML = `<p class="hint">${esc(messageDe(e))}</p>`;
  }
}

/** @param {Compte} c */
async function inviter(c) {
  try {
    const row = await supa.creerInvitation();
    await listerCodes(c);
    if (row?.code) toast(`Code créé · ${row.code}`);
  } catch (e) {
    toast(messageDe(e));
  }
}

/** The account's public name and colour. @param {Compte} c */
async function sauverProfil(c) {
  const { q } = c;
  const nom = String(q('#aNom')?.value ?? '').trim().toLowerCase();
  if (!REGLE_NOM.test(nom)) {
    toast('2 à 24 caractères, lettres minuscules, chiffres, tiret ou souligné');
    return;
  }
  try {
    await supa.majProfil({ username: nom, color: q('#aCouleur').value });
  } catch (e) {
    const m = messageDe(e);
    toast(/duplicate|unique/i.test(m) ? 'Ce nom est déjà pris' : m);
    return;
  }
  q('#aNom').value = nom;
  const rond = q('.a-av');
  if (rond && !rond.querySelector('img')) rond.textContent = nom.slice(0, 2).toUpperCase();
  store.db.profile.username = nom;
  try {
    store.changed();
  } catch { /* the store already told the person the record is not written */ }
  toast('Profil enregistré');
}

/** The address sent for a code, or the code checked. @param {Compte} c */
async function valider(c) {
  const { q, dire } = c;
  if (supa.connecte()) return;
  if (etape === 'email') {
    const mail = String(q('#aMail').value).trim();
    if (!mail || !mail.includes('@')) {
      dire('Il faut une adresse email valide.');
      return;
    }
    const invite = String(q('#aInvite').value).trim();
    if (invite) {
      let ok = null;
      try { ok = await supa.codeValide(invite); } catch { ok = null; }
      if (ok === false) {
        dire('Ce code d\'invitation est inconnu, déjà utilisé ou expiré.');
        return;
      }
    }
    dire('Envoi…');
    try {
      await supa.envoyerCode(mail, invite);
    } catch (e) {
      dire(traduire(messageDe(e), invite));
      return;
    }
    adresse = mail;
    etape = 'code';
    dire('');
    peindre(c);
    setTimeout(() => q('#aCode')?.focus(), 30);
    return;
  }
  const code = String(q('#aCode').value).trim();
  if (code.length < 6) {
    dire('Le code fait six chiffres.');
    return;
  }
  dire('Vérification…');
  try {
    await supa.verifierCode(adresse, code);
  } catch (e) {
    dire(traduire(messageDe(e)));
    return;
  }
  etape = 'email';
  dire('');
  q('#aCode').value = '';
  // The user row comes with the verification; the shell redraws what needs the account.
  peindre(c);
  redessiner();
}

/** @param {Compte} c */
async function sortir(c) {
  await supa.deconnexion();
  peindre(c);
  redessiner();
}

/** @param {Compte} c */
function fermer(c) {
  c.peinture += 1;
  if (c.dlg.open) c.dlg.close();
  c.dlg.remove();
}

/** The dialog's buttons and keys. @param {Compte} c */
function ecouter(c) {
  const { dlg, dire } = c;
  dlg.addEventListener('click', (e) => {
    const t = /** @type {HTMLElement} */ (e.target);
    if (t.closest('#aRetour')) {
      e.preventDefault();
      etape = 'email';
      dire('');
      peindre(c);
      return;
    }
    const b = t.closest('button');
    if (!b) {
      if (t instanceof HTMLInputElement && t.readOnly) t.select();
      return;
    }
    if (b.id === 'aFermer') fermer(c);
    else if (b.id === 'aValider') valider(c);
    else if (b.id === 'aSortir') sortir(c);
    else if (b.id === 'aInviter') inviter(c);
    else if (b.id === 'aSauver') sauverProfil(c);
  });
  dlg.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || supa.connecte()) return;
    // A focused button or link does its own thing on Enter.
    if (e.target instanceof HTMLButtonElement || e.target instanceof HTMLAnchorElement) return;
    e.preventDefault();
    valider(c);
  });
}
