-- The pieces of a person's record as each device last wrote them, for the
-- synchronisation between devices: one row per (owner, piece key), where a
-- piece is what the page stores apart (a month of a collection, the open
-- items, a small collection). A device writes only the pieces it changed and
-- reads back those whose `curseur` is above the last one it saw.
-- Runs as is in a hosted Supabase project's SQL editor, and again without harm.

create sequence if not exists public.pieces_curseur as bigint;

create table if not exists public.pieces (
  user_id uuid not null default auth.uid() references auth.users(id) on delete cascade,
  cle text not null check (length(cle) between 1 and 200),
  -- The piece as the page stores it, with its change times and deletion
  -- marks beside the items. A deleted item stays in its piece as a mark
  -- (its id and when it was deleted) instead of the row being deleted: a
  -- device that was offline must learn of the deletion, and an absent row
  -- would say nothing. So the owner may write rows but never delete them;
  -- they go only with the account.
  data jsonb not null,
  -- the device that wrote this version, so that it can skip its own echo
  appareil text not null check (length(appareil) between 1 and 200),
  -- Given by the server at each write, never by the device. Writes of one
  -- owner take turns (see pieces_ecriture), so a row with a higher cursor
  -- never becomes visible before one with a lower cursor of the same owner:
  -- "curseur > the last one seen" misses nothing.
  curseur bigint not null default 0,
  updated_at timestamptz not null default now(),
  primary key (user_id, cle)
);
create index if not exists pieces_par_curseur on public.pieces (user_id, curseur);

alter table public.pieces enable row level security;

-- A hosted project grants everything on new tables and sequences to anon and
-- authenticated; start from nothing. The cursor and the time are the
-- server's: not in the columns a person may write.
revoke all on public.pieces from public, anon, authenticated;
revoke all on sequence public.pieces_curseur from public, anon, authenticated;
grant all on public.pieces to service_role;
grant all on sequence public.pieces_curseur to service_role;
grant select on public.pieces to authenticated;
grant insert (user_id, cle, data, appareil) on public.pieces to authenticated;
grant update (data, appareil) on public.pieces to authenticated;

drop policy if exists pieces_proprietaire on public.pieces;
create policy pieces_proprietaire on public.pieces for all to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());

-- A definer function: the writer has no right on the sequence, and must not
-- be able to draw cursors of its own.
create or replace function public.pieces_ecriture() returns trigger
language plpgsql security definer set search_path = pg_catalog, pg_temp as $$
begin
  -- Two transactions of one owner drawing cursors at the same time could
  -- commit in the other order, and a device reading between the two commits
  -- would skip the lower cursor for good. The lock holds until the end of
  -- the transaction; other owners do not wait.
  perform pg_advisory_xact_lock(hashtextextended('kavelo.pieces:' || new.user_id::text, 0));
  new.curseur := nextval('public.pieces_curseur');
  new.updated_at := now();
  return new;
end
$$;
revoke all on function public.pieces_ecriture() from public, anon, authenticated;

drop trigger if exists pieces_ecriture on public.pieces;
create trigger pieces_ecriture before insert or update on public.pieces
  for each row execute function public.pieces_ecriture();

-- A device writes the pieces it merged over the versions it last saw. Two
-- devices merging over the same version must not both land: the second would
-- erase what the first brought. Each row comes with `base`, the cursor of the
-- version it was merged over (0: no row yet); if the row moved on meanwhile,
-- nothing of the call is written and it fails with 40001, and the device
-- reads what changed, merges again and sends again. All or nothing, in one
-- request; the caller's rights and the policy above apply (invoker).
create or replace function public.pieces_deposer(lignes jsonb)
returns table (cle text, curseur bigint)
language plpgsql security invoker set search_path = pg_catalog, pg_temp as $$
#variable_conflict use_column
declare
  l jsonb;
  n integer;
  base bigint;
begin
  if jsonb_typeof(lignes) is distinct from 'array' then
    raise exception using errcode = '22023', message = 'lignes: un tableau de pièces est attendu';
  end if;
  for l in select value from jsonb_array_elements(lignes) loop
    base := coalesce((l->>'base')::bigint, 0);
    if base = 0 then
      insert into public.pieces as p (cle, data, appareil) values (l->>'cle', l->'data', l->>'appareil')
        on conflict (user_id, cle) do nothing;
    else
      update public.pieces as p set data = l->'data', appareil = l->>'appareil'
        where p.user_id = auth.uid() and p.cle = l->>'cle' and p.curseur = base;
    end if;
    get diagnostics n = row_count;
    if n = 0 then
      raise exception using errcode = '40001', message = 'pièce changée entre-temps', detail = l->>'cle';
    end if;
  end loop;
  return query select p.cle, p.curseur from public.pieces p
    where p.user_id = auth.uid() and p.cle in (select x->>'cle' from jsonb_array_elements(lignes) x);
end
$$;
revoke all on function public.pieces_deposer(jsonb) from public, anon, authenticated;
grant execute on function public.pieces_deposer(jsonb) to authenticated, service_role;

-- The devices of an account, as each last exchanged: what the account dialog
-- lists. The time is the server's.
create table if not exists public.appareils (
  user_id uuid not null default auth.uid() references auth.users(id) on delete cascade,
  appareil text not null check (length(appareil) between 1 and 200),
  genre text not null check (length(genre) between 1 and 60),
  nom text not null default '' check (length(nom) <= 200),
  vu_le timestamptz not null default now(),
  primary key (user_id, appareil)
);

alter table public.appareils enable row level security;
revoke all on public.appareils from public, anon, authenticated;
grant all on public.appareils to service_role;
grant select, delete on public.appareils to authenticated;
grant insert (user_id, appareil, genre, nom) on public.appareils to authenticated;
grant update (genre, nom) on public.appareils to authenticated;

drop policy if exists appareils_proprietaire on public.appareils;
create policy appareils_proprietaire on public.appareils for all to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());

create or replace function public.appareils_vu() returns trigger
language plpgsql set search_path = pg_catalog, pg_temp as $$
begin
  new.vu_le := now();
  return new;
end
$$;
revoke all on function public.appareils_vu() from public, anon, authenticated;

drop trigger if exists appareils_vu on public.appareils;
create trigger appareils_vu before insert or update on public.appareils
  for each row execute function public.appareils_vu();
