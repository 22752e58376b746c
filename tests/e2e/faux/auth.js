// Recording fake of the account dialog (shell contract test).
const w = /** @type {any} */ (window);
export const ouvrirCompte = () => w.__appel('ouvrirCompte');
