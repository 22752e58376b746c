-- What a hosted project holds after some use of the previous release: run on
-- a database made by the published scripts alone, before the current ones.
-- Accounts come in through invitations as they do there (the trigger makes
-- the profiles and the inviters' friendships); a copy of every table is kept
-- aside, for mise-a-jour/apres.sql to compare once the current scripts ran.
begin;

-- The instance's first account, on the administrator's invitation. The
-- trigger takes only unexpired codes: the invitations used below get their
-- dates of the past at the end.
insert into public.invites (code) values ('A1B2-C3D4-E5F6-0718');
insert into auth.users (id, email, email_confirmed_at, last_sign_in_at, raw_user_meta_data, created_at)
  values ('0a6f3c1e-5b7d-4e0a-9c43-2f1d8e6b7a01', 'camille@exemple.fr', '2026-09-01 08:05+02', '2026-12-14 07:58+01',
          '{"invite": "a1b2-c3d4-e5f6-0718"}', '2026-09-01 08:05+02');

-- Camille invites Noé and Inès; a third invitation waits, a fourth expired.
insert into public.invites (code, created_by) values
  ('9F8E-7D6C-5B4A-3921', '0a6f3c1e-5b7d-4e0a-9c43-2f1d8e6b7a01'),
  ('1122-3344-5566-7788', '0a6f3c1e-5b7d-4e0a-9c43-2f1d8e6b7a01');
insert into public.invites (code, created_by, created_at, expires_at) values
  ('C0DE-CAFE-F00D-BEEF', '0a6f3c1e-5b7d-4e0a-9c43-2f1d8e6b7a01', now() - interval '2 days', now() + interval '12 days'),
  ('DEAD-0000-2026-0001', '0a6f3c1e-5b7d-4e0a-9c43-2f1d8e6b7a01', '2026-06-01 09:00+02', '2026-06-15 09:00+02');
insert into auth.users (id, email, raw_user_meta_data, created_at) values
  ('1b7e4d2f-6c8e-4f1b-8d54-3e2f9f7c8b02', 'noe@exemple.fr', '{"invite": "9F8E-7D6C-5B4A-3921"}', '2026-09-04 07:30+02'),
  ('2c8f5e3a-7d9f-4a2c-9e65-4f3a0a8d9c03', 'ines@exemple.fr', '{"invite": " 1122-3344-5566-7788 "}', '2026-10-11 21:40+02');

-- Yanis, invited by the administrator too: nobody's friend yet, he asked Noé.
insert into public.invites (code) values ('7A7A-7A7A-7A7A-7A7A');
insert into auth.users (id, email, raw_user_meta_data, created_at)
  values ('3d9a6f4b-8eaf-4b3d-af76-5a4b1b9eac04', 'yanis@exemple.fr', '{"invite": "7a7a-7a7a-7a7a-7a7a"}', '2026-11-02 10:20+01');
insert into public.friendships (demande_par, demande_a, statut, created_at, updated_at)
  values ('3d9a6f4b-8eaf-4b3d-af76-5a4b1b9eac04', '1b7e4d2f-6c8e-4f1b-8d54-3e2f9f7c8b02', 'pending', '2026-11-03 18:00+01', '2026-11-03 18:00+01');

update public.profiles set username = 'camille', color = '#3B82F6', avatar_url = 'data:image/webp;base64,UklGRh4AAABXRUJQVlA4TBEAAAAvAAAAAAfQ//73v/+BiOh/AAA='
  where id = '0a6f3c1e-5b7d-4e0a-9c43-2f1d8e6b7a01';
update public.profiles set username = 'noe', color = '#10b981' where id = '1b7e4d2f-6c8e-4f1b-8d54-3e2f9f7c8b02';
update public.profiles set username = 'ines_r' where id = '2c8f5e3a-7d9f-4a2c-9e65-4f3a0a8d9c03';
update public.profiles set username = 'yanis', color = '#f59e0b' where id = '3d9a6f4b-8eaf-4b3d-af76-5a4b1b9eac04';

update public.invites i set created_at = u.created_at - interval '1 hour',
    expires_at = u.created_at + interval '13 days', used_at = u.created_at
  from auth.users u where u.id = i.used_by;
update public.friendships f set created_at = u.created_at, updated_at = u.created_at
  from auth.users u where u.id = f.demande_a and f.statut = 'accepted';

-- Backups of the record as the page sends them, and declared states.
insert into public.snapshots (user_id, data, version, appareil, updated_at) values
  ('0a6f3c1e-5b7d-4e0a-9c43-2f1d8e6b7a01',
   '{"v": 2, "settings": {"dayStart": 6, "dayEnd": 24, "snap": 15, "pleines24h": true},
     "blocks": [{"id": "b1", "date": "2026-12-14", "start": 540, "end": 630, "title": "Écrire le rapport", "cat": "travail"},
                {"id": "b2", "date": "2026-12-14", "start": 720, "end": 780, "title": "Déjeuner « au calme »", "cat": "perso"}],
     "tasks": [{"id": "t1", "title": "Relire l''article", "status": "open", "due": "2026-12-18"}],
     "journal": {"2026-12-13": "<p>Une journée <b>pleine</b>.</p>"},
     "tlog": {"2026-12-14": {"eau": 6, "cafe": 2}}}',
   2, 'bureau', '2026-12-14 18:02:11+01'),
  ('1b7e4d2f-6c8e-4f1b-8d54-3e2f9f7c8b02', '{"v": 2, "blocks": [], "tasks": []}', 2, 'portable', '2026-12-01 09:00+01'),
  ('2c8f5e3a-7d9f-4a2c-9e65-4f3a0a8d9c03', '{"blocks": [{"id": "x", "date": "2026-10-12", "start": 600, "end": 660, "title": "Sport"}]}', 1, null, '2026-10-12 22:00+02');
insert into public.presence (user_id, state, updated_at) values
  ('0a6f3c1e-5b7d-4e0a-9c43-2f1d8e6b7a01', 'concentre', '2026-12-14 09:00+01'),
  ('1b7e4d2f-6c8e-4f1b-8d54-3e2f9f7c8b02', 'absent', '2026-12-13 20:00+01'),
  ('3d9a6f4b-8eaf-4b3d-af76-5a4b1b9eac04', 'disponible', '2026-12-10 08:00+01');

-- The copy the upgraded database is compared with.
create schema avant_mise_a_jour;
create table avant_mise_a_jour.profiles as table public.profiles;
create table avant_mise_a_jour.invites as table public.invites;
create table avant_mise_a_jour.snapshots as table public.snapshots;
create table avant_mise_a_jour.presence as table public.presence;
create table avant_mise_a_jour.friendships as table public.friendships;

commit;
