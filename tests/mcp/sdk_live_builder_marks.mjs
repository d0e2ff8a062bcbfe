// Builder marks that only the rendered app carries, judged by `quorvel mcp --headless` through the SDK's
// Client: each page is a built app's shell (an empty mount point and a module script) whose script renders
// the app a moment after it ran, and only then adds its builder's mark: its tagger's attributes, its
// template's theme on the root element, its runtime's global, its pictures from the builder's servers. The
// page is reported from its parsed document at once; a later report of each page must judge the rendered app
// and raise the verdict, and the HTML alone must not find the mark. Pages are
// served at neutral addresses through a loopback proxy that refuses every other host, as a machine without
// network would. Usage: node sdk_live_builder_marks.mjs <quorvel executable>. Prints "N passed, M failed".
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { check, finish } from "./tally.mjs";

const bin = process.argv[2];
const work = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-live-marks-"));
const LIKELY = 70;

const SHELL = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Harbour Bakery</title>
<script type="module" src="/app.js"></script></head><body><div id="root"></div></body></html>`;

// The app's render, a moment after its module ran, as a framework's first commit comes after its data.
const app = (body) => `const render = () => { ${body} };\nsetTimeout(render, 300);\n`;
const CONTENT = `<header><h1>Harbour Bakery</h1></header><main><p>Sourdough, rye and seeded loaves, baked before
dawn every day.</p><p>Order by noon for next-day pickup at the harbour shop.</p></main>`;
const html = (markup) => `document.getElementById("root").innerHTML = ${JSON.stringify(markup)};`;

const apps = [
  {
    name: "component-tagger attributes",
    script: app(html(CONTENT.replaceAll(/<(header|h1|main|p)>/g, (_, t) =>
      `<${t} data-component-id="src/App.tsx:${t}" data-component-end-line="12">`))),
    mark: "builder_tagger_attributes",
    builder: "Rocket",
  },
  {
    name: "the template's default theme on the root element",
    script: `const link = Object.assign(document.createElement("link"), { rel: "stylesheet", href: "/theme.css" });
link.onload = () => setTimeout(() => { ${html(CONTENT)} }, 300);
document.head.appendChild(link);\n`,
    mark: "builder_theme_properties",
    builder: "Figma Make",
  },
  {
    name: "a runtime global of the builder",
    script: app(`window.__MANUS_HOST_DEV__ = false; ${html(CONTENT)}`),
    mark: "builder_page_global",
    builder: "Manus",
  },
  {
    name: "pictures from the builder's own servers, which never load here",
    script: app(html(CONTENT + ["bread", "rye", "rolls"].map((q) =>
      `<img alt="${q}" src="https://readdy.ai/api/search-image?query=${q}&width=640">`).join(""))),
    mark: "builder_asset_host",
    builder: "Readdy",
  },
];
const handMade = { name: "a hand-made app of the same shape", script: app(html(CONTENT)) };

const THEME = `:root { --background: #ffffff; --input-background: #f3f3f5; --switch-background: #cbced4; }`;

// Each app at its own neutral host; any other host is refused.
const hosts = new Map();
[...apps, handMade].forEach((a, i) => hosts.set(`bakery-${i}.test`, a));
const proxy = http.createServer((req, res) => {
  let u = null;
  try {
    u = new URL(req.url);
  } catch {}
  const a = u && hosts.get(u.host);
  if (!a) {
    res.writeHead(502);
    res.end();
    return;
  }
  const files = { "/": [SHELL, "text/html; charset=utf-8"], "/app.js": [a.script, "text/javascript"],
                  "/theme.css": [THEME, "text/css"] };
  const [body, type] = files[u.pathname] ?? [null, null];
  res.writeHead(body === null ? 404 : 200, { "content-type": type ?? "text/plain" });
  res.end(body ?? "");
});
proxy.on("connect", (req, socket) => {
  socket.on("error", () => {});
  socket.end("HTTP/1.1 502 Bad Gateway\r\n\r\n");
});
await new Promise((r) => proxy.listen(0, "127.0.0.1", r));
const proxyUrl = `http://127.0.0.1:${proxy.address().port}`;

const env = { XDG_DATA_HOME: path.join(work, "data"), QUORVEL_PROFILE_DIR: path.join(work, "profile"),
              http_proxy: proxyUrl, HTTP_PROXY: proxyUrl, https_proxy: proxyUrl, HTTPS_PROXY: proxyUrl };
for (const name of ["XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "HOME", "PATH"]) {
  if (process.env[name]) env[name] = process.env[name];
}
const transport = new StdioClientTransport({ command: bin, args: ["mcp", "--headless"], env, stderr: "inherit" });
const client = new Client({ name: "sdk-live-builder-marks", version: "1.0.0" });
const slow = { timeout: 180000 };
const call = async (name, args = {}) => {
  const r = await client.callTool({ name, arguments: args }, undefined, slow);
  return (r.content ?? []).filter((c) => c.type === "text").map((c) => c.text).join("\n");
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The first report of the page at `url` that `wanted` accepts: asked for until one is there (a page that
// never reports so ends the wait at the test's own time limit).
async function reportWhere(url, wanted = () => true) {
  for (;;) {
    let report = null;
    try {
      report = JSON.parse(await call("quorvel_report"));
    } catch {}
    if (report && typeof report.score === "number" && report.url && new URL(report.url).host === new URL(url).host &&
        wanted(report))
      return report;
    await sleep(50);
  }
}

function fromHtml(url) {
  const file = path.join(work, "shell.html");
  fs.writeFileSync(file, SHELL);
  return JSON.parse(execFileSync(bin, ["scan", "--file", file, "--url", url, "--json"], { encoding: "utf8" })).report;
}

const summary = (r) => `${r.score} ${r.platform ?? "-"} ${(r.signals ?? []).filter((s) => s.weight).map((s) => s.id).join(",")}`;
try {
  await client.connect(transport, { timeout: 20000 });
  for (const [host, a] of hosts) {
    const url = `http://${host}/`;
    await call("browser_navigate", { url, timeout_ms: 60000 });
    const first = await reportWhere(url);
    const shell = fromHtml(url);
    if (a === handMade) {
      // The rendered app's report: its words are the app's, the shell has none.
      const rendered = await reportWhere(url, (r) => r.word_count >= 10);
      check(`${a.name} is not likely AI-built, parsed or rendered`, first.score < LIKELY && rendered.score < LIKELY,
            `${summary(first)} / ${summary(rendered)}`);
      continue;
    }
    const report = await reportWhere(url, (r) => (r.signals ?? []).some((s) => s.id === a.mark));
    const found = (report.signals ?? []).find((s) => s.id === a.mark);
    check(`${a.name}: a report of the rendered app raises the verdict`, report.score >= LIKELY &&
          found?.platform === a.builder && report.platform === a.builder, summary(report));
    check(`${a.name}: the HTML alone does not carry it`, !(shell.signals ?? []).some((s) => s.id === a.mark) &&
          shell.score < LIKELY, summary(shell));
  }
} catch (e) {
  check("the session ran to its end", false, String(e?.stack ?? e));
} finally {
  await client.close().catch(() => {});
  proxy.close();
  fs.rmSync(work, { recursive: true, force: true });
}
finish();
