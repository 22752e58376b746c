// Recording fake of the vision board (shell contract test).
const w = /** @type {any} */ (window);
export const renderVision = () => w.__appel('renderVision');
export const wireVision = () => w.__appel('wireVision');
