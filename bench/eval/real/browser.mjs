// The real-page set judged in the browser: every builder and human page of a gold file written by run.py is
// served at its own neutral address (http://site-N.test/) through a loopback forward proxy that answers that host
// from the saved page and refuses every other request, loaded by `quorvel mcp --headless` through the
// official MCP client, and scored from the report the browser made (quorvel_report). Beside it, the same
// page through `quorvel scan --file` at the same address. Prints, per builder and part, the pages at
// "likely" both ways and the human pages at "likely" both ways.
//
// Nothing is built and nothing leaves the machine: the browser sees the saved index.html, its scripts and
// styles fail to load, and what differs from the HTML alone is what the page scan reads from the live page
// (the loaded and failed resources, the parsed DOM). Run under a display of its own, e.g.
//   scripts/with-test-session node bench/eval/real/browser.mjs --quorvel build/src/main/quorvel \
//     --gold ~/.cache/quorvel-real-eval/gold.jsonl [--part heldout] [--limit N]
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";

const LIKELY = 70;
// A bound on a page that never reports, however loaded the machine; the loop ends at the report.
const PATIENCE_MS = 90000;

function options(argv) {
  const o = { quorvel: "build/src/main/quorvel", gold: null, parts: [], limit: Infinity };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === "--quorvel") o.quorvel = argv[++i];
    else if (a === "--gold") o.gold = argv[++i];
    else if (a === "--part") o.parts.push(argv[++i]);
    else if (a === "--limit") o.limit = Number(argv[++i]);
    else throw new Error(`unknown option ${a}`);
  }
  if (!o.gold) throw new Error("--gold FILE is required (run.py writes it into its cache)");
  return o;
}

const opts = options(process.argv.slice(2));
const rows = fs.readFileSync(opts.gold, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l))
  .filter((r) => r.labels.ai_built !== null && (!opts.parts.length || opts.parts.includes(r.split)))
  .slice(0, opts.limit);

// The page being judged: its host and bytes. Every other request is refused, as a machine without network
// would refuse it.
let current = { host: "", html: "" };
const proxy = http.createServer((req, res) => {
  let u;
  try {
    u = new URL(req.url);
  } catch {
    u = null;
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
proxy.on("connect", (req, socket) => socket.end("HTTP/1.1 502 Bad Gateway\r\n\r\n"));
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
  current = { host: url.host, html: fs.readFileSync(row.html, "utf8") };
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

const counts = new Map();
const count = (key, htmlHit, browserHit, judged) => {
  const c = counts.get(key) ?? { n: 0, html: 0, browser: 0, judged: 0 };
  c.n++;
  c.html += htmlHit;
  c.browser += browserHit;
  c.judged += judged;
  counts.set(key, c);
};
for (const row of rows) {
  const html = fromHtml(row);
  const browser = await inBrowser(row);
  const group = row.labels.ai_built ? `${row.builder}` : "human pages";
  const key = `${row.split}\t${group}`;
  count(key, html.score >= LIKELY, (browser?.score ?? 0) >= LIKELY, browser ? 1 : 0);
  if ((html.score >= LIKELY) !== ((browser?.score ?? 0) >= LIKELY) || !browser)
    console.log(`differs: ${row.split} ${row.id}: html ${html.score}, browser ${browser ? browser.score : "no report"}`);
}
await client.close();
proxy.close();

console.log("\npart      group                                        likely (HTML)  likely (browser)  judged in browser");
for (const [key, c] of [...counts.entries()].sort()) {
  const [part, group] = key.split("\t");
  console.log(`${part.padEnd(9)} ${group.padEnd(44)} ${`${c.html}/${c.n}`.padStart(13)} ${`${c.browser}/${c.n}`.padStart(17)} ${`${c.judged}/${c.n}`.padStart(18)}`);
}
