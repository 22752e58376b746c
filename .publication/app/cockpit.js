// Day cockpit: the left column of the day view.
// Not built yet: the shell calls this module's operations once they exist.
export {};
