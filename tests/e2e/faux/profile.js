// Recording fake of the local profile (shell contract test).
const w = /** @type {any} */ (window);
export const openProfile = () => w.__appel('openProfile');
export const renderProfileBadge = () => w.__appel('renderProfileBadge');
