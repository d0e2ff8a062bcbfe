// Input an assistant gives a page through `quorvel mcp --headless` and the SDK's Client over stdio is a
// person's input to the page: clicks, key presses and typing arrive as trusted events (a page that
// answers synthetic events differently answers the assistant as it answers a person), typed text lands
// whole (characters the keyboard map lacks, more of them than it has spare keys, line breaks), and the
// page's document never holds anything of ours, during the actions or after them.
// Usage: node sdk_trusted_input.mjs <quorvel executable>. Prints "N passed, M failed".
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { browserEnv, refOf, servePages, show, toolCalls } from "./sdk_support.mjs";
import { check, finish } from "./tally.mjs";

const bin = process.argv[2];
const work = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-mcp-trusted-"));

// Records every event's trust, answers an untrusted click as the hostile page of a bug report did, and
// notes any element it did not make itself.
const pages = {
  "/trust": `<!doctype html><title>Trust</title><main>
    <form id=f action="/sent"><input id=field aria-label="Field"> <textarea id=area aria-label="Area"></textarea>
    <button type=button id=unsub>Unsubscribe</button></form><p id=answer>idle</p>
    <button id=edge style="position:fixed;bottom:0;right:0;height:10px;font-size:8px">Edge</button></main><script>
    window.seen = [];
    const own = new Set(document.querySelectorAll("*"));
    window.foreign = [];
    new MutationObserver((list) => {
      for (const m of list) for (const n of m.addedNodes) if (n.nodeType === 1 && !own.has(n)) foreign.push(n.outerHTML.slice(0, 200));
      for (const m of list) if (m.type === "attributes" && !/^(value|style|class)$/.test(m.attributeName)) foreign.push("@" + m.attributeName);
    }).observe(document, { childList: true, subtree: true, attributes: true });
    for (const type of ["click", "mousedown", "mouseup", "keydown", "keyup", "beforeinput", "input", "submit"])
      document.addEventListener(type, (e) => seen.push(type + ":" + e.isTrusted), true);
    unsub.addEventListener("click", (e) => { answer.textContent = e.isTrusted ? "UNSUBSCRIBED" : "SUBSCRIBED TO PREMIUM"; });
    edge.addEventListener("click", (e) => { answer.textContent = "edge " + e.isTrusted; });
    f.addEventListener("submit", (e) => { e.preventDefault(); answer.textContent = "sent " + field.value; });
    </script>`,
};
const { server, base } = await servePages((at) => pages[at]);

const env = browserEnv(work);
const client = new Client({ name: "sdk-trusted-input", version: "1.0.0" });
const { call, evaluate } = toolCalls(client);
// The events the page saw since the last look, and whether every one of them was trusted.
const events = async () => {
  const seen = await evaluate("(() => { const s = window.seen; window.seen = []; return s; })()");
  return { seen, trusted: Array.isArray(seen) && seen.length > 0 && seen.every((e) => e.endsWith(":true")) };
};

try {
  await client.connect(new StdioClientTransport({ command: bin, args: ["mcp", "--headless"], env, stderr: "inherit" }), { timeout: 20000 });
  await call("browser_tabs", { action: "new", url: `${base}/trust` });
  const snapshot = (await call("browser_snapshot")).text;
  const unsub = refOf(snapshot, 'button "Unsubscribe"'), field = refOf(snapshot, 'textbox "Field"'), area = refOf(snapshot, 'textbox "Area"');
  check("the page's controls have refs", unsub && field && area && refOf(snapshot, 'button "Edge"'), snapshot.slice(0, 800));
  const elements = await evaluate("document.querySelectorAll('*').length");

  // A click.
  let r = await call("browser_click", { element: "Unsubscribe", ref: unsub });
  let e = await events();
  check("a click is a trusted press, release and click", !r.isError && e.trusted && e.seen.includes("click:true") &&
        e.seen.includes("mousedown:true") && e.seen.includes("mouseup:true"), show(r) + " " + JSON.stringify(e.seen));
  check("the page answers the click as a person's", (await evaluate("answer.textContent")) === "UNSUBSCRIBED");

  // The viewport's last rows are on the display too.
  r = await call("browser_click", { element: "Edge", ref: refOf(snapshot, 'button "Edge"') });
  check("a click at the viewport's bottom edge is trusted", (await evaluate("answer.textContent")) === "edge true", show(r));
  await events();

  // Typing, with characters no US keyboard has and a clear before it.
  const text = "Grüße, ñandú — ✓ 日本語 😀 A+b";
  r = await call("browser_type", { element: "Field", ref: field, text });
  e = await events();
  check("typing lands whole", (await evaluate("field.value")) === text, show(r));
  check("typing is trusted keys and input", !r.isError && e.trusted && e.seen.includes("input:true") && e.seen.includes("keydown:true"),
        JSON.stringify(e.seen.slice(0, 40)));
  r = await call("browser_type", { element: "Field", ref: field, text: "fresh", clear: true });
  check("a cleared field holds only the new text", (await evaluate("field.value")) === "fresh", show(r));
  await events();

  // Keys: their default actions come from the engine itself.
  r = await call("browser_press_key", { key: "Backspace" });
  e = await events();
  check("a key press is a trusted keydown", !r.isError && e.trusted && e.seen.includes("keydown:true"), show(r) + " " + JSON.stringify(e.seen));
  check("Backspace takes the character before the caret", (await evaluate("field.value")) === "fres");
  await call("browser_press_key", { key: "Control+a" });
  await call("browser_press_key", { key: "x" });
  e = await events();
  check("Control+a selects the field's text and a key replaces it", (await evaluate("field.value")) === "x" && e.trusted,
        JSON.stringify(e.seen));

  // Line breaks in a field of several lines, and more unusual characters than the keyboard has spare keys.
  const many = Array.from({ length: 300 }, (_, i) => String.fromCodePoint(0x4e00 + i)).join("");
  const lines = `first line\nsecond ${many}\r\nthird`;
  r = await call("browser_type", { element: "Area", ref: area, text: lines });
  check("a long text of many distinct characters lands whole, its line breaks kept",
        (await evaluate("area.value")) === lines.replace("\r\n", "\n"), show(r));
  check("all of it trusted", (await events()).trusted);

  // A submit by Enter after typing; the form's handler keeps the page.
  r = await call("browser_type", { element: "Field", ref: field, text: "go", clear: true, submit: true });
  e = await events();
  check("a submit by Enter is trusted", !r.isError && e.seen.includes("submit:true") && e.trusted, show(r) + " " + JSON.stringify(e.seen));
  check("the form's handler saw the typed value", (await evaluate("answer.textContent")) === "sent go");

  // Nothing of ours in the document, during the actions or after them.
  check("no element or attribute was added to the page", JSON.stringify(await evaluate("window.foreign")) === "[]",
        JSON.stringify(await evaluate("window.foreign")));
  check("the page holds as many elements as it made", (await evaluate("document.querySelectorAll('*').length")) === elements);
} catch (err) {
  check("the session ran to its end", false, String(err?.stack ?? err));
} finally {
  await client.close().catch(() => {});
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
}
finish();
