-- Writes of one account's pieces take turns from their first statement, not
-- from their first row. The turn is the advisory lock of pieces_ecriture,
-- which each row's trigger asks for once that row is already locked (an
-- update locks the row it found before its triggers run). Two deposits of
-- the same account could then each hold what the other waits for: one the
-- turn, asking for a row the other locked just before its trigger asked for
-- the turn. PostgreSQL ends one of them (40P01) after a second of waiting.
-- Asked for before each statement touches any row, the turn leaves nothing
-- held to wait on: the second deposit waits, holding nothing, then writes or
-- finds its base moved on (40001, read and merge again).
-- Runs as is in a hosted Supabase project's SQL editor, and again without harm.

-- The caller's own account, as the policy of pieces knows it; a write made
-- without a signed-in caller (the service role) keeps the turn of each row.
create or replace function public.pieces_tour() returns trigger
language plpgsql set search_path = pg_catalog, pg_temp as $$
declare
  compte uuid := auth.uid();
begin
  if compte is not null then
    perform pg_advisory_xact_lock(hashtextextended('kavelo.pieces:' || compte::text, 0));
  end if;
  return null;
end
$$;
revoke all on function public.pieces_tour() from public, anon, authenticated;

drop trigger if exists pieces_tour on public.pieces;
create trigger pieces_tour before insert or update on public.pieces
  for each statement execute function public.pieces_tour();
