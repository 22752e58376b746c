-- Invitations: checking a code without revealing anything else, and the
-- account-creation trigger that spends it. Safe to run again.

create or replace function public.invitation_valide(code_saisi text) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select exists (
    select 1 from public.invites i
    where i.code = upper(btrim(coalesce(code_saisi, '')))
      and i.used_at is null and i.used_by is null
      and i.expires_at > now())
$$;
revoke all on function public.invitation_valide(text) from public;
grant execute on function public.invitation_valide(text) to anon, authenticated, service_role;

-- Every new account needs an unused, unexpired invitation, carried in the
-- sign-up metadata as `invite`. The inviter and the invitee become friends.
create or replace function public.handle_new_user() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  saisi text := upper(btrim(coalesce(new.raw_user_meta_data ->> 'invite', '')));
  inv public.invites;
begin
  if saisi = '' then
    raise exception using errcode = 'P0001',
      message = 'KAVELO est sur invitation : il faut un code d''invitation pour créer un compte.';
  end if;
  -- the row lock makes two sign-ups racing for one code take turns
  select * into inv from public.invites where code = saisi for update;
  if not found or inv.used_at is not null or inv.used_by is not null or inv.expires_at <= now() then
    raise exception using errcode = 'P0001',
      message = 'KAVELO est sur invitation : ce code d''invitation est inconnu, déjà utilisé ou expiré.';
  end if;
  update public.invites set used_by = new.id, used_at = now() where code = saisi;
  insert into public.profiles (id) values (new.id) on conflict (id) do nothing;
  if inv.created_by is not null and inv.created_by <> new.id then
    insert into public.friendships (demande_par, demande_a, statut)
      values (inv.created_by, new.id, 'accepted')
      on conflict do nothing;
  end if;
  return new;
end
$$;
revoke all on function public.handle_new_user() from public, anon, authenticated;

drop trigger if exists on_auth_user_created on auth.users;
create trigger on_auth_user_created after insert on auth.users
  for each row execute function public.handle_new_user();
