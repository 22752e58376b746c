-- Friends: the list, a request by user name, the answer, the removal.
-- Each acts only for the signed-in person (auth.uid()) and reads the tables
-- as their owner, behind a fixed search path. Safe to run again.

drop function if exists public.mes_amis();
create function public.mes_amis()
returns table (id uuid, username text, avatar_url text, color text, presence text, statut text, demande_par uuid)
language sql stable security definer set search_path = public, pg_temp as $$
  select p.id, p.username, p.avatar_url, p.color,
         -- a pending request shows who asks, never their state
         case when f.statut = 'accepted' then pr.state end,
         f.statut, f.demande_par
  from public.friendships f
  join public.profiles p
    on p.id = case when f.demande_par = auth.uid() then f.demande_a else f.demande_par end
  left join public.presence pr on pr.user_id = p.id
  where auth.uid() in (f.demande_par, f.demande_a)
  order by f.statut desc, p.username nulls last, p.id
$$;

create or replace function public.demander_ami(nom text) returns text
language plpgsql volatile security definer set search_path = public, pg_temp as $$
declare
  moi uuid := auth.uid();
  autre uuid;
  f public.friendships;
begin
  if moi is null then
    return 'non_connecte';
  end if;
  select p.id into autre from public.profiles p where p.username = lower(btrim(coalesce(nom, '')));
  if autre is null then
    return 'inconnu';
  end if;
  if autre = moi then
    return 'soi_meme';
  end if;
  -- two people asking each other at the same moment take turns
  perform pg_advisory_xact_lock(hashtextextended(least(moi, autre)::text || greatest(moi, autre)::text, 0));
  select * into f from public.friendships x
    where (x.demande_par = moi and x.demande_a = autre) or (x.demande_par = autre and x.demande_a = moi);
  if not found then
    insert into public.friendships (demande_par, demande_a) values (moi, autre);
    return 'envoye';
  end if;
  if f.statut = 'accepted' then
    return 'deja_ami';
  end if;
  if f.demande_par = moi then
    return 'deja_demande';
  end if;
  -- the other had already asked: asking back is accepting
  update public.friendships set statut = 'accepted', updated_at = now()
    where demande_par = autre and demande_a = moi;
  return 'accepte';
end
$$;

create or replace function public.repondre_ami(autre uuid, accepter boolean) returns void
language plpgsql volatile security definer set search_path = public, pg_temp as $$
declare
  moi uuid := auth.uid();
begin
  if moi is null then
    raise exception using errcode = '42501', message = 'Il faut être connecté.';
  end if;
  if accepter then
    update public.friendships set statut = 'accepted', updated_at = now()
      where demande_par = autre and demande_a = moi and statut = 'pending';
  else
    delete from public.friendships
      where demande_par = autre and demande_a = moi and statut = 'pending';
  end if;
  if not found then
    raise exception using errcode = 'P0001', message = 'Aucune demande en attente de cette personne.';
  end if;
end
$$;

create or replace function public.retirer_ami(autre uuid) returns void
language plpgsql volatile security definer set search_path = public, pg_temp as $$
declare
  moi uuid := auth.uid();
begin
  if moi is null then
    raise exception using errcode = '42501', message = 'Il faut être connecté.';
  end if;
  delete from public.friendships
    where (demande_par = moi and demande_a = autre) or (demande_par = autre and demande_a = moi);
end
$$;

revoke all on function public.mes_amis() from public;
revoke all on function public.demander_ami(text) from public;
revoke all on function public.repondre_ami(uuid, boolean) from public;
revoke all on function public.retirer_ami(uuid) from public;
grant execute on function public.mes_amis() to anon, authenticated, service_role;
grant execute on function public.demander_ami(text) to anon, authenticated, service_role;
grant execute on function public.repondre_ami(uuid, boolean) to anon, authenticated, service_role;
grant execute on function public.retirer_ami(uuid) to anon, authenticated, service_role;
