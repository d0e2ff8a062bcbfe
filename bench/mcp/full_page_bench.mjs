// A full-page screenshot of a long article (1280 CSS pixels wide, 12,196 tall) through `quorvel mcp
// --headless` and through chrome-devtools-mcp (pinned in package.json) driving Debian's chromium headless, one
// SDK client each, rounds alternated in one run on the same loopback page. Each side with its own defaults
// (quorvel fits the image into its default box; the peer answers the page at full size). Prints p50 and p95
// per side, the ratio quorvel/peer, the load average, and whether quorvel is at most 1.5x the peer at both.
// Usage: node bench/mcp/full_page_bench.mjs [build/src/main/quorvel] [ROUNDS]
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import http from "node:http";
import os from "node:os";
import { benchSides, long, ms, now, peerPageId, sidesOrExit } from "./sides.mjs";

const bin = sidesOrExit("full_page_bench", process.argv[2]);
const rounds = Number(process.argv[3] ?? 15);
const run = await benchSides("quorvel-full-page-", bin);

const paragraph = "<p>" + "Words of a long article that goes on and on, set in paragraphs of plain text. ".repeat(6) + "</p>";
const page = `<!doctype html><title>Article</title><body style="margin:0"><main style="width:1280px">` +
  `<h1>A long article</h1>${paragraph.repeat(40)}<div style="height:12196px;position:absolute;top:0;width:1px"></div></main></body>`;
const server = http.createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end(page);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/`;

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const expectOk = (side, r) => {
  if (r.isError) throw new Error(`${side} failed: ${JSON.stringify(r.content).slice(0, 300)}`);
  if (!(r.content ?? []).some((c) => c.type === "image" || (c.type === "text" && /screenshot|saved/i.test(c.text)))) {
    throw new Error(`${side} answered no image: ${JSON.stringify(r.content).slice(0, 300)}`);
  }
};

const quorvel = new Client({ name: "full-page", version: "1" });
await quorvel.connect(run.quorvelTransport(), long);
const peer = new Client({ name: "full-page", version: "1" });
await peer.connect(run.peerTransport(), long);
const pageId = await peerPageId(peer);
const sides = {
  quorvel: { client: quorvel, open: ["browser_navigate", { url }], shot: ["browser_take_screenshot", { full_page: true }] },
  peer: { client: peer, open: ["navigate_page", { pageId, type: "url", url }], shot: ["take_screenshot", { pageId, fullPage: true }] },
};
for (const side of Object.values(sides)) await side.client.callTool({ name: side.open[0], arguments: side.open[1] }, undefined, long);
const times = { quorvel: [], peer: [] };
async function shot(side, record) {
  const s = sides[side];
  const t0 = now();
  const r = await s.client.callTool({ name: s.shot[0], arguments: s.shot[1] }, undefined, long);
  if (record) times[side].push(ms(t0));
  expectOk(side, r);
}
await shot("quorvel", false);
await shot("peer", false);
for (let i = 0; i < rounds; i++) {
  for (const side of i % 2 ? ["peer", "quorvel"] : ["quorvel", "peer"]) await shot(side, true);
}
await quorvel.close();
await peer.close();
server.close();
run.remove();

const f = (x) => x.toFixed(1);
const q50 = quantile(times.quorvel, 0.5), p50 = quantile(times.peer, 0.5);
const q95 = quantile(times.quorvel, 0.95), p95 = quantile(times.peer, 0.95);
console.log(`${rounds} rounds, load average ${os.loadavg().map((x) => x.toFixed(2)).join(" ")}`);
console.log(`full page quorvel p50 ${f(q50)} p95 ${f(q95)} ms; peer p50 ${f(p50)} p95 ${f(p95)} ms; ` +
            `ratio p50 ${(q50 / p50).toFixed(2)} p95 ${(q95 / p95).toFixed(2)}`);
console.log(q50 <= 1.5 * p50 && q95 <= 1.5 * p95 ? "target holds: at most 1.5x the peer at p50 and p95" : "target missed");
