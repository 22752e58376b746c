-- The secret phrase of an account, as far as the server may know it: what a
-- device needs to derive the same key from the same phrase (the salt and the
-- iteration count) and to check a phrase before using it (the verifier: a
-- fixed text encrypted with the key). Neither the phrase nor the key ever
-- comes here. One row per account, only once the person set a phrase.
-- Runs as is in a hosted Supabase project's SQL editor, and again without harm.

create table if not exists public.phrases (
  user_id uuid primary key default auth.uid() references auth.users(id) on delete cascade,
  -- base64 of the random salt (16 bytes: 24 characters)
  sel text not null check (length(sel) between 16 and 200),
  -- below this a stolen verifier would be guessed too cheaply
  iterations integer not null check (iterations >= 600000),
  -- one more at every change of phrase: each ciphertext names the generation
  -- of its key, so a device tells a newer phrase from a damaged piece
  generation integer not null check (generation >= 1),
  temoin text not null check (length(temoin) between 1 and 1000),
  updated_at timestamptz not null default now()
);

alter table public.phrases enable row level security;

-- A hosted project grants everything on new tables to anon and authenticated;
-- start from nothing. The time is the server's; a row is never deleted but
-- with the account (a device that still holds data encrypted with the phrase
-- would be left with data nobody can read).
revoke all on public.phrases from public, anon, authenticated;
grant all on public.phrases to service_role;
grant select on public.phrases to authenticated;
grant insert (user_id, sel, iterations, generation, temoin) on public.phrases to authenticated;
grant update (sel, iterations, generation, temoin) on public.phrases to authenticated;

drop policy if exists phrases_lecture on public.phrases;
create policy phrases_lecture on public.phrases for select to authenticated
  using (user_id = auth.uid());
drop policy if exists phrases_creation on public.phrases;
create policy phrases_creation on public.phrases for insert to authenticated
  with check (user_id = auth.uid());
drop policy if exists phrases_changement on public.phrases;
create policy phrases_changement on public.phrases for update to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());

-- Two devices changing the phrase at once would each re-encrypt the account
-- with their own key, and the one that lands second would leave the first's
-- pieces unreadable. Each change names the generation it follows (one more
-- than the one it read); a change that does not go past the row as it now is
-- raced another one, and is refused with 40001 so that the device reads the
-- row again, as for a piece changed meanwhile.
create or replace function public.phrases_ecriture() returns trigger
language plpgsql set search_path = pg_catalog, pg_temp as $$
begin
  if tg_op = 'UPDATE' and new.generation <= old.generation then
    raise exception using errcode = '40001',
      message = 'phrase secrète changée entre-temps : relis-la avant de la changer',
      detail = 'génération ' || old.generation || ' déjà en place, ' || new.generation || ' proposée';
  end if;
  new.updated_at := now();
  return new;
end
$$;
revoke all on function public.phrases_ecriture() from public, anon, authenticated;

drop trigger if exists phrases_ecriture on public.phrases;
create trigger phrases_ecriture before insert or update on public.phrases
  for each row execute function public.phrases_ecriture();

-- Once an account has a phrase, its pieces and its snapshot are accepted only
-- as envelopes of the phrase in place: a page of an older version, a device
-- that missed the change, or one whose phrase went stale cannot write in the
-- clear, nor with a key that is no longer the account's.
create or replace function public.exiger_chiffrement() returns trigger
language plpgsql security definer set search_path = pg_catalog, pg_temp as $$
declare
  g integer;
begin
  select p.generation into g from public.phrases p where p.user_id = new.user_id;
  if g is not null and not coalesce(jsonb_typeof(new.data -> 'c') = 'string' and (new.data ->> 'g') = g::text, false) then
    raise exception using errcode = '42501',
      message = 'ce compte est chiffré : seules les données chiffrées avec la phrase secrète en place sont acceptées',
      detail = 'génération ' || g;
  end if;
  return new;
end
$$;
revoke all on function public.exiger_chiffrement() from public, anon, authenticated;

drop trigger if exists pieces_chiffrement on public.pieces;
create trigger pieces_chiffrement before insert or update on public.pieces
  for each row execute function public.exiger_chiffrement();
drop trigger if exists snapshots_chiffrement on public.snapshots;
create trigger snapshots_chiffrement before insert or update on public.snapshots
  for each row execute function public.exiger_chiffrement();
