// The conversation benchmark, one run: conversation_bench (the "changed" output of a 400,000-character
// outline beside a memcmp, and browser_windows over 64 stale registry files), then browser_snapshot of a
// 10,000-element loopback page through `quorvel mcp --headless` beside chrome-devtools-mcp's take_snapshot of
// the same page on Debian's chromium, both driven by the MCP SDK's client, offline. Prints medians and ratios.
// Usage: scripts/with-test-display node bench/mcp/conversation_bench.mjs build [RUNS]
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";

const build = path.resolve(process.argv[2] ?? "build");
const runs = Number(process.argv[3] ?? 20);
const bin = path.join(build, "src/main/quorvel");
const work = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-conversation-bench-"));
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;
const f = (x) => x.toFixed(2);

console.log(`load average: ${os.loadavg().map((x) => x.toFixed(1)).join(" ")}`);
console.log(execFileSync(path.join(build, "bench/mcp/conversation_bench"),
  ["--benchmark_repetitions=10", "--benchmark_report_aggregates_only=true", "--benchmark_format=console"], { encoding: "utf8" })
  .split("\n").filter((l) => l.includes("_median") || l.startsWith("Benchmark")).join("\n"));

// 10,000 elements: 2,500 rows of a list item with a link, a text and a button.
const rows = Array.from({ length: 2500 }, (_, i) =>
  `<li><a href="#r${i}">Row ${i}</a><span>detail ${i}</span><button>Act ${i}</button></li>`).join("");
const body = `<!doctype html><title>Ten thousand</title><ul>${rows}</ul>`;
const server = http.createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end(body);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const pageUrl = `http://127.0.0.1:${server.address().port}/`;

async function measure(client, call) {
  for (let i = 0; i < 3; i++) await call(); // warm
  const times = [];
  let size = 0;
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    const r = await call();
    times.push(ms(t0));
    size = r.content?.[0]?.text?.length ?? 0;
    if (r.isError) throw new Error(r.content?.[0]?.text);
  }
  return { times, size };
}
const timeout = { timeout: 180000 };

// Quorvel.
const env = { XDG_DATA_HOME: path.join(work, "data"), QUORVEL_PROFILE_DIR: path.join(work, "profile") };
for (const name of ["XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "PATH"]) if (process.env[name]) env[name] = process.env[name];
const ours = new Client({ name: "bench", version: "1" });
await ours.connect(new StdioClientTransport({ command: bin, args: ["mcp", "--headless"], env }), timeout);
await ours.callTool({ name: "browser_status", arguments: {} }, undefined, timeout);
const opened = await ours.callTool({ name: "browser_navigate", arguments: { url: pageUrl, output: "none", timeout_ms: 60000 } },
  undefined, timeout);
// A loaded machine may take longer to load the page than the navigation waits: then wait for its last row.
if (opened.isError && !opened.content[0].text.startsWith("Navigation did not finish in time")) throw new Error(opened.content[0].text);
const loaded = await ours.callTool({ name: "browser_wait_for", arguments: { text: "Act 2499", timeout_ms: 120000, output: "none" } },
  undefined, timeout);
if (loaded.isError) throw new Error(loaded.content[0].text);
// The whole outline (the browser's largest cut), so both sides describe the whole page.
const quorvel = await measure(ours, () =>
  ours.callTool({ name: "browser_snapshot", arguments: { max_chars: 400000 } }, undefined, timeout));
await ours.close();

// The peer, on Debian's chromium, with its network features off.
const require = createRequire(import.meta.url);
const peerBin = path.join(path.dirname(require.resolve("chrome-devtools-mcp/package.json")), "build/src/bin/chrome-devtools-mcp.js");
const peerEnv = { ...process.env, CI: "true", CHROME_DEVTOOLS_MCP_NO_USAGE_STATISTICS: "1", NO_UPDATE_NOTIFIER: "1", HOME: work };
const peer = new Client({ name: "bench", version: "1" });
await peer.connect(new StdioClientTransport({
  command: process.execPath,
  args: [peerBin, "--headless", "--isolated", "--executablePath", "/usr/bin/chromium", "--no-usage-statistics",
    "--no-performance-crux", "--chromeArg=--no-sandbox", "--viewport", "1280x800"],
  env: peerEnv, stderr: "ignore",
}), timeout);
const pages = await peer.callTool({ name: "new_page", arguments: { url: pageUrl } }, undefined, timeout);
if (pages.isError) throw new Error(pages.content[0].text);
const pageId = Number((pages.content?.[0]?.text ?? "").match(/(\d+): .*\[selected\]/)?.[1]);
const peerArgs = Number.isInteger(pageId) ? { pageId } : {};
let chromium = await measure(peer, () => peer.callTool({ name: "take_snapshot", arguments: peerArgs }, undefined, timeout))
  .catch(async (e) => {
    if (!Number.isInteger(pageId)) throw e;
    return measure(peer, () => peer.callTool({ name: "take_snapshot", arguments: {} }, undefined, timeout));
  });
await peer.close();
server.close();
fs.rmSync(work, { recursive: true, force: true });

const q = median(quorvel.times), c = median(chromium.times);
console.log(`browser_snapshot via quorvel mcp: p50 ${f(q)} ms, p95 ${f(quantile(quorvel.times, 0.95))} ms (${quorvel.size} characters)`);
console.log(`take_snapshot via chrome-devtools-mcp on chromium: p50 ${f(c)} ms, p95 ${f(quantile(chromium.times, 0.95))} ms (${chromium.size} characters)`);
console.log(`ratio quorvel / peer p50: ${(q / c).toFixed(2)} (target at most 1.50)`);
