// Tools view: tool links, framing and the link dialog.
// Not built yet: the shell calls this module's operations once they exist.
export {};
