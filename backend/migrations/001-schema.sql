-- KAVELO tables: profiles, invitations, snapshots, presence and friendships.
-- Runs as is in a hosted Supabase project's SQL editor, and again without harm.
-- Every table is locked by row-level security; the grants below only say
-- which columns each role may reach at all, the policies say which rows.

create table if not exists public.profiles (
  id uuid primary key references auth.users(id) on delete cascade,
  username text unique check (username ~ '^[a-z0-9_-]{2,24}$'),
  color text check (color ~ '^#[0-9A-Fa-f]{6}$'),
  avatar_url text,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

-- Invitation codes: 64 random bits from the server's strong generator,
-- written as four groups of four hexadecimal digits.
create or replace function public.nouveau_code_invitation() returns text
language sql volatile set search_path = pg_catalog, pg_temp as $$
  select upper(substr(h, 1, 4) || '-' || substr(h, 5, 4) || '-' || substr(h, 9, 4) || '-' || substr(h, 18, 4))
  from (select replace(gen_random_uuid()::text, '-', '') as h) as u
$$;

create table if not exists public.invites (
  code text primary key default public.nouveau_code_invitation(),
  -- null for the invitations an administrator makes with the service role
  -- (the very first account of an instance is made that way)
  created_by uuid references auth.users(id) on delete cascade,
  created_at timestamptz not null default now(),
  expires_at timestamptz not null default now() + interval '14 days',
  used_by uuid references auth.users(id) on delete set null,
  used_at timestamptz
);
create index if not exists invites_created_by on public.invites (created_by);

create table if not exists public.snapshots (
  user_id uuid primary key references auth.users(id) on delete cascade,
  data jsonb not null,
  version integer not null default 2,
  appareil text,
  updated_at timestamptz not null default now()
);

create table if not exists public.presence (
  user_id uuid primary key references auth.users(id) on delete cascade,
  state text not null default 'disponible' check (state in ('disponible', 'concentre', 'absent')),
  updated_at timestamptz not null default now()
);

-- One row per pair of people, whoever asked first; "pending" until the other
-- accepts. Written only through the friends functions.
create table if not exists public.friendships (
  demande_par uuid not null references auth.users(id) on delete cascade,
  demande_a uuid not null references auth.users(id) on delete cascade,
  statut text not null default 'pending' check (statut in ('pending', 'accepted')),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  primary key (demande_par, demande_a),
  check (demande_par <> demande_a)
);
create unique index if not exists friendships_paire
  on public.friendships (least(demande_par, demande_a), greatest(demande_par, demande_a));

-- Read by the profile policy; a definer function so that the policy does not
-- depend on what the caller may read of the friendships.
create or replace function public.sont_amis(a uuid, b uuid) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select exists (
    select 1 from public.friendships f
    where f.statut = 'accepted'
      and ((f.demande_par = a and f.demande_a = b) or (f.demande_par = b and f.demande_a = a)))
$$;
revoke all on function public.sont_amis(uuid, uuid) from public, anon;
grant execute on function public.sont_amis(uuid, uuid) to authenticated, service_role;

alter table public.profiles enable row level security;
alter table public.invites enable row level security;
alter table public.snapshots enable row level security;
alter table public.presence enable row level security;
alter table public.friendships enable row level security;

-- A hosted project grants everything on new tables to anon and authenticated;
-- start from nothing and open column by column.
revoke all on public.profiles, public.invites, public.snapshots, public.presence, public.friendships
  from public, anon, authenticated;
grant all on public.profiles, public.invites, public.snapshots, public.presence, public.friendships
  to service_role;

-- The reachability probe reads `id` without a user: it must answer, and
-- answer no row.
grant select (id) on public.profiles to anon;
grant select on public.profiles to authenticated;
grant update (username, color, avatar_url) on public.profiles to authenticated;

grant select on public.invites to authenticated;
grant insert (created_by) on public.invites to authenticated;

grant select, insert, update, delete on public.snapshots to authenticated;
grant select, insert, update, delete on public.presence to authenticated;
grant select on public.friendships to authenticated;

drop policy if exists profiles_lecture on public.profiles;
create policy profiles_lecture on public.profiles for select to authenticated
  using (id = auth.uid() or public.sont_amis(auth.uid(), id));
drop policy if exists profiles_modification on public.profiles;
create policy profiles_modification on public.profiles for update to authenticated
  using (id = auth.uid()) with check (id = auth.uid());

drop policy if exists invites_lecture on public.invites;
create policy invites_lecture on public.invites for select to authenticated
  using (created_by = auth.uid());
drop policy if exists invites_creation on public.invites;
create policy invites_creation on public.invites for insert to authenticated
  with check (created_by = auth.uid());

drop policy if exists snapshots_proprietaire on public.snapshots;
create policy snapshots_proprietaire on public.snapshots for all to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());

drop policy if exists presence_proprietaire on public.presence;
create policy presence_proprietaire on public.presence for all to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());

drop policy if exists friendships_lecture on public.friendships;
create policy friendships_lecture on public.friendships for select to authenticated
  using (auth.uid() in (demande_par, demande_a));

create or replace function public.maj_updated_at() returns trigger
language plpgsql set search_path = pg_catalog, pg_temp as $$
begin
  new.updated_at := now();
  return new;
end
$$;
drop trigger if exists profiles_updated_at on public.profiles;
create trigger profiles_updated_at before update on public.profiles
  for each row execute function public.maj_updated_at();
