// Two assistant apps on one profile, each the SDK's Client over stdio against its own `quorvel mcp
// --headless`: they share the one headless browser that the first started and its tabs, each works in the
// tab it opened, a client's exit closes only the tabs its task opened and nobody took over, and the browser
// lives exactly as long as somebody holds a lease on it. A third client on a profile of its
// own loses its server to SIGKILL, and the lease that server left behind no longer keeps its browser.
// Usage: node sdk_two_clients.mjs <quorvel executable>. Prints "N passed, M failed".
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { check, finish } from "./tally.mjs";

const bin = process.argv[2];
const work = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-mcp-two-"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Polls for a state; the bound only guards against one that never comes, however loaded the machine.
async function until(test, ms = 120000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await test()) return true;
    if (Date.now() > end) return false;
    await sleep(100);
  }
}
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return !/^\S+ \(.*\) [ZX]/.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
};

const server = http.createServer((req, res) => {
  const name = new URL(req.url, "http://x").pathname.slice(1) || "root";
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end(`<!doctype html><title>Page ${name}</title><main><h1>Heading of ${name}</h1></main>`);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}`;

function env(profile) {
  const e = { XDG_DATA_HOME: path.join(work, "data"), QUORVEL_PROFILE_DIR: profile };
  for (const name of ["XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "HOME", "PATH"]) {
    if (process.env[name]) e[name] = process.env[name];
  }
  return e;
}
async function connect(name, profile) {
  const transport = new StdioClientTransport({ command: bin, args: ["mcp", "--headless"], env: env(profile), stderr: "inherit" });
  const client = new Client({ name, version: "1.0.0" });
  await client.connect(transport, { timeout: 20000 });
  const call = async (tool, args = {}) => {
    const r = await client.callTool({ name: tool, arguments: args }, undefined, { timeout: 180000 });
    return { ...r, text: (r.content ?? []).filter((c) => c.type === "text").map((c) => c.text).join("\n") };
  };
  return { client, transport, call };
}
const record = (profile) => JSON.parse(fs.readFileSync(path.join(profile, "agent", "control.json"), "utf8"));
const leaseOf = (profile, pid) => path.join(profile, "agent", "mcp-leases", `${pid}.lease`);

const shared = path.join(work, "shared");
const alone = path.join(work, "alone");
let a, b, c;
try {
  a = await connect("client-a", shared);
  const openedA = await a.call("browser_navigate", { url: `${base}/a` });
  check("A opens its page", !openedA.isError, openedA.text.slice(0, 300));
  const browser = record(shared).pid;
  b = await connect("client-b", shared);
  const openedB = await b.call("browser_navigate", { url: `${base}/b` });
  check("B opens its page", !openedB.isError, openedB.text.slice(0, 300));
  check("B found the browser A started", record(shared).pid === browser);
  check("each holds a lease", fs.existsSync(leaseOf(shared, a.transport.pid)) && fs.existsSync(leaseOf(shared, b.transport.pid)));

  // One browser, one set of tabs, each client in the tab it opened.
  const readA = await a.call("browser_get_text");
  const readB = await b.call("browser_get_text");
  check("A reads its own tab", readA.text.includes("Heading of a"), readA.text.slice(0, 200));
  check("B reads its own tab", readB.text.includes("Heading of b"), readB.text.slice(0, 200));
  const listed = await b.call("browser_tabs", { action: "list" });
  check("the tabs are shared: B lists A's tab too", listed.text.includes(`${base}/a`) && listed.text.includes(`${base}/b`),
        listed.text.slice(0, 400));
  // B's first call named no tab, so its session began on the tab shown then, A's, and took it over.
  const second = await a.call("browser_tabs", { action: "new", url: `${base}/a2` });
  const readA2 = await a.call("browser_get_text");
  check("A works in a second tab of its own", !second.isError && readA2.text.includes("Heading of a2"), readA2.text.slice(0, 200));

  // A quits: the tab only its task had goes with it, the one B took over and B's own stay, and B's lease
  // keeps the browser that A started.
  await a.client.close();
  check("A's lease is gone", !fs.existsSync(leaseOf(shared, a.transport.pid)));
  const after = await b.call("browser_tabs", { action: "list" });
  check("A's exit closed its own tab and kept the one B took over", !after.text.includes(`${base}/a2`) &&
        after.text.includes(`${base}/a)`) && after.text.includes(`${base}/b`), after.text.slice(0, 400));
  const stillB = await b.call("browser_get_text");
  check("B goes on in its tab", !stillB.isError && stillB.text.includes("Heading of b"), stillB.text.slice(0, 200));
  check("the browser runs on for B", alive(browser));

  // The last client quits: nobody holds a lease, so the browser quits by itself.
  await b.client.close();
  check("the browser ends once no client holds a lease", await until(() => !alive(browser)));
  check("its connection record goes with it", !fs.existsSync(path.join(shared, "agent", "control.json")));

  // A server killed outright leaves its lease behind; the lease's process is gone, so it keeps nothing.
  c = await connect("client-c", alone);
  const openedC = await c.call("browser_navigate", { url: `${base}/c` });
  check("C opens its page", !openedC.isError, openedC.text.slice(0, 300));
  const browserC = record(alone).pid;
  const serverC = c.transport.pid;
  // Read at once: as soon as the process is gone, the browser's watchdog may delete the stale lease itself.
  process.kill(serverC, "SIGKILL");
  check("the killed server's lease is left behind", fs.existsSync(leaseOf(alone, serverC)));
  check("the killed server ends", await until(() => !alive(serverC)));
  check("the browser it started quits by itself", await until(() => !alive(browserC)));
  await c.client.close().catch(() => {});
} catch (e) {
  check("no exception", false, e?.stack ?? String(e));
} finally {
  for (const side of [a, b, c]) await side?.client.close().catch(() => {});
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
  finish();
}
