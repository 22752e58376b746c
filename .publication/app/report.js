// Report view over a period.
// Not built yet: the shell calls this module's operations once they exist.
export {};
