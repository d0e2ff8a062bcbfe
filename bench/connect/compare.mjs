// `quorvel connect tools` against the MCP SDK's client (sdk_list.mjs), each a whole process listing the
// reference server's tools over stdio and over streamable HTTP, alternating, 10 runs each; prints the
// medians and the ratio. Usage: node bench/connect/compare.mjs build/src/main/quorvel [RUNS]
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const top = resolve(here, "../..");
const quorvel = resolve(process.argv[2] ?? join(top, "build/src/main/quorvel"));
const runs = Number(process.argv[3] ?? 10);
const server = join(top, "node_modules/@modelcontextprotocol/server-everything/dist/index.js");
const dir = mkdtempSync(join(tmpdir(), "connect-bench-"));
const port = 3900 + Math.floor(Math.random() * 90);
const url = `http://127.0.0.1:${port}/mcp`;
const registry = join(dir, "registry.json");
writeFileSync(registry, JSON.stringify({ connectors: {
  s: { transport: "stdio", command: process.execPath, args: [server, "stdio"] },
  h: { transport: "http", url } } }));

const http = spawn(process.execPath, [server, "streamableHttp"], { env: { ...process.env, PORT: String(port) }, stdio: ["ignore", "ignore", "pipe"] });
await new Promise((ok) => http.stderr.on("data", (d) => { if (String(d).includes("listening")) ok(); }));

function time(cmd, args) {
  const t0 = process.hrtime.bigint();
  const r = spawnSync(cmd, args, { stdio: ["ignore", "pipe", "ignore"] });
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(" ")} failed`);
  return ms;
}
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };

for (const [label, name, sdkArgs] of [["stdio", "s", ["stdio", server]], ["streamable HTTP", "h", ["http", url]]]) {
  const ours = [], sdk = [];
  for (let i = 0; i < runs; i++) {
    ours.push(time(quorvel, ["connect", "--config", registry, "--approve", `${name}:connect`, "tools", name]));
    sdk.push(time(process.execPath, [join(here, "sdk_list.mjs"), ...sdkArgs]));
  }
  const a = median(ours), b = median(sdk);
  console.log(`${label}: quorvel connect tools ${a.toFixed(1)} ms, SDK client ${b.toFixed(1)} ms (median of ${runs}), ratio ${(a / b).toFixed(2)}`);
}
http.kill();
