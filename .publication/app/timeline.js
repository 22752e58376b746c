// Day and week hour grids and their gestures.
// Not built yet: the shell calls this module's operations once they exist.
export {};
