// Recording fake of the friends view (shell contract test).
const w = /** @type {any} */ (window);
export const renderAmis = () => w.__appel('renderAmis');
export const wireAmis = () => w.__appel('wireAmis');
