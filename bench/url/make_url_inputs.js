// Writes the inputs of the side-by-side URL comparison, made from a fixed seed so every run sees the same
// text: absolute.txt, page addresses with ASCII hosts (one a line), idna.txt, the same with internationalised
// hosts, and links.txt, the links of pages as
// "link<TAB>base" lines (relative paths, "../", "#x", "?q", "//host/...", absolute links, mailto: and the
// like). Usage: node make_url_inputs.js OUT_DIR [ABSOLUTE_COUNT] [LINK_COUNT]
'use strict';
const fs = require('fs');
const path = require('path');

// mulberry32: small, fast and the same on every machine.
let seed = 0x5eed1e55;
function rand() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const int = (n) => Math.floor(rand() * n);
const pick = (a) => a[int(a.length)];
const chance = (p) => rand() < p;

const syllables = ['ka', 'lo', 'mi', 'ra', 'ten', 'vor', 'sun', 'bel', 'dar', 'quin', 'zo', 'pa', 'mer', 'lin',
  'tra', 'ves', 'cor', 'nia', 'gel', 'ox', 'fi', 'den', 'stor', 'hub', 'net', 'web', 'shop', 'news', 'data'];
const subdomains = ['www', 'www', 'www', '', '', 'm', 'cdn', 'static', 'api', 'docs', 'blog', 'shop', 'img',
  'news', 'en', 'de', 'fr', 'assets', 'app', 'support', 'forum', 'media', 'dev', 'login', 'i'];
const tlds = ['com', 'com', 'com', 'org', 'net', 'de', 'co.uk', 'io', 'fr', 'jp', 'com.au', 'ru', 'info',
  'edu', 'gov', 'nl', 'it', 'es', 'ca', 'dev', 'app', 'ch', 'se', 'pl', 'com.br', 'co.jp', 'us', 'tv'];
const words = ['wiki', 'article', 'articles', 'post', 'posts', 'images', 'img', 'static', 'css', 'js', 'en',
  'en-US', 'de-DE', 'products', 'product', 'item', 'search', 'user', 'users', 'docs', 'v1', 'v2', 'api',
  'blog', 'news', 'category', 'tags', 'about', 'help', 'support', 'download', 'files', 'media', 'uploads',
  'wp-content', 'themes', 'assets', 'dist', 'reference', 'library', 'manual', 'guide', 'tutorial', 'p', 'r',
  'watch', 'shop', 'cart', 'checkout', 'account', 'settings', 'profile', 'forum', 'thread', 'topic', 'page'];
const extensions = ['.html', '.html', '.htm', '.php', '.aspx', '.jsp', '.png', '.jpg', '.jpeg', '.gif',
  '.svg', '.webp', '.css', '.js', '.min.js', '.json', '.xml', '.pdf', '.zip', '.txt', '.ico', '.woff2'];
const keys = ['q', 'id', 'page', 'sort', 'lang', 'ref', 'utm_source', 'utm_medium', 'utm_campaign', 'v',
  's', 'tab', 'format', 'limit', 'offset', 'session', 'token', 'from', 'to', 'type', 'cat', 'fbclid', 'hl'];
const values = ['1', '2', '10', 'desc', 'asc', 'en', 'de', 'newsletter', 'email', 'twitter', 'json', 'true',
  'url+parser', 'hello%20world', 'caf%C3%A9', 'a%2Fb', 'https%3A%2F%2Fexample.com%2F', '3.2.1', 'all'];
const fragments = ['top', 'content', 'main', 'section-2', 'comments', 'install', 'usage', 'faq', 'L42',
  'references', 'History', 'see-also', 'page=3', ''];
const wordsForSlugs = ['how', 'to', 'parse', 'urls', 'fast', 'the', 'best', 'guide', 'for', 'new', 'release',
  'notes', 'in', 'review', 'why', 'we', 'moved', 'our', 'data', 'a', 'simple', 'web', 'browser', 'year'];

function label() {
  let s = '';
  const n = 1 + int(3);
  for (let i = 0; i < n; ++i) s += pick(syllables);
  if (chance(0.15)) s += '-' + pick(syllables);
  if (chance(0.08)) s += int(100);
  return s;
}

const hosts = [];
for (let i = 0; i < 2500; ++i) {
  const sub = pick(subdomains);
  let host = (sub ? sub + '.' : '') + (chance(0.1) ? label() + '.' : '') + label() + '.' + pick(tlds);
  if (chance(0.02)) host = host.toUpperCase();
  hosts.push(host);
}

function hex(n) {
  let s = '';
  for (let i = 0; i < n; ++i) s += '0123456789abcdef'[int(16)];
  return s;
}

function segment() {
  const r = rand();
  if (r < 0.55) return pick(words);
  if (r < 0.65) return String(int(100000));
  if (r < 0.72) return String(2015 + int(11)) + '/' + String(1 + int(12)).padStart(2, '0');
  if (r < 0.85) {
    const n = 2 + int(6);
    const w = [];
    for (let i = 0; i < n; ++i) w.push(pick(wordsForSlugs));
    return w.join('-');
  }
  if (r < 0.92) return hex(8 + int(33));
  if (r < 0.95) return '~' + label();
  if (r < 0.98) return pick(['%E2%9C%93', 'Caf%C3%A9', 'na%C3%AFve', 'a%20b', 'Main_Page', 'Special:Search']);
  return pick(['100%', 'a b', 'x|y', 'Über']);  // text a page may carry unencoded
}

function urlPath() {
  let p = '';
  const depth = int(6);
  for (let i = 0; i < depth; ++i) p += '/' + segment();
  const r = rand();
  if (r < 0.45) p += '/' + (chance(0.7) ? pick(words) : hex(10)) + pick(extensions);
  else if (r < 0.75) p += '/';
  else if (depth === 0) p += '/';
  if (chance(0.01)) p = p.replace(/\/([^/]*)$/, '/./$1');
  if (chance(0.01)) p = '/' + pick(words) + '/..' + p;
  return p;
}

function query() {
  if (!chance(0.4)) return '';
  const n = 1 + int(4);
  const parts = [];
  for (let i = 0; i < n; ++i) parts.push(pick(keys) + '=' + (chance(0.3) ? hex(6 + int(20)) : pick(values)));
  return '?' + parts.join('&');
}

function fragment() { return chance(0.1) ? '#' + pick(fragments) : ''; }

function authority() {
  let host = pick(hosts);
  if (chance(0.02)) host += ':' + pick(['8080', '8443', '3000', '443', '80']);
  if (chance(0.01)) host = `${10 + int(200)}.${int(256)}.${int(256)}.${1 + int(254)}`;
  if (chance(0.005)) host = 'user:pass@' + host;
  return host;
}

function absolute() {
  const scheme = chance(0.8) ? 'https' : chance(0.9) ? 'http' : pick(['ftp', 'ws', 'wss']);
  return scheme + '://' + authority() + urlPath() + query() + fragment();
}

function link(base) {
  const r = rand();
  if (r < 0.18) return absolute();
  if (r < 0.42) return urlPath() + query() + fragment();
  if (r < 0.6) return segment() + (chance(0.5) ? pick(extensions) : '') + query();
  if (r < 0.68) return '../'.repeat(1 + int(2)) + segment() + pick(extensions);
  if (r < 0.73) return './' + segment() + '/' + pick(words) + pick(extensions);
  if (r < 0.78) return '//' + authority() + urlPath();
  if (r < 0.86) return '#' + (pick(fragments) || 'top');
  if (r < 0.9) return query() || '?page=' + int(50);
  if (r < 0.93) return pick(['mailto:info@' + pick(hosts), 'tel:+4930123456', 'javascript:void(0)',
    'data:image/png;base64,iVBORw0KGgo=', 'mailto:someone@example.com?subject=Hi%20there']);
  if (r < 0.95) return base;
  return pick(words) + '/' + segment() + '/';
}

const outDir = process.argv[2];
if (!outDir) {
  process.stderr.write('usage: node make_url_inputs.js OUT_DIR [ABSOLUTE_COUNT] [LINK_COUNT]\n');
  process.exit(2);
}
const absoluteCount = Number(process.argv[3] || 100000);
const linkCount = Number(process.argv[4] || 100000);
fs.mkdirSync(outDir, { recursive: true });

const lines = [];
for (let i = 0; i < absoluteCount; ++i) lines.push(absolute());
fs.writeFileSync(path.join(outDir, 'absolute.txt'), lines.join('\n') + '\n');

const bases = [];
for (let i = 0; i < 1000; ++i) bases.push('https://' + pick(hosts) + urlPath() + query());
const links = [];
for (let i = 0; i < linkCount; ++i) {
  const base = pick(bases);
  links.push(link(base) + '\t' + base);
}
fs.writeFileSync(path.join(outDir, 'links.txt'), links.join('\n') + '\n');

// Page addresses whose hosts are internationalised: Unicode labels in several scripts, upper case and
// full-width dots that the host's mapping folds, and labels already in their ASCII form.
const unicodeLabels = ['münchen', 'bücher', 'straße', 'café', 'españa', 'köln', 'zürich', 'ελλάδα',
  'παράδειγμα', 'пример', 'москва', 'испытание', '例え', '日本語', '中国', '테스트', 'مثال', 'טעסט', 'ไทย',
  'xn--mnchen-3ya', 'xn--bcher-kva', 'xn--e1afmkfd', 'xn--r8jz45g', 'Bücher', 'MÜNCHEN'];
const unicodeTlds = ['de', 'com', 'org', 'рф', 'jp', 'ελ', 'co.jp', 'xn--p1ai', 'ch'];
function unicodeHost() {
  const sub = chance(0.4) ? pick(subdomains) : '';
  let host = (sub ? sub + '.' : '') + (chance(0.3) ? label() + '.' : '') + pick(unicodeLabels) + '.' + pick(unicodeTlds);
  if (chance(0.03)) host = host.replace('.', '\u3002');
  return host;
}
const idna = [];
for (let i = 0; i < absoluteCount; ++i) {
  const scheme = chance(0.9) ? 'https' : 'http';
  idna.push(scheme + '://' + unicodeHost() + urlPath() + query() + fragment());
}
fs.writeFileSync(path.join(outDir, 'idna.txt'), idna.join('\n') + '\n');
