// Typing into a text area through `quorvel mcp --headless` (trusted keys) and through chrome-devtools-mcp's
// fill on Debian's chromium, one SDK client each, in one run on the same loopback page: 10, 100, 500 and
// 2,000 characters, rounds alternated. Each answer is checked to come with the whole text in the field.
// Prints p50 per length and side, the ratio quorvel/peer, quorvel's 500/10 ratio and the load average.
// Usage: node bench/mcp/typing_bench.mjs [build/src/main/quorvel] [ROUNDS]
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import http from "node:http";
import os from "node:os";
import { benchSides, long, ms, now, peerPageId, sidesOrExit } from "./sides.mjs";

const bin = sidesOrExit("typing_bench", process.argv[2]);
const rounds = Number(process.argv[3] ?? 5);
const run = await benchSides("quorvel-typing-", bin);
const lengths = [10, 100, 500, 2000];

const page = `<!doctype html><title>Typing</title><main><label>Notes <textarea id=notes rows=4></textarea></label></main>`;
const server = http.createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end(page);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/`;
const textOf = (r) => (r.content ?? []).filter((c) => c.type === "text").map((c) => c.text).join("\n");
// Words and punctuation, capitals among them (a shifted key each).
const textOfLength = (n) => "The Quick brown fox, 42 jumps! ".repeat(Math.ceil(n / 31)).slice(0, n);

const quorvel = new Client({ name: "typing", version: "1" });
await quorvel.connect(run.quorvelTransport(), long);
const peer = new Client({ name: "typing", version: "1" });
await peer.connect(run.peerTransport(), long);
const pageId = await peerPageId(peer);
const call = async (client, name, args) => {
  const r = await client.callTool({ name, arguments: args }, undefined, long);
  if (r.isError) throw new Error(`${name} failed: ${textOf(r).slice(0, 300)}`);
  return textOf(r);
};
const sides = {
  quorvel: {
    open: async () => (await call(quorvel, "browser_navigate", { url }), await call(quorvel, "browser_snapshot", {})),
    type: (outline, text) => call(quorvel, "browser_type", { ref: outline.match(/textbox "Notes" \[ref=(e\d+)\]/)[1], text }),
    value: async () => JSON.parse(await call(quorvel, "browser_evaluate", { expression: "notes.value" })),
  },
  peer: {
    open: async () => (await call(peer, "navigate_page", { pageId, type: "url", url }), await call(peer, "take_snapshot", { pageId })),
    type: (outline, text) => call(peer, "fill", { pageId, uid: outline.match(/uid=(\S+) textbox "Notes"/)[1], value: text }),
    value: async () => {
      const out = await call(peer, "evaluate_script", { pageId, function: "() => document.getElementById('notes').value" });
      return JSON.parse(out.match(/```json\n([\s\S]*?)\n```/)[1]);
    },
  },
};
const times = { quorvel: {}, peer: {} };
for (const side of Object.keys(times)) for (const n of lengths) times[side][n] = [];

async function round(side, record) {
  const s = sides[side];
  for (const n of lengths) {
    const outline = await s.open();
    const text = textOfLength(n);
    const t0 = now();
    await s.type(outline, text);
    const took = ms(t0);
    const value = await s.value();
    if (value !== text) throw new Error(`${side}: ${n} characters answered with ${String(value).length} in the field`);
    if (record) times[side][n].push(took);
  }
}
await round("quorvel", false);
await round("peer", false);
for (let i = 0; i < rounds; i++) {
  for (const side of i % 2 ? ["peer", "quorvel"] : ["quorvel", "peer"]) await round(side, true);
}
await quorvel.close();
await peer.close();
server.close();
run.remove();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`${rounds} rounds, load average ${os.loadavg().map((x) => x.toFixed(2)).join(" ")}`);
for (const n of lengths) {
  const q = median(times.quorvel[n]), p = median(times.peer[n]);
  console.log(`${String(n).padStart(5)} chars: quorvel p50 ${q.toFixed(1)} ms; peer fill p50 ${p.toFixed(1)} ms; ratio ${(q / p).toFixed(2)}`);
}
const scale = median(times.quorvel[500]) / median(times.quorvel[10]);
console.log(`quorvel 500 chars / 10 chars: ${scale.toFixed(2)}x ${scale <= 3 ? "(target holds: at most 3x)" : "(target missed: over 3x)"}`);
