-- The turn of an account's writes to its pieces is taken by each statement
-- before it touches any row, so that two deposits never hold what the other
-- waits for.
begin;
select plan(4);

select tests.new_user('tour-a@t.fr', null, 'toura') as a \gset
select tests.new_user('tour-b@t.fr', null, 'tourb') as b \gset

-- Whether this session holds the turn of that account: the advisory lock of
-- a bigint key shows in pg_locks as its two halves.
create function pg_temp.tour_tenu(u uuid) returns boolean language sql as $$
  with k as (select hashtextextended('kavelo.pieces:' || u::text, 0) as v)
  select exists (select 1 from pg_locks l, k where l.locktype = 'advisory' and l.pid = pg_backend_pid() and l.granted
                   and l.classid = ((k.v >> 32) & 4294967295)::oid and l.objid = (k.v & 4294967295)::oid
                   and l.objsubid = 1)
$$;

select ok(not pg_temp.tour_tenu(:'a'), 'before any write, no turn is held');
select is(tests.try_as('authenticated', :'a', $$update public.pieces set data = data where cle = 'absente'$$), 'ok:0',
          'A changes a piece that does not exist');
select ok(pg_temp.tour_tenu(:'a'), '... and holds the account''s turn all the same: it came before any row');
select ok(not pg_temp.tour_tenu(:'b'), 'another account''s turn is not taken');

select * from finish();
rollback;
