// Never served: read by the type checker only. Each recording fake provides every
// operation the shell asks of the module it stands for, with the shell's signatures,
// so the contract test cannot drift from the shell it tests.

import * as focus from './focus.js';
import * as decisions from './decisions.js';
import * as report from './report.js';
import * as links from './links.js';
import * as hud from './hud.js';
import * as profile from './profile.js';
import * as auth from './auth.js';
import * as supa from './supa.js';
import * as sync from './sync.js';
import * as amis from './amis.js';
import * as vision from './vision.js';
import * as settings from './settings.js';

/**
 * @type {{
 *   'focus.js': import('../../../.publication/app/main.js').FocusOps,
 *   'decisions.js': import('../../../.publication/app/main.js').DecisionsOps,
 *   'report.js': import('../../../.publication/app/main.js').ReportOps,
 *   'links.js': import('../../../.publication/app/main.js').LinksOps,
 *   'hud.js': import('../../../.publication/app/main.js').HudOps,
 *   'profile.js': import('../../../.publication/app/main.js').ProfileOps,
 *   'auth.js': import('../../../.publication/app/main.js').AuthOps,
 *   'supa.js': import('../../../.publication/app/main.js').SupaOps,
 *   'sync.js': import('../../../.publication/app/main.js').SyncOps,
 *   'amis.js': import('../../../.publication/app/main.js').AmisOps,
 *   'vision.js': import('../../../.publication/app/main.js').VisionOps,
 *   'settings.js': import('../../../.publication/app/main.js').SettingsOps,
 * }}
 */
export const FAUX = {
  'focus.js': focus,
  'decisions.js': decisions,
  'report.js': report,
  'links.js': links,
  'hud.js': hud,
  'profile.js': profile,
  'auth.js': auth,
  'supa.js': supa,
  'sync.js': sync,
  'amis.js': amis,
  'vision.js': vision,
  'settings.js': settings,
};
