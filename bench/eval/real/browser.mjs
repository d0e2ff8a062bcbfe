// The real-page set judged in the browser: every builder and human page of a gold file written by run.py is
// served at its own neutral address (http://site-N.test/) through a loopback forward proxy that answers that host
// and refuses every other request, loaded by `quorvel mcp --headless` through the official MCP client, and
// scored from the report the browser made (quorvel_report). Beside it, the same page through
// `quorvel scan --file` at the same address: the HTML alone. Prints, per builder and part, the pages at "likely"
// both ways and at "possibly" in the browser, and the human pages the same way. The browser's first report of
// a page is the one that counts.
//
// Nothing leaves the machine. Without --built the browser sees the saved index.html, its scripts and styles
// fail to load, and what differs from the HTML alone is what the page scan reads from the live page (the
// loaded and failed resources, the parsed DOM). With --built DIR only the rows whose built site is in
// DIR/<row id>/ (an index.html at its root) are judged, and the host serves that site: its files, and its
// index.html for any address without a file (a single-page app's routes). The app runs as its user's
// visitors meet it, its calls to any other host refused. Run under a display of its own, e.g.
//   scripts/with-test-session node bench/eval/real/browser.mjs --quorvel build/src/main/quorvel \
//     --gold ~/.cache/quorvel-real-eval/gold.jsonl [--built DIR] [--part heldout] [--limit N] [--json FILE]
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

const LIKELY = 70;
const POSSIBLY = 40;
// A bound on a page that never reports, however loaded the machine; the loop ends at the report.
const PATIENCE_MS = 90000;

function options(argv) {
  const o = { quorvel: "build/src/main/quorvel", gold: null, parts: [], limit: Infinity, built: null, json: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === "--quorvel") o.quorvel = argv[++i];
    else if (a === "--gold") o.gold = argv[++i];
    else if (a === "--part") o.parts.push(argv[++i]);
    else if (a === "--limit") o.limit = Number(argv[++i]);
    else if (a === "--built") o.built = argv[++i];
    else if (a === "--json") o.json = argv[++i];
    else throw new Error(`unknown option ${a}`);
  }
  if (!o.gold) throw new Error("--gold FILE is required (run.py writes it into its cache)");
  return o;
}

const opts = options(process.argv.slice(2));
const rows = fs.readFileSync(opts.gold, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l))
  .filter((r) => r.labels.ai_built !== null && (!opts.parts.length || opts.parts.includes(r.split)))
  .filter((r) => !opts.built || fs.existsSync(path.join(opts.built, r.id, "index.html")))
  .slice(0, opts.limit);

const TYPES = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css",
  ".json": "application/json", ".svg": "image/svg+xml", ".png": "image/png", ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg", ".gif": "image/gif", ".webp": "image/webp", ".ico": "image/x-icon", ".woff": "font/woff",
  ".woff2": "font/woff2", ".ttf": "font/ttf", ".txt": "text/plain", ".webmanifest": "application/manifest+json",
  ".wasm": "application/wasm", ".mp4": "video/mp4", ".mp3": "audio/mpeg",
};

// The file of the built site at `pathname`, its index.html for an address without a file, or null for a
// missing file (a 404) and for any address that would leave the site's folder.
function builtFile(root, pathname) {
  let rel;
  try {
    rel = decodeURIComponent(pathname);
  } catch {
    return null;
  }
  const file = path.resolve(root, "." + rel);
  if (file !== root && !file.startsWith(root + path.sep)) return null;
  if (fs.existsSync(file) && fs.statSync(file).isFile()) return file;
  if (fs.existsSync(path.join(file, "index.html"))) return path.join(file, "index.html");
  return path.extname(rel) ? null : path.join(root, "index.html");
}

// The page being judged: its host and bytes. Every other request is refused, as a machine without network
// would refuse it.
let current = { host: "", html: "", root: null };
const proxy = http.createServer((req, res) => {
  let u;
  try {
    u = new URL(req.url);
  } catch {
    u = null;
  }
  if (u && u.host === current.host && current.root) {
    const file = builtFile(current.root, u.pathname);
    if (!file) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[path.extname(file).toLowerCase()] ?? "application/octet-stream" });
    res.end(fs.readFileSync(file));
    return;
  }
  if (u && u.host === current.host && (u.pathname === "/" || u.pathname === "/index.html")) {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(current.html);
    return;
  }
  res.writeHead(502);
  res.end();
});
// A tunnel to any https host is refused at once, as an offline machine's connection would be.
proxy.on("connect", (req, socket) => {
  socket.on("error", () => {});
  socket.end("HTTP/1.1 502 Bad Gateway\r\n\r\n");
});
// A request the browser drops half-way (a page left while it loads) ends that request only.
proxy.on("connection", (socket) => socket.on("error", () => {}));
proxy.on("clientError", (err, socket) => socket.destroy());
await new Promise((r) => proxy.listen(0, "127.0.0.1", r));
const proxyUrl = `http://127.0.0.1:${proxy.address().port}`;
const env = { ...process.env, http_proxy: proxyUrl, HTTP_PROXY: proxyUrl, https_proxy: proxyUrl, HTTPS_PROXY: proxyUrl };
delete env.no_proxy;
delete env.NO_PROXY;

const client = new Client({ name: "quorvel-real-eval", version: "1" });
await client.connect(new StdioClientTransport({ command: opts.quorvel, args: ["mcp", "--headless"], env, stderr: "ignore" }));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
function reportOf(result) {
  const text = result?.content?.find((c) => c.type === "text")?.text;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// The page's neutral address over plain http: the proxy answers it without a certificate.
const addressOf = (row) => row.url.replace(/^https:/, "http:");

async function inBrowser(row) {
  const url = new URL(addressOf(row));
  current = { host: url.host, html: fs.readFileSync(row.html, "utf8"),
              root: opts.built ? path.resolve(opts.built, row.id) : null };
  await client.callTool({ name: "browser_navigate", arguments: { url: url.href } });
  const end = Date.now() + PATIENCE_MS;
  while (Date.now() < end) {
    const report = reportOf(await client.callTool({ name: "quorvel_report", arguments: {} }));
    if (report && typeof report.score === "number" && report.url && new URL(report.url).host === url.host) return report;
    await sleep(250);
  }
  return null;
}

function fromHtml(row) {
  const out = execFileSync(opts.quorvel, ["scan", "--file", row.html, "--url", addressOf(row), "--json"], { encoding: "utf8" });
  return JSON.parse(out).report;
}

// What the rendered page is made of, for reading by hand: the ids and class names of its elements, first
// ones first.
const DOM_MARKS = `JSON.stringify(Array.from(document.querySelectorAll("[id], [class]")).slice(0, 300)
  .map((e) => e.localName + (e.id ? "#" + e.id : "") + (typeof e.className === "string" && e.className ? "." + e.className.trim().split(/\\s+/).join(".") : "")))`;
async function domMarks() {
  const result = await client.callTool({ name: "browser_evaluate", arguments: { expression: DOM_MARKS } });
  const text = result?.content?.find((c) => c.type === "text")?.text ?? "";
  try {
    const value = JSON.parse(text);
    return typeof value === "string" ? JSON.parse(value) : value?.result ? JSON.parse(value.result) : value;
  } catch {
    return text.slice(0, 2000);
  }
}

const records = [];
const counts = new Map();
const count = (key, htmlHit, browserHit, judged, browserPossibly) => {
  const c = counts.get(key) ?? { n: 0, html: 0, browser: 0, judged: 0, possibly: 0 };
  c.n++;
  c.html += htmlHit;
  c.browser += browserHit;
  c.judged += judged;
  c.possibly += browserPossibly;
  counts.set(key, c);
};
for (const row of rows) {
  const html = fromHtml(row);
  const browser = await inBrowser(row);
  const group = row.labels.ai_built ? `${row.builder}` : "human pages";
  const key = `${row.split}\t${group}`;
  const hits = [html.score >= LIKELY, (browser?.score ?? 0) >= LIKELY, browser ? 1 : 0,
                browser && browser.score >= POSSIBLY && browser.score < LIKELY ? 1 : 0];
  count(key, ...hits);
  // By the builder's mark as read by hand (the manifest's), over all parts: the table per builder.
  const builder = row.labels.ai_built ? row.builder.split(" (")[0] : "human pages";
  count(`all\t${builder}${row.labels.ai_built ? (row.mark ? ", mark read in HTML" : ", no mark read in HTML") : ""}`, ...hits);
  if (opts.json)
    records.push({ id: row.id, split: row.split, group, html: html.score, browser: browser?.score ?? null,
                   html_signals: html.signals.filter((x) => x.weight).map((x) => `${x.id} ${x.weight}`),
                   browser_signals: (browser?.signals ?? []).filter((x) => x.weight).map((x) => `${x.id} ${x.weight}`),
                   dom: browser ? await domMarks() : null });
  if ((html.score >= LIKELY) !== ((browser?.score ?? 0) >= LIKELY) || !browser)
    console.log(`differs: ${row.split} ${row.id}: html ${html.score}, browser ${browser ? browser.score : "no report"}`);
}
await client.close();
proxy.close();
if (opts.json) fs.writeFileSync(opts.json, records.map((r) => JSON.stringify(r)).join("\n") + "\n");

console.log("\npart      group                                        likely (HTML)  likely (browser)  possibly (browser)  judged in browser");
for (const [key, c] of [...counts.entries()].sort()) {
  const [part, group] = key.split("\t");
  console.log(`${part.padEnd(9)} ${group.padEnd(44)} ${`${c.html}/${c.n}`.padStart(13)} ${`${c.browser}/${c.n}`.padStart(17)} ` +
              `${`${c.possibly}/${c.n}`.padStart(19)} ${`${c.judged}/${c.n}`.padStart(18)}`);
}
