// Focus view: goals by horizon, tasks by project.
// Not built yet: the shell calls this module's operations once they exist.
export {};
