// Peak memory of `quorvel connect tools` against hostile servers, next to the floor: the same command
// against a well-behaved server of the same transport, in the same run. The hostile ones: over stdio the
// fake server's endless pages, 1 MiB pages without end and a flood of 5,000 requests after which it stops
// reading; over streamable HTTP an event stream of notifications that never brings the answer, one of
// requests, and endless pages. Each run is one whole process measured by /usr/bin/time (maximum resident
// set). Usage: node bench/connect/hostile_memory.mjs [build folder]
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(process.argv[2] ?? join(here, "../../build"));
const quorvel = join(build, "src/main/quorvel");
const fake = join(build, "tests/connectors/fake_mcp_server");
const dir = mkdtempSync(join(tmpdir(), "connect-hostile-"));

const init = (id) => JSON.stringify({ jsonrpc: "2.0", id, result: { protocolVersion: "2025-11-25", capabilities: {},
  serverInfo: { name: "h", version: "1" } } });
const note = "data: " + JSON.stringify({ jsonrpc: "2.0", method: "notifications/message", params: { data: "n".repeat(4000) } }) + "\n\n";
const ping = "data: " + JSON.stringify({ jsonrpc: "2.0", id: "r", method: "ping" }) + "\n\n";
function serve(mode) {
  return createServer((req, res) => {
    let body = "";
    req.on("data", (d) => { body += d; });
    req.on("end", () => {
      let m = {};
      try { m = JSON.parse(body); } catch {}
      if (req.method !== "POST") { res.writeHead(200).end(); return; }
      if (m.method === "initialize") { res.writeHead(200, { "Content-Type": "application/json" }).end(init(m.id)); return; }
      if (m.method !== "tools/list") { res.writeHead(202).end(); return; }
      if (mode === "normal") {
        res.writeHead(200, { "Content-Type": "application/json" })
          .end(JSON.stringify({ jsonrpc: "2.0", id: m.id, result: { tools: [{ name: "t", inputSchema: { type: "object" } }] } }));
      } else if (mode === "pages") {
        res.writeHead(200, { "Content-Type": "application/json" })
          .end(JSON.stringify({ jsonrpc: "2.0", id: m.id, result: { tools: [], nextCursor: "more" } }));
      } else {
        res.writeHead(200, { "Content-Type": "text/event-stream" });
        const frame = (mode === "notifications" ? note : ping).repeat(16);
        const pump = () => { while (res.write(frame)) {} };
        res.on("drain", pump);
        res.on("close", () => res.off("drain", pump));
        pump();
      }
    });
  });
}
async function listen(server) {
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return `http://127.0.0.1:${server.address().port}/mcp`;
}

const servers = {};
for (const mode of ["normal", "notifications", "requests", "pages"]) {
  servers[mode] = serve(mode);
  servers[mode].url = await listen(servers[mode]);
}
const connectors = {
  "stdio-normal": { transport: "stdio", command: fake, args: ["basic"] },
  "stdio-endless": { transport: "stdio", command: fake, args: ["endless"] },
  "stdio-huge-pages": { transport: "stdio", command: fake, args: ["huge-pages"] },
  "stdio-flood": { transport: "stdio", command: fake, args: ["flood"] },
};
for (const mode of Object.keys(servers)) connectors[`http-${mode}`] = { transport: "http", url: servers[mode].url };
const registry = join(dir, "registry.json");
writeFileSync(registry, JSON.stringify({ connectors }));

function peak(name) {
  return new Promise((ok) => {
    // Asynchronous, so this process keeps serving the HTTP peers meanwhile.
    const child = import("node:child_process").then(({ spawn }) => {
      const p = spawn("/usr/bin/time", ["-f", "%M %e", quorvel, "connect", "--config", registry, "--approve",
        `${name}:connect`, "tools", name], { stdio: ["ignore", "ignore", "pipe"] });
      let err = "";
      p.stderr.on("data", (d) => { err += d; });
      p.on("close", () => {
        const lines = err.trim().split("\n");
        const [kib, secs] = lines[lines.length - 1].split(" ");
        ok({ kib: Number(kib), secs: Number(secs), said: lines.slice(0, -1).filter((l) => l.startsWith("error")).pop() ?? "ok" });
      });
    });
    void child;
  });
}

for (const transport of ["stdio", "http"]) {
  const floor = await peak(`${transport}-normal`);
  console.log(`${transport} floor (well-behaved server): ${(floor.kib / 1024).toFixed(1)} MiB in ${floor.secs} s`);
  for (const name of Object.keys(connectors).filter((n) => n.startsWith(transport + "-") && !n.endsWith("-normal"))) {
    const r = await peak(name);
    console.log(`  ${name}: peak ${(r.kib / 1024).toFixed(1)} MiB (${(r.kib / floor.kib).toFixed(1)} x the floor) in ${r.secs} s; ${r.said}`);
  }
}
for (const s of Object.values(servers)) s.close();
process.exit(0);
