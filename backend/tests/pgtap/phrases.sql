-- The secret phrase's row: who reads and writes it, a generation that only
-- grows, and the time the server alone gives.
begin;
select plan(46);

select tests.new_user('qa@t.fr', null, 'quentin') as a \gset
select tests.new_user('qb@t.fr', :'a', 'quitterie') as b \gset
select tests.new_user('qc@t.fr', null, 'quiterie') as c \gset
\set sel '''c2VsLWRlLXNlaXplLW9jdA=='''
insert into public.phrases (user_id, sel, iterations, generation, temoin) values (:'b', :sel, 600000, 1, 'k1.temoin-b');

-- anonymous: nothing at all
select is(tests.try_as('anon', null, 'select * from public.phrases'), '42501', 'anon: no phrase read');
select is(tests.try_as('anon', null, format($$insert into public.phrases (user_id, sel, iterations, generation, temoin) values (%L, %L, 600000, 1, 'x')$$, :'a', :sel)), '42501', 'anon: no phrase written');
select is(tests.try_as('anon', null, 'update public.phrases set generation = generation + 1'), '42501', 'anon: no phrase changed');
select is(tests.try_as('anon', null, 'delete from public.phrases'), '42501', 'anon: no phrase deleted');

-- the owner
select is(tests.try_as('authenticated', :'a', format($$insert into public.phrases (sel, iterations, generation, temoin) values (%L, 600000, 1, 'k1.temoin-a')$$, :sel)), 'ok:1', 'A sets a phrase, owned by A without saying so');
select is((select user_id::text from public.phrases where temoin = 'k1.temoin-a'), :'a', '... and it is A''s');
select is(tests.rows_as('authenticated', :'a', 'select * from public.phrases'), 1::bigint, 'A reads one row');
select is(tests.value_as('authenticated', :'a', 'select temoin from public.phrases'), 'k1.temoin-a', '... their own');
select is(tests.try_as('authenticated', :'a', format($$insert into public.phrases (sel, iterations, generation, temoin) values (%L, 600000, 1, 'k1.autre')$$, :sel)), '23505', 'one row per account');

-- the other accounts, a friend even
select is(tests.rows_as('authenticated', :'b', format('select * from public.phrases where user_id = %L', :'a')), 0::bigint, 'a friend reads nothing of A''s phrase');
select is(tests.rows_as('authenticated', :'c', 'select * from public.phrases'), 0::bigint, 'a stranger reads no phrase at all');
select is(tests.try_as('authenticated', :'b', format($$update public.phrases set generation = 9, temoin = 'k1.b' where user_id = %L$$, :'a')), 'ok:0', 'B cannot change A''s phrase');
select is(tests.try_as('authenticated', :'b', format($$insert into public.phrases (user_id, sel, iterations, generation, temoin) values (%L, %L, 600000, 9, 'k1.b') on conflict (user_id) do update set generation = excluded.generation, temoin = excluded.temoin$$, :'a', :sel)), '42501', 'B cannot upsert onto A''s');
select is(tests.try_as('authenticated', :'c', format($$insert into public.phrases (user_id, sel, iterations, generation, temoin) values (%L, %L, 600000, 1, 'k1.c')$$, :'a', :sel)), '42501', 'C cannot set a phrase for A');
select is(tests.try_as('authenticated', :'a', 'delete from public.phrases'), '42501', 'A cannot delete their phrase: it goes with the account');
select is(tests.try_as('authenticated', :'b', 'delete from public.phrases'), '42501', '... nor B anyone''s');
select is(tests.try_as('authenticated', :'a', format('update public.phrases set user_id = %L', :'c')), '42501', 'A cannot hand their phrase to C');
select is((select string_agg(generation || ' ' || temoin, ', ' order by temoin) from public.phrases), '1 k1.temoin-a, 1 k1.temoin-b', '... and both rows are as they were');

-- the generation only grows, so that two devices changing the phrase at once
-- cannot both land
select is(tests.try_as('authenticated', :'a', $$update public.phrases set generation = 2, sel = 'bm91dmVhdS1zZWwtMTYtb2N0', temoin = 'k1.deux' where generation = 1$$), 'ok:1', 'A changes the phrase over generation 1');
select is(tests.try_as('authenticated', :'a', $$update public.phrases set generation = 2, temoin = 'k1.course' where generation = 1$$), 'ok:0', 'a device that read generation 1 changes nothing any more');
select is(tests.try_as('authenticated', :'a', $$update public.phrases set generation = 2, temoin = 'k1.course'$$), '40001', 'the same generation again is refused, to be read again');
select is(tests.try_as('authenticated', :'a', $$update public.phrases set generation = 1, temoin = 'k1.ancien'$$), '40001', 'a lower one too');
select is(tests.try_as('authenticated', :'a', $$update public.phrases set temoin = 'k1.glisse'$$), '40001', 'nothing changes without a new generation');
select is(tests.try_as('authenticated', :'a', format($$insert into public.phrases (sel, iterations, generation, temoin) values (%L, 600000, 2, 'k1.upsert') on conflict (user_id) do update set sel = excluded.sel, iterations = excluded.iterations, generation = excluded.generation, temoin = excluded.temoin$$, :sel)), '40001', 'two first phrases at once: the second is refused');
select is(tests.try_as('authenticated', :'a', format($$insert into public.phrases (sel, iterations, generation, temoin) values (%L, 700000, 3, 'k1.trois') on conflict (user_id) do update set sel = excluded.sel, iterations = excluded.iterations, generation = excluded.generation, temoin = excluded.temoin$$, :sel)), 'ok:1', 'an upsert past the generation lands');
select is(tests.value_as('authenticated', :'a', $$select generation || ' ' || iterations || ' ' || temoin from public.phrases$$), '3 700000 k1.trois', '... whole');
select throws_ok(format('update public.phrases set generation = 3 where user_id = %L', :'a'),
                 '40001', 'phrase secrète changée entre-temps : relis-la avant de la changer', 'the refusal says why, in French');

-- what a phrase must be
select is(tests.try_as('authenticated', :'c', format($$insert into public.phrases (sel, iterations, generation, temoin) values (%L, 599999, 1, 'k1.c')$$, :sel)), '23514', 'fewer than 600 000 iterations are refused');
select is(tests.try_as('authenticated', :'c', format($$insert into public.phrases (sel, iterations, generation, temoin) values (%L, 600000, 0, 'k1.c')$$, :sel)), '23514', 'the first generation is 1');
select is(tests.try_as('authenticated', :'c', $$insert into public.phrases (sel, iterations, generation, temoin) values ('court', 600000, 1, 'k1.c')$$), '23514', 'a salt too short to be 16 bytes is refused');
select is(tests.try_as('authenticated', :'c', format($$insert into public.phrases (sel, iterations, generation, temoin) values (%L, 600000, 1, '')$$, :sel)), '23514', 'a phrase has a verifier');
select is(tests.try_as('authenticated', :'a', $$update public.phrases set generation = 4, iterations = 1000$$), '23514', 'a change cannot lower the count either');

-- the server's time
select is(tests.try_as('authenticated', :'c', format($$insert into public.phrases (sel, iterations, generation, temoin, updated_at) values (%L, 600000, 1, 'k1.c', now() - interval '1 year')$$, :sel)), '42501', 'the time is not the device''s to give');
select is(tests.try_as('authenticated', :'a', $$update public.phrases set updated_at = now() - interval '1 year'$$), '42501', 'nor to change');
alter table public.phrases disable trigger phrases_ecriture;
update public.phrases set updated_at = '2020-01-01' where user_id = :'a';
alter table public.phrases enable trigger phrases_ecriture;
select is(tests.try_as('authenticated', :'a', $$update public.phrases set generation = 4, temoin = 'k1.quatre'$$), 'ok:1', 'A changes the phrase again');
select is((select updated_at from public.phrases where user_id = :'a'), now(), '... at the server''s time');

-- once a phrase is in place, only its envelopes are written (A's phrase is at generation 4)
select is(tests.try_as('authenticated', :'a', $$insert into public.pieces (cle, data, appareil) values ('clair', '{"t":"[]","m":{}}', 'x')$$), '42501', 'a piece in the clear is refused');
select is(tests.try_as('authenticated', :'a', $$insert into public.pieces (cle, data, appareil) values ('vieux', '{"c":"k1.xx","g":3}', 'x')$$), '42501', 'so is one of an earlier phrase');
select is(tests.try_as('authenticated', :'a', $$insert into public.pieces (cle, data, appareil) values ('chiffre', '{"c":"k1.xx","g":4}', 'x')$$), 'ok:1', 'an envelope of the phrase in place is written');
select is(tests.try_as('authenticated', :'a', format($$insert into public.snapshots (user_id, data) values (%L, '{"blocks":[]}')$$, :'a')), '42501', 'a snapshot in the clear is refused');
select is(tests.try_as('authenticated', :'a', format($$insert into public.snapshots (user_id, data) values (%L, '{"c":"k1.xx","g":4}')$$, :'a')), 'ok:1', 'an encrypted snapshot is written');
select is(tests.try_as('authenticated', :'c', $$insert into public.pieces (cle, data, appareil) values ('clair', '{"t":"[]","m":{}}', 'x')$$), 'ok:1', 'an account without a phrase writes in the clear as before');

-- the service role, for an administrator
select is(tests.rows_as('service_role', null, format('select * from public.phrases where user_id in (%L, %L)', :'a', :'b')), 2::bigint, 'the service role reads past the policies');

-- the grants a hosted project would add are not there
select is((select count(*) from information_schema.role_table_grants
           where table_schema = 'public' and table_name = 'phrases' and grantee in ('anon', 'public')), 0::bigint, 'anon holds no right on the table');

-- an account that goes takes its phrase along
delete from auth.users where id = :'b';
select is((select count(*) from public.phrases where user_id = :'b'), 0::bigint, 'a removed account leaves no phrase behind');
select is((select count(*) from public.phrases where user_id = :'a'), 1::bigint, '... and the others keep theirs');

select * from finish();
rollback;
