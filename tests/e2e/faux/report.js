// Recording fake of the report view (shell contract test).
const w = /** @type {any} */ (window);
/** @param {Date} d */
export const renderReport = (d) => w.__appel('renderReport', d.getDate());
/** @param {string} m */
export const setMode = (m) => w.__appel('setMode', m);
export const copyReport = () => w.__appel('copyReport');
/** @param {Date} d @param {-1 | 1} sens a week, as the real one steps on its week period */
export const pasRapport = (d, sens) => (w.__appel('pasRapport', sens), new Date(d.getFullYear(), d.getMonth(), d.getDate() + 7 * sens));
