// Deployment settings of the online backend. Both empty: the application is strictly
// local and sends no request at all. A publication fills them in from its environment
// (tools/publish.sh); nobody edits this file by hand for a deployment.

export const SUPABASE = {
  /** The project's base address; paths such as "/auth/v1/otp" are appended to it. */
  URL: '',
  /** The public anonymous key. Never the service key: that one bypasses row-level security. */
  CLE_PUBLIQUE: '',
};
