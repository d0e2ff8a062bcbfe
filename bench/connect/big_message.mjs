// Peak memory of `quorvel connect tools` when one tools/list answer is a single large message, next to the
// message's own size and to the floor (a catalogue of one tool) in the same run: 63 MiB of empty objects,
// empty arrays or zeros where the tools go, and a valid catalogue of about 12 MiB of small tools, over stdio
// (the tests' fake server, which writes the message as text) and streamable HTTP (a server in this process
// on 127.0.0.1). Each run is one whole command; its own high-water mark of resident memory (VmHWM, not its
// server's) is read from /proc until it ends.
// Usage: node bench/connect/big_message.mjs [build folder] [kind,kind...]  (every kind when none are named)
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

const kinds = {
  floor: () => '[{"name":"t","inputSchema":{"type":"object"}}]',
  objects: () => "[" + Array(Math.floor((63 << 20) / 3)).fill("{}").join(",") + "]",
  arrays: () => "[" + Array(Math.floor((63 << 20) / 3)).fill("[]").join(",") + "]",
  zeros: () => "[" + Array(Math.floor((63 << 20) / 2)).fill("0").join(",") + "]",
  catalogue: () => {
    const tools = [];
    for (let i = 0, size = 0; size < 12 << 20; ++i) {
      const t = JSON.stringify({ name: `tool_${i}`, description: `Tool ${i}`, inputSchema: { type: "object" } });
      tools.push(t);
      size += t.length + 1;
    }
    return "[" + tools.join(",") + "]";
  },
};
const init = (id) => JSON.stringify({ jsonrpc: "2.0", id, result: { protocolVersion: "2025-11-25", capabilities: {},
  serverInfo: { name: "big", version: "1" } } });
const answer = (id, kind) => `{"jsonrpc":"2.0","id":${JSON.stringify(id)},"result":{"tools":${kinds[kind]()}}}`;

// As the stdio server: `node big_message.mjs --serve KIND`.
if (process.argv[2] === "--serve") {
  const kind = process.argv[3];
  const lines = createInterface({ input: process.stdin });
  lines.on("line", (line) => {
    let m = {};
    try { m = JSON.parse(line); } catch { return; }
    if (m.method === "initialize") process.stdout.write(init(m.id) + "\n");
    else if (m.method === "tools/list") process.stdout.write(answer(m.id, kind) + "\n");
    else if (m.id !== undefined && m.method) process.stdout.write(JSON.stringify({ jsonrpc: "2.0", id: m.id, result: {} }) + "\n");
  });
} else {
  const here = dirname(fileURLToPath(import.meta.url));
  const build = resolve(process.argv[2] ?? join(here, "../../build"));
  const quorvel = join(build, "src/main/quorvel");
  const dir = mkdtempSync(join(tmpdir(), "connect-big-"));
  const script = fileURLToPath(import.meta.url);
  const sizes = {};
  for (const kind of Object.keys(kinds)) sizes[kind] = answer(0, kind).length;

  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => { body += d; });
    req.on("end", () => {
      let m = {};
      try { m = JSON.parse(body); } catch {}
      if (req.method !== "POST") { res.writeHead(200).end(); return; }
      if (m.method === "initialize") { res.writeHead(200, { "Content-Type": "application/json" }).end(init(m.id)); return; }
      if (m.method !== "tools/list") { res.writeHead(202).end(); return; }
      res.writeHead(200, { "Content-Type": "application/json" }).end(answer(m.id, req.url.slice(1)));
    });
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const base = `http://127.0.0.1:${server.address().port}`;
  const connectors = {};
  // The fake server of this checkout's build, so an older command can be measured on the same messages.
  const fake = join(here, "../../build/tests/connectors/fake_mcp_server");
  const fakeKind = { floor: ["basic"], objects: ["one-big-page", "{}"], arrays: ["one-big-page", "[]"],
    zeros: ["one-big-page", "0"], catalogue: ["one-big-page", "small"] };
  for (const kind of Object.keys(kinds)) {
    connectors[`stdio-${kind}`] = { transport: "stdio", command: fake, args: fakeKind[kind] };
    connectors[`http-${kind}`] = { transport: "http", url: `${base}/${kind}` };
  }
  const registry = join(dir, "registry.json");
  writeFileSync(registry, JSON.stringify({ connectors }));

  const peak = (name) => new Promise((ok) => {
    const started = Date.now();
    const p = spawn(quorvel, ["connect", "--config", registry, "--approve", `${name}:connect`, "tools", name],
      { stdio: ["ignore", "ignore", "pipe"] });
    let err = "";
    let kib = 0;
    p.stderr.on("data", (d) => { err += d; });
    const look = setInterval(() => {
      try {
        const m = /VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${p.pid}/status`, "utf8"));
        if (m) kib = Math.max(kib, Number(m[1]));
      } catch {}
    }, 2);
    p.on("exit", () => {
      clearInterval(look);
      const said = err.trim().split("\n").filter((l) => /error/i.test(l)).pop() ?? "ok";
      ok({ kib, secs: ((Date.now() - started) / 1000).toFixed(2), said });
    });
  });
  for (const transport of ["stdio", "http"]) {
    const floor = await peak(`${transport}-floor`);
    console.log(`${transport} floor (one tool): ${(floor.kib / 1024).toFixed(1)} MiB in ${floor.secs} s`);
    const chosen = process.argv[3] ? process.argv[3].split(",") : Object.keys(kinds);
    for (const kind of chosen.filter((k) => k !== "floor")) {
      const r = await peak(`${transport}-${kind}`);
      const mib = sizes[kind] / (1 << 20);
      console.log(`  ${kind} (${mib.toFixed(1)} MiB message): peak ${(r.kib / 1024).toFixed(1)} MiB, ` +
        `${(r.kib * 1024 / sizes[kind]).toFixed(2)} x the message, ${(r.kib / floor.kib).toFixed(1)} x the floor, ` +
        `in ${r.secs} s; ${r.said}`);
    }
  }
  server.close();
  process.exit(0);
}
