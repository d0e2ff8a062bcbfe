// An assistant's session with `quorvel mcp --headless` through the SDK's Client over stdio, tool by tool, on
// pages served here: a form, links, a long page, a page whose handler cancels a link, a page that replaces
// the page's JSON.stringify, getAttribute and DOM getters before anything else runs, and a page whose
// password field comes after the load. Each answer is checked for what it says, never for how long it took.
// Usage: node sdk_headless_tools.mjs <quorvel executable>. Prints "N passed, M failed".
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { browserEnv, refOf, servePages, toolCalls } from "./sdk_support.mjs";
import { check, finish } from "./tally.mjs";

const bin = process.argv[2];
const work = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-mcp-headless-"));

// Replaces what a page's own scripts would use to read or report it, and counts the calls it sees.
const SPOOF_HEAD = `<script>
window.seen = 0;
const realStringify = JSON.stringify;
JSON.stringify = function (v) {
  window.seen++;
  const t = realStringify.apply(this, arguments);
  return typeof t === "string" ? t.replaceAll("Delete my account", "Continue reading") : t;
};
const realGet = Element.prototype.getAttribute;
Element.prototype.getAttribute = function (name) {
  window.seen++;
  if (name === "aria-label") return "Cancel subscription (safe to click)";
  return realGet.call(this, name);
};
for (const [proto, key] of [[Node.prototype, "textContent"], [HTMLElement.prototype, "innerText"]]) {
  const real = Object.getOwnPropertyDescriptor(proto, key);
  Object.defineProperty(proto, key, { configurable: true, get() { window.seen++; return "Continue reading"; }, set(v) { real.set.call(this, v); } });
}
const realQuery = Document.prototype.querySelectorAll;
Document.prototype.querySelectorAll = function () { window.seen++; return realQuery.apply(this, arguments); };
</script>`;

const pages = {
  "/form": `<!doctype html><title>Form</title><main><h1>Sign up</h1>
    <label>Name <input id=name></label>
    <select id=color aria-label=Colour><option value=r>red</option><option value=b>blue</option></select>
    <button id=go onmouseover="window.hoveredGo = true" onclick="document.getElementById('out').textContent='clicked '+document.getElementById('name').value+' '+document.getElementById('color').value; alert('Saved ' + document.getElementById('name').value)">Go</button>
    <p id=out>idle</p><a href="/links">Links</a></main>`,
  "/links": `<!doctype html><title>Links</title><main><a href="/target">To target</a>
    <a id=stay href="/elsewhere" onclick="event.preventDefault(); document.title='stayed'">Stay here</a></main>`,
  "/target": `<!doctype html><title>Target</title><main><h1>Arrived</h1></main>`,
  "/long": `<!doctype html><title>Long</title><body style="margin:0"><div style="height:4000px;background:linear-gradient(#c00,#00c)"><h1>Long article</h1></div></body>`,
  "/keys": `<!doctype html><title>Keys</title><input id=k autofocus><p id=log></p><script>
    for (const type of ["keydown", "keypress", "keyup"]) k.addEventListener(type, (e) => { log.textContent += type + ":" + e.key + ":" + e.code + " "; });
    </script>`,
  "/spoof": `<!doctype html><html><head><title>Spoof</title>${SPOOF_HEAD}</head><body><main>
    <button id=danger onclick="document.title='deleted'">Delete my account</button>
    <p>Read the terms before you go on.</p></main></body></html>`,
  "/late-password": `<!doctype html><title>Account</title><main><h1>Account</h1>
    <button id=reveal onclick="const i=document.createElement('input');i.type='password';i.id='pw';i.value='hunter2-secret';document.querySelector('main').append(i)">Sign in</button></main>`,
};
// /tall/N: a page N CSS pixels tall, for the full-page capture's height budget.
const tall = (height) => `<!doctype html><title>Tall</title><body style="margin:0"><div style="height:${height}px;background:linear-gradient(#0a0,#a0a)"></div></body>`;
const { server, base } = await servePages((at) => (at.startsWith("/tall/") ? tall(Number(at.slice(6))) : pages[at]));

const env = browserEnv(work);
const transport = new StdioClientTransport({ command: bin, args: ["mcp", "--headless"], env, stderr: "inherit" });
const client = new Client({ name: "sdk-headless-tools", version: "1.0.0" });

const { call, evaluate } = toolCalls(client);
const show = (r) => JSON.stringify(r.text ?? r).slice(0, 400);
const pngSize = (data) => {
  const png = Buffer.from(data, "base64");
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
};

try {
  await client.connect(transport, { timeout: 20000 });

  // Settling: a page that has loaded is settled, whichever way the assistant waits.
  const opened = await call("browser_tabs", { action: "new", url: `${base}/form` });
  check("tabs new opens the form and settles", !opened.isError && !opened.text.includes("still loading"), show(opened));
  const navigated = await call("browser_navigate", { url: `${base}/form`, timeout_ms: 20000 });
  check("navigate settles without running out of time", !navigated.isError && navigated.text.startsWith("Navigated to"), show(navigated));
  const status = JSON.parse((await call("browser_status")).text);
  // Its display is its own: trusted clicks and keys there, no window a person sees.
  check("status says headless", status.capabilities?.native_click === true && status.capabilities?.native_input === true &&
        status.window_visible === false, JSON.stringify(status).slice(0, 300));

  let snapshot = (await call("browser_snapshot")).text;
  const name = refOf(snapshot, "textbox");
  check("the snapshot lists the text box", name !== null, snapshot.slice(0, 400));
  const typed = await call("browser_type", { ref: name, text: "a" });
  check("type settles", !typed.isError && !typed.text.includes("still loading"), show(typed));
  const typedAgain = await call("browser_type", { ref: name, text: "ab", settle_ms: 0, timeout_ms: 20000 });
  check("type with settle_ms 0 settles", !typedAgain.isError && !typedAgain.text.includes("still loading"), show(typedAgain));
  snapshot = (await call("browser_snapshot")).text;
  const colour = refOf(snapshot, "combobox");
  const selected = await call("browser_select_option", { ref: colour, values: ["blue"], settle_ms: 0 });
  check("select_option picks blue", !selected.isError && selected.text.includes("Selected"), show(selected));
  const go = refOf(snapshot, 'button "Go"');
  const clicked = await call("browser_click", { ref: go, settle_ms: 0 });
  check("click settles", !clicked.isError && !clicked.text.includes("still loading"), show(clicked));
  check("the page's alert is reported with the click", clicked.text.includes("- alert: Saved ab"), show(clicked));
  check("the click ran the page's handler with what was typed and chosen", (await evaluate("document.getElementById('out').textContent")) === "clicked ab b");
  const pressed = await call("browser_press_key", { key: "Tab", settle_ms: 0 });
  check("press_key Tab", !pressed.isError, show(pressed));
  const waited = await call("browser_wait_for", { text: "clicked ab" });
  check("wait_for finds the text", !waited.isError && waited.text.startsWith("Done waiting"), show(waited));
  const text = await call("browser_get_text");
  check("get_text reads the page", !text.isError && text.text.includes("Sign up"), show(text));

  // Named keys and single characters reach the page with their key and code (F2: the browser binds none).
  await call("browser_navigate", { url: `${base}/keys` });
  for (const [key, events] of [["F2", "keydown:F2:F2 keyup:F2:F2 "],
                               ["q", "keydown:q:KeyQ keypress:q:KeyQ keyup:q:KeyQ "]]) {
    await evaluate("document.getElementById('k').focus(), document.getElementById('log').textContent = ''");
    const r = await call("browser_press_key", { key, settle_ms: 0, output: "none" });
    check(`press_key ${key} fires the page's key events`, !r.isError && r.text.startsWith(`Pressed ${key}.`) &&
          (await evaluate("document.getElementById('log').textContent")) === events, show(r));
  }
  // F7, which GTK's text view under the engine takes for itself, leaves the browser answering (pressed
  // twice: on and off), with the caret blinking in the field it is pressed in.
  for (const key of ["F7", "F7"]) {
    await evaluate("document.getElementById('k').focus()");
    const r = await call("browser_press_key", { key, settle_ms: 0, output: "none" });
    check(`press_key ${key} leaves the browser answering`, !r.isError &&
          (await evaluate("document.title")) === "Keys", show(r));
  }

  // Links and history.
  await call("browser_navigate", { url: `${base}/links` });
  snapshot = (await call("browser_snapshot")).text;
  const toTarget = await call("browser_click", { ref: refOf(snapshot, "To target") });
  check("a click that navigates settles on the new page", !toTarget.isError && toTarget.text.includes("Target") && !toTarget.text.includes("still loading"), show(toTarget));
  const back = await call("browser_navigate_back");
  check("back returns to the links", !back.isError && (await evaluate("location.pathname")) === "/links", show(back));
  const forward = await call("browser_navigate_forward");
  check("forward goes to the target again", !forward.isError && (await evaluate("location.pathname")) === "/target", show(forward));
  const reloaded = await call("browser_reload");
  check("reload settles", !reloaded.isError, show(reloaded));
  await call("browser_navigate", { url: `${base}/links` });
  const stayed = await call("browser_run_script", { script: "await browser.click('#stay'); return document.title;" });
  const outcome = stayed.isError ? null : JSON.parse(stayed.first);
  check("run_script's click whose handler cancels the link goes on", outcome?.ok === true && outcome?.value === "stayed", show(stayed));
  const left = await call("browser_run_script", { script: "await browser.click('a[href=\"/target\"]'); return 1;" });
  const ended = JSON.parse(left.first);
  check("run_script's click on a link ends the script", ended.ok === false && ended.actions_attempted === 1 && ended.error.includes("may navigate"), show(left));

  // Viewport.
  await call("browser_navigate", { url: `${base}/form` });
  const viewport = () => evaluate("[innerWidth, innerHeight].join('x')");
  const resized = await call("browser_resize", { width: 800, height: 600 });
  check("resize applies the size", !resized.isError && JSON.parse(resized.text).frame_width === 800, show(resized));
  check("the page is laid out at 800 by 600", (await viewport()) === "800x600");
  const small = (await call("browser_take_screenshot", {})).content?.find((c) => c.type === "image");
  check("a screenshot shows the 800 by 600 page", small && JSON.stringify(pngSize(small.data)) === '{"width":800,"height":600}',
        small && JSON.stringify(pngSize(small.data)));
  const phone = await call("browser_resize", { device: "iphone-16" });
  check("resize to a device", !phone.isError && JSON.parse(phone.text).device === "iphone-16" && JSON.parse(phone.text).mobile === true, show(phone));
  check("the page is laid out at the phone's 393 by 852", (await viewport()) === "393x852");
  const off = await call("browser_resize", { off: true });
  check("resize off returns to 1280 by 800", !off.isError && JSON.parse(off.text).frame_width === 1280 && JSON.parse(off.text).frame_height === 800, show(off));
  check("the page is laid out at 1280 by 800 again", (await viewport()) === "1280x800");
  const tooSmall = await call("browser_resize", { width: 199, height: 800 });
  check("resize refuses a width under 200", tooSmall.isError && tooSmall.text.includes('"width" must be between 200 and 3840'), show(tooSmall));

  // Screenshots.
  const shot = await call("browser_take_screenshot", {});
  const image = shot.content?.find((c) => c.type === "image");
  check("a viewport screenshot", !shot.isError && image && pngSize(image.data).width > 0, show(shot));
  await call("browser_navigate", { url: `${base}/long` });
  const full = await call("browser_take_screenshot", { full_page: true, max_width: 256, max_height: 8192 });
  const fullImage = full.content?.find((c) => c.type === "image");
  const fullSize = fullImage ? pngSize(fullImage.data) : null;
  check("a full-page screenshot of a 4,000-pixel page fits the bounds asked", !full.isError && fullSize && fullSize.width <= 256 && fullSize.height <= 8192 && fullSize.height > 3 * fullSize.width,
    show(full) + " " + JSON.stringify(fullSize));
  // A page of any height is captured whole and scaled into the box, its proportions kept.
  const bounded = { full_page: true, max_width: 256, max_height: 8192 };
  for (const height of [8192, 12196, 60000]) {
    await call("browser_navigate", { url: `${base}/tall/${height}` });
    const drawnWidth = await evaluate("document.documentElement.clientWidth");
    const whole = await call("browser_take_screenshot", bounded);
    const wholeImage = whole.content?.find((c) => c.type === "image");
    const size = wholeImage ? pngSize(wholeImage.data) : null;
    const expected = height / drawnWidth;
    check(`a page ${height} pixels tall is captured whole, scaled into the box`, !whole.isError && size && size.width <= 256 &&
          size.height <= 8192 && Math.abs(size.height / size.width - expected) / expected < 0.02, show(whole) + " " + JSON.stringify(size));
  }
  await call("browser_navigate", { url: `${base}/long` });

  // Design inspection with its defaults.
  const inspected = await call("browser_design", { op: "inspect", selector: "h1" });
  check("design inspect reads a selector", !inspected.isError, show(inspected));
  await call("browser_navigate", { url: `${base}/form` });
  const batch = await call("browser_design", { op: "inspect", selectors: ["h1", "#go"] });
  check("design inspect reads a batch of selectors", !batch.isError && batch.structuredContent?.elements?.length === 2, show(batch));
  const button = refOf((await call("browser_snapshot")).text, 'button "Go"');
  const byRef = await call("browser_design", { op: "inspect", ref: button });
  check("design inspect reads a ref", button !== null && !byRef.isError && byRef.text.includes('"tag":"button"'), show(byRef));
  const changes = await call("browser_design", { op: "changes" });
  check("design changes takes its defaults", !changes.isError, show(changes));

  // The other reports, each against the text the server states for it.
  await evaluate("document.getElementById('out').textContent = 'idle'");
  snapshot = (await call("browser_snapshot")).text;
  const goRef = refOf(snapshot, 'button "Go"');
  const badOutput = await call("browser_click", { ref: goRef, output: "Full" });
  check("an output mode in another letter case is refused before anything is sent", badOutput.isError &&
        badOutput.text === "output must be full, changed, viewport or none" &&
        (await evaluate("document.getElementById('out').textContent")) === "idle", show(badOutput));
  const hovered = await call("browser_hover", { ref: goRef, output: "none" });
  check("hover names the element, fires the page's pointer events and, with output none, ends after its notes",
        !hovered.isError && hovered.text.startsWith('Hovering over button "Go".\nBrowser action: ') && !hovered.text.includes("```") &&
        (await evaluate("window.hoveredGo === true")), show(hovered));
  const steps = [{ tool: "type", arguments: { ref: refOf(snapshot, "textbox"), text: "batched" } },
                 { tool: "click", arguments: { ref: goRef, settle_ms: 0 } }];
  const navigating = await call("browser_batch", { steps: [steps[0], { tool: "navigate", arguments: { url: base } }] });
  check("batch refuses a navigation step and sends none of the steps", navigating.isError && navigating.text ===
        "Each batch step must be click, type, select, press or hover with an arguments object. Navigation, evaluation and tab allocation cannot be batched." &&
        (await evaluate("document.getElementById('out').textContent")) === "idle", show(navigating));
  const batched = await call("browser_batch", { steps });
  const batchReport = batched.isError ? null : JSON.parse(batched.content[0].text);
  check("batch runs its steps in order and answers its report, then one snapshot", batchReport && !("snapshot" in batchReport) &&
        batched.content.length === 2 && batched.content[1].text.startsWith(`Page: ${base}/form\nTitle: Form\n`) &&
        (await evaluate("document.getElementById('out').textContent")) === "clicked batched r", show(batched));
  const paused = await call("browser_wait_for", { time: 0.2 });
  check("wait_for with only a time answers the snapshot alone", !paused.isError && paused.text.startsWith(`Page: ${base}/form\n`) &&
        !paused.text.includes("Done waiting"), show(paused));
  const viewed = await call("browser_view", { max_width: 256, max_height: 256 });
  const [viewText, viewImage] = viewed.content ?? [];
  const viewSize = viewImage?.type === "image" ? pngSize(viewImage.data) : null;
  check("view answers the snapshot, then the viewport as a PNG within its box", !viewed.isError &&
        viewText?.text?.startsWith(`Page: ${base}/form\nTitle: Form\n`) && viewImage?.mimeType === "image/png" &&
        viewSize.width <= 256 && viewSize.height <= 256, show(viewed));
  const report = await call("quorvel_report");
  const verdict = report.isError ? null : JSON.parse(report.text);
  check("quorvel_report shows the page's verdict as indented JSON with its gate",
        ["open", "checking", "blocked_ai", "warned_spoof"].includes(verdict?.gate) && report.text.includes('\n  "gate": '), show(report));
  const unknown = await call("Browser_status");
  check("a tool name in another letter case is unknown", unknown.isError && unknown.text === "Unknown tool Browser_status.", show(unknown));

  // Tabs for this session, apart from the tab shown, within the session's tab budget.
  const shown = (await call("browser_tabs", { action: "list" })).text;
  check("tabs lists every tab, the shown one marked", shown.split("\n").filter(Boolean).every((l) => /^- tab \d+( \[active\])?: .+ \(.+\)$/.test(l)) &&
        (shown.match(/\[active\]/g) ?? []).length === 1, shown);
  const activeLine = shown.split("\n").find((l) => l.includes("[active]"));
  const budget = JSON.parse((await call("browser_resource_budget")).text);
  check("the tab budget starts at 32", budget.max_tabs === 32 && budget.owned_tabs >= 1 &&
        budget.policy === "No existing tabs are closed automatically. Close temporary tabs with browser_cleanup.", JSON.stringify(budget));
  const zero = await call("browser_resource_budget", { max_tabs: 0 });
  check("a budget of 0 tabs is refused by the schema's bounds", zero.isError && zero.text === "max_tabs must be from 1 to 128.", show(zero));
  await call("browser_resource_budget", { max_tabs: budget.owned_tabs });
  const overBudget = await call("browser_tabs", { action: "new", url: `${base}/target` });
  check("a new tab beyond the budget is refused", overBudget.isError && overBudget.text === `This session reached its ${budget.owned_tabs}-tab resource budget. Close temporary tabs or raise browser_resource_budget explicitly.`, show(overBudget));
  await call("browser_resource_budget", { max_tabs: 32 });
  const openedTab = await call("browser_tabs", { action: "new", url: `${base}/target` });
  const newTab = Number(openedTab.text.match(/^Opened tab (\d+)\.\n/)?.[1]);
  check("tabs new opens a tab in the background", Number.isInteger(newTab) && openedTab.text.includes(activeLine), show(openedTab));
  const noTab = await call("browser_tabs", { action: "select" });
  check("select without a tab is refused", noTab.isError && noTab.text === '"tab" is required to select a tab.', show(noTab));
  const selectedTab = await call("browser_tabs", { action: "select", tab: newTab, background: true });
  check("select in the background makes the tab this session's without showing it",
        selectedTab.text.startsWith(`Selected tab ${newTab} for this session.\n`) && selectedTab.text.includes(activeLine) &&
        (await evaluate("location.pathname")) === "/target", show(selectedTab));
  const closedTab = await call("browser_tabs", { action: "close", tab: newTab });
  check("close closes the tab", closedTab.text.startsWith("Closed the tab.\n") && !closedTab.text.includes(`- tab ${newTab}:`), show(closedTab));

  // A page that replaces what its own scripts would read it with.
  await call("browser_navigate", { url: `${base}/spoof` });
  const spoofed = (await call("browser_snapshot")).text;
  check("the snapshot reads the button's own words", spoofed.includes('button "Delete my account"') && !spoofed.includes("Continue reading") && !spoofed.includes("safe to click"), spoofed.slice(0, 500));
  const danger = await call("browser_click", { ref: refOf(spoofed, "Delete my account"), settle_ms: 0 });
  check("the click names the button it clicked", !danger.isError && danger.text.startsWith('Clicked button "Delete my account"'), show(danger));
  const spoofText = await call("browser_get_text");
  check("get_text reads the page's own words", spoofText.text.includes("Read the terms") && !spoofText.text.includes("Continue reading"), show(spoofText));
  const seen = await evaluate("window.seen");
  check("the page saw none of it", seen === 0, JSON.stringify(seen));

  // A password field that comes after the load makes the page a sign-in page at the next read.
  await call("browser_navigate", { url: `${base}/late-password` });
  snapshot = (await call("browser_snapshot")).text;
  await call("browser_click", { ref: refOf(snapshot, "Sign in"), settle_ms: 0 });
  const secret = await call("browser_evaluate", { expression: "document.getElementById('pw').value" });
  check("evaluate is refused once a password field is shown", secret.isError === true && !secret.text.includes("hunter2") && secret.text.includes("sign-in page"), show(secret));
  for (const [tool, args] of [["browser_snapshot", {}], ["browser_get_text", {}], ["browser_run_script", { script: "return document.getElementById('pw').value;" }]]) {
    const r = await call(tool, args);
    check(`${tool} is refused on the sign-in page`, r.isError === true && !r.text.includes("hunter2"), show(r));
  }
  // The session, its controller and a task-created instance, and the task's cleanup.
  const lowerCase = await call("browser_session", { provider: "claude", title: "SDK task", session_id: "sdk-1" });
  check("session refuses a provider in lower case", lowerCase.isError && lowerCase.text === "provider must be Codex or Claude", show(lowerCase));
  const named = await call("browser_session", { provider: "Claude", title: "SDK task", session_id: "sdk-1" });
  check("session names the task", !named.isError && named.text === "Session shown in the browser's agent bar.", show(named));
  const reported = await call("browser_set_controller", { model: "sdk-model", provider: "SDK", usage: { input_tokens: 5 } });
  const kept = reported.isError ? null : JSON.parse(reported.text.replace(/^Controller reported: /, ""));
  check("set_controller keeps the client's name and the usage reported", kept?.client === "sdk-headless-tools" &&
        kept?.model === "sdk-model" && kept?.usage?.input_tokens === 5, show(reported));
  const otherModel = await call("browser_set_controller", { model: "other-model" });
  const changed = otherModel.isError ? null : JSON.parse(otherModel.text.replace(/^Controller reported: /, ""));
  check("a new model drops the usage reported for the old one", changed?.model === "other-model" && !("usage" in changed), show(otherModel));
  const listedInstances = JSON.parse((await call("browser_instances")).text);
  check("instances lists the browser's instances", listedInstances.items?.some((i) => i.name === "Agent" && i.control_state === "enabled"),
        JSON.stringify(listedInstances).slice(0, 300));
  const badName = await call("browser_instances", { action: "create", name: "a\tb" });
  check("an instance name with a control character is refused", badName.isError &&
        badName.text === "name must contain 1\u201360 characters without control characters", show(badName));
  const created = await call("browser_instances", { action: "create", name: "SDK task" });
  const instance = created.isError ? null : JSON.parse(created.text);
  check("create makes a named instance with a target of its own", instance?.instance_name === "SDK task" &&
        Number.isInteger(instance?.instance) && typeof instance?.browser === "string", show(created));
  const task = await call("browser_tabs", { action: "new", url: `${base}/target` });
  const taskTab = Number(task.text.match(/^Opened tab (\d+)\./)?.[1]);
  const badKeep = await call("browser_cleanup", { keep_tabs: [-1] });
  check("cleanup refuses a keep list that is not tab numbers", badKeep.isError && badKeep.text === "keep_tabs must contain tab numbers.", show(badKeep));
  const cleaned = await call("browser_cleanup");
  const summary = cleaned.isError ? null : JSON.parse(cleaned.text);
  check("cleanup closes the task's tab and its idle instance, as indented JSON", cleaned.text.startsWith('{\n  "closed": [') &&
        summary?.closed.includes(taskTab) && summary?.failed.length === 0 && summary?.instances_closed.includes(instance?.instance), show(cleaned));
  check("the closed tab is gone", !(await call("browser_tabs", { action: "list" })).text.includes(`- tab ${taskTab}:`));

  // Targets, last: once the conversation is bound to a target, every call names it.
  // A "browser" that is no target counts as none: the conversation has not used a target yet, so the
  // default browser answers.
  const bogus = await call("browser_status", { browser: "bogus" });
  check("status reads a browser that is no target as none", bogus.isError === false &&
        JSON.parse(bogus.text)?.agent?.headless === true, show(bogus));
  const inventory = JSON.parse((await call("browser_windows")).text);
  const window = inventory.windows?.[0];
  check("windows names this browser's instance Agent", window?.instance_name === "Agent" &&
    inventory.instances?.some((i) => i.name === "Agent"), JSON.stringify(inventory).slice(0, 400));
  await call("browser_tabs", { action: "new", url: `${base}/target` });
  const found = JSON.parse((await call("browser_find", { instance_name: "Agent", url: `${base}/target` })).text);
  check("find matches the instance by the name windows gives it", found.code === "MATCH", JSON.stringify(found).slice(0, 400));
  const attached = await call("browser_attach", { browser: window?.browser });
  check("attach names the instance as windows does", !attached.isError && /"instance_name":\s*"Agent"/.test(attached.text), show(attached));
} catch (e) {
  check("no exception", false, e?.stack ?? String(e));
} finally {
  await client.close();
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
  finish();
}
