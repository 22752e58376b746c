// Friends and declared presence.
// Not built yet: the shell calls this module's operations once they exist.
export {};
