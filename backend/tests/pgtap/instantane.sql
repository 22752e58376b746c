-- The snapshot the server composes from an account's pieces: who may ask for it,
-- what it holds, and what an account with a secret phrase lets into it.
begin;
select plan(18);

select tests.new_user('ia@t.fr', null, 'isaure') as a \gset
select tests.new_user('ib@t.fr', :'a', 'ivan') as b \gset
insert into public.pieces (user_id, cle, data, appareil) values
  (:'a', 'eclat/blocks:2026-03/4', '{"t":"[[1],[{\"id\":\"x\"}]]","m":{}}', 'portable'),
  (:'a', 'eclat/racine/0', '{"t":"[\"v\",\"blocks\"]","m":{}}', 'portable'),
  (:'b', 'eclat/blocks:2026-03/4', '{"t":"[[1],[{\"id\":\"secret de B\"}]]","m":{}}', 'bureau');

select is(tests.try_as('anon', null, $$select public.instantane_composer('navigateur')$$), '42501', 'anon cannot ask for a snapshot');

-- A asks: the snapshot holds A's pieces as they are, and only those
select is(tests.try_as('authenticated', :'a', $$select public.instantane_composer('PWA')$$), 'ok:1', 'A asks for a snapshot');
select is((select version from public.snapshots where user_id = :'a'), 3, '... one made of pieces');
select is((select appareil from public.snapshots where user_id = :'a'), 'PWA', '... named after the device that asked');
select is((select data -> 'pieces' from public.snapshots where user_id = :'a'),
          (select jsonb_object_agg(cle, data) from public.pieces where user_id = :'a'), '... holding every piece of A as it is');
select is((select updated_at from public.snapshots where user_id = :'a'), now(), '... at the server''s time');
select is((select count(*) from public.snapshots where user_id = :'b'), 0::bigint, 'B has no snapshot for it');
select is(tests.value_as('authenticated', :'a', $$select (public.instantane_composer('PWA') = now())::text$$), 'true', 'it answers when the snapshot was made');

-- asked again, it replaces the day before's
update public.pieces set data = '{"t":"[[1],[{\"id\":\"y\"}]]","m":{}}' where user_id = :'a' and cle = 'eclat/blocks:2026-03/4';
update public.snapshots set data = '{"blocks":[]}', version = 2 where user_id = :'a';
select is(tests.try_as('authenticated', :'a', $$select public.instantane_composer('application')$$), 'ok:1', 'A asks again the next day');
select is((select data #>> '{pieces,eclat/blocks:2026-03/4,t}' from public.snapshots where user_id = :'a'), '[[1],[{"id":"y"}]]', '... and the snapshot holds the pieces of now');
select is((select count(*) from public.snapshots where user_id = :'a'), 1::bigint, '... in the same row');

-- B's snapshot holds nothing of A's
select is(tests.try_as('authenticated', :'b', $$select public.instantane_composer('navigateur')$$), 'ok:1', 'B asks for one');
select is((select string_agg(k, ',') from public.snapshots, jsonb_object_keys(data -> 'pieces') as k where user_id = :'b'), 'eclat/blocks:2026-03/4', '... B''s own piece only');

-- an account with a phrase: only envelopes of the phrase in place go in
insert into public.phrases (user_id, sel, iterations, generation, temoin) values (:'a', 'c2VsLWRlLXNlaXplLW9jdA==', 600000, 2, 'k1.t');
select is(tests.try_as('authenticated', :'a', $$select public.instantane_composer('PWA')$$), '42501', 'A''s pieces still in the clear: refused');
alter table public.pieces disable trigger pieces_chiffrement;
update public.pieces set data = '{"c":"k1.aa","g":2}' where user_id = :'a' and cle = 'eclat/racine/0';
update public.pieces set data = '{"c":"k1.bb","g":1}' where user_id = :'a' and cle = 'eclat/blocks:2026-03/4';
alter table public.pieces enable trigger pieces_chiffrement;
select is(tests.try_as('authenticated', :'a', $$select public.instantane_composer('PWA')$$), '42501', 'one of a former phrase: refused');
update public.pieces set data = '{"c":"k1.cc","g":2}' where user_id = :'a' and cle = 'eclat/blocks:2026-03/4';
select is(tests.try_as('authenticated', :'a', $$select public.instantane_composer('PWA')$$), 'ok:1', 'every piece an envelope of the phrase in place: written');
select is(tests.try_as('authenticated', :'a', format($$update public.snapshots set data = '{"pieces":{"k":{"t":"en clair","m":{}}}}' where user_id = %L$$, :'a')), '42501',
          'a snapshot of pieces in the clear made by hand is refused');
select is(tests.try_as('authenticated', :'a', format($$update public.snapshots set data = '{"pieces":{},"blocks":[{"title":"en clair"}]}' where user_id = %L$$, :'a')), '42501',
          '... and so is one whose record lies in the clear beside its pieces');

select * from finish();
rollback;
