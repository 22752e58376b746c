// Recording fake of the decision journal (shell contract test).
const w = /** @type {any} */ (window);
export const renderDecisions = () => w.__appel('renderDecisions');
export const wireDecisions = () => w.__appel('wireDecisions');
