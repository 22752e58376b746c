-- What a hosted Supabase project provides before any migration runs: the
-- roles the REST interface switches to, the `auth` schema with its users and
-- `auth.uid()`, and the tables the local gateway keeps its sign-in state in.
-- Applied only to a local database; safe to run again.

create extension if not exists pgcrypto;

do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'anon') then
    create role anon nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticated') then
    create role authenticated nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'service_role') then
    create role service_role nologin noinherit bypassrls;
  end if;
end
$$;

create schema if not exists auth;
grant usage on schema auth to anon, authenticated, service_role;
grant usage on schema public to anon, authenticated, service_role;

-- Functions are executable by everyone unless a migration says otherwise,
-- as in the hosted project; tables are opened to the service role only.
alter default privileges in schema public grant all on tables to service_role;
alter default privileges in schema public grant all on sequences to service_role;
alter default privileges in schema public grant execute on functions to anon, authenticated, service_role;

create table if not exists auth.users (
  id uuid primary key default gen_random_uuid(),
  instance_id uuid,
  aud text not null default 'authenticated',
  role text not null default 'authenticated',
  email text unique,
  encrypted_password text,
  email_confirmed_at timestamptz,
  last_sign_in_at timestamptz,
  raw_app_meta_data jsonb not null default '{"provider":"email","providers":["email"]}',
  raw_user_meta_data jsonb not null default '{}',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

-- Claims emptied after a request (set_config to '') read as none, as on a hosted
-- project: a statement of the owner's that fires a trigger asking for the caller
-- then finds nobody, instead of failing on the empty text.
create or replace function auth.uid() returns uuid
language sql stable as $$
  select nullif(coalesce(
    current_setting('request.jwt.claim.sub', true),
    nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub'), '')::uuid
$$;

create or replace function auth.role() returns text
language sql stable as $$
  select nullif(coalesce(
    current_setting('request.jwt.claim.role', true),
    nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'role'), '')::text
$$;

create or replace function auth.jwt() returns jsonb
language sql stable as $$
  select coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb
$$;

-- Sign-in state of the gateway. Codes and refresh tokens are kept as keyed
-- hashes only: a copy of the database gives nobody a way to sign in.
create table if not exists auth.otp_codes (
  id bigserial primary key,
  email text not null,
  code_hash text not null,
  created_at timestamptz not null default now(),
  expires_at timestamptz not null,
  attempts integer not null default 0,
  spent_at timestamptz
);
create index if not exists otp_codes_email on auth.otp_codes (email, created_at desc);
-- The e-mailed sign-in link: its own random token, spent with the code, and
-- the checked address it leads back to.
alter table auth.otp_codes add column if not exists link_hash text;
alter table auth.otp_codes add column if not exists redirect_to text;
create unique index if not exists otp_codes_link on auth.otp_codes (link_hash);

create table if not exists auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users(id) on delete cascade,
  created_at timestamptz not null default now(),
  revoked_at timestamptz
);

create table if not exists auth.refresh_tokens (
  token_hash text primary key,
  session_id uuid not null references auth.sessions(id) on delete cascade,
  created_at timestamptz not null default now(),
  revoked_at timestamptz
);

revoke all on all tables in schema auth from anon, authenticated;
