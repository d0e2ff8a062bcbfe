// A second, independent MCP client: the MCP Inspector's command line (pinned in package.json) runs
// `quorvel mcp --headless` for one method at a time. tools/list must give the golden catalogue exactly;
// tools/call of browser_status starts the headless browser and answers its status.
// Usage: node inspector_client.mjs <quorvel executable>. Prints "N passed, M failed".
import { execFileSync } from "node:child_process";
import { isDeepStrictEqual } from "node:util";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { check, finish } from "./tally.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const inspector = path.resolve(here, "../../node_modules/.bin/mcp-inspector");
const bin = path.resolve(process.argv[2]);
const work = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-mcp-inspector-"));
const profile = path.join(work, "profile");

// The inspector hands its server only what -e names.
const envArgs = ["-e", `QUORVEL_PROFILE_DIR=${profile}`, "-e", `XDG_DATA_HOME=${path.join(work, "data")}`];
for (const name of ["XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "PATH", "HOME"]) {
  if (process.env[name]) envArgs.push("-e", `${name}=${process.env[name]}`);
}
const inspect = (...method) =>
  JSON.parse(execFileSync(inspector, ["--cli", ...envArgs, ...method, "--", bin, "mcp", "--headless"],
    { encoding: "utf8", stdio: ["ignore", "pipe", "inherit"], timeout: 240000 }));

try {
  const listed = inspect("--method", "tools/list");
  const golden = JSON.parse(fs.readFileSync(path.join(here, "golden/tools_list.json"), "utf8"));
  const names = (listed.tools ?? []).map((t) => t.name);
  check("tools/list gives thirty tools", names.length === 30, names.join(","));
  const differing = golden.tools.filter((t, i) => !isDeepStrictEqual(t, listed.tools?.[i])).map((t) => t.name);
  check("tools/list is the golden catalogue", differing.length === 0 && isDeepStrictEqual(listed, golden),
    "differs at " + differing.join(","));

  const status = inspect("--method", "tools/call", "--tool-name", "browser_status");
  check("browser_status answers without error", status.isError === false, JSON.stringify(status).slice(0, 300));
  const body = JSON.parse(status.content?.[0]?.text ?? "null");
  check("the started browser is headless, on the agent profile", body?.agent?.headless === true && body?.agent_profile === true,
    JSON.stringify(body).slice(0, 300));
  check("the server stopped its browser at exit", !fs.existsSync(path.join(profile, "agent", "control.json")));
} catch (e) {
  check("no exception", false, e?.stack ?? String(e));
} finally {
  fs.rmSync(work, { recursive: true, force: true });
  finish();
}
