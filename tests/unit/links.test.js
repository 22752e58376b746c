// Tools view, the address rules: what each kind of address becomes in the frame, which
// addresses can never be framed and why, which sites are known to accept framing, and
// which addresses may be opened at all.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  embedSrc, integrable, guessEmbed, adresseOutil, avertissementCadre, hoteAffiche, HOTES,
} from '../../.publication/app/links.js';

describe('embedSrc', () => {
  /** [address typed, address framed] */
  const cas = [
    // whiteboard: board or live-embed path, any sub-host, query kept, final "/" optional
    ['https://miro.com/app/board/uXjVabc=/', 'https://miro.com/app/live-embed/uXjVabc=/'],
    ['https://miro.com/app/board/uXjVabc=', 'https://miro.com/app/live-embed/uXjVabc=/'],
    ['https://miro.com/app/board/uXjVabc=/?share_link_id=42', 'https://miro.com/app/live-embed/uXjVabc=/?share_link_id=42'],
    ['https://www.miro.com/app/board/uXjVabc=/more/path?x=1', 'https://miro.com/app/live-embed/uXjVabc=/?x=1'],
    ['https://eu.miro.com/app/live-embed/b1/', 'https://miro.com/app/live-embed/b1/'],
    ['http://MIRO.com/app/board/b2', 'https://miro.com/app/live-embed/b2/'],
    ['https://miro.com/app/dashboard/', 'https://miro.com/app/dashboard/'],
    ['https://miro.com/app/board/', 'https://miro.com/app/board/'],
    // short link
    ['https://youtu.be/dQw4w9WgXcQ', 'https://www.youtube.com/embed/dQw4w9WgXcQ?rel=0'],
    ['https://youtu.be/dQw4w9WgXcQ?list=PL123&t=10', 'https://www.youtube.com/embed/dQw4w9WgXcQ?rel=0&list=PL123'],
    ['http://www.youtu.be/abc', 'https://www.youtube.com/embed/abc?rel=0'],
    ['https://youtu.be/', 'https://youtu.be/'],
    // music player
    ['https://open.spotify.com/embed/playlist/37i9dQ?utm=1', 'https://open.spotify.com/embed/playlist/37i9dQ?utm=1'],
    ['https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC?si=abc', 'https://open.spotify.com/embed/track/4uLU6hMCjMI75M1A2tKUQC'],
    ['https://open.spotify.com/album/1A2_b-3', 'https://open.spotify.com/embed/album/1A2_b-3'],
    ['https://open.spotify.com/playlist/x9', 'https://open.spotify.com/embed/playlist/x9'],
    ['https://open.spotify.com/artist/a1', 'https://open.spotify.com/embed/artist/a1'],
    ['https://open.spotify.com/show/s1', 'https://open.spotify.com/embed/show/s1'],
    ['https://open.spotify.com/episode/e1', 'https://open.spotify.com/embed/episode/e1'],
    ['https://open.spotify.com/user/bob', 'https://open.spotify.com/user/bob'],
    ['https://open.spotify.com/', 'https://open.spotify.com/'],
    // video service
    ['https://www.youtube.com/embed/abc?start=5', 'https://www.youtube.com/embed/abc?start=5'],
    ['https://www.youtube.com/watch?v=abc', 'https://www.youtube.com/embed/abc?rel=0'],
    ['https://www.youtube.com/watch?v=abc&list=PLxyz&index=3', 'https://www.youtube.com/embed/abc?rel=0&list=PLxyz'],
    ['https://m.youtube.com/watch?v=abc', 'https://www.youtube.com/embed/abc?rel=0'],
    ['http://youtube.com/watch?feature=x&v=a%20b', 'https://www.youtube.com/embed/a b?rel=0'],
    ['https://www.youtube.com/playlist?list=PL42', 'https://www.youtube.com/embed/videoseries?rel=0&list=PL42'],
    ['https://www.youtube.com/playlist', 'https://www.youtube.com/playlist'],
    ['https://www.youtube.com/channel/UCabc_D-9', 'https://www.youtube.com/embed/videoseries?rel=0&list=UUabc_D-9'],
    ['https://www.youtube.com/channel/UCabc/videos', 'https://www.youtube.com/embed/videoseries?rel=0&list=UUabc'],
    ['https://www.youtube.com/channel/HCabc', 'https://www.youtube.com/channel/HCabc'],
    ['https://www.youtube.com/@quelquun', 'https://www.youtube.com/@quelquun'],
    // nothing to convert, or not an address at all
    ['https://docs.google.com/spreadsheets/d/1x/edit', 'https://docs.google.com/spreadsheets/d/1x/edit'],
    ['https://notyoutube.com/watch?v=abc', 'https://notyoutube.com/watch?v=abc'],
    ['https://youtube.com.evil.example/watch?v=abc', 'https://youtube.com.evil.example/watch?v=abc'],
    ['miro.com/app/board/b', 'miro.com/app/board/b'],
    ['pas une adresse', 'pas une adresse'],
    ['', ''],
  ];
  for (const [url, attendu] of cas) {
    test(url || '(empty)', () => assert.equal(embedSrc(url), attendu));
  }
});

describe('integrable', () => {
  const CHAINE = "Une page de chaîne n'est pas intégrable. Ouvre la chaîne, copie l'adresse en /channel/UC… ou celle d'une playlist.";
  const SITE_YT = "Le site YouTube refuse d'être intégré. Seules les vidéos et playlists le sont.";
  const MUSIQUE = "YouTube Music refuse d'être intégré. Utilise une playlist youtube.com classique.";
  const MIRO = "Seule l'adresse d'un tableau Miro est intégrable, pas la racine du site.";
  const WA = "WhatsApp n'autorise le cadrage que depuis ses propres domaines. Choisis « Fenêtre à part », ta session y sera conservée.";
  const SHOP = "Le site Quillane renvoie X-Frame-Options: DENY, c'est un réglage Shopify. Choisis « Fenêtre à part ».";
  const SPOTIFY = "Seuls un morceau, un album ou une playlist Spotify s'intègrent, pas le site entier.";
  /** [address, reason or null when it frames] */
  const cas = [
    ['https://music.youtube.com/watch?v=abc', MUSIQUE],
    ['https://music.youtube.com/', MUSIQUE],
    ['https://www.youtube.com/@chaine', CHAINE],
    ['https://m.youtube.com/@chaine/videos', CHAINE],
    ['https://www.youtube.com/c/Nom', CHAINE],
    ['https://www.youtube.com/user/nom', CHAINE],
    ['https://www.youtube.com/', SITE_YT],
    ['https://youtube.com', SITE_YT],
    ['https://www.youtube.com/feed/subscriptions', SITE_YT],
    ['https://www.youtube.com/feed/history', null],
    ['https://www.youtube.com/watch?v=abc', null],
    ['https://www.youtube.com/channel/UCabc', null],
    ['https://miro.com/', MIRO],
    ['https://www.miro.com/app/dashboard/', MIRO],
    ['https://miro.com/app/board/x/', null],
    ['https://miro.com/app/live-embed/x/', null],
    ['https://eu.miro.com/', null],
    ['https://web.whatsapp.com/', WA],
    ['https://whatsapp.com/', null],
    [`https://${HOTES.boutique}/collections/all`, SHOP],
    [`https://www.${HOTES.boutique}/`, SHOP],
    ['https://open.spotify.com/', SPOTIFY],
    ['https://open.spotify.com/user/bob', SPOTIFY],
    ['https://open.spotify.com/track', SPOTIFY],
    ['https://open.spotify.com/track/abc', null],
    ['https://open.spotify.com/embed/album/abc', null],
    ['https://open.spotify.com/episode/abc', null],
    ['https://docs.google.com/spreadsheets/d/1x/edit', null],
    ['https://example.org/', null],
    ['pas une adresse', null],
  ];
  for (const [url, raison] of cas) {
    test(url, () => {
      const r = integrable(url);
      if (raison === null) assert.deepEqual(r, { ok: true });
      else assert.deepEqual(r, { ok: false, raison });
    });
  }
});

test('guessEmbed knows the services that accept framing, nothing else', () => {
  const cas = [
    ['https://miro.com/app/board/x/', true],
    ['https://eu.miro.com/', true],
    ['https://www.youtube.com/watch?v=a', true],
    ['https://music.youtube.com/', true],
    ['https://youtu.be/a', true],
    ['https://open.spotify.com/track/a', true],
    ['https://spotify.com/', false],
    ['https://docs.google.com/spreadsheets/d/1', true],
    ['https://drive.google.com/', false],
    ['https://web.whatsapp.com/', false],
    ['https://www.notion.so/', false],
    ['https://miro.com.example.net/', false],
    ['youtube.com/watch?v=a', false],
    ['', false],
  ];
  for (const [url, attendu] of cas) assert.equal(guessEmbed(/** @type {string} */ (url)), attendu, String(url));
});

describe('only web addresses are stored', () => {
  test('what the link dialog stores from what was typed', () => {
    const cas = [
      ['  https://miro.com/app/board/x/  ', { url: 'https://miro.com/app/board/x/' }],
      ['', { url: '' }],
      ['   ', { url: '' }],
      ['miro.com/app/board/x/', { url: 'https://miro.com/app/board/x/' }],
      ['www.youtube.com/watch?v=abc', { url: 'https://www.youtube.com/watch?v=abc' }],
      ['http://example.org', { url: 'http://example.org' }],
      // a bare host with a port is a host, not the scheme "exemple.fr:"
      ['exemple.fr:8080/x', { url: 'https://exemple.fr:8080/x' }],
      ['192.168.1.4:8080', { url: 'https://192.168.1.4:8080' }],
    ];
    for (const [saisi, attendu] of cas) assert.deepEqual(adresseOutil(/** @type {string} */ (saisi)), attendu, String(saisi));
    // an e-mail address is not a web site with a user name
    for (const saisi of ['javascript:alert(1)', 'data:text/html,x', 'file:///tmp/a', 'mailto:a@b.fr', 'pas une adresse', 'localhost', 'ana@exemple.fr']) {
      const r = adresseOutil(saisi);
      assert.ok('erreur' in r, saisi);
      assert.match(r.erreur, /^Adresse refusée\. /, saisi);
    }
  });
});

test('the warning after saving a link: framed links only', () => {
  assert.equal(avertissementCadre('https://web.whatsapp.com/', 'app'),
    "WhatsApp n'autorise le cadrage que depuis ses propres domaines. Choisis « Fenêtre à part », ta session y sera conservée. → choisis « Fenêtre à part ».");
  assert.equal(avertissementCadre('https://www.notion.so/page', 'app'), 'Beaucoup de sites refusent le cadrage · « Fenêtre à part » marche toujours');
  assert.equal(avertissementCadre('https://www.youtube.com/watch?v=a', 'app'), null);
  assert.equal(avertissementCadre('https://docs.google.com/spreadsheets/d/1', 'app'), null);
  for (const mode of ['fenetre', 'navigateur']) {
    assert.equal(avertissementCadre('https://web.whatsapp.com/', mode), null, mode);
    assert.equal(avertissementCadre('https://www.notion.so/', mode), null, mode);
  }
  assert.equal(avertissementCadre('', 'app'), null);
});

test('the host shown on a card', () => {
  assert.equal(hoteAffiche('https://www.youtube.com/watch?v=a'), 'youtube.com');
  assert.equal(hoteAffiche('https://Docs.Google.com/x'), 'docs.google.com');
  assert.equal(hoteAffiche('miro.com/app'), 'miro.com/app');
  assert.equal(hoteAffiche('mailto:a@b.fr'), 'mailto:a@b.fr');
});
