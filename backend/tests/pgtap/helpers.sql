-- Helpers of the SQL tests: act as a role and a user the way the REST
-- interface does (role switched, claims set), then come back as the owner.
create extension if not exists pgtap;
create schema if not exists tests;
grant usage on schema tests to public;

create or replace function tests.as_role(r text, u uuid) returns void language plpgsql as $$
begin
  perform set_config('request.jwt.claims',
    case when u is null then json_build_object('role', r) else json_build_object('sub', u, 'role', r) end::text, true);
  perform set_config('role', r, true);
end
$$;

create or replace function tests.as_owner() returns void language plpgsql as $$
begin
  perform set_config('role', 'none', true);
  perform set_config('request.jwt.claims', '', true);
end
$$;

-- Rows a query answers for someone (an error propagates).
create or replace function tests.rows_as(r text, u uuid, q text) returns bigint language plpgsql as $$
declare n bigint;
begin
  perform tests.as_role(r, u);
  begin
    execute 'select count(*) from (' || q || ') as _q' into n;
  exception when others then
    perform tests.as_owner();
    raise;
  end;
  perform tests.as_owner();
  return n;
end
$$;

-- A statement run by someone: 'ok:' and the number of rows it touched, or
-- the SQLSTATE of its refusal.
create or replace function tests.try_as(r text, u uuid, q text) returns text language plpgsql as $$
declare n bigint;
begin
  perform tests.as_role(r, u);
  begin
    execute q;
    get diagnostics n = row_count;
  exception when others then
    perform tests.as_owner();
    return sqlstate;
  end;
  perform tests.as_owner();
  return 'ok:' || n;
end
$$;

-- The first column of the first row of a query run by someone, as text.
create or replace function tests.value_as(r text, u uuid, q text) returns text language plpgsql as $$
declare v text;
begin
  perform tests.as_role(r, u);
  begin
    execute q into v;
  exception when others then
    perform tests.as_owner();
    raise;
  end;
  perform tests.as_owner();
  return v;
end
$$;

-- A new account through an invitation of `inviter` (null: the service role's).
create or replace function tests.new_user(mail text, inviter uuid, name text) returns uuid language plpgsql as $$
declare c text; nid uuid;
begin
  insert into public.invites (created_by) values (inviter) returning code into c;
  insert into auth.users (email, raw_user_meta_data) values (mail, jsonb_build_object('invite', c))
    returning id into nid;
  update public.profiles set username = name where id = nid;
  return nid;
end
$$;

grant execute on all functions in schema tests to public;
