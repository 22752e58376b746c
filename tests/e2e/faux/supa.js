// Recording fake of the backend client, served in place of the real module by the
// shell's contract test. Its state is set by the test before any module runs.
const w = /** @type {any} */ (window);
export const enLigne = () => !!w.__faux.enLigne;
export const ramasserRetourLien = () => w.__appel('ramasserRetourLien');
