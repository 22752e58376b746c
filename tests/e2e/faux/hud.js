// Recording fake of the HUD and the slot watch (shell contract test).
const w = /** @type {any} */ (window);
export const ouvrirHUD = () => { w.__faux.hud = true; w.__appel('ouvrirHUD'); };
export const fermerHUD = () => { w.__faux.hud = false; w.__appel('fermerHUD'); };
export const hudOuvert = () => !!w.__faux.hud;
export const demarrerVeille = () => w.__appel('demarrerVeille');
