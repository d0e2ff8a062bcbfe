// An assistant's session with `quorvel mcp --separate-profile` through the SDK's Client over stdio: the server
// starts a visible agent browser on the session's display, whose chrome lays out the responsive frame, and
// the page is laid out at the frame's size. That browser is the user's window: it is not leased, and it
// runs on after the client quits until it is told to stop.
// Usage: node sdk_visible_agent.mjs <quorvel executable>. Prints "N passed, M failed".
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { laterPages, pressLands } from "./sdk_support.mjs";
import { check, finish } from "./tally.mjs";

const bin = process.argv[2];
const work = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-mcp-visible-"));
const profile = path.join(work, "profile");
const agentProfile = path.join(profile, "agent");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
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

// /swap: a Cancel button that gives its place to "Delete everything" as soon as it is pressed.
const SWAP = `<!doctype html><title>Swap</title><main style="position:relative">
  <button id=cancel style="position:absolute;left:40px;top:40px;width:200px;height:60px"
          onpointerdown="this.hidden = true; document.getElementById('delete').hidden = false">Cancel</button>
  <button id=delete hidden style="position:absolute;left:40px;top:40px;width:200px;height:60px"
          onclick="document.title = 'deleted'">Delete everything</button></main>`;
// /signin: a sign-in form the page hides a moment after load, saying so to the server (/hidden).
const SIGNIN = `<!doctype html><title>Sign in</title><main><form id=f><label>Password <input id=pw type=password
  value="hunter2-visible"></label></form></main><script>
  setTimeout(() => { f.style.display = "none"; fetch("/hidden"); }, 1000);</script>`;
let hidden = null;
const formHidden = () => new Promise((resolve) => { hidden = resolve; });
const later = laterPages();
const server = http.createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  if (req.url === "/swap") return res.end(SWAP);
  if (req.url === "/signin") return res.end(SIGNIN);
  if (req.url === "/hidden") { hidden?.(); return res.end("ok"); }
  if (later[req.url]) return res.end(later[req.url]);
  res.end("<!doctype html><title>Frame</title><main><h1>Responsive</h1><p>Text of the page.</p>" +
          "<button onclick=\"document.title = event.isTrusted ? 'trusted' : 'synthetic'\">Press</button></main>");
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}`;

// The agent's own profile is a fresh one: the browser starts with its intro tour open over the page area.
const env = { XDG_DATA_HOME: path.join(work, "data"), QUORVEL_PROFILE_DIR: profile };
for (const name of ["DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "HOME", "PATH",
                    "WEBKIT_DISABLE_COMPOSITING_MODE", "GSK_RENDERER"]) {
  if (process.env[name]) env[name] = process.env[name];
}
const transport = new StdioClientTransport({ command: bin, args: ["mcp", "--separate-profile"], env, stderr: "inherit" });
const client = new Client({ name: "sdk-visible-agent", version: "1.0.0" });
const call = async (name, args = {}) => {
  const r = await client.callTool({ name, arguments: args }, undefined, { timeout: 180000 });
  return { ...r, text: (r.content ?? []).filter((c) => c.type === "text").map((c) => c.text).join("\n") };
};
const viewport = async () => JSON.parse((await call("browser_evaluate", { expression: "[innerWidth, innerHeight]" })).text);
let browser = null;

try {
  await client.connect(transport, { timeout: 20000 });
  const opened = await call("browser_navigate", { url: `${base}/` });
  check("the visible agent browser opens the page", !opened.isError, opened.text.slice(0, 300));
  browser = JSON.parse(fs.readFileSync(path.join(agentProfile, "control.json"), "utf8")).pid;
  const status = JSON.parse((await call("browser_status")).text);
  check("it is not headless", status.agent?.headless === false, JSON.stringify(status.agent));
  const shown = async () => JSON.parse((await call("browser_evaluate", { expression: "document.visibilityState" })).text);

  // A click reports the input it used: the desktop's own while the window is the active one, else the page's.
  // The person brings the window to the front and gives it the keys, as a click on it would (this display
  // has no window manager to do it).
  const windows = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(browser), "--name", "."], { encoding: "utf8" });
  for (const id of (windows.stdout ?? "").split("\n").filter(Boolean)) {
    spawnSync("xdotool", ["windowraise", id]);
    spawnSync("xdotool", ["windowfocus", "--sync", id]);
  }
  // The assistant's tab is the one in front.
  const listed = (await call("browser_tabs", { action: "list" })).text;
  const ours = Number(listed.match(new RegExp(`- tab (\\d+)(?: \\[active\\])?: Frame`))?.[1]);
  await call("browser_tabs", { action: "select", tab: ours, background: false });
  // The tour steps aside for it: the page is shown, not kept behind the tour's pop-over.
  let seen = null;
  check("the tab it brings to the front is shown, tour or not", await until(async () => (seen = await shown()) === "visible", 20000), seen);
  const outline = (await call("browser_snapshot")).text;
  const press = outline.split("\n").find((l) => l.includes('button "Press"'))?.match(/\[ref=(e\d+)\]/)?.[1];
  const clicked = await call("browser_click", { ref: press, output: "none" });
  const input = clicked.text.match(/^Clicked button "Press"\.\nClick input: (native|dom)\.\n/)?.[1];
  const title = JSON.parse((await call("browser_evaluate", { expression: "document.title" })).text);
  check("a click on the shown page reports its input and reaches the page", !clicked.isError &&
        title === (input === "native" ? "trusted" : "synthetic"), `${clicked.text.slice(0, 300)} title ${title}`);

  check("the shown page gets the desktop's own click", input === "native", clicked.text.slice(0, 300));

  // The page moves another button under the pointer as it is pressed: the release is not given to it, and
  // the answer names it.
  await call("browser_navigate", { url: `${base}/swap` });
  const swapOutline = (await call("browser_snapshot")).text;
  const cancel = swapOutline.split("\n").find((l) => l.includes('button "Cancel"'))?.match(/\[ref=(e\d+)\]/)?.[1];
  const swapped = await call("browser_click", { ref: cancel, output: "none" });
  const after = JSON.parse((await call("browser_evaluate", { expression: "document.title" })).text);
  check("a click whose button is swapped under the pointer as it is pressed fails naming it, and presses nothing",
        swapped.isError && swapped.text.includes('button "Delete everything"') && after !== "deleted", `${swapped.text.slice(0, 400)} title ${after}`);
  // Swapped or covered a little after the pointer arrives: the press lands on the button asked for or on nothing.
  for (const at of Object.keys(later)) {
    const { ok, seen } = await pressLands(call, `${base}${at}`);
    check(`${at}: the shown page's press lands on the button asked for or on nothing`, ok, seen);
  }
  // A sign-in document that hid its form stays out of reach when it comes back from the back-forward cache.
  const gone = formHidden();
  await call("browser_navigate", { url: `${base}/signin` });
  await gone;
  await call("browser_navigate", { url: `${base}/` });
  await call("browser_navigate_back");
  const reads = [await call("browser_evaluate", { expression: "pw.value" }), await call("browser_snapshot")];
  check("a sign-in document that comes back is still refused", reads.every((r) => r.isError && !r.text.includes("hunter2")),
        reads.map((r) => r.text.slice(0, 160)).join(" | "));
  await call("browser_navigate", { url: `${base}/` });

  // The chrome lays the frame out within the window; the page takes the frame's size, whatever it is.
  for (const args of [{ width: 800, height: 600 }, { device: "iphone-16" }, { width: 400, height: 500 }, { off: true }]) {
    const r = await call("browser_resize", args);
    const frame = r.isError ? null : JSON.parse(r.text);
    const seen = await viewport();
    check(`resize ${JSON.stringify(args)}: the page is laid out at the frame's size`, frame &&
          Math.abs(seen[0] - frame.frame_width) < 1 && Math.abs(seen[1] - frame.frame_height) < 1,
          `${r.text.slice(0, 200)} page ${JSON.stringify(seen)}`);
    if (args.width === 400) check("a frame that fits is not capped", frame?.frame_width === 400 && frame?.frame_height === 500 && frame?.capped === false, r.text.slice(0, 200));
  }
} catch (e) {
  check("no exception", false, e?.stack ?? String(e));
} finally {
  const serverPid = transport.pid;
  await client.close();
  check("the server ended", await until(() => !alive(serverPid), 20000));
  if (browser) {
    // Not leased: the user's window stays until it is closed or told to stop.
    check("no lease was written", !fs.existsSync(path.join(agentProfile, "mcp-leases", `${serverPid}.lease`)));
    check("the visible browser runs on after its client quit", alive(browser));
    process.kill(browser, "SIGTERM");
    check("and ends when it is told to", await until(() => !alive(browser), 30000));
    check("taking its connection record with it", !fs.existsSync(path.join(agentProfile, "control.json")));
    // Stepped aside, not skipped: the tour is not recorded as seen and comes again at the next start.
    let tours = null;
    try { tours = JSON.parse(fs.readFileSync(path.join(agentProfile, "state.json"), "utf8")).tours; } catch { /* checked below */ }
    check("the tour that stepped aside is not recorded", tours && !("quorvel-intro" in tours), JSON.stringify(tours));
  }
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
  finish();
}
