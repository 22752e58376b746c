-- After the current scripts ran over the previous release's database
-- (mise-a-jour/avant.sql): every row it held is still there with the values
-- it had, and its people go on as before. A new script that is meant to
-- transform old rows (a column renamed, values rewritten) says so here.
begin;
select plan(22);

-- The old columns of a table, as the copy has them: columns added since
-- are not compared, a column dropped or renamed since is an error here.
create function pg_temp.colonnes(t text) returns text language sql as $$
  select string_agg(quote_ident(column_name), ', ' order by ordinal_position)
  from information_schema.columns where table_schema = 'avant_mise_a_jour' and table_name = t
$$;

-- the comparison below is not made against nothing
select is((select count(*) from avant_mise_a_jour.profiles), 4::bigint, 'before: four profiles');
select is((select count(*) from avant_mise_a_jour.invites), 6::bigint, 'before: six invitations');
select is((select count(*) from avant_mise_a_jour.snapshots), 3::bigint, 'before: three snapshots');
select is((select count(*) from avant_mise_a_jour.presence), 3::bigint, 'before: three declared states');
select is((select count(*) from avant_mise_a_jour.friendships), 3::bigint, 'before: two friendships and a request');

select bag_has(format('select %s from public.%I', pg_temp.colonnes(t), t),
               format('select * from avant_mise_a_jour.%I', t),
               t || ': every row of the previous release, with its values')
from unnest(array['profiles', 'invites', 'snapshots', 'presence', 'friendships']) as t
order by t;

-- the same people, through the same doors
\set camille '0a6f3c1e-5b7d-4e0a-9c43-2f1d8e6b7a01'
\set noe '1b7e4d2f-6c8e-4f1b-8d54-3e2f9f7c8b02'
\set yanis '3d9a6f4b-8eaf-4b3d-af76-5a4b1b9eac04'
select is(tests.rows_as('authenticated', :'camille', 'select * from public.profiles'), 3::bigint, 'Camille sees herself and her two friends');
select is(tests.value_as('authenticated', :'camille', $$select data -> 'blocks' -> 0 ->> 'title' from public.snapshots$$),
          'Écrire le rapport', 'Camille reads her backup');
select is(tests.rows_as('authenticated', :'camille', 'select * from public.snapshots'), 1::bigint, '... and hers only');
select is(tests.value_as('authenticated', :'camille', $$select string_agg(username || ' ' || statut || ' ' || coalesce(presence, '-'), ', ' order by username) from public.mes_amis()$$),
          'ines_r accepted -, noe accepted absent', 'Camille''s friends, with their declared states');
select is(tests.value_as('authenticated', :'noe', format('select statut || '' '' || (demande_par = %L) from public.mes_amis() where id = %L', :'yanis', :'yanis')),
          'pending true', 'Noé sees Yanis''s request');
select is(tests.try_as('authenticated', :'noe', format('select public.repondre_ami(%L, true)', :'yanis')), 'ok:1', 'Noé accepts it');
select is(tests.value_as('authenticated', :'camille', $$select public.demander_ami('yanis')$$), 'envoye', 'Camille asks Yanis');
select is(tests.rows_as('authenticated', :'camille', 'select * from public.invites'), 4::bigint, 'Camille lists her four invitations, used or not');

select is(tests.value_as('anon', null, $$select public.invitation_valide('C0DE-CAFE-F00D-BEEF')$$), 'true', 'her waiting invitation is still valid');
select is(tests.value_as('anon', null, $$select public.invitation_valide('DEAD-0000-2026-0001')$$), 'false', 'her expired one is not');
select is(tests.value_as('anon', null, $$select public.invitation_valide('9F8E-7D6C-5B4A-3921')$$), 'false', 'nor a used one');
insert into auth.users (email, raw_user_meta_data) values ('lou@exemple.fr', '{"invite": "C0DE-CAFE-F00D-BEEF"}') returning id as lou \gset
select is((select statut from public.friendships where demande_par = :'camille' and demande_a = :'lou'), 'accepted',
          'an account made on her waiting invitation is Camille''s friend');

select * from finish();
rollback;
