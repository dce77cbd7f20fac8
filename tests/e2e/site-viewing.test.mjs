// Web viewing end to end: Debian's headless Chromium, driven by playwright-core, against the
// running built-in server that serves a genuinely imported construction delivery.
// scripts/test-e2e.sh prepares the site, starts the server and sets:
//   KORVEL_E2E_URL          http://127.0.0.1:<port>
//   KORVEL_E2E_PROGRAM      the scratch program folder the server runs for
//   KORVEL_E2E_SCREENSHOTS  where the pictures of the pages go
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const BASE = process.env.KORVEL_E2E_URL;
const PROGRAM = process.env.KORVEL_E2E_PROGRAM;
const SHOTS = process.env.KORVEL_E2E_SCREENSHOTS;
if (!BASE || !PROGRAM || !SHOTS)
  throw new Error('KORVEL_E2E_URL, KORVEL_E2E_PROGRAM and KORVEL_E2E_SCREENSHOTS must be set (scripts/test-e2e.sh)');
const base = new URL(BASE);
if (base.hostname !== '127.0.0.1')
  throw new Error(`the server must listen on 127.0.0.1, not ${base.hostname}`);

// What the delivery holds (tests/fixtures/deliveries/construction-1medium plus one TIFF photo).
const WORK_NAME = '一般国道９９号　北辰地区改良工事';
const WORK_CODE = '0412300017';
const PHOTO_TITLES = ['掘削状況　No.120', '盛土転圧状況　No.130', '盛土完成　No.135'];
const SECRET = 'KORVEL-E2E-SECRET-6f1c';

let context;
let profile;
const offLoopback = [];

before(async () => {
  profile = mkdtempSync(path.join(tmpdir(), 'korvel-e2e-profile-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: false,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
    viewport: { width: 1100, height: 900 },
    locale: 'ja-JP',
  });
  context.setDefaultTimeout(15000);
  // Only the server on the loopback is ever asked; anything else is refused and remembered.
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === '127.0.0.1' && url.port === base.port)
      return route.continue();
    offLoopback.push(url.href);
    return route.abort();
  });
  // A file beside CONFIG/ and DATA/ that no request may reach.
  writeFileSync(path.join(PROGRAM, 'SECRET.TXT'), SECRET);
  mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  await context?.close();
  if (profile)
    rmSync(profile, { recursive: true, force: true });
});

// A fresh page whose browser session is bound to the imported site through the chooser.
async function openSite() {
  const page = await context.newPage();
  await page.goto(`${BASE}/`);
  assert.equal(new URL(page.url()).pathname, '/00SELECT.XSL');
  await page.locator('table.list a', { hasText: WORK_NAME }).click();
  await page.waitForURL(/\/index\.xsl\?selectsite=\d+$/);
  return page;
}

// Every picture of the page once it has finished loading: its source and natural size.
async function pictures(page) {
  await page.waitForFunction(() => [...document.images].every((img) => img.complete));
  return page.evaluate(() =>
    [...document.images].map((img) => ({ src: img.getAttribute('src'), width: img.naturalWidth, height: img.naturalHeight })));
}

// One GET with the path sent exactly as written (no browser normalises it), in the given session.
function rawGet(target, cookie) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port: Number(base.port), path: target, headers: { Cookie: cookie } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
  });
}

test('the chooser lists the imported site and choosing it shows its top page in Japanese', async () => {
  const page = await context.newPage();
  await page.goto(`${BASE}/`);
  assert.equal(new URL(page.url()).pathname, '/00SELECT.XSL');
  assert.match(await page.title(), /管理情報の選択$/);
  await assert.doesNotReject(page.locator('h1', { hasText: '管理情報の選択' }).waitFor());
  const rows = page.locator('table.list tr:has(td)');
  assert.equal(await rows.count(), 1);
  const cells = await rows.first().locator('td').allInnerTexts();
  assert.deepEqual(cells.slice(0, 3), ['000001', WORK_CODE, WORK_NAME]);

  await rows.first().locator('a').click();
  await page.waitForURL(/\/index\.xsl\?selectsite=0$/);
  assert.match(await page.title(), /成果品の閲覧$/);
  const work = page.locator('table.work');
  assert.equal(await work.locator('caption').innerText(), '工事・業務情報');
  assert.equal(await work.locator('tr:has(th:text-is("件名")) td').innerText(), WORK_NAME);
  assert.equal(await page.locator('ul.menu li', { hasText: '写真' }).count(), 1);
  // The page's stylesheet came with it, and the Japanese text is drawn with a Japanese font.
  assert.equal(await page.locator('div.header').evaluate((d) => getComputedStyle(d).backgroundColor), 'rgb(0, 128, 128)');
  const cdp = await context.newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument');
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: 'table.work td' });
  const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
  assert.ok(fonts.some((f) => /CJK JP/.test(f.familyName) && f.glyphCount >= 10), JSON.stringify(fonts));
  await cdp.detach();

  // Each field name stands level with its own value, long names included.
  const misplaced = await page.evaluate(() =>
    [...document.querySelectorAll('dl > dt')]
      .filter((dt) => dt.nextElementSibling?.tagName === 'DD')
      .filter((dt) => Math.abs(dt.getBoundingClientRect().top - dt.nextElementSibling.getBoundingClientRect().top) > 1)
      .map((dt) => dt.textContent));
  assert.deepEqual(misplaced, []);

  const shot = path.join(SHOTS, 'site-top.png');
  await page.screenshot({ path: shot, fullPage: true });
  assert.ok(statSync(shot).size > 10000, 'the screenshot holds a drawn page');
  await page.close();
});

test('the photo list renders one row per photo with its contents', async () => {
  const page = await openSite();
  await page.locator('ul.menu a', { hasText: '写真' }).click();
  await page.waitForURL(/contentsid=3$/);
  assert.equal(await page.locator('h2').innerText(), '写真');
  // The work table stays on the top page; here it is folded away above the list.
  assert.equal(await page.locator('table.work').isVisible(), false);
  assert.equal(await page.locator('details.work summary').innerText(), '工事・業務情報');
  const rows = page.locator('table.list tr:has(td)');
  // Three photos and the reference drawing attached to the first.
  assert.equal(await rows.count(), 4);
  const firstColumn = await rows.locator('td:first-child').allInnerTexts();
  assert.deepEqual(firstColumn.map((t) => t.trim()), ['写真', '参考図', '写真', '写真']);
  const text = await page.locator('table.list').innerText();
  for (const title of PHOTO_TITLES)
    assert.ok(text.includes(title), title);
  assert.ok(text.includes('掘削法面の状況を撮影（㈱北辰土木）'), 'the CP932-only character survives');
  const files = await page.locator('table.list div.file a').allInnerTexts();
  assert.deepEqual(files, ['P0000001.JPG', 'D0000001.JPG', 'P0000002.JPG', 'P0000003.TIF']);
  await page.screenshot({ path: path.join(SHOTS, 'site-photos.png'), fullPage: true });
  await page.close();
});

test('photo JPEGs load as pictures and the TIFF is served converted to JPEG', async () => {
  const page = await openSite();
  await page.goto(`${BASE}/index.xsl?contentsid=3`);
  const shown = await pictures(page);
  assert.equal(shown.length, 4);
  for (const img of shown)
    assert.ok(img.width > 0 && img.height > 0, `${img.src} did not load`);
  // The list lets the server pick the scale by the file's size: the small 160x120 photos come
  // whole, the TIFF comes converted at its own 240x160.
  assert.deepEqual(shown.find((i) => i.src.includes('P0000001.JPG')), { src: '/getfile/9/P0000001.JPG?quality=5', width: 160, height: 120 });
  const tiffThumb = shown.find((i) => i.src.includes('P0000003.TIF'));
  assert.equal(tiffThumb.width, 240);
  assert.equal(tiffThumb.height, 160);
  // On the page every thumbnail has a steady size: 160 px on its long side, aspect kept.
  const drawn = await page.evaluate(() =>
    [...document.querySelectorAll('img.thumb')].map((img) => {
      const r = img.getBoundingClientRect();
      return { src: img.getAttribute('src'), width: Math.round(r.width), height: Math.round(r.height) };
    }));
  assert.equal(drawn.length, 4);
  for (const img of drawn) {
    const natural = shown.find((i) => i.src === img.src);
    assert.equal(Math.max(img.width, img.height), 160, img.src);
    assert.ok(Math.abs(img.width / img.height - natural.width / natural.height) < 0.02, `${img.src} keeps its aspect`);
  }
  const tiffDrawn = drawn.find((i) => i.src.includes('P0000003.TIF'));
  assert.deepEqual([tiffDrawn.width, tiffDrawn.height], [160, 107]);

  // Following the file links: the JPEG as it is, the TIFF as a JPEG the browser can show.
  const links = [];
  for (const [name, width, height] of [['P0000001.JPG', 160, 120], ['P0000003.TIF', 240, 160]])
    links.push([name, width, height, await page.locator('div.file a', { hasText: name }).getAttribute('href')]);
  for (const [name, width, height, href] of links) {
    const response = await page.goto(`${BASE}${href}`);
    assert.equal(response.status(), 200, name);
    assert.equal(response.headers()['content-type'], 'image/jpeg', name);
    const body = await response.body();
    assert.deepEqual([...body.subarray(0, 3)], [0xff, 0xd8, 0xff], `${name} is a JPEG stream`);
    const [img] = await pictures(page);
    assert.deepEqual([img.width, img.height], [width, height], name);
  }
  await page.close();
});

test('the site search finds a photo by a Japanese word typed into the form', async () => {
  const page = await openSite();
  await page.locator('form.search input[name="searchword"]').fill('転圧');
  await page.locator('form.search button[type="submit"]').click();
  await page.waitForURL(/search=on/);
  assert.equal(new URL(page.url()).searchParams.get('searchword'), '転圧');
  assert.match(await page.locator('p.result').innerText(), /「転圧」の検索結果：1 件/);
  const rows = page.locator('table.list tr:has(td)');
  assert.equal(await rows.count(), 1);
  assert.ok((await rows.innerText()).includes('P0000002.JPG'));
  assert.equal(await rows.locator('mark').innerText(), '転圧');
  assert.equal(await rows.locator('dd:has(mark)').innerText(), PHOTO_TITLES[1]);
  // The hit's path shows its parts apart, and the contents menu stays offered.
  const where = (await rows.locator('td:first-child').innerText()).trim();
  assert.ok(!where.includes('写真写真'), where);
  assert.match(where, /^写真( › 写真)+$/);
  assert.equal(await page.locator('ul.menu li', { hasText: '写真' }).count(), 1);
  await page.screenshot({ path: path.join(SHOTS, 'site-search.png'), fullPage: true });
  await page.locator('ul.menu a', { hasText: '写真' }).click();
  await page.waitForURL(/contentsid=3$/);
  assert.equal(await page.locator('table.list tr:has(td)').count(), 4);

  // A word found nowhere gives an empty result, not an error.
  await page.locator('form.search input[name="searchword"]').fill('存在しない語句');
  await page.locator('form.search button[type="submit"]').click();
  await page.waitForURL(/searchword=%E5%AD%98/);
  assert.match(await page.locator('p.result').innerText(), /検索結果：0 件/);
  await page.close();
});

test('paths that climb out of the served folders are refused', async () => {
  const page = await openSite();
  const cookie = (await context.cookies(BASE)).map((c) => `${c.name}=${c.value}`).join('; ');
  assert.ok(cookie.includes('KORVELSID='));
  // The session is bound to the site and ordinary files come back.
  assert.equal((await rawGet('/RESFILE/style.css', cookie)).status, 200);
  assert.equal((await rawGet('/getfile/9/P0000001.JPG', cookie)).status, 200);

  const targets = [
    '/RESFILE/../../SECRET.TXT',
    '/RESFILE/..%2F..%2FSECRET.TXT',
    '/RESFILE/..%5C..%5CSECRET.TXT',
    '/getresfile/..%2F..%2FSECRET.TXT',
    '/..%2FSECRET.TXT',
    '/getfile/9/../../../../../SECRET.TXT',
    '/getfile/9/..%2F..%2F..%2F..%2F..%2FSECRET.TXT',
    '/getfile/..%2F..%2F..%2F..%2F..%2F/SECRET.TXT',
    '/getfile/9/' + '..%2F'.repeat(12) + 'etc%2Fpasswd',
  ];
  for (const target of targets) {
    const { status, body } = await rawGet(target, cookie);
    assert.ok(status >= 400 && status < 500, `${target} gave ${status}`);
    assert.ok(!body.includes(SECRET) && !body.includes('root:'), `${target} leaked a file`);
  }
  // The same through the browser, which sends encoded separators as they are.
  const response = await page.goto(`${BASE}/getfile/9/..%2F..%2F..%2F..%2F..%2FSECRET.TXT`);
  assert.equal(response.status(), 404);
  assert.ok(!(await page.content()).includes(SECRET));
  await page.close();
});

test('no page asked for anything off the loopback', () => {
  assert.deepEqual(offLoopback, []);
});
