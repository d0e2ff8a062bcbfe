// A real MCP client against `quorvel mcp --headless`: the SDK's Client over its stdio transport, which
// spawns the server, starts a headless browser through it and reads a loopback fixture page.
// Usage: node sdk_client.mjs <quorvel executable>. Prints "N passed, M failed".
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { check, finish } from "./tally.mjs";

const bin = process.argv[2];
const work = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-mcp-sdk-"));
const profile = path.join(work, "profile");
const agentProfile = path.join(profile, "agent");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, test, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(50);
  }
}
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};
const groupAlive = (pgid) => {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch (e) {
    return e.code !== "ESRCH";
  }
};

const page = http.createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end("<!doctype html><title>Fixture page</title><main><h1>Hello from the fixture</h1><a href='#x'>Link</a></main>");
});
await new Promise((r) => page.listen(0, "127.0.0.1", r));
const pageUrl = `http://127.0.0.1:${page.address().port}/`;

const env = {
  XDG_DATA_HOME: path.join(work, "data"),
  QUORVEL_PROFILE_DIR: profile,
};
for (const name of ["XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME"]) {
  if (process.env[name]) env[name] = process.env[name];
}
const transport = new StdioClientTransport({ command: bin, args: ["mcp", "--headless"], env, stderr: "inherit" });
const client = new Client({ name: "sdk-check", version: "1.0.0" });
const quick = { timeout: 20000 };
const slow = { timeout: 180000 };
let browserPid = null;
// The SDK offers its newest protocol version and takes the one the server answers.
let negotiated = null;
transport.setProtocolVersion = (version) => {
  negotiated = version;
};
let exitCode = null;

try {
  await client.connect(transport, quick);
  transport._process?.on("exit", (code) => {
    exitCode = code;
  });
  check("the server answers 2025-06-18 to the SDK's 2025-11-25", negotiated === "2025-06-18", String(negotiated));
  const info = client.getServerVersion();
  check("serverInfo names quorvel", info?.name === "quorvel" && info?.title === "Quorvel", JSON.stringify(info));
  const instructions = client.getInstructions() ?? "";
  check("instructions are 7,706 bytes", Buffer.byteLength(instructions, "utf8") === 7706, String(Buffer.byteLength(instructions)));
  const src = info?.icons?.[0]?.src ?? "";
  const png = Buffer.from(src.replace(/^data:image\/png;base64,/, ""), "base64");
  check("icon is a 256 x 256 PNG", png.readUInt32BE(16) === 256 && png.readUInt32BE(20) === 256);

  const tools = (await client.listTools(undefined, quick)).tools;
  const names = tools.map((t) => t.name);
  check("thirty tools", names.length === 30 && names[0] === "browser_find" && names[29] === "quorvel_report", names.join(","));

  const status = await client.callTool({ name: "browser_status", arguments: {} }, undefined, slow);
  check("browser_status starts a headless browser", status.isError === false, JSON.stringify(status.content));
  const record = JSON.parse(fs.readFileSync(path.join(agentProfile, "control.json"), "utf8"));
  browserPid = record.pid;
  check("serverInfo's version is the program's, the one its browser publishes", typeof info?.version === "string" &&
        info.version === record.version, `${info?.version} against ${record.version}`);
  const lease = path.join(agentProfile, "mcp-leases", `${transport.pid}.lease`);
  check("the client holds a lease", fs.existsSync(lease));

  const opened = JSON.parse(
    execFileSync("curl", ["-s", "-X", "POST", "-H", `Authorization: Bearer ${record.token}`, "-H", "Content-Type: application/json",
      "--data", JSON.stringify({ url: pageUrl }), `${record.url}/v1/open`], { encoding: "utf8" }));
  const tab = opened?.result?.tab;
  check("the fixture opened through /v1/open", Number.isInteger(tab), JSON.stringify(opened));

  let lastText = null;
  const text = await until("the fixture's text", async () => {
    const r = await client.callTool({ name: "browser_get_text", arguments: { tab } }, undefined, slow);
    lastText = JSON.stringify(r.content).slice(0, 300);
    return !r.isError && r.content[0].text.includes("Hello from the fixture") ? r : null;
  }).catch((e) => {
    throw new Error(e.message + "; last answer " + lastText);
  });
  check("browser_get_text reads the page", text.content[0].text.startsWith("Page: " + pageUrl));
  const evaluated = await client.callTool({ name: "browser_evaluate", arguments: { tab, expression: "document.title" } }, undefined, slow);
  check("browser_evaluate answers the title", evaluated.content[0].text === '"Fixture page"', JSON.stringify(evaluated.content));
  const snapshot = await client.callTool({ name: "browser_snapshot", arguments: { tab } }, undefined, slow);
  check("browser_snapshot shows the outline", !snapshot.isError && snapshot.content[0].text.includes("```yaml"), JSON.stringify(snapshot.content).slice(0, 300));
  const design = await client.callTool({ name: "browser_design", arguments: { op: "summary", tab } }, undefined, slow);
  check("browser_design's record has schema_version 1", design.structuredContent?.schema_version === 1, JSON.stringify(design));

  {
    const abort = new AbortController();
    const waiting = client
      .callTool({ name: "browser_wait_for", arguments: { tab, text: "never on this page", timeout_ms: 60000 } }, undefined,
        { signal: abort.signal, timeout: 120000 })
      .then(() => "answered", () => "rejected");
    await until("the wait to reach the browser", async () => {
      const s = await client.callTool({ name: "browser_status", arguments: {} }, undefined, quick);
      return (JSON.parse(s.content[0].text).operations ?? []).some((o) => o.operation === "wait_for");
    });
    abort.abort();
    const abortedAt = Date.now();
    check("the aborted call is rejected", (await waiting) === "rejected");
    let lastOps = null;
    const cleared = await until("the browser to drop the operation", async () => {
      const s = await client.callTool({ name: "browser_status", arguments: {} }, undefined, quick);
      lastOps = JSON.parse(s.content[0].text).operations;
      // Gone (the status call lists itself).
      const ops = JSON.parse(s.content[0].text).operations ?? [];
      return ops.every((o) => o.operation === "status");
    }, 1000).then(() => true, () => false);
    check("the cancel reached the browser within a second", cleared, JSON.stringify(lastOps));
  }
} catch (e) {
  check("no exception", false, e?.stack ?? String(e));
} finally {
  const serverPid = transport.pid;
  await client.close();
  const ended = await until("the server to end", async () => !alive(serverPid), 15000).then(() => true, () => false);
  check("the server ended with status 0", ended && exitCode === 0, `ended ${ended}, status ${exitCode}`);
  if (browserPid) {
    const gone = await until("the browser's group to end", async () => !groupAlive(browserPid), 15000).then(() => true, () => false);
    check("no process of the browser's group is left", gone);
  }
  check("the lease is gone", !fs.existsSync(path.join(agentProfile, "mcp-leases", `${serverPid}.lease`)));
  check("control.json is gone", !fs.existsSync(path.join(agentProfile, "control.json")));
  page.close();
  fs.rmSync(work, { recursive: true, force: true });
  finish();
}
