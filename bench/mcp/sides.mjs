// What the MCP benchmarks share: `quorvel mcp --headless` and its peer, chrome-devtools-mcp (pinned in
// package.json) driving Debian's chromium, each spawned behind the SDK's stdio client in a work folder of
// the run's own. The peer runs as users run it, `--headless --isolated --viewport 1280x800`, with Debian's
// chromium named (and without Chromium's sandbox as root, where Chromium refuses to start with it); its
// usage statistics are off by its environment variable, which changes nothing of what it does. The pages
// are on loopback and nothing else may be reached: run in a network namespace that has only loopback
// (`unshare --net`, see docs/benchmarks.md) the peer has no other flag; on a machine with a network,
// Chromium's proxy points at a closed loopback port instead, and the run says that it is not the users'.
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const chromium = "/usr/bin/chromium";
const peerScript = path.join(top, "node_modules/chrome-devtools-mcp/build/src/bin/chrome-devtools-mcp.js");

// The quorvel executable named on the command line (or the build's), after checking that both sides are
// there; `bench` names the benchmark in the message.
export function sidesOrExit(bench, given) {
  const bin = path.resolve(given ?? path.join(top, "build/src/main/quorvel"));
  for (const [what, file] of [["quorvel", bin], ["Debian's chromium", chromium], ["chrome-devtools-mcp (npm ci)", peerScript]]) {
    if (!fs.existsSync(file)) {
      console.error(`${bench}: ${what} is missing: ${file}`);
      process.exit(2);
    }
  }
  return bin;
}

// A port that was free a moment ago and that nobody listens on: Chromium's proxy goes nowhere.
const closedPort = () =>
  new Promise((resolve) => {
    const s = http.createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

// True where every network interface with an address is loopback (a namespace of `unshare --net`).
const loopbackOnly = () =>
  Object.values(os.networkInterfaces()).every((addresses) => addresses.every((a) => a.internal));

// Both sides' transports, made afresh for each spawn, and the work folder to remove at the end.
export async function benchSides(prefix, bin) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const quorvelEnv = { XDG_DATA_HOME: path.join(work, "data"), QUORVEL_PROFILE_DIR: path.join(work, "profile") };
  for (const name of ["XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "PATH"]) if (process.env[name]) quorvelEnv[name] = process.env[name];
  const peerEnv = { HOME: path.join(work, "peer-home"), CHROME_DEVTOOLS_MCP_NO_USAGE_STATISTICS: "1" };
  fs.mkdirSync(peerEnv.HOME);
  const peerArgs = [peerScript, `--executablePath=${chromium}`, "--headless", "--isolated", "--viewport", "1280x800"];
  if (process.getuid?.() === 0) peerArgs.push("--chromeArg=--no-sandbox");
  if (loopbackOnly()) {
    console.log("peer: as users run it (--headless --isolated --viewport 1280x800), in a network of loopback only");
  } else {
    peerArgs.push(`--proxyServer=127.0.0.1:${await closedPort()}`);
    console.log("peer: behind a proxy to a closed port, not as users run it (run in a network namespace of loopback only)");
  }
  return {
    work,
    quorvelProfile: quorvelEnv.QUORVEL_PROFILE_DIR,
    quorvelTransport: () => new StdioClientTransport({ command: bin, args: ["mcp", "--headless"], env: quorvelEnv }),
    peerTransport: () => new StdioClientTransport({ command: process.execPath, args: peerArgs, env: peerEnv, stderr: "ignore" }),
    remove: () => fs.rmSync(work, { recursive: true, force: true }),
  };
}

// The peer's page as its users' assistants learn it: each of the peer's page tools takes the page's id (its
// default routing), which list_pages names ("1: about:blank [selected]").
export async function peerPageId(client) {
  const r = await client.callTool({ name: "list_pages", arguments: {} }, undefined, long);
  const text = (r.content ?? []).filter((c) => c.type === "text").map((c) => c.text).join("\n");
  const id = text.match(/^(\d+): .*\[selected\]/m) ?? text.match(/^(\d+): /m);
  if (r.isError || !id) throw new Error(`the peer named no page: ${text.slice(0, 200)}`);
  return Number(id[1]);
}

export const now = () => process.hrtime.bigint();
export const ms = (t0) => Number(now() - t0) / 1e6;
export const long = { timeout: 180000 };
