-- The synchronised pieces: who reads and writes which rows, and the cursor
-- the server alone gives.
begin;
select plan(43);

select tests.new_user('pa@t.fr', null, 'paula') as a \gset
select tests.new_user('pb@t.fr', :'a', 'pablo') as b \gset
insert into public.pieces (user_id, cle, data, appareil)
  values (:'a', 'taches:2026-03', '{"x":1}', 'portable'), (:'b', 'taches:2026-03', '{"x":2}', 'bureau');

-- anonymous: nothing at all
select is(tests.try_as('anon', null, 'select * from public.pieces'), '42501', 'anon: no piece read');
select is(tests.try_as('anon', null, $$insert into public.pieces (user_id, cle, data, appareil) values (gen_random_uuid(), 'k', '{}', 'x')$$), '42501', 'anon: no piece written');
select is(tests.try_as('anon', null, $$update public.pieces set data = '{}'$$), '42501', 'anon: no piece changed');
select is(tests.try_as('anon', null, 'delete from public.pieces'), '42501', 'anon: no piece deleted');

-- the owner, and the other one (a friend, even)
select is(tests.rows_as('authenticated', :'a', 'select * from public.pieces'), 1::bigint, 'A reads one piece');
select is(tests.value_as('authenticated', :'a', 'select user_id::text from public.pieces'), :'a', '... their own');
select is(tests.rows_as('authenticated', :'b', format('select * from public.pieces where user_id = %L', :'a')), 0::bigint, 'a friend reads none of A''s pieces');
select is(tests.try_as('authenticated', :'a', $$insert into public.pieces (cle, data, appareil) values ('notes', '{}', 'portable')$$), 'ok:1', 'A writes a piece, owned by A without saying so');
select is((select user_id::text from public.pieces where cle = 'notes'), :'a', '... and it is A''s');
select is(tests.try_as('authenticated', :'a', format($$insert into public.pieces (user_id, cle, data, appareil) values (%L, 'k', '{}', 'x')$$, :'b')), '42501', 'A cannot write a piece for B');
select is(tests.try_as('authenticated', :'a', format($$update public.pieces set data = '{"y":1}' where user_id = %L$$, :'b')), 'ok:0', 'A cannot change B''s piece');
select is(tests.try_as('authenticated', :'a', format($$update public.pieces set user_id = %L where user_id = %L$$, :'b', :'a')), '42501', 'A cannot hand a piece to B');
select is(tests.try_as('authenticated', :'a', format($$insert into public.pieces (user_id, cle, data, appareil) values (%L, 'taches:2026-03', '{"y":3}', 'x') on conflict (user_id, cle) do update set data = excluded.data, appareil = excluded.appareil$$, :'a')), 'ok:1', 'A upserts their own');
select is(tests.try_as('authenticated', :'a', format($$insert into public.pieces (user_id, cle, data, appareil) values (%L, 'taches:2026-03', '{"y":3}', 'x') on conflict (user_id, cle) do update set data = excluded.data$$, :'b')), '42501', 'A cannot upsert onto B''s');
select is((select data->>'x' from public.pieces where user_id = :'b'), '2', '... and B''s piece is intact');
select is(tests.try_as('authenticated', :'a', 'delete from public.pieces'), '42501', 'deletions travel as marks: no row is deleted, even one''s own');
select is(tests.try_as('authenticated', :'a', $$insert into public.pieces (cle, data, appareil, curseur) values ('k2', '{}', 'x', 1)$$), '42501', 'the cursor is not the device''s to give');
select is(tests.try_as('authenticated', :'a', $$update public.pieces set updated_at = now() - interval '1 day'$$), '42501', 'nor the time');
select is(tests.try_as('authenticated', :'a', $$select nextval('public.pieces_curseur')$$), '42501', 'nor may a device draw cursors');
select is(tests.try_as('authenticated', :'a', $$insert into public.pieces (cle, data, appareil) values ('', '{}', 'x')$$), '23514', 'a piece has a key');
select is(tests.try_as('authenticated', :'a', $$insert into public.pieces (cle, data, appareil) values ('k3', '{}', '')$$), '23514', 'and the device that wrote it');

-- the cursor: given at every write, always higher than any before
select ok((select curseur from public.pieces where user_id = :'a' and cle = 'taches:2026-03')
          > (select max(curseur) from public.pieces where user_id = :'b'), 'a rewritten piece gets a cursor above every earlier one');
select is(tests.try_as('authenticated', :'a', $$update public.pieces set data = '{"z":1}' where cle = 'notes'$$), 'ok:1', 'A changes a piece');
select is((select cle from public.pieces where user_id = :'a' order by curseur desc limit 1), 'notes', '... which is now the last one to read');
select is(tests.rows_as('authenticated', :'a', format('select * from public.pieces where curseur > %s',
          (select curseur from public.pieces where user_id = :'a' and cle = 'taches:2026-03'))), 1::bigint,
          'a device that saw up to the upsert reads only the piece changed since');

-- the deposit: all or nothing, over the version the device merged
select is(tests.value_as('authenticated', :'a', $$select count(*)::text from public.pieces_deposer('[{"cle":"d:1","data":{"t":"1"},"appareil":"portable","base":0},{"cle":"d:2","data":{"t":"2"},"appareil":"portable","base":0}]')$$), '2', 'a device deposits two new pieces at once');
select (select curseur from public.pieces where user_id = :'a' and cle = 'd:1') as c1 \gset
select is(tests.try_as('authenticated', :'a', $$select * from public.pieces_deposer('[{"cle":"d:1","data":{"t":"x"},"appareil":"bureau","base":0}]')$$), '40001', 'a second device creating the same piece is refused');
select is(tests.try_as('authenticated', :'a', format($$select * from public.pieces_deposer('[{"cle":"d:1","data":{"t":"1b"},"appareil":"bureau","base":%s}]')$$, :'c1')), 'ok:1', 'a device writes over the version it merged');
select is(tests.try_as('authenticated', :'a', format($$select * from public.pieces_deposer('[{"cle":"d:2","data":{"t":"2c"},"appareil":"portable","base":0},{"cle":"d:1","data":{"t":"1c"},"appareil":"portable","base":%s}]')$$, :'c1')), '40001', 'a device writing over a version that moved on is refused');
select is((select string_agg(data->>'t', ',' order by cle) from public.pieces where user_id = :'a' and cle like 'd:%'), '1b,2', '... and nothing of its call is written');
select is(tests.try_as('authenticated', :'b', format($$select * from public.pieces_deposer('[{"cle":"d:1","data":{"t":"b"},"appareil":"x","base":%s}]')$$, :'c1')), '40001', 'another account cannot write over A''s piece');
select is(tests.rows_as('authenticated', :'b', $$select * from public.pieces where cle like 'd:%'$$), 0::bigint, '... and sees none of them');
select is(tests.try_as('authenticated', :'a', $$select * from public.pieces_deposer('{"cle":"d:3"}')$$), '22023', 'a deposit that is not a list is refused');
select is(tests.try_as('anon', null, $$select * from public.pieces_deposer('[]')$$), '42501', 'anon deposits nothing');

-- the devices of an account
select is(tests.try_as('authenticated', :'a', $$insert into public.appareils (appareil, genre, nom) values ('portable', 'navigateur', 'Chromium')$$), 'ok:1', 'A lists a device');
select is(tests.try_as('authenticated', :'a', format($$insert into public.appareils (user_id, appareil, genre) values (%L, 'x', 'PWA')$$, :'b')), '42501', 'A cannot list a device for B');
select is(tests.rows_as('authenticated', :'b', 'select * from public.appareils'), 0::bigint, 'B sees none of A''s devices');
select is(tests.try_as('authenticated', :'b', 'delete from public.appareils'), 'ok:0', 'nor removes them');
select is(tests.try_as('authenticated', :'a', $$update public.appareils set vu_le = now() - interval '1 year'$$), '42501', 'the time seen is the server''s');
select is(tests.try_as('anon', null, 'select * from public.appareils'), '42501', 'anon: no device read');

-- the service role, for an administrator
select is(tests.rows_as('service_role', null, format('select * from public.pieces where user_id in (%L, %L)', :'a', :'b')), 5::bigint, 'the service role reads past the policies');

-- an account that goes takes its pieces along
delete from auth.users where id = :'b';
select is((select count(*) from public.pieces where user_id = :'b'), 0::bigint, 'a removed account leaves no piece behind');
select is(tests.rows_as('service_role', null, format('select * from public.pieces where user_id = %L and cle like %L', :'a', 'd:%')), 2::bigint, 'the deposits are there for the service role');

select * from finish();
rollback;
