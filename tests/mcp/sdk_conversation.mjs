// One assistant conversation with two browsers: the SDK's Client over stdio against `quorvel mcp`, and two
// browser windows started with --profile a and --profile b in one data folder (assistant access is on by
// default, so both register in its connections folder), under the session's one display, with loopback
// fixture pages. The browsers are quorvel-testing, whose hook posts the chrome commands a person's clicks
// send (pinning a tab, opening a private tab, showing a tab).
// Usage: node sdk_conversation.mjs <quorvel> <quorvel-testing>. Prints "N passed, M failed".
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

const [bin, browserBin] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-mcp-conversation-"));
const data = path.join(work, "data");
const registry = path.join(data, "quorvel", "connections");
// The bounds only guard against a state that never comes, however loaded the machine.
const patience = 120000;
let passed = 0;
let failed = 0;
function check(name, ok, detail = "") {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? "ok" : "FAILED"} - ${name}${ok || !detail ? "" : ": " + String(detail).slice(0, 600)}`);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, test, ms = patience) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    last = await test();
    if (last) return last;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(100);
  }
}

const pages = {
  "/unique": "<title>Unique Alpha Page</title><h1>Alpha</h1>",
  "/shared": "<title>Shared Page</title><p>shared</p>",
  "/form":
    "<title>Form</title><main><h1>Form page</h1><input id=q aria-label=q value=''>" +
    "<button id=go onclick=\"document.title='Pressed ' + document.getElementById('q').value\">Press me</button>" +
    "<a id=pop href='/popped' target=_blank>Pop up</a><ul>" +
    Array.from({ length: 80 }, (_, i) => `<li>Line ${i} of the form page</li>`).join("") + "</ul></main>",
  "/popped": "<title>Popped</title><p>popped</p>",
  "/next": "<title>Next</title><p>next</p>",
};
const server = http.createServer((req, res) => {
  const body = pages[req.url.split("?")[0]];
  res.writeHead(body ? 200 : 404, { "content-type": "text/html; charset=utf-8" });
  res.end(body ?? "no");
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const page = (p) => `http://127.0.0.1:${server.address().port}${p}`;

// A browser of a named profile, with the intro tour recorded as seen and the test hook on a FIFO.
function startBrowser(profile) {
  const folder = path.join(data, "quorvel", "profiles", profile);
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(folder, "state.json"), '{"tours":{"quorvel-intro":{"version":1,"status":"dismissed"}}}', { mode: 0o600 });
  const fifo = path.join(work, `hook-${profile}`);
  execFileSync("mkfifo", ["-m", "600", fifo]);
  const hook = fs.openSync(fifo, fs.constants.O_RDWR);
  const env = { ...process.env, XDG_DATA_HOME: data, QUORVEL_TEST_HOOK: "1", QUORVEL_TEST_HOOK_INPUT: fifo };
  delete env.QUORVEL_PROFILE_DIR;
  const child = spawn(browserBin, ["--profile", profile], { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", () => {});
  return {
    child,
    send: (command) => fs.writeSync(hook, JSON.stringify(command) + "\n"),
    ready: () => out.includes('chrome-command: {"cmd":"ready"}'),
  };
}

// The registered windows, by process id.
function records() {
  const out = new Map();
  for (const name of fs.existsSync(registry) ? fs.readdirSync(registry) : []) {
    if (!name.endsWith(".json")) continue;
    try {
      const r = JSON.parse(fs.readFileSync(path.join(registry, name), "utf8"));
      if (r.url && r.token && r.id) out.set(r.pid, r);
    } catch {}
  }
  return out;
}
// A control-service call with curl, as any outside client makes it.
function api(record, op, body = {}) {
  const text = execFileSync("curl", ["-s", "-X", "POST", "-H", `Authorization: Bearer ${record.token}`, "-H",
    "Content-Type: application/json", "--data", JSON.stringify({ ...body, _window: record.id }), `${record.url}/v1/${op}`],
  { encoding: "utf8" });
  return JSON.parse(text);
}
const textOf = (r) => r?.content?.[0]?.text ?? "";
const refOn = (text, needle) => text.split("\n").find((l) => l.includes(needle))?.match(/\[ref=(e\d+)\]/)?.[1];

const a = startBrowser("a");
const b = startBrowser("b");
const transport = new StdioClientTransport({
  command: bin, args: ["mcp"], stderr: "pipe",
  env: Object.fromEntries(Object.entries({ ...process.env, XDG_DATA_HOME: data }).filter(([k]) => k !== "QUORVEL_PROFILE_DIR")),
});
let serverErr = "";
transport.stderr?.on("data", (d) => (serverErr += d));
const client = new Client({ name: "sdk-conversation", version: "1.0.0" });
const call = (name, args) => client.callTool({ name, arguments: args }, undefined, { timeout: 180000 });
let recA, recB;

try {
  await until("both browsers to start", async () => a.ready() && b.ready());
  await until("both windows to register", async () => {
    const r = records();
    recA = r.get(a.child.pid);
    recB = r.get(b.child.pid);
    return recA && recB;
  });
  // The user's own tabs, opened as the address bar opens them (so the browsers hold no agent session yet).
  a.send({ cmd: "navigate", url: page("/unique"), where: "new_tab" });
  a.send({ cmd: "navigate", url: page("/shared"), where: "new_tab" });
  a.send({ cmd: "navigate", url: page("/shared?private"), where: "new_private_tab" });
  b.send({ cmd: "navigate", url: page("/shared"), where: "new_tab" });
  const tabsOf = (rec) => api(rec, "tabs", { discovery: true }).result.tabs;
  const titled = (tabs, title) => tabs.find((t) => t.title === title)?.tab;
  await until("the pages to load", async () => {
    const ta = tabsOf(recA);
    return titled(ta, "Unique Alpha Page") && titled(ta, "Shared Page") && titled(tabsOf(recB), "Shared Page") &&
      ta.some((t) => t.restricted === true);
  });
  const uniqueTab = titled(tabsOf(recA), "Unique Alpha Page");
  const sharedA = titled(tabsOf(recA), "Shared Page");
  // The user goes back to a normal tab: nothing opens tabs for an assistant while a private one is shown.
  a.send({ cmd: "tab.activate", tab: uniqueTab });
  await until("the unique page to be shown", async () => api(recA, "status").result.active_tab === uniqueTab);

  await client.connect(transport, { timeout: 20000 });

  // The windows inventory: both windows, their tabs, the private tab redacted.
  const inventory = JSON.parse(textOf(await call("browser_windows", {})));
  const windows = inventory.windows ?? [];
  check("browser_windows lists both windows", windows.length === 2 &&
    windows.some((w) => w.window === recA.id) && windows.some((w) => w.window === recB.id), JSON.stringify(inventory));
  check("browser_windows is complete", inventory.complete === true, JSON.stringify(inventory.errors));
  const winA = windows.find((w) => w.window === recA.id);
  const redacted = (winA?.tabs ?? []).filter((t) => t.restricted === true);
  check("the private tab is redacted", redacted.length === 1 && Object.keys(redacted[0]).sort().join() === "active,restricted,tab",
    JSON.stringify(winA?.tabs));
  check("the window's tabs carry their titles", (winA?.tabs ?? []).some((t) => t.title === "Unique Alpha Page" && t.browser));

  // browser_find: one unique title, one page open in both windows.
  const found = JSON.parse(textOf(await call("browser_find", { title: "unique alpha" })));
  check("browser_find gives MATCH for a unique title", found.code === "MATCH" && found.match.tab === uniqueTab, JSON.stringify(found));
  const shared = JSON.parse(textOf(await call("browser_find", { url: page("/shared") })));
  check("browser_find gives AMBIGUOUS for a page open in both", shared.code === "AMBIGUOUS" && shared.candidates.length === 2,
    JSON.stringify(shared));

  // A call on a target of the other window binds it too.
  const inB = shared.candidates?.find((c) => c.browser?.startsWith(recB.id));
  const readB = await call("browser_get_text", { browser: inB?.browser });
  check("a page call on the other window's target reads that window", !readB.isError && textOf(readB).startsWith("Page: " + page("/shared")),
    textOf(readB));

  // Attach, then every page call names its target.
  const target = found.match.browser;
  const attached = await call("browser_attach", { browser: target });
  const attachAnswer = JSON.parse(textOf(attached));
  check("browser_attach binds the tab", !attached.isError && attachAnswer.url === page("/unique") && attachAnswer.tab === uniqueTab,
    textOf(attached));
  const unbound = await call("browser_get_text", {});
  check("a later page call without browser fails", unbound.isError && textOf(unbound).startsWith("Include the browser target"),
    textOf(unbound));

  const session = await call("browser_session", { browser: target, provider: "Codex", title: "Conversation test", session_id: "thread_1 x" });
  check("browser_session with a Codex id holding _ succeeds without a url", !session.isError, textOf(session));

  // Navigation and actions in each output mode.
  const navigated = await call("browser_navigate", { browser: target, url: page("/form") });
  const navText = textOf(navigated);
  check("navigate reports and shows the full snapshot", !navigated.isError && navText.startsWith("Navigated to " + page("/form")) &&
    navText.includes("Browser action: ") && navText.includes("```yaml"), navText);
  const sessions = api(recA, "status").result.agent?.sessions ?? [];
  const shownSession = sessions.find((s) => s.identity?.session_id === "thread_1 x");
  check("the browser shows the session without a link", shownSession && shownSession.identity.url === null, JSON.stringify(sessions));
  const typed = await call("browser_type", { browser: target, ref: refOn(navText, "textbox"), text: "hello", output: "viewport" });
  check("type reports in viewport mode", !typed.isError && textOf(typed).startsWith("Typed into ") && textOf(typed).includes("```yaml"),
    textOf(typed));
  const clicked = await call("browser_click", { browser: target, ref: refOn(navText, "Press me"), output: "changed" });
  check("click reports in changed mode", !clicked.isError && textOf(clicked).startsWith("Clicked ") &&
    /Changed page lines|Page unchanged|```yaml/.test(textOf(clicked)), textOf(clicked));
  const pressed = await call("browser_press_key", { browser: target, key: "Tab", output: "none" });
  check("press_key in mode none ends after its notes", !pressed.isError && textOf(pressed).startsWith("Pressed ") &&
    !textOf(pressed).includes("```") && !textOf(pressed).includes("Snapshot:"), textOf(pressed));
  const snap = await call("browser_snapshot", { browser: target, output: "changed" });
  check("a second changed snapshot of the same page is short", !snap.isError &&
    (textOf(snap).startsWith("Page unchanged") || textOf(snap).startsWith("Changed page lines")), textOf(snap));
  const batch = await call("browser_batch", { browser: target, steps: [
    { tool: "type", arguments: { ref: refOn(navText, "textbox"), text: "batch" } },
    { tool: "click", arguments: { ref: refOn(navText, "Press me") } }] });
  check("batch answers its report and a snapshot", !batch.isError && batch.content.length === 2 && textOf(batch).startsWith("{"),
    JSON.stringify(batch.content).slice(0, 400));
  // A native click can be answered before the page ran its handler: ask until the page says so.
  let script;
  await until("the batch's click to reach the page", async () => {
    script = await call("browser_run_script", { browser: target, script: "return document.title" });
    return script.isError || JSON.parse(textOf(script)).value === "Pressed batch";
  }).catch(() => {});
  check("run_script answers the page's value", !script.isError && JSON.parse(textOf(script)).value === "Pressed batch", textOf(script));

  // Tabs: new, select in the background (the visible tab stays), close.
  const visibleBefore = api(recA, "status").result.active_tab;
  const opened = await call("browser_tabs", { browser: target, action: "new", url: page("/next") });
  const nextTab = Number(textOf(opened).match(/^Opened tab (\d+)\./)?.[1]);
  check("browser_tabs new opens a tab", !opened.isError && nextTab > 0, textOf(opened));
  const selected = await call("browser_tabs", { browser: target, action: "select", tab: nextTab, background: true });
  check("select with background selects for the session", textOf(selected).startsWith(`Selected tab ${nextTab} for this session.`),
    textOf(selected));
  check("the visible tab is unchanged", api(recA, "status").result.active_tab === visibleBefore);
  const closed = await call("browser_tabs", { browser: target, action: "close", tab: nextTab });
  check("browser_tabs close closes it", textOf(closed).startsWith("Closed the tab.") && !textOf(closed).includes(`- tab ${nextTab}:`),
    textOf(closed));

  // Cleanup: a task tab with a pop-up, a task tab the user pinned and one the user showed.
  const newTab = async (url) => Number(textOf(await call("browser_tabs", { browser: target, action: "new", url })).match(/^Opened tab (\d+)\./)?.[1]);
  const opener = await newTab(page("/form"));
  const pinned = await newTab(page("/next"));
  const shown = await newTab(page("/next"));
  const openerSnap = await until("the opener's outline", async () => {
    const s = await call("browser_snapshot", { browser: target, tab: opener });
    return refOn(textOf(s), "Pop up") ? textOf(s) : null;
  });
  const popped = await call("browser_click", { browser: target, tab: opener, ref: refOn(openerSnap, "Pop up"), output: "none" });
  const popup = JSON.parse(textOf(popped).match(/opened tab\(s\) ([^.]*)\./)?.[1] ?? "null");
  check("the click opened a pop-up", Number.isInteger(popup), textOf(popped));
  a.send({ cmd: "tab.pin", tab: pinned, pinned: true });
  a.send({ cmd: "tab.activate", tab: shown });
  await until("the pin and the shown tab", async () => {
    const tabs = api(recA, "tabs").result;
    return tabs.some((t) => t.tab === pinned && t.pinned) && tabs.some((t) => t.tab === shown && t.active);
  });
  const cleaned = await call("browser_cleanup", { browser: target });
  let summary = {};
  try {
    summary = JSON.parse(textOf(cleaned).replace(/^Cleanup incomplete; retry browser_cleanup.\n/, ""));
  } catch {}
  const openNow = api(recA, "tabs").result.map((t) => t.tab);
  check("cleanup closes the task's tab", !cleaned.isError && summary.closed?.includes(opener) && !openNow.includes(opener),
    textOf(cleaned));
  // The browser showed the pop-up in its visible window, which makes it the user's: it is kept and reported.
  check("cleanup reports the pop-up the task's tab opened", summary.kept?.includes(popup) && openNow.includes(popup),
    textOf(cleaned));
  check("cleanup keeps the pinned tab and the one the user showed", summary.kept?.includes(pinned) && summary.kept?.includes(shown) &&
    openNow.includes(pinned) && openNow.includes(shown), textOf(cleaned));
  const again = JSON.parse(textOf(await call("browser_cleanup", { browser: target })));
  check("a second cleanup has nothing left to do", again.closed.length === 0 && again.kept.length === 0, JSON.stringify(again));
  check("the user's own tabs stay", openNow.includes(uniqueTab) && openNow.includes(sharedA));
} catch (e) {
  check("no exception", false, e?.stack ?? String(e));
} finally {
  const serverPid = transport.pid;
  await client.close();
  await until("the server to end", async () => {
    try {
      process.kill(serverPid, 0);
      return false;
    } catch {
      return true;
    }
  }, 30000).catch(() => {});
  if (recA && recB) {
    for (const [name, rec] of [["a", recA], ["b", recB]]) {
      let sessions;
      try {
        sessions = api(rec, "status").result.agent?.sessions;
      } catch (e) {
        sessions = String(e);
      }
      check(`browser ${name} has no agent session left`, Array.isArray(sessions) && sessions.length === 0, JSON.stringify(sessions));
    }
  }
  check("the server wrote nothing on standard error", serverErr === "", serverErr);
  for (const br of [a, b]) {
    try {
      process.kill(-br.child.pid, "SIGTERM");
    } catch {}
  }
  server.close();
  await sleep(500);
  fs.rmSync(work, { recursive: true, force: true });
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}
