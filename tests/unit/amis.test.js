import { test } from 'node:test';
import assert from 'node:assert/strict';
import { repartir, fonctionAbsente } from '../../.publication/app/amis.js';

test('received, sent and friends, each in the order received', () => {
  const rows = [
    { id: 'a', statut: 'accepted', demande_par: 'moi' },
    { id: 'b', statut: 'pending', demande_par: 'b' },
    { id: 'c', statut: 'pending', demande_par: 'moi' },
    { id: 'd', statut: 'accepted', demande_par: 'd' },
    { id: 'e', statut: 'pending', demande_par: 'e' },
  ];
  const g = repartir(/** @type {any} */ (rows), 'moi');
  assert.deepEqual(g.recues.map((r) => r.id), ['b', 'e']);
  assert.deepEqual(g.envoyees.map((r) => r.id), ['c']);
  assert.deepEqual(g.amis.map((r) => r.id), ['a', 'd']);
});

test('missing friends functions, in Postgres and in the REST interface wording', () => {
  for (const m of ['function public.mes_amis() does not exist', 'FUNCTION demander_ami(text) DOES NOT EXIST',
    'Could not find the function public.demander_ami(nom) in the schema cache']) assert.ok(fonctionAbsente(m), m);
  for (const m of ['does not exist', 'permission denied for function demander_ami', 'relation "amis" does not exist']) assert.ok(!fonctionAbsente(m), m);
});

