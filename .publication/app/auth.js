// Account sign-in with an e-mail code, and invitations.
// Not built yet: the shell calls this module's operations once they exist.
export {};
