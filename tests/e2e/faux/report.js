// Recording fake of the report view (shell contract test).
const w = /** @type {any} */ (window);
/** @param {Date} d */
export const renderReport = (d) => w.__appel('renderReport', d.getDate());
/** @param {string} m */
export const setMode = (m) => w.__appel('setMode', m);
export const copyReport = () => w.__appel('copyReport');
