-- Invitations: checked without revealing anything, spent once, valid 14 days,
-- and the account-creation trigger that requires one.
begin;
select plan(26);

select tests.new_user('a@t.fr', null, 'alice') as a \gset
insert into public.invites (created_by) values (:'a') returning code as libre \gset
insert into public.invites (created_by, expires_at) values (:'a', now() - interval '1 second') returning code as perime \gset
insert into public.invites (created_by) values (null) returning code as admin \gset

select matches(:'libre'::text, '^[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}$', 'a code is four groups of hexadecimal digits');
select isnt(:'libre'::text, :'admin'::text, 'two codes differ');
select is((select count(distinct public.nouveau_code_invitation()) from generate_series(1, 2000)), 2000::bigint,
          '2000 codes drawn, 2000 different');
select ok((select expires_at between now() + interval '14 days' - interval '1 minute' and now() + interval '14 days'
           from public.invites where code = :'libre'), 'a code expires in 14 days');

select is(tests.value_as('anon', null, format('select public.invitation_valide(%L)', :'libre')), 'true', 'a fresh code is valid (asked anonymously)');
select is(tests.value_as('anon', null, format('select public.invitation_valide(%L)', lower(' ' || :'libre' || ' '))), 'true', 'in lower case with spaces too');
select is(tests.value_as('anon', null, format('select public.invitation_valide(%L)', :'perime')), 'false', 'an expired code is not');
select is(tests.value_as('anon', null, $$select public.invitation_valide('0000-0000-0000-0000')$$), 'false', 'an unknown code is not');
select is(tests.value_as('anon', null, $$select public.invitation_valide('')$$), 'false', 'an empty code is not');
select is(tests.value_as('anon', null, 'select public.invitation_valide(null)'), 'false', 'a null code is not');
select is(tests.value_as('authenticated', :'a', format('select public.invitation_valide(%L)', :'libre')), 'true', 'a signed-in person asks too');
select is(pg_get_function_result('public.invitation_valide(text)'::regprocedure), 'boolean', 'the answer is a boolean and nothing else');

-- the trigger
select throws_like($$insert into auth.users (email) values ('sans@t.fr')$$, '%KAVELO est sur invitation%', 'no invitation: refused');
select throws_like(format($$insert into auth.users (email, raw_user_meta_data) values ('x@t.fr', '{"invite": "%s"}')$$, :'perime'),
                   '%KAVELO est sur invitation%', 'an expired invitation: refused');
select throws_like($$insert into auth.users (email, raw_user_meta_data) values ('x@t.fr', '{"invite": "FFFF-FFFF-FFFF-FFFF"}')$$,
                   '%KAVELO est sur invitation%', 'an unknown invitation: refused');
select is((select count(*) from public.profiles p join auth.users u on u.id = p.id where u.email in ('sans@t.fr', 'x@t.fr')), 0::bigint,
          'refused accounts leave no profile');

insert into auth.users (email, raw_user_meta_data) values ('f@t.fr', jsonb_build_object('invite', lower(:'libre'))) returning id as f \gset
select is((select used_by::text from public.invites where code = :'libre'), :'f', 'the code is marked used by the new account');
select isnt((select used_at from public.invites where code = :'libre'), null, '... with the moment');
select is((select count(*) from public.profiles where id = :'f'), 1::bigint, 'the profile row is made');
select is((select statut from public.friendships where demande_par = :'a' and demande_a = :'f'), 'accepted', 'inviter and invitee are friends');
select is(tests.value_as('anon', null, format('select public.invitation_valide(%L)', :'libre')), 'false', 'a used code is no longer valid');
select throws_like(format($$insert into auth.users (email, raw_user_meta_data) values ('g@t.fr', '{"invite": "%s"}')$$, :'libre'),
                   '%KAVELO est sur invitation%', 'the same code a second time: refused');

insert into auth.users (email, raw_user_meta_data) values ('premier@t.fr', jsonb_build_object('invite', :'admin')) returning id as p \gset
select is((select count(*) from public.profiles where id = :'p'), 1::bigint, 'an administrator''s invitation makes an account');
select is((select count(*) from public.friendships where :'p' in (demande_par, demande_a)), 0::bigint, '... with no friend');

select is((select count(*) from pg_proc where proname in ('invitation_valide', 'handle_new_user')
           and prosecdef and 'search_path=public, pg_temp' = any(proconfig)), 2::bigint, 'definer functions with a fixed search path');
select ok(not has_function_privilege('anon', 'public.handle_new_user()', 'execute'), 'the trigger function is not callable');

select * from finish();
rollback;
