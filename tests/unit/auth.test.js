import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { traduire, statutCode, REGLE_NOM } from '../../.publication/app/auth.js';

describe('backend messages as the person reads them', () => {
  const cas = [
    ['Token has expired or is invalid', 'Ce code a expiré. Redemandes-en un.'],
    ['otp_expired', 'Ce code a expiré. Redemandes-en un.'],
    ['Invalid login token', 'Code incorrect. Vérifie les six chiffres.'],
    ['INVALID one-time OTP', 'Code incorrect. Vérifie les six chiffres.'],
    ['invalid_otp', 'Code incorrect. Vérifie les six chiffres.'],
    ['Signups not allowed for otp', 'Les inscriptions sont désactivées dans Supabase → Authentication → Providers.'],
    ['signup_disabled', 'Les inscriptions sont désactivées dans Supabase → Authentication → Providers.'],
    ['email rate limit exceeded', 'Trop de demandes d\'affilée. Attends une minute.'],
    ['Too Many Requests', 'Trop de demandes d\'affilée. Attends une minute.'],
    ['KAVELO est sur invitation : il faut un code valide.', 'KAVELO est sur invitation : il faut un code valide.'],
    ['Database error: invitation manquante', 'Database error: invitation manquante'],
    ['Error sending magic link email', 'L\'email n\'a pas pu partir. Vérifie les réglages d\'envoi dans Supabase.'],
    ['SMTP timeout', 'L\'email n\'a pas pu partir. Vérifie les réglages d\'envoi dans Supabase.'],
    ['Failed to fetch', 'Failed to fetch'],
    // The order decides: an expired token is not reported as a wrong code.
    ['Invalid token: Token has expired', 'Ce code a expiré. Redemandes-en un.'],
    // "token" must come after "invalid" for the wrong-code rule.
    ['token invalid', 'token invalid'],
  ];
  for (const [m, attendu] of cas) test(m, () => assert.equal(traduire(m), attendu));

  // A hosted project answers a refused new account with its generic English text; the
  // code typed with the request tells which of the trigger's two refusals it was.
  const refus = [
    ['Database error saving new user', '', 'KAVELO est sur invitation : il faut un code d\'invitation pour créer un compte.'],
    ['Database error saving new user', '   ', 'KAVELO est sur invitation : il faut un code d\'invitation pour créer un compte.'],
    ['database error saving new user', 'K7Q2-ZZ', 'KAVELO est sur invitation : ce code d\'invitation est inconnu, déjà utilisé ou expiré.'],
    ['KAVELO est sur invitation : il faut un code d\'invitation pour créer un compte.', 'K7Q2-ZZ', 'KAVELO est sur invitation : il faut un code d\'invitation pour créer un compte.'],
    ['Database error finding user', 'K7Q2-ZZ', 'Database error finding user'],
  ];
  for (const [m, invitation, attendu] of refus) {
    test(`${m} (invitation « ${invitation} »)`, () => assert.equal(traduire(m, invitation), attendu));
  }
});

describe('invitation code status', () => {
  const maintenant = Date.parse('2026-06-01T12:00:00Z');
  const cas = [
    [{ used_by: 'u-2', expires_at: '2026-05-01T00:00:00Z' }, 'utilisé'],
    [{ used_by: 'u-2', expires_at: '2026-07-01T00:00:00Z' }, 'utilisé'],
    [{ used_by: null, expires_at: '2026-06-01T11:59:59Z' }, 'expiré'],
    [{ used_by: null, expires_at: '2026-06-15T00:00:00Z' }, 'disponible'],
  ];
  for (const [c, attendu] of cas) test(`${JSON.stringify(c)} → ${attendu}`, () => assert.equal(statutCode(c, maintenant), attendu));
});

test('user name rule', () => {
  for (const ok of ['ab', 'tevak', 'jor_van-2', 'a'.repeat(24)]) assert.ok(REGLE_NOM.test(ok), ok);
  for (const non of ['a', 'a'.repeat(25), 'jor van', 'Tevak', 'élise', '']) assert.ok(!REGLE_NOM.test(non), non);
});
