// HUD, the always-on-top display of the current commitment, and the slot watch.
// Not built yet: the shell calls this module's operations once they exist.
export {};
