// Local profile and its header badge.
// Not built yet: the shell calls this module's operations once they exist.
export {};
