-- Friends: a request by user name in every answer word, the answer, the
-- removal, the list; always for the signed-in person only.
begin;
select plan(33);

select tests.new_user('a@t.fr', null, 'alice') as a \gset
select tests.new_user('b@t.fr', null, 'bruno') as b \gset
select tests.new_user('c@t.fr', null, 'chloe') as c \gset
select tests.new_user('f@t.fr', :'a', 'fanny') as f \gset
insert into public.presence (user_id, state) values (:'f', 'concentre'), (:'b', 'absent');

select is(tests.value_as('anon', null, $$select public.demander_ami('bruno')$$), 'non_connecte', 'signed out: non_connecte');
select is(tests.value_as('authenticated', :'a', $$select public.demander_ami('personne')$$), 'inconnu', 'no such name: inconnu');
select is(tests.value_as('authenticated', :'a', $$select public.demander_ami('')$$), 'inconnu', 'an empty name: inconnu');
select is(tests.value_as('authenticated', :'a', $$select public.demander_ami(' Alice ')$$), 'soi_meme', 'oneself, in any case: soi_meme');
select is(tests.value_as('authenticated', :'a', $$select public.demander_ami('fanny')$$), 'deja_ami', 'a friend by invitation: deja_ami');
select is(tests.value_as('authenticated', :'a', $$select public.demander_ami('BRUNO')$$), 'envoye', 'a new request: envoye');
select is(tests.value_as('authenticated', :'a', $$select public.demander_ami('bruno')$$), 'deja_demande', 'asked again: deja_demande');
select is((select count(*) from public.friendships where least(demande_par, demande_a) = least(:'a'::uuid, :'b'::uuid)
           and greatest(demande_par, demande_a) = greatest(:'a'::uuid, :'b'::uuid)), 1::bigint, 'still one row for the pair');

-- the list, from both sides
select is(tests.rows_as('authenticated', :'a', 'select * from public.mes_amis()'), 2::bigint, 'A: F and the pending B');
select is(tests.value_as('authenticated', :'a', format('select statut || '' '' || demande_par from public.mes_amis() where id = %L', :'b')),
          'pending ' || :'a'::text, 'A sees the request sent to B, sent by A');
select is(tests.value_as('authenticated', :'b', format('select statut || '' '' || demande_par || '' '' || username from public.mes_amis() where id = %L', :'a')),
          'pending ' || :'a'::text || ' alice', 'B sees the request received from alice');
select is(tests.value_as('authenticated', :'a', format('select presence from public.mes_amis() where id = %L', :'f')), 'concentre', 'a friend''s declared state shows');
select is(tests.value_as('authenticated', :'a', format('select presence from public.mes_amis() where id = %L', :'b')), null, 'a pending person''s state does not');
select is(tests.rows_as('authenticated', :'c', 'select * from public.mes_amis()'), 0::bigint, 'C has nobody');
select is(tests.rows_as('anon', null, 'select * from public.mes_amis()'), 0::bigint, 'signed out: an empty list');

-- answering
select is(tests.try_as('authenticated', :'c', format('select public.repondre_ami(%L, true)', :'a')), 'P0001', 'C cannot accept a request addressed to B');
select is(tests.try_as('authenticated', :'a', format('select public.repondre_ami(%L, true)', :'b')), 'P0001', 'A cannot accept their own request');
select is(tests.try_as('authenticated', :'b', format('select public.repondre_ami(%L, true)', :'a')), 'ok:1', 'B accepts');
select is(tests.value_as('authenticated', :'a', format('select statut from public.mes_amis() where id = %L', :'b')), 'accepted', 'A and B are friends');
select is(tests.value_as('authenticated', :'a', $$select public.demander_ami('bruno')$$), 'deja_ami', 'asked once friends: deja_ami');
select is(tests.rows_as('authenticated', :'a', format('select * from public.profiles where id = %L', :'b')), 1::bigint, 'a friend''s profile becomes visible');

-- a request crossing another one is an acceptance
select is(tests.value_as('authenticated', :'c', $$select public.demander_ami('alice')$$), 'envoye', 'C asks A');
select is(tests.value_as('authenticated', :'a', $$select public.demander_ami('chloe')$$), 'accepte', 'A asks C back: accepte');
select is(tests.value_as('authenticated', :'c', format('select statut from public.mes_amis() where id = %L', :'a')), 'accepted', 'C and A are friends');

-- refusing and removing
select is(tests.value_as('authenticated', :'b', $$select public.demander_ami('chloe')$$), 'envoye', 'B asks C');
select is(tests.try_as('authenticated', :'c', format('select public.repondre_ami(%L, false)', :'b')), 'ok:1', 'C refuses');
select is(tests.rows_as('authenticated', :'b', format('select * from public.mes_amis() where id = %L', :'c')), 0::bigint, 'the refused request is gone');
select is(tests.try_as('anon', null, format('select public.retirer_ami(%L)', :'a')), '42501', 'signed out: removing is refused');
select is(tests.try_as('authenticated', :'c', format('select public.retirer_ami(%L)', :'b')), 'ok:1', 'C removes someone who is not a friend: nothing happens');
select is(tests.rows_as('authenticated', :'a', 'select * from public.mes_amis()'), 3::bigint, '... and A''s friends are untouched');
select is(tests.try_as('authenticated', :'a', format('select public.retirer_ami(%L)', :'b')), 'ok:1', 'A removes B');
select is(tests.rows_as('authenticated', :'b', format('select * from public.mes_amis() where id = %L', :'a')), 0::bigint, 'the friendship is gone for both');

select is((select count(*) from pg_proc where proname in ('mes_amis', 'demander_ami', 'repondre_ami', 'retirer_ami')
           and prosecdef and 'search_path=public, pg_temp' = any(proconfig)), 4::bigint,
          'the four functions are definers with a fixed search path');

select * from finish();
rollback;
