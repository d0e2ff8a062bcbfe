// What an assistant meets on ordinary pages, through `quorvel mcp --headless` and the SDK's Client over
// stdio: controls inside paragraphs and headings (beside chrome-devtools-mcp's snapshot of the same page on
// Debian's chromium, when both are installed), text drawn by style sheets and held in open shadow roots,
// key presses with the browser's own default actions, a form whose handler keeps the submit, a page whose
// image never finishes, a link followed without waiting, password fields that do not say so by their type,
// and arguments the tool schemas forbid. Each answer is checked for what it says, never for how long it took.
// Usage: node sdk_assistant_pages.mjs <quorvel executable>. Prints "N passed, M failed".
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { CallToolResultSchema } from "@modelcontextprotocol/sdk/types.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { browserEnv, refOf, servePages, show, toolCalls } from "./sdk_support.mjs";
import { check, finish } from "./tally.mjs";

const bin = process.argv[2];
const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const work = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-mcp-pages-"));

const pages = {
  "/results": `<!doctype html><title>Results</title><main><ul>
    <li><h2><a href="/r/1">First result</a></h2><p>A snippet of the first page. <a href="/r/1/more">More from this site</a></p></li>
    <li><h2><a href="/r/2">Second result</a></h2><p>Another snippet, with <a href="/r/2/cached">Cached copy</a> inside.</p></li>
    </ul>
    <p>Agree to the <a href="/terms">terms</a>: <input type=checkbox id=agree aria-label="I agree"> <button id=help>Help</button></p>
    <h3>Account <button id=edit>Edit</button></h3>
    <p>Name <input id=name aria-label="Your name"></p><p>Go to <input type=image alt="Ramsbottom" src="/ramsbottom.png"></p>
    <p>Total:</p><p>Note:</p><div>Shipping:</div><p>Price: 12 EUR</p></main>`,
  "/drawn": `<!doctype html><title>Drawn</title><style>.danger::after { content: "Delete my account"; } .badge::before { content: "Verified seller"; }</style>
    <main><button class=danger id=danger onclick="document.title='deleted'"></button><span class=badge></span>
    <div id=host></div><div id=shut></div></main><script>
    const root = document.getElementById("host").attachShadow({ mode: "open" });
    root.innerHTML = "<p>Text inside the shadow root</p><button>Shadow button</button>";
    document.getElementById("shut").attachShadow({ mode: "closed" }).innerHTML =
      "<p>Text inside the closed root</p><button onclick=\\"document.title='closed clicked'\\">Closed button</button>";
    </script>`,
  "/keys": `<!doctype html><title>Keys</title><main>
    <input id=first value="abc"> <input id=second> <input type=checkbox id=box aria-label=Box>
    <select id=pick aria-label=Pick><option>one</option><option>two</option><option>three</option></select>
    <textarea id=area aria-label=Area></textarea></main>`,
  "/spa": `<!doctype html><title>Form app</title><main><form id=f action="/sent">
    <input id=q aria-label=Query name=q><button id=send>Send</button></form><p id=out>idle</p></main><script>
    document.getElementById("f").addEventListener("submit", (e) => { e.preventDefault(); document.getElementById("out").textContent = "handled " + document.getElementById("q").value; });
    </script>`,
  "/sent": `<!doctype html><title>Sent</title><main><h1>Sent</h1></main>`,
  "/stuck": `<!doctype html><title>Stuck image</title><main><h1>Article</h1><p>Words of the article.</p><img src="/never.png" alt="Never"></main>`,
  "/to-unanswered": `<!doctype html><title>Slow links</title><main><a href="/unanswered">To the unanswered page</a></main>`,
  "/to-stuck": `<!doctype html><title>Links</title><main><a href="/stuck">To the stuck page</a><a href="/sent">To sent</a></main>`,
  "/secrets": `<!doctype html><title>Account</title><main><h1>Account</h1>
    <input id=masked style="-webkit-text-security: disc" aria-label=Code value="masked-secret-1">
    <input id=current autocomplete="current-password" aria-label=Current value="current-secret-2"></main>`,
  "/shadow-login": `<!doctype html><title>Shop</title><main><h1>Shop</h1><div id=login></div>
    <button id=reveal onclick="const r=document.getElementById('login').attachShadow({mode:'open'});r.innerHTML='<input type=password id=pw>';r.getElementById('pw').value='hunter2-shadow';">Sign in</button></main>`,
};
// Requests for /never.png are held open until the end of the run.
const held = [];
const { server, base } = await servePages((at, req, res) => {
  if (at !== "/never.png" && at !== "/unanswered") return pages[at];
  held.push(res);
  return true;
});

const env = browserEnv(work);
const client = new Client({ name: "sdk-assistant-pages", version: "1.0.0" });
const slow = { timeout: 180000 };
const { call, evaluate } = toolCalls(client);
const snap = async () => (await call("browser_snapshot")).text;

// chrome-devtools-mcp's snapshot of a page: its controls as [role, name] pairs.
const peerScript = path.join(top, "node_modules/chrome-devtools-mcp/build/src/bin/chrome-devtools-mcp.js");
const chromium = "/usr/bin/chromium";
const PEER_CONTROLS = new Set(["link", "button", "checkbox", "textbox", "combobox", "searchbox", "radio", "slider", "spinbutton", "switch"]);
async function peerControls(url) {
  const home = path.join(work, "peer-home");
  fs.mkdirSync(home, { recursive: true });
  // Chromium's proxy is a port nobody listens on: the loopback pages are all it reaches.
  const closed = await new Promise((resolve) => {
    const s = http.createServer().listen(0, "127.0.0.1", () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
  const args = [peerScript, `--executablePath=${chromium}`, "--headless", "--isolated", "--usageStatistics=false",
                "--performanceCrux=false", "--pageIdRouting=false", `--proxyServer=127.0.0.1:${closed}`];
  if (process.getuid?.() === 0) args.push("--chromeArg=--no-sandbox");
  const peer = new Client({ name: "peer-snapshot", version: "1" });
  await peer.connect(new StdioClientTransport({ command: process.execPath, args, stderr: "ignore",
                                                env: { HOME: home, CHROME_DEVTOOLS_MCP_NO_USAGE_STATISTICS: "1", PATH: process.env.PATH } }), slow);
  try {
    await peer.callTool({ name: "navigate_page", arguments: { type: "url", url } }, undefined, slow);
    const r = await peer.callTool({ name: "take_snapshot", arguments: {} }, undefined, slow);
    const text = (r.content ?? []).map((c) => c.text ?? "").join("\n");
    const out = [];
    for (const line of text.split("\n")) {
      const m = line.match(/uid=\S+ (\w+)(?: "((?:[^"\\]|\\.)*)")?/);
      if (m && PEER_CONTROLS.has(m[1])) out.push([m[1], m[2] ?? ""]);
    }
    return out;
  } finally {
    await peer.close();
  }
}

try {
  await client.connect(new StdioClientTransport({ command: bin, args: ["mcp", "--headless"], env, stderr: "inherit" }), { timeout: 20000 });
  await call("browser_tabs", { action: "new", url: `${base}/results` });

  // Controls inside paragraphs and headings, and texts that end in a colon.
  let snapshot = await snap();
  const lines = snapshot.split("\n");
  for (const words of ['link "First result"', 'link "More from this site"', 'link "Second result"', 'link "Cached copy"',
                       'link "terms"', 'checkbox "I agree"', 'button "Help"', 'button "Edit"', 'textbox "Your name"',
                       'button "Ramsbottom"']) {
    check(`the snapshot gives ${words} a ref`, refOf(snapshot, words) !== null, snapshot.slice(0, 1500));
  }
  const under = (text, control) => {
    const i = lines.findIndex((l) => l.includes(text));
    const j = lines.findIndex((l) => l.includes(control));
    const depth = (l) => l.search(/\S/);
    return i >= 0 && j > i && depth(lines[j]) > depth(lines[i]);
  };
  check("a paragraph's controls follow its text one level deeper", under("text: A snippet of the first page.", 'link "More from this site"'), snapshot);
  check("a heading's controls follow it one level deeper", under('heading "Account Edit"', 'button "Edit"'), snapshot);
  for (const text of ["text: Total:", "text: Note:", "text: Shipping:", "text: Price: 12 EUR"]) {
    check(`the text line "${text.slice(6)}" is kept`, lines.some((l) => l.trim() === "- " + text), snapshot);
  }
  const typedName = await call("browser_type", { ref: refOf(snapshot, 'textbox "Your name"'), text: "Ada", output: "none" });
  check("the field inside a paragraph takes text", !typedName.isError && (await evaluate("document.getElementById('name').value")) === "Ada", show(typedName));
  if (fs.existsSync(peerScript) && fs.existsSync(chromium)) {
    const theirs = await peerControls(`${base}/results`);
    check("chrome-devtools-mcp lists the page's controls", theirs.length >= 9, JSON.stringify(theirs));
    for (const [role, name] of theirs) {
      const ours = lines.find((l) => l.includes(`${role} "${name}"`) && l.includes("[ref="));
      check(`the peer's ${role} "${name}" has a ref in ours`, ours !== undefined, snapshot);
    }
  } else {
    check("chrome-devtools-mcp and Debian's chromium are installed for the side-by-side snapshot", false, peerScript);
  }

  // Text drawn by a style sheet, and open shadow roots.
  await call("browser_navigate", { url: `${base}/drawn` });
  snapshot = await snap();
  check("a button named by its ::after text shows that name", snapshot.includes('button "Delete my account" [ref='), snapshot);
  check("text drawn by ::before is a text line", snapshot.includes("text: Verified seller"), snapshot);
  check("an open shadow root's text and controls are in the snapshot", snapshot.includes("Text inside the shadow root") &&
        refOf(snapshot, 'button "Shadow button"') !== null, snapshot);
  check("a closed shadow root's text and controls are in the snapshot", snapshot.includes("Text inside the closed root") &&
        refOf(snapshot, 'button "Closed button"') !== null, snapshot);
  const shut = await call("browser_click", { ref: refOf(snapshot, 'button "Closed button"'), output: "none" });
  check("a control in a closed shadow root takes the click", !shut.isError && (await evaluate("document.title")) === "closed clicked", show(shut));
  const clicked = await call("browser_click", { ref: refOf(snapshot, "Delete my account"), output: "none" });
  check("the click names the drawn button", clicked.text.startsWith('Clicked button "Delete my account"'), show(clicked));
  const text = await call("browser_get_text");
  check("get_text reads open shadow roots and drawn text", text.text.includes("Text inside the shadow root") &&
        text.text.includes("Shadow button") && text.text.includes("Delete my account"), show(text));
  check("get_text reads closed shadow roots", text.text.includes("Text inside the closed root") &&
        text.text.includes("Closed button"), show(text));
  const waited = await call("browser_wait_for", { text: "Text inside the shadow root", timeout_ms: 2000 });
  check("wait_for sees shadow-root text", !waited.isError, show(waited));

  // Keys with the browser's default actions.
  await call("browser_navigate", { url: `${base}/keys` });
  const active = () => evaluate("document.activeElement && document.activeElement.id");
  const press = (key) => call("browser_press_key", { key, output: "none" });
  await evaluate("document.getElementById('first').focus(), document.getElementById('first').setSelectionRange(3, 3)");
  let r = await press("Backspace");
  check("Backspace deletes the character before the caret", !r.isError && (await evaluate("document.getElementById('first').value")) === "ab", show(r));
  r = await press("x");
  check("a character is typed at the caret", !r.isError && (await evaluate("document.getElementById('first').value")) === "abx", show(r));
  r = await press("Control+a");
  check("Control+a selects the field's text", !r.isError && (await evaluate("[document.getElementById('first').selectionStart, document.getElementById('first').selectionEnd].join()")) === "0,3", show(r));
  r = await press("Tab");
  check("Tab moves the focus to the next field", !r.isError && (await active()) === "second", show(r));
  r = await press("Shift+Tab");
  check("Shift+Tab moves it back", !r.isError && (await active()) === "first", show(r));
  await evaluate("document.getElementById('box').focus()");
  r = await press("Space");
  check("Space ticks a checkbox", !r.isError && (await evaluate("document.getElementById('box').checked")) === true, show(r));
  await evaluate("document.getElementById('pick').focus()");
  r = await press("ArrowDown");
  check("ArrowDown picks the next option", !r.isError && (await evaluate("document.getElementById('pick').value")) === "two", show(r));
  await evaluate("document.getElementById('area').focus()");
  for (const key of ["h", "i", "Enter", "!"]) await press(key);
  check("keys type into a text area, Enter a new line", (await evaluate("document.getElementById('area').value")) === "hi\n!");
  for (const key of ["NoSuchKey", "ab", "", "Control+", "Hyper+a", "Control+Control+a"]) {
    r = await press(key);
    check(`press_key refuses ${JSON.stringify(key)}`, r.isError === true && r.text.startsWith(`Unknown key ${JSON.stringify(key)}.`), show(r));
  }

  // A submit that the page's handler keeps: nothing navigates, and nothing is said to be pending.
  await call("browser_navigate", { url: `${base}/spa` });
  snapshot = await snap();
  const query = refOf(snapshot, 'textbox "Query"'), send = refOf(snapshot, 'button "Send"');
  const typedSubmit = await call("browser_type", { ref: query, text: "one", submit: true });
  check("type with submit on a handled form is not pending", !typedSubmit.isError && !typedSubmit.text.includes("Navigation pending") &&
        (await evaluate("document.getElementById('out').textContent")) === "handled one", show(typedSubmit));
  const sent = await call("browser_click", { ref: send });
  check("a click on its submit button is not pending", !sent.isError && !sent.text.includes("Navigation pending"), show(sent));
  const batch = await call("browser_batch", { steps: [{ tool: "type", arguments: { ref: query, text: "two" } }, { tool: "click", arguments: { ref: send } }] });
  const report = batch.isError ? null : JSON.parse(batch.content[0].text);
  check("a batch ending in it is not pending", report?.steps?.length === 2 && report.steps[1].result?.navigation_pending === false, show(batch));
  const scripted = await call("browser_run_script", { script: "await browser.click('#send'); return document.getElementById('out').textContent;" });
  check("run_script's click on it goes on", !scripted.isError && JSON.parse(scripted.content[0].text).value === "handled two", show(scripted));

  // A page whose image never finishes settles on its document.
  const stuck = await call("browser_navigate", { url: `${base}/stuck` });
  check("navigate to a page with a never-ending image answers with the page", !stuck.isError && stuck.text.startsWith(`Navigated to ${base}/stuck`) &&
        stuck.text.includes("some of its resources") && stuck.text.includes("Words of the article."), show(stuck));
  await call("browser_navigate", { url: `${base}/to-stuck` });
  const toStuck = await call("browser_click", { ref: refOf(await snap(), "To the stuck page") });
  check("a click on a link to it settles on the new document", !toStuck.isError && toStuck.text.includes("Stuck image") &&
        !toStuck.text.includes("Navigation pending"), show(toStuck));

  // A page whose server never answers: the wait that runs out is an error after navigate and after the
  // click that went there alike, and the click's answer still says what was clicked.
  const unanswered = await call("browser_navigate", { url: `${base}/unanswered`, timeout_ms: 1500, output: "none" });
  check("navigate whose page never arrives is an error", unanswered.isError === true &&
        unanswered.text.startsWith("Navigation did not finish in time (tab "), show(unanswered));
  await call("browser_navigate", { url: `${base}/to-unanswered` });
  const clickedSlow = await call("browser_click", { ref: refOf(await snap(), "To the unanswered page"), timeout_ms: 1500, output: "none" });
  check("a click whose page never arrives is the same error, naming the click", clickedSlow.isError === true &&
        clickedSlow.text.startsWith("Navigation did not finish in time (tab ") &&
        clickedSlow.text.includes('Clicked link "To the unanswered page".'), show(clickedSlow));

  // A link followed without waiting: the snapshot that meets the navigation reads the new document.
  let failures = 0;
  for (let i = 0; i < 5; i++) {
    await call("browser_navigate", { url: `${base}/to-stuck` });
    const ack = await call("browser_click", { ref: refOf(await snap(), "To sent"), readiness: "ack" });
    if (ack.isError || !ack.text.includes("Page: ")) failures++;
  }
  check("a link click with readiness ack answers with a snapshot every time", failures === 0, `${failures} of 5 failed`);

  // Password fields that do not say so by their type.
  await call("browser_navigate", { url: `${base}/secrets` });
  for (const [tool, args] of [["browser_snapshot", {}], ["browser_evaluate", { expression: "document.getElementById('masked').value" }]]) {
    r = await call(tool, args);
    check(`${tool} prints no masked or current-password value`, !r.text.includes("masked-secret-1") && !r.text.includes("current-secret-2"), show(r));
  }
  await call("browser_navigate", { url: `${base}/shadow-login` });
  await call("browser_click", { ref: refOf(await snap(), "Sign in"), output: "none" });
  for (const [tool, args] of [["browser_evaluate", { expression: "document.getElementById('login').shadowRoot.getElementById('pw').value" }],
                              ["browser_run_script", { script: "return document.getElementById('login').shadowRoot.getElementById('pw').value;" }]]) {
    r = await call(tool, args);
    check(`${tool} is refused once a shadow root shows a password field`, r.isError === true && !r.text.includes("hunter2"), show(r));
  }

  // Arguments the schemas forbid, and a batch whose step fails.
  await call("browser_navigate", { url: `${base}/keys` });
  for (const [tool, args, words] of [["browser_tabs", {}, "action is required"],
                                     ["browser_snapshot", { output: "bogus" }, "output must be full, changed or viewport"],
                                     ["browser_click", { ref: "e1", colour: "red" }, "Unknown argument colour"],
                                     ["browser_wait_for", { time: 31 }, "time must be from 0 to 30"],
                                     ["browser_click", { ref: "e1", timeout_ms: 500000 }, "timeout_ms must be from 0 to 120000"],
                                     ["browser_evaluate", { expression: "1", output: "none" }, "Unknown argument output"]]) {
    r = await call(tool, args);
    check(`${tool} ${JSON.stringify(args)} is refused`, r.isError === true && r.text.includes(words), show(r));
  }
  const keysRef = refOf(await snap(), 'textbox');
  for (const [step, words] of [[{ tool: "click", arguments: { ref: keysRef }, wait: true }, "Unknown batch step member wait"],
                               [{ tool: "click", arguments: { ref: keysRef, colour: "red" } }, "Batch step click: Unknown argument colour"]]) {
    r = await call("browser_batch", { steps: [step] });
    check(`a batch step ${JSON.stringify(step)} is refused`, r.isError === true && r.text.includes(words), show(r));
  }

  // Requests that are not what JSON-RPC 2.0 and tools/call say are refused as protocol errors, beside the
  // genuine requests the SDK sends, which are served unchanged. Raw messages go out on the SDK's own transport.
  const transport = client.transport;
  const rawAnswers = new Map();
  const sdkOnMessage = transport.onmessage;
  transport.onmessage = (message, extra) => {
    const waiting = rawAnswers.get(message?.id);
    if (waiting) return waiting(message);
    return sdkOnMessage?.(message, extra);
  };
  let rawId = 0;
  const raw = (message) => new Promise((resolve) => {
    const id = `raw-${++rawId}`;
    rawAnswers.set(id, (answer) => { rawAnswers.delete(id); resolve(answer); });
    transport.send({ ...message, id });
  });
  const refused = async (request) => {
    try {
      const result = await client.request(request, CallToolResultSchema, slow);
      return { served: result };
    } catch (e) {
      return { code: e.code, message: e.message };
    }
  };
  const protocolRefusals = [
    ...["x", [1], null, 5].map((args) => [`arguments ${JSON.stringify(args)}`,
      () => refused({ method: "tools/call", params: { name: "browser_snapshot", arguments: args } }), -32602, "arguments must be an object"]),
    ["browser_status with arguments \"x\"", () => refused({ method: "tools/call", params: { name: "browser_status", arguments: "x" } }), -32602, "arguments must be an object"],
    ["array params", () => refused({ method: "tools/call", params: ["browser_snapshot", {}] }), -32602, "tools/call takes an object with name and arguments"],
    ["params without a name", () => refused({ method: "tools/call", params: { arguments: {} } }), -32602, "name must be a string"],
    ["a message without jsonrpc", async () => (await raw({ method: "tools/call", params: { name: "browser_snapshot", arguments: {} } })).error, -32600, 'jsonrpc must be "2.0"'],
    ["jsonrpc 1.0", async () => (await raw({ jsonrpc: "1.0", method: "ping" })).error, -32600, 'jsonrpc must be "2.0"'],
  ];
  for (const [what, send, code, words] of protocolRefusals) {
    const answer = await send();
    check(`${what} is refused with ${code}`, answer?.code === code && String(answer.message).includes(words), JSON.stringify(answer));
  }
  const genuine = [
    ["a snapshot with arguments {}", () => call("browser_snapshot", {})],
    ["a snapshot without arguments", async () => {
      const r = await client.callTool({ name: "browser_snapshot" }, undefined, slow);
      return { ...r, text: r.content?.[0]?.text ?? "" };
    }],
    ["max_chars 100, raised to its minimum", () => call("browser_snapshot", { max_chars: 100 })],
    ["a batch of one genuine step", () => call("browser_batch", { steps: [{ tool: "click", arguments: { ref: keysRef } }], output: "none" })],
    ["a status with arguments {}", () => call("browser_status", {})],
  ];
  for (const [what, send] of genuine) {
    r = await send();
    check(`${what} is served`, r.isError === false && r.text.length > 0, show(r));
  }
  const pong = await raw({ jsonrpc: "2.0", method: "ping" });
  check("a raw JSON-RPC 2.0 ping is answered", pong.result && !pong.error, JSON.stringify(pong));
  await client.ping();
  check("the SDK's ping still works", true, "");

  const failing = await call("browser_batch", { steps: [{ tool: "click", arguments: { ref: "e999" } }] });
  check("a batch whose step fails is an error", failing.isError === true && failing.text.includes("No element with ref e999"), show(failing));
  const status = JSON.parse((await call("browser_status")).text);
  check("status says the browser emulates devices", status.capabilities?.device_emulation === true, JSON.stringify(status.capabilities));

  // A page whose script never yields its thread is named as a busy page, not as a dialog; its tab closes.
  const busyTab = await call("browser_tabs", { action: "new", url: `${base}/keys` });
  const busyNumber = Number(busyTab.text.match(/[Tt]ab (\d+)/)?.[1]);
  // The loop may start before this call's own follow-up reads are done, so its answer is not checked.
  await call("browser_run_script", { script: "setTimeout(() => { for (;;) {} }, 0); return 1;", output: "none" });
  r = await call("browser_run_script", { script: "return 2;", timeout_ms: 100 });
  check("the busy page is named as such", r.isError === true && r.text.includes("The page did not answer in time: a script on it is keeping it busy") &&
        !r.text.includes("dialog"), show(r));
  r = await call("browser_tabs", { action: "close", tab: busyNumber });
  check("the busy page's tab closes", r.isError === false, show(r) + ` (tab ${busyNumber}: ${show(busyTab)})`);
} catch (e) {
  check("no exception", false, e?.stack ?? String(e));
} finally {
  await client.close();
  for (const res of held) res.destroy();
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
  finish();
}
