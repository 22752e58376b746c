// Form dialog builder and the object dialogs.
// Not built yet: the shell calls this module's operations once they exist.
export {};
