// Recording fake of the snapshot backup (shell contract test).
const w = /** @type {any} */ (window);
export const demarrerSauvegarde = () => w.__appel('demarrerSauvegarde');
