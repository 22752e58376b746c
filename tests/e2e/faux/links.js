// Recording fake of the tools view (shell contract test): two tools, a frame that is
// on screen or not as the test says.
/** @typedef {import('../../../.publication/app/store.js').Link} Link */
const w = /** @type {any} */ (window);
const f = () => w.__faux;
const liens = /** @type {Record<string, Link>} */ (/** @type {unknown} */ ({ l1: { id: 'l1', label: 'Lo-fi radio' }, l2: { id: 'l2', label: 'WhatsApp' } }));
export const renderLinks = () => w.__appel('renderLinks');
export const wireLinks = () => w.__appel('wireLinks');
/** @returns {Link | null} */
export const embedCharge = () => f().charge || null;
export const embedVisible = () => !!f().cadreVisible;
export const frameOpen = () => !!f().cadreVisible;
export const closeFrame = () => { f().cadreVisible = false; w.__appel('closeFrame'); };
export const revenirAuCadre = () => { f().cadreVisible = true; w.__appel('revenirAuCadre'); };
/** @param {string} id */
export const ouvrirOutil = (id) => { f().charge = liens[id]; f().cadreVisible = true; w.__appel('ouvrirOutil', id); };
/** @param {Link} l */
export const ouvrirFenetre = (l) => { w.__appel('ouvrirFenetre', l.id); return true; };
/** @param {string} id @returns {Link | null} */
export const lienParId = (id) => (Object.hasOwn(liens, id) ? liens[id] : null);
