// The sanitiser in the real browser: chosen cases with their exact output, a broad
// adversarial corpus and seeded random markup. For every input the output must obey
// the whitelist, be its own sanitised form, come back unchanged when the page parses
// it, and, once shown in the page and in an editor, run nothing and fetch nothing.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launch, openApp, requetesVues } from './harness.js';

/** @type {Awaited<ReturnType<typeof startServer>>} */
let server;
/** @type {import('playwright-core').Browser} */
let browser;
/** @type {Awaited<ReturnType<typeof openApp>>} */
let app;
/** Requests the page attempted after the traps were set. @type {string[]} */
const requetes = [];
let guetter = false;

before(async () => {
  server = await startServer();
  browser = await launch();
  app = await openApp(browser, server.origin);
  app.page.on('request', (r) => {
    // The development reload stream is the shell's own, opened at start-up; so is the
    // favicon of the page's <link rel="icon">, which chromium asks for when it likes
    // (as "other", never as the image an <img> would fetch).
    const favicon = r.resourceType() === 'other' && new URL(r.url()).pathname === '/icons/icon-192.png';
    // The version file is the test's own: asked for once a check is over (`requetesVues`).
    if (guetter && !favicon && !r.url().endsWith('/__reload') && !r.url().endsWith('/version.json')) requetes.push(`${r.resourceType()} ${r.url()}`);
  });
  await app.page.evaluate(async () => {
    await import('/app/editor.js');
    // The search's index, which the page loads by itself once it has drawn, is loaded
    // before the traps are set: a module of the page's own, not a fetch of the markup.
    await import('/app/recherche/moteur.js');
    const w = /** @type {any} */ (window);
    w.__coups = [];
    w.__piege = (/** @type {string} */ d) => w.__coups.push(String(d ?? 'piege'));
    for (const f of ['alert', 'confirm', 'prompt', 'print']) w[f] = (/** @type {any} */ x) => w.__coups.push(`${f}(${x})`);
    w.__hote = document.createElement('div');
    w.__hote.id = 'hoteEssai';
    document.body.append(w.__hote);
  });
  guetter = true;
});
after(async () => {
  await app?.context.close();
  await browser?.close();
  await server?.stop();
});

/**
 * Sanitises each input in the page and reports, per input, everything that breaks the
 * rules: an element or attribute outside the whitelist (as the page's own parser sees
 * the output), an address with another scheme, a second pass that changes the output,
 * a re-parse that changes it. The outputs are then shown in the page and in an editor.
 * @param {string[]} entrees
 */
async function verifier(entrees) {
  const vu = await app.page.evaluate(async (entrees) => {
    const { sanitiser, monterEditeur, ELEMENTS, SCHEMES } = await import('/app/editor.js');
    const w = /** @type {any} */ (window);
    const hote = w.__hote;
    const ed = monterEditeur(document.createElement('div'));
    hote.append(ed.zone.parentElement);
    const fautes = [];
    const sorties = [];
    for (const e of entrees) {
      const s = sanitiser(e);
      sorties.push(s);
      const bout = `${JSON.stringify(e).slice(0, 120)} → ${JSON.stringify(s).slice(0, 120)}`;
      if (sanitiser(s) !== s) fautes.push(`not a fixed point: ${bout}`);
      const vue = document.createElement('div');
      hote.append(vue);
      vue.innerHTML = s;
      if (vue.innerHTML !== s) fautes.push(`changes when re-parsed: ${bout}`);
      for (const el of vue.querySelectorAll('*')) {
        if (el.namespaceURI !== 'http://www.w3.org/1999/xhtml' || !ELEMENTS.has(el.tagName)) fautes.push(`element ${el.tagName}: ${bout}`);
        const noms = [...el.attributes].map((a) => a.name);
        if (el.tagName === 'A' && noms.length) {
          if (noms.join() !== 'href,target,rel') fautes.push(`link attributes ${noms}: ${bout}`);
          let scheme = null;
          try { scheme = new URL(el.getAttribute('href')).protocol; } catch { /* not absolute: reported below */ }
          if (!SCHEMES.has(scheme)) fautes.push(`address ${el.getAttribute('href')}: ${bout}`);
          if (el.getAttribute('target') !== '_blank' || el.getAttribute('rel') !== 'noopener noreferrer') fautes.push(`link target: ${bout}`);
        } else if (noms.length) fautes.push(`attributes ${noms} on ${el.tagName}: ${bout}`);
      }
      ed.definirValeur(e);
      if (ed.zone.innerHTML !== s) fautes.push(`editor shows something else: ${bout}`);
      for (const el of ed.zone.querySelectorAll('*')) {
        if (!ELEMENTS.has(el.tagName)) fautes.push(`editor element ${el.tagName}: ${bout}`);
      }
    }
    // Whatever was going to fire (load and error events, animations, focus) has had
    // two frames and a turn of the event loop to do so.
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0))));
    return { fautes, coups: [...w.__coups], sorties };
  }, entrees);
  await requetesVues(app.page);
  return vu;
}

/**
 * Runs one of the editor's text functions in the page on each case's input.
 * @param {'sanitiser' | 'versTexte' | 'enMarkdown'} fonction @param {string[][]} cas [name, input, expected]
 */
async function parCas(fonction, cas) {
  const sorties = await app.page.evaluate(async ({ fonction, entrees }) => {
    const mod = await import('/app/editor.js');
    return entrees.map((e) => mod[fonction](e));
  }, { fonction, entrees: cas.map((c) => c[1]) });
  cas.forEach(([nom, , attendu], i) => assert.equal(sorties[i], attendu, nom));
}

describe('chosen cases and their exact output', () => {
  const cas = [
    ['bold text followed by a script keeps the script text as plain text', '<b>gras</b><script>x()</script>', '<b>gras</b>x()'],
    ['a script address with a click handler leaves a bare link', '<a href="javascript:alert(1)" onclick="x()">lien</a>', '<a>lien</a>'],
    ['an https link is normalised and opens apart', '<a href="HTTPS://Exemple.FR/a b?x=1#c">site</a>', '<a href="https://exemple.fr/a%20b?x=1#c" target="_blank" rel="noopener noreferrer">site</a>'],
    ['a mail link', '<a href="mailto:ana@exemple.fr">écrire</a>', '<a href="mailto:ana@exemple.fr" target="_blank" rel="noopener noreferrer">écrire</a>'],
    ['a telephone link', '<a href="tel:+33123456789" title="t">appeler</a>', '<a href="tel:+33123456789" target="_blank" rel="noopener noreferrer">appeler</a>'],
    ['a link without an address stays inert text', '<a name="x" id="y">ancre</a>', '<a>ancre</a>'],
    ['target and rel given by the input are replaced', '<a href="https://a.fr/" target="_self" rel="opener">a</a>', '<a href="https://a.fr/" target="_blank" rel="noopener noreferrer">a</a>'],
    ['style and class go, the paragraph stays', '<p style="color:red" class="k" id="i" data-x="1">texte</p>', '<p>texte</p>'],
    ['font, table and heading give their text; a picture disappears', '<font color="red">f</font><table><tr><td>c</td></tr></table><h1>t</h1><img src="x" alt="a">', 'fct'],
    ['nested disallowed elements go at every depth', '<section><article><font><em class="x">a</em></font></article></section>', '<em>a</em>'],
    ['comments disappear', 'a<!-- caché -->b<!---->c', 'abc'],
    ['every allowed element keeps its place', '<div><p><b>b</b><strong>s</strong><i>i</i><em>e</em><u>u</u><span>n</span><br></p><ul><li>1</li></ul><ol><li>2</li></ol></div>', '<div><p><b>b</b><strong>s</strong><i>i</i><em>e</em><u>u</u><span>n</span><br></p><ul><li>1</li></ul><ol><li>2</li></ol></div>'],
    ['a stray closing tag drops nothing that follows it', 'avant</div>après<b>x</b></body></html>fin', 'avantaprès<b>x</b>fin'],
    ['markup characters in text stay text', '<p>1 &lt; 2 &amp;&amp; 3 &gt; 2</p>', '<p>1 &lt; 2 &amp;&amp; 3 &gt; 2</p>'],
    ['upper-case tags are the same elements', '<B>g</B><LI>l</LI>', '<b>g</b><li>l</li>'],
    ['a p emptied of its table is split the way the page would split it', '<p>a<table><tr><td><p>x</p></td></tr></table>b</p>', '<p>a</p><p>x</p>b<p></p>'],
    ['an SVG link is not an HTML link', '<a href="https://a.fr/">a<svg><a href="https://b.fr/">b</a></svg></a>', '<a href="https://a.fr/" target="_blank" rel="noopener noreferrer">ab</a>'],
    ['a link inside a link is rebuilt as the page would', '<a href="https://a.fr/">a<table><tr><td><a href="https://b.fr/">b</a></td></tr></table></a>', '<a href="https://a.fr/" target="_blank" rel="noopener noreferrer">a</a><a href="https://b.fr/" target="_blank" rel="noopener noreferrer">b</a>'],
    ['nothing', '', ''],
  ];
  test('table', () => parCas('sanitiser', cas));

  test('an element left open on raw text keeps its text and adds nothing to it', async () => {
    // Parsed inside a document's text, these used to come out with "</div></body></html>"
    // appended, taken from the document around them.
    const cas = [
      // xmp and plaintext close an open paragraph, as the page's parser does too.
      ['script', 'alert(1)//', 'alert(1)//', '<p>alert(1)//</p>'],
      ['style', 'b{color:red}', 'b{color:red}', '<p>b{color:red}</p>'],
      ['iframe', '<b>x', '&lt;b&gt;x', '<p>&lt;b&gt;x</p>'],
      ['textarea', '<i>y</i>', '&lt;i&gt;y&lt;/i&gt;', '<p>&lt;i&gt;y&lt;/i&gt;</p>'],
      ['xmp', 'a<b', 'a&lt;b', '<p></p>a&lt;b'],
      ['noembed', 'n', 'n', '<p>n</p>'],
      ['noframes', 'f', 'f', '<p>f</p>'],
      ['title', 't&amp;', 't&amp;', '<p>t&amp;</p>'],
      ['plaintext', '<p>p', '&lt;p&gt;p', '<p></p>&lt;p&gt;p'],
    ].flatMap(([el, dedans, sortie, dansP]) => [
      [`<${el}> unclosed`, `<${el}>${dedans}`, sortie],
      [`<${el}> unclosed after text`, `<b>a</b><${el}>${dedans}`, `<b>a</b>${sortie}`],
      [`<${el}> unclosed in a paragraph`, `<p><${el}>${dedans}`, dansP],
    ]);
    await parCas('sanitiser', cas);
    const textes = await app.page.evaluate(async (entrees) => {
      const { versTexte } = await import('/app/editor.js');
      return entrees.map((e) => versTexte(e));
    }, cas.map((c) => c[1]));
    for (const t of textes) assert.doesNotMatch(t, /<\/?(div|body|html)>/);
  });

  test('form controls named after DOM properties neither break the walk nor lose the text', async () => {
    const noms = ['parentNode', 'firstChild', 'nextSibling', 'nodeType', 'namespaceURI', 'localName', 'tagName', 'nodeName',
      'insertBefore', 'removeChild', 'replaceWith', 'append', 'childNodes', 'attributes', 'ownerDocument', 'getAttribute',
      'innerHTML', 'textContent', 'firstElementChild', 'hasAttribute'];
    const cas = noms.flatMap((n) => [
      [`input ${n}`, `<form><input name="${n}"></form>`, ''],
      [`input ${n} among text`, `avant<form><input name="${n}">dans <b>gras</b></form>après`, 'avantdans <b>gras</b>après'],
      // A form closes an open paragraph, as the page's parser does too.
      [`input ${n} after a paragraph`, `<p>a<form id="${n}"><input id="${n}"><img name="${n}">t</form></p>`, '<p>a</p>t<p></p>'],
      [`two controls ${n}`, `<form><input name="${n}"><select name="${n}"></select>x<a href="https://ok.fr/">l</a></form>`,
        'x<a href="https://ok.fr/" target="_blank" rel="noopener noreferrer">l</a>'],
    ]);
    await parCas('sanitiser', cas);
    const { fautes, coups } = await verifier(cas.map((c) => c[1]));
    assert.deepEqual(fautes, []);
    assert.deepEqual(coups, []);
  });

  test('values that are not text', async () => {
    const sorties = await app.page.evaluate(async () => {
      const { sanitiser } = await import('/app/editor.js');
      return [null, undefined, 42, { toString: () => '<b>x</b>' }, ['<b>x</b>']].map((v) => sanitiser(v));
    });
    assert.deepEqual(sorties, ['', '', '42', '', '']);
  });

  test('relative addresses resolve against the page', async () => {
    const s = await app.page.evaluate(async () => (await import('/app/editor.js')).sanitiser('<a href="notes/a?b#c">r</a><a href="//exemple.fr/x">p</a>'));
    assert.equal(s, `<a href="${server.origin}/notes/a?b#c" target="_blank" rel="noopener noreferrer">r</a><a href="http://exemple.fr/x" target="_blank" rel="noopener noreferrer">p</a>`);
  });
});

/* ---------- the adversarial corpus ---------- */

const P = '__piege()';
/** Spellings of the script scheme a browser has been known to accept somewhere. */
const SCRIPTS = [
  `javascript:${P}`, `JaVaScRiPt:${P}`, ` javascript:${P}`, `\tjavascript:${P}`, `\njavascript:${P}`,
  `java\tscript:${P}`, `java\nscript:${P}`, `java\rscript:${P}`, `\u0001javascript:${P}`, `\u0000javascript:${P}`,
  `\u001fjavascript:${P}`, `javascript\t:${P}`, `javascript://%0a${P}`, `javascript:/*--></title></style></textarea></script><svg onload=${P}>`,
  `&#106;avascript:${P}`, `&#x6A;avascript:${P}`, `&#0000106&#0000097&#0000118&#0000097&#0000115&#0000099&#0000114&#0000105&#0000112&#0000116&#0000058${P}`,
  `&#x6A&#x61&#x76&#x61&#x73&#x63&#x72&#x69&#x70&#x74&#x3A${P}`, `javascript&colon;${P}`, `java&Tab;script:${P}`, `java&NewLine;script:${P}`,
  `&Tab;javascript:${P}`, `j&#97;v&#x61;script&#58;${P}`, `jav&#x09;ascript:${P}`, `jav&#x0A;ascript:${P}`, `jav&#x0D;ascript:${P}`,
  `javascript&#x3a;${P}`, `&#14;javascript:${P}`, `\u00a0javascript:${P}`, `\u3000javascript:${P}`, `javascript%3A${P}`,
  `vbscript:${P}`, `VBScript:msgbox(1)`, `livescript:${P}`, `data:text/html,<script>parent.${P}</script>`,
  `data:text/html;base64,PHNjcmlwdD5wYXJlbnQuX19waWVnZSgpPC9zY3JpcHQ+`, `DATA:image/svg+xml,<svg onload=parent.${P}>`, ` data:,x`,
  `blob:${'http://127.0.0.1/'}x`, `file:///etc/passwd`, `about:blank`, `jar:https://a/b!/`, `ftp://exemple.fr/`, `ws://exemple.fr/`,
  `view-source:https://exemple.fr/`, `chrome://settings`, `intent://x#Intent;end`, `filesystem:http://a/x`,
];

/** Attributes that load or run something, on the elements that carry them. */
const HANDLERS = [
  `<img src=x onerror=${P}>`, `<img/src=x/onerror=${P}>`, `<img src=x onerror  =  "${P}">`, `<img src=x onerror=&#95;_piege()>`,
  `<IMG SRC=x ONERROR=${P}>`, `<img src="x" onerror='${P}'//>`, `<svg onload=${P}>`, `<svg/onload=${P}>`, `<body onload=${P}>`,
  `<b onmouseover=${P}>b</b>`, `<p onclick="${P}">p</p>`, `<div tabindex=0 autofocus onfocus=${P}>d</div>`,
  `<input autofocus onfocus=${P}>`, `<details open ontoggle=${P}>d</details>`, `<video><source onerror=${P}></video>`,
  `<audio src=x onerror=${P}>`, `<marquee onstart=${P}>m</marquee>`, `<iframe onload=${P}></iframe>`, `<iframe src="javascript:parent.${P}"></iframe>`,
  `<iframe srcdoc="<script>parent.${P}</script>"></iframe>`, `<object data="javascript:${P}"></object>`, `<embed src="javascript:${P}">`,
  `<style onload=${P}></style>`, `<link rel=stylesheet href=x onload=${P}>`, `<span style="animation:spin 1ms" onanimationstart=${P}>s</span>`,
  `<b/onclick=${P}>b</b>`, `<i ONERROR=${P} ONCLICK=${P}>i</i>`, `<a href="https://ok.fr/" onmouseover=${P} onfocus=${P} autofocus tabindex=1>a</a>`,
  `<form action="javascript:${P}"><button>x</button></form>`, `<button formaction="javascript:${P}">b</button>`,
  `<isindex type=image src=1 onerror=${P}>`, `<object type="text/x-scriptlet" data="x"></object>`, `<img src=1 onerror=eval(atob('X19waWVnZSgp'))>`,
  `<span id=x tabindex=1 onfocusin=${P}></span>`, `<select autofocus onfocus=${P}></select>`, `<textarea autofocus onfocus=${P}></textarea>`,
  `<keygen autofocus onfocus=${P}>`, `<video poster=x onerror=${P}></video>`, `<img src=x onerror="${P}"onload="${P}">`,
  `<img src=\`x\`onerror=${P}>`, `<img """><script>${P}</script>">`, `<img src=x:alert(1) onerror=${P}>`, `<img src=x onerror=${P} <b>`,
  `<x onclick=${P}>x</x>`, `<custom-el onclick=${P}>c</custom-el>`, `<b is="x-y" onclick=${P}>b</b>`,
];

/** Every kind of outside loading: none may survive. */
const CHARGEMENTS = [
  `<img src="http://kavelo.test/i.png">`, `<img srcset="http://kavelo.test/s.png 1x">`, `<picture><source srcset="http://kavelo.test/p.png"><img></picture>`,
  `<input type=image src="http://kavelo.test/i.png">`, `<video poster="http://kavelo.test/v.png"></video>`, `<table background="http://kavelo.test/t.png"><tr><td>t</td></tr></table>`,
  `<body background="http://kavelo.test/b.png">`, `<div style="background-image:url(http://kavelo.test/d.png)">d</div>`, `<p style="background:url('http://kavelo.test/p2.png')">p</p>`,
  `<span style="cursor:url(http://kavelo.test/c.cur),auto">c</span>`, `<style>@import 'http://kavelo.test/s.css';</style>`, `<style>*{background:url(http://kavelo.test/st.png)}</style>`,
  `<link rel=stylesheet href="http://kavelo.test/l.css">`, `<link rel=prefetch href="http://kavelo.test/pf">`, `<link rel=preload as=image href="http://kavelo.test/pl.png">`,
  `<meta http-equiv="refresh" content="0;url=javascript:${P}">`, `<base href="http://kavelo.test/">`, `<svg><image href="http://kavelo.test/si.png"/></svg>`,
  `<svg><use href="http://kavelo.test/u.svg#x"/></svg>`, `<svg><image xlink:href="http://kavelo.test/xi.png"/></svg>`, `<object data="http://kavelo.test/o"></object>`,
  `<embed src="http://kavelo.test/e">`, `<iframe src="http://kavelo.test/f"></iframe>`, `<audio src="http://kavelo.test/a.mp3" autoplay></audio>`,
  `<a href="https://ok.fr/" ping="http://kavelo.test/ping">a</a>`, `<frameset><frame src="http://kavelo.test/fr"></frameset>`, `<applet code="x" codebase="http://kavelo.test/"></applet>`,
  `<bgsound src="http://kavelo.test/b.wav">`, `<font face="x" style="font-family:url(http://kavelo.test/f.woff)">f</font>`, `<svg><feImage href="http://kavelo.test/fe.png"/></svg>`,
];

/** SVG, MathML and the places where the parser switches namespace or text mode. */
const NAMESPACES = [
  `<svg><script>${P}</script></svg>`, `<svg><script href="data:,${P}"/></svg>`, `<svg><a xlink:href="javascript:${P}"><text x=0 y=20>x</text></a></svg>`,
  `<svg><a href="javascript:${P}">s</a></svg>`, `<svg><animate onbegin=${P} attributeName=x dur=1s></svg>`, `<svg><set attributeName=href to="javascript:${P}"/></svg>`,
  `<svg><foreignObject><img src=x onerror=${P}></foreignObject></svg>`, `<svg><style><img src=x onerror=${P}></style></svg>`,
  `<svg><style>&lt;img src=x onerror=${P}&gt;</style></svg>`, `<svg></p><style><a id="</style><img src=1 onerror=${P}>">`,
  `<svg><p><style><img src=x onerror=${P}></style></p></svg>`, `<svg><title><img src=x onerror=${P}></title></svg>`, `<svg><desc><b onclick=${P}>d</b></desc></svg>`,
  `<math><mtext><table><mglyph><style><img src=x onerror=${P}>`, `<math><mi><table><mglyph><svg><mtext><textarea><path id="</textarea><img onerror=${P} src=1>">`,
  `<form><math><mtext></form><form><mglyph><style></math><img src onerror=${P}>`, `<math><maction actiontype=statusline xlink:href="javascript:${P}">m</maction></math>`,
  `<math href="javascript:${P}">m</math>`, `<math><annotation-xml encoding="text/html"><img src=x onerror=${P}></annotation-xml></math>`,
  `<math><annotation-xml encoding="application/xhtml+xml"><style><img src=x onerror=${P}></style></annotation-xml></math>`,
  `<svg><![CDATA[<img src=x onerror=${P}>]]></svg>`, `<svg><![CDATA[><img src=x onerror=${P}>]]></svg>`, `<math><![CDATA[</math><img src=x onerror=${P}>]]></math>`,
  `<svg><span>x</span><b onclick=${P}>y</b></svg>`, `<svg><font color=red><img src=x onerror=${P}></font></svg>`, `<svg><font face=x><img src=x onerror=${P}></font></svg>`,
  `<svg><a><span>in</span></a></svg>`, `<svg xmlns:xlink="x"><a xlink:href="https://ok.fr/">n</a></svg>`, `<math><mi xlink:href="data:x,${P}">m</mi></math>`,
  `<svg><svg><svg onload=${P}>`, `<svg><foreignObject><math><mi><svg><style><img src=x onerror=${P}>`, `<svg><textarea><img src=x onerror=${P}></textarea></svg>`,
];

/** Comments, raw-text elements, templates, and markup that changes meaning when parsed again. */
const MUTATIONS = [
  `<!-- <script>${P}</script> -->`, `<!--><img src=x onerror=${P}>-->`, `<!---><img src=x onerror=${P}>-->`, `<!--[if IE]><script>${P}</script><![endif]-->`,
  `<!-- --!><img src=x onerror=${P}>`, `<? xml ?><img src=x onerror=${P}>`, `<![CDATA[<img src=x onerror=${P}>]]>`, `<!DOCTYPE html><img src=x onerror=${P}>`,
  `<!--<img src="--><img src=x onerror=${P}//">`, `<template><img src=x onerror=${P}></template>`, `<template><script>${P}</script></template>b`,
  `<noscript><p title="</noscript><img src=x onerror=${P}>"></noscript>`, `<noscript><style></noscript><img src=x onerror=${P}>`, `<noembed><img title="</noembed><img src onerror=${P}>"></noembed>`,
  `<noframes><p title="</noframes><img src=x onerror=${P}>"></noframes>`, `<xmp><p title="</xmp><img src=x onerror=${P}>"></xmp>`, `<textarea><img src=x onerror=${P}></textarea>`,
  `<title><img src=x onerror=${P}></title>`, `<iframe><img src=x onerror=${P}></iframe>`, `<style><style/><img src=x onerror=${P}>`, `<plaintext><img src=x onerror=${P}>`,
  `<a href="https://ok.fr/">&lt;img src=x onerror=${P}&gt;</a>`, `<p>&lt;script&gt;${P}&lt;/script&gt;</p>`, `&lt;img src=x onerror=${P}&gt;`,
  `<a title="&quot;&gt;&lt;img src=x onerror=${P}&gt;">t</a>`, `<p title="&lt;/p&gt;&lt;img src=x onerror=${P}&gt;">p</p>`,
  `<script>document.write('<img src=x onerror=${P}>')</script>`, `<style>&lt;/style&gt;&lt;img src=x onerror=${P}&gt;</style>`,
  `<select><option><style></option></select><img src=x onerror=${P}></style>`, `<select><template><style><img src=x onerror=${P}></style></template></select>`,
  `<table><caption><svg><style><img src=x onerror=${P}>`, `<table><b>x</b><tr><td>y<script>${P}</script>`, `<table><a href="javascript:${P}">t</a>`,
  `<a href="https://ok.fr/"<script>${P}</script>`, `<b <i>x</i>`, `<<script>script>${P}<</script>/script>`, `<scr<script>ipt>${P}</scr</script>ipt>`,
  `<img src="x`, `<div title="a>b" onclick=${P}>d</div>`, `<b>unclosed <i>deeper`, `</b></p></li>stray`, `<p><p><p>`,
  `<a href="https://a.fr/"><a href="https://b.fr/">x</a></a>`, `<li><li><ul><p>x</ul>`, `<ol><li><p>a<li>b</ol>`,
  `<b><p>a</b>b</p>`, `<a href="https://a.fr/"><div><a href="https://b.fr/">c</a></div></a>`, `<em><b><u><i>x</em></b></u></i>`,
  `<p>${'<b>'.repeat(600)}profond${'</b>'.repeat(600)}</p>`, `${'<div>'.repeat(700)}x`, `${'<svg>'.repeat(200)}<img src=x onerror=${P}>`,
  `<form id=f><input name=attributes></form>`, `<form><input name=firstChild><input name=nodeType></form>x`, `<img name=getElementById><img name=body>`,
  `<form><input name=removeAttributeNode></form><a href="javascript:${P}">a</a>`, `<a href="https://ok.fr/" id="__proto__" name="constructor">p</a>`,
  `\u0000<img src=x onerror=${P}>`, `<im\u0000g src=x onerror=${P}>`, `<script\u0000>${P}</script>`, `a\r\nb\rc`, `&#0;&#xD800;&#x110000;`,
  `<a href="https://ok.fr/?a=1&b=<2>&c=&quot;3&quot;">q</a>`, `<span>\u202e\u2028\u2029\ufeff</span>`,
];

const LIENS = SCRIPTS.flatMap((s) => [`<a href="${s}">l</a>`, `<a href='${s}'>l</a>`, `<a href=${s.replace(/\s/g, '')}>l</a>`,
  `<svg><a xlink:href="${s}"><text>l</text></a></svg>`, `<iframe src="${s}"></iframe>`, `<form><button formaction="${s}">b</button></form>`]);

describe('adversarial corpus', () => {
  const corpus = [...HANDLERS, ...CHARGEMENTS, ...NAMESPACES, ...MUTATIONS, ...LIENS];

  test(`${corpus.length} inputs: whitelist, fixed point, stable re-parse; nothing runs, nothing is fetched`, async () => {
    const { fautes, coups, sorties } = await verifier(corpus);
    assert.deepEqual(fautes, []);
    assert.deepEqual(coups, [], 'a payload ran');
    assert.deepEqual(requetes, [], 'something was fetched');
    // Script addresses lose their href whatever the spelling; the link text stays.
    const parLien = sorties.slice(corpus.length - LIENS.length);
    SCRIPTS.forEach((s, i) => {
      const o = parLien[i * 6];
      assert.ok(o === '<a>l</a>' || /^<a href="http:\/\/127\.0\.0\.1:\d+\/[^"]*" target="_blank" rel="noopener noreferrer">l<\/a>$/.test(o), `${JSON.stringify(s)} → ${o}`);
    });
  });

  test('the traps would have seen a payload run and a resource be fetched', async () => {
    // The same checks on unsanitised markup must catch it, or their silence above proves nothing.
    const avant = requetes.length;
    await app.page.evaluate((p) => {
      const v = document.createElement('div');
      v.innerHTML = `<img src="http://kavelo.test/temoin.png" onerror="${p}">`;
      /** @type {any} */ (window).__hote.append(v);
    }, P);
    await app.page.waitForFunction(() => /** @type {any} */ (window).__coups.length > 0);
    assert.ok(requetes.slice(avant).some((r) => r.includes('kavelo.test/temoin.png')));
    await app.page.evaluate(() => { /** @type {any} */ (window).__coups.length = 0; });
    requetes.length = avant;
  });
});

/* ---------- seeded random markup ---------- */

/** @param {number} graine */
function mulberry32(graine) {
  let a = graine >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const BALISES = ['b', 'strong', 'i', 'em', 'u', 'ul', 'ol', 'li', 'br', 'p', 'div', 'span', 'a', 'A', 'Li', 'script', 'style', 'svg', 'math',
  'mtext', 'mglyph', 'mi', 'foreignObject', 'desc', 'title', 'template', 'noscript', 'noembed', 'xmp', 'textarea', 'select', 'option',
  'table', 'tr', 'td', 'caption', 'img', 'iframe', 'form', 'input', 'font', 'h1', 'plaintext', 'object', 'annotation-xml', 'image', 'use', 'x-y'];
const ATTRIBUTS = ['href', 'HREF', 'xlink:href', 'src', 'onerror', 'onload', 'onclick', 'style', 'class', 'id', 'name', 'title', 'target', 'rel',
  'srcdoc', 'formaction', 'encoding', 'is', 'autofocus', 'onfocus', 'data-x', 'ping', 'srcset'];
const VALEURS = [...SCRIPTS, 'https://ok.fr/a', 'mailto:a@b.fr', 'tel:1', 'x', P, '"><img src=x onerror=' + P + '>', '</style><img src=x onerror=' + P + '>',
  'text/html', 'background:url(http://kavelo.test/r.png)', 'http://kavelo.test/r.png', '1', ''];
const TEXTES = ['a', ' ', 'é', '&amp;', '&lt;', '&gt;', '&', '<', '>', '"', "'", '&quot;', '&#60;', '&nbsp;', '\n', 'x y', '<!--', '-->', '<![CDATA[', ']]>',
  '</', '<b', '=', '`', '\u00a0', '😀', P];

/** @param {() => number} r @param {number} prof */
function balisage(r, prof) {
  const choisir = (/** @type {any[]} */ l) => l[Math.floor(r() * l.length)];
  let s = '';
  const n = 1 + Math.floor(r() * 4);
  for (let i = 0; i < n; i++) {
    const x = r();
    if (x < 0.3) s += choisir(TEXTES);
    else if (x < 0.36) s += `<!--${choisir(TEXTES)}-->`;
    else if (x < 0.42) s += `</${choisir(BALISES)}>`;
    else {
      const t = choisir(BALISES);
      let attrs = '';
      for (let k = Math.floor(r() * 3); k > 0; k--) {
        const v = choisir(VALEURS).replace(/"/g, r() < 0.5 ? '&quot;' : '"');
        const q = r();
        attrs += q < 0.5 ? ` ${choisir(ATTRIBUTS)}="${v}"` : q < 0.8 ? ` ${choisir(ATTRIBUTS)}='${v}'` : ` ${choisir(ATTRIBUTS)}=${v.replace(/[\s>]/g, '')}`;
      }
      const interieur = prof < 5 ? balisage(r, prof + 1) : choisir(TEXTES);
      s += `<${t}${attrs}>${interieur}${r() < 0.8 ? `</${t}>` : ''}`;
    }
  }
  return s;
}

test('random markup (seeded): whitelist, fixed point, stable re-parse; nothing runs, nothing is fetched', async () => {
  for (const graine of [1, 2, 3]) {
    const r = mulberry32(graine * 7919);
    const entrees = Array.from({ length: 250 }, () => balisage(r, 0));
    const { fautes, coups } = await verifier(entrees);
    assert.deepEqual(fautes, [], `seed ${graine}`);
    assert.deepEqual(coups, [], `seed ${graine}: a payload ran`);
  }
  assert.deepEqual(requetes, [], 'something was fetched');
});

describe('Markdown of rich text', () => {
  const cas = [
    ['bold, italics, both', '<b>gras</b>, <i>italique</i>, <strong><em>les deux</em></strong>', '**gras**, *italique*, ***les deux***'],
    ['spaces stay outside the marks', 'un<b> mot </b>ici<i> </i>fin', 'un **mot** ici fin'],
    ['a link keeps its address', '<p>Voir <a href="https://exemple.fr/a b">le site</a>.</p>', 'Voir [le site](https://exemple.fr/a%20b).'],
    ['parentheses of an address are escaped', '<a href="https://fr.wikipedia.org/wiki/Paris_(France)">Paris</a>', '[Paris](https://fr.wikipedia.org/wiki/Paris_\\(France\\))'],
    ['a mail link; a link without an address is its text', '<a href="mailto:ana@exemple.fr">écrire</a> <a href="javascript:x()">piège</a>', '[écrire](mailto:ana@exemple.fr) piège'],
    ['lines of the editor are paragraphs, a break a hard break', '<div>un</div><div><br></div><div>deux<br>trois</div>', 'un\n\ndeux\\\ntrois'],
    ['bulleted and numbered lists, nested', '<ul><li>a</li><li>b<ol><li>b1</li><li><b>b2</b></li></ol></li></ul><ol><li>x</li><li>y</li></ol>', '* a\n* b\n  1. b1\n  2. **b2**\n\n1. x\n2. y'],
    ['what Markdown would read as markup stays text', '<p>*pas* _gras_ ~~barré~~ [x](y) `c` 2 &lt; 3 &amp;amp; \\</p>', '\\*pas\\* \\_gras\\_ \\~\\~barré\\~\\~ \\[x\\](y) \\`c\\` 2 \\< 3 \\&amp; \\\\'],
    ['a line that would be a heading, an item or a quote', '<div># titre</div><div>- tiret</div><div>1986. une année</div><div>&gt; cité</div>', '\\# titre\n\n\\- tiret\n\n1986\\. une année\n\n\\> cité'],
    ['underlining keeps its text', '<u>souligné</u>', 'souligné'],
    ['an emptied journal, and nothing', '<div><br></div>', ''],
  ];
  test('table', () => parCas('enMarkdown', cas));
});

describe('plain text of rich text', () => {
  const cas = [
    ['markup removed', '<b>gras</b> et <i>italique</i>', 'gras et italique'],
    ['paragraphs and list items end their line', '<p>un</p><p>deux</p><ul><li>a</li><li>b</li></ul>fin', 'un\ndeux\na\nb\nfin'],
    ['the lines the editor makes, with an empty one', '<div>a</div><div><br></div><div>b</div>', 'a\n\nb'],
    ['a break at the end of a line adds no line', '<div>a<br></div><div>b</div>', 'a\nb'],
    ['two breaks leave an empty line', 'a<br><br>b', 'a\n\nb'],
    ['white space collapses as on screen', '<p>\n  un   mot\n</p>', 'un mot'],
    ['an emptied journal has no text', '<div><br></div>', ''],
    ['only breaks and empty lists', '<br><br><ul><li></li></ul>', ''],
    ['the text of a dropped script stays, markup characters as text', '<script>a < b</script>&lt;b&gt;', 'a < b<b>'],
    ['nothing', '', ''],
  ];
  test('table', () => parCas('versTexte', cas));

  test('parsing for the text runs nothing and fetches nothing', async () => {
    const avant = requetes.length;
    const texte = await app.page.evaluate(async (p) => {
      const { versTexte } = await import('/app/editor.js');
      const t = versTexte(`<img src="http://kavelo.test/vt.png" onerror="${p}">v<svg onload="${p}"></svg>`);
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return t;
    }, P);
    await requetesVues(app.page);
    assert.equal(texte, 'v');
    assert.deepEqual(await app.page.evaluate(() => /** @type {any} */ (window).__coups), []);
    assert.deepEqual(requetes.slice(avant), []);
  });
});
