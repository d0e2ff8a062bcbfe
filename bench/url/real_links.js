// Writes real-links.txt for the side-by-side URL comparison: every href and src of the HTML pages under a
// documentation folder (Debian's python3-doc by default) as "link<TAB>base" lines, the base being the page's
// address as the documentation's site would serve it. Usage: node real_links.js OUT_DIR [DOCS_DIR] [COUNT]
'use strict';
const fs = require('fs');
const path = require('path');

const outDir = process.argv[2];
if (!outDir) {
  process.stderr.write('usage: node real_links.js OUT_DIR [DOCS_DIR] [COUNT]\n');
  process.exit(2);
}
const docs = process.argv[3] || '/usr/share/doc/python3/html';
const count = Number(process.argv[4] || 100000);
const entities = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" };

// Files in a fixed order, so every run sees the same lines.
function pages(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...pages(full));
    else if (entry.name.endsWith('.html')) out.push(full);
  }
  return out;
}

const links = [];
for (const file of pages(docs)) {
  const base = 'https://docs.python.org/3/' + path.relative(docs, file).split(path.sep).join('/');
  const html = fs.readFileSync(file, 'utf8');
  for (const m of html.matchAll(/\s(?:href|src)="([^"]*)"/g)) {
    links.push(m[1].replace(/&(?:amp|lt|gt|quot|#39);/g, (e) => entities[e]) + '\t' + base);
    if (links.length === count) break;
  }
  if (links.length === count) break;
}
fs.mkdirSync(outDir, { recursive: true });
fs.writeFileSync(path.join(outDir, 'real-links.txt'), links.join('\n') + '\n');
