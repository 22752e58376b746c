// Recording fake of the focus view (shell contract test).
const w = /** @type {any} */ (window);
export const renderFocus = () => w.__appel('renderFocus');
