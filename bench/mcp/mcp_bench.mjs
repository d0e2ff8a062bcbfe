// `quorvel mcp --headless` against a real MCP browser server, one SDK client each, one loopback page, one
// run with the rounds alternated:
// - spawn to the initialize answer, beside `quorvel --help` (the executable's own load) and beside the peer,
//   chrome-devtools-mcp (pinned in package.json) driving Debian's chromium;
// - browser_evaluate of document.title through `quorvel mcp`, beside /v1/evaluate of the same expression sent
//   straight to the browser's control service (the floor) and beside the peer's evaluate_script.
// The peer runs headless and isolated with its usage statistics and CrUX look-ups off, and Chromium's proxy
// points at a closed loopback port, so the loopback page is all it reaches. Prints medians, differences,
// ratios, the load average and whether each target holds.
// Usage: node bench/mcp/mcp_bench.mjs [build/src/main/quorvel] [ROUNDS]
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { benchSides, long, ms, now, peerPageId, sidesOrExit } from "./sides.mjs";

const bin = sidesOrExit("mcp_bench", process.argv[2]);
const rounds = Number(process.argv[3] ?? 15);
const evaluations = rounds * 10;
const run = await benchSides("quorvel-mcp-bench-", bin);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const page = http.createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end("<!doctype html><title>Bench page</title><p>bench</p>");
});
await new Promise((r) => page.listen(0, "127.0.0.1", r));
const pageUrl = `http://127.0.0.1:${page.address().port}/`;

const { quorvelTransport, peerTransport } = run;

// Spawn to the initialize answer: the SDK's connect sends initialize and resolves on its answer.
async function timeInitialize(makeTransport) {
  const client = new Client({ name: "mcp-bench", version: "1" });
  const t0 = now();
  await client.connect(makeTransport(), long);
  const took = ms(t0);
  await client.close();
  return took;
}

const help = [], quorvelInit = [], peerInit = [];
for (let i = 0; i < rounds; i++) {
  const t0 = now();
  spawnSync(bin, ["--help"], { stdio: "ignore" });
  help.push(ms(t0));
  quorvelInit.push(await timeInitialize(quorvelTransport));
  peerInit.push(await timeInitialize(peerTransport));
}

// One server and one browser per side for the evaluations.
const quorvel = new Client({ name: "mcp-bench", version: "1" });
await quorvel.connect(quorvelTransport(), long);
const status = await quorvel.callTool({ name: "browser_status", arguments: {} }, undefined, long);
if (status.isError) throw new Error("quorvel's browser did not start: " + JSON.stringify(status.content));
const record = JSON.parse(fs.readFileSync(path.join(run.quorvelProfile, "agent", "control.json"), "utf8"));
// The floor's client: node's own HTTP on one kept-alive connection, as lean as a loopback call gets here.
const keepAlive = new http.Agent({ keepAlive: true, maxSockets: 1 });
const post = (op, body) =>
  new Promise((resolve, reject) => {
    const data = JSON.stringify(body);
    const req = http.request(`${record.url}/v1/${op}`, {
      method: "POST",
      agent: keepAlive,
      headers: { authorization: `Bearer ${record.token}`, "content-type": "application/json", "content-length": Buffer.byteLength(data) },
    }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => resolve(JSON.parse(Buffer.concat(chunks).toString("utf8"))));
    });
    req.on("error", reject);
    req.end(data);
  });
const tab = (await post("open", { url: pageUrl })).result.tab;
for (let tries = 0; ; tries++) {
  const r = await post("evaluate", { tab, expression: "document.readyState === 'complete' && document.title" });
  if (r.ok && r.result === "Bench page") break;
  if (tries > 1200) throw new Error("the bench page did not load in quorvel: " + JSON.stringify(r));
  await new Promise((res) => setTimeout(res, 100));
}

const peer = new Client({ name: "mcp-bench", version: "1" });
await peer.connect(peerTransport(), long);
const pageId = await peerPageId(peer);
const opened = await peer.callTool({ name: "navigate_page", arguments: { pageId, type: "url", url: pageUrl } }, undefined, long);
if (opened.isError) throw new Error("the peer did not open the page: " + JSON.stringify(opened.content));

const viaMcp = [], direct = [], viaPeer = [];
const checkOnce = { mcp: null, direct: null, peer: null };
for (let i = 0; i < evaluations; i++) {
  let t0 = now();
  const a = await quorvel.callTool({ name: "browser_evaluate", arguments: { tab, expression: "document.title" } });
  viaMcp.push(ms(t0));
  t0 = now();
  const b = await post("evaluate", { tab, expression: "document.title" });
  direct.push(ms(t0));
  t0 = now();
  const c = await peer.callTool({ name: "evaluate_script", arguments: { pageId, function: "() => document.title" } });
  viaPeer.push(ms(t0));
  checkOnce.mcp ??= a.content?.[0]?.text;
  checkOnce.direct ??= b.result;
  checkOnce.peer ??= c.content?.map((x) => x.text).join(" ");
}
await quorvel.close();
await peer.close();
keepAlive.destroy();
page.close();
run.remove();

const f = (x) => x.toFixed(1);
const target = (ok) => (ok ? "target met" : "TARGET MISSED");
const [help50, init50, peerInit50] = [median(help), median(quorvelInit), median(peerInit)];
const [mcp50, direct50, peer50] = [median(viaMcp), median(direct), median(viaPeer)];
console.log(`load average ${os.loadavg().map((x) => x.toFixed(1)).join(" ")}, ${os.cpus().length} cores; ` +
  `${rounds} rounds, ${evaluations} evaluations per side`);
console.log(`answers: quorvel mcp ${checkOnce.mcp}, /v1/evaluate ${JSON.stringify(checkOnce.direct)}, peer ${JSON.stringify(checkOnce.peer?.slice(0, 80))}`);
console.log(`quorvel --help                      p50 ${f(help50)} ms`);
console.log(`quorvel mcp: spawn to initialize    p50 ${f(init50)} ms (${f(init50 - help50)} ms over --help: ` +
  `${target(init50 - help50 <= 50)}, at most 50)`);
console.log(`peer: spawn to initialize           p50 ${f(peerInit50)} ms (quorvel/peer ${(init50 / peerInit50).toFixed(2)}: ` +
  `${target(init50 < 0.5 * peerInit50)}, under 0.5)`);
console.log(`/v1/evaluate direct (floor)         p50 ${f(direct50)} ms`);
console.log(`browser_evaluate via quorvel mcp    p50 ${f(mcp50)} ms (${f(mcp50 - direct50)} ms over the floor: ` +
  `${target(mcp50 - direct50 <= 1)}, at most 1)`);
console.log(`peer evaluate_script                p50 ${f(peer50)} ms (quorvel/peer ${(mcp50 / peer50).toFixed(2)}: ` +
  `${target(mcp50 <= peer50)}, at most 1.0)`);
