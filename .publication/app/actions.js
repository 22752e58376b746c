// Block automations: what a block's pictogram launches.
// Not built yet: the shell calls this module's operations once they exist.
export {};
