// Recording fake of the settings dialog (shell contract test).
const w = /** @type {any} */ (window);
export const openSettings = () => w.__appel('openSettings');
