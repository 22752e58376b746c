-- The daily backup composed by the server from the pieces it already holds, so
-- that no device sends its whole record for it: at twenty years of use that is
-- 30 MB, and the edit whose exchange fell due at the same time waited behind it.
-- The snapshot then holds the account's rows as they are, each piece's text and
-- marks, or its envelope when the account has a secret phrase: the server puts
-- them together without reading any of them. A device restores from it by
-- putting the pieces back together itself.
-- Runs as is in a hosted Supabase project's SQL editor, and again without harm.

-- The caller's rights and policies apply (invoker): it reads its own pieces and
-- writes its own snapshot, nobody else's.
create or replace function public.instantane_composer(appareil text)
returns timestamptz
language sql security invoker set search_path = pg_catalog, pg_temp as $$
  insert into public.snapshots as s (user_id, data, version, appareil, updated_at)
  select auth.uid(), jsonb_build_object('pieces', coalesce(jsonb_object_agg(p.cle, p.data), '{}'::jsonb)), 3, $1, now()
  from public.pieces p
  where p.user_id = auth.uid()
  on conflict (user_id) do update
    set data = excluded.data, version = excluded.version, appareil = excluded.appareil, updated_at = excluded.updated_at
  returning s.updated_at
$$;
revoke all on function public.instantane_composer(text) from public, anon, authenticated;
grant execute on function public.instantane_composer(text) to authenticated, service_role;

-- Once an account has a phrase, a snapshot made of pieces is accepted only when
-- every piece in it is an envelope of the phrase in place, as a snapshot of the
-- whole record is only as one envelope: nothing in the clear, nothing of a
-- former phrase. The rest of the rule is the one of 005-phrase.sql.
create or replace function public.exiger_chiffrement() returns trigger
language plpgsql security definer set search_path = pg_catalog, pg_temp as $$
declare
  g integer;
begin
  select p.generation into g from public.phrases p where p.user_id = new.user_id;
  if g is null or coalesce(jsonb_typeof(new.data -> 'c') = 'string' and (new.data ->> 'g') = g::text, false) then
    return new;
  end if;
  -- Nothing beside the pieces: a key of its own would carry the record in the clear.
  if tg_table_name = 'snapshots' and jsonb_typeof(new.data -> 'pieces') = 'object' and (new.data - 'pieces') = '{}'::jsonb
     and not exists (select 1 from jsonb_each(new.data -> 'pieces') as e
                     where not coalesce(jsonb_typeof(e.value -> 'c') = 'string' and (e.value ->> 'g') = g::text, false)) then
    return new;
  end if;
  raise exception using errcode = '42501',
    message = 'ce compte est chiffré : seules les données chiffrées avec la phrase secrète en place sont acceptées',
    detail = 'génération ' || g;
end
$$;
revoke all on function public.exiger_chiffrement() from public, anon, authenticated;
