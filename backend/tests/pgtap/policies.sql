-- Who reads and writes what: anonymous, A, B, A's friend F and a stranger S
-- against every table and operation.
begin;
select plan(62);

select tests.new_user('a@t.fr', null, 'alice') as a \gset
select tests.new_user('b@t.fr', null, 'bruno') as b \gset
select tests.new_user('f@t.fr', :'a', 'fanny') as f \gset
select tests.new_user('s@t.fr', null, 'sacha') as s \gset
insert into public.snapshots (user_id, data) values (:'a', '{"x":1}'), (:'b', '{"x":2}');
insert into public.presence (user_id, state) values (:'a', 'concentre'), (:'b', 'absent');

-- profiles
select is(tests.rows_as('anon', null, 'select id from public.profiles'), 0::bigint, 'anon: the probe answers, with no row');
select is(tests.try_as('anon', null, 'select username from public.profiles'), '42501', 'anon: no other column');
select is(tests.try_as('anon', null, $$update public.profiles set username = 'x'$$), '42501', 'anon: no update');
select is(tests.try_as('anon', null, $$insert into public.profiles (id) values (gen_random_uuid())$$), '42501', 'anon: no insert');
select is(tests.rows_as('authenticated', :'a', 'select * from public.profiles'), 2::bigint, 'A sees A and the friend F');
select is(tests.rows_as('authenticated', :'a', format('select * from public.profiles where id in (%L, %L)', :'a', :'f')), 2::bigint, 'A sees precisely A and F');
select is(tests.rows_as('authenticated', :'f', format('select * from public.profiles where id = %L', :'a')), 1::bigint, 'F sees A');
select is(tests.rows_as('authenticated', :'a', format('select * from public.profiles where id = %L', :'b')), 0::bigint, 'A does not see B');
select is(tests.rows_as('authenticated', :'s', 'select * from public.profiles'), 1::bigint, 'the stranger sees only themself');
select is(tests.rows_as('authenticated', :'b', format('select * from public.profiles where id = %L', :'f')), 0::bigint, 'two people invited by the same person are not friends');
select is(tests.try_as('authenticated', :'a', format($$update public.profiles set username = 'alix', color = '#00ff00' where id = %L$$, :'a')), 'ok:1', 'A renames their own row');
select is(tests.try_as('authenticated', :'a', format($$update public.profiles set username = 'zzz' where id = %L$$, :'b')), 'ok:0', 'A cannot rename B');
select is(tests.try_as('authenticated', :'a', format($$update public.profiles set username = 'zzz' where id = %L$$, :'f')), 'ok:0', 'A cannot rename a friend');
select is(tests.try_as('authenticated', :'a', format($$update public.profiles set id = %L where id = %L$$, :'b', :'a')), '42501', 'A cannot move their row onto another id');
select is(tests.try_as('authenticated', :'a', format($$update public.profiles set username = 'bruno' where id = %L$$, :'a')), '23505', 'a taken name is a duplicate key');
select is(tests.try_as('authenticated', :'a', format($$update public.profiles set username = 'Bad Name' where id = %L$$, :'a')), '23514', 'the user name rule holds in the base');
select is(tests.try_as('authenticated', :'a', 'insert into public.profiles (id) values (gen_random_uuid())'), '42501', 'A cannot insert a profile');
select is(tests.try_as('authenticated', :'a', 'delete from public.profiles'), '42501', 'A cannot delete profiles');

-- snapshots
select is(tests.try_as('anon', null, 'select * from public.snapshots'), '42501', 'anon: no snapshot');
select is(tests.rows_as('authenticated', :'a', 'select * from public.snapshots'), 1::bigint, 'A reads one snapshot');
select is(tests.value_as('authenticated', :'a', 'select user_id::text from public.snapshots'), :'a', '... their own');
select is(tests.rows_as('authenticated', :'f', 'select * from public.snapshots'), 0::bigint, 'a friend reads no snapshot of A');
select is(tests.try_as('authenticated', :'a', format($$insert into public.snapshots (user_id, data) values (%L, '{}')$$, :'s')), '42501', 'A cannot write a snapshot for S');
select is(tests.try_as('authenticated', :'s', format($$insert into public.snapshots (user_id, data) values (%L, '{}')$$, :'s')), 'ok:1', 'S writes their own');
select is(tests.try_as('authenticated', :'a', format($$update public.snapshots set data = '{}' where user_id = %L$$, :'b')), 'ok:0', 'A cannot overwrite B''s snapshot');
select is(tests.try_as('authenticated', :'a', format($$update public.snapshots set user_id = %L where user_id = %L$$, :'s', :'a')), '42501', 'A cannot hand their snapshot to S');
select is(tests.try_as('authenticated', :'a', format($$insert into public.snapshots (user_id, data) values (%L, '{"y":3}') on conflict (user_id) do update set data = excluded.data$$, :'a')), 'ok:1', 'A upserts their own');
select is(tests.try_as('authenticated', :'a', format($$insert into public.snapshots (user_id, data) values (%L, '{"y":3}') on conflict (user_id) do update set data = excluded.data$$, :'b')), '42501', 'A cannot upsert onto B''s');
select is((select data->>'x' from public.snapshots where user_id = :'b'), '2', '... and B''s snapshot is intact');
select is(tests.try_as('authenticated', :'a', format('delete from public.snapshots where user_id = %L', :'b')), 'ok:0', 'A cannot delete B''s snapshot');

-- presence
select is(tests.try_as('anon', null, 'select * from public.presence'), '42501', 'anon: no presence');
select is(tests.rows_as('authenticated', :'a', 'select * from public.presence'), 1::bigint, 'A reads their own presence only');
select is(tests.rows_as('authenticated', :'f', format('select * from public.presence where user_id = %L', :'a')), 0::bigint, 'the friend does not read the table directly');
select is(tests.try_as('authenticated', :'f', format($$insert into public.presence (user_id, state) values (%L, 'absent')$$, :'f')), 'ok:1', 'F declares a state');
select is(tests.try_as('authenticated', :'f', format($$update public.presence set state = 'absent' where user_id = %L$$, :'a')), 'ok:0', 'F cannot change A''s state');
select is(tests.try_as('authenticated', :'s', format($$insert into public.presence (user_id, state) values (%L, 'absent')$$, :'a')), '42501', 'S cannot write A''s state');
select is(tests.try_as('authenticated', :'a', format($$update public.presence set state = 'dort' where user_id = %L$$, :'a')), '23514', 'unknown states are refused');

-- invites
select is(tests.try_as('anon', null, 'select * from public.invites'), '42501', 'anon: no invitation listed');
select is(tests.try_as('anon', null, 'insert into public.invites default values'), '42501', 'anon: no invitation made');
select is(tests.try_as('authenticated', :'a', format('insert into public.invites (created_by) values (%L)', :'a')), 'ok:1', 'A makes an invitation');
select is(tests.try_as('authenticated', :'a', format('insert into public.invites (created_by) values (%L)', :'b')), '42501', 'A cannot make one in B''s name');
select is(tests.try_as('authenticated', :'a', 'insert into public.invites (created_by) values (null)'), '42501', 'A cannot make an unsigned one');
select is(tests.try_as('authenticated', :'a', format($$insert into public.invites (created_by, code) values (%L, 'CHOSEN')$$, :'a')), '42501', 'A cannot choose the code');
select is(tests.try_as('authenticated', :'a', format($$insert into public.invites (created_by, expires_at) values (%L, now() + interval '10 years')$$, :'a')), '42501', 'A cannot choose the expiry');
select is(tests.rows_as('authenticated', :'a', 'select * from public.invites'), 2::bigint, 'A lists their two invitations (the one F used, the new one)');
select is(tests.rows_as('authenticated', :'b', 'select * from public.invites'), 0::bigint, 'B lists none');
select is(tests.rows_as('authenticated', :'f', format('select * from public.invites where created_by = %L', :'a')), 0::bigint, 'F does not list A''s');
select is(tests.try_as('authenticated', :'a', 'update public.invites set used_at = null'), '42501', 'A cannot revive a used invitation');
select is(tests.try_as('authenticated', :'a', 'delete from public.invites'), '42501', 'A cannot delete invitations');

-- friendships
select is(tests.try_as('anon', null, 'select * from public.friendships'), '42501', 'anon: no friendship');
select is(tests.rows_as('authenticated', :'a', 'select * from public.friendships'), 1::bigint, 'A sees their friendship with F');
select is(tests.rows_as('authenticated', :'s', 'select * from public.friendships'), 0::bigint, 'the stranger sees none');
select is(tests.try_as('authenticated', :'s', format($$insert into public.friendships (demande_par, demande_a, statut) values (%L, %L, 'accepted')$$, :'s', :'a')), '42501', 'nobody makes a friendship by hand');
select is(tests.try_as('authenticated', :'a', $$update public.friendships set statut = 'pending'$$), '42501', 'nor changes one');
select is(tests.try_as('authenticated', :'a', 'delete from public.friendships'), '42501', 'nor deletes one directly');

-- auth.users and the gateway's own tables stay closed
select is(tests.try_as('anon', null, 'select * from auth.users'), '42501', 'anon: no user table');
select is(tests.try_as('authenticated', :'a', 'select * from auth.users'), '42501', 'A: no user table');
select is(tests.try_as('authenticated', :'a', 'select * from auth.otp_codes'), '42501', 'A: no sign-in codes');

-- the service role, for the administrator's first invitation
select is(tests.try_as('service_role', null, 'insert into public.invites default values'), 'ok:1', 'the service role makes an invitation');
select is(tests.rows_as('service_role', null, format('select * from public.snapshots where user_id in (%L, %L, %L)', :'a', :'b', :'s')),
          3::bigint, 'the service role reads past the policies');

-- every table is locked
select is((select count(*) from pg_class c join pg_namespace n on n.oid = c.relnamespace
           where n.nspname = 'public' and c.relkind = 'r' and not c.relrowsecurity), 0::bigint,
          'row-level security on every table');
select is((select count(*) from pg_class c join pg_namespace n on n.oid = c.relnamespace
           where n.nspname = 'public' and c.relkind = 'r'), 8::bigint, 'eight tables');

select * from finish();
rollback;
