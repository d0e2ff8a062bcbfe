// Five calls an assistant makes most, through `quorvel mcp --headless` and through chrome-devtools-mcp
// (pinned in package.json) driving Debian's chromium headless, one SDK client each, rounds alternated in one
// run on the same loopback pages: open a page, snapshot it, click a link (the answer carries the new page's
// outline on both sides), fill a field of the new page, take a screenshot. Each side with its own defaults.
// Prints p50 and p95 per call and side, the ratio quorvel/peer, the load average, and whether every call is
// at most 1.0x the peer at p50 and p95.
// Usage: node bench/mcp/five_calls_bench.mjs [build/src/main/quorvel] [ROUNDS]
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import http from "node:http";
import os from "node:os";
import { benchSides, long, ms, now, peerPageId, sidesOrExit } from "./sides.mjs";

const bin = sidesOrExit("five_calls_bench", process.argv[2]);
const rounds = Number(process.argv[3] ?? 20);
const run = await benchSides("quorvel-five-calls-", bin);

const pages = {
  "/": `<!doctype html><title>Start</title><main><h1>Start</h1>${"<p>Paragraph of the start page.</p>".repeat(40)}<a href="/form">To the form</a></main>`,
  "/form": `<!doctype html><title>Form</title><main><h1>Form</h1><label>Name <input id=name></label>${"<p>Text of the form page.</p>".repeat(40)}</main>`,
};
const server = http.createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end(pages[new URL(req.url, "http://x").pathname] ?? pages["/"]);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}`;

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const textOf = (r) => (r.content ?? []).filter((c) => c.type === "text").map((c) => c.text).join("\n");
const expectOk = (side, call, r) => {
  if (r.isError) throw new Error(`${side} ${call} failed: ${textOf(r).slice(0, 300)}`);
  return r;
};

const quorvel = new Client({ name: "five-calls", version: "1" });
await quorvel.connect(run.quorvelTransport(), long);
const peer = new Client({ name: "five-calls", version: "1" });
await peer.connect(run.peerTransport(), long);
const pageId = await peerPageId(peer);

const sides = {
  quorvel: {
    client: quorvel,
    open: () => ["browser_navigate", { url: `${base}/` }],
    snapshot: () => ["browser_snapshot", {}],
    click: (snapshot) => ["browser_click", { ref: snapshot.match(/link "To the form" \[ref=(e\d+)\]/)[1] }],
    fill: (outline) => ["browser_type", { ref: outline.match(/textbox "Name" \[ref=(e\d+)\]/)[1], text: "Ada" }],
    screenshot: () => ["browser_take_screenshot", {}],
  },
  peer: {
    client: peer,
    open: () => ["navigate_page", { pageId, type: "url", url: `${base}/` }],
    snapshot: () => ["take_snapshot", { pageId }],
    click: (snapshot) => ["click", { pageId, uid: snapshot.match(/uid=(\S+) link "To the form"/)[1], includeSnapshot: true }],
    fill: (outline) => ["fill", { pageId, uid: outline.match(/uid=(\S+) textbox "Name"/)[1], value: "Ada" }],
    screenshot: () => ["take_screenshot", { pageId }],
  },
};
const calls = ["open", "snapshot", "click", "fill", "screenshot"];
const times = { quorvel: {}, peer: {} };
for (const side of Object.keys(times)) for (const c of calls) times[side][c] = [];

async function round(side, record) {
  const s = sides[side];
  let previous = "";
  for (const c of calls) {
    const [name, args] = s[c](previous);
    const t0 = now();
    const r = expectOk(side, c, await s.client.callTool({ name, arguments: args }, undefined, long));
    if (record) times[side][c].push(ms(t0));
    if (c !== "open") previous = textOf(r);
  }
}
// One round each to warm both browsers up, then the measured rounds, alternating which side goes first.
await round("quorvel", false);
await round("peer", false);
for (let i = 0; i < rounds; i++) {
  const order = i % 2 ? ["peer", "quorvel"] : ["quorvel", "peer"];
  for (const side of order) await round(side, true);
}
await quorvel.close();
await peer.close();
server.close();
run.remove();

const f = (x) => x.toFixed(1);
let holds = true;
console.log(`${rounds} rounds, load average ${os.loadavg().map((x) => x.toFixed(2)).join(" ")}`);
for (const c of calls) {
  const q50 = quantile(times.quorvel[c], 0.5), p50 = quantile(times.peer[c], 0.5);
  const q95 = quantile(times.quorvel[c], 0.95), p95 = quantile(times.peer[c], 0.95);
  const ok = q50 <= p50 && q95 <= p95;
  holds &&= ok;
  console.log(`${c.padEnd(10)} quorvel p50 ${f(q50)} p95 ${f(q95)} ms; peer p50 ${f(p50)} p95 ${f(p95)} ms; ` +
              `ratio p50 ${(q50 / p50).toFixed(2)} p95 ${(q95 / p95).toFixed(2)}${ok ? "" : "  (over the peer)"}`);
}
console.log(holds ? "target holds: every call at most 1.0x the peer at p50 and p95" : "target missed");
